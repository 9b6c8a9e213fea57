#include "host/IdleWatcher.h"

#include "host/Diagnostics.h"

#include <QThread>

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
    if (seconds == 0)
        m_disarms.fetch_add(1);
    m_threshold.store(seconds);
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
    const std::optional<quint64> idle = m_source.idleSeconds();
    if (!idle)
        return;
    const qint64 now = m_clock.nowMs();

    if (!m_idle) {
        if (*idle < threshold)
            return;
        diag::write(QStringLiteral("[idle-watch] onset recorded (%1s idle ≥ %2s)").arg(*idle).arg(threshold));
        m_idleStartMs = msBefore(now, *idle);
        m_idle = true;
        return;
    }
    if (*idle >= returnLimitSeconds)
        return;
    diag::write(QStringLiteral("[idle-watch] return detected (%1s idle) — emitting prompt").arg(*idle));
    m_idle = false;
    report(m_idleStartMs, msBefore(now, *idle));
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
