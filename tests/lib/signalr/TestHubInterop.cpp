// The hub client against a real ASP.NET Core SignalR hub (tests/peers/aspnet-hub) on each transport,
// forced and by fallback: negotiation and its redirect, the handshake, events as the service sends
// them (in bursts and larger than any frame), keep-alive both ways, the server time-out, a close
// with an error, and a stop the server sees. Skipped where the dotnet command is missing.
#include "lib/signalr/HubConnection.h"
#include "tests/support/AspNetHubProcess.h"
#include "tests/support/AwaitTask.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using dorvik::test::AspNetHubProcess;
using signalr::ConnectionState;
using signalr::HubConnection;
using signalr::HubConnectionOptions;
using signalr::HubError;
using signalr::TransportType;

namespace {

// Holds the characters that a query must percent-encode, as the service's encrypted tokens do.
const QString token = QStringLiteral("RURB+g9/x==");

// A minute of the protocol's time (15 s keep-alive, 30 s time-outs) scaled by 1/15. The hub checks
// its keep-alive on a one-second heartbeat, so its pings may come up to two seconds apart: the
// time-outs keep three.
constexpr auto keepAlive = 1000ms;
constexpr auto timeout = 3000ms;
constexpr auto scaledMinute = 4000ms;

QUrl hubUrl(const AspNetHubProcess& hub, const QString& path = QStringLiteral("/signalr-timesheet"))
{
    return QUrl(hub.baseUrl() + path + QStringLiteral("?enc_auth_token=")
        + QString::fromLatin1(QUrl::toPercentEncoding(token)));
}

HubConnectionOptions options(int transports)
{
    HubConnectionOptions o;
    o.transports = transports;
    o.keepAliveInterval = keepAlive;
    o.serverTimeout = timeout;
    o.requestTimeout = 10s;
    return o;
}

QString startFailure(HubConnection& connection)
{
    try {
        dorvik::test::await(connection.start());
    } catch (const HubError& error) {
        return error.message();
    }
    return {};
}

// A change as the service announces it: a TimeEntryView with its inner entry and tags.
QJsonObject changeEvent(int type, const QString& notes)
{
    const QJsonObject entry { { QStringLiteral("id"), 4711 }, { QStringLiteral("userId"), 1 },
        { QStringLiteral("projectId"), 12 }, { QStringLiteral("taskId"), QJsonValue::Null },
        { QStringLiteral("notes"), notes }, { QStringLiteral("isRunning"), type == 3 },
        { QStringLiteral("timeStartedAt"), QStringLiteral("2026-12-17T09:15:00.000+01:00") },
        { QStringLiteral("duration"), 0 } };
    const QJsonObject view { { QStringLiteral("timeEntry"), entry },
        { QStringLiteral("projectName"), QStringLiteral("Zürich ☕") },
        { QStringLiteral("tags"),
            QJsonArray {
                QJsonObject { { QStringLiteral("id"), 3 }, { QStringLiteral("name"), QStringLiteral("a\"b") } } } } };
    return { { QStringLiteral("type"), type }, { QStringLiteral("timeEntry"), view },
        { QStringLiteral("connectionId"), QStringLiteral("the-web-app") } };
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Entries of the hub's state list `key` ("open", "closed", "requests") with `field` == `value`.
QList<QJsonObject> entriesWith(const QJsonObject& state, const QString& key, const QString& field, const QString& value)
{
    QList<QJsonObject> out;
    for (const QJsonValue& v : state.value(key).toArray()) {
        if (v.toObject().value(field).toString() == value)
            out.append(v.toObject());
    }
    return out;
}

bool isOpenOnHub(AspNetHubProcess& hub, const QString& connectionId)
{
    return !entriesWith(hub.state(), QStringLiteral("open"), QStringLiteral("connectionId"), connectionId).isEmpty();
}

bool isClosedOnHub(AspNetHubProcess& hub, const QString& connectionId)
{
    return !entriesWith(hub.state(), QStringLiteral("closed"), QStringLiteral("connectionId"), connectionId).isEmpty();
}

void addTransportRows()
{
    QTest::addColumn<int>("transports");
    QTest::newRow("WebSockets") << static_cast<int>(TransportType::WebSockets);
    QTest::newRow("ServerSentEvents") << static_cast<int>(TransportType::ServerSentEvents);
    QTest::newRow("LongPolling") << static_cast<int>(TransportType::LongPolling);
}

} // namespace

class TestHubInterop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        const QString reason = AspNetHubProcess::unavailableReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("Interop tests skipped: ") + reason));
        m_hub = std::make_unique<AspNetHubProcess>(QStringList { QStringLiteral("--token"), token,
            QStringLiteral("--keep-alive-ms"), QString::number(keepAlive.count()),
            QStringLiteral("--client-timeout-ms"), QString::number(timeout.count()) });
        QVERIFY(m_hub->isStarted());
    }

    void init()
    {
        QVERIFY(m_hub);
        QCOMPARE(m_hub->post(QStringLiteral("/test/reset")), 200);
    }

    // Every way onto the hub, then events as the service sends them, then a stop the server sees.
    void connectReceiveStop_data()
    {
        QTest::addColumn<int>("transports");
        QTest::addColumn<QString>("refused");
        QTest::addColumn<TransportType>("expected");
        QTest::addColumn<int>("negotiations");
        QTest::newRow("WebSockets") << 1 << QString() << TransportType::WebSockets << 1;
        QTest::newRow("ServerSentEvents") << 2 << QString() << TransportType::ServerSentEvents << 1;
        QTest::newRow("LongPolling") << 4 << QString() << TransportType::LongPolling << 1;
        // The hub offers all three but something on the way refuses some: a new negotiation each.
        QTest::newRow("fallback past WebSockets")
            << 7 << QStringLiteral("WebSockets") << TransportType::ServerSentEvents << 2;
        QTest::newRow("fallback to LongPolling")
            << 7 << QStringLiteral("WebSockets,ServerSentEvents") << TransportType::LongPolling << 3;
    }

    void connectReceiveStop()
    {
        QFETCH(int, transports);
        QFETCH(QString, refused);
        QFETCH(TransportType, expected);
        QFETCH(int, negotiations);
        QCOMPARE(m_hub->post(QStringLiteral("/test/refuse?transports=") + refused), 200);

        HubConnection connection(hubUrl(*m_hub), options(transports));
        QList<QJsonArray> received;
        connection.on(
            QStringLiteral("updateTimeEntry"), [&](const QJsonArray& arguments) { received.append(arguments); });
        QSignalSpy closed(&connection, &HubConnection::closed);
        QCOMPARE(startFailure(connection), QString());
        QCOMPARE(connection.transport(), expected);
        QVERIFY(isOpenOnHub(*m_hub, connection.connectionId()));

        // Negotiation: version 1 asked and the token only ever in the query, never in a header.
        const QJsonObject state = m_hub->state();
        const QList<QJsonObject> negotiates
            = entriesWith(state, QStringLiteral("requests"), QStringLiteral("kind"), QStringLiteral("negotiate"));
        QCOMPARE(negotiates.size(), negotiations);
        for (const QJsonValue& v : state.value(QLatin1String("requests")).toArray()) {
            const QJsonObject request = v.toObject();
            QCOMPARE(request.value(QLatin1String("authorization")).toString(), QString());
            QVERIFY(request.value(QLatin1String("queryKeys")).toArray().contains(QStringLiteral("enc_auth_token")));
            if (request.value(QLatin1String("kind")) == QLatin1String("negotiate"))
                QCOMPARE(request.value(QLatin1String("negotiateVersion")).toString(), QStringLiteral("1"));
            else
                QVERIFY(request.value(QLatin1String("queryKeys")).toArray().contains(QStringLiteral("id")));
        }

        // One event, a burst that shares frames and poll answers, and one larger than any frame.
        const QJsonObject one = changeEvent(3, QStringLiteral("line one\nline two\r\n\u001f tab\t"));
        QCOMPARE(m_hub->post(QStringLiteral("/test/broadcast"), json(one)), 200);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.first(), QJsonArray { one });
        QCOMPARE(m_hub->post(QStringLiteral("/test/broadcast?count=20"), json(changeEvent(1, QStringLiteral("burst")))),
            200);
        QTRY_COMPARE(received.size(), 21);
        const QJsonObject large = changeEvent(4, QString(300'000, QLatin1Char('x')) + QStringLiteral("\nend"));
        QCOMPARE(m_hub->post(QStringLiteral("/test/broadcast"), json(large)), 200);
        QTRY_COMPARE(received.size(), 22);
        QCOMPARE(received.last(), QJsonArray { large });
        QCOMPARE(closed.size(), 0);

        // Our stop: a clean close here, and the server lets the connection go.
        dorvik::test::await(connection.stop());
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().toString(), QString());
        QCOMPARE(connection.state(), ConnectionState::Disconnected);
        QTRY_VERIFY_WITH_TIMEOUT(isClosedOnHub(*m_hub, connection.connectionId()), 10000);
    }

    // Redirected negotiation: the second hub address and its access token, as a Bearer header.
    void negotiationRedirect_data() { addTransportRows(); }

    void negotiationRedirect()
    {
        QFETCH(int, transports);
        HubConnection connection(hubUrl(*m_hub, QStringLiteral("/redirect")), options(transports));
        QList<QJsonArray> received;
        connection.on(
            QStringLiteral("updateTimeEntry"), [&](const QJsonArray& arguments) { received.append(arguments); });
        QCOMPARE(startFailure(connection), QString());
        QCOMPARE(static_cast<int>(connection.transport()), transports);
        const QJsonObject state = m_hub->state();
        QCOMPARE(entriesWith(
                     state, QStringLiteral("requests"), QStringLiteral("path"), QStringLiteral("/redirect/negotiate"))
                     .size(),
            1);
        // After the redirect every request carries the handed-out token in the header instead.
        const QList<QJsonObject> onHub
            = entriesWith(state, QStringLiteral("requests"), QStringLiteral("authorization"), QStringLiteral("Bearer"));
        QVERIFY(onHub.size() >= 2);
        for (const QJsonObject& request : onHub)
            QVERIFY(request.value(QLatin1String("path")).toString().startsWith(QLatin1String("/signalr-timesheet")));
        QCOMPARE(
            m_hub->post(QStringLiteral("/test/broadcast"), json(changeEvent(0, QStringLiteral("via redirect")))), 200);
        QTRY_COMPARE(received.size(), 1);
        dorvik::test::await(connection.stop());
    }

    // Versions and refusals of negotiation.
    void negotiationOutcomes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("error");
        // A hub address that asks for version 0 keeps it: the connection id is then the token.
        QTest::newRow("version 0") << QStringLiteral("&negotiateVersion=0") << QString();
        QTest::newRow("unknown token") << QStringLiteral("x")
                                       << QStringLiteral("Unexpected status code returned from negotiate '401'");
        QTest::newRow("version refused") << QStringLiteral("&negotiateVersion=-1")
                                         << QStringLiteral(
                                                "The client requested version '-1', but the server does not support "
                                                "this version.");
    }

    void negotiationOutcomes()
    {
        QFETCH(QString, query);
        QFETCH(QString, error);
        HubConnection connection(QUrl(hubUrl(*m_hub).toString() + query), options(7));
        QCOMPARE(startFailure(connection), error);
        if (!error.isEmpty())
            return;
        QCOMPARE(connection.transport(), TransportType::WebSockets);
        QVERIFY(isOpenOnHub(*m_hub, connection.connectionId()));
        dorvik::test::await(connection.stop());
    }

    // A scaled minute without traffic: our pings keep the server's client time-out away, the
    // server's pings (or, for long polling, its polls) keep ours away.
    void keepAliveBothWays_data() { addTransportRows(); }

    void keepAliveBothWays()
    {
        QFETCH(int, transports);
        HubConnection connection(hubUrl(*m_hub), options(transports));
        QSignalSpy closed(&connection, &HubConnection::closed);
        QCOMPARE(startFailure(connection), QString());
        QVERIFY2(!closed.wait(static_cast<int>(scaledMinute.count())),
            qPrintable(closed.isEmpty() ? QString() : closed.first().first().toString()));
        QCOMPARE(connection.state(), ConnectionState::Connected);
        QVERIFY(isOpenOnHub(*m_hub, connection.connectionId()));
        const int pings = m_hub->state().value(QLatin1String("pingsReceived")).toInt();
        QVERIFY2(pings >= 3, qPrintable(QStringLiteral("the server read %1 pings").arg(pings)));
        dorvik::test::await(connection.stop());
    }

    // A server that goes silent (no pings at all) runs into our server time-out; long polling has
    // none, its polls carry on.
    void silentServerTimesOut_data()
    {
        QTest::addColumn<int>("transports");
        QTest::newRow("WebSockets") << static_cast<int>(TransportType::WebSockets);
        QTest::newRow("ServerSentEvents") << static_cast<int>(TransportType::ServerSentEvents);
    }

    void silentServerTimesOut()
    {
        QFETCH(int, transports);
        if (!m_silent) {
            m_silent = std::make_unique<AspNetHubProcess>(QStringList {
                QStringLiteral("--token"), token, QStringLiteral("--keep-alive-ms"), QStringLiteral("3600000") });
        }
        QVERIFY(m_silent->isStarted());
        HubConnection connection(hubUrl(*m_silent), options(transports));
        QSignalSpy closed(&connection, &HubConnection::closed);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(startFailure(connection), QString());
        QVERIFY(closed.wait(10000));
        QVERIFY(clock.elapsed() >= timeout.count() * 9 / 10);
        QCOMPARE(closed.first().first().toString(),
            QStringLiteral("Server timeout elapsed without receiving a message from the server."));
        // The hub sees the connection go.
        QTRY_VERIFY_WITH_TIMEOUT(isClosedOnHub(*m_silent, connection.connectionId()), 10000);
    }

    // The hub ends the connection with an error: closed(error) carries it.
    void closeWithError_data() { addTransportRows(); }

    void closeWithError()
    {
        QFETCH(int, transports);
        HubConnection connection(hubUrl(*m_hub), options(transports));
        QSignalSpy closed(&connection, &HubConnection::closed);
        QCOMPARE(startFailure(connection), QString());
        QCOMPARE(
            m_hub->post(QStringLiteral("/test/close?error=Token%20revoked&connectionId=") + connection.connectionId()),
            200);
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.first().first().toString(), QStringLiteral("Server returned an error on close: Token revoked"));
        QCOMPARE(connection.state(), ConnectionState::Disconnected);
        QTRY_VERIFY(isClosedOnHub(*m_hub, connection.connectionId()));
    }

    void cleanupTestCase()
    {
        if (m_silent)
            QVERIFY(m_silent->stop());
        if (m_hub)
            QVERIFY(m_hub->stop());
    }

private:
    std::unique_ptr<AspNetHubProcess> m_hub;
    std::unique_ptr<AspNetHubProcess> m_silent;
};

QTEST_GUILESS_MAIN(TestHubInterop)
#include "TestHubInterop.moc"
