// The user interface layer's side of the commands that later starts hand to the running program
// (dorvik --toggle, --start, --stop, --status): the status line, commands held while the program is
// still signing in and carried out once the timer has loaded, the signed-out answer and the bounds
// on what is held. Timers run on the stand-in service; the host's side is recorded on the bridge.

#include "host/HostBridge.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "tests/support/ServiceStack.h"
#include "tests/ui/tracking/TrackingFixture.h"
#include "ui/desktop/AppCommandHandler.h"
#include "ui/desktop/StartStopToggle.h"
#include "ui/desktop/TimerCommands.h"
#include "ui/tracking/RefDataProvider.h"

#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;

namespace {

// What the host was told: the status lines and the answers, by request id.
struct RecordingHost {
    explicit RecordingHost(HostBridge& bridge)
    {
        bridge.registerCommand(QStringLiteral("app_set_status"), [this](const CommandArgs& args) {
            statuses.append(args.requireString(QStringLiteral("status")));
            return QJsonValue();
        });
        bridge.registerCommand(QStringLiteral("app_command_done"), [this](const CommandArgs& args) {
            replies.insert(static_cast<qint64>(args.requireU64(QStringLiteral("id"))),
                args.requireString(QStringLiteral("reply")));
            return QJsonValue();
        });
        for (const char* command : { "show", "unminimize", "set_focus" }) {
            const QString name = QStringLiteral("plugin:window|%1").arg(QLatin1StringView(command));
            bridge.registerCommand(name, [this, name](const CommandArgs&) {
                windowCalls.append(name);
                return QJsonValue();
            });
        }
        for (const char* query : { "plugin:window|is_visible", "plugin:window|is_focused" })
            bridge.registerCommand(QLatin1StringView(query), [](const CommandArgs&) { return QJsonValue(false); });
    }
    [[nodiscard]] QString status() const { return statuses.value(statuses.size() - 1); }

    QStringList statuses;
    QHash<qint64, QString> replies;
    QStringList windowCalls;
};

void send(HostBridge& bridge, qint64 id, const QString& command)
{
    bridge.emitEvent(QStringLiteral("app:command"), QJsonObject { { "id", id }, { "command", command } });
}

TimeEntryView entry(std::optional<QString> notes, std::optional<QString> projectName)
{
    TimeEntry e;
    e.id = 7;
    e.notes = std::move(notes);
    e.isRunning = true;
    return TimeEntryView { e, std::move(projectName), {}, {}, {} };
}

// The signed-in side over a stack: tracking, reference data, the toggle and the timer's commands.
struct SignedInTimer {
    explicit SignedInTimer(test::ServiceStack& stack)
        : tracker(stack, stack.bridge, test::quietTiming())
        , refData(stack.services, Clock::system(), test::quietTiming())
        , toggle(*tracker.provider, refData, tracker.toasts, stack.hostApi)
        , commands(*tracker.provider, refData, toggle, stack.hostApi)
    {
    }
    test::Tracker tracker;
    RefDataProvider refData;
    StartStopToggle toggle;
    TimerCommands commands;
};

} // namespace

