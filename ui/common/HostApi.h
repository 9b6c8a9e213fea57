#pragma once

#include "lib/bridge/Bridge.h"
#include "ui/common/HostTypes.h"

#include <QDateTime>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace dorvik {

// The typed facade over the bridge: the only place in the user interface layer that spells host
// command and event names. Every call throws HostRejection with the host's text when rejected. The
// bridge must outlive every call and subscription.
class HostApi final {
public:
    explicit HostApi(Bridge& bridge)
        : m_bridge(bridge)
    {
    }

    [[nodiscard]] Bridge& bridge() const { return m_bridge; }

    // Secret store: nullopt when nothing is stored under the key.
    [[nodiscard]] QCoro::Task<std::optional<QString>> secretGet(QString key);
    [[nodiscard]] QCoro::Task<> secretSet(QString key, QString value);
    [[nodiscard]] QCoro::Task<> secretDelete(QString key);

    [[nodiscard]] QCoro::Task<> traySetState(TrayState state);
    // Nobody is signed in: the tray offers only to open the window and to quit.
    [[nodiscard]] QCoro::Task<> traySetSignedOut();
    // Whether a tray shows the program's icon now, that is whether a hidden window can be brought
    // back from it. Without one the host keeps the taskbar entry whatever the dock choice says.
    [[nodiscard]] QCoro::Task<bool> trayIsShown();
    // 0 disarms the idle watcher.
    [[nodiscard]] QCoro::Task<> idleWatchSet(quint64 thresholdSeconds);
    [[nodiscard]] QCoro::Task<> setDockVisible(bool visible);
    // Whether the host holds shutdowns back and announces them (onSystemShuttingDown); off at first.
    [[nodiscard]] QCoro::Task<> shutdownWatchSet(bool enabled);
    // What had to be done before the announced shutdown is done: the shutdown may go on.
    [[nodiscard]] QCoro::Task<> shutdownReady();

    // The main window.
    [[nodiscard]] QCoro::Task<> minimizeWindow();
    [[nodiscard]] QCoro::Task<> closeWindow();
    [[nodiscard]] QCoro::Task<> showWindow();
    [[nodiscard]] QCoro::Task<> unminimizeWindow();
    [[nodiscard]] QCoro::Task<> focusWindow();
    [[nodiscard]] QCoro::Task<> startDragging();
    // Brings the main window to the front: shown, restored, focused. Failures are ignored.
    [[nodiscard]] QCoro::Task<> summonWindow();

    // Google sign-in in the system browser; the run can take minutes. A failure is the host's text
    // (HostRejection), as is an answer without both tokens.
    [[nodiscard]] QCoro::Task<GoogleSignInResult> googleSignIn(QString clientId, QString clientSecret);

    [[nodiscard]] QCoro::Task<QString> appVersion();

    // Updates: a newer version offered by the feed, or nullopt. An answer without a handle or a
    // version is a rejection.
    [[nodiscard]] QCoro::Task<std::optional<UpdateOffer>> checkForUpdate();
    // Downloads, verifies and installs the offered update; progress is not followed.
    [[nodiscard]] QCoro::Task<> downloadAndInstallUpdate(qint64 rid);
    // The two halves of it: download and verify only, then install what was verified (on Linux
    // behind an authorisation prompt).
    [[nodiscard]] QCoro::Task<> downloadUpdate(qint64 rid);
    [[nodiscard]] QCoro::Task<> installUpdate(qint64 rid);
    // Starts the program again and ends this run.
    [[nodiscard]] QCoro::Task<> restartProcess();

    // Launch at login.
    [[nodiscard]] QCoro::Task<bool> autostartIsEnabled();
    [[nodiscard]] QCoro::Task<> autostartEnable();
    [[nodiscard]] QCoro::Task<> autostartDisable();

    // A system-wide key combination. `onEvent` hears each press ("Pressed") and release ("Released")
    // for as long as the returned subscription lives; dropping it stops the delivery, not the grab.
    [[nodiscard]] QCoro::Task<BridgeSubscription> registerGlobalShortcut(
        QString accelerator, std::function<void(QString state)> onEvent);
    [[nodiscard]] QCoro::Task<> unregisterGlobalShortcut(QString accelerator);
    [[nodiscard]] QCoro::Task<bool> isGlobalShortcutRegistered(QString accelerator);
    [[nodiscard]] QCoro::Task<GlobalShortcutInfo> describeGlobalShortcut(QString accelerator);

    // Commands that later starts of the program hand to it (dorvik --toggle): each request arrives
    // once with its id and command name ("toggle", "start", "stop") and is answered with
    // appCommandDone(), whose reply the caller prints. The status line is what dorvik --status prints.
    [[nodiscard]] BridgeSubscription onAppCommand(std::function<void(qint64 id, QString command)> handler);
    [[nodiscard]] QCoro::Task<> appCommandDone(qint64 id, QString reply);
    [[nodiscard]] QCoro::Task<> appSetStatus(QString status);

    // Host events; each handler runs for as long as the returned subscription lives. Payloads that do
    // not have the documented shape are logged and dropped.
    [[nodiscard]] BridgeSubscription onTrayStartStop(std::function<void()> handler);
    [[nodiscard]] BridgeSubscription onTrayContinue(std::function<void(qint64 entryId)> handler);
    [[nodiscard]] BridgeSubscription onIdleReturned(std::function<void(IdleReturn)> handler);
    // A tray came or went (see trayIsShown()).
    [[nodiscard]] BridgeSubscription onTrayShownChanged(std::function<void(bool shown)> handler);
    // The computer began to shut down at that moment; the host waits a few seconds for shutdownReady().
    [[nodiscard]] BridgeSubscription onSystemShuttingDown(std::function<void(QDateTime at)> handler);

private:
    [[nodiscard]] QCoro::Task<> call(QString command, QJsonObject args = {});

    Bridge& m_bridge;
};

} // namespace dorvik
