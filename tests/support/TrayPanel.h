#pragma once

// The panel side of the tray over D-Bus: the stand-in StatusNotifierWatcher (sni_watcher.py) a panel
// would own, and the one registered tray item's menu as a panel reads and clicks it.

#include "tests/support/DBusMenuLayout.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace dorvik::test {

class PanelWatcher final {
public:
    // Started with python3 from /usr/bin, as the one on PATH may lack the gi module.
    PanelWatcher();
    ~PanelWatcher();
    PanelWatcher(const PanelWatcher&) = delete;
    PanelWatcher& operator=(const PanelWatcher&) = delete;

    // Waits for its "ready" line, that is until it owns the watcher's name.
    [[nodiscard]] bool waitUntilReady();
    // The tray items registered now, as "bus name/object path".
    [[nodiscard]] static QStringList items();

private:
    QProcess m_process;
};

// The menu of the one registered tray item; empty answers while there is none (or more than one).
class TrayMenu final {
public:
    [[nodiscard]] QList<MenuLine> layout();
    [[nodiscard]] QStringList texts();
    // The first line: the state of the timer.
    [[nodiscard]] QString caption();
    [[nodiscard]] QStringList continueItems();
    // Sends the "clicked" event a panel sends when the user chooses the item with this label, and
    // waits for the answer.
    [[nodiscard]] bool click(const QString& label);
    // The same without waiting for the answer ("Quit Dorvik" ends the program before it answers).
    [[nodiscard]] bool choose(const QString& label);

private:
    [[nodiscard]] bool find();
    [[nodiscard]] int idOf(const QString& label);

    QString m_service;
    QString m_menuPath;
};

} // namespace dorvik::test
