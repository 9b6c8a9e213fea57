/*
 * Runs the server-sent events transport as one long GET, parsed by ServerSentEventsParser, while
 * HttpSender posts outgoing records. The transport counts as opened once the reply's headers show
 * status 200 and an event-stream content type; any other status is reported when the reply
 * finishes. dropStream() detaches and aborts the reply, and finish() emits closed() at most once.
 * Every path that ends the transport drops the stream first.
 */
#include "lib/signalr/ServerSentEventsTransport.h"

#include "lib/signalr/HubUrl.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace signalr {

ServerSentEventsTransport::ServerSentEventsTransport(Context context, QObject* parent)
    : Transport(std::move(context), parent)
    , m_sender(m_context)
{
    connect(&m_sender, &HttpSender::failed, this, [this](const QString& error) {
        dropStream();
        finish(error);
    });
}

ServerSentEventsTransport::~ServerSentEventsTransport()
{
    dropStream();
}

void ServerSentEventsTransport::open(const QUrl& url)
{
    m_url = url;
    m_sender.setUrl(url);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!m_context.authorization.isEmpty())
        request.setRawHeader("Authorization", m_context.authorization);
    // Zero turns the transfer time-out off, so the stream may stay idle for as long as the server
    // sends nothing.
    request.setTransferTimeout(0);
    QNetworkReply* reply = m_context.network->get(request);
    m_stream = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &ServerSentEventsTransport::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &ServerSentEventsTransport::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ServerSentEventsTransport::onFinished);
}

void ServerSentEventsTransport::send(const QByteArray& data)
{
    if (m_opened && !m_finished)
        m_sender.send(data);
}

void ServerSentEventsTransport::close()
{
    if (m_finished)
        return;
    // Dropping the stream is how this transport says goodbye.
    m_sender.stop();
    dropStream();
    finish({});
}

void ServerSentEventsTransport::onMetaData()
{
    if (m_opened || !m_stream)
        return;
    const QVariant status = m_stream->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Headers may arrive before the status is known; a later metaDataChanged or readyRead checks
    // again.
    if (!status.isValid())
        return;
    if (status.toInt() != 200)
        return; // reported when the answer finishes
    const QByteArray type = m_stream->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (!type.startsWith("text/event-stream")) {
        dropStream();
        finish(QStringLiteral("The server did not answer with an event stream."));
        return;
    }
    m_opened = true;
    Q_EMIT opened();
}

void ServerSentEventsTransport::onReadyRead()
{
    if (!m_stream)
        return;
    if (!m_opened) {
        // Data can come before metaDataChanged has settled the status, so the check also runs
        // here; the bytes of a refused or non-200 answer are never parsed.
        onMetaData();
        if (!m_opened || !m_stream)
            return;
    }
    m_parser.append(m_stream->readAll());
    QPointer<ServerSentEventsTransport> guard(this);
    for (;;) {
        QByteArray data;
        switch (m_parser.next(data)) {
        case ServerSentEventsParser::Step::NeedMore:
            return;
        case ServerSentEventsParser::Step::Failed:
            dropStream();
            finish(m_parser.error());
            return;
        case ServerSentEventsParser::Step::Event:
            Q_EMIT received(data);
            // A received() handler may delete or close the transport; in either case the loop
            // stops.
            if (!guard || m_finished)
                return;
            break;
        }
    }
}

void ServerSentEventsTransport::onFinished()
{
    if (!m_stream)
        return;
    // Drains bytes still buffered in the reply, so events that arrived with the end are delivered
    // before closed().
    onReadyRead();
    if (!m_stream || m_finished)
        return;
    const int status = m_stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Read before dropStream(), which schedules the reply for deletion; scrubbed because Qt's
    // error text quotes the URL.
    const QString problem = url::scrubbed(m_stream->errorString(), m_url);
    const QNetworkReply::NetworkError code = m_stream->error();
    dropStream();
    if (!m_opened) {
        // A real HTTP status other than 200 is quoted; otherwise no usable answer arrived, and
        // Qt's error text is used.
        finish(status != 0 && status != 200
                ? QStringLiteral("Unexpected status code returned from the event stream: %1").arg(status)
                : QStringLiteral("The event stream could not be opened: ") + problem);
        return;
    }
    // Once opened, even a stream that ends without a network error ends the transport with an
    // error text, not with a clean close.
    finish(code == QNetworkReply::NoError ? QStringLiteral("The server ended the event stream.")
                                          : QStringLiteral("The event stream failed: ") + problem);
}

void ServerSentEventsTransport::finish(const QString& error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_sender.stop();
    Q_EMIT closed(error);
}

void ServerSentEventsTransport::dropStream()
{
    if (!m_stream)
        return;
    QNetworkReply* reply = m_stream;
    m_stream = nullptr;
    // Disconnecting before abort() keeps the finished signal that abort() emits from reaching
    // onFinished.
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

} // namespace signalr
