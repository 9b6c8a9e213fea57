// The desktop side of a working day with the real dorvik binary against the real stand-in service,
// driven from outside: the tray item read and clicked over D-Bus as a panel would (a stand-in
// StatusNotifierWatcher, sni_watcher.py, stands for the panel), the global hotkey pressed with xdotool
// while another X client has the focus, a real idle period on the X server, and the long-timer
// notification as the notification server (dunst) received it. Every outcome is checked in the
// service's data, the tray menu's layout, the X server's window state or the program's log.
#include "E2ESupport.h"

#include "tests/host/XPeer.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TrayPanel.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace dorvik;
using test::activeWindow;
using test::mainWindow;
using test::run;
using test::savedSession;
using test::TrayMenu;
using test::waitFor;
using test::xdotool;

namespace {

const QString defaultCombination = QStringLiteral("CmdOrCtrl+Shift+Space");
const QString hotkeyWarning = QStringLiteral("[ui:warning] Could not register global hotkey ");

void pressHotkey()
{
    test::pressKeys({ QStringLiteral("ctrl+shift+space") });
}

QString windowName(const QString& id)
{
    return run(QStringLiteral("xdotool"), { QStringLiteral("getwindowname"), id });
}

// Asks the window manager to close the main window, as Alt+F4 does for the user.
void closeMainWindow()
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
    test::pressKeys({ QStringLiteral("alt+F4") });
}

qint64 startedAtMs(const QJsonObject& entry)
{
    return QDateTime::fromString(entry[QStringLiteral("timeStartedAt")].toString(), Qt::ISODateWithMs)
        .toMSecsSinceEpoch();
}

// The notifications the notification server has received, as "summary\nbody" texts. Those on show
// are closed first, which moves them to the history.
QStringList notificationHistory()
{
    run(QStringLiteral("dunstctl"), { QStringLiteral("close-all") });
    const QJsonObject history
        = QJsonDocument::fromJson(run(QStringLiteral("dunstctl"), { QStringLiteral("history") }).toUtf8()).object();
    QStringList out;
    for (const QJsonValue& group : history[QStringLiteral("data")].toArray()) {
        for (const QJsonValue& n : group.toArray()) {
            out << n[QStringLiteral("summary")][QStringLiteral("data")].toString() + QLatin1Char('\n')
                    + n[QStringLiteral("body")][QStringLiteral("data")].toString();
        }
    }
    return out;
}

} // namespace

