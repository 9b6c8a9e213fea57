/*
 * Posts records to the transport address one request at a time. send() appends to a byte queue and
 * starts a request only when none is in flight; a 200 answer makes sendQueued() post whatever
 * piled up meanwhile as one body. Any other status, a network error or an oversized answer sets
 * m_stopped, so later sends are dropped, and emits failed().
 */
#include "lib/signalr/HttpSender.h"

#include "lib/signalr/HubUrl.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace signalr {

HttpSender::HttpSender(const Transport::Context& context, QObject* parent)
    : QObject(parent)
    , m_context(context)
{
}

HttpSender::~HttpSender()
{
    stop();
}

void HttpSender::send(const QByteArray& data)
{
    if (m_stopped)
        return;
    m_queue += data;
    if (!m_reply)
        sendQueued();
}

void HttpSender::stop()
{
    m_stopped = true;
    m_queue.clear();
    if (m_reply) {
        // Disconnected before abort(), since aborting makes the reply emit finished, which would
        // otherwise run the handler below.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

void HttpSender::sendQueued()
{
    if (m_stopped || m_queue.isEmpty())
        return;
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain;charset=UTF-8"));
    if (!m_context.authorization.isEmpty())
        request.setRawHeader("Authorization", m_context.authorization);
    request.setTransferTimeout(static_cast<int>(m_context.requestTimeout.count()));
    // Emptying the queue here lets records sent during this request form the next body.
    const QByteArray body = std::exchange(m_queue, {});
    QNetworkReply* reply = m_context.network->post(request, body);
    m_reply = reply;
    // The answer carries nothing this client reads, yet it is kept whole until it ends.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // total is -1 while the size is unknown; an announced size over the limit fails at the
        // first progress, e.g. total 100000 against 65536.
        if (m_reply != reply || std::max(received, total) <= maxAnswerBytes)
            return;
        stop();
        Q_EMIT failed(QStringLiteral("The server's answer to a send is larger than %1 bytes.").arg(maxAnswerBytes));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_reply = nullptr;
        if (m_stopped)
            return;
        // 0 means no HTTP status arrived, as on a connection error or a transfer time-out.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            sendQueued();
            return;
        }
        m_stopped = true;
        Q_EMIT failed(status == 0
                ? QStringLiteral("Sending to the server failed: ") + url::scrubbed(reply->errorString(), m_url)
                : QStringLiteral("Unexpected status code returned from send: %1").arg(status));
    });
}

} // namespace signalr
