/*
 * Keeps one live hub connection for the tracking state and turns each hub announcement into a
 * change of that state. attempt gets a token from hubToken, opens a connection and, once it has
 * started, records it in m_connection and tells the tracking provider. A failed token fetch or
 * start calls schedule, which arms the single-shot retry timer for the next numbered attempt.
 * onClosed drops the recorded connection and starts the count again at 1. m_disposed, set only by
 * the destructor, stops every coroutine that resumes after the object is gone from doing anything.
 */
#include "ui/tracking/TimerHubSync.h"

#include "lib/signalr/HubConnection.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/service/WireFormat.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TrackingProvider.h"

#include <QJsonObject>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace dorvik {

namespace {

// The kinds of change the hub announces.
enum class HubChange { Create = 0, Update = 1, Delete = 2, StartRunningEntry = 3, StopRunningEntry = 4 };

} // namespace

TimerHubSync::TimerHubSync(TrackingProvider& tracking, SessionStore& sessions, Toasts& toasts, Notifier& notifier,
    QNetworkAccessManager& network, std::function<QString()> baseUrl, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_tracking(tracking)
    , m_sessions(sessions)
    , m_toasts(toasts)
    , m_notifier(notifier)
    , m_network(network)
    , m_baseUrl(std::move(baseUrl))
    , m_timing(timing)
{
    // Single-shot, so each schedule call arms exactly one future attempt; calling start again on
    // an armed timer restarts it.
    m_retry.setSingleShot(true);
    // The number comes from m_nextAttempt, which schedule stored just before arming the timer.
    connect(&m_retry, &QTimer::timeout, this, [this] { attempt(m_nextAttempt); });
    // The first attempt runs right away, inside the constructor, until its first suspension.
    attempt(1);
}

TimerHubSync::~TimerHubSync()
{
    // Set first, so a coroutine that resumes during or after teardown stops at its m_disposed
    // check and never schedules again.
    m_disposed = true;
    m_retry.stop();
    // The provider must outlive this object, so it can still be told that the hub is gone.
    m_tracking.setHubConnected(false);
    // A child: deleting it stops it without a close notification.
    delete m_connection;
    m_connection = nullptr;
}

QString TimerHubSync::hubAddress(const QString& baseUrl, const QString& token)
{
    // The token is percent-encoded, so its characters cannot break the query string.
    return baseUrl + QStringLiteral("/signalr-timesheet?enc_auth_token=")
        + QString::fromLatin1(wire::percentEncode(token));
}

void TimerHubSync::schedule(int n)
{
    // After the destructor has run, nothing more may be armed.
    if (m_disposed)
        return;
    m_nextAttempt = n;
    // The pause grows linearly and is capped. For example, with a step of 2 s and a cap of 30 s,
    // attempt 3 waits 6 s and attempt 20 waits 30 s.
    m_retry.start(std::min(m_timing.hubRetryMax, m_timing.hubRetryStep * n));
}

QCoro::Task<std::optional<QString>> TimerHubSync::hubToken()
{
    // The coroutine may resume after this object is deleted; self becomes null then, and nothing
    // is read through this.
    QPointer<TimerHubSync> self(this);
    // A local reference, so the store is reached after the co_await without going through this.
    SessionStore& sessions = m_sessions;
    std::optional<Session> session = co_await sessions.currentSession();
    if (!self || !session)
        co_return std::nullopt;
    // A stored, non-empty token is used as it is; only a missing or empty one costs a forced
    // refresh.
    if (session->encryptedAccessToken && !session->encryptedAccessToken->isEmpty()) {
        const std::optional<QString> token = session->encryptedAccessToken;
        co_return token;
    }
    // One forced refresh is the only fallback. It gives nullopt if it brings no session or still
    // no token, and the caller then retries later.
    session = co_await sessions.forcedRefresh();
    if (!self || !session || !session->encryptedAccessToken || session->encryptedAccessToken->isEmpty())
        co_return std::nullopt;
    const std::optional<QString> token = session->encryptedAccessToken;
    co_return token;
}

QCoro::Task<> TimerHubSync::attempt(int n)
{
    if (m_disposed)
        co_return;
    QPointer<TimerHubSync> self(this);
    m_nextAttempt = n;
    Q_EMIT attemptStarted(n);

    std::optional<QString> token;
    try {
        // A thrown fetch is logged and leaves token empty, so it is handled like a missing token:
        // the next attempt is scheduled.
        token = co_await hubToken();
    } catch (...) {
        if (self)
            Log::warning(QStringLiteral("Timer hub token fetch failed"), failureDetail(std::current_exception()));
    }
    if (!self || m_disposed)
        co_return;
    if (!token) {
        schedule(n + 1);
        co_return;
    }

    signalr::HubConnectionOptions options;
    options.keepAliveInterval = m_timing.hubKeepAlive;
    options.serverTimeout = m_timing.hubServerTimeout;
    // A manager per attempt would mean a thread started and stopped for each of them.
    options.network = &m_network;
    options.logError = [](const QString& line) { Log::error(QStringLiteral("Timer hub client error"), line); };
    // Parented to this, so the connection dies with this object. The QPointer tells whether it
    // still exists after start.
    QPointer<signalr::HubConnection> connection
        = new signalr::HubConnection(QUrl(hubAddress(m_baseUrl(), *token)), options, this);
    connection->on(QStringLiteral("updateTimeEntry"),
        [this](const QJsonArray& arguments) { applyEvent(arguments.isEmpty() ? QJsonValue() : arguments.first()); });
    signalr::HubConnection* raw = connection.data();
    // raw is captured so that onClosed can tell whether the closing connection is the recorded
    // one.
    connect(raw, &signalr::HubConnection::closed, this, [this, raw](const QString& error) { onClosed(raw, error); });

    bool started = false;
    QString failure;
    try {
        co_await raw->start();
        started = true;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Either this object went away while start was pending, or the connection was deleted under
    // it. Neither one records the connection.
    if (!self || m_disposed || !connection) {
        // Gone while starting: the connection went with us (it is a child), or is stopped here.
        if (connection)
            connection->deleteLater();
        co_return;
    }
    // On a failed start, the connection is discarded later rather than deleted while its own start
    // may still be unwinding.
    if (!started) {
        connection->deleteLater();
        Log::warning(QStringLiteral("Timer hub connect failed (attempt %1)").arg(n), failure);
        schedule(n + 1);
        co_return;
    }
    // Only a connection that has started is recorded, so isConnected is true only from here on.
    m_connection = raw;
    Log::info(QStringLiteral("Timer hub connected"));
    m_tracking.setHubConnected(true);
}

void TimerHubSync::onClosed(signalr::HubConnection* connection, const QString& error)
{
    // Closes of connections that were never recorded, or were already replaced, are ignored.
    if (connection != m_connection)
        return;
    m_connection = nullptr;
    // Deleted later, because this runs inside the connection's own closed signal.
    connection->deleteLater();
    if (!error.isEmpty())
        Log::warning(QStringLiteral("Timer hub connection closed"), error);
    m_tracking.setHubConnected(false);
    // The count restarts at 1, so a connection that dropped after working is retried with the
    // shortest pause.
    schedule(1);
}

void TimerHubSync::applyEvent(const QJsonValue& event)
{
    const QJsonObject object = event.toObject();
    const QJsonValue entryJson = object.value(QLatin1StringView("timeEntry"));
    const TimeEntryView entry = TimeEntryView::fromJson(entryJson);
    const std::optional<qint64> id = entries::idOf(entry);
    // The checks come after parsing: a non-object event or timeEntry yields empty values, and all
    // three failures end here before the entry is used.
    if (!event.isObject() || !entryJson.isObject() || !id) {
        Log::warning(QStringLiteral("Unparseable timer hub event"));
        return;
    }
    // A missing connectionId reads as an empty string but is not a string, so only a real echo of
    // this provider's own change counts as own.
    const bool own = object.value(QLatin1StringView("connectionId")).toString() == m_tracking.connectionId()
        && object.value(QLatin1StringView("connectionId")).isString();
    const bool isRunning = entry.timeEntry->isRunning.value_or(false);
    // A lambda, so the running state is read at the moment of use. The Delete case needs the value
    // from before the entry is forgotten.
    const auto runsHere = [&] { return m_tracking.running() && entries::idOf(*m_tracking.running()) == id; };

    // A missing or unknown type reads as -1, which matches no case, so the event is dropped
    // silently.
    switch (static_cast<HubChange>(object.value(QLatin1StringView("type")).toInt(-1))) {
    case HubChange::Create:
        // Own creates and updates are skipped; the local state already shows them.
        if (own)
            return;
        if (isRunning)
            m_tracking.setRunningEntry(entry);
        else
            m_tracking.mergeEntry(entry);
        return;
    case HubChange::Update:
        if (own)
            return;
        if (isRunning) {
            m_tracking.setRunningEntry(entry);
            return;
        }
        // An update that is not running stops a timer only if it is the entry running here; any
        // other running timer is left alone.
        if (runsHere())
            m_tracking.clearRunningEntry();
        m_tracking.mergeEntry(entry);
        return;
    case HubChange::Delete: {
        // Checked before forgetEntry, which would otherwise remove the evidence.
        const bool wasRunningHere = runsHere();
        // The entry is removed from the lists even when the change is this provider's own echo.
        m_tracking.forgetEntry(*id);
        if (own || !wasRunningHere)
            return;
        m_tracking.clearRunningEntry();
        m_toasts.info(QStringLiteral("The running entry was deleted on another device"));
        ignoreFailure(m_notifier.notify(
            QStringLiteral("Timer deleted"), QStringLiteral("Your running entry was deleted on another device.")));
        return;
    }
    case HubChange::StartRunningEntry:
        // Any start from elsewhere replaces the running entry, whichever entry it is.
        if (!own)
            m_tracking.setRunningEntry(entry);
        return;
    case HubChange::StopRunningEntry:
        if (own)
            return;
        // The user is told only when it is the timer running here that stopped; in every case the
        // stopped entry is merged into the lists.
        if (runsHere()) {
            m_tracking.clearRunningEntry();
            m_toasts.info(QStringLiteral("Timer was stopped on another device"));
            ignoreFailure(m_notifier.notify(
                QStringLiteral("Timer stopped"), QStringLiteral("Your running timer was stopped on another device.")));
        }
        m_tracking.mergeEntry(entry);
        return;
    }
}

} // namespace dorvik
