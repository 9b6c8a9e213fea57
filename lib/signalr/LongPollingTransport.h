#pragma once

#include "lib/signalr/HttpSender.h"
#include "lib/signalr/RecordBuffer.h"
#include "lib/signalr/Transport.h"

#include <QPointer>

class QNetworkReply;

namespace signalr {

// Receives with a loop of GET polls at the transport address, sends by POST, ends with DELETE.
class LongPollingTransport final : public Transport {
    Q_OBJECT
public:
    explicit LongPollingTransport(Context context, QObject* parent = nullptr);
    ~LongPollingTransport() override;

    [[nodiscard]] TransportType type() const override { return TransportType::LongPolling; }
    void open(const QUrl& url) override;
    void send(const QByteArray& data) override;
    void close() override;

private:
    void poll();
    void onPollFinished(QNetworkReply* reply);
    void finish(const QString& error);
    static void drop(QPointer<QNetworkReply>& reply, QObject* receiver);

    // One answer may carry every record queued since the last poll.
    static constexpr qint64 maxPollBytes = 8 * RecordBuffer::maxRecordBytes;

    HttpSender m_sender;
    QUrl m_url;
    QPointer<QNetworkReply> m_poll;
    QPointer<QNetworkReply> m_delete;
    bool m_opened = false;
    bool m_finished = false;
};

} // namespace signalr
