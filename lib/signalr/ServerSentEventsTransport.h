/*
 * Declares the server-sent events transport: one long GET delivers events through the parser, and
 * POSTs through HttpSender carry sends. Sends are passed on only after opened(), and nothing more
 * is emitted once finished.
 */
#pragma once

#include "lib/signalr/HttpSender.h"
#include "lib/signalr/ServerSentEventsParser.h"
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
    // Guarded, so it reads as null once the stream has been dropped or the reply has been deleted
    // elsewhere.
    QPointer<QNetworkReply> m_stream;
    ServerSentEventsParser m_parser;
    bool m_opened = false;
    bool m_finished = false;
};

} // namespace signalr
