#include "ui/desktop/widgets/SignedInScreen.h"

#include "lib/clock/Timing.h"
#include "ui/common/HostApi.h"
#include "ui/common/Notifier.h"
#include "ui/common/Log.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"
#include "ui/tracking/RefDataProvider.h"
#include "ui/tracking/TrackingProvider.h"

#include <QEvent>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <QCoroTask>

namespace dorvik {

namespace {

constexpr int menuWidth = 224;

QIcon gearIcon(const QColor& color)
{
    QPixmap pixmap(QSize(36, 36));
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.translate(18, 18);
    for (int i = 0; i < 8; ++i) {
        p.drawLine(QPointF(0, -9.5), QPointF(0, -13));
        p.rotate(45);
    }
    p.drawEllipse(QPointF(0, 0), 9.5, 9.5);
    p.drawEllipse(QPointF(0, 0), 3.5, 3.5);
    return QIcon(pixmap);
}

QCoro::Task<> signOut(SessionStore& sessions, Toasts& toasts)
{
    try {
        co_await sessions.signOut();
    } catch (...) {
        toasts.show({ToastKind::Error, errorText(std::current_exception(), QStringLiteral("Sign-out failed."))});
    }
}

QCoro::Task<> fetchVersion(HostApi& host, QPointer<QLabel> label)
{
    try {
        const QString version = co_await host.appVersion();
        if (label)
            label->setText(QStringLiteral("Dorvik Desktop v%1").arg(version));
    } catch (...) {
        // The built-in version stays on show.
    }
}

// Tells the signed-in contexts when the main window gains the focus.
class FocusWatch final : public QObject {
public:
    FocusWatch(QWidget* content, RefDataProvider* refData, TrackingProvider* tracking)
        : QObject(content), m_content(content), m_refData(refData), m_tracking(tracking)
    {
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched == m_content && m_content->window() != m_window) {
            if (m_window)
                m_window->removeEventFilter(this);
            m_window = m_content->window();
            m_window->installEventFilter(this);
        } else if (event->type() == QEvent::ActivationChange && watched == m_window && m_window->isActiveWindow()) {
            m_refData->onWindowFocused();
            m_tracking->onWindowFocused();
        }
        return false;
    }

private:
    QWidget* m_content;
    QPointer<QWidget> m_window;
    RefDataProvider* m_refData;
    TrackingProvider* m_tracking;
};

QWidgetAction* textBlock(QMenu* menu, const QList<QLabel*>& labels, const char* objectName)
{
    auto* block = new QWidget(menu);
    block->setObjectName(QLatin1StringView(objectName));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(2);
    for (QLabel* label : labels) {
        label->setParent(block);
        layout->addWidget(label);
    }
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(block);
    action->setEnabled(false);
    return action;
}

} // namespace

QMenu* SignedInScreen::buildSettingsMenu(Services services, QToolButton* button)
{
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("settingsMenu"));
    menu->setFixedWidth(menuWidth);
    const ThemePalette& theme = ThemePalette::matching(button->palette());
    const QString muted = QStringLiteral("color: %1;").arg(theme.mutedText.name());

    auto* signedInAs = new QLabel(QObject::tr("Signed in as"));
    QFont small = signedInAs->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    signedInAs->setFont(small);
    signedInAs->setStyleSheet(muted);
    const QString email = services.sessions.state().session ? services.sessions.state().session->emailAddress : QString();
    auto* address = new QLabel;
    address->setObjectName(QStringLiteral("signedInEmail"));
    address->setText(address->fontMetrics().elidedText(email, Qt::ElideRight, menuWidth - 32));
    address->setToolTip(email);
    // The heading is not an item to choose, but the address reads as normal text.
    address->setStyleSheet(QStringLiteral("color: %1;").arg(theme.text.name()));
    menu->addAction(textBlock(menu, {signedInAs, address}, "settingsHeading"));
    menu->addSeparator();

    QAction* server = menu->addAction(QObject::tr("Server settings…"));
    server->setObjectName(QStringLiteral("serverSettingsItem"));
    QObject::connect(server, &QAction::triggered, button, [services, button] {
        ServerSettingsDialog dialog(services.baseUrl, services.clients, services.toasts, button->window());
        dialog.exec();
    });
    menu->addSeparator();

    QAction* signOutItem = menu->addAction(QObject::tr("Sign out"));
    signOutItem->setObjectName(QStringLiteral("signOutItem"));
    QObject::connect(signOutItem, &QAction::triggered, button, [services] { signOut(services.sessions, services.toasts); });
    menu->addSeparator();

    auto* version = new QLabel(QStringLiteral("Dorvik Desktop v0.1.5"));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFont(small);
    version->setStyleSheet(muted);
    menu->addAction(textBlock(menu, {version}, "versionFooter"));
    fetchVersion(services.host, version);
    return menu;
}

AppScreen SignedInScreen::create(Services services)
{
    AppScreen screen;
    auto content = std::make_unique<QWidget>();
    content->setObjectName(QStringLiteral("signedInScreen"));
    auto* layout = new QVBoxLayout(content.get());
    layout->addStretch(1);
    const QString email = services.sessions.state().session ? services.sessions.state().session->emailAddress : QString();
    auto* hello = new QLabel(QObject::tr("Signed in as %1").arg(email), content.get());
    hello->setObjectName(QStringLiteral("signedInLabel"));
    hello->setAlignment(Qt::AlignCenter);
    hello->setWordWrap(true);
    layout->addWidget(hello);
    layout->addStretch(1);

    // The contexts of the signed-in user: children of the screen, gone with it at sign-out.
    auto* notifier = new Notifier(services.host.bridge(), content.get());
    auto* refData = new RefDataProvider(services.clients, services.clock, services.timing, content.get());
    auto* tracking = new TrackingProvider(
        services.clients, services.sessions, services.toasts, *notifier, services.clock, services.timing, content.get());
    content->installEventFilter(new FocusWatch(content.get(), refData, tracking));
    screen.content = std::move(content);

    auto tools = std::make_unique<QWidget>();
    auto* toolsLayout = new QHBoxLayout(tools.get());
    toolsLayout->setContentsMargins(0, 0, 4, 0);
    auto* settings = new QToolButton(tools.get());
    settings->setObjectName(QStringLiteral("settingsButton"));
    settings->setToolTip(QObject::tr("Settings"));
    settings->setAccessibleName(QObject::tr("Settings"));
    settings->setIcon(gearIcon(ThemePalette::matching(settings->palette()).mutedText));
    settings->setIconSize(QSize(18, 18));
    QMenu* menu = buildSettingsMenu(services, settings);
    // The menu hangs from the button's right edge, so it stays inside the narrow window.
    QObject::connect(settings, &QToolButton::clicked, menu, [settings, menu] {
        const QPoint corner(settings->width() - menu->sizeHint().width(), settings->height());
        menu->popup(settings->mapToGlobal(corner));
    });
    toolsLayout->addWidget(settings);
    screen.headerTools = std::move(tools);
    return screen;
}

} // namespace dorvik
