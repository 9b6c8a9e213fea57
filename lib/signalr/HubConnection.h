#pragma once

#include "lib/signalr/HubConnectionOptions.h"
#include "lib/signalr/HubError.h"
#include "lib/signalr/RecordBuffer.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace signalr {

class Transport;
class Wakeup;

// A client connection to an ASP.NET Core SignalR hub speaking the JSON hub protocol: negotiation,
// the WebSockets, Server-Sent Events and long-polling transports in the server's order, keep-alive
// pings and the server time-out. It never reconnects by itself. The hub address's query (for
// instance a token) travels on every request and is never logged.
class HubConnection final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QJsonArray& arguments)>;

    explicit HubConnection(QUrl url, HubConnectionOptions options = {}, QObject* parent = nullptr);
    // Stops without emitting closed(); a start() still waiting ends with a HubError.
    ~HubConnection() override;

    // Handlers of one target run in the order added; target names match case-insensitively.
    // Messages that arrive together with the handshake answer reach them before start() returns.
    void on(const QString& target, Handler handler);
    // Negotiates, opens a transport and completes the handshake; throws HubError on failure.
    QCoro::Task<> start();
    // Ends the connection cleanly (closed() with an empty error); a start() in progress fails.
    QCoro::Task<> stop();

    [[nodiscard]] ConnectionState state() const { return m_state; }
    // The transport in use; meaningful while connected.
    [[nodiscard]] TransportType transport() const { return m_transportType; }
    // The public identity the server gave this connection (empty before the first negotiation).
    [[nodiscard]] QString connectionId() const { return m_connectionId; }

Q_SIGNALS:
    // Once for every start() that succeeded, when that connection ends; empty for a clean end.
    void closed(const QString& error);

private:
    struct Negotiation;
    using Life = std::weak_ptr<int>;

    QCoro::Task<Negotiation> negotiate(Life life);
    QCoro::Task<QString> openTransport(TransportType type, const QUrl& connectUrl, Life life);
    QCoro::Task<> handshake(Life life);
    Transport* createTransport(TransportType type);
    // Throw when the object is gone (touching nothing of it) or when stop() cancelled the start.
    static void throwIfGone(const Life& life);
    void throwIfStopped() const;
    void abortStart();
    void wakeIdleWaiters();
    void armServerTimeout();

    void onTransportData(const QByteArray& data);
    void onTransportClosed(const QString& error);
    bool handleHandshakeAnswer(const QByteArray& record);
    void handleMessage(const QByteArray& record);
    void sendRecord(const QByteArray& json);
    void fail(const QString& error);
    // Tears the transport down and ends the connection: either the pending start() fails with
    // `error` or closed(error) is emitted.
    void finish(const QString& error);
    void logError(const QString& line) const;

    QUrl m_url;
    HubConnectionOptions m_options;
    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QByteArray m_authorization; // set only by a negotiation redirect
    ConnectionState m_state = ConnectionState::Disconnected;
    TransportType m_transportType = TransportType::WebSockets;
    QString m_connectionId;
    Transport* m_transport = nullptr; // owned
    QHash<QString, std::vector<std::shared_ptr<Handler>>> m_handlers; // by lower-case target
    RecordBuffer m_buffer;
    bool m_handshakeDone = false;
    bool m_starting = false; // a start() is running: failures go to it, not to closed()
    bool m_stopRequested = false;
    QString m_startError;
    QPointer<QNetworkReply> m_pendingReply; // the negotiation in flight
    std::weak_ptr<Wakeup> m_startWakeup;
    std::vector<std::weak_ptr<Wakeup>> m_idleWaiters; // woken when the state returns to Disconnected
    QTimer m_pingTimer;
    QTimer m_serverTimeoutTimer;
    std::shared_ptr<int> m_life = std::make_shared<int>(0); // expires when the destructor begins
};

} // namespace signalr
