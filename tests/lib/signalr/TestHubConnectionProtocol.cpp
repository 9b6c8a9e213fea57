// The hub client against scripted servers: negotiation answers, transport fallback, framing,
// handshake refusals, garbage, close messages, the server time-out and teardown at awkward moments.
#include "lib/signalr/HttpSender.h"
#include "lib/signalr/HubConnection.h"
#include "lib/signalr/LongPollingTransport.h"
#include "tests/lib/signalr/ScriptedHub.h"
#include "tests/support/AwaitTask.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

using signalr::ConnectionState;
using signalr::HubConnection;
using signalr::HubConnectionOptions;
using signalr::HubError;
using signalr::TransportType;
using signalr::test::ScriptedHub;

namespace {

// Ends every hub record in both directions; the fixture splits the client's text on it and the
// scripted answers append it.
constexpr char rs = '\x1e';
// Query of the fixture URL: tests check that it reaches the negotiate and connect targets byte for
// byte, and logsLeakNothing searches the logs for two fragments of it.
const QByteArray secretQuery = QByteArrayLiteral("enc_auth_token=s3cr%2Bt%2F%3D&tenant=7");

QByteArray json(const QJsonObject& object)
{
    // Compact form, so the bytes a handler sends carry no line breaks.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject negotiation(const QJsonArray& transports, const QString& token = QStringLiteral("token-1"))
{
    // Each offered transport gets only the Text transfer format; the answer declares
    // negotiateVersion 1 beside a fixed connectionId, so a client following version 1 connects
    // with the token instead, as negotiationAndConnectAddresses checks.
    QJsonArray available;
    for (const QJsonValue& name : transports) {
        available.append(QJsonObject { { QStringLiteral("transport"), name },
            { QStringLiteral("transferFormats"), QJsonArray { QStringLiteral("Text") } } });
    }
    return QJsonObject { { QStringLiteral("connectionToken"), token }, { QStringLiteral("connectionId"), "id-1" },
        { QStringLiteral("negotiateVersion"), 1 }, { QStringLiteral("availableTransports"), available } };
}

// A hub at /hub that offers WebSockets, answers the handshake with `{}` and then runs `afterHandshake`.
struct Fixture {
    ScriptedHub hub;
    // Read by the default handler at request time, so a test may replace it after the Fixture is
    // built and before start().
    QJsonObject negotiateAnswer = negotiation({ QStringLiteral("WebSockets") });
    // Sent raw as one text message, so a test may put a hub message after the separator or send
    // something other than a handshake answer.
    QByteArray handshakeAnswer = QByteArrayLiteral("{}\x1e");
    // Stored without their separators, in arrival order; index 0 is the handshake request.
    QList<QByteArray> clientRecords; // every record the client sent on a socket
    // Set to each accepted socket; the QPointer turns null once the socket is deleted, which the
    // teardown checks allow for.
    QPointer<QWebSocket> socket;
    std::function<void(QWebSocket*)> afterHandshake;
    QStringList logLines;
    // Text received after the last separator, kept for the next message because one record may
    // span several WebSocket messages.
    QByteArray partial;

    Fixture()
    {
        // Any path ending in /negotiate gets negotiateAnswer and every other plain HTTP request a
        // 404; WebSocket upgrades go to the upgrade handler instead, which accepts all of them.
        hub.setHandler([this](const ScriptedHub::Request& request) {
            if (request.path().endsWith(QLatin1String("/negotiate")))
                return ScriptedHub::Response { 200, json(negotiateAnswer) };
            return ScriptedHub::Response { 404, {}, "text/plain" };
        });
        hub.setUpgradeHandler([](const ScriptedHub::Request&) { return 0; });
        QObject::connect(&hub, &ScriptedHub::webSocketAccepted, [this](QWebSocket* accepted) {
            socket = accepted;
            // The socket is captured so the handshake answer goes back on the connection the
            // record came from.
            QObject::connect(accepted, &QWebSocket::textMessageReceived, [this, accepted](const QString& text) {
                partial += text.toUtf8();
                qsizetype end;
                // Takes out every complete record: for partial text "ab", separator, "c" it
                // appends "ab" and keeps "c" for the next message.
                while ((end = partial.indexOf(rs)) >= 0) {
                    const QByteArray record = partial.left(end);
                    partial.remove(0, end + 1);
                    clientRecords.append(record);
                    // A record starting with the protocol key is taken as the handshake request;
                    // the answer and afterHandshake both run inside this slot, so a test's first
                    // frames always follow the handshake answer on the socket.
                    if (record.startsWith("{\"protocol\"")) {
                        accepted->sendTextMessage(QString::fromUtf8(handshakeAnswer));
                        if (afterHandshake)
                            afterHandshake(accepted);
                    }
                }
            });
        });
    }

    [[nodiscard]] QUrl url() const
    {
        return QUrl(hub.baseUrl() + QStringLiteral("/hub?") + QString::fromLatin1(secretQuery));
    }

    // Any logError in the given options is replaced by one that collects into logLines.
    std::unique_ptr<HubConnection> connection(HubConnectionOptions options = {})
    {
        options.logError = [this](const QString& line) { logLines.append(line); };
        return std::make_unique<HubConnection>(url(), std::move(options));
    }

    // Starts and gives the failure text, or an empty text when the start succeeded.
    static QString startFailure(HubConnection& connection)
    {
        // Awaits start() fully; only HubError is caught, so other exception types propagate to the
        // caller.
        try {
            dorvik::test::await(connection.start());
        } catch (const HubError& error) {
            return error.message();
        }
        return {};
    }

    [[nodiscard]] bool logsLeakNothing() const
    {
        // A line containing either fragment of secretQuery makes the check fail; an empty log
        // passes.
        for (const QString& line : logLines) {
            if (line.contains(QLatin1String("s3cr")) || line.contains(QLatin1String("tenant")))
                return false;
        }
        return true;
    }
};

void sendFrames(QWebSocket* socket, const QList<QByteArray>& frames)
{
    // Each frame becomes its own text message, in order, so framing rows decide where message
    // boundaries fall.
    for (const QByteArray& frame : frames)
        socket->sendTextMessage(QString::fromUtf8(frame));
}

} // namespace

class TestHubConnectionProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void negotiationAndConnectAddresses_data()
    {
        // Rows pair a negotiate answer with the id expected in the connect address.
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QByteArray>("expectedId");
        QTest::newRow("version 1 uses the connection token")
            << negotiation({ QStringLiteral("WebSockets") }, QStringLiteral("tok+en/1")) << QByteArray("tok%2Ben%2F1");
        // No negotiateVersion and no connectionToken, so the client must use connectionId.
        QTest::newRow("version 0 uses the connection id")
            << QJsonObject { { QStringLiteral("connectionId"), "legacy-id" },
                   { QStringLiteral("availableTransports"),
                       QJsonArray { QJsonObject { { QStringLiteral("transport"), "WebSockets" },
                           { QStringLiteral("transferFormats"), QJsonArray { "Text", "Binary" } } } } } }
            << QByteArray("legacy-id");
    }

