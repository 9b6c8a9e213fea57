#include "ui/desktop/widgets/SettingsMenu.h"

#include "ui/common/HostApi.h"
#include "ui/common/Toasts.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/desktop/widgets/HeaderIcons.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/service/widgets/ServerSettingsDialog.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <QCoroTask>

namespace dorvik {

namespace {

constexpr int menuWidth = 224;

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

QMenu* buildSettingsMenu(const SignedInServices& services, QToolButton* button)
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
    SessionStore& sessions = services.sessions;
    ApiBaseUrl& baseUrl = services.baseUrl;
    ServiceClientCache& clients = services.clients;
    Toasts& toasts = services.toasts;
    QObject::connect(server, &QAction::triggered, button, [&baseUrl, &clients, &toasts, button] {
        ServerSettingsDialog dialog(baseUrl, clients, toasts, button->window());
        dialog.exec();
    });
    menu->addSeparator();

    QAction* signOutItem = menu->addAction(header::signOut(theme.mutedText), QObject::tr("Sign out"));
    signOutItem->setObjectName(QStringLiteral("signOutItem"));
    QObject::connect(signOutItem, &QAction::triggered, button, [&sessions, &toasts] { signOut(sessions, toasts); });
    menu->addSeparator();

    auto* version = new QLabel(QStringLiteral("Dorvik Desktop v0.1.5"));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setFont(small);
    version->setStyleSheet(muted);
    menu->addAction(textBlock(menu, {version}, "versionFooter"));
    fetchVersion(services.host, version);
    return menu;
}

} // namespace dorvik
