/*
 * A local HTTP server for tests that parses each request by hand, records it and answers it. An
 * upgrade to WebSocket is instead either handed on to a QWebSocketServer or refused. onConnection
 * wires each new TCP socket to onReadyRead, which waits until the headers, and for plain requests
 * the whole body, have arrived. The handler's Response chooses between a reply with a length, no
 * reply at all, or a streamed body that writeStream and endStream later extend and close. Recorded
 * requests are kept in m_requests, which count queries by method and path.
 */
#include "tests/lib/signalr/ScriptedHub.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace signalr::test {

namespace {

// Supplies only the phrase after the status code on the status line. Codes not listed get a
// generic word.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

// Names compare without regard to case, and the first matching header wins. An absent header gives
// an empty value.
QByteArray ScriptedHub::Request::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString ScriptedHub::Request::path() const
{
    // The target up to, but not including, the first '?', or the whole target if there is none.
    // For example, "/hub?id=1" gives "/hub".
    return QString::fromLatin1(target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?')));
}

QByteArray ScriptedHub::Request::rawQuery() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

bool ScriptedHub::Request::isUpgrade() const
{
    // The value is lowercased so that forms such as "WebSocket" also match.
    return header("upgrade").toLower().contains("websocket");
}

ScriptedHub::ScriptedHub(QObject* parent)
    : QObject(parent)
    , m_webSockets(QStringLiteral("scripted hub"), QWebSocketServer::NonSecureMode)
{
    // Port 0 lets the system choose a free port, which baseUrl reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHub::onConnection);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_webSockets.nextPendingConnection()) {
            // The socket is parented to the hub, so it is freed with the hub unless it is deleted
            // earlier.
            socket->setParent(this);
            Q_EMIT webSocketAccepted(socket);
        }
    });
}

QString ScriptedHub::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

int ScriptedHub::count(const QByteArray& method, const QString& path) const
{
    int n = 0;
    for (const Request& request : m_requests)
        n += request.method == method && request.path() == path && !request.isUpgrade() ? 1 : 0;
    return n;
}

void ScriptedHub::writeStream(const QByteArray& bytes)
{
    // Acts on the latest streamed socket only, and does nothing before any streamed response.
    if (m_stream) {
        m_stream->write(bytes);
        m_stream->flush();
    }
}

void ScriptedHub::endStream()
{
    if (m_stream)
        m_stream->disconnectFromHost();
}

void ScriptedHub::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Plain sockets free themselves once the client disconnects.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ScriptedHub::onReadyRead(QTcpSocket* socket)
{
    // Peek only: an accepted upgrade hands the untouched bytes to the WebSocket server.
    const QByteArray buffer = socket->peek(socket->bytesAvailable());
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    // Headers not complete yet: the next readyRead peeks the whole buffer again from the start.
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({ name, value });
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            contentLength = value.toLongLong();
    }
    if (request.isUpgrade()) {
        m_requests.append(request);
        // The upgrade callback returns 0 to accept, or else the status to refuse with. Without a
        // callback the answer is 404.
        const int refusal = m_upgrade ? m_upgrade(request) : 404;
        // Detaching ends readyRead delivery to onReadyRead, so the socket is handled only once.
        socket->disconnect(this);
        if (refusal == 0) {
            m_webSockets.handleConnection(socket);
            return;
        }
        socket->readAll();
        socket->write("HTTP/1.1 " + QByteArray::number(refusal) + ' ' + reasonPhrase(refusal)
            + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    // Waits for the whole body. For example, headers ending at offset 100 with Content-Length 50
    // need 154 bytes.
    if (buffer.size() < headerEnd + 4 + contentLength)
        return;
    // Consumes the headers and the blank line, leaving exactly the body to read next.
    socket->read(headerEnd + 4);
    request.body = socket->read(contentLength);
    m_requests.append(request);
    socket->disconnect(this);
    const Response response = m_handler ? m_handler(request) : Response { 404, {}, "text/plain", false };
    // The socket is left open with no reply until the client gives up or closes it.
    if (response.hang)
        return;
    if (response.stream) {
        // No length: the body lasts until the connection closes.
        socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
            + "\r\nContent-Type: " + response.contentType + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n"
            + response.body);
        socket->flush();
        // A later streamed response replaces this one, after which writeStream no longer reaches
        // the earlier socket.
        m_stream = socket;
        return;
    }
    socket->write("HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
        + "\r\nContent-Type: " + response.contentType + "\r\nContent-Length: "
        + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n" + response.body);
    // disconnectFromHost sends whatever is still buffered before closing.
    socket->disconnectFromHost();
}

} // namespace signalr::test
