/*
 * Runs a client connection to a SignalR hub with coroutines for the start and signal handlers for
 * everything after. start() negotiates (following redirects), tries the offered transports in the
 * server's order and then sends the handshake. While m_starting is set, errors found by signal
 * handlers go into m_startError, and the waiting coroutine is woken through the weak Wakeup in
 * m_startWakeup instead of closed() being emitted. Incoming bytes pass through RecordBuffer to the
 * handshake check and then to the handlers, and the ping and server time-out timers are rearmed by
 * sends and whole records. After a successful start, finish() tears the connection down; after a
 * failed start, abortStart() does. m_life lets a resumed coroutine tell that the object is gone.
 */
#include "lib/signalr/HubConnection.h"

#include "lib/signalr/HubProtocol.h"
#include "lib/signalr/HubUrl.h"
#include "lib/signalr/LongPollingTransport.h"
#include "lib/signalr/ServerSentEventsTransport.h"
#include "lib/signalr/Wakeup.h"
#include "lib/signalr/WebSocketTransport.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <optional>

namespace signalr {

namespace {

Q_LOGGING_CATEGORY(lcSignalR, "signalr")

const QByteArray handshakeRequest = QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}");
// Record types 6 (ping) and 7 (close) of the JSON hub protocol; sendRecord() appends the record
// separator.
const QByteArray pingMessage = QByteArrayLiteral("{\"type\":6}");
const QByteArray closeMessage = QByteArrayLiteral("{\"type\":7}");
// Redirects are counted from 0 and the loop throws once the count passes 100, so at most 101
// negotiate requests are made and 100 redirects followed.
constexpr int maxRedirects = 100;
// Waits that end by an event of their own (a reply's time-out, the server time-out) use this bound.
constexpr std::chrono::milliseconds noTimeout = std::chrono::hours(24);
// How long stop() waits for the transport to report its end before forcing finish().
constexpr std::chrono::milliseconds stopGrace { 5000 };
// Cap on the negotiate answer, checked against both the announced and the received size.
constexpr qint64 maxNegotiationBytes = 64 * 1024;

// Maps a name from availableTransports back to the enum; an unknown name gives nullopt, which
// start() reports as not supported by the client.
std::optional<TransportType> transportFromName(const QString& name)
{
    for (const TransportType type :
        { TransportType::WebSockets, TransportType::ServerSentEvents, TransportType::LongPolling }) {
        if (transportName(type) == name)
            return type;
    }
    return std::nullopt;
}

} // namespace

// These strings must match the server's transport names exactly, since transportFromName()
// compares them with ==. The empty result is only reached for a value outside the three cases.
QString transportName(TransportType type)
{
    switch (type) {
    case TransportType::WebSockets:
        return QStringLiteral("WebSockets");
    case TransportType::ServerSentEvents:
        return QStringLiteral("ServerSentEvents");
    case TransportType::LongPolling:
        return QStringLiteral("LongPolling");
    }
    return {};
}

struct HubConnection::Negotiation {
    QUrl url; // the hub address after any redirect
    // Put into the connect address; equals connectionId when the answer has no negotiateVersion of
    // 1 or more.
    QString connectionToken;
    QString connectionId;
    QList<std::pair<QString, QStringList>> transports; // name and transfer formats, server's order
};

HubConnection::HubConnection(QUrl url, HubConnectionOptions options, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_options(std::move(options))
    , m_network(m_options.network)
{
    // Without a manager in the options the connection owns one, and it lives as long as the
    // connection.
    if (!m_network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_network = m_ownNetwork.get();
    }
    // Restarted by every sendRecord() while connected, so a ping goes out only after
    // keepAliveInterval without anything sent.
    m_pingTimer.setSingleShot(true);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_state == ConnectionState::Connected)
            sendRecord(pingMessage);
    });
    // Rearmed by each whole record received; when it fires, finish() either records the error for
    // a waiting start() or emits closed().
    m_serverTimeoutTimer.setSingleShot(true);
    connect(&m_serverTimeoutTimer, &QTimer::timeout, this,
        [this] { finish(QStringLiteral("Server timeout elapsed without receiving a message from the server.")); });
}

