#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace dorvik {

struct HttpRequest {
    QByteArray method = "GET";
    QByteArray url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;

    // Sets a header, replacing one of the same name (names compare case-insensitively).
    void setHeader(const QByteArray& name, const QByteArray& value);
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const;
};

struct HttpAnswer {
    int status = 0;
    QByteArray statusText;
    QHash<QString, QString> headers; // names in lower case
    QByteArray body;
};

// Sends one request and gives the HTTP answer, whatever its status; throws NetworkError when there
// is no HTTP answer at all.
class Transport {
public:
    virtual ~Transport() = default;
    virtual QCoro::Task<HttpAnswer> send(HttpRequest request) = 0;
};

// The plain transport over Qt Network. A transfer with no progress for `stall` fails as a network
// failure, so a hung connection cannot keep a caller waiting forever. So does every transfer that
// breaks off after its headers (only a whole answer is an answer) and every body above `bodyLimit`
// bytes, which is given up as soon as the limit is passed.
class NetworkTransport final : public Transport {
public:
    static constexpr qint64 defaultBodyLimit = qint64(64) << 20;

    NetworkTransport(
        QNetworkAccessManager& network, std::chrono::milliseconds stall, qint64 bodyLimit = defaultBodyLimit);

    QCoro::Task<HttpAnswer> send(HttpRequest request) override;

private:
    QNetworkAccessManager& m_network;
    std::chrono::milliseconds m_stall;
    qint64 m_bodyLimit;
};

} // namespace dorvik
