// The hub of dorvik-devserver at the protocol level: negotiation, the three transports, framing,
// pings, refusals and injected drops. The official JavaScript client is tested in tests/js.
#include "tests/devserver/ServiceCaller.h"
#include "tests/support/DevServerProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace dorvik::test;
using Answer = ServiceCaller::Answer;
using Session = ServiceCaller::Session;

namespace {

// Drives a running dev server over HTTP, WebSocket and raw TCP to check its hub: negotiate
// answers, refusals, event delivery on each transport, pings and forced drops. Every hub message
// is a JSON text ended by the record separator rs. messages() splits a received text on it, and
// WsClient keeps every text frame so tests can poll it with the QTRY macros. initTestCase starts
// one shared server and signs in two users whose sessions most tests reuse, while tests that need
// server options start their own DevServerProcess. Each transport test first negotiates a fresh
// connection token.
constexpr char rs = '\x1e';
// The client handshake choosing JSON protocol version 1, already ended by rs; the server accepts
// it by replying with an empty object "{}" plus rs, which the tests compare against byte for byte.
const QByteArray handshake = QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}\x1e");

// Every complete hub message of a received text.
QList<QJsonObject> messages(const QByteArray& text)
{
    // Splitting on rs leaves an empty piece after the last terminator. For example
    // "{}\x1e{\"type\":6}\x1e" gives "{}", "{\"type\":6}" and "", so two objects come out.
    QList<QJsonObject> out;
    for (const QByteArray& part : text.split(rs)) {
        // Blank and whitespace-only pieces are skipped; a piece that is not a JSON object comes
        // out as an empty QJsonObject.
        if (!part.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(part).object());
    }
    return out;
}

// A WebSocket client that keeps everything it receives.
struct WsClient {
    // The socket is a member, so the lambdas below capture this and the client must stay in place
    // while connected.
    QWebSocket socket;
    // All text frames as UTF-8, concatenated in arrival order; tests clear it to look only at what
    // arrives afterwards.
    QByteArray received;
    // Set when the socket disconnects and never reset, so it also records a close initiated by the
    // server.
    bool closed = false;

    // Both slots run from the event loop, so received and closed change only while a test waits,
    // for example inside QTRY_VERIFY or QTest::qWait.
    WsClient()
    {
        QObject::connect(
            &socket, &QWebSocket::textMessageReceived, [this](const QString& t) { received += t.toUtf8(); });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }
    // Waits up to 100 rounds of 100 ms, about ten seconds, and stops early on connected,
    // disconnected or a socket error. It returns true only if the connection was made, so a
    // refused upgrade gives false.
    bool open(const QString& url)
    {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        // qOverload picks the error signal, because QWebSocket also has an error() getter with the
        // same name.
        QSignalSpy failed(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error));
        socket.open(QUrl(url));
        for (int i = 0; i < 100 && connected.isEmpty() && disconnected.isEmpty() && failed.isEmpty(); ++i)
            connected.wait(100);
        return !connected.isEmpty();
    }
    [[nodiscard]] QList<QJsonObject> hubMessages() const { return messages(received); }
    // True when any complete message carries the given type; a missing type reads as 0. The tests
    // use 1 for invocations, 3 for completions, 6 for pings and 7 for close, as in the SignalR hub
    // protocol.
    [[nodiscard]] bool has(int type) const
    {
        for (const QJsonObject& m : hubMessages())
            if (m.value(QLatin1String("type")).toInt() == type)
                return true;
        return false;
    }
};

} // namespace

