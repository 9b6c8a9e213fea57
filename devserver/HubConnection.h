#pragma once

#include "devserver/HttpResponder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QWebSocket;

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

// One SignalR connection of the hub with the JSON protocol over one of the three transports:
// handshake, record-separator framing, pings, close messages and the long-polling queue.
class HubConnection final : public QObject {
    Q_OBJECT

public:
    enum class Transport { None, WebSockets, ServerSentEvents, LongPolling };

    struct Limits {
        qint64 pingMs = 15'000;
        qint64 clientTimeoutMs = 30'000;
        qint64 handshakeTimeoutMs = 15'000;
        qint64 pollTimeoutMs = 90'000;
        qint64 unstartedTimeoutMs = 30'000;
        qint64 dropAfterMs = 0; // injected fault; 0: never
    };

    static constexpr char recordSeparator = '\x1e';
    static constexpr qsizetype maxMessageBytes = 64 * 1024;

    HubConnection(const QString& key, const QString& connectionId, qint64 userId, qint64 tokenExpiresMs,
        const Clock& clock, const Limits& limits, QObject* parent = nullptr);
    ~HubConnection() override;

    [[nodiscard]] const QString& key() const { return m_key; }
    [[nodiscard]] const QString& connectionId() const { return m_connectionId; }
    [[nodiscard]] qint64 userId() const { return m_userId; }
    [[nodiscard]] Transport transport() const { return m_transport; }
    [[nodiscard]] bool isReady() const { return m_handshakeDone && !m_closing; }

    void reserve(Transport transport, qint64 nowMs);
    void setTokenExpiry(qint64 expiresMs) { m_tokenExpiresMs = expiresMs; }
    // The token comes `ms` closer to its expiry (POST /dev/clock).
    void ageToken(qint64 ms) { m_tokenExpiresMs -= ms; }

    void attachWebSocket(QWebSocket* socket, qint64 nowMs);
    void attachEventStream(const HttpResponder& responder, qint64 nowMs);
    void poll(const HttpResponder& responder, qint64 nowMs);
    void terminate();
    void receive(const QByteArray& bytes, qint64 nowMs);

    // Sends one hub message (JSON text without the separator) once the handshake is done.
    void sendMessage(const QByteArray& json);
    // Sends a close message carrying `error` (none when empty) and ends the connection.
    void close(const QString& error, bool allowReconnect = false);
    // Ends the connection without a word, as a network failure would.
    void drop();
    void tick(qint64 nowMs);

Q_SIGNALS:
    // The connection is over; the hub forgets it.
    void finished();

private:
    void handleMessage(const QByteArray& message);
    void write(const QByteArray& frame);
    void flushPoll();
    void finish();

    const Clock& m_clock;
    QString m_key;
    QString m_connectionId;
    qint64 m_userId;
    qint64 m_tokenExpiresMs;
    Limits m_limits;
    Transport m_transport = Transport::None;
    qint64 m_createdMs;
    qint64 m_startedMs = 0;
    qint64 m_lastReceivedMs = 0;
    qint64 m_lastSentMs = 0;
    bool m_handshakeDone = false;
    // The client time-out runs from the first message after the handshake, as in ASP.NET Core.
    bool m_heardSinceHandshake = false;
    bool m_closing = false;
    bool m_finished = false;
    QByteArray m_input;

    QPointer<QWebSocket> m_webSocket;
    HttpResponder m_stream;
    // Long polling.
    bool m_pollStarted = false;
    HttpResponder m_poll;
    qint64 m_pollSinceMs = 0;
    qint64 m_closedAtMs = 0;
    QByteArray m_queue;
};

} // namespace dorvik::devserver