HubConnection::~HubConnection()
{
    // Expired first, so that coroutines woken below see their Life gone and throw or return
    // without touching this object.
    m_life.reset();
    m_pingTimer.stop();
    m_serverTimeoutTimer.stop();
    // Disconnected before abort(), so the reply's finished signal cannot reach this object.
    if (QNetworkReply* reply = m_pendingReply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_transport) {
        // Later: the destructor may run inside one of the transport's own signals.
        Transport* transport = std::exchange(m_transport, nullptr);
        transport->disconnect(this);
        // Detached so the QObject base destructor does not delete it at once as a child;
        // deleteLater() deletes it afterwards.
        transport->setParent(nullptr);
        transport->deleteLater();
    }
    // A start() or stop() still waiting resumes, finds its Life expired and ends.
    Wakeup::fire(m_startWakeup);
    wakeIdleWaiters();
}

void HubConnection::on(const QString& target, Handler handler)
{
    // Stored behind shared_ptr so the copied list in handleMessage() keeps each handler alive
    // while it runs, even if the table changes.
    m_handlers[target.toLower()].push_back(std::make_shared<Handler>(std::move(handler)));
}

QCoro::Task<> HubConnection::start()
{
    if (m_state != ConnectionState::Disconnected)
        throw HubError(QStringLiteral("Cannot start a connection that is not in the Disconnected state."));
    m_state = ConnectionState::Connecting;
    m_starting = true;
    m_stopRequested = false;
    m_startError.clear();
    // A weak reference kept across every co_await; members are touched only after checking that it
    // has not expired.
    const Life life = m_life;

    std::optional<HubError> failure;
    try {
        Negotiation negotiation = co_await negotiate(life);
        // A copy, because negotiation is reassigned inside the loop when a second transport is
        // tried.
        const auto offered = negotiation.transports;
        QStringList problems;
        bool tried = false;
        bool opened = false;
        for (const auto& [name, formats] : offered) {
            const std::optional<TransportType> type = transportFromName(name);
            if (!type) {
                problems.append(QStringLiteral("'%1' is not supported by the client.").arg(name));
                continue;
            }
            // m_options.transports is a bit mask of TransportType values; a transport whose bit is
            // clear is skipped with a reason.
            if ((m_options.transports & static_cast<int>(*type)) == 0) {
                problems.append(QStringLiteral("'%1' is disabled by the client.").arg(name));
                continue;
            }
            if (!formats.contains(QStringLiteral("Text"))) {
                problems.append(QStringLiteral("'%1' does not support the Text transfer format.").arg(name));
                continue;
            }
            if (tried) {
                // A failed start spends the connection token: ask for a new one.
                negotiation = co_await negotiate(life);
            }
            tried = true;
            // Built from the hub address reached after redirects and the token of the latest
            // negotiation.
            const QUrl connectUrl = url::connectUrl(negotiation.url, negotiation.connectionToken);
            const QString error = co_await openTransport(*type, connectUrl, life);
            if (error.isEmpty()) {
                opened = true;
                m_connectionId = negotiation.connectionId;
                break;
            }
            problems.append(QStringLiteral("%1 failed: %2").arg(name, error));
        }
        // No transport tried at all and every tried transport failing are reported with different
        // messages; the latter lists each reason, e.g. "'LongPolling' is disabled by the client.
        // WebSockets failed: …".
        if (!opened) {
            if (!tried)
                throw HubError(
                    QStringLiteral("None of the transports supported by the client are supported by the server."));
            throw HubError(QStringLiteral("Unable to connect to the server with any of the available transports. ")
                + problems.join(QLatin1Char(' ')));
        }
        co_await handshake(life);
    } catch (const HubError& error) {
        failure = error;
    }
    if (failure) {
        // When the connection was destroyed, nothing of it is touched; only the error is rethrown.
        if (!life.expired()) {
            // Returns the state to Disconnected and wakes any stop() waiting on this start.
            abortStart();
            logError(QStringLiteral("Failed to start the connection: ") + failure->message());
        }
        throw *failure;
    }
    // Cleared only on success: from here on, failures end the connection through closed().
    m_starting = false;
}

