/*
 * Accepts localhost connections, either plain or TLS, and wraps each accepted socket in an
 * HttpConnection that shares the dispatcher. Sockets handed over for a WebSocket upgrade go to a
 * QWebSocketServer, whose finished sockets are re-emitted through webSocketConnected. useTls
 * replaces the listening server with a TLS one, so it has to run before listen, which binds
 * whichever server m_tcp holds at that moment.
 */
#include "devserver/HttpServer.h"

#include <QFile>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace dorvik::devserver {

HttpServer::HttpServer(HttpConnection::Dispatch dispatch, QObject* parent)
    : QObject(parent)
    , m_dispatch(std::move(dispatch))
    , m_tcp(std::make_unique<QTcpServer>())
    , m_webSockets(QStringLiteral("dorvik-devserver"), QWebSocketServer::NonSecureMode)
{
    // This connects only the plain server built here; useTls connects its own replacement
    // separately.
    connect(m_tcp.get(), &QTcpServer::newConnection, this, &HttpServer::onNewConnection);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_webSockets.nextPendingConnection())
            Q_EMIT webSocketConnected(socket);
    });
}

bool HttpServer::useTls(const QString& certificateFile, const QString& keyFile, QString* error)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(certificateFile);
        return false;
    }
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(keyFile, keyIn.errorString());
        return false;
    }
    // At most 1 MiB of the key file is read.
    const QByteArray pem = keyIn.read(1024 * 1024);
    // The key is tried as EC first, then as RSA, both as PEM without a passphrase; it is still
    // null only if neither parse succeeded.
    QSslKey key(pem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted EC or RSA private key in %1").arg(keyFile);
        return false;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(tls);
    // A TLS connection is pending only once its handshake is done.
    connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, &HttpServer::onNewConnection);
    // This destroys the plain server made in the constructor, along with its signal connection.
    m_tcp = std::move(server);
    m_tls = true;
    return true;
}

bool HttpServer::listen(quint16 port)
{
    m_tcp->setMaxPendingConnections(512);
    return m_tcp->listen(QHostAddress::LocalHost, port);
}

void HttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_tcp->nextPendingConnection()) {
        // Each connection is parented to the server, so at the latest it is destroyed with it. The
        // upgrade callback passes the raw socket to the WebSocket server, which answers the
        // handshake.
        new HttpConnection(
            socket, m_dispatch, [this](QTcpSocket* upgraded) { m_webSockets.handleConnection(upgraded); }, this);
    }
}

} // namespace dorvik::devserver
