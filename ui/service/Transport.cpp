#include "ui/service/Transport.h"

#include "ui/service/ServiceErrors.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace dorvik {

void HttpRequest::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0) {
            v = value;
            return;
        }
    }
    headers.emplace_back(name, value);
}

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const
{
    for (const auto& [n, v] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return std::nullopt;
}

NetworkTransport::NetworkTransport(QNetworkAccessManager& network, std::chrono::milliseconds stall)
    : m_network(network), m_stall(stall)
{
}

QCoro::Task<HttpAnswer> NetworkTransport::send(HttpRequest request)
{
    QNetworkRequest req(QUrl::fromEncoded(request.url, QUrl::StrictMode));
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);
    req.setTransferTimeout(static_cast<int>(m_stall.count()));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto body = std::make_unique<QBuffer>();
    body->setData(request.body.value_or(QByteArray()));
    body->open(QIODevice::ReadOnly);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network.sendCustomRequest(req, request.method, request.body ? body.get() : nullptr),
        [](QNetworkReply* r) { r->deleteLater(); });

    co_await qCoro(reply.get()).waitForFinished();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw NetworkError(reply->errorString());

    HttpAnswer answer;
    answer.status = status.toInt();
    answer.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        answer.headers.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
    answer.body = reply->readAll();
    co_return answer;
}

} // namespace dorvik
