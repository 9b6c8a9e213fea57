#pragma once

#include "lib/clock/Clock.h"
#include "lib/clock/Timing.h"

#include <QString>

#include <functional>
#include <memory>

namespace dorvik {

class AppCommands;
class AutostartBackend;
class AwaySource;
class BrowserOpener;
class GlobalShortcutBackend;
class HostBridge;
class IdleSource;
class IdleWatcher;
class MainWindow;
class PackageInstaller;
class SecretBackend;
class ShutdownHandshake;
class ShutdownSource;
class TrayController;
class WindowState;

// The whole native side, built in start-up order: the bridge with the main window's permission set
// and every host command, the main window (saved state restored, then its frame removed), the idle
// watcher (started disarmed) and the tray icon. Needs a QApplication; lives on the main thread.
//
//   QApplication app(argc, argv);
//   QString error;
//   auto host = Host::create(Clock::system(), Timing{}, &error);
//   if (!host) { fprintf(stderr, "%s\n", qPrintable(error)); return 1; }
//   host->window()->setContent(uiRoot);
//   host->window()->show();
//   return app.exec();
class Host final {
public:
    // Null with the reason in `error` when start-up fails (the tray icon or its menu cannot be made).
    // `clock` must outlive the host.
    [[nodiscard]] static std::unique_ptr<Host> create(const Clock& clock, const Timing& timing, QString* error);
    ~Host();

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    [[nodiscard]] HostBridge* bridge() const { return m_bridge.get(); }
    [[nodiscard]] MainWindow* window() const { return m_window.get(); }
    [[nodiscard]] TrayController* tray() const { return m_tray.get(); }
    [[nodiscard]] IdleWatcher* idleWatcher() const { return m_idleWatcher.get(); }
    // Carries out what later starts ask of the running program (dorvik --toggle, …).
    [[nodiscard]] AppCommands* appCommands() const { return m_appCommands.get(); }

    // Runs when the program restarts itself, after the window state is saved and before the next
    // process starts (which must find the single-instance channel free).
    void setBeforeRestart(std::function<void()> hook) { m_beforeRestart = std::move(hook); }

private:
    Host() = default;

    // Declared in the order they may be destroyed last: commands on the bridge use the backends.
    std::unique_ptr<SecretBackend> m_secretBackend;
    std::unique_ptr<AutostartBackend> m_autostart;
    std::unique_ptr<GlobalShortcutBackend> m_globalShortcuts;
    std::unique_ptr<IdleSource> m_idleSource;
    std::unique_ptr<AwaySource> m_awaySource;
    std::unique_ptr<ShutdownSource> m_shutdownSource;
    std::unique_ptr<ShutdownHandshake> m_shutdownHandshake;
    std::unique_ptr<BrowserOpener> m_browserOpener;
    std::unique_ptr<PackageInstaller> m_packageInstaller;
    std::unique_ptr<IdleWatcher> m_idleWatcher;
    std::unique_ptr<HostBridge> m_bridge;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<WindowState> m_windowState;
    std::unique_ptr<TrayController> m_tray;
    std::unique_ptr<AppCommands> m_appCommands;
    std::function<void()> m_beforeRestart;
};

} // namespace dorvik
