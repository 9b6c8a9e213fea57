/*
 * Serves the hub endpoints. A POST to the negotiate path creates a HubConnection under a key, and
 * clients then attach one transport (WebSockets, server-sent events or long polling), post
 * messages, or end a long-polling connection with DELETE. Connections live in m_connections by key
 * and leave it when they finish. A WebSocket upgrade is remembered in m_pendingUpgrades by the
 * client's port until attachWebSocket receives the socket and looks it up by that port. A timer
 * ticks every live connection, and broadcast sends an updateTimeEntry message to each ready
 * connection of one user.
 */
#include "devserver/Hub.h"

#include "devserver/JsonObjectWriter.h"
#include "lib/clock/Clock.h"

#include <QJsonArray>
#include <QUuid>
#include <QWebSocket>

namespace dorvik::devserver {

namespace {

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

HttpResponse plain(int status, const QString& text)
{
    return HttpResponse::text(status, text.toUtf8());
}

} // namespace

Hub::Hub(Store& store, const DevServerOptions& options, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_options(options)
    , m_clock(clock)
{
    // These limits are held by the hub and given to each connection it creates later.
    m_limits.pingMs = options.hubPingMs;
    m_limits.dropAfterMs = options.dropHubAfterSeconds * 1000;
    // The timer fires every quarter of the ping interval, clamped to 10..250 ms: a 15000 ms ping
    // gives 250 ms, and a 20 ms ping gives 10 ms.
    m_ticker.setInterval(std::min<qint64>(250, std::max<qint64>(10, options.hubPingMs / 4)));
    connect(&m_ticker, &QTimer::timeout, this, &Hub::tick);
    m_ticker.start();
}

bool Hub::offers(DevServerOptions::Transport transport) const
{
    return m_options.transports.contains(transport);
}

HubConnection* Hub::create(const QString& key, const QString& connectionId, const Store::TokenOwner& owner)
{
    auto* connection = new HubConnection(key, connectionId, owner.userId, owner.expiresMs, m_clock, m_limits, this);
    // The finished handler removes the map entry only if it still points to this connection, so a
    // connection replaced under the same key cannot remove its successor.
    m_connections.insert(key, connection);
    connect(connection, &HubConnection::finished, this, [this, connection] {
        if (m_connections.value(connection->key()) == connection)
            m_connections.remove(connection->key());
        // Any pending upgrade for this key is dropped too, so a socket arriving late finds no
        // connection and is closed.
        for (auto it = m_pendingUpgrades.begin(); it != m_pendingUpgrades.end();) {
            it = it.value() == connection->key() ? m_pendingUpgrades.erase(it) : std::next(it);
        }
        // The object is deleted on a later event-loop pass rather than inside the handler of its
        // own finished signal.
        connection->deleteLater();
    });
    return connection;
}

void Hub::handle(const HttpRequest& request, const HttpResponder& responder)
{
    const QString hubPath = QLatin1String(path);
    const qint64 now = m_clock.nowMs();
    // An established connection keeps its requests after its token expires, so that a long-polling
    // client still fetches the close message; negotiation and every transport start need a valid one.
    const std::optional<Store::TokenOwner> owner = m_store.lookupToken(Store::TokenKind::Encrypted,
        request.queryValue(QStringLiteral("enc_auth_token")).value_or(QString()), now, true);
    // valid needs an unexpired token. Having owner alone, even with an expired token, is enough
    // for requests on an existing connection once a transport is running.
    const bool valid = owner && now < owner->expiresMs;
    const auto refuseExpired
        = [&] { responder.send(plain(401, QStringLiteral("The enc_auth_token is missing, unknown or expired."))); };

    // Negotiation is matched before the exact hub path, because its path is the hub path plus a
    // suffix.
    if (request.path == hubPath + QStringLiteral("/negotiate")) {
        if (request.method != "POST") {
            responder.send(plain(405, QStringLiteral("Negotiation takes POST.")));
            return;
        }
        if (!valid) {
            refuseExpired();
            return;
        }
        negotiate(request, responder, *owner);
        return;
    }
    if (request.path != hubPath) {
        responder.send(plain(404, QStringLiteral("There is no hub here.")));
        return;
    }
    // A missing or unknown token is refused even for existing connections; only an expired one
    // gets past this point.
    if (!owner) {
        refuseExpired();
        return;
    }

    const std::optional<QString> id = request.queryValue(QStringLiteral("id"));
    const bool upgrade = request.header("upgrade").value_or(QByteArray()).toLower().contains("websocket");
    HubConnection* connection = nullptr;
    if (id) {
        connection = m_connections.value(*id);
        if (!connection) {
            responder.send(plain(404, QStringLiteral("No Connection with that ID")));
            return;
        }
        // An id belonging to another user's connection gets 401 rather than 404.
        if (connection->userId() != owner->userId) {
            responder.send(plain(401, QStringLiteral("The connection belongs to another user.")));
            return;
        }
    }

    if (request.method == "GET" && upgrade) {
        if (!offers(DevServerOptions::Transport::WebSockets)) {
            responder.send(plain(404, QStringLiteral("The WebSockets transport is disabled.")));
            return;
        }
        if (!valid) {
            refuseExpired();
            return;
        }
        if (!connection) {
            // Skipped negotiation: the connection starts with the socket.
            const QString key = newId();
            connection = create(key, newId(), *owner);
        } else if (connection->transport() != HubConnection::Transport::None) {
            responder.send(plain(409, QStringLiteral("The connection already has a transport.")));
            return;
        }
        // The token expiry is refreshed from the current token whenever a transport starts.
        connection->setTokenExpiry(owner->expiresMs);
        connection->reserve(HubConnection::Transport::WebSockets, m_clock.nowMs());
        // The entry is keyed by the client's port; attachWebSocket later takes the key back out by
        // the socket's peerPort.
        m_pendingUpgrades.insert(request.peerPort, connection->key());
        // If the handover fails, the pending entry and the connection are undone before the 400 is
        // sent.
        if (!responder.upgradeToWebSocket()) {
            m_pendingUpgrades.remove(request.peerPort);
            connection->drop();
            responder.send(plain(400, QStringLiteral("The WebSocket upgrade could not be taken over.")));
        }
        return;
    }

    // Every transport other than a WebSocket upgrade needs a connection that already exists.
    if (!id) {
        responder.send(plain(400, QStringLiteral("Connection ID required")));
        return;
    }

    if (request.method == "GET") {
        const bool eventStream = request.header("accept").value_or(QByteArray()).contains("text/event-stream");
        if (eventStream) {
            if (!offers(DevServerOptions::Transport::ServerSentEvents)) {
                responder.send(plain(404, QStringLiteral("The ServerSentEvents transport is disabled.")));
                return;
            }
            if (connection->transport() != HubConnection::Transport::None) {
                responder.send(plain(409, QStringLiteral("The connection already has a transport.")));
                return;
            }
            if (!valid) {
                refuseExpired();
                return;
            }
            connection->setTokenExpiry(owner->expiresMs);
            connection->attachEventStream(responder, m_clock.nowMs());
            return;
        }
        if (!offers(DevServerOptions::Transport::LongPolling)) {
            responder.send(plain(404, QStringLiteral("The LongPolling transport is disabled.")));
            return;
        }
        // Long polling may go on for a connection that already polls; any other transport gets
        // 409.
        if (connection->transport() != HubConnection::Transport::None
            && connection->transport() != HubConnection::Transport::LongPolling) {
            responder.send(plain(409, QStringLiteral("The connection uses another transport.")));
            return;
        }
        // Only the first poll needs a valid token, so later polls still get through after the
        // token expires.
        if (connection->transport() == HubConnection::Transport::None) {
            if (!valid) {
                refuseExpired();
                return;
            }
            connection->setTokenExpiry(owner->expiresMs);
        }
        connection->poll(responder, now);
        return;
    }
    if (request.method == "POST") {
        if (connection->transport() != HubConnection::Transport::ServerSentEvents
            && connection->transport() != HubConnection::Transport::LongPolling) {
            responder.send(plain(400, QStringLiteral("Messages are posted only on ServerSentEvents and LongPolling.")));
            return;
        }
        // The posted body goes to the connection, and the post itself is answered with 200 and no
        // body.
        connection->receive(request.body, m_clock.nowMs());
        responder.send(HttpResponse::text(200, {}));
        return;
    }
    if (request.method == "DELETE") {
        // Only long-polling connections can be ended this way; the others get 400.
        if (connection->transport() != HubConnection::Transport::LongPolling) {
            responder.send(plain(400, QStringLiteral("Cannot terminate this connection using the DELETE endpoint.")));
            return;
        }
        connection->terminate();
        responder.send(plain(202, QStringLiteral("Accepted")));
        return;
    }
    responder.send(plain(405, QStringLiteral("The hub takes GET, POST and DELETE.")));
}

void Hub::negotiate(const HttpRequest& request, const HttpResponder& responder, const Store::TokenOwner& owner)
{
    // Without negotiateVersion the version stays 0.
    int version = 0;
    if (const std::optional<QString> text = request.queryValue(QStringLiteral("negotiateVersion"))) {
        // Refusals come as a 200 answer with an error member, as an ASP.NET Core hub gives them.
        bool ok = false;
        version = text->toInt(&ok);
        if (!ok) {
            responder.send(HttpResponse::json(200,
                JsonObjectWriter()
                    .add("error", QStringLiteral("The client requested a non-integer protocol version."))
                    .bytes()));
            return;
        }
        if (version < 0) {
            responder.send(HttpResponse::json(200,
                JsonObjectWriter()
                    .add("error",
                        QStringLiteral(
                            "The client requested version '%1', but the server does not support this version.")
                            .arg(version))
                    .bytes()));
            return;
        }
        // Any version above 1 is answered as 1: negotiateVersion=5 gives 1.
        version = std::min(version, 1);
    }
    const QString connectionId = newId();
    // Version 0 clients use the connection id itself in the transport addresses.
    const QString key = version >= 1 ? newId() : connectionId;
    create(key, connectionId, owner);

    QList<QByteArray> transports;
    for (const DevServerOptions::Transport t : m_options.transports) {
        // Server-sent events are offered with Text only; every other transport offers Text and
        // Binary.
        const QJsonArray formats = t == DevServerOptions::Transport::ServerSentEvents
            ? QJsonArray { QStringLiteral("Text") }
            : QJsonArray { QStringLiteral("Text"), QStringLiteral("Binary") };
        transports.append(JsonObjectWriter()
                              .add("transport", DevServerOptions::transportName(t))
                              .add("transferFormats", formats)
                              .bytes());
    }
    JsonObjectWriter answer;
    // connectionToken appears only in version 1 answers.
    if (version >= 1)
        answer.add("connectionToken", key);
    answer.add("connectionId", connectionId)
        .add("negotiateVersion", version)
        .addRaw("availableTransports", JsonObjectWriter::array(transports));
    responder.send(HttpResponse::json(200, answer.bytes()));
}

void Hub::attachWebSocket(QWebSocket* socket)
{
    // take removes the pending entry. A socket whose port was never recorded finds no connection
    // and is closed with a policy-violation code.
    const QString key = m_pendingUpgrades.take(socket->peerPort());
    HubConnection* connection = m_connections.value(key);
    if (!connection) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Unknown connection"));
        socket->deleteLater();
        return;
    }
    connection->attachWebSocket(socket, m_clock.nowMs());
}

void Hub::broadcast(qint64 userId, int type, const QByteArray& timeEntryView, const QString& connectionId)
{
    JsonObjectWriter event;
    event.add("type", type).addRaw("timeEntry", timeEntryView);
    // connectionId is added to the event only when one was given.
    if (!connectionId.isEmpty())
        event.add("connectionId", connectionId);
    const QByteArray message = JsonObjectWriter()
                                   .add("type", 1)
                                   .add("target", QStringLiteral("updateTimeEntry"))
                                   .addRaw("arguments", JsonObjectWriter::array({ event.bytes() }))
                                   .bytes();
    // The loop walks a copy of the values, as dropAll does.
    const QList<HubConnection*> connections = m_connections.values();
    for (HubConnection* connection : connections) {
        if (connection->userId() == userId && connection->isReady())
            connection->sendMessage(message);
    }
}

int Hub::dropAll()
{
    // Dropping a connection removes it from m_connections: walk a copy.
    const QList<HubConnection*> connections = m_connections.values();
    for (HubConnection* connection : connections)
        connection->drop();
    // The count is that of the connections present before the drop, taken from the copy.
    return static_cast<int>(connections.size());
}

void Hub::ageTokens(qint64 ms)
{
    for (HubConnection* connection : std::as_const(m_connections))
        connection->ageToken(ms);
}

void Hub::tick()
{
    const qint64 now = m_clock.nowMs();
    const QList<HubConnection*> connections = m_connections.values();
    for (HubConnection* connection : connections) {
        // This skips any connection that an earlier tick in the same pass removed from the map.
        if (m_connections.value(connection->key()) == connection)
            connection->tick(now);
    }
}

} // namespace dorvik::devserver