class TestDesktopE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each case signs in itself: no session saved by an earlier one may be restored.
        test::clearSavedSession();
        QVERIFY(savedSession().isEmpty());
        // Before the program, so that its tray item registers with it at start.
        m_watcher = std::make_unique<test::PanelWatcher>();
        QVERIFY(m_watcher->waitUntilReady());
    }

    void cleanup() { m_watcher.reset(); }

    // Tray clicks start, stop and continue; the hotkey summons the window and toggles from another
    // application; the grab belongs to the signed-in user only.
    void trayAndHotkeyDay()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, {}).isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        test::XPeer peer;
        QVERIFY(peer.isOpen());
        const unsigned ctrlShift = test::XPeer::controlMask | test::XPeer::shiftMask;

        test::ProgramUnderTest app({ .accessible = true });
        TrayMenu tray;
        signIn(app, tray, QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        // The main screen opens with the description box focused: the draft the tray starts from.
        test::typeText(QStringLiteral("Tray day"));

        closeMainWindow();
        QVERIFY(waitFor([&] { return mainWindow().isEmpty(); }));
        QVERIFY(app.isRunning());

        QVERIFY(tray.click(QStringLiteral("Start timer")));
        QVERIFY(waitFor([&] { return service.runningId() > 0; }));
        const qint64 first = service.runningId();
        QCOMPARE(service.running()[QStringLiteral("notes")].toString(), QStringLiteral("Tray day"));
        QTRY_COMPARE_WITH_TIMEOUT(tray.texts(),
            QStringList({ "Tracking — 0:00 (off)", "---", "Open Dorvik", "Stop timer", "---", "Quit Dorvik" }),
            test::waitBoundMs);

        QVERIFY(tray.click(QStringLiteral("Stop timer")));
        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, test::waitBoundMs);
        QTRY_COMPARE_WITH_TIMEOUT(tray.caption(), QStringLiteral("No timer running (off)"), test::waitBoundMs);
        QVERIFY(tray.texts().contains(QStringLiteral("Start timer")));
        QVERIFY(!tray.texts().contains(QStringLiteral("Stop timer")));
        QTRY_COMPARE_WITH_TIMEOUT(
            tray.continueItems().value(0), QStringLiteral("Continue: Tray day"), test::waitBoundMs);
        QVERIFY(tray.continueItems().size() <= 3);

        QVERIFY(tray.click(QStringLiteral("Continue: Tray day")));
        QVERIFY(waitFor([&] { return service.runningId() > first; }));
        QCOMPARE(service.running()[QStringLiteral("notes")].toString(), QStringLiteral("Tray day"));
        QVERIFY(!service.entry(first)[QStringLiteral("isRunning")].toBool());
        // The tray works without bringing the window back.
        QVERIFY(mainWindow().isEmpty());
        const qint64 continued = service.runningId();

        // From another application: the window comes up focused and the continued timer stops.
        peer.openWindow();
        QVERIFY(waitFor([&] { return peer.focused(); }));
        pressHotkey();
        QVERIFY(waitFor([&] { return !mainWindow().isEmpty() && activeWindow() == mainWindow(); }));
        QCOMPARE(windowName(mainWindow()), QStringLiteral("Dorvik"));
        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, test::waitBoundMs);
        QVERIFY(!service.entry(continued)[QStringLiteral("isRunning")].toBool());

        // Again from the other application: a new timer starts.
        QVERIFY(waitFor([&] { return peer.focused(); }));
        pressHotkey();
        QVERIFY(waitFor([&] { return service.runningId() > continued; }));
        const qint64 last = service.runningId();

        // The combination is the program's while signed in: another client cannot take it.
        QCOMPARE(peer.grab(QStringLiteral("space"), ctrlShift), test::XPeer::badAccess);

        // Sign out from the settings menu; "Sign out" is the last item that can be chosen, so Up from
        // the menu's end reaches it.
        app.activate();
        const qsizetype windowsBefore = test::dorvikWindows().size();
        QVERIFY(app.press(QStringLiteral("Settings")));
        QVERIFY(test::moreWindowsThan(windowsBefore));
        test::pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
        QVERIFY(waitFor([] { return savedSession().isEmpty(); }));

        // Signed out, the grab is given back, and the combination no longer touches the timer.
        QTRY_COMPARE_WITH_TIMEOUT(peer.grab(QStringLiteral("space"), ctrlShift), 0, test::waitBoundMs);
        peer.ungrab(QStringLiteral("space"), ctrlShift);
        QVERIFY(waitFor([&] { return peer.focused(); }));
        pressHotkey();
        // Nothing happens for a while: a toggle reaches the service within a second, as above.
        QTest::qWait(2'000);
        QCOMPARE(service.runningId(), last);
        QVERIFY(app.isRunning());
    }

    // A tenant that requires a project: the hotkey brings the window up but cannot stop the timer.
    void strictTenantHotkeyKeepsTheTimer()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, {}).isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("strict@dorvik.test"));
        test::XPeer peer;
        QVERIFY(peer.isOpen());

        test::ProgramUnderTest app;
        TrayMenu tray;
        signIn(app, tray, QStringLiteral("strict@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tray.click(QStringLiteral("Start timer")));
        QVERIFY(waitFor([&] { return service.runningId() > 0; }));
        const qint64 id = service.runningId();
        QVERIFY(!service.running().contains(QStringLiteral("projectId")));
        QTRY_COMPARE_WITH_TIMEOUT(tray.texts().value(3), QStringLiteral("Stop timer"), test::waitBoundMs);

        closeMainWindow();
        QVERIFY(waitFor([&] { return mainWindow().isEmpty(); }));
        peer.openWindow();
        QVERIFY(waitFor([&] { return peer.focused(); }));
        pressHotkey();
        QVERIFY(waitFor([&] { return !mainWindow().isEmpty() && activeWindow() == mainWindow(); }));
        // Nothing happens for a while: long enough for a stop to reach the service, as it does within
        // a second in the day above.
        QTest::qWait(3'000);
        QCOMPARE(service.runningId(), id);
        QCOMPARE(tray.texts().value(3), QStringLiteral("Stop timer"));
    }

    // Combinations already grabbed by another X client: the program runs on and says so in its log,
    // for the default and for a stored one.
    void combinationHeldByAnotherClient()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, {}).isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        test::XPeer peer;
        QVERIFY(peer.isOpen());
        const unsigned ctrlShift = test::XPeer::controlMask | test::XPeer::shiftMask;
        const unsigned ctrlAlt = test::XPeer::controlMask | peer.modifierOf(QStringLiteral("Alt_L"));
        QVERIFY(ctrlAlt != test::XPeer::controlMask);

        QCOMPARE(peer.grab(QStringLiteral("space"), ctrlShift), 0);
        {
            test::ProgramUnderTest app;
            TrayMenu tray;
            signIn(app, tray, QStringLiteral("ada@dorvik.test"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY(waitFor([&] { return app.log().contains(hotkeyWarning + defaultCombination); }));
            QVERIFY(app.isRunning());
        }
        peer.ungrab(QStringLiteral("space"), ctrlShift);

        // Started again with a stored combination, signed in from the saved session.
        QVERIFY(!writePreferences(server, { { QStringLiteral("dorvik.globalHotkey"), QStringLiteral("Ctrl+Alt+K") } })
                     .isEmpty());
        QCOMPARE(peer.grab(QStringLiteral("k"), ctrlAlt), 0);
        test::ProgramUnderTest app;
        TrayMenu tray;
        QVERIFY(waitFor([&] { return tray.caption() == QStringLiteral("No timer running (off)"); }));
        QVERIFY(waitFor([&] { return app.log().contains(hotkeyWarning + QStringLiteral("Ctrl+Alt+K")); }));
        QVERIFY(app.isRunning());
        // The stored combination takes the place of the default, which is not grabbed instead.
        QVERIFY(!app.log().contains(hotkeyWarning + defaultCombination));
        QCOMPARE(peer.grab(QStringLiteral("space"), ctrlShift), 0);
        peer.ungrab(QStringLiteral("space"), ctrlShift);
        peer.ungrab(QStringLiteral("k"), ctrlAlt);
        QCOMPARE(service.runningId(), 0);
    }

    // A real idle period on the X server, answered with "Stop timer at …".
    void idleReturnStopsAtIdleStart()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server, { { QStringLiteral("dorvik.idleThresholdMinutes"), QStringLiteral("1") } })
                     .isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        test::ProgramUnderTest app({ .accessible = true });
        TrayMenu tray;
        signIn(app, tray, QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        QVERIFY(tray.click(QStringLiteral("Start timer")));
        QVERIFY(waitFor([&] { return service.runningId() > 0; }));
        const qint64 id = service.runningId();
        const qint64 started = startedAtMs(service.running());

        // Time that has to pass, not a condition: the last input comes a few seconds after the start,
        // so the idle period begins inside the entry.
        QTest::qWait(4'000);
        xdotool({ QStringLiteral("mousemove"), QStringLiteral("200"), QStringLiteral("200") });
        const qint64 idleFrom = QDateTime::currentMSecsSinceEpoch();

        // Waits 70 s for real, with no input at all: the one-minute threshold must pass on the X
        // server's own idle counter.
        QTest::qWait(70'000);

        xdotool({ QStringLiteral("mousemove"), QStringLiteral("420"), QStringLiteral("320") });
        // The prompt is a sheet inside the main window, which the return brought forward.
        QVERIFY(app.waitForLogLine(QRegularExpression(QStringLiteral("Idle prompt shown: You were idle for 1m"))));
        QVERIFY(service.runningId() == id);
        app.activate();
        // The sheet opens on "Keep the time"; past "Discard …" and "End at …" to "Stop timer at …".
        QVERIFY2(app.waitForFocus(test::ProgramUnderTest::named(QStringLiteral("Keep the time"))), app.where());
        QVERIFY2(app.pressUntil(
                     QStringLiteral("Tab"), test::ProgramUnderTest::startingWith(QStringLiteral("Stop timer at ")), 4),
            app.where());
        test::pressKeys({ QStringLiteral("Return") });

        QTRY_COMPARE_WITH_TIMEOUT(service.runningId(), 0, test::waitBoundMs);
        const QJsonObject stopped = service.entry(id);
        QVERIFY(!stopped[QStringLiteral("isRunning")].toBool());
        const qint64 expected = (idleFrom - started) / 1000;
        const qint64 duration = stopped[QStringLiteral("duration")].toInteger();
        QVERIFY2(qAbs(duration - expected) <= 2,
            qPrintable(QStringLiteral("duration %1 s, idle began %2 s after the start").arg(duration).arg(expected)));
    }

    // A timer left running on another device, past the threshold: one notification at sign-in.
    void longTimerReminderReachesTheNotificationServer()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dunstctl")).isEmpty())
            QSKIP("dunstctl is not installed: the notification server's history cannot be read");
        QProcess probe;
        probe.start(QStringLiteral("dunstctl"), { QStringLiteral("history") });
        if (!probe.waitForFinished(10'000) || probe.exitCode() != 0)
            QSKIP("no dunst notification server answers on the session bus");

        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(
            !writePreferences(server, { { QStringLiteral("dorvik.longTimerHours"), QStringLiteral("4") } }).isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));
        QVERIFY(service.startTimer(QStringLiteral("Forgotten"), 5 * 3600) > 0);

        test::ProgramUnderTest app;
        TrayMenu tray;
        signIn(app, tray, QStringLiteral("ada@dorvik.test"), QStringLiteral("Tracking — 5:00 (off)"));
        if (QTest::currentTestFailed())
            return;

        const QString expected = QStringLiteral("Still working?\nYour timer has been running for 5h 00m. Stop it or "
                                                "discard time from the app if you're done.");
        QVERIFY(waitFor([&] { return notificationHistory().contains(expected); }));
        // Nothing happens for a while: no second notification follows.
        QTest::qWait(1'000);
        QCOMPARE(notificationHistory().count(expected), 1);
    }

private:
    static QString writePreferences(const test::DevServerProcess& server, QJsonObject preferences)
    {
        preferences.insert(QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl());
        preferences.insert(QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1"));
        return test::writePreferences(preferences);
    }

    // Signs in through the sign-in screen and waits until the signed-in screen has told the tray its state.
    static void signIn(test::ProgramUnderTest& app, TrayMenu& tray, const QString& email,
        const QString& caption = QStringLiteral("No timer running (off)"))
    {
        app.signIn(email);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(waitFor([&] { return tray.caption() == caption; }), qPrintable(tray.caption()));
    }

    std::unique_ptr<test::PanelWatcher> m_watcher;
};

QTEST_GUILESS_MAIN(TestDesktopE2E)
#include "TestDesktopE2E.moc"