QCoro::Task<> HubConnection::stop()
{
    if (m_state == ConnectionState::Disconnected)
        co_return;
    const Life life = m_life;
    // Registered before anything can finish the connection, so even an end reached at once still
    // wakes this waiter.
    const auto idle = std::make_shared<Wakeup>();
    m_idleWaiters.push_back(idle);
    // During a start only the flag is set and start() woken; its throwIfStopped() throws and
    // abortStart() later wakes this waiter. In Disconnecting this call only waits.
    if (m_state == ConnectionState::Connecting) {
        m_stopRequested = true;
        Wakeup::fire(m_startWakeup);
    } else if (m_state == ConnectionState::Connected) {
        m_state = ConnectionState::Disconnecting;
        m_pingTimer.stop();
        m_serverTimeoutTimer.stop();
        // The close message goes out before the transport is closed; sendRecord() does not restart
        // the ping timer, since the state is no longer Connected.
        sendRecord(closeMessage);
        if (m_transport)
            m_transport->close();
    }
    // True when woken before stopGrace passed.
    const bool ended = co_await idle->wait(stopGrace);
    if (life.expired() || ended)
        co_return;
    // The transport did not confirm its end in time; end it here.
    if (m_state == ConnectionState::Disconnecting)
        finish({});
}

QCoro::Task<HubConnection::Negotiation> HubConnection::negotiate(Life life)
{
    // Cleared at each negotiation, so a bearer token from an earlier redirect chain is not sent to
    // the configured hub.
    m_authorization.clear();
    QUrl hub = m_url;
    for (int redirects = 0;; ++redirects) {
        if (redirects > maxRedirects)
            throw HubError(QStringLiteral("Negotiate redirection limit exceeded."));
        const QUrl address = url::negotiateUrl(hub);
        QNetworkRequest request(address);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain;charset=UTF-8"));
        if (!m_authorization.isEmpty())
            request.setRawHeader("Authorization", m_authorization);
        request.setTransferTimeout(static_cast<int>(m_options.requestTimeout.count()));
        const auto wakeup = std::make_shared<Wakeup>();
        // Published so stop() and the destructor can wake this wait.
        m_startWakeup = wakeup;
        QNetworkReply* reply = m_network->post(request, QByteArray());
        // Kept so abortStart() and the destructor can abort the request.
        m_pendingReply = reply;
        // Shared between the progress handler and this coroutine, which reads it after waking.
        const auto tooLarge = std::make_shared<bool>(false);
        // Weak, so a signal arriving after this wait is over fires nothing.
        connect(reply, &QNetworkReply::finished, this, [weak = std::weak_ptr<Wakeup>(wakeup)] { Wakeup::fire(weak); });
        // The answer is kept whole until it ends; a server must not make that unbounded.
        connect(reply, &QNetworkReply::downloadProgress, this,
            [weak = std::weak_ptr<Wakeup>(wakeup), tooLarge](qint64 received, qint64 total) {
                if (std::max(received, total) > maxNegotiationBytes) {
                    *tooLarge = true;
                    Wakeup::fire(weak);
                }
            });
        // No bound of its own: the request's transfer time-out ends the reply and fires finished.
        co_await wakeup->wait(noTimeout);
        // The Life check comes first; after destruction, throwIfStopped() would read a member of a
        // deleted object.
        throwIfGone(life);
        throwIfStopped();
        m_pendingReply = nullptr;
        reply->disconnect(this);
        reply->deleteLater();
        if (*tooLarge) {
            reply->abort();
            throw HubError(QStringLiteral("Failed to complete negotiation with the server: the answer is too large."));
        }
        // Woken without the reply having ended, so nothing can be read.
        if (!reply->isFinished()) {
            reply->abort();
            throw HubError(QStringLiteral("Failed to complete negotiation with the server: no answer."));
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // 0 means no HTTP status arrived, as on a connection error or a time-out.
        if (status == 0)
            throw HubError(QStringLiteral("Failed to complete negotiation with the server: ")
                + url::scrubbed(reply->errorString(), address));
        if (status != 200)
            throw HubError(QStringLiteral("Unexpected status code returned from negotiate '%1'").arg(status));
        QJsonParseError parseError {};
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            throw HubError(
                QStringLiteral("Failed to complete negotiation with the server: the answer is not a JSON object."));
        const QJsonObject answer = document.object();
        // The server's own message is thrown as it stands.
        if (answer.contains(QLatin1String("error")))
            throw HubError(answer.value(QLatin1String("error")).toString());
        // Only answers of the older ASP.NET SignalR server carry this field.
        if (answer.contains(QLatin1String("ProtocolVersion")))
            throw HubError(
                QStringLiteral("Detected a connection attempt to an ASP.NET SignalR Server. This client only "
                               "supports connecting to an ASP.NET Core SignalR Server."));
        // A redirect restarts negotiation at the new address. Its accessToken is sent as a bearer
        // token on the next negotiate and, through createTransport(), on the transport. A redirect
        // without a token keeps one set earlier in the same chain.
        if (answer.contains(QLatin1String("url"))) {
            const QUrl next(answer.value(QLatin1String("url")).toString());
            if (!next.isValid() || next.isRelative())
                throw HubError(QStringLiteral("The negotiation redirect does not hold an absolute URL."));
            hub = next;
            const QString accessToken = answer.value(QLatin1String("accessToken")).toString();
            if (!accessToken.isEmpty())
                m_authorization = QByteArrayLiteral("Bearer ") + accessToken.toUtf8();
            continue;
        }

        Negotiation negotiation;
        negotiation.url = hub;
        negotiation.connectionId = answer.value(QLatin1String("connectionId")).toString();
        // A missing negotiateVersion reads as 0, and the connection id then also serves as the
        // token.
        const int version = answer.value(QLatin1String("negotiateVersion")).toInt(0);
        negotiation.connectionToken
            = version >= 1 ? answer.value(QLatin1String("connectionToken")).toString() : negotiation.connectionId;
        if (negotiation.connectionToken.isEmpty())
            throw HubError(QStringLiteral("The negotiation answer carries no connection token."));
        // An entry that is not an object yields an empty name, which start() reports as not
        // supported.
        const QJsonArray available = answer.value(QLatin1String("availableTransports")).toArray();
        for (const QJsonValue& entry : available) {
            const QJsonObject object = entry.toObject();
            QStringList formats;
            for (const QJsonValue& format : object.value(QLatin1String("transferFormats")).toArray())
                formats.append(format.toString());
            negotiation.transports.append({ object.value(QLatin1String("transport")).toString(), formats });
        }
        co_return negotiation;
    }
}

// Returns an empty string when the transport opened and an error text when it did not; it throws
// only when the object is gone, stop() was called, or a start error was recorded.
QCoro::Task<QString> HubConnection::openTransport(TransportType type, const QUrl& connectUrl, Life life)
{
    struct Outcome {
        bool opened = false;
        bool closed = false;
        QString error;
    };
    // Shared with the two handlers so their results survive until this coroutine reads them.
    const auto outcome = std::make_shared<Outcome>();
    const auto wakeup = std::make_shared<Wakeup>();
    const std::weak_ptr<Wakeup> weak = wakeup;
    m_startWakeup = wakeup;
    // Reset for each attempt, so bytes or a handshake state left by a failed transport do not
    // carry over.
    m_buffer.clear();
    m_handshakeDone = false;
    Transport* transport = createTransport(type);
    // Set before open(), because onTransportData() ignores data while m_transport is null.
    m_transport = transport;
    // Bytes may follow the opening before this coroutine resumes; they are kept, not lost.
    connect(transport, &Transport::received, this, &HubConnection::onTransportData);
    const QMetaObject::Connection onOpened = connect(transport, &Transport::opened, this, [outcome, weak] {
        outcome->opened = true;
        Wakeup::fire(weak);
    });
    const QMetaObject::Connection onClosed
        = connect(transport, &Transport::closed, this, [outcome, weak](const QString& error) {
              outcome->closed = true;
              outcome->error = error;
              Wakeup::fire(weak);
          });
    transport->open(connectUrl);
    // An open that neither opens nor closes within requestTimeout ends as "did not open in time".
    co_await wakeup->wait(m_options.requestTimeout);
    throwIfGone(life);
    throwIfStopped();
    if (!m_startError.isEmpty())
        throw HubError(m_startError); // an unacceptable answer came before the handshake was sent
    disconnect(onOpened);
    disconnect(onClosed);
    // A transport that opened and then closed before this resumed counts as failed.
    if (outcome->opened && !outcome->closed) {
        m_transportType = type;
        co_return QString();
    }
    // On failure the transport is dropped, and its signals no longer reach this object.
    m_transport = nullptr;
    transport->disconnect(this);
    transport->deleteLater();
    if (outcome->closed)
        co_return outcome->error.isEmpty() ? QStringLiteral("The transport closed while opening.") : outcome->error;
    co_return QStringLiteral("The transport did not open in time.");
}

QCoro::Task<> HubConnection::handshake(Life life)
{
    // From here on a closing transport runs finish(), which hands the error to start().
    connect(m_transport, &Transport::closed, this, &HubConnection::onTransportClosed);
    const auto wakeup = std::make_shared<Wakeup>();
    m_startWakeup = wakeup;
    // The server has this long to answer the handshake, as for any later message.
    armServerTimeout();
    sendRecord(handshakeRequest);
    // The answer or an error may already have been handled, because onTransportData() treats the
    // first record as the handshake answer as soon as it arrives.
    if (!m_handshakeDone && m_startError.isEmpty()) {
        // Bounded by the server time-out armed above, whose expiry ends the wait through finish().
        co_await wakeup->wait(noTimeout);
        throwIfGone(life);
        throwIfStopped();
    }
    if (!m_startError.isEmpty())
        throw HubError(m_startError);
    if (!m_handshakeDone || m_state != ConnectionState::Connected)
        throw HubError(QStringLiteral("The connection closed during the handshake."));
}

Transport* HubConnection::createTransport(TransportType type)
{
    // Carries the authorization left by the last negotiation, so a redirect's token reaches the
    // transport.
    Transport::Context context { m_network, m_authorization, m_options.requestTimeout };
    switch (type) {
    case TransportType::WebSockets:
        return new WebSocketTransport(std::move(context), this);
    case TransportType::ServerSentEvents:
        return new ServerSentEventsTransport(std::move(context), this);
    case TransportType::LongPolling:
        break;
    }
    // Long polling, and any value the switch does not match, get the long-polling transport.
    return new LongPollingTransport(std::move(context), this);
}

void HubConnection::throwIfGone(const Life& life)
{
    if (life.expired())
        throw HubError(QStringLiteral("The connection was destroyed before it started."));
}

void HubConnection::throwIfStopped() const
{
    if (m_stopRequested)
        throw HubError(QStringLiteral("The connection was stopped before it started."));
}

// Undoes a failed start without emitting closed(): it drops the pending negotiation and the
// transport, clears the start flags, returns to Disconnected and wakes stop() waiters.
void HubConnection::abortStart()
{
    if (QNetworkReply* reply = m_pendingReply) {
        m_pendingReply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    if (m_transport) {
        Transport* transport = std::exchange(m_transport, nullptr);
        transport->disconnect(this);
        transport->close();
        transport->deleteLater();
    }
    m_pingTimer.stop();
    m_serverTimeoutTimer.stop();
    m_buffer.clear();
    m_handshakeDone = false;
    m_starting = false;
    m_stopRequested = false;
    m_state = ConnectionState::Disconnected;
    wakeIdleWaiters();
}

void HubConnection::wakeIdleWaiters()
{
    // Taken out first, so a waiter registered while these fire waits for the next return to
    // Disconnected.
    const std::vector<std::weak_ptr<Wakeup>> waiters = std::exchange(m_idleWaiters, {});
    for (const std::weak_ptr<Wakeup>& waiter : waiters)
        Wakeup::fire(waiter);
}

void HubConnection::onTransportData(const QByteArray& data)
{
    // Data that arrives after the transport was dropped is ignored.
    if (!m_transport)
        return;
    // Returns only whole records; a partial record stays buffered until its separator arrives.
    const QList<QByteArray> records = m_buffer.append(data);
    if (m_buffer.overflowed()) {
        finish(QStringLiteral("Received a hub message larger than %1 bytes or without its record separator.")
                   .arg(RecordBuffer::maxRecordBytes));
        return;
    }
    // Only a whole record counts as a sign of life: a server trickling bytes of one that never ends
    // must still run into the time-out.
    if (!records.isEmpty() && (m_state == ConnectionState::Connected || m_starting))
        armServerTimeout();
    // A handler may delete the connection, so the Life is checked after each message.
    const Life life = m_life;
    for (const QByteArray& record : records) {
        // The first record is the handshake answer, and later records of the same chunk go to the
        // handlers at once.
        if (!m_handshakeDone) {
            // A rejection has already gone through finish(), so the rest of the chunk is dropped.
            if (!handleHandshakeAnswer(record))
                return;
            continue;
        }
        handleMessage(record);
        if (life.expired() || !m_transport || m_state != ConnectionState::Connected)
            return;
    }
}

void HubConnection::armServerTimeout()
{
    // A hub sends no pings over long polling: once the handshake is answered, each poll it answers
    // is the sign of life, and a poll that gets no answer fails by itself. The handshake itself stays
    // bounded.
    if (m_transportType == TransportType::LongPolling && m_handshakeDone) {
        // With long polling, the timer is stopped here rather than rearmed.
        m_serverTimeoutTimer.stop();
        return;
    }
    m_serverTimeoutTimer.start(m_options.serverTimeout);
}

void HubConnection::onTransportClosed(const QString& error)
{
    // A close during Disconnecting is the expected end after stop() and is reported as clean.
    finish(m_state == ConnectionState::Disconnecting ? QString() : error);
}

bool HubConnection::handleHandshakeAnswer(const QByteArray& record)
{
    const HandshakeAnswer answer = readHandshakeAnswer(record);
    if (!answer.accepted) {
        finish(answer.error);
        return false;
    }
    m_handshakeDone = true;
    // Connected before start() resumes; m_starting is still set, so a failure in between still
    // goes to start().
    m_state = ConnectionState::Connected;
    // m_handshakeDone is now true, so over long polling this stops the time-out instead of
    // rearming it.
    armServerTimeout();
    m_pingTimer.start(m_options.keepAliveInterval);
    Wakeup::fire(m_startWakeup);
    return true;
}

void HubConnection::handleMessage(const QByteArray& record)
{
    const HubMessage message = readHubMessage(record);
    switch (message.kind) {
    case HubMessage::Kind::Invalid:
    case HubMessage::Kind::Close:
        // A close message without an error ends the connection cleanly; an invalid record ends it
        // with the reader's error.
        finish(message.error);
        return;
    case HubMessage::Kind::Invocation: {
        // A copy: a handler may add handlers, stop the connection or delete it.
        const std::vector<std::shared_ptr<Handler>> handlers = m_handlers.value(message.target.toLower());
        const Life life = m_life;
        for (const std::shared_ptr<Handler>& handler : handlers) {
            (*handler)(message.arguments);
            // A handler that ended or deleted the connection stops the dispatch; the rest of the
            // handlers do not run.
            if (life.expired() || m_state != ConnectionState::Connected)
                return;
        }
        // A string id means the server awaits a completion (record type 3); it is sent after every
        // handler has run.
        if (message.invocationId.isString()) {
            // Handlers return nothing, so a server waiting for a result gets this answer.
            QJsonObject completion;
            completion.insert(QLatin1String("type"), 3);
            completion.insert(QLatin1String("invocationId"), message.invocationId);
            completion.insert(QLatin1String("error"), QStringLiteral("Client didn't provide a result."));
            sendRecord(QJsonDocument(completion).toJson(QJsonDocument::Compact));
        }
        return;
    }
    case HubMessage::Kind::Other:
        return;
    }
}

void HubConnection::sendRecord(const QByteArray& json)
{
    // Nothing is sent once the transport is gone, e.g. after finish().
    if (!m_transport)
        return;
    m_transport->send(json + RecordBuffer::separator);
    // Restarted only while Connected, so neither the handshake request nor the close message
    // schedules a ping.
    if (m_state == ConnectionState::Connected)
        m_pingTimer.start(m_options.keepAliveInterval);
}

void HubConnection::finish(const QString& error)
{
    // A second call after the end does nothing, so closed() is emitted at most once per
    // connection.
    if (m_state == ConnectionState::Disconnected)
        return;
    m_pingTimer.stop();
    m_serverTimeoutTimer.stop();
    if (m_transport) {
        Transport* transport = std::exchange(m_transport, nullptr);
        // Disconnected before close(), so the transport's closed signal cannot call back into
        // finish().
        transport->disconnect(this);
        transport->close();
        transport->deleteLater();
    }
    m_buffer.clear();
    m_handshakeDone = false;
    if (m_starting) {
        // start() is waiting: it reports the failure.
        if (m_startError.isEmpty())
            m_startError = error.isEmpty() ? QStringLiteral("The connection closed during the handshake.") : error;
        Wakeup::fire(m_startWakeup);
        return;
    }
    m_state = ConnectionState::Disconnected;
    if (!error.isEmpty())
        logError(QStringLiteral("Connection closed with an error: ") + error);
    // Waiters are woken before closed() is emitted.
    wakeIdleWaiters();
    Q_EMIT closed(error);
}

void HubConnection::logError(const QString& line) const
{
    // A logger given in the options takes every line; otherwise it goes to the "signalr" logging
    // category as a warning.
    if (m_options.logError)
        m_options.logError(line);
    else
        qCWarning(lcSignalR).noquote() << line;
}

} // namespace signalr
