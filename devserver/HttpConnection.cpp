/*
 * Runs one HTTP/1.1 connection over a QTcpSocket. Bytes are buffered and parsed one request at a
 * time, and each request goes to the dispatch callback with an HttpResponder carrying a sequence
 * number. The responder later calls send, beginStream and writeStream, closeFor or upgrade, which
 * act only while that number is current. The flags m_busy, m_streaming, m_closing and m_handedOver
 * gate reading. A socket transaction held from a request's first byte lets a WebSocket upgrade
 * roll back and hand the unread bytes over. The object deletes itself on disconnect or after
 * handover.
 */
#include "devserver/HttpConnection.h"

#include "devserver/Envelope.h"
#include "devserver/HttpRequestParser.h"
#include "devserver/HttpResponder.h"

#include <QTcpSocket>

namespace dorvik::devserver {

namespace {

// 120000 ms, two minutes.
constexpr int idleTimeoutMs = 120'000;

} // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, Dispatch dispatch, Upgrade upgrade, QObject* parent)
    : QObject(parent)
    , m_socket(socket)
    , m_dispatch(std::move(dispatch))
    , m_upgrade(std::move(upgrade))
{
    // Parented to the connection so it is deleted along with it, unless upgrade detaches it first.
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnection::deleteLater);
    // A client that neither finishes a request nor waits for an answer is dropped after a while.
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    // Fires only while waiting for a request, or while draining a refused body; a request awaiting
    // its answer or an open stream is left alone.
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if ((!m_busy && !m_streaming) || m_drainRemaining > 0)
            m_socket->abort();
    });
    m_idle.start();
    // Bytes may have arrived before construction. The queued call lets the constructor return
    // before parsing and dispatch start.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpConnection::onReadyRead, Qt::QueuedConnection);
}

HttpConnection::~HttpConnection()
{
    // After handover the socket belongs to the upgrade side and was already disconnected from this
    // object.
    if (m_handedOver)
        return;
    m_socket->disconnect(this);
}

