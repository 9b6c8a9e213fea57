#include "host/platform/linux/WaylandIdleTime.h"

#include <algorithm>

namespace dorvik {

WaylandIdleTime::WaylandIdleTime(std::chrono::milliseconds timeout)
    : m_timeoutMs(std::max<qint64>(timeout.count(), 0))
{
}

void WaylandIdleTime::idled(qint64 atMs)
{
    // A second "idled" without "resumed" between is the compositor's error; the first one holds.
    if (m_lastInputMs)
        return;
    m_lastInputMs = atMs - m_timeoutMs;
    m_resumedMs.reset();
}

void WaylandIdleTime::resumed(qint64 atMs)
{
    m_lastInputMs.reset();
    m_resumedMs = atMs;
}

quint64 WaylandIdleTime::idleSeconds(qint64 nowMs) const
{
    qint64 idleMs = 0;
    if (m_lastInputMs)
        idleMs = nowMs - *m_lastInputMs;
    else if (m_resumedMs)
        idleMs = std::min(nowMs - *m_resumedMs, m_timeoutMs - 1);
    // A clock set back since the announcement reads as no idle time, not as a negative one.
    return idleMs > 0 ? static_cast<quint64>(idleMs) / 1000 : 0;
}

} // namespace dorvik
