#include "ui/service/widgets/SignInScreen.h"

#include "ui/common/Toasts.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QCoroTask>

namespace dorvik {

namespace {

constexpr int formWidth = 320;
constexpr int logoHeight = 36;

// A sliders glyph for the Server settings button, drawn in the given colour.
QIcon slidersIcon(const QColor& color)
{
    QPixmap pixmap(QSize(32, 32));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const int ys[] = {9, 16, 23};
    const int knobs[] = {20, 11, 17};
    for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(6, ys[i]), QPointF(26, ys[i]));
        p.setBrush(color);
        p.drawEllipse(QPointF(knobs[i], ys[i]), 3.2, 3.2);
    }
    return QIcon(pixmap);
}

QCoro::Task<> runSignIn(QPointer<SignInScreen> screen, SessionStore& sessions, ApiBaseUrl& baseUrl, Toasts& toasts,
    QString email, QString password, std::function<void()> done)
{
    try {
        co_await sessions.signInWithPassword(email, password);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const QString text = isNetworkError(error)
            ? QStringLiteral("Can't reach %1 — check Server settings.").arg(baseUrl.read())
            : errorText(error, QStringLiteral("Sign-in failed. Check your details."));
        toasts.show({ToastKind::Error, text});
    }
    if (screen)
        done();
}

} // namespace

SignInScreen::SignInScreen(Services services, QString signUpAddress, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    setObjectName(QStringLiteral("signInScreen"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 8, 10, 10);
    outer->setSpacing(0);
    outer->addStretch(3);

    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("signInForm"));
    column->setMaximumWidth(formWidth);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* form = new QVBoxLayout(column);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);

    m_logo = new QSvgWidget(column);
    m_logo->setObjectName(QStringLiteral("logo"));
    m_logo->setAccessibleName(QStringLiteral("Dorvik"));
    m_logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    form->addWidget(m_logo, 0, Qt::AlignHCenter);
    form->addSpacing(28);

    auto* emailLabel = new QLabel(tr("Email"), column);
    m_email = new QLineEdit(column);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setPlaceholderText(QStringLiteral("you@company.com"));
    m_email->setAccessibleName(tr("Email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    emailLabel->setBuddy(m_email);
    m_emailHint = new QLabel(column);
    m_emailHint->setObjectName(QStringLiteral("emailHint"));
    m_emailHint->setWordWrap(true);
    m_emailHint->hide();

    auto* passwordLabel = new QLabel(tr("Password"), column);
    m_password = new QLineEdit(column);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(QStringLiteral("••••••••"));
    m_password->setAccessibleName(tr("Password"));
    passwordLabel->setBuddy(m_password);

    m_signIn = new QPushButton(tr("Sign in"), column);
    m_signIn->setObjectName(QStringLiteral("signIn"));
    m_signIn->setProperty("primary", true);
    m_signIn->setMinimumHeight(36);
    m_signIn->setAccessibleName(tr("Sign in"));
    m_spinner = new Spinner(m_signIn, 18);
    m_spinner->hide();

    form->addWidget(emailLabel);
    form->addWidget(m_email);
    form->addWidget(m_emailHint);
    form->addSpacing(8);
    form->addWidget(passwordLabel);
    form->addWidget(m_password);
    form->addSpacing(16);
    form->addWidget(m_signIn);
    form->addSpacing(20);

    m_signUp = new QLabel(column);
    m_signUp->setObjectName(QStringLiteral("signUpLine"));
    m_signUp->setAlignment(Qt::AlignHCenter);
    m_signUp->setWordWrap(true);
    m_signUp->setTextFormat(Qt::RichText);
    m_signUp->setText(tr("No account yet? Sign up at") + QStringLiteral(" <span style=\"font-weight:500\">%1</span>")
                                                               .arg(signUpAddress.toHtmlEscaped()));
    m_signUp->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(m_signUp);

    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(column, 100);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(4);

    m_serverSettings = new QToolButton(this);
    m_serverSettings->setObjectName(QStringLiteral("serverSettings"));
    m_serverSettings->setToolTip(tr("Server settings"));
    m_serverSettings->setAccessibleName(tr("Server settings"));
    m_serverSettings->setIconSize(QSize(16, 16));
    m_serverSettings->setCursor(Qt::PointingHandCursor);
    outer->addWidget(m_serverSettings, 0, Qt::AlignRight | Qt::AlignBottom);

    connect(m_email, &QLineEdit::textChanged, this, [this] {
        m_emailHint->hide();
        updateControls();
    });
    connect(m_password, &QLineEdit::textChanged, this, &SignInScreen::updateControls);
    connect(m_email, &QLineEdit::returnPressed, this, &SignInScreen::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &SignInScreen::submit);
    connect(m_signIn, &QPushButton::clicked, this, &SignInScreen::submit);
    connect(m_serverSettings, &QToolButton::clicked, this, &SignInScreen::openServerSettings);

    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_signIn);
    setTabOrder(m_signIn, m_serverSettings);

    applyTheme();
    updateControls();
}

bool SignInScreen::emailLooksValid() const
{
    // The usual shape check of an e-mail field: something, "@", a domain of dot-separated labels.
    static const QRegularExpression shape(QStringLiteral(
        R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"));
    const QString text = m_email->text().trimmed();
    return text.isEmpty() || shape.match(text).hasMatch();
}

void SignInScreen::submit()
{
    if (m_busy)
        return;
    if (!emailLooksValid()) {
        m_emailHint->setText(tr("Please enter an email address."));
        m_emailHint->show();
        m_email->setFocus();
        return;
    }
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty())
        return;
    setBusy(true);
    QPointer<SignInScreen> self(this);
    runSignIn(self, m_services.sessions, m_services.baseUrl, m_services.toasts, email, password, [self] {
        if (self)
            self->setBusy(false);
    });
}

void SignInScreen::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_signIn->setText(busy ? QString() : tr("Sign in"));
    m_spinner->setVisible(busy);
    if (busy)
        m_spinner->move((m_signIn->width() - m_spinner->width()) / 2, (m_signIn->height() - m_spinner->height()) / 2);
    updateControls();
    Q_EMIT busyChanged(busy);
}

void SignInScreen::updateControls()
{
    m_signIn->setEnabled(!m_busy && !m_email->text().trimmed().isEmpty() && !m_password->text().isEmpty());
}

void SignInScreen::openServerSettings()
{
    ServerSettingsDialog dialog(m_services.baseUrl, m_services.clients, m_services.toasts, window());
    dialog.exec();
}

void SignInScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_email->setFocus();
}

void SignInScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void SignInScreen::applyTheme()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    m_logo->load(theme.isDark ? QStringLiteral(":/dorvik/logos/app-logo-on-dark.svg")
                              : QStringLiteral(":/dorvik/logos/app-logo-on-light.svg"));
    const QSize natural = m_logo->renderer()->defaultSize();
    const int width = natural.height() > 0 ? natural.width() * logoHeight / natural.height() : logoHeight * 4;
    m_logo->setFixedSize(width, logoHeight);
    m_signUp->setStyleSheet(QStringLiteral("color: %1;").arg(theme.mutedText.name()));
    m_emailHint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.errorToast.icon.name()));
    QColor faint = theme.mutedText;
    faint.setAlphaF(0.7);
    m_serverSettings->setIcon(slidersIcon(faint));
}

} // namespace dorvik
