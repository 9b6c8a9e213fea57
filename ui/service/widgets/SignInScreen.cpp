/*
 * Builds the sign-in screen: a logo, email and password fields, a Sign in button with a spinner,
 * an optional Google button, a sign-up line and a Server settings button. submit() and
 * continueWithGoogle() mark the screen busy, number the attempt in m_run and start a coroutine
 * that awaits the session store and shows an error toast if it fails. The coroutine then calls
 * back into finishRun, which clears the busy state only for the latest attempt. updateControls
 * derives the enabled state of the buttons from m_busy and the field contents. applyTheme
 * recolours everything whenever the palette changes.
 */
#include "ui/service/widgets/SignInScreen.h"

#include "ui/common/HostApi.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/Spinner.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/service/ApiBaseUrl.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoroTask>

#include <utility>

namespace dorvik {

namespace {

// The form column is at most this wide and shrinks on narrower windows.
constexpr int formWidth = 320;
constexpr int logoHeight = 36;

// A sliders glyph for the Server settings button, drawn in the given colour.
QIcon slidersIcon(const QColor& color)
{
    // Three slider tracks on a 32×32 canvas at y = 9, 16 and 23, each with a filled knob at x =
    // 20, 11 and 17.
    QPixmap pixmap(QSize(32, 32));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const int ys[] = { 9, 16, 23 };
    const int knobs[] = { 20, 11, 17 };
    for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(6, ys[i]), QPointF(26, ys[i]));
        p.setBrush(color);
        p.drawEllipse(QPointF(knobs[i], ys[i]), 3.2, 3.2);
    }
    return QIcon(pixmap);
}

constexpr int googleMarkSize = 18;
constexpr int googleMarkGap = 8; // between the mark and the button's text

