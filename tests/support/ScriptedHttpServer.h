#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

namespace dorvik::test {

// A loopback HTTP/1.1 server that answers with whatever a test scripts, for answers no honest
// server gives (a 201, an HTML error page, a truncated body, no answer at all). One request per
// connection; every request is recorded.
class ScriptedHttpServer final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QByteArray target; // path and query exactly as sent
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        [[nodiscard]] QByteArray header(const QByteArray& name) const;
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
        QList<std::pair<QByteArray, QByteArray>> headers;
        bool hang = false; // never answer
        bool stallAfterHead = false; // send the status line and headers, then nothing more
        qsizetype cutAfter = -1; // when >= 0: close after this many body bytes (Content-Length stays whole)
        // When >= 0: a body of this many spaces in place of `body`, written as the socket drains so that
        // it is never held in memory.
        qint64 generatedBodySize = -1;
        bool announceLength = true; // false: no Content-Length, the body ends when the connection closes
    };
    using Handler = std::function<Response(const Request&)>;

    explicit ScriptedHttpServer(QObject* parent = nullptr);

    // http://127.0.0.1:<port>
    [[nodiscard]] QString baseUrl() const;
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Answers every request with `response`.
    void always(Response response);
    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    // Body bytes handed to sockets so far, over every answer.
    [[nodiscard]] qint64 bodyBytesWritten() const { return m_bodyBytesWritten; }

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();
    void writeGenerated(QTcpSocket* socket, std::shared_ptr<qint64> left);

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
    qint64 m_bodyBytesWritten = 0;
};

} // namespace dorvik::test
