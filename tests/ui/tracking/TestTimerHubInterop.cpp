// The live sync against a real ASP.NET Core hub (tests/peers/aspnet-hub), with the stand-in service
// for the session and the routes: it connects with the session's encrypted token in the query only,
// applies changes sent the service's way, and after the hub is stopped and started again on the same
// address comes back by its own back-off. Skipped where the dotnet command is missing.

#include "TrackingFixture.h"

#include "tests/support/AspNetHubProcess.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"
#include "ui/service/WireFormat.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimerHubSync.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace dorvik;
using namespace std::chrono_literals;
using test::AspNetHubProcess;

namespace {

// A change of entry `id` made on another device, as the service announces it.
QByteArray changeFromElsewhere(int type, qint64 id, bool running, const QString& notes)
{
    const QJsonObject entry { { QStringLiteral("id"), id }, { QStringLiteral("isRunning"), running },
        { QStringLiteral("notes"), notes }, { QStringLiteral("duration"), 0 },
        { QStringLiteral("timeStartedAt"), wire::dateTime(QDateTime::currentDateTime().addSecs(-120)) } };
    const QJsonObject event { { QStringLiteral("type"), type },
        { QStringLiteral("timeEntry"), QJsonObject { { QStringLiteral("timeEntry"), entry } } },
        { QStringLiteral("connectionId"), QStringLiteral("the-web-app") } };
    return QJsonDocument(event).toJson(QJsonDocument::Compact);
}

QStringList hubArguments(const QString& token, quint16 port = 0)
{
    return { QStringLiteral("--token"), token, QStringLiteral("--port"), QString::number(port),
        QStringLiteral("--keep-alive-ms"), QStringLiteral("1000"), QStringLiteral("--client-timeout-ms"),
        QStringLiteral("3000") };
}

} // namespace

class TestTimerHubInterop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = AspNetHubProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("Interop tests skipped: ") + reason));
    }

    void connectsReceivesAndComesBack()
    {
        test::DevServerProcess server;
        QVERIFY(server.isStarted());
        test::ServiceStack stack(server.baseUrl());
        stack.signIn();
        const std::optional<Session> session = test::await(stack.sessions.currentSession());
        QVERIFY(session && session->encryptedAccessToken);
        auto hub = std::make_unique<AspNetHubProcess>(hubArguments(*session->encryptedAccessToken));
        QVERIFY(hub->isStarted());
        const QString hubBase = hub->baseUrl();
        const quint16 port = hub->port();

        test::LogRecorder log;
        Timing timing = test::quietTiming();
        timing.hubKeepAlive = 1000ms;
        timing.hubServerTimeout = 3000ms;
        timing.hubRetryStep = 200ms;
        timing.hubRetryMax = 600ms;
        test::Tracker t(stack, stack.bridge, timing);
        QNetworkAccessManager network;
        auto sync = std::make_unique<TimerHubSync>(
            *t.provider, stack.sessions, t.toasts, t.notifier, network, [hubBase] { return hubBase; }, timing);
        QSignalSpy attempts(sync.get(), &TimerHubSync::attemptStarted);
        QTRY_VERIFY_WITH_TIMEOUT(t->hubConnected(), 10000);
        QCOMPARE(log.count(Log::Level::Info, QStringLiteral("Timer hub connected")), 1);
        // The token went in the query only.
        const QJsonArray requests = hub->state().value(QLatin1String("requests")).toArray();
        QVERIFY(!requests.isEmpty());
        for (const QJsonValue& request : requests) {
            QVERIFY(request.toObject()
                        .value(QLatin1String("queryKeys"))
                        .toArray()
                        .contains(QStringLiteral("enc_auth_token")));
            QCOMPARE(request.toObject().value(QLatin1String("authorization")).toString(), QString());
        }
        // The reload a connect brings lands before the changes below.
        QTRY_VERIFY(!t->loading());
        QTRY_COMPARE(stack.recorder.inFlight(), 0);

        // Started elsewhere: taken over without a word.
        QCOMPARE(hub->post(QStringLiteral("/test/broadcast"),
                     changeFromElsewhere(3, 987654, true, QStringLiteral("From the web"))),
            200);
        QTRY_VERIFY(t->running() && entries::idOf(*t->running()) == 987654);
        QCOMPARE(t->draft().notes, QStringLiteral("From the web"));
        QVERIFY(t.recorder.seen().isEmpty());

        // The hub goes away: the connection counts as lost, and attempts fail with the back-off.
        QVERIFY(hub->stop());
        hub.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!t->hubConnected(), 10000);
        const qsizetype before = attempts.size();
        QTRY_VERIFY_WITH_TIMEOUT(attempts.size() >= before + 2, 10000);
        QVERIFY(sync->nextAttempt() >= 2);
        QVERIFY(
            log.countStartingWith(Log::Level::Warning, QStringLiteral("Timer hub connect failed (attempt 1)")) == 1);

        // Back on the same address: connected again, and events flow again.
        hub = std::make_unique<AspNetHubProcess>(hubArguments(*session->encryptedAccessToken, port));
        QVERIFY(hub->isStarted());
        QTRY_VERIFY_WITH_TIMEOUT(t->hubConnected(), 10000);
        QCOMPARE(log.count(Log::Level::Info, QStringLiteral("Timer hub connected")), 2);
        QTRY_COMPARE(stack.recorder.inFlight(), 0);
        // The poll on connecting finds nothing running on the service (it never had this entry) and
        // says so; start it again from elsewhere.
        QTRY_VERIFY(!t->running());
        QCOMPARE(hub->post(QStringLiteral("/test/broadcast"),
                     changeFromElsewhere(3, 987654, true, QStringLiteral("From the web"))),
            200);
        QTRY_VERIFY(t->running() && entries::idOf(*t->running()) == 987654);
        t.recorder.clear();
        QCOMPARE(hub->post(QStringLiteral("/test/broadcast"),
                     changeFromElsewhere(4, 987654, false, QStringLiteral("From the web"))),
            200);
        QTRY_VERIFY(!t->running());
        QCOMPARE(t.recorder.seen(), QStringList { QStringLiteral("info: Timer was stopped on another device") });

        // Signing out leaves no connection open on the hub.
        QCOMPARE(hub->state().value(QLatin1String("open")).toArray().size(), 1);
        sync.reset();
        QTRY_COMPARE(hub->state().value(QLatin1String("open")).toArray().size(), 0);
        QVERIFY(hub->stop());
    }
};

QTEST_MAIN(TestTimerHubInterop)
#include "TestTimerHubInterop.moc"
