/*
 * Runs one SignalR JSON-protocol connection for the hub. A transport is bound by attachWebSocket,
 * attachEventStream or the second poll, each through reserve. Incoming bytes pass through receive
 * into handleMessage, and outgoing frames pass through write to whichever transport is bound. The
 * hub's periodic tick drives every time-out, ping, token expiry and the injected drop. Ending runs
 * in two stages: m_closing stops new traffic, and finish, which acts once, sets m_finished and
 * emits finished so the hub forgets the connection; on long polling the close waits for the client
 * to fetch queued frames with its next poll.
 */
#include "devserver/HubConnection.h"

#include "devserver/JsonObjectWriter.h"
#include "lib/clock/Clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace dorvik::devserver {

namespace {

// The keep-alive hub message, type 6, sent by tick through sendMessage, which appends the record
// separator.
const QByteArray ping = QByteArrayLiteral("{\"type\":6}");

} // namespace

// m_createdMs lets tick end a connection whose transport never starts, once
// Limits::unstartedTimeoutMs has passed.
HubConnection::HubConnection(const QString& key, const QString& connectionId, qint64 userId, qint64 tokenExpiresMs,
    const Clock& clock, const Limits& limits, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_key(key)
    , m_connectionId(connectionId)
    , m_userId(userId)
    , m_tokenExpiresMs(tokenExpiresMs)
    , m_limits(limits)
    , m_createdMs(clock.nowMs())
{
}

HubConnection::~HubConnection()
{
    // The socket's signals are cut before abort so that its disconnected signal cannot reach
    // finish on a connection that is being destroyed.
    if (m_webSocket) {
        m_webSocket->disconnect(this);
        m_webSocket->abort();
        m_webSocket->deleteLater();
    }
}

// Stamps start, receive and send times with the same instant, so the handshake, client and ping
// time-outs in tick all count from the moment the transport is bound.
void HubConnection::reserve(Transport transport, qint64 nowMs)
{
    m_transport = transport;
    m_startedMs = nowMs;
    m_lastReceivedMs = nowMs;
    m_lastSentMs = nowMs;
}

void HubConnection::attachWebSocket(QWebSocket* socket, qint64 nowMs)
{
    m_webSocket = socket;
    socket->setParent(this);
    // QWebSocket enforces the same 64 KiB cap that receive applies to the buffered input of the
    // other transports.
    socket->setMaxAllowedIncomingMessageSize(maxMessageBytes);
    reserve(Transport::WebSockets, nowMs);
    // A text frame may hold several records or only part of one; receive splits them on the record
    // separator, so frame boundaries do not matter.
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this](const QString& text) { receive(text.toUtf8(), m_clock.nowMs()); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray&) { close(QStringLiteral("Binary frames are not part of the JSON hub protocol.")); });
    // A socket closed by the peer, or by abort in drop or the destructor, ends the connection
    // through finish.
    connect(socket, &QWebSocket::disconnected, this, &HubConnection::finish);
}

void HubConnection::attachEventStream(const HttpResponder& responder, qint64 nowMs)
{
    reserve(Transport::ServerSentEvents, nowMs);
    m_stream = responder;
    m_stream.beginStream(200,
        { { "Content-Type", "text/event-stream" }, { "Cache-Control", "no-cache,no-store" }, { "Pragma", "no-cache" },
            { "Content-Encoding", "identity" } });
    // An event-stream comment line, so the response starts flowing before the first frame is
    // ready.
    m_stream.write(QByteArrayLiteral(":\r\n"));
}

// The first poll only confirms long polling with an empty 200 and is not kept; each later poll is
// parked in m_poll until frames are queued, the connection closes or tick's poll time-out answers
// it.
void HubConnection::poll(const HttpResponder& responder, qint64 nowMs)
{
    // Every poll counts as client activity for the client time-out in tick.
    m_lastReceivedMs = nowMs;
    if (!m_pollStarted) {
        // The first poll only confirms the connection.
        reserve(Transport::LongPolling, nowMs);
        m_pollStarted = true;
        responder.send(HttpResponse::empty(200));
        return;
    }
    // Only one poll is parked at a time; the older one is released with 204 so the client does not
    // wait on it.
    if (m_poll.isAlive())
        m_poll.send(HttpResponse::empty(204)); // replaced by the newer poll
    m_poll = responder;
    m_pollSinceMs = nowMs;
    flushPoll();
}

void HubConnection::flushPoll()
{
    if (!m_poll.isAlive())
        return;
    // All queued frames go out in one response, each already ending in its separator.
    if (!m_queue.isEmpty()) {
        HttpResponse response { 200, QByteArrayLiteral("application/octet-stream"), m_queue, {}, false };
        // The queue is kept when the send fails, so the next poll delivers the same frames; the
        // parked responder is released either way.
        if (m_poll.send(response))
            m_queue.clear();
        m_poll = {};
        return;
    }
    // Closing with nothing left to deliver: the poll gets 204 and the connection finishes.
    if (m_closing) {
        m_poll.send(HttpResponse::empty(204));
        m_poll = {};
        finish();
    }
}

