/*
 * Runs one GET with a cap on body size and a stall timer, collects the body in memory and reports
 * through callbacks. start() builds the request, connects the reply's metadata, data and finish
 * signals, and starts the timer. onReadyRead() feeds chunks to take(), which enforces the cap.
 * take() and the timer both route failures through fail(), which records the text and aborts the
 * reply or calls onFinished() directly. onFinished() sets m_done, schedules deletion and calls
 * done, and m_failure and m_done make later failures or signals change nothing.
 */
#include "host/updater/BoundedFetch.h"

#include "host/AppIdentity.h"
#include "host/google/GoogleEndpoints.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace dorvik {
namespace {

constexpr int maxRedirects = 5;
// What the network layer holds for us at most before we take it.
constexpr qint64 readBufferBytes = 256 * 1024;

// Whole mebibytes round down: 1572864 bytes reads as "1 MiB". Anything below 1 MiB is shown in
// bytes.
QString sizeText(qint64 bytes)
{
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024))
                                : QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

QString BoundedFetch::durationText() const
{
    // A limit of 60000 ms reads "60 s"; 1500 ms reads "1500 ms".
    const qint64 ms = m_limits.stallLimit.count();
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

BoundedFetch::BoundedFetch(Limits limits, Callbacks callbacks, QObject* parent)
    : QObject(parent)
    , m_limits(limits)
    , m_callbacks(std::move(callbacks))
{
    m_stall.setSingleShot(true);
    m_stall.setInterval(m_limits.stallLimit);
    // onReadyRead() restarts the timer, so it measures the time since the last data, not the total
    // time.
    connect(&m_stall, &QTimer::timeout, this, [this] { fail(QStringLiteral("no data for ") + durationText()); });
}

BoundedFetch::~BoundedFetch()
{
    if (m_reply) {
        // Disconnecting before the abort keeps the reply's finished() from reaching onFinished(),
        // so destruction reports nothing.
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply.data();
    }
}

BoundedFetch* BoundedFetch::start(QNetworkAccessManager& network, const QUrl& url, const QByteArray& accept,
    const QList<QSslCertificate>& extraCas, Limits limits, Callbacks callbacks, QObject* parent)
{
    auto* fetch = new BoundedFetch(limits, std::move(callbacks), parent);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", accept);
    request.setHeader(
        QNetworkRequest::UserAgentHeader, QStringLiteral("%1/%2").arg(identity::productName, identity::version));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setMaximumRedirectsAllowed(maxRedirects);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The extra authorities are added only when there are some and the URL is a loopback address;
    // every other request uses the default trust store.
    if (!extraCas.isEmpty() && isLoopbackAddress(url)) {
        // The test authority is trusted for this origin only: no redirect may take it elsewhere.
        tls.addCaCertificates(extraCas);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    } else {
        // This policy refuses redirects from https to http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    fetch->m_reply = network.get(request);
    // With the fetch as parent, the reply is deleted with it.
    fetch->m_reply->setParent(fetch);
    // While the buffer is full the reply stops reading from the socket, so each readAll() returns
    // at most 256 KiB.
    fetch->m_reply->setReadBufferSize(readBufferBytes);
    connect(fetch->m_reply, &QNetworkReply::metaDataChanged, fetch, [fetch] {
        const int status = fetch->m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status < 200 || status >= 300)
            return; // a redirect, or an error that finished() reports
        const QVariant length = fetch->m_reply->header(QNetworkRequest::ContentLengthHeader);
        // An announced length over the cap fails before any body is read. A missing or wrong
        // length is still caught by take().
        if (length.isValid() && length.toLongLong() > fetch->m_limits.maxBytes)
            fetch->fail(QStringLiteral("larger than %1").arg(sizeText(fetch->m_limits.maxBytes)));
    });
    connect(fetch->m_reply, &QNetworkReply::readyRead, fetch, &BoundedFetch::onReadyRead);
    connect(fetch->m_reply, &QNetworkReply::finished, fetch, &BoundedFetch::onFinished);
    fetch->m_stall.start();
    return fetch;
}

void BoundedFetch::announceStart()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_callbacks.started)
        return;
    const QVariant length = m_reply ? m_reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
    m_callbacks.started(length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt);
}

bool BoundedFetch::take(const QByteArray& chunk)
{
    // With maxBytes 1000 and 900 bytes held, a 200-byte chunk fails because 1100 exceeds 1000. A
    // total of exactly 1000 is accepted.
    if (m_body.size() + chunk.size() > m_limits.maxBytes) {
        fail(QStringLiteral("larger than %1").arg(sizeText(m_limits.maxBytes)));
        return false;
    }
    // started fires once, and only after the first accepted chunk or at success.
    announceStart();
    m_body += chunk;
    if (m_callbacks.chunk && !chunk.isEmpty())
        m_callbacks.chunk(chunk.size());
    return true;
}

bool BoundedFetch::isSuccessStatus() const
{
    const int status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    return status >= 200 && status < 300;
}

void BoundedFetch::onReadyRead()
{
    // Data after a failure, after completion or after the reply is gone is ignored.
    if (m_done || m_failure || !m_reply)
        return;
    if (!isSuccessStatus()) {
        m_reply->readAll(); // an error page: only its status is reported
        return;
    }
    m_stall.start();
    // The reply's read buffer is bounded, so this is at most that much.
    take(m_reply->readAll());
}

void BoundedFetch::fail(const QString& text)
{
    if (m_done || m_failure)
        return;
    m_failure = text;
    // An abort makes finished() call onFinished(), which sees m_failure. Otherwise it is called
    // here, so done still runs exactly once.
    if (m_reply && m_reply->isRunning())
        m_reply->abort(); // finished() reports the failure
    else
        onFinished();
}

void BoundedFetch::onFinished()
{
    if (m_done)
        return;
    if (!m_failure && m_reply) {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_reply->error() != QNetworkReply::NoError || !isSuccessStatus()) {
            // An HTTP answer outside 2xx is reported by status, for example "HTTP status 404".
            // Status 0 means no HTTP answer, so the network error text is used.
            m_failure = status > 0 && !isSuccessStatus() ? QStringLiteral("HTTP status %1").arg(status)
                                                         : m_reply->errorString();
        } else {
            // The reply is no longer running here, so a take() over the cap runs fail(), which
            // calls onFinished() again, reports and sets m_done.
            take(m_reply->readAll());
        }
    }
    if (m_done)
        return; // take() failed and already reported
    m_done = true;
    m_stall.stop();
    // deleteLater keeps the object alive through the done callback below.
    deleteLater();
    // A successful empty body still announces started before done.
    if (!m_failure)
        announceStart();
    if (m_callbacks.done)
        m_callbacks.done(m_failure ? QByteArray() : std::exchange(m_body, {}), m_failure);
}

} // namespace dorvik
