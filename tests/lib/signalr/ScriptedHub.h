#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

#include <functional>

class QTcpSocket;
class QWebSocket;

namespace signalr::test {

// A loopback server that plays a hub from a script: plain HTTP requests go to a handler, WebSocket
// upgrades are accepted or refused on one port, so negotiation and the socket share an address.
class ScriptedHub final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query exactly as sent
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        [[nodiscard]] QByteArray header(const QByteArray& name) const;
        [[nodiscard]] QString path() const;
        [[nodiscard]] QByteArray rawQuery() const;
        [[nodiscard]] bool isUpgrade() const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        bool hang = false; // never answer
        bool stream = false; // the body is only the start; writeStream() adds to it until endStream()
    };
    using Handler = std::function<Response(const Request&)>;
    // 0 accepts the upgrade; anything else is the status of the refusal.
    using UpgradeHandler = std::function<int(const Request&)>;

    explicit ScriptedHub(QObject* parent = nullptr);

    // http://127.0.0.1:<port>
    [[nodiscard]] QString baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setUpgradeHandler(UpgradeHandler handler) { m_upgrade = std::move(handler); }
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    [[nodiscard]] int count(const QByteArray& method, const QString& path) const;
    // The latest streamed answer.
    void writeStream(const QByteArray& bytes);
    void endStream();

Q_SIGNALS:
    // A WebSocket after its upgrade; the hub owns it.
    void webSocketAccepted(QWebSocket* socket);

private:
    void onConnection();
    void onReadyRead(QTcpSocket* socket);

    QTcpServer m_server;
    QWebSocketServer m_webSockets;
    Handler m_handler;
    UpgradeHandler m_upgrade;
    QList<Request> m_requests;
    QPointer<QTcpSocket> m_stream;
};

} // namespace signalr::test
