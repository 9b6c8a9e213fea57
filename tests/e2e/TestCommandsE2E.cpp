// Commands for the running program with the real dorvik binary and the stand-in service, as a key
// binding of the desktop or a terminal runs them: `dorvik --toggle` twice starts and stops the timer
// (checked in the service's data), `--status` prints each state, `--show` brings the window forward,
// and a command with no program running either starts one that acts once signed in, or, for
// `--status`, says so without starting one. The commands run without a display, and without the
// session bus (then over the socket in the runtime folder).
#include "E2ESupport.h"

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <cstdio>

using namespace dorvik;
using test::mainWindow;
using test::run;
using test::savedSession;
using test::xdotool;

namespace {

const QString entriesRoute = QStringLiteral("/api/services/app/TimeEntries/");

QString program()
{
    return QDir(test::buildDir()).filePath(QStringLiteral("app/dorvik"));
}

QString activeWindow()
{
    return run(QStringLiteral("xdotool"), { QStringLiteral("getactivewindow") });
}

void keys(const QStringList& names)
{
    xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80") } + names);
    QTest::qWait(300);
}

void type(const QString& text)
{
    xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    QTest::qWait(300);
}

// Where a command runs: the test's desktop, a console without a display, or one without the display
// and without the session bus's address.
enum class Console { Desktop, NoDisplay, NoBus };

// One run of `dorvik ARGUMENTS` to its end, as a key binding or a terminal runs it.
struct Command {
    int exitCode = -1;
    QString out;
    QString err;

    explicit Command(const QStringList& arguments, Console console = Console::Desktop)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (console != Console::Desktop) {
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        if (console == Console::NoBus)
            environment.insert(
                QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        process.setProcessEnvironment(environment);
        process.start(program(), arguments);
        if (!process.waitForFinished(60'000)) {
            process.kill();
            process.waitForFinished(5'000);
            err = QStringLiteral("did not end within 60 s");
            return;
        }
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        std::fputs(qPrintable(err), stderr);
        if (process.exitStatus() == QProcess::NormalExit)
            exitCode = process.exitCode();
    }

    // The one line printed, when the command ended with 0.
    [[nodiscard]] QString line() const
    {
        return exitCode == 0 ? out.trimmed() : QStringLiteral("exit %1: %2").arg(exitCode).arg(err.trimmed());
    }
};

// The program, started and left running; what it writes is passed on and kept.
class App {
public:
    explicit App(const QStringList& arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process, [this] {
            const QByteArray chunk = m_process.readAllStandardError();
            std::fwrite(chunk.constData(), 1, static_cast<size_t>(chunk.size()), stderr);
        });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
            [this] { m_stdout += m_process.readAllStandardOutput(); });
        m_process.start(program(), arguments);
    }
    ~App() { stop(); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] QString output() const { return QString::fromUtf8(m_stdout); }

private:
    QProcess m_process;
    QByteArray m_stdout;
};

// The service as seen by one signed-in user.
class Service {
public:
    Service(const QString& baseUrl, const QString& email)
        : m_api(baseUrl)
        , m_session(m_api.signIn(email))
    {
    }

    // The running entry's timeEntry object; empty while none runs.
    QJsonObject running()
    {
        const QJsonObject entry
            = m_api
                  .get(entriesRoute + QStringLiteral("GetRunningEntryForUser?UserId=%1").arg(m_session.userId),
                      m_session)
                  .result()[QStringLiteral("timeEntry")]
                  .toObject();
        return entry[QStringLiteral("isRunning")].toBool() ? entry : QJsonObject();
    }
    qint64 runningId() { return running()[QStringLiteral("id")].toInteger(); }

    QJsonObject entry(qint64 id)
    {
        const QJsonArray all
            = m_api.get(entriesRoute + QStringLiteral("GetAllForUser?UserId=%1").arg(m_session.userId), m_session)
                  .result()
                  .toArray();
        for (const QJsonValue& v : all) {
            if (v[QStringLiteral("timeEntry")][QStringLiteral("id")].toInteger() == id)
                return v[QStringLiteral("timeEntry")].toObject();
        }
        return {};
    }

private:
    test::ServiceCaller m_api;
    test::ServiceCaller::Session m_session;
};

QString status(Console console = Console::Desktop)
{
    return Command({ QStringLiteral("--status") }, console).line();
}

bool programOnTheBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("com.karvelin.dorvik.desktop"));
}

} // namespace

