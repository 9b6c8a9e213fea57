#include "host/Host.h"

#include "host/AppCommands.h"
#include "host/AppIdentity.h"
#include "host/AutostartCommands.h"
#include "host/ConfigDir.h"
#include "host/DockFlag.h"
#include "host/GlobalShortcutCommands.h"
#include "host/HostBridge.h"
#include "host/IdleCommands.h"
#include "host/IdleWatcher.h"
#include "host/MainWindow.h"
#include "host/NotificationCommands.h"
#include "host/ProcessCommands.h"
#include "host/SecretCommands.h"
#include "host/ShutdownHandshake.h"
#include "host/WindowCommands.h"
#include "host/WindowState.h"
#include "host/google/GoogleEndpoints.h"
#include "host/google/GoogleSignInCommand.h"
#include "host/platform/DesktopBrowserOpener.h"
#include "host/platform/PlatformFactory.h"
#include "host/tray/TrayController.h"
#include "host/tray/TrayStatusNotifier.h"
#include "host/updater/UpdaterCommands.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>

namespace dorvik {
namespace {

// The taskbar choice of an earlier run: `dock_hidden` holds "1" when the user hid the entry.
bool dockHiddenOnDisk(const QString& configDir)
{
    if (configDir.isEmpty())
        return false;
    QFile file(QDir(configDir).filePath(QStringLiteral("dock_hidden")));
    return file.open(QIODevice::ReadOnly) && file.read(2) == "1";
}

} // namespace

std::unique_ptr<Host> Host::create(const Clock& clock, const Timing& timing, QString* error)
{
    std::unique_ptr<Host> host(new Host);
    const QString dir = configDir();

    // A hidden window is not a closed program: only the tray's quit item ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    host->m_secretBackend = createSecretBackend();
    host->m_autostart = createAutostartBackend();
    host->m_globalShortcuts = createGlobalShortcutBackend(timing);
    host->m_idleSource = createIdleSource(clock);
    host->m_idleWatcher = std::make_unique<IdleWatcher>(*host->m_idleSource, clock, timing.idlePass);
    host->m_awaySource = createAwaySource(clock);
    host->m_idleWatcher->followAway(*host->m_awaySource);
    host->m_bridge = std::make_unique<HostBridge>();
    HostBridge& bridge = *host->m_bridge;
    bridge.setPermissions(mainWindowPermissions());

    host->m_window = std::make_unique<MainWindow>();
    MainWindow& window = *host->m_window;
    // The window has read the program's icon: the other windows and the tray share it.
    const QIcon icon = window.windowIcon();
    QApplication::setWindowIcon(icon);
    host->m_windowState
        = std::make_unique<WindowState>(window, WindowState::defaultFilePath(), QString(identity::mainWindowLabel));
    host->m_windowState->restore();

    registerAutostartCommands(bridge, *host->m_autostart);
    registerGlobalShortcutCommands(bridge, *host->m_globalShortcuts);
    registerWindowCommands(bridge, window);
    registerProcessCommands(bridge, [state = host->m_windowState.get(), self = host.get()] {
        state->save();
        if (self->m_beforeRestart)
            self->m_beforeRestart();
    });
    registerIdleCommands(bridge, *host->m_idleWatcher, *host->m_idleSource);
    registerSecretCommands(bridge, *host->m_secretBackend);
    host->m_shutdownSource = createShutdownSource(clock);
    host->m_shutdownHandshake
        = std::make_unique<ShutdownHandshake>(bridge, *host->m_shutdownSource, timing.shutdownAnswer);
    registerNotificationCommands(bridge);
    host->m_browserOpener = std::make_unique<DesktopBrowserOpener>();
    GoogleSignInSettings google;
    google.endpoints = googleEndpoints();
    google.deadline = timing.googleSignIn;
    registerGoogleSignInCommand(bridge, *host->m_browserOpener, google);
    host->m_packageInstaller = createPackageInstaller();
    registerUpdaterCommands(bridge, *host->m_packageInstaller, updaterSettings());
    const QPointer<MainWindow> windowRef(&window);
    registerDockCommand(bridge, dir, [windowRef](bool visible) {
        if (windowRef)
            windowRef->setTaskbarVisible(visible);
    });
    if (dockHiddenOnDisk(dir))
        window.setTaskbarVisible(false);

    // Start-up hook: no native frame whatever the saved state says, the idle watcher, the tray.
    window.setDecorated(false);

    QObject::connect(host->m_idleWatcher.get(), &IdleWatcher::returned, &window,
        [&bridge, &window](qint64 idleStartedAtMs, qint64 returnedAtMs) {
            // The window is in front before the user interface layer hears of the return.
            window.showAndFocus();
            bridge.emitEvent(QStringLiteral("idle:returned"), idleReturnedPayload(idleStartedAtMs, returnedAtMs));
        });
    host->m_idleWatcher->start();
    host->m_awaySource->start();
    host->m_shutdownSource->start();

    host->m_tray = TrayController::create(bridge, &window, icon, error);
    if (!host->m_tray)
        return nullptr;
    // What later starts ask of the running program (dorvik --toggle, --status, …).
    host->m_appCommands = std::make_unique<AppCommands>(
        bridge,
        [windowRef] {
            if (windowRef)
                windowRef->showAndFocus();
        },
        timing.commandAnswer);
    // Whether our icon is shown decides what closing the window does and whether the dock flag may
    // take the taskbar entry away: a panel that speaks only the StatusNotifierItem protocol shows our
    // own item, which Qt knows nothing of, and Qt's icon is never shown where Qt chose D-Bus.
    window.setTrayShown([tray = QPointer<TrayController>(host->m_tray.get())] { return tray && tray->isShown(); });
    QObject::connect(host->m_tray.get(), &TrayController::shownChanged, &window, &MainWindow::trayShownChanged);
    return host;
}

Host::~Host() = default;

} // namespace dorvik
