#pragma once

#include "lib/signalr/HttpSender.h"
#include "lib/signalr/RecordBuffer.h"
#include "lib/signalr/Transport.h"

#include <QPointer>

class QNetworkReply;

namespace signalr {

// Receives on a text/event-stream answer to GET at the transport address; sends by POST.
class ServerSentEventsTransport final : public Transport {
    Q_OBJECT
public:
    explicit ServerSentEventsTransport(Context context, QObject* parent = nullptr);
    ~ServerSentEventsTransport() override;

    [[nodiscard]] TransportType type() const override { return TransportType::ServerSentEvents; }
    void open(const QUrl& url) override;
    void send(const QByteArray& data) override;
    void close() override;

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void finish(const QString& error);
    void dropStream();

    HttpSender m_sender;
    QUrl m_url;
    QPointer<QNetworkReply> m_stream;
    // A line holds at most one data field of a whole event; an event at most one whole record.
    static constexpr qsizetype maxEventBytes = RecordBuffer::maxRecordBytes + 1;
    static constexpr qsizetype maxLineBytes = maxEventBytes + 64;

    QByteArray m_lineBuffer;
    qsizetype m_lineStart = 0; // where the next line of m_lineBuffer begins
    qsizetype m_lineScanned = 0; // m_lineBuffer up to here holds no line end after m_lineStart
    QByteArray m_eventData; // data lines of the event being read, joined by \n
    bool m_hasEventData = false;
    bool m_opened = false;
    bool m_finished = false;
};

} // namespace signalr