class TestCommandsE2E : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Each case signs in itself: no session saved by an earlier one may be restored.
        run(QStringLiteral("secret-tool"),
            { QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
                QStringLiteral("username"), QStringLiteral("session") });
        QVERIFY(savedSession().isEmpty());
        QVERIFY(!programOnTheBus());
    }

    // With no program running, --status says so and exits 0 without starting one, from the desktop
    // or a console; --help and a wrong option behave as a command-line program's.
    void withoutARunningProgram()
    {
        for (Console console : { Console::Desktop, Console::NoDisplay, Console::NoBus }) {
            const Command command({ QStringLiteral("--status") }, console);
            QCOMPARE(command.exitCode, 0);
            QCOMPARE(command.out, QStringLiteral("Dorvik is not running\n"));
        }
        QTest::qWait(1'000);
        QVERIFY(!programOnTheBus());
        QVERIFY(mainWindow().isEmpty());

        const Command help({ QStringLiteral("--help") }, Console::NoDisplay);
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.out.contains(QLatin1StringView("--toggle")));
        const Command wrong({ QStringLiteral("--tgogle") }, Console::NoDisplay);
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
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        App app;
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 30'000);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("Signed out"), 30'000);
        QCOMPARE(Command({ QStringLiteral("--toggle") }).line(), QStringLiteral("Signed out: sign in to Dorvik first"));

        signIn(QStringLiteral("ada@dorvik.test"));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("No timer running"), 30'000);
        // The main screen opens with the description box focused: the draft the toggle starts from.
        type(QStringLiteral("Command day"));
        QTest::qWait(1'500);

        // Closed to the tray; from a console without a display, as a key binding may run it.
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        keys({ QStringLiteral("alt+F4") });
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        QCOMPARE(Command({ QStringLiteral("--toggle") }, Console::NoDisplay).line(),
            QStringLiteral("Timer started — Command day"));
        const qint64 id = service.runningId();
        QVERIFY(id > 0);
        QCOMPARE(service.running()[QStringLiteral("notes")].toString(), QStringLiteral("Command day"));
        // As the global shortcut, the toggle brings the window forward.
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty() && activeWindow() == mainWindow(), 10'000);

        QCOMPARE(status(Console::NoDisplay), QStringLiteral("Running 0:00 — Command day"));
        QCOMPARE(status(Console::NoBus), QStringLiteral("Running 0:00 — Command day"));
        QCOMPARE(Command({ QStringLiteral("--start") }).line(), QStringLiteral("A timer is already running"));
        QCOMPARE(service.runningId(), id);

        QCOMPARE(Command({ QStringLiteral("--toggle") }, Console::NoBus).line(),
            QStringLiteral("Timer stopped — Command day"));
        QCOMPARE(service.runningId(), 0);
        QVERIFY(!service.entry(id)[QStringLiteral("isRunning")].toBool());
        QCOMPARE(status(), QStringLiteral("No timer running"));
        QCOMPARE(Command({ QStringLiteral("--stop") }).line(), QStringLiteral("No timer running"));

        // --show brings the closed window back, in front.
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        keys({ QStringLiteral("alt+F4") });
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow().isEmpty(), 10'000);
        const Command show({ QStringLiteral("--show") }, Console::NoDisplay);
        QCOMPARE(show.exitCode, 0);
        QVERIFY(show.out.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty() && activeWindow() == mainWindow(), 10'000);
        QVERIFY(app.isRunning());
    }

    // A command with no program running starts it, which carries the command out once signed in:
    // signed out, it says why not and shows the sign-in screen; with a saved session, it starts the timer.
    void commandStartsTheProgram()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        QVERIFY(!writePreferences(server).isEmpty());
        Service service(server.baseUrl(), QStringLiteral("ada@dorvik.test"));

        {
            App app({ QStringLiteral("--toggle") });
            QTRY_COMPARE_WITH_TIMEOUT(app.output(), QStringLiteral("Signed out: sign in to Dorvik first\n"), 30'000);
            QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 10'000);
            QCOMPARE(service.runningId(), 0);
            signIn(QStringLiteral("ada@dorvik.test"));
            QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("No timer running"), 30'000);
            QVERIFY(!savedSession().isEmpty());
            QCOMPARE(service.runningId(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!programOnTheBus(), 10'000);

        // Started by the command itself, from the saved session.
        App app({ QStringLiteral("--toggle") });
        QTRY_COMPARE_WITH_TIMEOUT(app.output(), QStringLiteral("Timer started\n"), 30'000);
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

    // Types the credentials into the sign-in screen.
    static void signIn(const QString& email)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!mainWindow().isEmpty(), 20'000);
        xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), mainWindow() });
        QTest::qWait(500);
        type(email);
        keys({ QStringLiteral("Tab") });
        type(test::DevServerProcess::seedPassword());
        keys({ QStringLiteral("Return") });
    }
};

QTEST_GUILESS_MAIN(TestCommandsE2E)
#include "TestCommandsE2E.moc"
