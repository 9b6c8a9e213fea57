#pragma once

#include "lib/signalr/HttpSender.h"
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
    QByteArray m_lineBuffer;
    QByteArray m_eventData; // data lines of the event being read, joined by \n
    bool m_hasEventData = false;
    bool m_opened = false;
    bool m_finished = false;
};

} // namespace signalr