// Google's four-coloured "G", `size` logical pixels high, with the gap to the text on its right.
QIcon googleMark(int size, qreal devicePixelRatio)
{
    // Sized in device pixels. For a size of 18 at a ratio of 2, the pixmap is (18+8)×18 logical,
    // or 52×36 device pixels, so it stays sharp on high-DPI screens.
    QPixmap pixmap(QSize(size + googleMarkGap, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // For a size of 18 the stroke is 3.6. Insetting by half the stroke plus 0.5 keeps the pen
    // inside the pixmap.
    const qreal stroke = size * 0.2;
    const QRectF ring
        = QRectF(0, 0, size, size).adjusted(stroke / 2 + 0.5, stroke / 2 + 0.5, -stroke / 2 - 0.5, -stroke / 2 - 0.5);
    // Arcs counter-clockwise from three o'clock, in degrees: the opening sits at the upper right.
    struct Arc {
        QColor color;
        qreal start;
        qreal span;
    };
    const Arc arcs[] = { { QColor(0xEA, 0x43, 0x35), 42, 108 }, { QColor(0xFB, 0xBC, 0x05), 150, 60 },
        { QColor(0x34, 0xA8, 0x53), 210, 110 }, { QColor(0x42, 0x85, 0xF4), 320, 40 } };
    for (const Arc& arc : arcs) {
        p.setPen(QPen(arc.color, stroke, Qt::SolidLine, Qt::FlatCap));
        // QPainter::drawArc takes sixteenths of a degree; 42° becomes 672.
        p.drawArc(ring, int(arc.start * 16), int(arc.span * 16));
    }
    // The blue bar from the centre to the right edge of the ring.
    const QPointF centre = ring.center();
    // The bar starts 0.5 left of the centre and reaches the outer edge of the ring's stroke; the
    // extra 0.5 makes up for that start offset.
    p.fillRect(QRectF(centre.x() - 0.5, centre.y() - stroke / 2, ring.right() - centre.x() + stroke / 2 + 0.5, stroke),
        QColor(0x42, 0x85, 0xF4));
    return QIcon(pixmap);
}

// The parameters are by value or QPointer because a coroutine keeps its by-value parameters in its
// frame across suspension. The screen may be destroyed while the sign-in is awaited.
QCoro::Task<> runGoogleSignIn(QPointer<SignInScreen> screen, SessionStore& sessions, HostApi& host, Toasts& toasts,
    GoogleClientSettings client, QString fallback, std::function<void()> done)
{
    bool signedIn = false;
    // The exception is stored so the outcome is decided after the try block. A false result with
    // no exception shows no toast.
    std::exception_ptr failure;
    try {
        signedIn = co_await sessions.signInWithGoogle(host, client);
    } catch (...) {
        failure = std::current_exception();
    }
    if (signedIn) {
        // The user comes back from the browser. The session store and the host outlive this turn, so the
        // window is summoned even though the signed-in screen has already replaced this one.
        co_await host.summonWindow();
    } else if (failure && screen) {
        // The toast and the callback are skipped if the screen has been destroyed in the meantime.
        toasts.show({ ToastKind::Error, errorText(failure, fallback) });
    }
    if (screen)
        done();
}

// On success nothing happens here beyond calling done.
QCoro::Task<> runSignIn(QPointer<SignInScreen> screen, SessionStore& sessions, ApiBaseUrl& baseUrl, Toasts& toasts,
    QString email, QString password, std::function<void()> done)
{
    try {
        co_await sessions.signInWithPassword(email, password);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // Network failures name the current address so the user can correct it in Server settings.
        // Other failures use the error's own text, or this fallback.
        const QString text = isNetworkError(error)
            ? QStringLiteral("Can't reach %1 — check Server settings.").arg(baseUrl.read())
            : errorText(error, QStringLiteral("Sign-in failed. Check your details."));
        toasts.show({ ToastKind::Error, text });
    }
    if (screen)
        done();
}

} // namespace

SignInScreen::SignInScreen(Services services, QString signUpAddress, GoogleClientSettings google, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_google(std::move(google))
{
    setObjectName(QStringLiteral("signInScreen"));

    auto* outer = new QVBoxLayout(this);
    // A stretch of 3 above and 4 below places the form slightly above the vertical centre.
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
    // The logo ignores the mouse, so clicks pass to the widgets beneath it.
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
    // The spinner is a child of the button and appears only while busy, in place of the button's
    // text.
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

    if (m_google.isOffered()) {
        // A thin line on each side of the word "or", then the Google button.
        m_divider = new QWidget(column);
        m_divider->setObjectName(QStringLiteral("orDivider"));
        auto* dividerRow = new QHBoxLayout(m_divider);
        dividerRow->setContentsMargins(0, 0, 0, 0);
        dividerRow->setSpacing(10);
        for (const char* side : { "orLineLeft", "orLineRight" }) {
            auto* line = new QFrame(m_divider);
            line->setObjectName(QString::fromLatin1(side));
            line->setFixedHeight(1);
            line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            dividerRow->addWidget(line, 1, Qt::AlignVCenter);
            // After the first line is added the row holds one item, so "or" lands between the two
            // lines. On the second pass the count is 3.
            if (dividerRow->count() == 1) {
                auto* word = new QLabel(tr("or"), m_divider);
                word->setObjectName(QStringLiteral("orWord"));
                dividerRow->addWidget(word, 0, Qt::AlignVCenter);
            }
        }
        m_googleButton = new QPushButton(tr("Continue with Google"), column);
        m_googleButton->setObjectName(QStringLiteral("continueWithGoogle"));
        m_googleButton->setAccessibleName(tr("Continue with Google"));
        m_googleButton->setAccessibleDescription(tr("Signs in with your Google account in the web browser"));
        m_googleButton->setMinimumHeight(36);
        // Matches the logical size of googleMark's pixmap, including the gap, so the gap shows as
        // space before the text.
        m_googleButton->setIconSize(QSize(googleMarkSize + googleMarkGap, googleMarkSize));
        form->addSpacing(14);
        form->addWidget(m_divider);
        form->addSpacing(14);
        form->addWidget(m_googleButton);
        connect(m_googleButton, &QPushButton::clicked, this, &SignInScreen::continueWithGoogle);
    }
    form->addSpacing(20);

    m_signUp = new QLabel(column);
    m_signUp->setObjectName(QStringLiteral("signUpLine"));
    m_signUp->setAlignment(Qt::AlignHCenter);
    m_signUp->setWordWrap(true);
    m_signUp->setTextFormat(Qt::RichText);
    m_signUp->setText(tr("No account yet? Sign up at")
        + QStringLiteral(" <span style=\"font-weight:500\">%1</span>").arg(signUpAddress.toHtmlEscaped()));
    // Selectable, not a link, so the address can be copied but is not opened.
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

    // Editing the email hides the validation hint until the next submit.
    connect(m_email, &QLineEdit::textChanged, this, [this] {
        m_emailHint->hide();
        updateControls();
    });
    connect(m_password, &QLineEdit::textChanged, this, &SignInScreen::updateControls);
    // Enter in either field also reaches submit, even while Sign in is disabled; submit repeats
    // the checks itself.
    connect(m_email, &QLineEdit::returnPressed, this, &SignInScreen::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &SignInScreen::submit);
    connect(m_signIn, &QPushButton::clicked, this, &SignInScreen::submit);
    connect(m_serverSettings, &QToolButton::clicked, this, &SignInScreen::openServerSettings);

    setTabOrder(m_email, m_password);
    setTabOrder(m_password, m_signIn);
    // The Google button joins the tab chain only when it exists.
    if (m_googleButton) {
        setTabOrder(m_signIn, m_googleButton);
        setTabOrder(m_googleButton, m_serverSettings);
    } else {
        setTabOrder(m_signIn, m_serverSettings);
    }

    // Run once here for the initial colours and enabled state. Later, palette changes and edits
    // repeat them.
    applyTheme();
    updateControls();
}

bool SignInScreen::emailLooksValid() const
{
    // The usual shape check of an e-mail field: something, "@", a domain of dot-separated labels.
    static const QRegularExpression shape(QStringLiteral(
        R"(^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"));
    const QString text = m_email->text().trimmed();
    // Empty counts as valid, so an empty field shows no hint; submit then stops silently at the
    // empty check.
    return text.isEmpty() || shape.match(text).hasMatch();
}

void SignInScreen::submit()
{
    // A second Enter or click during a run is ignored.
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
    // Each attempt gets a new number; the callback carries it so finishRun can tell which attempt
    // ended.
    const quint64 run = ++m_run;
    runSignIn(self, m_services.sessions, m_services.baseUrl, m_services.toasts, email, password, [self, run] {
        if (self)
            self->finishRun(run);
    });
}

void SignInScreen::continueWithGoogle()
{
    // Also guarded because this can be reached while the button is absent.
    if (m_busy || !m_google.isOffered())
        return;
    // Disabled while busy, the button loses the keyboard focus; it gets it back when the run ends.
    m_refocusGoogle = m_googleButton->hasFocus();
    setBusy(true);
    QPointer<SignInScreen> self(this);
    const quint64 run = ++m_run;
    runGoogleSignIn(self, m_services.sessions, m_services.host, m_services.toasts, m_google,
        tr("Google sign-in failed. Try again."), [self, run] {
            if (self)
                self->finishRun(run);
        });
}

void SignInScreen::finishRun(quint64 run)
{
    // A callback from an earlier attempt leaves the current state alone.
    if (run != m_run)
        return;
    setBusy(false);
    // The flag is reset whether or not the focus is restored.
    if (std::exchange(m_refocusGoogle, false) && m_googleButton)
        m_googleButton->setFocus();
}

void SignInScreen::setBusy(bool busy)
{
    // Returns early on no change, so busyChanged fires only on real transitions.
    if (m_busy == busy)
        return;
    m_busy = busy;
    m_signIn->setText(busy ? QString() : tr("Sign in"));
    m_spinner->setVisible(busy);
    // The spinner is centred on the button's size at the moment it is shown.
    if (busy)
        m_spinner->move((m_signIn->width() - m_spinner->width()) / 2, (m_signIn->height() - m_spinner->height()) / 2);
    updateControls();
    Q_EMIT busyChanged(busy);
}

void SignInScreen::updateControls()
{
    // The email is trimmed for this check but the password is not, so a password of spaces still
    // enables Sign in.
    m_signIn->setEnabled(!m_busy && !m_email->text().trimmed().isEmpty() && !m_password->text().isEmpty());
    if (m_googleButton)
        m_googleButton->setEnabled(!m_busy);
}

void SignInScreen::openServerSettings()
{
    // Parented to the top-level window and run modally. The dialog lives on the stack and is
    // destroyed when exec returns.
    ServerSettingsDialog dialog(m_services.baseUrl, m_services.clients, m_services.toasts, window());
    dialog.exec();
}

void SignInScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The email field takes the focus every time the screen is shown, not only the first time.
    m_email->setFocus();
}

void SignInScreen::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A palette change, for example a switch between light and dark, redraws the logo, colours and
    // icons.
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

void SignInScreen::applyTheme()
{
    const ThemePalette& theme = ThemePalette::matching(palette());
    m_logo->load(theme.isDark ? QStringLiteral(":/dorvik/logos/app-logo-on-dark.svg")
                              : QStringLiteral(":/dorvik/logos/app-logo-on-light.svg"));
    const QSize natural = m_logo->renderer()->defaultSize();
    // Keeps the logo's aspect ratio at 36 px high; a 120×30 logo gives 144×36. With a zero natural
    // height the width falls back to 144.
    const int width = natural.height() > 0 ? natural.width() * logoHeight / natural.height() : logoHeight * 4;
    m_logo->setFixedSize(width, logoHeight);
    m_signUp->setStyleSheet(QStringLiteral("color: %1;").arg(theme.mutedText.name()));
    m_emailHint->setStyleSheet(QStringLiteral("color: %1;").arg(theme.errorToast.icon.name()));
    QColor faint = theme.mutedText;
    faint.setAlphaF(0.7);
    m_serverSettings->setIcon(slidersIcon(faint));
    if (m_divider) {
        // The lines and the word are found by the object names set in the constructor, so those
        // names must stay the same.
        for (const QString& side : { QStringLiteral("orLineLeft"), QStringLiteral("orLineRight") })
            m_divider->findChild<QFrame*>(side)->setStyleSheet(
                QStringLiteral("background-color: %1; border: none;").arg(theme.border.name()));
        m_divider->findChild<QLabel*>(QStringLiteral("orWord"))
            ->setStyleSheet(QStringLiteral("color: %1;").arg(theme.mutedText.name()));
    }
    if (m_googleButton)
        m_googleButton->setIcon(googleMark(googleMarkSize, devicePixelRatioF()));
}

} // namespace dorvik
