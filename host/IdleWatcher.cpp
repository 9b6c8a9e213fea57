#include "host/IdleWatcher.h"

#include "host/Diagnostics.h"
#include "host/platform/AwaySource.h"

#include <QThread>

#include <algorithm>

namespace dorvik {
namespace {

// `nowMs` minus `seconds` whole seconds, or 0 if that lies before 1970.
qint64 msBefore(qint64 nowMs, quint64 seconds)
{
    if (nowMs <= 0 || seconds > static_cast<quint64>(nowMs) / 1000)
        return 0;
    return nowMs - static_cast<qint64>(seconds * 1000);
}

} // namespace

IdleWatcher::IdleWatcher(IdleSource& source, const Clock& clock, std::chrono::milliseconds pass, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_clock(clock)
    , m_pass(pass)
{
}

IdleWatcher::~IdleWatcher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void IdleWatcher::start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this] { loop(); });
}

void IdleWatcher::setThreshold(quint64 seconds)
{
    diag::write(QStringLiteral("[idle-watch] armed with threshold %1s").arg(seconds));
    if (seconds == 0) {
        std::lock_guard lock(m_awayMutex);
        m_awaySinceMs.reset();
        m_awayEndedStartMs.reset();
        m_disarms.fetch_add(1);
    }
    m_threshold.store(seconds);
}

void IdleWatcher::beginAway(qint64 atMs)
{
    std::lock_guard lock(m_awayMutex);
    if (m_awayNow)
        return;
    m_awayNow = true;
    m_awaySinceMs = atMs;
}

void IdleWatcher::endAway()
{
    std::lock_guard lock(m_awayMutex);
    if (!m_awayNow)
        return;
    m_awayNow = false;
    // Like a return while disarmed: nothing of it is left for a later arming to count.
    if (m_awaySinceMs && m_threshold.load() != 0)
        m_awayEndedStartMs = std::min(m_awayEndedStartMs.value_or(*m_awaySinceMs), *m_awaySinceMs);
    m_awaySinceMs.reset();
}

void IdleWatcher::followAway(AwaySource& source)
{
    connect(&source, &AwaySource::awayBegan, this, &IdleWatcher::beginAway);
    connect(&source, &AwaySource::awayEnded, this, &IdleWatcher::endAway);
}

std::optional<qint64> IdleWatcher::takeAwayStart()
{
    std::lock_guard lock(m_awayMutex);
    std::optional<qint64> start = m_awayEndedStartMs;
    m_awayEndedStartMs.reset();
    if (m_awaySinceMs)
        start = std::min(start.value_or(*m_awaySinceMs), *m_awaySinceMs);
    return start;
}

void IdleWatcher::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_for(lock, m_pass, [this] { return m_stopping; }))
            return;
        lock.unlock();
        runPass();
        lock.lock();
    }
}

void IdleWatcher::runPass()
{
    const quint64 threshold = m_threshold.load();
    const quint64 disarms = m_disarms.load();
    if (threshold == 0 || disarms != m_disarmsSeen) {
        m_disarmsSeen = disarms;
        m_idle = false;
        if (threshold == 0)
            return;
    }
    const std::optional<quint64> reading = m_source.idleSeconds();
    if (!reading)
        return;
    const qint64 now = m_clock.nowMs();

    quint64 idle = *reading;
    qint64 idleStartMs = msBefore(now, idle);
    if (const std::optional<qint64> awayStart = takeAwayStart()) {
        // Asleep the process is frozen and a wake-up counts as input, so the reading alone would lose
        // the time away.
        const quint64 awaySeconds = now > *awayStart ? static_cast<quint64>(now - *awayStart) / 1000 : 0;
        idle = std::max(idle, awaySeconds);
        idleStartMs = std::min(idleStartMs, *awayStart);
    }

    if (!m_idle) {
        if (idle < threshold)
            return;
        diag::write(QStringLiteral("[idle-watch] onset recorded (%1s idle ≥ %2s)").arg(idle).arg(threshold));
        m_idleStartMs = idleStartMs;
        m_idle = true;
        return;
    }
    if (idle >= returnLimitSeconds)
        return;
    diag::write(QStringLiteral("[idle-watch] return detected (%1s idle) — emitting prompt").arg(idle));
    m_idle = false;
    report(m_idleStartMs, msBefore(now, idle));
}

void IdleWatcher::report(qint64 idleStartedAtMs, qint64 returnedAtMs)
{
    if (QThread::currentThread() == thread()) {
        Q_EMIT returned(idleStartedAtMs, returnedAtMs);
        return;
    }
    // Posted to the main thread; dropped with this object if it is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, idleStartedAtMs, returnedAtMs] { Q_EMIT returned(idleStartedAtMs, returnedAtMs); },
        Qt::QueuedConnection);
}

} // namespace dorvik
