/*
 * Serves scripted HTTP answers on a loopback port. Each connection gets its own buffer that
 * collects bytes until the head and the announced body are in; the request is then parsed,
 * recorded and passed to the handler, and the returned Response decides how the answer goes out. A
 * hanging or stalled answer leaves the socket open. A generated body is written in chunks as the
 * socket drains, through writeGenerated. Any other answer is written at once and the connection
 * closed.
 */
#include "tests/support/ScriptedHttpServer.h"

#include <QTcpSocket>

#include <algorithm>

namespace dorvik::test {

QByteArray ScriptedHttpServer::Request::header(const QByteArray& name) const
{
    // Names match without regard to case; the first header with that name wins, and a missing one
    // gives an empty array.
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

ScriptedHttpServer::ScriptedHttpServer(QObject* parent)
    : QObject(parent)
{
    // Starts from a default Response (status 200, empty body, JSON content type), so a request
    // arriving before any script is still answered.
    always({});
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
}

QString ScriptedHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void ScriptedHttpServer::always(Response response)
{
    m_handler = [response](const Request&) { return response; };
}

void ScriptedHttpServer::onConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        // Shared with the readyRead lambda, so bytes from several reads build up per connection.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            // Without the blank line the head is not complete yet; wait for more data.
            if (headerEnd < 0)
                return;
            Request request;
            const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
            // The request line is split on spaces into method and target; a missing part becomes
            // empty.
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.target = first.value(1);
            qsizetype length = 0;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                // Lines with no name before a colon are skipped.
                if (colon <= 0)
                    continue;
                const QByteArray name = line.left(colon).trimmed();
                const QByteArray value = line.mid(colon + 1).trimmed();
                request.headers.emplace_back(name, value);
                if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                    length = value.toLongLong();
            }
            // A head ending at offset 100 with Content-Length 20 needs 124 bytes (100, plus 4 for
            // the blank line, plus 20) before the request counts as complete.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            request.body = buffer->mid(headerEnd + 4, length);
            // Cleared so the next readyRead on this socket starts a fresh request.
            buffer->clear();
            m_requests.append(request);
            const Response response = m_handler(request);
            // Emitted after the request is appended, so a listener already finds it in requests().
            Q_EMIT requestReceived();
            // No answer at all; the socket stays open until the client gives up.
            if (response.hang)
                return;
            QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Scripted\r\n";
            if (!response.contentType.isEmpty())
                out += "Content-Type: " + response.contentType + "\r\n";
            for (const auto& [n, v] : response.headers)
                out += n + ": " + v + "\r\n";
            const qint64 bodyLength
                = response.generatedBodySize >= 0 ? response.generatedBodySize : response.body.size();
            // Without Content-Length the client can only find the end of the body when the
            // connection closes.
            if (response.announceLength)
                out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
            out += "Connection: close\r\n\r\n";
            if (response.stallAfterHead) {
                socket->write(out);
                return;
            }
            if (response.generatedBodySize >= 0) {
                socket->write(out);
                // Shared with the bytesWritten connection, which calls writeGenerated again each
                // time the socket drains.
                auto left = std::make_shared<qint64>(response.generatedBodySize);
                connect(
                    socket, &QTcpSocket::bytesWritten, this, [this, socket, left] { writeGenerated(socket, left); });
                writeGenerated(socket, left);
                return;
            }
            // The body is cut here while Content-Length still announces its whole length.
            const QByteArray body = response.cutAfter >= 0 ? response.body.left(response.cutAfter) : response.body;
            m_bodyBytesWritten += body.size();
            socket->write(out + body);
            socket->disconnectFromHost();
        });
    }
}

void ScriptedHttpServer::writeGenerated(QTcpSocket* socket, std::shared_ptr<qint64> left)
{
    // Keep about a megabyte queued: enough to keep the line busy, little enough to stay out of memory.
    constexpr qint64 chunk = 256 * 1024;
    // Queues 256 KiB chunks while the socket is connected and fewer than four chunks are waiting.
    // With 600 KiB left and nothing drained, one call writes 256, 256, then 88.
    while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * chunk) {
        const qint64 n = std::min(chunk, *left);
        socket->write(QByteArray(n, ' '));
        *left -= n;
        m_bodyBytesWritten += n;
    }
    // Closes only once every byte has been generated and flushed; until then the next bytesWritten
    // brings the call back.
    if (*left == 0 && socket->bytesToWrite() == 0)
        socket->disconnectFromHost();
}

} // namespace dorvik::test
