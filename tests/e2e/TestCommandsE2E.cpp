// Commands for the running program with the real dorvik binary and the stand-in service, as a key
// binding of the desktop or a terminal runs them: `dorvik --toggle` twice starts and stops the timer
// (checked in the service's data), `--status` prints each state, `--show` brings the window forward,
// and a command with no program running either starts one that acts once signed in, or, for
// `--status`, says so without starting one. The commands run without a display, and without the
// session bus (then over the socket in the runtime folder).
#include "E2ESupport.h"

#include "tests/support/DevServerProcess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

using namespace dorvik;
using test::activeWindow;
using test::mainWindow;
using test::savedSession;
using test::waitFor;
using test::xdotool;

namespace {

// Where a command runs: the test's desktop, a console without a display, or one without the display
// and without the session bus's address.
enum class Console { Desktop, NoDisplay, NoBus };

// One run of `dorvik ARGUMENTS` to its end, as a key binding or a terminal runs it.
test::CommandRun command(const QStringList& arguments, Console console = Console::Desktop)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (console != Console::Desktop) {
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    }
    if (console == Console::NoBus)
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    return test::runCommand(arguments, environment);
}

QString status(Console console = Console::Desktop)
{
    return command({ QStringLiteral("--status") }, console).line();
}

bool programOnTheBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("com.karvelin.dorvik.desktop"));
}

// Asks the window manager to close the main window, as Alt+F4 does for the user.
void closeMainWindow()
{
    xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
    test::pressKeys({ QStringLiteral("alt+F4") });
}

} // namespace

class TestCommandsE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each case signs in itself: no session saved by an earlier one may be restored.
        test::clearSavedSession();
        QVERIFY(savedSession().isEmpty());
        QVERIFY(!programOnTheBus());
    }

    // With no program running, --status says so and exits 0 without starting one, from the desktop
    // or a console; --help and a wrong option behave as a command-line program's.
    void withoutARunningProgram()
    {
        for (Console console : { Console::Desktop, Console::NoDisplay, Console::NoBus }) {
            const test::CommandRun run = command({ QStringLiteral("--status") }, console);
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(run.out, QStringLiteral("Dorvik is not running\n"));
        }
        // Nothing happens for a while: no program comes up behind the commands.
        QTest::qWait(1'000);
        QVERIFY(!programOnTheBus());
        QVERIFY(mainWindow().isEmpty());

        const test::CommandRun help = command({ QStringLiteral("--help") }, Console::NoDisplay);
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QLatin1StringView("--toggle")));
        const test::CommandRun wrong = command({ QStringLiteral("--tgogle") }, Console::NoDisplay);
        QCOMPARE(wrong.exitCode, 2);
        QVERIFY(wrong.out.isEmpty());
        QVERIFY2(wrong.err.contains(QLatin1StringView("Unknown option 'tgogle'.")), qPrintable(wrong.err));
        QVERIFY(!programOnTheBus());
    }

    // The running program driven by commands: signed out it says why not; signed in, --toggle twice
    // starts and stops the timer, --start and --stop say when there is nothing to do, --status prints
    // each state, --show brings the closed window back. Consoles without a display or a bus reach it too.
    void commandsForTheRunningProgram()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server).isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        test::ProgramUnderTest app;
        QVERIFY(!app.waitForWindowMapped().isEmpty());
        QVERIFY2(app.waitForStatus(QStringLiteral("Signed out")), qPrintable(status()));
        QCOMPARE(command({ QStringLiteral("--toggle") }).line(), QStringLiteral("Signed out: sign in to Dorvik first"));

        app.signIn(QStringLiteral("ada@dorvik.test"));
        if (QTest::currentTestFailed())
            return;
        // The main screen opens with the description box focused: the draft the toggle starts from.
        test::typeText(QStringLiteral("Command day"));

        // Closed to the tray (the X server hands the program the typing before the close, so the
        // window is gone only once the draft holds it); from a console without a display, as a key
        // binding may run it.
        closeMainWindow();
        QVERIFY(waitFor([] { return mainWindow().isEmpty(); }));
        QCOMPARE(command({ QStringLiteral("--toggle") }, Console::NoDisplay).line(),
            QStringLiteral("Timer started — Command day"));
        const qint64 id = service.runningId();
        QVERIFY(id > 0);
        QCOMPARE(service.running()[QStringLiteral("notes")].toString(), QStringLiteral("Command day"));
        // As the global shortcut, the toggle brings the window forward.
        QVERIFY(waitFor([] { return !mainWindow().isEmpty() && activeWindow() == mainWindow(); }));

        QCOMPARE(status(Console::NoDisplay), QStringLiteral("Running 0:00 — Command day"));
        QCOMPARE(status(Console::NoBus), QStringLiteral("Running 0:00 — Command day"));
        QCOMPARE(command({ QStringLiteral("--start") }).line(), QStringLiteral("A timer is already running"));
        QCOMPARE(service.runningId(), id);

        QCOMPARE(command({ QStringLiteral("--toggle") }, Console::NoBus).line(),
            QStringLiteral("Timer stopped — Command day"));
        QCOMPARE(service.runningId(), 0);
        QVERIFY(!service.entry(id)[QStringLiteral("isRunning")].toBool());
        QCOMPARE(status(), QStringLiteral("No timer running"));
        QCOMPARE(command({ QStringLiteral("--stop") }).line(), QStringLiteral("No timer running"));

        // --show brings the closed window back, in front.
        closeMainWindow();
        QVERIFY(waitFor([] { return mainWindow().isEmpty(); }));
        const test::CommandRun show = command({ QStringLiteral("--show") }, Console::NoDisplay);
        QCOMPARE(show.exitCode, 0);
        QVERIFY(show.out.isEmpty());
        QVERIFY(waitFor([] { return !mainWindow().isEmpty() && activeWindow() == mainWindow(); }));
        QVERIFY(app.isRunning());
    }

    // A command with no program running starts it, which carries the command out once signed in:
    // signed out, it says why not and shows the sign-in screen; with a saved session, it starts the timer.
    void commandStartsTheProgram()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server).isEmpty());
        test::UserEntries service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        {
            test::ProgramUnderTest app({ .arguments = { QStringLiteral("--toggle") } });
            QVERIFY(waitFor([&] { return app.output() == QStringLiteral("Signed out: sign in to Dorvik first\n"); }));
            QCOMPARE(service.runningId(), 0);
            app.signIn(QStringLiteral("ada@dorvik.test"));
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(app.waitForStatus(QStringLiteral("No timer running")), qPrintable(status()));
            QVERIFY(!savedSession().isEmpty());
            QCOMPARE(service.runningId(), 0);
        }
        QVERIFY(waitFor([] { return !programOnTheBus(); }));

        // Started by the command itself, from the saved session.
        test::ProgramUnderTest app({ .arguments = { QStringLiteral("--toggle") } });
        QVERIFY(waitFor([&] { return app.output() == QStringLiteral("Timer started\n"); }));
        QVERIFY(service.runningId() > 0);
        QCOMPARE(status(), QStringLiteral("Running 0:00"));
        QVERIFY(app.isRunning());
    }

private:
    static QString writePreferences(const test::DevServerProcess& server)
    {
        return test::writePreferences({ { QStringLiteral("dorvik.apiBaseUrl"), server.baseUrl() },
            { QStringLiteral("dorvik.firstRunHintShown"), QStringLiteral("1") } });
    }
};

QTEST_GUILESS_MAIN(TestCommandsE2E)
#include "TestCommandsE2E.moc"
