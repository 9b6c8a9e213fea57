#include "devserver/HttpServer.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace dorvik::devserver {

HttpServer::HttpServer(HttpConnection::Dispatch dispatch, QObject* parent)
    : QObject(parent)
    , m_dispatch(std::move(dispatch))
    , m_webSockets(QStringLiteral("dorvik-devserver"), QWebSocketServer::NonSecureMode)
{
    connect(&m_tcp, &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_webSockets.nextPendingConnection())
            Q_EMIT webSocketConnected(socket);
    });
}

bool HttpServer::listen(quint16 port)
{
    m_tcp.setMaxPendingConnections(512);
    return m_tcp.listen(QHostAddress::LocalHost, port);
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_tcp.nextPendingConnection()) {
        new HttpConnection(
            socket, m_dispatch, [this](QTcpSocket* upgraded) { m_webSockets.handleConnection(upgraded); }, this);
    }
}

} // namespace dorvik::devserver
