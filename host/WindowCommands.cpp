/*
 * Registers bridge commands named "plugin:window|<action>" that act on or query the main window,
 * plus two "plugin:app|" commands that answer with identity strings. Every window command goes
 * through add, whose handler holds a guarded pointer to the window. A command that arrives after
 * the window is destroyed throws CommandError instead of touching it. Actions that only act answer
 * a null JSON value, and queries answer a bool or a string.
 */
#include "host/WindowCommands.h"

#include "host/AppIdentity.h"
#include "host/HostBridge.h"
#include "host/MainWindow.h"

#include <QPointer>

#include <functional>

namespace dorvik {
namespace {

using WindowAction = std::function<QJsonValue(MainWindow&)>;

// Wraps the action in a handler that ignores the command's arguments. The captured QPointer copy
// becomes null once the MainWindow is destroyed, and each call checks it first.
void add(HostBridge& bridge, const QPointer<MainWindow>& window, const char* command, WindowAction action)
{
    // The command name is the facility prefix plus the action, e.g. "minimize" becomes
    // "plugin:window|minimize".
    bridge.registerCommand(QStringLiteral("plugin:window|%1").arg(QLatin1StringView(command)),
        [window, action = std::move(action)](const CommandArgs&) -> QJsonValue {
            if (!window)
                throw CommandError { QStringLiteral("window not found") };
            return action(*window);
        });
}

} // namespace

void registerWindowCommands(HostBridge& bridge, MainWindow& mainWindow)
{
    // One guarded pointer, copied into every handler, so all window commands see the window's
    // destruction at the same time.
    const QPointer<MainWindow> window(&mainWindow);

    add(bridge, window, "minimize", [](MainWindow& w) {
        w.showMinimized();
        return QJsonValue();
    });
    // A close request: the window's own close handling hides (or minimises) it.
    add(bridge, window, "close", [](MainWindow& w) {
        w.close();
        return QJsonValue();
    });
    add(bridge, window, "show", [](MainWindow& w) {
        w.show();
        return QJsonValue();
    });
    add(bridge, window, "hide", [](MainWindow& w) {
        w.hide();
        return QJsonValue();
    });
    add(bridge, window, "unminimize", [](MainWindow& w) {
        w.unminimize();
        return QJsonValue();
    });
    add(bridge, window, "set_focus", [](MainWindow& w) {
        w.raiseAndActivate();
        return QJsonValue();
    });
    // Sent from the press of the drag strip: the window follows the pointer until the release.
    add(bridge, window, "start_dragging", [](MainWindow& w) {
        // A refused drag reaches the caller as a command error, not as a silent null.
        if (!w.startDrag())
            throw CommandError { QStringLiteral("the window cannot be dragged") };
        return QJsonValue();
    });
    add(bridge, window, "is_visible", [](MainWindow& w) { return QJsonValue(w.isVisible()); });
    add(bridge, window, "is_focused", [](MainWindow& w) { return QJsonValue(w.isActiveWindow()); });
    add(bridge, window, "is_minimized", [](MainWindow& w) { return QJsonValue(w.isMinimized()); });
    add(bridge, window, "is_maximized", [](MainWindow& w) { return QJsonValue(w.isMaximized()); });
    add(bridge, window, "title", [](MainWindow& w) { return QJsonValue(w.windowTitle()); });

    // The application commands need no window, so they are registered directly and keep answering
    // after the window is gone.
    bridge.registerCommand(QStringLiteral("plugin:app|version"),
        [](const CommandArgs&) { return QJsonValue(QString(identity::version)); });
    bridge.registerCommand(QStringLiteral("plugin:app|identifier"),
        [](const CommandArgs&) { return QJsonValue(QString(identity::identifier)); });
}

} // namespace dorvik
