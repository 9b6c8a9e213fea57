#pragma once

#include "lib/signalr/HubConnectionOptions.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace signalr {

// One way of carrying the hub's records. open() ends in opened() or closed(error); after opened(),
// received() carries the bytes in order and closed() comes exactly once. Texts never hold a query.
class Transport : public QObject {
    Q_OBJECT
public:
    // What a transport needs from its connection. `authorization` is an Authorization header value
    // or empty.
    struct Context {
        QNetworkAccessManager* network = nullptr;
        QByteArray authorization;
        std::chrono::milliseconds requestTimeout { 100000 };
    };

    explicit Transport(Context context, QObject* parent = nullptr)
        : QObject(parent)
        , m_context(std::move(context))
    {
    }

    [[nodiscard]] virtual TransportType type() const = 0;
    virtual void open(const QUrl& url) = 0;
    virtual void send(const QByteArray& data) = 0;
    // Ends the transport politely; closed() follows (with an empty error).
    virtual void close() = 0;

Q_SIGNALS:
    void opened();
    void received(const QByteArray& data);
    void closed(const QString& error);

protected:
    Context m_context;
};

} // namespace signalr