// Ends at once with no close message written; a parked poll is released with 204.
void HubConnection::terminate()
{
    m_closing = true;
    if (m_poll.isAlive())
        m_poll.send(HttpResponse::empty(204));
    m_poll = {};
    finish();
}

void HubConnection::receive(const QByteArray& bytes, qint64 nowMs)
{
    if (m_closing || m_finished)
        return;
    m_lastReceivedMs = nowMs;
    m_input += bytes;
    for (;;) {
        // Example: input "{}" + separator + "{\"ty" handles "{}" and keeps the four trailing bytes
        // for the next call.
        const qsizetype end = m_input.indexOf(recordSeparator);
        if (end < 0)
            break;
        const QByteArray message = m_input.left(end);
        m_input.remove(0, end + 1);
        handleMessage(message);
        // Records after one that closes the connection are left unhandled.
        if (m_closing || m_finished)
            return;
    }
    // What remains here has no separator yet; past 65,536 bytes it cannot complete a message
    // within the limit, so the connection closes.
    if (m_input.size() > maxMessageBytes)
        close(QStringLiteral("A message is larger than %1 bytes or lacks its record separator.").arg(maxMessageBytes));
}

// The first message must be the handshake; every later one is a hub message dispatched by its
// numeric "type".
void HubConnection::handleMessage(const QByteArray& message)
{
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &error);
    const QJsonObject object = doc.object();
    if (!m_handshakeDone) {
        // The refusals and their texts as an ASP.NET Core hub gives them; its JSON protocol takes any
        // version up to 2.
        QString problem;
        const QJsonValue protocol = object.value(QLatin1String("protocol"));
        const QJsonValue version = object.value(QLatin1String("version"));
        // The version must be a whole number: 1.5 fails this test and gets the generic text, 3
        // passes it and is refused by the version check below.
        if (error.error != QJsonParseError::NoError || !doc.isObject() || !protocol.isString() || !version.isDouble()
            || version.toDouble() != static_cast<double>(version.toInteger()))
            problem = QStringLiteral("An unexpected error occurred during connection handshake.");
        else if (protocol.toString() != QLatin1String("json"))
            problem = QStringLiteral("The protocol '%1' is not supported.").arg(protocol.toString());
        else if (version.toInteger() > 2)
            problem = QStringLiteral("The server does not support version %1 of the 'json' protocol.")
                          .arg(version.toInteger());
        if (!problem.isEmpty()) {
            // Written through write rather than sendMessage, which sends nothing before the
            // handshake; long polling keeps the connection until the client polls the error, other
            // transports finish at once.
            write(JsonObjectWriter().add("error", problem).bytes() + recordSeparator);
            m_closing = true;
            if (m_transport == Transport::LongPolling)
                flushPoll();
            else
                finish();
            return;
        }
        m_handshakeDone = true;
        // The empty object is the handshake acknowledgement.
        write(QByteArrayLiteral("{}") + recordSeparator);
        return;
    }
    // Starts the client time-out that tick enforces on the push transports.
    m_heardSinceHandshake = true;
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !object.value(QLatin1String("type")).isDouble()) {
        close(
            QStringLiteral("Connection closed with an error. InvalidDataException: the message is not a hub message."));
        return;
    }
    switch (object.value(QLatin1String("type")).toInt()) {
    // Invocations (1) and stream invocations (4) can target no method; only those carrying a
    // string invocationId get a reply, a completion (3) with the error, and the others are
    // ignored.
    case 1:
    case 4: {
        // The hub has no methods that clients may call.
        const QJsonValue invocationId = object.value(QLatin1String("invocationId"));
        if (invocationId.isString()) {
            sendMessage(
                JsonObjectWriter()
                    .add("type", 3)
                    .add("invocationId", invocationId)
                    .add("error",
                        QStringLiteral("Unknown hub method '%1'").arg(object.value(QLatin1String("target")).toString()))
                    .bytes());
        }
        break;
    }
    // A close from the client ends the connection without a reply.
    case 7:
        m_closing = true;
        finish();
        break;
    // Other known types are accepted and ignored; receive has already counted them as activity.
    case 2:
    case 3:
    case 5:
    case 6:
        break;
    default:
        close(QStringLiteral("Connection closed with an error. InvalidDataException: unknown message type."));
        break;
    }
}

