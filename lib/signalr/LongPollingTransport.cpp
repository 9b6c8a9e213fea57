/*
 * Runs the long-polling transport as a chain of GET requests, each started when the previous one
 * ends. Sends go to HttpSender, and close() ends the transport politely with a DELETE. The first
 * poll only proves that the address answers and emits opened(); later polls carry data and a "_"
 * query item. m_poll and m_delete are guarded pointers to the one outstanding reply of each kind.
 * m_finished makes finish() emit closed() at most once; after that no poll is started and sends
 * are ignored.
 */
#include "lib/signalr/LongPollingTransport.h"

#include "lib/signalr/HubUrl.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace signalr {

LongPollingTransport::LongPollingTransport(Context context, QObject* parent)
    : Transport(std::move(context), parent)
    , m_sender(m_context)
{
    // A failed POST ends the whole transport with the sender's error.
    connect(&m_sender, &HttpSender::failed, this, [this](const QString& error) {
        drop(m_poll, this);
        finish(error);
    });
}

LongPollingTransport::~LongPollingTransport()
{
    drop(m_poll, this);
    // A DELETE still in flight still tells the server goodbye; it frees itself when it ends (its
    // transfer time-out bounds that), or goes with the manager if that ends first.
    if (QNetworkReply* reply = m_delete) {
        // Disconnecting first keeps the finished lambda from calling finish() on this destroyed
        // object.
        reply->disconnect(this);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
}

void LongPollingTransport::open(const QUrl& url)
{
    m_url = url;
    m_sender.setUrl(url);
    poll();
}

void LongPollingTransport::send(const QByteArray& data)
{
    if (m_opened && !m_finished)
        m_sender.send(data);
}

void LongPollingTransport::close()
{
    if (m_finished || m_delete)
        return;
    m_sender.stop();
    drop(m_poll, this);
    // Before opened(), no DELETE is sent; the transport closes at once with a clean end.
    if (!m_opened) {
        finish({});
        return;
    }
    QNetworkRequest request(m_url);
    if (!m_context.authorization.isEmpty())
        request.setRawHeader("Authorization", m_context.authorization);
    request.setTransferTimeout(static_cast<int>(m_context.requestTimeout.count()));
    QNetworkReply* reply = m_context.network->deleteResource(request);
    m_delete = reply;
    // closed() waits for the DELETE's answer, whether it succeeds or fails. m_delete stays set, so
    // a second close() returns early.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        finish({});
    });
}

void LongPollingTransport::poll()
{
    QUrl url = m_url;
    // Only the polls after the first get the "_" timestamp, which makes each request URL
    // different.
    if (m_opened)
        url = url::withQueryItem(m_url, QStringLiteral("_"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!m_context.authorization.isEmpty())
        request.setRawHeader("Authorization", m_context.authorization);
    request.setTransferTimeout(static_cast<int>(m_context.requestTimeout.count()));
    QNetworkReply* reply = m_context.network->get(request);
    m_poll = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onPollFinished(reply); });
    // The answer is kept whole until it ends; a server must not make that unbounded.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // std::max covers both the declared total and the bytes received so far, so an oversized
        // declared length is refused before its body arrives; total is -1 when it is unknown.
        if (m_poll != reply || m_finished || std::max(received, total) <= maxPollBytes)
            return;
        drop(m_poll, this);
        finish(QStringLiteral("The server sent a poll answer larger than %1 bytes.").arg(maxPollBytes));
    });
}

void LongPollingTransport::onPollFinished(QNetworkReply* reply)
{
    // Deleted later in every case; the checks below ignore a reply that was already dropped or
    // that arrives after the end.
    reply->deleteLater();
    if (m_poll != reply || m_finished)
        return;
    m_poll = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!m_opened) {
        if (status != 200) {
            // Status 0 means no HTTP answer arrived, so Qt's error string is reported instead. It
            // is scrubbed because that string quotes the URL and its query.
            finish(status == 0 ? QStringLiteral("The first poll failed: ") + url::scrubbed(reply->errorString(), m_url)
                               : QStringLiteral("Unexpected status code returned from poll: %1").arg(status));
            return;
        }
        m_opened = true;
        Q_EMIT opened();
        // An opened() handler may close or finish the transport, so the next poll starts only if
        // neither happened.
        if (!m_finished && !m_delete)
            poll();
        return;
    }
    // A transfer time-out ends the reply with OperationCanceledError and no status. A reply
    // aborted by drop() never gets here, because drop() disconnects it first.
    if (status == 0 && reply->error() == QNetworkReply::OperationCanceledError) {
        poll(); // the client's own time-out: ask again
        return;
    }
    if (status == 204) {
        finish({}); // the server ended the connection
        return;
    }
    if (status != 200) {
        finish(status == 0 ? QStringLiteral("Polling failed: ") + url::scrubbed(reply->errorString(), m_url)
                           : QStringLiteral("Unexpected status code returned from poll: %1").arg(status));
        return;
    }
    const QByteArray body = reply->readAll();
    // A received() handler may delete this transport, so the guard is checked before members are
    // touched again.
    QPointer<LongPollingTransport> guard(this);
    if (!body.isEmpty())
        Q_EMIT received(body);
    if (guard && !m_finished && !m_delete)
        poll();
}

void LongPollingTransport::finish(const QString& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_sender.stop();
    drop(m_poll, this);
    Q_EMIT closed(error);
}

void LongPollingTransport::drop(QPointer<QNetworkReply>& reply, QObject* receiver)
{
    if (!reply)
        return;
    // The pointer is cleared and the receiver disconnected before abort(), so the finished signal
    // that abort() emits runs none of this receiver's slots.
    QNetworkReply* r = reply;
    reply = nullptr;
    r->disconnect(receiver);
    r->abort();
    r->deleteLater();
}

} // namespace signalr