    void negotiationAndConnectAddresses()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QByteArray, expectedId);
        Fixture f;
        f.negotiateAnswer = answer;
        auto connection = f.connection();
        QCOMPARE(Fixture::startFailure(*connection), QString());
        QCOMPARE(connection->state(), ConnectionState::Connected);
        QCOMPARE(connection->transport(), TransportType::WebSockets);

        const QList<ScriptedHub::Request>& requests = f.hub.requests();
        // Exactly the negotiate POST and the WebSocket upgrade; the original query is kept
        // verbatim with negotiateVersion=1 or the id appended after it, and no authorization
        // header goes out since no access token was given.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].target, "/hub/negotiate?" + secretQuery + "&negotiateVersion=1");
        QCOMPARE(requests[1].target, "/hub?" + secretQuery + "&id=" + expectedId);
        for (const ScriptedHub::Request& request : requests)
            QVERIFY(request.header("authorization").isEmpty());
        // The first record on the socket is the JSON protocol handshake, version 1, without its
        // separator.
        QCOMPARE(f.clientRecords.value(0), QByteArray("{\"protocol\":\"json\",\"version\":1}"));
    }

    void redirectIsFollowedWithItsAccessToken()
    {
        Fixture f;
        // Replaces the default handler: the first negotiation redirects to /moved with its own
        // query and an access token, and only the second negotiation, at the new address, gives
        // the real answer.
        f.hub.setHandler([&f](const ScriptedHub::Request& request) {
            if (request.path() == QLatin1String("/hub/negotiate")) {
                return ScriptedHub::Response { 200,
                    json(QJsonObject {
                        { QStringLiteral("url"), QString(f.hub.baseUrl() + QStringLiteral("/moved?a=1")) },
                        { QStringLiteral("accessToken"), "redirect-token" } }) };
            }
            if (request.path() == QLatin1String("/moved/negotiate"))
                return ScriptedHub::Response { 200, json(f.negotiateAnswer) };
            return ScriptedHub::Response { 404, {}, "text/plain" };
        });
        auto connection = f.connection();
        QCOMPARE(Fixture::startFailure(*connection), QString());
        const QList<ScriptedHub::Request>& requests = f.hub.requests();
        // Three requests: the first negotiate without a bearer header, then the second negotiate
        // and the upgrade, both with the redirect's token; the new address's query a=1 replaces
        // secretQuery entirely.
        QCOMPARE(requests.size(), 3);
        QVERIFY(requests[0].header("authorization").isEmpty());
        QCOMPARE(requests[1].target, QByteArray("/moved/negotiate?a=1&negotiateVersion=1"));
        QCOMPARE(requests[1].header("authorization"), QByteArray("Bearer redirect-token"));
        QCOMPARE(requests[2].target, QByteArray("/moved?a=1&id=token-1"));
        QCOMPARE(requests[2].header("authorization"), QByteArray("Bearer redirect-token"));
    }

    void negotiationFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Rows give the negotiate status and body, the transports allowed and the expected failure
        // text.
        QTest::addColumn<int>("allowed");
        QTest::addColumn<QString>("expected");
        // The allowed value for every row but the last, which restricts the client to WebSockets.
        const int all = 7;
        QTest::newRow("error field") << 200 << QByteArray(R"({"error":"Hub is closed for maintenance."})") << all
                                     << QStringLiteral("Hub is closed for maintenance.");
        QTest::newRow("unauthorized") << 401 << QByteArray("nope") << all
                                      << QStringLiteral("Unexpected status code returned from negotiate '401'");
        QTest::newRow("server error") << 500 << QByteArray() << all
                                      << QStringLiteral("Unexpected status code returned from negotiate '500'");
        QTest::newRow("not json")
            << 200 << QByteArray("<html>") << all
            << QStringLiteral("Failed to complete negotiation with the server: the answer is not a JSON object.");
        QTest::newRow("classic server") << 200 << QByteArray(R"({"ProtocolVersion":"1.5","ConnectionId":"x"})") << all
                                        << QStringLiteral(
                                               "Detected a connection attempt to an ASP.NET SignalR Server. This "
                                               "client only supports connecting to an ASP.NET Core SignalR Server.");
        // Two MiB of spaces ahead of an otherwise valid answer, so only the size can make it fail.
        QTest::newRow("answer larger than any negotiation")
            << 200 << QByteArray(2 * 1024 * 1024, ' ') + json(negotiation({ QStringLiteral("WebSockets") })) << all
            << QStringLiteral("Failed to complete negotiation with the server: the answer is too large.");
        // The server offers only LongPolling and an unknown name while the client allows only
        // WebSockets.
        QTest::newRow("no common transport")
            << 200 << json(negotiation({ QStringLiteral("LongPolling"), QStringLiteral("Foo") }))
            << static_cast<int>(TransportType::WebSockets)
            << QStringLiteral("None of the transports supported by the client are supported by the server.");
    }

    void negotiationFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, allowed);
        QFETCH(QString, expected);
        Fixture f;
        // Every request, not just negotiate, gets the row's status and body.
        f.hub.setHandler([&](const ScriptedHub::Request&) { return ScriptedHub::Response { status, body }; });
        HubConnectionOptions options;
        options.transports = allowed;
        auto connection = f.connection(options);
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        // Each failure is a thrown HubError with the exact text, the state returns to
        // Disconnected, closed() stays silent because the connection never opened, and the single
        // log line holds nothing of secretQuery.
        QCOMPARE(Fixture::startFailure(*connection), expected);
        QCOMPARE(connection->state(), ConnectionState::Disconnected);
        QCOMPARE(closed.size(), 0);
        QCOMPARE(f.logLines.size(), 1);
        QVERIFY(f.logsLeakNothing());
    }

    void failedTransportFallsBackAfterANewNegotiation()
    {
        Fixture f;
        int negotiations = 0;
        // Offers ServerSentEvents first, with a fresh token per negotiation; every other plain
        // HTTP request, including the event-stream GET, gets 404, while the WebSocket upgrade is
        // still accepted by the Fixture's upgrade handler.
        f.hub.setHandler([&](const ScriptedHub::Request& request) {
            if (request.path().endsWith(QLatin1String("/negotiate"))) {
                ++negotiations;
                return ScriptedHub::Response { 200,
                    json(negotiation({ QStringLiteral("ServerSentEvents"), QStringLiteral("WebSockets") },
                        QStringLiteral("token-%1").arg(negotiations))) };
            }
            return ScriptedHub::Response { 404, "No Connection with that ID", "text/plain" };
        });
        auto connection = f.connection();
        QCOMPARE(Fixture::startFailure(*connection), QString());
        QCOMPARE(connection->transport(), TransportType::WebSockets);
        // The failed event stream costs a whole new negotiation: negotiate, GET with token-1,
        // negotiate, upgrade with token-2, four requests in all, and nothing is logged because
        // start() succeeded in the end.
        QCOMPARE(negotiations, 2);
        const QList<ScriptedHub::Request>& requests = f.hub.requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests[1].method, QByteArray("GET"));
        QCOMPARE(requests[1].header("accept"), QByteArray("text/event-stream"));
        QCOMPARE(requests[1].target, "/hub?" + secretQuery + "&id=token-1");
        QCOMPARE(requests[3].target, "/hub?" + secretQuery + "&id=token-2");
        QVERIFY(f.logLines.isEmpty());
    }

    void everyTransportFailing()
    {
        Fixture f;
        f.negotiateAnswer = negotiation(
            { QStringLiteral("WebSockets"), QStringLiteral("ServerSentEvents"), QStringLiteral("LongPolling") });
        // Every upgrade is refused with 404 and every other non-negotiate request gets 500, so
        // each of the three offered transports fails.
        f.hub.setUpgradeHandler([](const ScriptedHub::Request&) { return 404; });
        f.hub.setHandler([&f](const ScriptedHub::Request& request) {
            if (request.path().endsWith(QLatin1String("/negotiate")))
                return ScriptedHub::Response { 200, json(f.negotiateAnswer) };
            return ScriptedHub::Response { 500, {}, "text/plain" };
        });
        auto connection = f.connection();
        const QString failure = Fixture::startFailure(*connection);
        // The combined message names each transport's failure in the order tried, and it must not
        // contain the query either.
        QVERIFY2(failure.startsWith(QLatin1String(
                     "Unable to connect to the server with any of the available transports. WebSockets failed: ")),
            qPrintable(failure));
        QVERIFY2(failure.contains(QLatin1String(
                     "ServerSentEvents failed: Unexpected status code returned from the event stream: 500")),
            qPrintable(failure));
        QVERIFY2(failure.contains(QLatin1String("LongPolling failed: Unexpected status code returned from poll: 500")),
            qPrintable(failure));
        QVERIFY2(!failure.contains(QLatin1String("s3cr")), qPrintable(failure));
        // One negotiation per attempted transport.
        QCOMPARE(f.hub.count("POST", QStringLiteral("/hub/negotiate")), 3);
        QCOMPARE(connection->state(), ConnectionState::Disconnected);
        QVERIFY(f.logsLeakNothing());
    }

    void serverSentEventsStream()
    {
        Fixture f;
        // Only the event stream is offered, so start() must succeed over it with no fallback.
        f.negotiateAnswer = negotiation({ QStringLiteral("ServerSentEvents") });
        QList<QByteArray> posts;
        f.hub.setHandler([&](const ScriptedHub::Request& request) {
            if (request.path().endsWith(QLatin1String("/negotiate")))
                return ScriptedHub::Response { 200, json(f.negotiateAnswer) };
            if (request.method == "GET") {
                // The GET opens a streamed answer starting with a comment line; later writeStream
                // calls append to this answer.
                return ScriptedHub::Response { 200, ":\r\n", "text/event-stream", false, true };
            }
            // Each POST is recorded as target, a space, then body, for the checks on the handshake
            // and the pings.
            posts.append(request.target + ' ' + request.body);
            // The handshake answer reaches the client through the open event stream as one data
            // event.
            if (request.body.startsWith("{\"protocol\""))
                f.hub.writeStream("data: {}\x1e\r\n\r\n");
            return ScriptedHub::Response { 200, {}, "text/plain" };
        });
        HubConnectionOptions options;
        // A 200 ms keep-alive makes a ping POST appear within the QTRY wait below.
        options.keepAliveInterval = std::chrono::milliseconds(200);
        auto connection = f.connection(options);
        QList<QJsonArray> calls;
        connection->on(QStringLiteral("t"), [&](const QJsonArray& args) { calls.append(args); });
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        QCOMPARE(Fixture::startFailure(*connection), QString());
        QCOMPARE(connection->transport(), TransportType::ServerSentEvents);
        QCOMPARE(posts.value(0), "/hub?" + secretQuery + "&id=token-1 {\"protocol\":\"json\",\"version\":1}\x1e");

        // Data lines of one event are joined with a line break; comments, other fields and bare LF
        // line ends are allowed; an event may be cut anywhere by the network.
        f.hub.writeStream(": keep-alive comment\r\nevent: message\r\ndata: {\"type\":1,\"target\":\"t\",\r\n"
                          "data: \"arguments\":[1]}\x1e\r\n\r\n");
        // This event stops in the middle of a JSON string, so only the first event can be
        // dispatched until the rest arrives.
        f.hub.writeStream("id: 2\ndata: {\"type\":1,\"target\":\"t\",\"argu");
        QTRY_COMPARE(calls.size(), 1);
        // The rest completes the record and ends the event with bare LF line breaks.
        f.hub.writeStream("ments\":[2]}\x1e\n\n");
        QTRY_COMPARE(calls.size(), 2);
        QCOMPARE(calls, (QList<QJsonArray> { QJsonArray { 1 }, QJsonArray { 2 } }));

        // Keep-alive pings go out by POST.
        QTRY_VERIFY(posts.last().endsWith(" {\"type\":6}\x1e"));
        // The server ending the stream is reported as an error, not as a clean close.
        f.hub.endStream();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toString(), QStringLiteral("The server ended the event stream."));
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("handshake");
        QTest::addColumn<QList<QByteArray>>("frames");
        QTest::addColumn<QList<int>>("expected"); // first argument of each call, in order
        // a targets updateTimeEntry exactly; b differs only in the case of its target and has a
        // second argument.
        const QByteArray a = R"({"type":1,"target":"updateTimeEntry","arguments":[1]})";
        const QByteArray b = R"({"type":1,"target":"UPDATETIMEENTRY","arguments":[2,"x"]})";
        // The client must keep the bytes after the handshake separator and dispatch them as a
        // message.
        QTest::newRow("handshake answer and a message in one frame")
            << QByteArray("{}\x1e" + a + rs) << QList<QByteArray> {} << QList<int> { 1 };
        // Split at bytes 5 and 25, with the separator arriving only in the third frame.
        QTest::newRow("a message split over three frames")
            << QByteArray("{}\x1e") << QList<QByteArray> { a.left(5), a.mid(5, 20), a.mid(25) + rs }
            << QList<int> { 1 };
        QTest::newRow("two messages in one frame, case-insensitive target")
            << QByteArray("{}\x1e") << QList<QByteArray> { a + rs + b + rs } << QList<int> { 1, 2 };
        QTest::newRow("second message completed by the next frame")
            << QByteArray("{}\x1e") << QList<QByteArray> { a + rs + b.left(10), b.mid(10) + rs } << QList<int> { 1, 2 };
        // The handshake answer carries an extra minorVersion field; a ping, a completion and an
        // unknown type 42 must produce no call and must not close the connection before a is
        // dispatched.
        QTest::newRow("pings, results and unknown types are ignored")
            << QByteArray(R"({"minorVersion":0})" + QByteArray(1, rs))
            << QList<QByteArray> { "{\"type\":6}\x1e{\"type\":3,\"invocationId\":\"9\",\"result\":1}\x1e",
                   "{\"type\":42,\"whatever\":true}\x1e" + a + rs }
            << QList<int> { 1 };
    }

    void framing()
    {
        QFETCH(QByteArray, handshake);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QList<int>, expected);
        Fixture f;
        f.handshakeAnswer = handshake;
        f.afterHandshake = [&](QWebSocket* socket) { sendFrames(socket, frames); };
        auto connection = f.connection();
        QList<int> calls;
        connection->on(
            QStringLiteral("updateTimeEntry"), [&](const QJsonArray& args) { calls.append(args.at(0).toInt()); });
        // A second handler that must never run, so a record routed to the wrong target fails the
        // test.
        connection->on(QStringLiteral("other"), [](const QJsonArray&) { QFAIL("wrong handler"); });
        QCOMPARE(Fixture::startFailure(*connection), QString());
        // Waits until the calls match; the connection must still be Connected, so nothing in a row
        // counted as a protocol error.
        QTRY_COMPARE(calls, expected);
        QCOMPARE(connection->state(), ConnectionState::Connected);
    }

    void invocationWantingAResultIsAnswered()
    {
        Fixture f;
        f.afterHandshake = [](QWebSocket* socket) {
            // An invocation with an invocationId asks for a result, which a handler returning
            // nothing cannot give.
            socket->sendTextMessage(
                QStringLiteral(R"({"type":1,"invocationId":"5","target":"ask","arguments":[]})") + QLatin1Char(rs));
        };
        auto connection = f.connection();
        int calls = 0;
        connection->on(QStringLiteral("ask"), [&](const QJsonArray&) { ++calls; });
        QCOMPARE(Fixture::startFailure(*connection), QString());
        // Record 0 is the handshake and record 1 the answer: a completion of type 3 for invocation
        // 5 carrying an error, while the handler itself still runs once.
        QTRY_COMPARE(f.clientRecords.size(), 2);
        QCOMPARE(calls, 1);
        const QJsonObject completion = QJsonDocument::fromJson(f.clientRecords[1]).object();
        QCOMPARE(completion.value(QLatin1String("type")).toInt(), 3);
        QCOMPARE(completion.value(QLatin1String("invocationId")).toString(), QStringLiteral("5"));
        QVERIFY(completion.contains(QLatin1String("error")));
    }

    void handshakeRefused_data()
    {
        // Only a prefix of the failure is checked, since parser messages may add detail after it.
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("error") << QByteArray("{\"error\":\"Requested protocol 'json' is not available.\"}\x1e")
                               << QStringLiteral(
                                      "Server returned handshake error: Requested protocol 'json' is not available.");
        QTest::newRow("a message instead")
            << QByteArray("{\"type\":6}\x1e") << QStringLiteral("Expected a handshake response from the server.");
        QTest::newRow("garbage") << QByteArray("hello\x1e") << QStringLiteral("Error parsing handshake response: ");
        QTest::newRow("an array") << QByteArray("[]\x1e")
                                  << QStringLiteral("Error parsing handshake response: not a JSON object");
    }

    void handshakeRefused()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        Fixture f;
        f.handshakeAnswer = answer;
        auto connection = f.connection();
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        const QString failure = Fixture::startFailure(*connection);
        QVERIFY2(failure.startsWith(expected), qPrintable(failure));
        QCOMPARE(connection->state(), ConnectionState::Disconnected);
        // The client hangs up; no closed() for a connection that never started.
        QTRY_VERIFY(!f.socket || f.socket->state() == QAbstractSocket::UnconnectedState);
        QCOMPARE(closed.size(), 0);
    }

    void connectionEnds_data()
    {
        // After a successful start the hub either sends one frame or closes the socket with a code
        // and the reason set in connectionEnds; expected is a prefix of the closed() error, empty
        // for a clean end.
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("closeCode"); // 0: send the frame only
        QTest::addColumn<QString>("expected");
        QTest::newRow("close message with error")
            << QByteArray("{\"type\":7,\"error\":\"Unauthorized: the access token has expired.\"}\x1e") << 0
            << QStringLiteral("Server returned an error on close: Unauthorized: the access token has expired.");
        // A close message without an error counts as a clean end: empty error and no log line.
        QTest::newRow("close message without error")
            << QByteArray("{\"type\":7,\"allowReconnect\":false}\x1e") << 0 << QString();
        QTest::newRow("garbage") << QByteArray("{not json}\x1e") << 0
                                 << QStringLiteral("Received an invalid hub message: ");
        QTest::newRow("no message type") << QByteArray("{\"target\":\"x\"}\x1e") << 0
                                         << QStringLiteral(
                                                "Received an invalid hub message: not an object with a message type");
        QTest::newRow("invocation without target")
            << QByteArray("{\"type\":1,\"arguments\":[]}\x1e") << 0
            << QStringLiteral("Received an invalid hub message: an invocation without a target or arguments");
        QTest::newRow("socket closed with an error code")
            << QByteArray() << 1011 << QStringLiteral("WebSocket closed with status code: 1011 (going away now).");
        // Code 1000 is expected to end the connection as cleanly as stop(), while 1011 carries its
        // code and reason into the error.
        QTest::newRow("socket closed normally") << QByteArray() << 1000 << QString();
    }

    void connectionEnds()
    {
        QFETCH(QByteArray, frame);
        QFETCH(int, closeCode);
        QFETCH(QString, expected);
        Fixture f;
        auto connection = f.connection();
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        QCOMPARE(Fixture::startFailure(*connection), QString());
        QVERIFY(f.socket);
        if (!frame.isEmpty())
            f.socket->sendTextMessage(QString::fromUtf8(frame));
        if (closeCode != 0)
            f.socket->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), QStringLiteral("going away now"));
        // Exactly one closed() follows, with one log line only when there is an error.
        QTRY_COMPARE(closed.size(), 1);
        const QString error = closed.at(0).at(0).toString();
        QVERIFY2(expected.isEmpty() ? error.isEmpty() : error.startsWith(expected), qPrintable(error));
        QCOMPARE(connection->state(), ConnectionState::Disconnected);
        QCOMPARE(f.logLines.size(), expected.isEmpty() ? 0 : 1);
        // A later teardown of the socket reports nothing more.
        QTRY_VERIFY(!f.socket || f.socket->state() == QAbstractSocket::UnconnectedState);
        // A further 50 ms for a late second closed() once the socket is gone.
        QTest::qWait(50);
        QCOMPARE(closed.size(), 1);
    }

    void keepAliveAndServerTimeout()
    {
        Fixture f;
        bool serverPings = true;
        QElapsedTimer sinceLastPing;
        sinceLastPing.start();
        // Pings every 50 ms while serverPings holds, restarting sinceLastPing after each send, so
        // the clock shows the time since the hub last sent anything.
        QTimer serverPing;
        serverPing.setInterval(50);
        QObject::connect(&serverPing, &QTimer::timeout, [&] {
            if (serverPings && f.socket) {
                f.socket->sendTextMessage(QStringLiteral("{\"type\":6}\x1e"));
                sinceLastPing.restart();
            }
        });
        serverPing.start();
        // A time-out twenty pings long: a loaded machine may hold the pings back a while, not that long.
        HubConnectionOptions options;
        // A 60 ms keep-alive gives the client about 50 chances to ping during the 3000 ms wait, of
        // which at least 5 must reach the socket.
        options.keepAliveInterval = std::chrono::milliseconds(60);
        options.serverTimeout = std::chrono::milliseconds(1000);
        auto connection = f.connection(options);
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        QCOMPARE(Fixture::startFailure(*connection), QString());

        // A server that pings keeps the connection past several time-outs, and the client pings too.
        QTest::qWait(3000);
        QCOMPARE(closed.size(), 0);
        // Counts exact ping records among everything the client sent.
        QVERIFY(f.clientRecords.count(QByteArray("{\"type\":6}")) >= 5);

        // The time-out counts from the last message received, which came after the last ping sent (a
        // coarse timer may fire a little early).
        serverPings = false;
        // closed() may take up to 10 s; with a 1000 ms time-out, 900 ms after the last ping is the
        // earliest close accepted.
        QVERIFY(closed.wait(10'000));
        QVERIFY2(sinceLastPing.elapsed() >= 900, qPrintable(QString::number(sinceLastPing.elapsed())));
        QCOMPARE(closed.at(0).at(0).toString(),
            QStringLiteral("Server timeout elapsed without receiving a message from the server."));
    }

    void stopIsClean()
    {
        Fixture f;
        auto connection = f.connection();
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        QCOMPARE(Fixture::startFailure(*connection), QString());
        QVERIFY(f.socket);
        // Made before stop(), so a disconnected() emitted during the await is already counted when
        // its size is checked.
        QSignalSpy socketClosed(f.socket.data(), &QWebSocket::disconnected);
        dorvik::test::await(connection->stop());
        QCOMPARE(connection->state(), ConnectionState::Disconnected);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toString(), QString());
        // The last record the client sent is a close message of type 7.
        QTRY_COMPARE(f.clientRecords.last(), QByteArray("{\"type\":7}"));
        QVERIFY(socketClosed.size() == 1 || socketClosed.wait(10'000));
        dorvik::test::await(connection->stop()); // a second stop does nothing
        QCOMPARE(closed.size(), 1);
        QVERIFY(f.logLines.isEmpty());

        // The same object starts again.
        QCOMPARE(Fixture::startFailure(*connection), QString());
        QCOMPARE(connection->state(), ConnectionState::Connected);
    }

    void stopOrDestroyWhileStarting_data()
    {
        // destroy picks deleting the connection over stop(); duringHandshake picks where start()
        // is caught: negotiation left hanging, or negotiation answered and the handshake left
        // unanswered.
        QTest::addColumn<bool>("destroy");
        QTest::addColumn<bool>("duringHandshake");
        QTest::newRow("stop during negotiation") << false << false;
        QTest::newRow("destroy during negotiation") << true << false;
        QTest::newRow("stop during the handshake") << false << true;
        QTest::newRow("destroy during the handshake") << true << true;
    }

    void stopOrDestroyWhileStarting()
    {
        QFETCH(bool, destroy);
        QFETCH(bool, duringHandshake);
        Fixture f;
        bool asked = false;
        if (duringHandshake)
            f.handshakeAnswer = QByteArray(); // never answered
        // Records that a request arrived; the negotiate either hangs forever or gets its normal
        // answer, depending on the row.
        f.hub.setHandler([&](const ScriptedHub::Request&) {
            asked = true;
            // The positional fields are status, body, content type and hang.
            return duringHandshake ? ScriptedHub::Response { 200, json(f.negotiateAnswer) }
                                   : ScriptedHub::Response { 200, {}, {}, true };
        });
        auto connection = f.connection();
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        // Kept rather than awaited, so the test can stop or destroy the connection while start()
        // is still pending.
        QCoro::Task<> start = connection->start();
        // Waits until start() is surely part-way: the handshake request sent, or the negotiate
        // request received.
        if (duringHandshake)
            QTRY_COMPARE(f.clientRecords.size(), 1);
        else
            QTRY_VERIFY(asked);
        QCOMPARE(connection->state(), ConnectionState::Connecting);
        if (destroy) {
            connection.reset();
        } else {
            dorvik::test::await(connection->stop());
            QCOMPARE(connection->state(), ConnectionState::Disconnected);
        }
        // The pending start() must end in a HubError whose message names the cause, destroyed or
        // stopped.
        std::exception_ptr failure = dorvik::test::failureOf(std::move(start), 5000);
        QVERIFY(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const HubError& error) {
            QVERIFY2(error.message().contains(destroy ? QLatin1String("destroyed") : QLatin1String("stopped")),
                qPrintable(error.message()));
        }
        // closed() is checked only after stop(), since in the destroy rows the spied object no
        // longer exists; a start that never finished emits none.
        if (!destroy)
            QCOMPARE(closed.size(), 0);
    }

    void destroyInsideAHandler()
    {
        Fixture f;
        auto connection = f.connection();
        int calls = 0;
        // The handler deletes the very connection that is dispatching to it by resetting the
        // unique_ptr.
        connection->on(QStringLiteral("bye"), [&](const QJsonArray&) {
            ++calls;
            connection.reset();
        });
        QCOMPARE(Fixture::startFailure(*connection), QString());
        // Two in one frame: the second must not reach the deleted connection.
        f.socket->sendTextMessage(QStringLiteral("{\"type\":1,\"target\":\"bye\",\"arguments\":[]}\x1e"
                                                 "{\"type\":1,\"target\":\"bye\",\"arguments\":[]}\x1e"));
        // Waits for the reset, then 50 ms more for a second call that must not happen.
        QTRY_VERIFY(!connection);
        QTest::qWait(50);
        QCOMPARE(calls, 1);
    }

    // What a hub or a proxy sends can neither grow the client without limit nor keep a dead
    // connection alive: each of these ends in closed(error).
    void unboundedInputCloses_data()
    {
        // Name of the only transport offered in negotiation.
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QList<QByteArray>>("chunks"); // after the handshake answer
        QTest::addColumn<int>("trickleMs"); // > 0: the chunks go out one by one this far apart
        QTest::addColumn<QString>("expected"); // start of the close error
        const QByteArray twoMiB(2 * 1024 * 1024, 'x');
        // One 2 MiB message with no separator; the close error must report WebSocket status 1009.
        QTest::newRow("WebSocket message of 2 MiB without a separator")
            << QStringLiteral("WebSockets") << QList<QByteArray> { "{\"a\":\"" + twoMiB } << 0
            << QStringLiteral("WebSocket closed with status code: 1009");
        // Thirty-two messages of 64 KiB each, 2 MiB in all: each message alone is small, but the
        // unfinished record passes the 1048576-byte limit named in the expected error.
        QList<QByteArray> pieces;
        for (int i = 0; i < 32; ++i)
            pieces.append(i == 0 ? "{\"a\":\"" + QByteArray(64 * 1024, 'x') : QByteArray(64 * 1024, 'x'));
        QTest::newRow("WebSocket messages adding up to 2 MiB without a separator") << QStringLiteral(
            "WebSockets") << pieces << 0 << QStringLiteral("Received a hub message larger than 1048576 bytes");
        // One event-stream line of 2 MiB that never ends.
        QTest::newRow("event stream line of 2 MiB")
            << QStringLiteral("ServerSentEvents") << QList<QByteArray> { "data: " + twoMiB } << 0
            << QStringLiteral("The event stream sent a line longer");
        // Each line is 34 bytes with 26 after the data prefix, and no blank line ever ends the
        // event, so 100,000 lines add up to 2,600,000 bytes of event data.
        QByteArray lines;
        for (int i = 0; i < 100000; ++i)
            lines += "data: 0123456789abcdef0123456789\r\n";
        QTest::newRow("100,000 data lines without a blank line")
            << QStringLiteral("ServerSentEvents") << QList<QByteArray> { lines } << 0
            << QStringLiteral("The event stream sent an event larger");
        // The opening of a record followed by 200 single bytes with no separator, so no complete
        // record ever arrives.
        QList<QByteArray> bytes(200, QByteArray("x"));
        bytes.prepend("{\"type\":1,\"target\":\"t\",\"arguments\":[\"");
        // With one byte every 100 ms and a 600 ms time-out, the close must name the time-out:
        // bytes that complete no record do not count as received messages.
        QTest::newRow("one byte every 100 ms, never a whole record")
            << QStringLiteral("WebSockets") << bytes << 100
            << QStringLiteral("Server timeout elapsed without receiving a message from the server.");
    }

    void unboundedInputCloses()
    {
        QFETCH(QString, transport);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, trickleMs);
        QFETCH(QString, expected);
        Fixture f;
        f.negotiateAnswer = negotiation({ transport });
        QTimer trickle;
        trickle.setInterval(trickleMs);
        // Chunks go over the WebSocket when that transport is tested, otherwise into the open
        // event stream.
        const auto sendChunk = [&](const QByteArray& chunk) {
            if (transport == QLatin1String("WebSockets")) {
                // The socket may already be gone by the time a trickled chunk is due.
                if (f.socket)
                    f.socket->sendTextMessage(QString::fromUtf8(chunk));
            } else {
                f.hub.writeStream(chunk);
            }
        };
        const auto afterHandshake = [&] {
            // In the trickle row each timer tick sends the next chunk until none remain; otherwise
            // all chunks go out at once.
            if (trickleMs > 0) {
                QObject::connect(&trickle, &QTimer::timeout, [&] {
                    if (!chunks.isEmpty())
                        sendChunk(chunks.takeFirst());
                });
                trickle.start();
                return;
            }
            // std::as_const keeps the range-for from detaching the captured list.
            for (const QByteArray& chunk : std::as_const(chunks))
                sendChunk(chunk);
        };
        // Answers negotiate, opens the event stream for a GET and answers the handshake POST over
        // that stream; the WebSocket rows use only the negotiate branch.
        f.hub.setHandler([&](const ScriptedHub::Request& request) {
            if (request.path().endsWith(QLatin1String("/negotiate")))
                return ScriptedHub::Response { 200, json(f.negotiateAnswer) };
            if (request.method == "GET")
                return ScriptedHub::Response { 200, ":\r\n", "text/event-stream", false, true };
            if (request.body.startsWith("{\"protocol\""))
                f.hub.writeStream("data: {}\x1e\r\n\r\n");
            return ScriptedHub::Response { 200, {}, "text/plain" };
        });
        HubConnectionOptions options;
        // 600 ms only for the trickle row; the 30 s elsewhere keeps the time-out from ending the
        // size rows first.
        options.serverTimeout = std::chrono::milliseconds(trickleMs > 0 ? 600 : 30000);
        auto connection = f.connection(options);
        QSignalSpy closed(connection.get(), &HubConnection::closed);
        QCOMPARE(Fixture::startFailure(*connection), QString());
        // Runs after start() returned, so every chunk follows the handshake answer.
        afterHandshake();
        QVERIFY(closed.wait(10000));
        const QString error = closed.at(0).at(0).toString();
        QVERIFY2(error.startsWith(expected), qPrintable(error));
        QCOMPARE(connection->state(), ConnectionState::Disconnected);
        QVERIFY(f.logsLeakNothing());
    }

    // A long-polling DELETE that outlives its transport is freed when it ends; the manager is shared.
    void deleteInFlightOutlivesItsTransport()
    {
        // No Fixture: the transport is driven directly against a bare ScriptedHub.
        ScriptedHub hub;
        int polls = 0;
        hub.setHandler([&](const ScriptedHub::Request& request) {
            // polls grows only for GETs because of the short-circuit, so only the first GET is
            // answered, with an empty body, which lets the transport open.
            if (request.method == "GET" && ++polls == 1)
                return ScriptedHub::Response { 200, {}, "application/octet-stream" };
            return ScriptedHub::Response { 200, {}, {}, true }; // later polls and the DELETE hang
        });
        QNetworkAccessManager network;
        // The manager belongs to the test and outlives the transport, so replies left on it can
        // still be counted after the transport is gone.
        signalr::Transport::Context context { &network, {}, std::chrono::milliseconds(500) };
        auto transport = std::make_unique<signalr::LongPollingTransport>(context);
        QSignalSpy opened(transport.get(), &signalr::Transport::opened);
        transport->open(QUrl(hub.baseUrl() + QStringLiteral("/hub?id=1")));
        QVERIFY(opened.wait(5000));
        transport->close();
        // The DELETE has reached the hub, where it hangs, before the transport is destroyed.
        QTRY_COMPARE(hub.count("DELETE", QStringLiteral("/hub")), 1);
        transport.reset();
        // The DELETE ends by its own time-out and takes nothing of the dead transport with it.
        QTRY_VERIFY_WITH_TIMEOUT(network.findChildren<QNetworkReply*>().isEmpty(), 5000);
    }

    // A poll answer is read whole into memory, so its size is bounded too.
    void oversizedPollAnswerCloses()
    {
        ScriptedHub hub;
        int polls = 0;
        hub.setHandler([&](const ScriptedHub::Request& request) {
            // Only GETs are answered; any other request hangs.
            if (request.method != "GET")
                return ScriptedHub::Response { 200, {}, {}, true };
            ++polls;
            // The first poll answers empty so the transport opens, the second carries 20 MiB, and
            // later polls hang.
            if (polls == 1)
                return ScriptedHub::Response { 200, {}, "application/octet-stream" };
            if (polls == 2)
                return ScriptedHub::Response { 200, QByteArray(20 * 1024 * 1024, 'x'), "application/octet-stream" };
            return ScriptedHub::Response { 200, {}, {}, true };
        });
        QNetworkAccessManager network;
        signalr::Transport::Context context { &network, {}, std::chrono::milliseconds(10000) };
        signalr::LongPollingTransport transport(context);
        QSignalSpy closed(&transport, &signalr::Transport::closed);
        qint64 receivedBytes = 0;
        QObject::connect(
            &transport, &signalr::Transport::received, [&](const QByteArray& data) { receivedBytes += data.size(); });
        transport.open(QUrl(hub.baseUrl() + QStringLiteral("/hub?id=1")));
        QVERIFY(closed.wait(10000));
        QVERIFY2(closed.at(0).at(0).toString().startsWith(QLatin1String("The server sent a poll answer larger than")),
            qPrintable(closed.at(0).at(0).toString()));
        // No part of the oversized answer may be emitted as received before the close.
        QCOMPARE(receivedBytes, 0);
    }

    void oversizedSendAnswerFails()
    {
        ScriptedHub hub;
        // Every request, including the send's POST, gets a 20 MiB plain-text answer.
        hub.setHandler([](const ScriptedHub::Request&) {
            return ScriptedHub::Response { 200, QByteArray(20 * 1024 * 1024, 'x'), "text/plain" };
        });
        QNetworkAccessManager network;
        signalr::Transport::Context context { &network, {}, std::chrono::milliseconds(10000) };
        signalr::HttpSender sender(context);
        sender.setUrl(QUrl(hub.baseUrl() + QStringLiteral("/hub?id=1")));
        QSignalSpy failed(&sender, &signalr::HttpSender::failed);
        // A single ping record; the oversized answer must come back through failed() with the size
        // error.
        sender.send("{\"type\":6}\x1e");
        QVERIFY(failed.wait(10000));
        const QString error = failed.at(0).at(0).toString();
        QVERIFY2(error.startsWith(QLatin1String("The server's answer to a send is larger than")), qPrintable(error));
    }

    void startTwiceIsRefused()
    {
        Fixture f;
        auto connection = f.connection();
        QCOMPARE(Fixture::startFailure(*connection), QString());
        // A second start() on a Connected connection throws and leaves the state untouched.
        QCOMPARE(Fixture::startFailure(*connection),
            QStringLiteral("Cannot start a connection that is not in the Disconnected state."));
        QCOMPARE(connection->state(), ConnectionState::Connected);
    }
};

QTEST_GUILESS_MAIN(TestHubConnectionProtocol)
#include "TestHubConnectionProtocol.moc"