// Sends one complete record on the bound transport; before a transport is bound the frame is
// discarded.
void HubConnection::write(const QByteArray& frame)
{
    switch (m_transport) {
    case Transport::WebSockets:
        if (m_webSocket)
            m_webSocket->sendTextMessage(QString::fromUtf8(frame));
        break;
    case Transport::ServerSentEvents:
        // Our JSON holds no line breaks, so one data line carries the whole frame.
        m_stream.write(QByteArrayLiteral("data: ") + frame + QByteArrayLiteral("\r\n\r\n"));
        break;
    // Long polling queues the frame and hands it to a parked poll if one is waiting.
    case Transport::LongPolling:
        m_queue += frame;
        flushPoll();
        break;
    case Transport::None:
        break;
    }
}

// The send time lets tick ping only after pingMs without outgoing messages.
void HubConnection::sendMessage(const QByteArray& json)
{
    if (!m_handshakeDone || m_closing || m_finished)
        return;
    write(json + recordSeparator);
    m_lastSentMs = m_clock.nowMs();
}

void HubConnection::close(const QString& error, bool allowReconnect)
{
    if (m_closing || m_finished)
        return;
    // Before the handshake no close message is written, only the connection ended.
    if (m_handshakeDone) {
        JsonObjectWriter message;
        message.add("type", 7);
        if (!error.isEmpty())
            message.add("error", error);
        if (allowReconnect)
            message.add("allowReconnect", true);
        write(message.bytes() + recordSeparator);
    }
    m_closing = true;
    // Starts the 5,000 ms grace in tick for a long-polling client to fetch this close message.
    m_closedAtMs = m_clock.nowMs();
    if (m_transport == Transport::LongPolling) {
        flushPoll(); // the client reads the close message with its next poll
        return;
    }
    finish();
}

// Cuts every transport without a close message and finishes.
void HubConnection::drop()
{
    m_closing = true;
    if (m_webSocket)
        m_webSocket->abort();
    m_stream.close();
    m_poll.close();
    finish();
}

// Runs its body once; it closes the socket with a normal close code if still connected, closes the
// event stream and emits finished.
void HubConnection::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_closing = true;
    if (m_webSocket && m_webSocket->state() == QAbstractSocket::ConnectedState)
        m_webSocket->close(QWebSocketProtocol::CloseCodeNormal);
    m_stream.close();
    Q_EMIT finished();
}

// The checks run in order and the first that applies wins; for example, a token that expires
// during the handshake closes as Unauthorized, not as a handshake time-out. With the default
// Limits a push-transport client silent for over 30,000 ms after its first post-handshake message
// is closed with allowReconnect, and otherwise a ping goes out after 15,000 ms without sending;
// long polling gets no pings.
void HubConnection::tick(qint64 nowMs)
{
    if (m_finished)
        return;
    // A closing connection waits only for finish, or on long polling for a poll or the 5,000 ms
    // grace.
    if (m_closing) {
        // A long-polling client that never fetches its close message is forgotten after a while.
        if (m_transport == Transport::LongPolling && nowMs - m_closedAtMs > 5'000)
            finish();
        return;
    }
    if (m_transport == Transport::None) {
        if (nowMs - m_createdMs > m_limits.unstartedTimeoutMs)
            finish();
        return;
    }
    // The event stream ended, for example because the client went away.
    if (m_transport == Transport::ServerSentEvents && !m_stream.isAlive()) {
        finish();
        return;
    }
    // The injected fault counts from when the transport was bound; 0 turns it off.
    if (m_limits.dropAfterMs > 0 && nowMs - m_startedMs >= m_limits.dropAfterMs) {
        drop();
        return;
    }
    if (nowMs >= m_tokenExpiresMs) {
        close(QStringLiteral("Unauthorized: the access token has expired."));
        return;
    }
    if (!m_handshakeDone) {
        // close with an empty error writes nothing here, as the handshake is not done.
        if (nowMs - m_startedMs > m_limits.handshakeTimeoutMs)
            close({});
        return;
    }
    // A parked poll counts as activity; after pollTimeoutMs (90,000 by default) it is answered
    // with an empty 200 so the client polls again, and with no poll parked for over
    // clientTimeoutMs the connection finishes.
    if (m_transport == Transport::LongPolling) {
        if (m_poll.isAlive()) {
            m_lastReceivedMs = nowMs;
            if (nowMs - m_pollSinceMs >= m_limits.pollTimeoutMs) {
                m_poll.send(HttpResponse::empty(200));
                m_poll = {};
            }
        } else if (nowMs - m_lastReceivedMs > m_limits.clientTimeoutMs) {
            finish(); // the client stopped polling
            return;
        }
    } else if (m_heardSinceHandshake && nowMs - m_lastReceivedMs > m_limits.clientTimeoutMs) {
        // What an ASP.NET Core hub sends when its client time-out passes.
        close(QStringLiteral("Connection closed with an error."), true);
        return;
    }
    // Long polling is its own keep-alive: an ASP.NET Core hub sends no pings on it, and clients must
    // not count on them there.
    if (m_transport != Transport::LongPolling && nowMs - m_lastSentMs >= m_limits.pingMs)
        sendMessage(ping);
}

} // namespace dorvik::devserver