bool HttpConnection::isCurrent(quint64 sequence) const
{
    // A responder for an earlier request, or one arriving after close or handover, is ignored.
    return !m_handedOver && sequence == m_sequence && (m_busy || m_streaming)
        && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpConnection::onReadyRead()
{
    if (m_handedOver)
        return;
    if (m_streaming || m_closing) {
        // Nothing more is read on a stream or a closing connection; the rest of a refused body is
        // drained first, so that the client reads the answer instead of a connection reset.
        const qint64 dropped = m_socket->readAll().size();
        if (m_drainRemaining > 0) {
            m_drainRemaining -= dropped;
            if (m_drainRemaining <= 0)
                m_socket->disconnectFromHost();
        }
        return;
    }
    // A transaction starts only at the first byte of a fresh request, so a rollback can restore
    // exactly that request.
    if (m_buffer.isEmpty() && !m_busy && !m_socket->isTransactionStarted()) {
        // Kept open until the request is known, so that a WebSocket upgrade can hand the untouched
        // bytes to the WebSocket server.
        m_socket->startTransaction();
        m_transactionAtRequestStart = true;
    }
    m_buffer += m_socket->readAll();
    // Caps buffered input at the header limit plus twice the body limit; a client that exceeds it
    // is cut off without an answer.
    if (m_buffer.size() > maxHeaderBytes + 2 * maxBodyBytes) {
        m_socket->abort();
        return;
    }
    processBuffer();
}

void HttpConnection::finishTransaction()
{
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_transactionAtRequestStart = false;
    m_transactionHeld = false;
}

void HttpConnection::processBuffer()
{
    if (m_busy || m_streaming || m_closing || m_handedOver)
        return;
    // Refused requests get an error answer and a close, draining drainBytes of their body first.
    HttpParse parse = HttpRequestParser::parse(m_buffer);
    switch (parse.outcome) {
    case HttpParse::Outcome::Incomplete:
        return;
    case HttpParse::Outcome::Refused:
        failAndClose(parse.status, parse.message, parse.drainBytes);
        return;
    case HttpParse::Outcome::Request:
        break;
    }
    m_keepAlive = parse.keepAlive;
    // Pipelined bytes after this request stay buffered until its answer is sent.
    m_buffer.remove(0, parse.consumed);
    HttpRequest& request = parse.request;
    request.peerPort = m_socket->peerPort();

    const bool upgradeRequest
        = request.header("upgrade").value_or(QByteArray()).toLower().contains("websocket") && request.method == "GET";
    // Held only when the transaction began at this request and nothing follows it; otherwise it is
    // committed, so later bytes are not replayed.
    if (upgradeRequest && m_transactionAtRequestStart && m_buffer.isEmpty())
        m_transactionHeld = true;
    else
        finishTransaction();

    m_busy = true;
    m_idle.stop();
    // Bumping the sequence stops any responder for an earlier request from answering this one.
    ++m_sequence;
    m_dispatch(request, HttpResponder(this, m_sequence));
}

void HttpConnection::writeHead(int status, const QByteArray& contentType, qsizetype contentLength, bool close,
    const QList<QPair<QByteArray, QByteArray>>& headers)
{
    // For example, "HTTP/1.1 404 Not Found".
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + HttpResponse::reasonPhrase(status) + "\r\n";
    head += "Server: dorvik-devserver\r\n";
    if (!contentType.isEmpty())
        head += "Content-Type: " + contentType + "\r\n";
    // A negative length omits Content-Length; streams use this, ending by closing.
    if (contentLength >= 0)
        head += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    head += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    for (const auto& [name, value] : headers)
        head += name + ": " + value + "\r\n";
    head += "\r\n";
    m_socket->write(head);
}

bool HttpConnection::send(quint64 sequence, const HttpResponse& response)
{
    if (!isCurrent(sequence) || m_streaming)
        return false;
    finishTransaction();
    // The connection closes when the response asks for it or the request did not keep alive.
    const bool close = response.closeConnection || !m_keepAlive;
    writeHead(response.status, response.contentType, response.body.size(), close, response.headers);
    m_socket->write(response.body);
    m_busy = false;
    if (close) {
        m_closing = true;
        m_socket->disconnectFromHost();
        return true;
    }
    m_idle.start();
    // Queued so the next pipelined request is parsed after this call returns, not recursively
    // inside send.
    QMetaObject::invokeMethod(this, &HttpConnection::processBuffer, Qt::QueuedConnection);
    return true;
}

bool HttpConnection::beginStream(quint64 sequence, int status, const QList<QPair<QByteArray, QByteArray>>& headers)
{
    if (!isCurrent(sequence) || m_streaming)
        return false;
    finishTransaction();
    QByteArray contentType;
    QList<QPair<QByteArray, QByteArray>> rest;
    for (const auto& header : headers) {
        // Content-Type is pulled out so writeHead puts it in its usual place, once.
        if (header.first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = header.second;
        else
            rest.append(header);
    }
    // A stream has no length, so it always carries Connection: close; its end is the close.
    writeHead(status, contentType, -1, true, rest);
    m_busy = false;
    m_streaming = true;
    // From here on, input is dropped unread; see onReadyRead.
    m_buffer.clear();
    m_socket->flush();
    return true;
}

bool HttpConnection::writeStream(quint64 sequence, const QByteArray& bytes)
{
    if (!m_streaming || sequence != m_sequence || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    m_socket->write(bytes);
    m_socket->flush();
    return true;
}

void HttpConnection::closeFor(quint64 sequence)
{
    if (sequence != m_sequence || m_handedOver)
        return;
    m_closing = true;
    m_socket->disconnectFromHost();
}

bool HttpConnection::upgrade(quint64 sequence)
{
    if (!isCurrent(sequence) || !m_transactionHeld || !m_socket->isTransactionStarted())
        return false;
    // Rollback puts the request bytes back in the socket, so the WebSocket side reads the whole
    // handshake.
    m_socket->rollbackTransaction();
    m_transactionHeld = false;
    m_handedOver = true;
    m_busy = false;
    m_idle.stop();
    // Signals and parent are cut so the socket outlives this object's deferred deletion; ownership
    // passes to m_upgrade.
    m_socket->disconnect(this);
    m_socket->setParent(nullptr);
    QTcpSocket* socket = m_socket;
    deleteLater();
    m_upgrade(socket);
    return true;
}

void HttpConnection::failAndClose(int status, const QString& message, qint64 drainBytes)
{
    finishTransaction();
    const QByteArray body = Envelope::failure(ApiError { status, message, {}, {}, false });
    writeHead(status, "application/json; charset=utf-8", body.size(), true, {});
    m_socket->write(body);
    m_busy = false;
    m_closing = true;
    m_buffer.clear();
    // Draining waits up to 10 s while onReadyRead subtracts what arrives. With 5000 bytes to
    // drain, reads of 3000 and then 2000 bring it to 0 and close the connection.
    m_drainRemaining = drainBytes;
    if (m_drainRemaining > 0) {
        m_idle.setInterval(10'000);
        m_idle.start();
    } else {
        m_socket->disconnectFromHost();
    }
}

} // namespace dorvik::devserver
