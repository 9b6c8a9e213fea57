#include "ui/service/Transport.h"

#include "ui/service/ServiceErrors.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <coroutine>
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

NetworkTransport::NetworkTransport(QNetworkAccessManager& network, std::chrono::milliseconds stall, qint64 bodyLimit)
    : m_network(network)
    , m_stall(stall)
    , m_bodyLimit(bodyLimit)
{
}

namespace {

// Qt reports an error status (404, 500, …) as an error of its own; those answers are whole. Every
// other error means the transfer broke off or never happened.
bool transferFailed(const QNetworkReply& reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return false;
    if (error == QNetworkReply::ProtocolFailure)
        return true;
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 407;
    return error < QNetworkReply::ContentAccessDenied; // the network and proxy layers
}

// Fewer bytes than announced. Qt does not always say so once an error status has set its error.
// A compressed body is announced by its compressed length, which Qt does not show: only a plain body
// is checked.
bool cutShort(const QNetworkReply& reply, const QByteArray& body)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() && !reply.hasRawHeader("Content-Encoding") && body.size() < length.toLongLong();
}

// The body as it arrives, read as soon as it is there so that Qt never buffers more than a chunk;
// past the limit the rest is dropped and the transfer aborted.
struct BodyReader {
    QByteArray data;
    qint64 limit = 0;
    bool tooLarge = false;

    void giveUp(QNetworkReply* reply)
    {
        if (tooLarge)
            return;
        tooLarge = true;
        data = QByteArray();
        // Not from inside the reply's own signal: abort() finishes the reply, which resumes the caller.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    }
    void take(QNetworkReply* reply)
    {
        const QByteArray chunk = reply->readAll();
        if (tooLarge)
            return;
        if (data.size() + chunk.size() > limit)
            giveUp(reply);
        else
            data += chunk;
    }
    void checkAnnounced(QNetworkReply* reply)
    {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > limit)
            giveUp(reply);
    }
};

QString cancelledText()
{
    return QStringLiteral("The request was cancelled");
}

// Waits for a reply to finish, or for it to be destroyed unfinished: its network access manager
// deletes the replies still running when it goes, and then nobody would ever wake the caller.
class ReplyEnd {
public:
    explicit ReplyEnd(QNetworkReply* reply)
        : m_reply(reply)
    {
    }

    bool await_ready() const noexcept { return m_reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        m_waiting = waiting;
        m_finished = QObject::connect(m_reply, &QNetworkReply::finished, [this] { wake(false); });
        m_destroyed = QObject::connect(m_reply, &QObject::destroyed, [this] { wake(true); });
    }
    // True when the reply is gone and must not be touched again.
    bool await_resume() const noexcept { return m_gone; }

private:
    void wake(bool gone)
    {
        QObject::disconnect(m_finished);
        QObject::disconnect(m_destroyed);
        m_gone = gone;
        m_waiting.resume();
    }

    QNetworkReply* m_reply;
    std::coroutine_handle<> m_waiting;
    QMetaObject::Connection m_finished;
    QMetaObject::Connection m_destroyed;
    bool m_gone = false;
};

} // namespace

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
        m_network.sendCustomRequest(req, request.method, request.body ? body.get() : nullptr), [](QNetworkReply* r) {
            QObject::disconnect(r, &QNetworkReply::readyRead, nullptr, nullptr);
            QObject::disconnect(r, &QNetworkReply::metaDataChanged, nullptr, nullptr);
            r->deleteLater();
        });

    QNetworkReply* r = reply.get();
    auto reader = std::make_shared<BodyReader>();
    reader->limit = m_bodyLimit;
    QObject::connect(r, &QNetworkReply::metaDataChanged, r, [r, reader] { reader->checkAnnounced(r); });
    QObject::connect(r, &QNetworkReply::readyRead, r, [r, reader] { reader->take(r); });

    if (co_await ReplyEnd(r)) {
        reply.release();
        throw NetworkError(cancelledText());
    }

    reader->take(r);
    if (reader->tooLarge)
        throw NetworkError(QStringLiteral("The answer is larger than %1 bytes").arg(m_bodyLimit));
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || transferFailed(*r) || cutShort(*r, reader->data))
        throw NetworkError(r->errorString());

    HttpAnswer answer;
    answer.status = status.toInt();
    answer.statusText = r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto& [name, value] : r->rawHeaderPairs())
        answer.headers.insert(QString::fromLatin1(name).toLower(), QString::fromUtf8(value));
    answer.body = std::move(reader->data);
    co_return answer;
}

} // namespace dorvik
