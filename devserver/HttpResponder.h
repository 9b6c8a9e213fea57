#pragma once

#include "devserver/HttpResponse.h"

#include <QPointer>

namespace dorvik::devserver {

class HttpConnection;

// The right to answer one request. Copies may be kept for a deferred answer (latency, long polls);
// once the client has gone or the request was answered, every call returns false and does nothing.
class HttpResponder {
public:
    HttpResponder() = default;
    HttpResponder(HttpConnection* connection, quint64 sequence);

    [[nodiscard]] bool isAlive() const;
    bool send(const HttpResponse& response) const;
    // Starts an answer without a length whose body is written piece by piece until the connection closes.
    bool beginStream(int status, const QList<QPair<QByteArray, QByteArray>>& headers) const;
    bool write(const QByteArray& bytes) const;
    void close() const;
    // Hands the socket to the WebSocket server, which answers the upgrade itself.
    bool upgradeToWebSocket() const;

private:
    QPointer<HttpConnection> m_connection;
    quint64 m_sequence = 0;
};

} // namespace dorvik::devserver