// QtTest runs the private slots in declaration order, and each _data slot supplies the rows for
// the slot of the same name. Tests that start a time entry on the shared server stop or delete it
// before returning, so Ada is left with no running entry.
class TestDevServerHub : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests; if the server does not start, the QVERIFY failure skips every
    // test.
    void initTestCase()
    {
        m_server = std::make_unique<DevServerProcess>();
        QVERIFY(m_server->isStarted());
        m_api = std::make_unique<ServiceCaller>(m_server->baseUrl());
        m_ada = m_api->signIn(QStringLiteral("ada@dorvik.test"));
        m_grace = m_api->signIn(QStringLiteral("grace@dorvik.test"));
    }

    void negotiation()
    {
        // Negotiate version 1 must return exactly these four keys in this order. keysInOrder reads
        // the raw body because QJsonObject sorts its keys.
        const Answer v1 = negotiate(*m_api, m_ada, QStringLiteral("&negotiateVersion=1"));
        QCOMPARE(v1.status, 200);
        QCOMPARE(ServiceCaller::keysInOrder(v1.body),
            QStringList({ "connectionToken", "connectionId", "negotiateVersion", "availableTransports" }));
        QCOMPARE(v1.envelope.value(QLatin1String("negotiateVersion")).toInt(), 1);
        // In version 1 the token that addresses the transport differs from the connection id.
        QVERIFY(
            v1.envelope.value(QLatin1String("connectionToken")) != v1.envelope.value(QLatin1String("connectionId")));
        const QJsonArray transports = v1.envelope.value(QLatin1String("availableTransports")).toArray();
        QCOMPARE(transports.size(), 3);
        QCOMPARE(transports[0].toObject().value(QLatin1String("transport")).toString(), QStringLiteral("WebSockets"));
        QCOMPARE(
            transports[1].toObject().value(QLatin1String("transport")).toString(), QStringLiteral("ServerSentEvents"));
        // Server-sent events carry text only.
        QCOMPARE(transports[1].toObject().value(QLatin1String("transferFormats")).toArray(),
            QJsonArray { QStringLiteral("Text") });
        QCOMPARE(transports[2].toObject().value(QLatin1String("transport")).toString(), QStringLiteral("LongPolling"));

        // Without negotiateVersion the server answers version 0, with no connectionToken.
        const Answer v0 = negotiate(*m_api, m_ada, {});
        QCOMPARE(v0.status, 200);
        QVERIFY(!v0.envelope.contains(QLatin1String("connectionToken")));
        QCOMPARE(v0.envelope.value(QLatin1String("negotiateVersion")).toInt(), 0);
        // Version 0 clients use the connection id in the transport address.
        const QString v0Id = v0.envelope.value(QLatin1String("connectionId")).toString();
        // This GET opens long polling on the version 0 connection id, which stays open on the
        // shared server.
        QCOMPARE(m_api->call("GET", hubUrl(m_ada, v0Id)).status, 200);

        // A version above the highest supported one is answered with version 1.
        QCOMPARE(negotiate(*m_api, m_ada, QStringLiteral("&negotiateVersion=7"))
                     .envelope.value(QLatin1String("negotiateVersion"))
                     .toInt(),
            1);
        // A non-integer version still gets status 200; the refusal is in the error field of the
        // body.
        const Answer notANumber = negotiate(*m_api, m_ada, QStringLiteral("&negotiateVersion=x"));
        QCOMPARE(notANumber.status, 200);
        QCOMPARE(notANumber.envelope.value(QLatin1String("error")).toString(),
            QStringLiteral("The client requested a non-integer protocol version."));
        // Negotiation accepts only POST, so GET gets 405.
        QCOMPARE(m_api
                     ->call("GET",
                         QStringLiteral("/signalr-timesheet/negotiate?enc_auth_token=")
                             + ServiceCaller::encode(m_ada.encryptedAccessToken))
                     .status,
            405);
    }

    void negotiationRefusals_data()
    {
        // Each row is a full query string; ACCESS and RAW are placeholders filled in by the test,
        // since the tokens exist only after sign-in.
        QTest::addColumn<QString>("query");
        QTest::newRow("no token") << QStringLiteral("?enc_auth_token=");
        // A percent-encoded value that matches no session.
        QTest::newRow("unknown token") << QStringLiteral("?enc_auth_token=bm9wZQ%3D%3D");
        // The plain access token, not the encrypted one that the hub expects.
        QTest::newRow("access token instead") << QStringLiteral("?enc_auth_token=ACCESS");
        // An unencoded '+' reads as a space, so the token no longer matches.
        QTest::newRow("token not percent-encoded") << QStringLiteral("?enc_auth_token=RAW");
    }

    void negotiationRefusals()
    {
        QFETCH(QString, query);
        // The unencoded row only proves something if the encrypted token really contains '+' or
        // '/'; otherwise leaving them raw would change nothing.
        QVERIFY(m_ada.encryptedAccessToken.contains(QLatin1Char('+'))
            || m_ada.encryptedAccessToken.contains(QLatin1Char('/')));
        // Rows without a placeholder pass through both replace calls unchanged.
        query.replace(QLatin1String("ACCESS"), ServiceCaller::encode(m_ada.accessToken));
        // toPercentEncoding with "+/" excluded escapes everything else, such as '=', but leaves
        // '+' and '/' raw.
        query.replace(
            QLatin1String("RAW"), QString::fromLatin1(QUrl::toPercentEncoding(m_ada.encryptedAccessToken, "+/")));
        // Negotiate and the hub endpoint both refuse with 401. Even with the unknown id x the hub
        // answers 401, not 404, so authentication is checked before the connection lookup.
        QCOMPARE(m_api->call("POST", QStringLiteral("/signalr-timesheet/negotiate") + query).status, 401);
        QCOMPARE(
            m_api->call("GET", QStringLiteral("/signalr-timesheet") + query + QStringLiteral("&id=x")).status, 401);
    }

    void transportsOption()
    {
        // A private server whose enabled transports are limited by the option; it is stopped when
        // it goes out of scope.
        DevServerProcess server({ QStringLiteral("--transports"), QStringLiteral("longpolling,websockets") });
        ServiceCaller api(server.baseUrl());
        const Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const Answer answer = negotiate(api, ada, QStringLiteral("&negotiateVersion=1"));
        const QJsonArray transports = answer.envelope.value(QLatin1String("availableTransports")).toArray();
        // The listed order follows the option, long polling first, not the default order.
        QCOMPARE(transports.size(), 2);
        QCOMPARE(transports[0].toObject().value(QLatin1String("transport")).toString(), QStringLiteral("LongPolling"));
        QCOMPARE(transports[1].toObject().value(QLatin1String("transport")).toString(), QStringLiteral("WebSockets"));
        const QString token = answer.envelope.value(QLatin1String("connectionToken")).toString();
        // With server-sent events disabled, an event-stream GET for a valid token gets 404.
        QCOMPARE(api.call("GET", hubUrl(ada, token), {}, { { "Accept", "text/event-stream" } }).status, 404);
    }

    void webSocketEvents()
    {
        const QString token = connectionToken(m_ada);
        WsClient ws;
        QVERIFY(ws.open(wsUrl(m_ada, token)));
        ws.socket.sendTextMessage(QString::fromUtf8(handshake));
        // An exact comparison, so nothing but the handshake reply may arrive first.
        QTRY_COMPARE(ws.received, QByteArray("{}\x1e"));

        // Grace's connection must not hear Ada's changes.
        WsClient grace;
        // The second user's connection stays silent during Ada's changes; that is checked near the
        // end of the test.
        QVERIFY(grace.open(wsUrl(m_grace, connectionToken(m_grace))));
        grace.socket.sendTextMessage(QString::fromUtf8(handshake));
        QTRY_COMPARE(grace.received, QByteArray("{}\x1e"));

        // The connectionId given in the request body is echoed into the event, as checked below.
        const Answer started = m_api->post(QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
            { { QStringLiteral("notes"), QStringLiteral("hub") }, { QStringLiteral("userId"), m_ada.userId },
                { QStringLiteral("connectionId"), QStringLiteral("another-client") } },
            m_ada);
        QCOMPARE(started.status, 200);
        // Waits for an invocation, the event for the new entry.
        QTRY_VERIFY(ws.has(1));
        const QJsonObject invocation = ws.hubMessages().last();
        QCOMPARE(invocation.value(QLatin1String("target")).toString(), QStringLiteral("updateTimeEntry"));
        // No invocationId: the server expects no completion from the client.
        QVERIFY(!invocation.contains(QLatin1String("invocationId")));
        const QJsonArray arguments = invocation.value(QLatin1String("arguments")).toArray();
        QCOMPARE(arguments.size(), 1);
        const QJsonObject event = arguments[0].toObject();
        // The event type expected for create and start is 3, and for delete below it is 2.
        QCOMPARE(event.value(QLatin1String("type")).toInt(), 3);
        QCOMPARE(event.value(QLatin1String("connectionId")).toString(), QStringLiteral("another-client"));
        // The event carries the same entry that the API call returned.
        QCOMPARE(event.value(QLatin1String("timeEntry")), started.result());
        // 13 is the length of "\"arguments\":[", so the slice starts at the event object. Its key
        // order is checked on the raw text because QJsonObject sorts keys.
        const QByteArray raw = ws.received.mid(ws.received.indexOf("\"arguments\":[") + 13);
        QCOMPARE(ServiceCaller::keysInOrder(raw), QStringList({ "type", "timeEntry", "connectionId" }));

        // Deleting announces the deleted entry, even without a connection id.
        const qint64 id = started.result()
                              .toObject()
                              .value(QLatin1String("timeEntry"))
                              .toObject()
                              .value(QLatin1String("id"))
                              .toInteger();
        // Cleared so that has(1) waits for the delete event and not for the earlier create event.
        ws.received.clear();
        QCOMPARE(m_api->del(QStringLiteral("/api/services/app/TimeEntries/Delete?Id=%1").arg(id), m_ada).status, 200);
        QTRY_VERIFY(ws.has(1));
        // The payload is the first argument of the newest invocation.
        const QJsonObject deleted = ws.hubMessages().last().value(QLatin1String("arguments")).toArray()[0].toObject();
        QCOMPARE(deleted.value(QLatin1String("type")).toInt(), 2);
        QVERIFY(!deleted.contains(QLatin1String("connectionId")));
        // The deleted entry is nested as in the API result, so its id sits under
        // timeEntry.timeEntry.
        QCOMPARE(deleted.value(QLatin1String("timeEntry"))
                     .toObject()
                     .value(QLatin1String("timeEntry"))
                     .toObject()
                     .value(QLatin1String("id"))
                     .toInteger(),
            id);

        // Invoking a method that does not exist gets an error completion; the connection stays.
        ws.received.clear();
        // An invocation with id "0" for a target the hub does not have. The reply must be a
        // completion whose error names the target.
        ws.socket.sendTextMessage(
            QStringLiteral("{\"type\":1,\"invocationId\":\"0\",\"target\":\"Send\",\"arguments\":[]}\x1e"));
        QTRY_VERIFY(ws.has(3));
        QVERIFY(ws.hubMessages().last().value(QLatin1String("error")).toString().contains(QLatin1String("Send")));
        QVERIFY(!ws.closed);
        // By now Ada's two events have been sent; Grace's connection must have received no
        // invocation.
        QVERIFY(!grace.has(1));

        // A close message from the client ends the connection.
        ws.socket.sendTextMessage(QStringLiteral("{\"type\":7}\x1e"));
        // closed is set by the disconnect, so QTRY_VERIFY waits for the server to end the
        // connection.
        QTRY_VERIFY(ws.closed);
    }

    void webSocketRefusals_data()
    {
        // An empty second column means only the first message is sent.
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        // An empty error means only the closing is checked, not the text received.
        QTest::addColumn<QString>("error");

        QTest::newRow("other protocol") << QByteArray("{\"protocol\":\"messagepack\",\"version\":1}\x1e")
                                        << QByteArray() << "The protocol 'messagepack' is not supported.";
        QTest::newRow("handshake not JSON")
            << QByteArray("hello\x1e") << QByteArray() << "An unexpected error occurred during connection handshake.";
        // The error text need only contain this substring.
        QTest::newRow("garbage after handshake") << handshake << QByteArray("nonsense\x1e") << "InvalidDataException";
        QTest::newRow("unknown message type") << handshake << QByteArray("{\"type\":42}\x1e") << "InvalidDataException";
        // Over the frame limit: the WebSocket itself is closed.
        QTest::newRow("oversize frame") << handshake << QByteArray(70'000, 'x') << "";
    }

    // Every row must end with the server closing the socket. The last call checks that the shared
    // server still answers API requests afterwards.
    void webSocketRefusals()
    {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, error);
        WsClient ws;
        QVERIFY(ws.open(wsUrl(m_ada, connectionToken(m_ada))));
        ws.socket.sendTextMessage(QString::fromUtf8(first));
        if (!second.isEmpty()) {
            // The second message is sent only after the handshake was accepted, so the refusal is
            // for that message and not for the handshake.
            QTRY_COMPARE(ws.received, QByteArray("{}\x1e"));
            ws.socket.sendTextMessage(QString::fromUtf8(second));
        }
        QTRY_VERIFY(ws.closed);
        if (!error.isEmpty())
            QVERIFY2(ws.received.contains(error.toUtf8()), ws.received.constData());
        QCOMPARE(m_api->get(QStringLiteral("/api/services/app/Tags/GetMyTags"), m_ada).status, 200);
    }

    void webSocketWrongConnections()
    {
        WsClient unknown;
        // An id that negotiation never returned is refused at the upgrade, so open returns false.
        QVERIFY(!unknown.open(wsUrl(m_ada, QStringLiteral("no-such-connection"))));
        const QString token = connectionToken(m_ada);
        WsClient first;
        QVERIFY(first.open(wsUrl(m_ada, token)));
        WsClient second;
        QVERIFY(!second.open(wsUrl(m_ada, token))); // 409: the connection has its transport
        WsClient otherUser;
        // A token negotiated for Ada is refused when presented with Grace's credentials.
        QVERIFY(!otherUser.open(wsUrl(m_grace, connectionToken(m_ada))));
        WsClient binary;
        QVERIFY(binary.open(wsUrl(m_ada, connectionToken(m_ada))));
        binary.socket.sendTextMessage(QString::fromUtf8(handshake));
        QTRY_COMPARE(binary.received, QByteArray("{}\x1e"));
        // A binary frame after a JSON handshake closes the connection.
        binary.socket.sendBinaryMessage(QByteArray("\x00\x01\x02", 3));
        QTRY_VERIFY(binary.closed);
        // Skipping negotiation works with WebSockets.
        WsClient direct;
        // The address has no id parameter at all.
        QVERIFY(direct.open(QStringLiteral("ws://127.0.0.1:%1/signalr-timesheet?enc_auth_token=%2")
                                .arg(m_server->port())
                                .arg(ServiceCaller::encode(m_ada.encryptedAccessToken))));
        direct.socket.sendTextMessage(QString::fromUtf8(handshake));
        QTRY_COMPARE(direct.received, QByteArray("{}\x1e"));
    }

    void pings()
    {
        // A private server with pings set every 200 ms.
        DevServerProcess server({ QStringLiteral("--hub-ping-ms"), QStringLiteral("200") });
        ServiceCaller api(server.baseUrl());
        const Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const QString token = negotiate(api, ada, QStringLiteral("&negotiateVersion=1"))
                                  .envelope.value(QLatin1String("connectionToken"))
                                  .toString();
        WsClient ws;
        // Built by hand because wsUrl uses the shared server's port, not this one's.
        QVERIFY(ws.open(QStringLiteral("ws://127.0.0.1:%1/signalr-timesheet?id=%2&enc_auth_token=%3")
                            .arg(server.port())
                            .arg(token, ServiceCaller::encode(ada.encryptedAccessToken))));
        ws.socket.sendTextMessage(QString::fromUtf8(handshake));
        // At least two pings within five seconds. The match is on the compact text {"type":6}, so
        // a differently serialised ping would not count.
        QTRY_VERIFY_WITH_TIMEOUT(ws.received.count("{\"type\":6}\x1e") >= 2, 5000);
        // Pinging back keeps it open past the client time-out of the server.
        QVERIFY(!ws.closed);
    }

    void longPolling()
    {
        const QString token = connectionToken(m_ada);
        // A POST before any GET is refused with 400, because the connection has no transport yet.
        QCOMPARE(m_api->call("POST", hubUrl(m_ada, token), handshake).status, 400); // no transport yet
        // The first GET selects long polling and returns at once with an empty body.
        const Answer first = m_api->call("GET", hubUrl(m_ada, token));
        QCOMPARE(first.status, 200);
        QVERIFY(first.body.isEmpty());
        QCOMPARE(m_api->call("POST", hubUrl(m_ada, token), handshake).status, 200);
        // The next poll delivers the handshake reply queued by the POST.
        const Answer reply = m_api->call("GET", hubUrl(m_ada, token));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body, QByteArray("{}\x1e"));

        // A waiting poll is answered by the next event.
        QNetworkAccessManager network;
        // An asynchronous request, so the poll can wait at the server while this test posts an
        // event.
        QNetworkReply* poll = network.get(QNetworkRequest(QUrl(m_server->baseUrl() + hubUrl(m_ada, token))));
        // Gives the request time to reach the server, which must hold it open.
        QTest::qWait(100);
        QVERIFY(!poll->isFinished());
        QCOMPARE(
            m_api
                ->post(QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
                    { { QStringLiteral("notes"), QStringLiteral("poll") }, { QStringLiteral("userId"), m_ada.userId } },
                    m_ada)
                .status,
            200);
        QTRY_VERIFY(poll->isFinished());
        QCOMPARE(poll->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        const QList<QJsonObject> received = messages(poll->readAll());
        // The poll returns exactly one message, the event for the entry started above.
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].value(QLatin1String("target")).toString(), QStringLiteral("updateTimeEntry"));
        // The reply belongs to the caller, so it is deleted here.
        delete poll;

        // DELETE ends it: the waiting poll gets 204, then the connection is gone.
        poll = network.get(QNetworkRequest(QUrl(m_server->baseUrl() + hubUrl(m_ada, token))));
        QTest::qWait(100);
        // DELETE answers 202, and the poll that is waiting finishes with 204.
        QCOMPARE(m_api->call("DELETE", hubUrl(m_ada, token)).status, 202);
        QTRY_VERIFY(poll->isFinished());
        QCOMPARE(poll->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204);
        delete poll;
        // After DELETE the connection is gone for both GET and POST.
        QCOMPARE(m_api->call("GET", hubUrl(m_ada, token)).status, 404);
        QCOMPARE(m_api->call("POST", hubUrl(m_ada, token), handshake).status, 404);

        // A POST without an id is refused with 400.
        QCOMPARE(m_api
                     ->call("POST",
                         QStringLiteral("/signalr-timesheet?enc_auth_token=")
                             + ServiceCaller::encode(m_ada.encryptedAccessToken),
                         handshake)
                     .status,
            400);
        // PUT is not a hub method, so it gets 405.
        QCOMPARE(m_api->call("PUT", hubUrl(m_ada, connectionToken(m_ada))).status, 405);
        WsClient ws;
        const QString wsToken = connectionToken(m_ada);
        QVERIFY(ws.open(wsUrl(m_ada, wsToken)));
        // A connection using WebSockets cannot be ended through DELETE; the body gives the reason.
        QCOMPARE(m_api->call("DELETE", hubUrl(m_ada, wsToken)).body,
            QByteArray("Cannot terminate this connection using the DELETE endpoint."));
        // Stops the entry started for the waiting poll, so the shared server keeps no running
        // entry for Ada.
        QCOMPARE(
            m_api->post(
                     QStringLiteral("/api/services/app/TimeEntries/StopTimeEntry?id=%1").arg(runningId(m_ada)), m_ada)
                .status,
            200);
    }

    void serverSentEvents()
    {
        const QString token = connectionToken(m_ada);
        // A raw socket shows the status line, headers and stream bytes exactly as they arrive.
        QTcpSocket stream;
        stream.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(stream.waitForConnected(5000));
        stream.write("GET " + hubUrl(m_ada, token).toUtf8()
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
        QByteArray received;
        // Waits up to 50 ms for data and appends whatever has come.
        auto readMore = [&] {
            stream.waitForReadyRead(50);
            received += stream.readAll();
        };
        // The comma expression reads more on each retry before testing. The stream opens with the
        // headers followed by a ":" comment line.
        QTRY_VERIFY((readMore(), received.contains("\r\n\r\n:\r\n")));
        QVERIFY(received.startsWith("HTTP/1.1 200"));
        QVERIFY(received.contains("Content-Type: text/event-stream"));
        QVERIFY(received.contains("Cache-Control: no-cache"));
        // The stream has no set length, so no Content-Length is sent.
        QVERIFY(!received.contains("Content-Length"));

        // A second event stream for the same connection is refused with 409.
        QCOMPARE(m_api->call("GET", hubUrl(m_ada, token), {}, { { "Accept", "text/event-stream" } }).status, 409);
        // The handshake goes up by POST, and its reply comes back as a data event ended by a blank
        // line.
        QCOMPARE(m_api->call("POST", hubUrl(m_ada, token), handshake).status, 200);
        QTRY_VERIFY((readMore(), received.contains("data: {}\x1e\r\n\r\n")));
        QCOMPARE(
            m_api
                ->post(QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
                    { { QStringLiteral("notes"), QStringLiteral("sse") }, { QStringLiteral("userId"), m_ada.userId } },
                    m_ada)
                .status,
            200);
        QTRY_VERIFY((readMore(), received.contains("\"target\":\"updateTimeEntry\"")));
        const qsizetype at = received.lastIndexOf("data: ");
        // The last data event also ends with rs and a blank line, so each message is framed as one
        // event.
        QVERIFY(received.mid(at).endsWith("\x1e\r\n\r\n"));

        // A client that drops its stream is forgotten; the server goes on serving.
        stream.abort();
        // The server notices the drop asynchronously, so the POST is retried until the connection
        // is gone.
        QTRY_COMPARE(m_api->call("POST", hubUrl(m_ada, token), handshake).status, 404);
        // Stops the entry started during the stream.
        QCOMPARE(
            m_api->post(
                     QStringLiteral("/api/services/app/TimeEntries/StopTimeEntry?id=%1").arg(runningId(m_ada)), m_ada)
                .status,
            200);
    }

    void brokenLongPollingClient()
    {
        const QString token = connectionToken(m_ada);
        // The first GET selects long polling for this connection.
        QCOMPARE(m_api->call("GET", hubUrl(m_ada, token)).status, 200);
        QTcpSocket poll;
        poll.connectToHost(QHostAddress::LocalHost, m_server->port());
        QVERIFY(poll.waitForConnected(5000));
        // A poll sent over a raw socket and then aborted, so the server is left with a waiting
        // poll whose client has vanished.
        poll.write("GET " + hubUrl(m_ada, token).toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(poll.waitForBytesWritten(5000));
        QTest::qWait(100);
        poll.abort();
        // An event for the vanished poll is kept for the next one.
        QCOMPARE(m_api
                     ->post(QStringLiteral("/api/services/app/TimeEntries/CreateAndStartTimeEntry"),
                         { { QStringLiteral("notes"), QStringLiteral("lost poll") },
                             { QStringLiteral("userId"), m_ada.userId } },
                         m_ada)
                     .status,
            200);
        // The connection is still usable after the aborted poll.
        QCOMPARE(m_api->call("POST", hubUrl(m_ada, token), handshake).status, 200);
        const Answer next = m_api->call("GET", hubUrl(m_ada, token));
        QCOMPARE(next.status, 200);
        // The next poll's body must begin with the handshake reply.
        QVERIFY(next.body.startsWith("{}\x1e"));
        // Stops the entry created while the poll was gone.
        QCOMPARE(
            m_api->post(
                     QStringLiteral("/api/services/app/TimeEntries/StopTimeEntry?id=%1").arg(runningId(m_ada)), m_ada)
                .status,
            200);
    }

    void droppedConnections()
    {
        // A private server that cuts hub connections; the option value here is 1.
        DevServerProcess server({ QStringLiteral("--drop-hub-after"), QStringLiteral("1") });
        ServiceCaller api(server.baseUrl());
        const Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const QString token = negotiate(api, ada, QStringLiteral("&negotiateVersion=1"))
                                  .envelope.value(QLatin1String("connectionToken"))
                                  .toString();
        WsClient ws;
        QVERIFY(ws.open(QStringLiteral("ws://127.0.0.1:%1/signalr-timesheet?id=%2&enc_auth_token=%3")
                            .arg(server.port())
                            .arg(token, ServiceCaller::encode(ada.encryptedAccessToken))));
        ws.socket.sendTextMessage(QString::fromUtf8(handshake));
        // The server ends the connection on its own within five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(ws.closed, 5000);
        QVERIFY(!ws.has(7)); // dropped, not closed politely
        // Negotiation still works after the drop.
        QCOMPARE(negotiate(api, ada, QStringLiteral("&negotiateVersion=1")).status, 200);
    }

    // POST /dev/hub-drop cuts every connection at once, of every user, and the hub goes on serving.
    void dropOnRequest()
    {
        // A fresh server with default options, so the dropped count covers only the two
        // connections opened here.
        DevServerProcess server;
        ServiceCaller api(server.baseUrl());
        const Session ada = api.signIn(QStringLiteral("ada@dorvik.test"));
        const Session grace = api.signIn(QStringLiteral("grace@dorvik.test"));
        // Negotiates for who on this server and opens the WebSocket with the resulting token.
        const auto open = [&](WsClient& ws, const Session& who) {
            const QString token = negotiate(api, who, QStringLiteral("&negotiateVersion=1"))
                                      .envelope.value(QLatin1String("connectionToken"))
                                      .toString();
            return ws.open(QStringLiteral("ws://127.0.0.1:%1/signalr-timesheet?id=%2&enc_auth_token=%3")
                               .arg(server.port())
                               .arg(token, ServiceCaller::encode(who.encryptedAccessToken)));
        };
        // Only the first client sends a handshake, yet both count as dropped.
        WsClient first, second;
        QVERIFY(open(first, ada));
        QVERIFY(open(second, grace));
        first.socket.sendTextMessage(QString::fromUtf8(handshake));
        QTRY_COMPARE(first.received, QByteArray("{}\x1e"));

        // The drop endpoint answers only POST, so GET gets 404.
        QCOMPARE(api.call("GET", QStringLiteral("/dev/hub-drop")).status, 404);
        const Answer dropped = api.call("POST", QStringLiteral("/dev/hub-drop"));
        QCOMPARE(dropped.status, 200);
        QCOMPARE(dropped.envelope.value(QLatin1String("dropped")).toInt(), 2);
        QTRY_VERIFY(first.closed && second.closed);
        QVERIFY(!first.has(7)); // cut, not closed politely
        // After the drop the server reports no open connections.
        QCOMPARE(
            api.call("GET", QStringLiteral("/dev/hub-connections")).envelope.value(QLatin1String("open")).toInt(), 0);

        WsClient again;
        // New connections work after the drop.
        QVERIFY(open(again, ada));
        again.socket.sendTextMessage(QString::fromUtf8(handshake));
        QTRY_COMPARE(again.received, QByteArray("{}\x1e"));
    }

private:
    // Static and given the caller, so it works with private servers too. extra is appended after
    // the token, so it must start with '&'; empty means version 0.
    [[nodiscard]] static Answer negotiate(ServiceCaller& api, const Session& session, const QString& extra)
    {
        return api.call("POST",
            QStringLiteral("/signalr-timesheet/negotiate?enc_auth_token=")
                + ServiceCaller::encode(session.encryptedAccessToken) + extra);
    }
    // Always uses the shared server, and each call negotiates a new connection there.
    [[nodiscard]] QString connectionToken(const Session& session)
    {
        return negotiate(*m_api, session, QStringLiteral("&negotiateVersion=1"))
            .envelope.value(QLatin1String("connectionToken"))
            .toString();
    }
    // Relative to the server's base address. The two-argument arg fills %1 and %2 in one pass, so
    // a '%' inside the encoded token is not substituted again. id is inserted as given.
    [[nodiscard]] static QString hubUrl(const Session& session, const QString& id)
    {
        return QStringLiteral("/signalr-timesheet?enc_auth_token=%1&id=%2")
            .arg(ServiceCaller::encode(session.encryptedAccessToken), id);
    }
    // Only for the shared server, since the port comes from m_server.
    [[nodiscard]] QString wsUrl(const Session& session, const QString& id) const
    {
        return QStringLiteral("ws://127.0.0.1:%1").arg(m_server->port()) + hubUrl(session, id);
    }
    // Asks the shared server for the user's running entry and returns its id, which sits under
    // timeEntry in the result.
    [[nodiscard]] qint64 runningId(const Session& session)
    {
        return m_api
            ->get(QStringLiteral("/api/services/app/TimeEntries/GetRunningEntryForUser?UserId=%1").arg(session.userId),
                session)
            .result()
            .toObject()
            .value(QLatin1String("timeEntry"))
            .toObject()
            .value(QLatin1String("id"))
            .toInteger();
    }

    // Owns the shared server process for the whole run.
    std::unique_ptr<DevServerProcess> m_server;
    std::unique_ptr<ServiceCaller> m_api;
    // Sessions signed in once by initTestCase and reused by most tests.
    Session m_ada;
    Session m_grace;
};

// Runs with a QCoreApplication and no GUI; its event loop drives the sockets and the QTRY waits.
QTEST_GUILESS_MAIN(TestDevServerHub)
#include "TestDevServerHub.moc"
