#pragma once

// Small helpers of the shell tests: running the desktop tools of the test session (xdotool, xprop)
// and finding the tray icon that the tray host has docked.

#include <QApplication>
#include <QProcess>
#include <QStringList>
#include <QWidget>

namespace dorvik::test {

// Runs a tool to completion and gives its standard output; fails the process if it cannot run.
inline QString runTool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10'000))
        qFatal("%s did not finish", qPrintable(program));
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline void xdotool(const QStringList& args)
{
    runTool(QStringLiteral("xdotool"), args);
}

// The atoms of _NET_WM_STATE on a window, as xprop prints them.
inline QString netWmState(WId window)
{
    return runTool(
        QStringLiteral("xprop"), { QStringLiteral("-id"), QString::number(window), QStringLiteral("_NET_WM_STATE") });
}

// The little window Qt docks into the tray host for a tray icon of this process (XEmbed), or null
// before it exists.
inline QWidget* dockedTrayIcon()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0
            || w->objectName() == QLatin1StringView("QSystemTrayIconSys"))
            return w;
    }
    return nullptr;
}

// Whether the tray host has embedded and mapped the icon window.
inline bool isDocked(const QWidget* icon)
{
    return runTool(QStringLiteral("xwininfo"), { QStringLiteral("-id"), QString::number(icon->winId()) })
        .contains(QLatin1StringView("IsViewable"));
}

// A click on the docked icon with the real pointer. Clicks alternate between two spots far enough
// apart that two quick clicks are not taken for a double click.
inline void clickDockedIcon(const QWidget* icon, int button)
{
    static bool otherSpot = false;
    otherSpot = !otherSpot;
    const QString at = otherSpot ? QStringLiteral("4") : QStringLiteral("16");
    // No --sync: it would wait for ever when the pointer is already there.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(icon->winId()), at, at,
        QStringLiteral("click"), QString::number(button) });
}

} // namespace dorvik::test
