/*
 * Queues analytics events for a PostHog /batch/ endpoint and sends them one request at a time.
 * Each event merges the super-properties, the call's properties and the library tags, joins a
 * bounded deque, and arms a single-shot timer that fires sendBatch. sendBatch moves up to
 * maxBatchEvents into m_batch, which stays there across retries until onFinished delivers it,
 * drops it or keeps it; onFinished then schedules again. m_attempts and m_failedInARow set the
 * back-off, and flush drives the same send-and-finish cycle inside a local event loop. The
 * anonymous id is read from statePath and written back through writeFileAtomically.
 */
#include "lib/posthog/CaptureClient.h"

#include "lib/files/AtomicWrite.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <algorithm>

namespace posthog {

namespace {

// A state file larger than this is ignored, and a new anonymous id is made in its place.
constexpr qint64 maxStateBytes = 4096;
// A reply whose received byte count or announced total exceeds this is aborted.
constexpr qint64 maxAnswerBytes = 64 * 1024;

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString timestampNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// Ids the SDKs refuse, because they name nobody in particular.
bool isUsableDistinctId(const QString& id)
{
    static const QStringList refused { QStringLiteral("anonymous"), QStringLiteral("guest"),
        QStringLiteral("distinctid"), QStringLiteral("distinct_id"), QStringLiteral("id"),
        QStringLiteral("not_authenticated"), QStringLiteral("email"), QStringLiteral("undefined"),
        QStringLiteral("true"), QStringLiteral("false"), QStringLiteral("null"), QStringLiteral("none"),
        QStringLiteral("nan"), QStringLiteral("0"), QStringLiteral("[object object]") };
    // The refusal list is matched on the trimmed, lower-cased id, so " Null " and "NULL" are
    // refused as well.
    const QString trimmed = id.trimmed();
    return !trimmed.isEmpty() && !refused.contains(trimmed.toLower());
}

} // namespace

CaptureClient::CaptureClient(CaptureOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // Clamped so that the queue always holds at least the newest event and a batch takes at least
    // one. A negative retry count means no retries.
    m_options.maxQueuedEvents = std::max(1, m_options.maxQueuedEvents);
    m_options.maxBatchEvents = std::max(1, m_options.maxBatchEvents);
    m_options.maxRetries = std::max(0, m_options.maxRetries);
    // Decided once: a disabled client neither reads nor writes the state file, and capture,
    // identify, reset and flush return at once (flush answers true).
    m_enabled = !m_options.apiKey.trimmed().isEmpty() && isAcceptableHost(m_options.host);
    // Single shot: schedule arms it again once a request ends, so at most one send is ever
    // pending.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &CaptureClient::sendBatch);
    if (m_enabled)
        loadAnonymousId();
}

CaptureClient::~CaptureClient()
{
    // abortRequest disconnects the reply before aborting it, so its finished signal never reaches
    // a destroyed client.
    abortRequest();
}

bool CaptureClient::isLoopback(const QUrl& url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool CaptureClient::isAcceptableHost(const QUrl& host)
{
    // A URL carrying user info is refused outright.
    if (!host.isValid() || host.host().isEmpty() || !host.userInfo().isEmpty())
        return false;
    if (host.scheme() == QLatin1String("https"))
        return true;
    return host.scheme() == QLatin1String("http") && isLoopback(host);
}

void CaptureClient::registerProperties(const QJsonObject& properties)
{
    for (auto it = properties.begin(); it != properties.end(); ++it)
        m_superProperties.insert(it.key(), it.value());
}

void CaptureClient::capture(const QString& event, const QJsonObject& properties)
{
    if (!m_enabled || event.isEmpty())
        return;
    // Later inserts win: call properties override super-properties, and $lib and $lib_version
    // override both.
    QJsonObject merged = m_superProperties;
    for (auto it = properties.begin(); it != properties.end(); ++it)
        merged.insert(it.key(), it.value());
    merged.insert(QStringLiteral("$lib"), m_options.libraryName);
    merged.insert(QStringLiteral("$lib_version"), m_options.libraryVersion);
    // The distinct id is taken at capture time, so events queued before identify() keep the
    // anonymous id.
    enqueue(QJsonObject {
        { QStringLiteral("event"), event },
        { QStringLiteral("distinct_id"), distinctId() },
        { QStringLiteral("properties"), merged },
        { QStringLiteral("timestamp"), timestampNow() },
        { QStringLiteral("uuid"), newUuid() },
    });
}

void CaptureClient::identify(const QString& distinctId, const QJsonObject& personProperties)
{
    if (!m_enabled || !isUsableDistinctId(distinctId))
        return;
    // With the same id, only a non-empty set that differs from the last one sends $set. An empty
    // set never clears the stored properties.
    if (distinctId == m_distinctId) {
        if (!personProperties.isEmpty() && personProperties != m_personProperties) {
            m_personProperties = personProperties;
            capture(QStringLiteral("$set"), { { QStringLiteral("$set"), personProperties } });
        }
        return;
    }
    // Another person on the same client: never link the two through one anonymous id.
    if (!m_distinctId.isEmpty()) {
        // reset() also clears the super-properties, so they are saved around it. reset() makes and
        // saves a new anonymous id, and that is the one the $identify below links.
        const QJsonObject kept = m_superProperties;
        reset();
        m_superProperties = kept;
    }
    m_distinctId = distinctId;
    m_personProperties = personProperties;
    // $anon_distinct_id tells the service which anonymous id becomes this person.
    QJsonObject properties { { QStringLiteral("$anon_distinct_id"), m_anonymousId } };
    if (!personProperties.isEmpty())
        properties.insert(QStringLiteral("$set"), personProperties);
    capture(QStringLiteral("$identify"), properties);
}

void CaptureClient::reset()
{
    if (!m_enabled)
        return;
    m_distinctId.clear();
    m_personProperties = {};
    m_superProperties = {};
    newAnonymousId();
}

void CaptureClient::captureException(const ExceptionReport& report)
{
    QJsonArray frames;
    for (const ExceptionFrame& f : report.frames) {
        QJsonObject frame { { QStringLiteral("platform"), QStringLiteral("custom") },
            { QStringLiteral("lang"), QStringLiteral("cpp") }, { QStringLiteral("function"), f.function },
            { QStringLiteral("in_app"), true }, { QStringLiteral("resolved"), true } };
        if (!f.filename.isEmpty())
            frame.insert(QStringLiteral("filename"), f.filename);
        // A line number is sent only when it is positive; 0 means unknown.
        if (f.line > 0)
            frame.insert(QStringLiteral("lineno"), f.line);
        frames.append(frame);
    }
    QJsonObject exception { { QStringLiteral("type"), report.type }, { QStringLiteral("value"), report.value },
        { QStringLiteral("mechanism"),
            QJsonObject { { QStringLiteral("handled"), report.handled }, { QStringLiteral("synthetic"), false } } } };
    if (!frames.isEmpty())
        exception.insert(QStringLiteral("stacktrace"),
            QJsonObject { { QStringLiteral("type"), QStringLiteral("raw") }, { QStringLiteral("frames"), frames } });
    capture(QStringLiteral("$exception"),
        { { QStringLiteral("$exception_level"), QStringLiteral("error") },
            { QStringLiteral("$exception_list"), QJsonArray { exception } } });
}

void CaptureClient::enqueue(QJsonObject event)
{
    m_queue.push_back(std::move(event));
    // Example with maxQueuedEvents 3: a fourth event drops the oldest queued one and counts it.
    // The batch in flight is never touched here.
    while (static_cast<int>(m_queue.size()) > m_options.maxQueuedEvents) {
        m_queue.pop_front();
        ++m_dropped;
    }
    schedule();
}

std::chrono::milliseconds CaptureClient::retryDelay() const
{
    // Uses the larger of the current batch's failures and the streak of given-up batches. With a
    // first delay of 1 s, a maximum of 30 s and 3 failures: 1 s becomes 2 s, then 4 s. With 10
    // failures the loop stops at 32 s, and min() gives 30 s.
    const int failures = std::max(m_attempts, m_failedInARow);
    if (failures == 0)
        return m_options.sendDelay;
    auto delay = m_options.firstRetryDelay;
    for (int i = 1; i < failures && delay < m_options.maxRetryDelay; ++i)
        delay *= 2;
    return std::min(delay, m_options.maxRetryDelay);
}

void CaptureClient::schedule()
{
    // Does nothing while flushing (flush sends by itself), while a request is out or while a send
    // is already timed. onFinished calls this again once the request ends.
    if (m_flushing || m_reply || m_timer.isActive() || (m_queue.empty() && m_batch.isEmpty()))
        return;
    const bool fullBatch = static_cast<int>(m_queue.size()) >= m_options.maxBatchEvents;
    const bool waiting = m_attempts > 0 || m_failedInARow > 0;
    // Back-off comes first. Otherwise a full batch goes at once, and a partial one waits sendDelay
    // so that more events can join it.
    m_timer.start(waiting ? retryDelay() : fullBatch ? std::chrono::milliseconds(0) : m_options.sendDelay);
}

void CaptureClient::sendBatch()
{
    if (!m_enabled || m_reply)
        return;
    // A batch left over from a failed attempt is resent unchanged; new events join only a fresh
    // batch.
    if (m_batch.isEmpty()) {
        while (!m_queue.empty() && m_batch.size() < m_options.maxBatchEvents) {
            m_batch.append(std::move(m_queue.front()));
            m_queue.pop_front();
        }
    }
    if (m_batch.isEmpty())
        return;
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();

    QUrl url = m_options.host;
    url.setPath(url.path().endsWith(QLatin1Char('/')) ? url.path() + QStringLiteral("batch/")
                                                      : url.path() + QStringLiteral("/batch/"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(
        QNetworkRequest::UserAgentHeader, QString(m_options.libraryName + QLatin1Char('/') + m_options.libraryVersion));
    // The key goes to the configured host only, never where a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // When a transfer stalls this long, Qt aborts it, and it then finishes without an HTTP status,
    // which counts as a failed attempt.
    request.setTransferTimeout(static_cast<int>(m_options.requestTimeout.count()));
    const QJsonObject body { { QStringLiteral("api_key"), m_options.apiKey },
        { QStringLiteral("historical_migration"), false }, { QStringLiteral("batch"), m_batch } };
    QNetworkReply* reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    m_reply = reply;
    // Nothing of the answer is read beyond its status; a long one is cut off.
    connect(reply, &QNetworkReply::readyRead, this, [reply] { reply->skip(reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (std::max(received, total) > maxAnswerBytes)
            reply->abort();
    });
    // The reply is captured so that onFinished can recognise a reply that is no longer current.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onFinished(reply); });
}

void CaptureClient::onFinished(QNetworkReply* reply)
{
    // Freed first, so every finished reply is released, stale ones included.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    // 0 when no HTTP answer arrived (network error, abort or timeout); that case falls into the
    // retry branch below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const int events = static_cast<int>(m_batch.size());
    // Three outcomes. A 2xx status delivers the batch and clears both failure counts. A 3xx or 4xx
    // status other than 408 and 429 drops the batch at once. Everything else keeps the batch for a
    // retry, unless a flush is running or the attempts are used up.
    if (status >= 200 && status < 300) {
        m_batch = {};
        m_attempts = 0;
        m_failedInARow = 0;
        Q_EMIT batchDelivered(events);
    } else if (status >= 300 && status < 500 && status != 408 && status != 429) {
        // Refused (a wrong key, a malformed batch, a redirect): sending it again changes nothing.
        dropBatch();
    } else if (m_flushing || ++m_attempts > m_options.maxRetries) {
        // Example with maxRetries 2: the third failed attempt ends here. The streak keeps the next
        // batch's first send on back-off, at firstRetryDelay for a streak of 1.
        ++m_failedInARow;
        dropBatch();
    }
    // Lets flush's event loop return and check its state again.
    Q_EMIT requestEnded();
    schedule();
}

void CaptureClient::dropBatch()
{
    const int events = static_cast<int>(m_batch.size());
    // m_failedInARow is left as it is, so back-off carries over to the next batch.
    m_batch = {};
    m_attempts = 0;
    m_dropped += events;
    Q_EMIT batchDropped(events);
}

void CaptureClient::abortRequest()
{
    m_timer.stop();
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        // Disconnected before abort(), because abort() emits finished, and onFinished must not run
        // for this reply.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

bool CaptureClient::flush(std::chrono::milliseconds limit)
{
    if (!m_enabled)
        return true;
    m_flushing = true;
    m_timer.stop();
    // A local loop keeps the caller waiting while network events are still processed; user input
    // is excluded.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &CaptureClient::requestEnded, &loop, &QEventLoop::quit);
    deadline.start(limit);
    // During a flush, onFinished always either clears or drops the batch, so each turn consumes
    // one batch. The loop ends when nothing is left or the deadline has passed.
    while (deadline.isActive() && (m_reply || !m_batch.isEmpty() || !m_queue.empty())) {
        if (!m_reply)
            sendBatch();
        if (m_reply)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    const bool complete = !m_reply && m_batch.isEmpty() && m_queue.empty();
    if (!complete) {
        abortRequest();
        // Whatever is still unsent counts as dropped, and nothing is kept for a later run.
        m_dropped += m_batch.size() + static_cast<qint64>(m_queue.size());
        m_batch = {};
        m_queue.clear();
        m_attempts = 0;
    }
    m_flushing = false;
    return complete;
}

void CaptureClient::loadAnonymousId()
{
    if (!m_options.statePath.isEmpty()) {
        QFile file(m_options.statePath);
        // An unreadable file, a file over the size limit, or one without a parseable UUID leads to
        // a new id, which is then saved.
        if (file.open(QIODevice::ReadOnly) && file.size() <= maxStateBytes) {
            const QJsonObject state = QJsonDocument::fromJson(file.read(maxStateBytes)).object();
            // The id is stored without braces, whatever form the file held.
            const QUuid id = QUuid::fromString(state.value(QStringLiteral("anonymousId")).toString());
            if (!id.isNull()) {
                m_anonymousId = id.toString(QUuid::WithoutBraces);
                return;
            }
        }
    }
    newAnonymousId();
}

void CaptureClient::newAnonymousId()
{
    m_anonymousId = newUuid();
    // Every new anonymous id is written at once, so the next start reads it back.
    saveState();
}

void CaptureClient::saveState() const
{
    if (m_options.statePath.isEmpty())
        return;
    // Not kept, the identity is made again at the next start: nothing more to do about it here.
    (void)dorvik::writeFileAtomically(
        m_options.statePath, QJsonDocument(QJsonObject { { QStringLiteral("anonymousId"), m_anonymousId } }).toJson());
}

} // namespace posthog
