#pragma once

#include "lib/signalr/Transport.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkReply;

namespace signalr {

// Sends records by POST to the transport address for the HTTP transports: one request at a time,
// records queued meanwhile go together in the next one. A failed send is reported once.
class HttpSender final : public QObject {
    Q_OBJECT
public:
    HttpSender(const Transport::Context& context, QObject* parent = nullptr);
    ~HttpSender() override;

    void setUrl(const QUrl& url) { m_url = url; }
    void send(const QByteArray& data);
    // Drops what is queued and forgets the request in flight.
    void stop();

Q_SIGNALS:
    void failed(const QString& error);

private:
    static constexpr qint64 maxAnswerBytes = 64 * 1024;

    void sendQueued();

    const Transport::Context& m_context;
    QUrl m_url;
    QByteArray m_queue;
    QPointer<QNetworkReply> m_reply;
    bool m_stopped = false;
};

} // namespace signalr
