/*
 * Runs the idle watch on its own thread: loop() wakes once per pass period and calls runPass(),
 * which reads the idle source and the clock, merges the away periods taken under m_awayMutex, and
 * moves between not idle and idle, reporting a return through the returned signal. Threshold and
 * disarm count are atomics any thread may write; the idle state belongs to the pass thread; the
 * away fields are shared under their own mutex.
 */
#include "host/IdleWatcher.h"

#include "host/platform/AwaySource.h"
#include "host/platform/Diagnostics.h"

#include <QThread>

#include <algorithm>

namespace dorvik {
namespace {

// `nowMs` minus `seconds` whole seconds, or 0 if that lies before 1970.
qint64 msBefore(qint64 nowMs, quint64 seconds)
{
    // Compares seconds with nowMs / 1000 before multiplying, so seconds * 1000 cannot overflow;
    // e.g. nowMs 5000 with seconds 6 gives 0, with seconds 3 gives 2000.
    if (nowMs <= 0 || seconds > static_cast<quint64>(nowMs) / 1000)
        return 0;
    return nowMs - static_cast<qint64>(seconds * 1000);
}

// Whole seconds from `fromMs` to `toMs`; 0 when `toMs` is not later.
quint64 secondsBetween(qint64 fromMs, qint64 toMs)
{
    return toMs > fromMs ? static_cast<quint64>(toMs - fromMs) / 1000 : 0;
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
        // Set under the lock so the predicate in loop() cannot miss it between its check and its
        // sleep.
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
        m_awayEndedAtMs.reset();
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

void IdleWatcher::endAway(qint64 atMs)
{
    std::lock_guard lock(m_awayMutex);
    if (!m_awayNow)
        return;
    m_awayNow = false;
    // Like a return while disarmed: nothing of it is left for a later arming to count.
    if (m_awaySinceMs && m_threshold.load() != 0) {
        // Several periods ended since the last pass merge into one: periods 100–200 and 300–400
        // leave 100 as the start and 400 as the end.
        m_awayEndedStartMs = std::min(m_awayEndedStartMs.value_or(*m_awaySinceMs), *m_awaySinceMs);
        // A clock set back while away must not put the end before the start.
        const qint64 end = std::max(atMs, *m_awaySinceMs);
        m_awayEndedAtMs = std::max(m_awayEndedAtMs.value_or(end), end);
    }
    m_awaySinceMs.reset();
}

void IdleWatcher::followAway(AwaySource& source)
{
    connect(&source, &AwaySource::awayBegan, this, &IdleWatcher::beginAway);
    connect(&source, &AwaySource::awayEnded, this, &IdleWatcher::endAway);
}

IdleWatcher::Away IdleWatcher::takeAway()
{
    std::lock_guard lock(m_awayMutex);
    Away away { m_awayEndedStartMs, m_awayEndedAtMs };
    m_awayEndedStartMs.reset();
    m_awayEndedAtMs.reset();
    if (m_awaySinceMs) {
        // A period still under way makes the merged one open: its end is dropped, so the pass
        // treats the user as still away.
        away.startMs = std::min(away.startMs.value_or(*m_awaySinceMs), *m_awaySinceMs);
        away.endedAtMs.reset();
    }
    return away;
}

void IdleWatcher::loop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // wait_for returns true only once m_stopping is set; on a time-out it returns false and a
        // pass runs, with the lock released so the destructor can set m_stopping meanwhile.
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
    const qint64 now = m_clock.nowMs();
    const Away away = takeAway();
    if (!reading) {
        passByAwayOnly(away, threshold, now);
        return;
    }

    quint64 idle = *reading;
    // The onset estimate is now minus the reading: now 100000 ms with 30 s idle gives 70000.
    qint64 idleStartMs = msBefore(now, idle);
    if (away.startMs) {
        // Asleep the process is frozen and a wake-up counts as input, so the reading alone would lose
        // the time away.
        idle = std::max(idle, secondsBetween(*away.startMs, now));
        idleStartMs = std::min(idleStartMs, *away.startMs);
    }

    // Not yet idle: the onset is recorded once idle reaches the threshold, and no report comes in
    // the same pass.
    if (!m_idle) {
        if (idle < threshold)
            return;
        diag::write(QStringLiteral("[idle-watch] onset recorded (%1s idle ≥ %2s)").arg(idle).arg(threshold));
        m_idleStartMs = idleStartMs;
        m_idle = true;
        return;
    }
    // Idle already: it stays idle until the reading drops below returnLimitSeconds; the return
    // time is now minus that reading, the last input.
    if (idle >= returnLimitSeconds)
        return;
    diag::write(QStringLiteral("[idle-watch] return detected (%1s idle) — emitting prompt").arg(idle));
    m_idle = false;
    report(m_idleStartMs, msBefore(now, idle));
}

void IdleWatcher::passByAwayOnly(const Away& away, quint64 threshold, qint64 nowMs)
{
    // Nothing known: a recorded idle period stays recorded.
    if (!away.startMs)
        return;
    const qint64 end = away.endedAtMs.value_or(nowMs);
    if (!m_idle) {
        const quint64 idle = secondsBetween(*away.startMs, end);
        if (idle < threshold)
            return;
        diag::write(QStringLiteral("[idle-watch] onset recorded (%1s idle ≥ %2s)").arg(idle).arg(threshold));
        m_idleStartMs = std::max<qint64>(*away.startMs, 0);
        m_idle = true;
    }
    // Onset recorded but the period is still under way: the return waits for its end.
    if (!away.endedAtMs)
        return;
    diag::write(QStringLiteral("[idle-watch] return detected (%1s idle) — emitting prompt")
                    .arg(secondsBetween(*away.endedAtMs, nowMs)));
    m_idle = false;
    report(m_idleStartMs, std::max<qint64>(*away.endedAtMs, 0));
}

void IdleWatcher::report(qint64 idleStartedAtMs, qint64 returnedAtMs)
{
    // On the object's own thread, as when tests drive runPass(), the signal is emitted directly;
    // from the pass thread it is posted.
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
