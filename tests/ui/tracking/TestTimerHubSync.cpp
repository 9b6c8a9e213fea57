// The live sync against the stand-in service's hub: the attempt loop and its back-off, a dropped
// connection, events from another client and from this one, sign-out during an attempt, and a
// service that dies and comes back.

#include "TrackingFixture.h"

#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimerHubSync.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;
using test::Tracker;

namespace {

const QString pollRoute = QStringLiteral("TimeEntries/GetRunningEntryForUser");
const QString listRoute = QStringLiteral("TimeEntries/GetAllForUser");

// A loopback port on which nothing listens: every connection to it is refused at once.
quint16 deadPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Starts a timer as another client would (its own connection id) and answers its id.
qint64 startElsewhere(test::ServiceStack& elsewhere, const QString& notes)
{
    StartTimeEntryInput input;
    input.notes = notes;
    input.userId = elsewhere.userId();
    input.projectId = 0;
    input.connectionId = QStringLiteral("the-web-app");
    const auto client = elsewhere.services.timeEntries();
    test::await(client->createAndStartTimeEntry(input));
    const TimeEntryView running = test::await(client->getRunningEntryForUser(elsewhere.userId()));
    return *running.timeEntry->id;
}

// Hub connections the stand-in service holds open, from its read-only dev route.
int openHubConnections(test::ServiceStack& stack)
{
    QNetworkReply* reply
        = stack.network.get(QNetworkRequest(QUrl(stack.baseUrl + QStringLiteral("/dev/hub-connections"))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !finished.wait(10000))
        return -1;
    reply->deleteLater();
    const QJsonValue open = QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("open"));
    return open.isDouble() ? open.toInt() : -1;
}

struct Synced {
    Synced(test::ServiceStack& stack, Bridge& host, const Timing& timing, QString baseUrl)
        : tracker(stack, host, timing)
        , sync(std::make_unique<TimerHubSync>(
              *tracker.provider, stack.sessions, tracker.toasts, tracker.notifier, network,
              [baseUrl] { return baseUrl; }, timing))
    {
    }
    ~Synced() { sync.reset(); }
    Tracker tracker;
    // The signed-in scope's one manager, shared by every attempt.
    QNetworkAccessManager network;
    std::unique_ptr<TimerHubSync> sync;
};

} // namespace

class TestTimerHubSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hubAddressEncodesTheToken()
    {
        QCOMPARE(TimerHubSync::hubAddress(QStringLiteral("http://h:1"), QStringLiteral("a+b/c=d-_.!~*'()é")),
            QStringLiteral("http://h:1/signalr-timesheet?enc_auth_token=a%2Bb%2Fc%3Dd-_.!~*'()%C3%A9"));
    }

    void refusedAttemptsBackOff()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        test::LogRecorder log;
        Timing timing = test::quietTiming();
        timing.hubRetryStep = 100ms;
        timing.hubRetryMax = 600ms;
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        Synced s(stack, stack.bridge, timing, QStringLiteral("http://127.0.0.1:%1").arg(deadPort()));
        QSignalSpy negotiations(&s.network, &QNetworkAccessManager::finished);
        // The first attempt began inside the constructor, before this connect.
        at.append(0);
        connect(s.sync.get(), &TimerHubSync::attemptStarted, this, [&] { at.append(clock.elapsed()); });
        QTRY_VERIFY_WITH_TIMEOUT(at.size() >= 8, 10000);
        // Pauses of 10, 15, 20, 25 s and then 30 s, scaled by 1/50.
        const QList<qint64> pauses { 200, 300, 400, 500, 600, 600, 600 };
        for (int i = 0; i < pauses.size(); ++i) {
            const qint64 gap = at[i + 1] - at[i];
            QVERIFY2(gap >= pauses[i] * 9 / 10 && gap <= pauses[i] + 300,
                qPrintable(QStringLiteral("pause %1 was %2 ms, expected %3").arg(i + 1).arg(gap).arg(pauses[i])));
        }
        // Every attempt negotiated through the scope's manager instead of a new one of its own.
        QTRY_VERIFY(negotiations.size() >= at.size() - 1);
        QVERIFY(log.count(Log::Level::Warning, QStringLiteral("Timer hub connect failed (attempt 1)")) == 1);
        QVERIFY(log.count(Log::Level::Warning, QStringLiteral("Timer hub connect failed (attempt 5)")) == 1);
        QCOMPARE(log.count(Log::Level::Info, QStringLiteral("Timer hub connected")), 0);
        QVERIFY(!s.tracker->hubConnected());
    }

    void droppedConnectionReconnects()
    {
        test::DevServerProcess server({ QStringLiteral("--drop-hub-after"), QStringLiteral("1") });
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        test::LogRecorder log;
        Timing timing = test::quietTiming();
        timing.hubRetryStep = 300ms;
        Synced s(stack, stack.bridge, timing, server.baseUrl());
        QTRY_VERIFY_WITH_TIMEOUT(s.tracker->hubConnected(), 10000);
        QCOMPARE(log.count(Log::Level::Info, QStringLiteral("Timer hub connected")), 1);

        QTRY_VERIFY_WITH_TIMEOUT(!s.tracker->hubConnected(), 5000);
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        QCOMPARE(log.count(Log::Level::Warning, QStringLiteral("Timer hub connection closed")), 1);
        QCOMPARE(s.sync->nextAttempt(), 1);
        const int polls = stack.recorder.count(pollRoute);
        const int loads = stack.recorder.count(listRoute);

        QTRY_VERIFY_WITH_TIMEOUT(s.tracker->hubConnected(), 5000);
        QVERIFY2(sinceDrop.elapsed() >= 250, "the first reconnect waits one step");
        QCOMPARE(log.count(Log::Level::Info, QStringLiteral("Timer hub connected")), 2);
        // Once connected again the tracking state polls and reloads at once.
        QTRY_VERIFY(stack.recorder.count(pollRoute) > polls);
        QTRY_VERIFY(stack.recorder.count(listRoute) > loads);
    }

    void eventsFromElsewhereAndFromHere()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        test::ServiceStack here(server.baseUrl());
        here.signIn();
        test::ServiceStack elsewhere(server.baseUrl());
        elsewhere.signIn();
        test::LogRecorder log;
        Synced s(here, here.bridge, test::quietTiming(), server.baseUrl());
        Tracker& t = s.tracker;
        QTRY_VERIFY(!t->loading());
        QTRY_VERIFY_WITH_TIMEOUT(t->hubConnected(), 10000);
        // The reload a connect brings lands before the changes below (a later answer would undo them).
        QTRY_COMPARE(here.recorder.inFlight(), 0);

        // Started elsewhere: taken over without a word.
        const qint64 first = startElsewhere(elsewhere, QStringLiteral("From the web"));
        QTRY_VERIFY2(t->running() && entries::idOf(*t->running()) == first, qPrintable(log.lines().join('\n')));
        QCOMPARE(t->draft().notes, QStringLiteral("From the web"));
        QVERIFY(t.recorder.seen().isEmpty());

        // Stopped elsewhere: the toast, and the stopped entry joins the recent ones.
        const auto client = elsewhere.services.timeEntries();
        test::await(client->stopTimeEntry(first, QStringLiteral("the-web-app")));
        QTRY_VERIFY(!t->running());
        QCOMPARE(t.recorder.seen(), QStringList { QStringLiteral("info: Timer was stopped on another device") });
        QCOMPARE(t->draft(), EntryDraft());
        QTRY_VERIFY(entries::indexOfId(t->entries(), first) >= 0);

        // This client's own start and stop come back from the hub and change nothing.
        test::await(t->startTimer());
        const qint64 own = *entries::idOf(*t->running());
        test::await(t->stopTimer());
        // Then a marker from elsewhere: once it arrives, every earlier event has been applied.
        const qint64 marker = startElsewhere(elsewhere, QStringLiteral("marker"));
        QTRY_VERIFY(t->running() && entries::idOf(*t->running()) == marker);
        QCOMPARE(t.recorder.seen().size(), 1);
        QVERIFY(entries::indexOfId(t->entries(), own) >= 0);

        // Deleted elsewhere while it runs here.
        test::await(client->deleteEntry(marker, QStringLiteral("the-web-app")));
        QTRY_VERIFY(!t->running());
        QCOMPARE(t.recorder.seen().last(), QStringLiteral("info: The running entry was deleted on another device"));
        QCOMPARE(t->draft(), EntryDraft());

        // A finished entry deleted elsewhere leaves the recent entries without a toast.
        test::await(client->deleteEntry(first, QStringLiteral("the-web-app")));
        QTRY_VERIFY(entries::indexOfId(t->entries(), first) < 0);
        QCOMPARE(t.recorder.seen().size(), 2);

        // Signing out leaves no connection open on the service.
        QCOMPARE(openHubConnections(here), 1);
        s.sync.reset();
        QTRY_COMPARE(openHubConnections(here), 0);
    }

    void eventRules()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        test::LogRecorder log;
        // No hub here: the events are handed in directly.
        Synced s(stack, stack.bridge, test::quietTiming(), QStringLiteral("http://127.0.0.1:%1").arg(deadPort()));
        Tracker& t = s.tracker;
        QTRY_VERIFY(!t->loading());
        test::await(t->startTimer());
        const qint64 id = *entries::idOf(*t->running());
        const auto event = [&](int type, bool running, const QString& connectionId = QStringLiteral("other")) {
            QJsonObject timeEntry { { QStringLiteral("id"), id }, { QStringLiteral("isRunning"), running },
                { QStringLiteral("notes"), QStringLiteral("changed") }, { QStringLiteral("duration"), 60 },
                { QStringLiteral("timeStartedAt"), wire::dateTime(QDateTime::currentDateTime().addSecs(-60)) } };
            const QJsonObject view { { QStringLiteral("timeEntry"), timeEntry } };
            return QJsonObject { { QStringLiteral("type"), type }, { QStringLiteral("timeEntry"), view },
                { QStringLiteral("connectionId"), connectionId } };
        };

        // Unreadable events and unknown kinds are dropped.
        s.sync->applyEvent(QJsonValue(QStringLiteral("garbage")));
        s.sync->applyEvent(QJsonObject { { QStringLiteral("type"), 1 } });
        QCOMPARE(log.count(Log::Level::Warning, QStringLiteral("Unparseable timer hub event")), 2);
        s.sync->applyEvent(event(9, false));
        // Own events change nothing, not even a stop.
        s.sync->applyEvent(event(4, false, t->connectionId()));
        s.sync->applyEvent(event(1, false, t->connectionId()));
        QVERIFY(t->running());
        // An update elsewhere keeps it running with the new description.
        s.sync->applyEvent(event(1, true));
        QCOMPARE(t->draft().notes, QStringLiteral("changed"));
        // An update that marks it stopped clears it silently and merges the entry.
        s.sync->applyEvent(event(1, false));
        QVERIFY(!t->running());
        QCOMPARE(t->draft(), EntryDraft());
        QVERIFY(entries::indexOfId(t->entries(), id) >= 0);
        QVERIFY(t.recorder.seen().isEmpty());
        // A stop of an entry that does not run here only merges it.
        s.sync->applyEvent(event(4, false));
        QVERIFY(t.recorder.seen().isEmpty());
    }

    void signOutWhileWaitingForTheToken()
    {
        test::DevServerProcess server({ QStringLiteral("--access-token-lifetime"), QStringLiteral("30") });
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        test::LogRecorder log;
        // The token is within the refresh margin, so the attempt refreshes it first; that answer waits.
        stack.recorder.holdNext(QStringLiteral("TokenAuth/RefreshToken"));
        auto s = std::make_unique<Synced>(stack, stack.bridge, test::quietTiming(), server.baseUrl());
        QTRY_COMPARE(stack.recorder.heldCount(), 1);
        s.reset();
        test::await(stack.sessions.signOut());
        stack.recorder.release();
        QTest::qWait(500);
        QCOMPARE(log.countStartingWith(Log::Level::Info, QStringLiteral("Timer hub connected")), 0);
        // The real line goes on with " (attempt n): …".
        QCOMPARE(log.countStartingWith(Log::Level::Warning, QStringLiteral("Timer hub connect failed")), 0);
        QCOMPARE(openHubConnections(stack), 0);
    }

    void serviceRestartsMidSession()
    {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("service.sqlite"));
        auto server = std::make_unique<test::DevServerProcess>(QStringList(), db);
        QVERIFY(server->isStarted());
        const QString baseUrl = server->baseUrl();
        const QString port = QString::number(server->port());
        test::ServiceStack here(baseUrl);
        here.signIn();
        Timing timing = test::quietTiming();
        timing.hubRetryStep = 100ms;
        timing.hubRetryMax = 300ms;
        Synced s(here, here.bridge, timing, baseUrl);
        Tracker& t = s.tracker;
        QTRY_VERIFY_WITH_TIMEOUT(t->hubConnected(), 10000);
        test::await(t->startTimer());
        const qint64 id = *entries::idOf(*t->running());

        server->kill();
        QTRY_VERIFY_WITH_TIMEOUT(!t->hubConnected(), 10000);
        server = std::make_unique<test::DevServerProcess>(QStringList { QStringLiteral("--port"), port }, db);
        QVERIFY(server->isStarted());
        // While this client reconnects, the timer is stopped elsewhere.
        test::ServiceStack elsewhere(baseUrl);
        elsewhere.signIn();
        const auto client = elsewhere.services.timeEntries();
        test::await(client->stopTimeEntry(id, QStringLiteral("the-web-app")));

        // Back on the hub, the poll on connecting brings this client in line with the service.
        QTRY_VERIFY_WITH_TIMEOUT(t->hubConnected(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!t->running(), 5000);
        QTRY_VERIFY(entries::indexOfId(t->entries(), id) >= 0);
    }
};

QTEST_MAIN(TestTimerHubSync)
#include "TestTimerHubSync.moc"
