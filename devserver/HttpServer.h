#pragma once

#include "devserver/HttpConnection.h"

#include <QObject>
#include <QTcpServer>
#include <QWebSocketServer>

#include <QWebSocket>

#include <memory>

namespace dorvik::devserver {

// Listens on 127.0.0.1, runs one HttpConnection per client and passes WebSocket upgrades that the
// dispatcher accepted on to Qt's WebSocket server. Plain HTTP unless useTls() was called.
class HttpServer final : public QObject {
    Q_OBJECT

public:
    explicit HttpServer(HttpConnection::Dispatch dispatch, QObject* parent = nullptr);

    // Serves HTTPS with the certificate chain and key of these PEM files; call before listen().
    [[nodiscard]] bool useTls(const QString& certificateFile, const QString& keyFile, QString* error);
    [[nodiscard]] bool isTls() const { return m_tls; }
    [[nodiscard]] bool listen(quint16 port);
    [[nodiscard]] quint16 port() const { return m_tcp->serverPort(); }
    [[nodiscard]] QString errorString() const { return m_tcp->errorString(); }

Q_SIGNALS:
    // A WebSocket whose upgrade the dispatcher accepted; the receiver owns it.
    void webSocketConnected(QWebSocket* socket);

private:
    void onNewConnection();

    HttpConnection::Dispatch m_dispatch;
    std::unique_ptr<QTcpServer> m_tcp;
    bool m_tls = false;
    QWebSocketServer m_webSockets;
};

} // namespace dorvik::devserver
