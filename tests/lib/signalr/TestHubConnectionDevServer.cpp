// The hub client against the stand-in hub over each transport: connect, receive the broadcasts of
// REST changes, survive idle periods on the hub's pings, stop cleanly, and report lost connections.
#include "lib/signalr/HubConnection.h"
#include "tests/devserver/ServiceCaller.h"
#include "tests/support/AwaitTask.h"
#include "tests/support/DevServerProcess.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using dorvik::test::DevServerProcess;
using dorvik::test::ServiceCaller;
using signalr::ConnectionState;
using signalr::HubConnection;
using signalr::HubConnectionOptions;
using signalr::HubError;
using signalr::TransportType;

namespace {

// Appends the encrypted token, passed through ServiceCaller::encode, as the only query parameter
// of the hub path on the given server; tests that start their own server process pass that server
// instead of m_server.
QUrl hubUrl(const DevServerProcess& server, const QString& encryptedToken)
{
    return QUrl(server.baseUrl() + QStringLiteral("/signalr-timesheet?enc_auth_token=")
        + ServiceCaller::encode(encryptedToken));
}

// The events a connection received, as (type, notes of the entry).
struct EventLog {
    // Filled in arrival order by the handler, so tests index the first and second broadcast
    // directly; the int is the event's type field, which toInt reads as 0 when it is absent.
    QList<std::pair<int, QString>> events;

    // The handler captures this, so the log must stay alive while the connection can still deliver
    // events; only the first argument is read, and a missing step in the timeEntry.timeEntry.notes
    // path gives an empty notes string rather than an error.
    void attach(HubConnection& connection)
    {
        connection.on(QStringLiteral("updateTimeEntry"), [this](const QJsonArray& arguments) {
            const QJsonObject event = arguments.at(0).toObject();
            events.append({ event.value(QLatin1String("type")).toInt(),
                event.value(QLatin1String("timeEntry"))
                    .toObject()
                    .value(QLatin1String("timeEntry"))
                    .toObject()
                    .value(QLatin1String("notes"))
                    .toString() });
        });
    }
};

// Awaits start() to the end and turns a HubError into its message, giving an empty string on
// success so that QCOMPARE with QString() prints the failure text; other exception types pass
// through.
QString startFailure(HubConnection& connection)
{
    try {
        dorvik::test::await(connection.start());
    } catch (const HubError& error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestHubConnectionDevServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // One server process serves every test that uses m_server, with hub pings every 200 ms,
        // well below the 1000 ms server time-out that eachTransport sets, and both sessions are
        // signed in once for all of them.
        m_server = std::make_unique<DevServerProcess>(
            QStringList { QStringLiteral("--hub-ping-ms"), QStringLiteral("200") });
        QVERIFY(m_server->isStarted());
        m_api = std::make_unique<ServiceCaller>(m_server->baseUrl());
        m_ada = m_api->signIn(QStringLiteral("ada@dorvik.test"));
        m_grace = m_api->signIn(QStringLiteral("grace@dorvik.test"));
    }

    void eachTransport_data()
    {
        QTest::addColumn<TransportType>("transport");
        // One row per transport; lostConnectionIsAnError_data reuses this table.
        QTest::newRow("WebSockets") << TransportType::WebSockets;
        QTest::newRow("ServerSentEvents") << TransportType::ServerSentEvents;
        QTest::newRow("LongPolling") << TransportType::LongPolling;
    }

    void eachTransport()
    {
        QFETCH(TransportType, transport);
        QStringList logLines;
        HubConnectionOptions options;
        // Only the row's transport is allowed, so the transport() check below cannot pass by
        // falling back to another one.
        options.transports = static_cast<int>(transport);
        // With a 1000 ms server time-out, the 2000 ms idle wait below spans two time-outs, so the
        // connection survives it only if the hub's pings count as received messages.
        options.keepAliveInterval = std::chrono::milliseconds(300);
        options.serverTimeout = std::chrono::milliseconds(1000);
        options.logError = [&](const QString& line) { logLines.append(line); };
        HubConnection ada(hubUrl(*m_server, m_ada.encryptedAccessToken), options);
        HubConnection grace(hubUrl(*m_server, m_grace.encryptedAccessToken), options);
        EventLog adaEvents;
        EventLog graceEvents;
        adaEvents.attach(ada);
        graceEvents.attach(grace);
        // The spy exists before start(), so every closed() of the whole run is counted, and at the
        // end exactly one, from stop(), is expected.
        QSignalSpy closed(&ada, &HubConnection::closed);
        QCOMPARE(startFailure(ada), QString());
        QCOMPARE(startFailure(grace), QString());
        QCOMPARE(ada.state(), ConnectionState::Connected);
        QCOMPARE(ada.transport(), transport);
        QVERIFY(!ada.connectionId().isEmpty());

        const QString notes = QStringLiteral("via ") + signalr::transportName(transport);
        // The time entry is created through the REST API with a connection id that belongs to
        // neither hub client, and the checks below expect its broadcast on the first user's
        // connection only.
        const ServiceCaller::Answer started
            = m_api->post(QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
                { { QStringLiteral("notes"), notes }, { QStringLiteral("userId"), m_ada.userId },
                    { QStringLiteral("connectionId"), QStringLiteral("other-device") } },
                m_ada);
        QCOMPARE(started.status, 200);
        QTRY_COMPARE(adaEvents.events.size(), 1);
        // The start broadcast carries type 3 and the notes just sent, which name the transport so
        // a failure shows which row it came from.
        QCOMPARE(adaEvents.events[0], std::make_pair(3, notes));

        // Idle for longer than the server time-out: the hub's pings keep the connection up.
        QTest::qWait(2000);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(ada.state(), ConnectionState::Connected);

        // The id sits at result().timeEntry.id; a missing step makes toInteger return 0, and the
        // stop call below would then target id 0.
        const qint64 id = started.result()
                              .toObject()
                              .value(QLatin1String("timeEntry"))
                              .toObject()
                              .value(QLatin1String("id"))
                              .toInteger();
        QCOMPARE(m_api->post(QStringLiteral("/api/services/app/TimeEntries/StopTimeEntry?id=%1").arg(id), m_ada).status,
            200);
        // Stopping the entry brings a second broadcast of type 4, and the second user's log stays
        // empty through both broadcasts.
        QTRY_COMPARE(adaEvents.events.size(), 2);
        QCOMPARE(adaEvents.events[1].first, 4);
        QVERIFY(graceEvents.events.isEmpty());

        dorvik::test::await(ada.stop());
        dorvik::test::await(grace.stop());
        // The first connection's spy sees exactly one closed(), with an empty error because the
        // stop was asked for, and no client logged anything during the run.
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toString(), QString());
        QCOMPARE(ada.state(), ConnectionState::Disconnected);
        QVERIFY2(logLines.isEmpty(), qPrintable(logLines.join(QLatin1Char('\n'))));
    }

