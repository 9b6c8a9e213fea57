#pragma once

#include "lib/signalr/Transport.h"

#include <QWebSocket>

namespace signalr {

// Records travel as text messages of one WebSocket at the hub address (ws/wss).
class WebSocketTransport final : public Transport {
    Q_OBJECT
public:
    explicit WebSocketTransport(Context context, QObject* parent = nullptr);
    ~WebSocketTransport() override;

    [[nodiscard]] TransportType type() const override { return TransportType::WebSockets; }
    void open(const QUrl& url) override;
    void send(const QByteArray& data) override;
    void close() override;

private:
    void onDisconnected();

    QWebSocket m_socket;
    QUrl m_url;
    bool m_opened = false;
    bool m_closing = false;
    bool m_closeHandshake = false;
    bool m_finished = false;
    QString m_socketError;
};

} // namespace signalr