class TestAppCommands : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.isStarted()); }

    void statusLine_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<TimeEntryView>("entry");
        QTest::addColumn<QString>("line");
        const QString longText = QStringLiteral("A very long description of the work that goes on and on and on");
        QTest::newRow("nothing runs") << false << qint64(0) << TimeEntryView {} << "No timer running";
        QTest::newRow("description") << true << qint64(65 * 60 + 59)
                                     << entry(QStringLiteral("  Writing the report "), {})
                                     << "Running 1:05 — Writing the report";
        QTest::newRow("project's name") << true << qint64(12 * 60) << entry(QStringLiteral(" "), QStringLiteral("Acme"))
                                        << "Running 0:12 — Acme";
        QTest::newRow("neither") << true << qint64(5) << entry({}, {}) << "Running 0:00";
        QTest::newRow("one line") << true << qint64(0) << entry(QStringLiteral("two\nlines"), {})
                                  << "Running 0:00 — two lines";
        QTest::newRow("shortened") << true << qint64(0) << entry(longText, {})
                                   << QStringLiteral("Running 0:00 — ") + longText.left(59) + QChar(0x2026);
    }
    void statusLine()
    {
        QFETCH(bool, running);
        QFETCH(qint64, elapsed);
        QFETCH(TimeEntryView, entry);
        QFETCH(QString, line);
        QCOMPARE(timerStatusLine(running, elapsed, running ? entryLabel(entry, std::nullopt) : QString()), line);
    }

    // A toggle that comes while the program restores its session waits until the signed-in timer has
    // loaded, then starts the timer; --start and --stop say when there is nothing to do; the status
    // line follows, and goes back to "Starting" when the signed-in side goes.
    void heldUntilTheTimerHasLoaded()
    {
        test::ServiceStack stack(m_server.baseUrl());
        RecordingHost host(stack.bridge);
        AppCommandHandler handler(stack.hostApi, stack.sessions, 1min);
        QTRY_COMPARE(host.status(), QStringLiteral("Starting"));

        send(stack.bridge, 1, QStringLiteral("toggle"));
        QCOMPARE(handler.heldCount(), 1);
        stack.signIn(QStringLiteral("ada@dorvik.test"));
        QTest::qWait(100);
        QCOMPARE(handler.heldCount(), 1); // signed in, but no timer yet
        QVERIFY(host.replies.isEmpty());

        {
            SignedInTimer timer(stack);
            QVERIFY(!timer.commands.ready());
            handler.setTimer(&timer.commands);
            QTRY_COMPARE_WITH_TIMEOUT(host.replies.value(1), QStringLiteral("Timer started"), 10'000);
            QCOMPARE(handler.heldCount(), 0);
            QVERIFY(timer.tracker->running().has_value());
            // As the global shortcut, the toggle brought the window forward.
            QVERIFY(host.windowCalls.contains(QStringLiteral("plugin:window|show")));
            QTRY_COMPARE(host.status(), QStringLiteral("Running 0:00"));
            QCOMPARE(handler.statusLine(), QStringLiteral("Running 0:00"));

            host.windowCalls.clear();
            send(stack.bridge, 2, QStringLiteral("start"));
            QTRY_COMPARE(host.replies.value(2), QStringLiteral("A timer is already running"));
            send(stack.bridge, 3, QStringLiteral("stop"));
            QTRY_COMPARE_WITH_TIMEOUT(host.replies.value(3), QStringLiteral("Timer stopped"), 10'000);
            QVERIFY(!timer.tracker->running());
            QTRY_COMPARE(host.status(), QStringLiteral("No timer running"));
            send(stack.bridge, 4, QStringLiteral("stop"));
            QTRY_COMPARE(host.replies.value(4), QStringLiteral("No timer running"));
            QVERIFY(host.windowCalls.isEmpty()); // only the toggle brings the window forward
        }
        QTRY_COMPARE(host.status(), QStringLiteral("Starting"));
        // Signed in without a timer: held again, not carried out on a timer that is gone.
        send(stack.bridge, 5, QStringLiteral("toggle"));
        QCOMPARE(handler.heldCount(), 1);
    }

    // Signed out, a command brings the window (with the sign-in screen) forward and says why not,
    // and so are the commands held while the session was restored. Unknown commands, too many held
    // and held too long are answered too.
    void answersWithoutATimer()
    {
        run(QStringLiteral("secret-tool"),
            { QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
                QStringLiteral("username"), QStringLiteral("session") });
        test::ServiceStack stack(m_server.baseUrl());
        RecordingHost host(stack.bridge);
        AppCommandHandler handler(stack.hostApi, stack.sessions, 300ms);

        send(stack.bridge, 1, QStringLiteral("jump"));
        QTRY_COMPARE(host.replies.value(1), QStringLiteral("Unknown command: jump"));

        // Too many at once while starting; those held too long are let go of, saying so.
        for (qint64 id = 10; id <= 10 + AppCommandHandler::maxHeld; ++id)
            send(stack.bridge, id, QStringLiteral("toggle"));
        QCOMPARE(handler.heldCount(), AppCommandHandler::maxHeld);
        QTRY_VERIFY(host.replies.value(10 + AppCommandHandler::maxHeld).startsWith(QLatin1StringView("Too many")));
        QTRY_COMPARE_WITH_TIMEOUT(handler.heldCount(), 0, 10'000);
        QTRY_COMPARE(host.replies.value(10), QStringLiteral("Dorvik was still signing in after 1 s; nothing was done"));

        // Held while the session is restored, which finds nobody signed in.
        send(stack.bridge, 30, QStringLiteral("toggle"));
        QCOMPARE(handler.heldCount(), 1);
        test::await(stack.sessions.restore());
        QTRY_COMPARE(host.replies.value(30), AppCommandHandler::signedOutText());
        QVERIFY(host.windowCalls.contains(QStringLiteral("plugin:window|show")));
        QTRY_COMPARE(host.status(), QStringLiteral("Signed out"));

        host.windowCalls.clear();
        send(stack.bridge, 31, QStringLiteral("stop"));
        QTRY_COMPARE(host.replies.value(31), AppCommandHandler::signedOutText());
        QTRY_VERIFY(host.windowCalls.contains(QStringLiteral("plugin:window|show")));
        QCOMPARE(handler.heldCount(), 0);
    }

private:
    static QString run(const QString& program, const QStringList& args)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(10'000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    test::DevServerProcess m_server;
};

QTEST_GUILESS_MAIN(TestAppCommands)
#include "TestAppCommands.moc"