    void longPollingOnlyServer()
    {
        // A separate server process offering only long polling; the connection uses default
        // options, and negotiation is expected to end on LongPolling.
        DevServerProcess server({ QStringLiteral("--transports"), QStringLiteral("longpolling") });
        QVERIFY(server.isStarted());
        ServiceCaller api(server.baseUrl());
        const ServiceCaller::Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        HubConnection connection(hubUrl(server, ada.encryptedAccessToken));
        EventLog events;
        events.attach(connection);
        QCOMPARE(startFailure(connection), QString());
        QCOMPARE(connection.transport(), TransportType::LongPolling);
        QCOMPARE(
            api.post(QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
                   { { QStringLiteral("notes"), QStringLiteral("polled") }, { QStringLiteral("userId"), ada.userId } },
                   ada)
                .status,
            200);
        QTRY_COMPARE(events.events.size(), 1);
        QCOMPARE(events.events[0], std::make_pair(3, QStringLiteral("polled")));
        // Made after start(), so it counts only the closed() that stop() causes.
        QSignalSpy closed(&connection, &HubConnection::closed);
        dorvik::test::await(connection.stop());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toString(), QString());
    }

    void lostConnectionIsAnError_data() { eachTransport_data(); }

    void lostConnectionIsAnError()
    {
        QFETCH(TransportType, transport);
        // Its own server process, started with --drop-hub-after 1, so the hub connection ends
        // without the client asking.
        DevServerProcess server({ QStringLiteral("--drop-hub-after"), QStringLiteral("1") });
        QVERIFY(server.isStarted());
        ServiceCaller api(server.baseUrl());
        const ServiceCaller::Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        HubConnectionOptions options;
        options.transports = static_cast<int>(transport);
        QStringList logLines;
        options.logError = [&](const QString& line) { logLines.append(line); };
        HubConnection connection(hubUrl(server, ada.encryptedAccessToken), options);
        QSignalSpy closed(&connection, &HubConnection::closed);
        QCOMPARE(startFailure(connection), QString());
        QVERIFY(closed.wait(10000));
        // A drop must report a non-empty error and leave the connection Disconnected, unlike the
        // clean stops in the other tests.
        QVERIFY2(!closed.at(0).at(0).toString().isEmpty(), "a dropped connection must not look like a clean stop");
        QCOMPARE(connection.state(), ConnectionState::Disconnected);
        // Exactly one log line, and it must not contain the first eight characters of the token.
        QCOMPARE(logLines.size(), 1);
        QVERIFY(!logLines[0].contains(ada.encryptedAccessToken.left(8)));
        // The extra 100 ms gives a late second closed() time to arrive; only one is allowed.
        QTest::qWait(100);
        QCOMPARE(closed.size(), 1);
    }

    void refusedToken()
    {
        QStringList logLines;
        HubConnectionOptions options;
        options.logError = [&](const QString& line) { logLines.append(line); };
        // A token the server refuses, so negotiation answers 401 and start() fails with that
        // status; the single log line must not carry the token's first four characters.
        HubConnection connection(hubUrl(*m_server, QStringLiteral("bm90IGEgdG9rZW4=")), options);
        QCOMPARE(startFailure(connection), QStringLiteral("Unexpected status code returned from negotiate '401'"));
        QCOMPARE(logLines.size(), 1);
        QVERIFY(!logLines[0].contains(QLatin1String("bm90")));
    }

private:
    std::unique_ptr<DevServerProcess> m_server;
    std::unique_ptr<ServiceCaller> m_api;
    ServiceCaller::Session m_ada;
    ServiceCaller::Session m_grace;
};

QTEST_GUILESS_MAIN(TestHubConnectionDevServer)
#include "TestHubConnectionDevServer.moc"
