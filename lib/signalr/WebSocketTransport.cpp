/*
 * Adapts a QWebSocket to the Transport interface. open turns an http or https hub URL into ws or
 * wss and adds the context's Authorization header. Incoming text and binary messages are both
 * re-emitted as received bytes, and send writes text only between the connected signal and a call
 * to close. Four flags record progress: connected, local close requested, close handshake seen and
 * finished. onDisconnected reads them once to emit a single closed signal, with an empty string
 * for a clean end or an error text otherwise.
 */
#include "lib/signalr/WebSocketTransport.h"

#include "lib/signalr/HubUrl.h"
#include "lib/signalr/RecordBuffer.h"

#include <QNetworkRequest>

namespace signalr {

// Each connection uses this as its context object, so the lambdas stop being called once the
// transport is destroyed.
WebSocketTransport::WebSocketTransport(Context context, QObject* parent)
    : Transport(std::move(context), parent)
{
    // A message holds whole records; Qt's own limits (about 2 GiB) would let a server fill the memory.
    m_socket.setMaxAllowedIncomingMessageSize(RecordBuffer::maxRecordBytes + 1);
    m_socket.setMaxAllowedIncomingFrameSize(RecordBuffer::maxRecordBytes + 1);
    // m_opened gates send and lets onDisconnected tell a connection that never opened from one
    // that was lost later.
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        m_opened = true;
        Q_EMIT opened();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
        [this](const QString& text) { Q_EMIT received(text.toUtf8()); });
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray& bytes) { Q_EMIT received(bytes); });
    // The error text is only stored here, not emitted; onDisconnected uses it only when the socket
    // never connected.
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        [this](QAbstractSocket::SocketError) { m_socketError = url::scrubbed(m_socket.errorString(), m_url); });
    // Emitted for a close handshake (ours or the server's), not when the connection is simply lost.
    connect(&m_socket, &QWebSocket::aboutToClose, this, [this] { m_closeHandshake = true; });
    connect(&m_socket, &QWebSocket::disconnected, this, &WebSocketTransport::onDisconnected);
}

WebSocketTransport::~WebSocketTransport()
{
    // Disconnecting first keeps a disconnected signal raised by abort from reaching onDisconnected
    // while the object is being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

void WebSocketTransport::open(const QUrl& hubUrl)
{
    m_url = hubUrl;
    if (m_url.scheme() == QLatin1String("https"))
        m_url.setScheme(QStringLiteral("wss"));
    else if (m_url.scheme() == QLatin1String("http"))
        m_url.setScheme(QStringLiteral("ws"));
    QNetworkRequest request(m_url);
    // An empty authorization value means no header is sent at all.
    if (!m_context.authorization.isEmpty())
        request.setRawHeader("Authorization", m_context.authorization);
    m_socket.open(request);
}

void WebSocketTransport::send(const QByteArray& data)
{
    // Data given before connected, or after close was asked, is dropped rather than queued. The
    // bytes are decoded as UTF-8 and sent as one text frame.
    if (m_opened && !m_closing)
        m_socket.sendTextMessage(QString::fromUtf8(data));
}

void WebSocketTransport::close()
{
    if (m_finished)
        return;
    // This is set before closing so that onDisconnected treats the ending as requested and reports
    // no error.
    m_closing = true;
    // A socket that is not connected is not waited on, so the ending is reported right away.
    if (m_socket.state() == QAbstractSocket::UnconnectedState) {
        onDisconnected();
        return;
    }
    m_socket.close(QWebSocketProtocol::CloseCodeNormal);
}

void WebSocketTransport::onDisconnected()
{
    if (m_finished)
        return;
    m_finished = true;
    QString error;
    // Worked cases: a socket that never connected gives "could not be opened", with the socket
    // error when there is one. A lost link with no handshake gives the 1006 text. A server close
    // with code 1008 and reason "policy" gives "status code: 1008 (policy)." Our own close or a
    // normal code gives an empty string.
    if (!m_opened) {
        error = m_socketError.isEmpty() ? QStringLiteral("The WebSocket could not be opened.")
                                        : QStringLiteral("The WebSocket could not be opened: ") + m_socketError;
    } else if (!m_closing && !m_closeHandshake) {
        error = QStringLiteral("WebSocket closed with status code: 1006 (no reason given).");
    } else if (!m_closing && m_socket.closeCode() != QWebSocketProtocol::CloseCodeNormal) {
        error = QStringLiteral("WebSocket closed with status code: %1 (%2).")
                    .arg(static_cast<int>(m_socket.closeCode()))
                    .arg(m_socket.closeReason().isEmpty() ? QStringLiteral("no reason given") : m_socket.closeReason());
    }
    Q_EMIT closed(error);
}

} // namespace signalr
