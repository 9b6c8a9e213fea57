#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>

namespace dorvik::test {

// A loopback HTTP/1.1 server that answers with whatever a test scripts, for answers no honest
// server gives (a 201, an HTML error page, a truncated body, no answer at all). One request per
// connection; every request is recorded.
class ScriptedHttpServer final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target;  // path and query exactly as sent
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        [[nodiscard]] QByteArray header(const QByteArray& name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool hang = false;  // never answer
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);

    // http://127.0.0.1:<port>
    [[nodiscard]] QString baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers every request with `response`.
    void always(Response response);
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
};

} // namespace dorvik::test
