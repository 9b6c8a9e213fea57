#include "ui/tracking/ElapsedTicker.h"

#include "lib/clock/Clock.h"

#include <algorithm>

namespace dorvik {

ElapsedTicker::ElapsedTicker(const Clock& clock, std::chrono::milliseconds period, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_period(period)
    , m_timer(this)
{
    m_timer.setObjectName(QStringLiteral("elapsedTick"));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        tick();
        if (m_coarse)
            schedule();
    });
}

void ElapsedTicker::setStart(const std::optional<QDateTime>& start)
{
    std::optional<qint64> startMs;
    if (start && start->isValid())
        startMs = start->toMSecsSinceEpoch();
    if (!startMs) {
        m_startMs.reset();
        m_timer.stop();
        setValue(0);
        return;
    }
    const bool restart = m_startMs != startMs || !m_timer.isActive();
    m_startMs = startMs;
    tick();
    if (restart)
        schedule();
}

void ElapsedTicker::setCoarse(bool coarse)
{
    if (coarse == m_coarse)
        return;
    m_coarse = coarse;
    if (!m_startMs)
        return;
    tick();
    schedule();
}

void ElapsedTicker::tick()
{
    if (!m_startMs)
        return;
    const qint64 ms = m_clock.nowMs() - *m_startMs;
    setValue(ms > 0 ? ms / 1000 : 0);
}

void ElapsedTicker::schedule()
{
    if (!m_coarse) {
        m_timer.setSingleShot(false);
        m_timer.setTimerType(Qt::CoarseTimer);
        m_timer.start(m_period);
        return;
    }
    // Time to the next whole minute since the start, on the clock; the timer waits that long in
    // periods (a second each, unless the program's timing is scaled). Precise, because a coarse timer
    // may fire up to 5 % early and then tick within the old minute.
    constexpr qint64 minuteMs = 60'000;
    const qint64 elapsedMs = m_clock.nowMs() - *m_startMs;
    const qint64 untilMinute = elapsedMs < 0 ? minuteMs - elapsedMs : minuteMs - elapsedMs % minuteMs;
    const qint64 waitMs = std::clamp<qint64>(untilMinute * m_period.count() / 1000, 1, 86'400'000);
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.start(std::chrono::milliseconds(waitMs));
}

void ElapsedTicker::setValue(qint64 seconds)
{
    if (seconds == m_elapsedSeconds)
        return;
    m_elapsedSeconds = seconds;
    Q_EMIT elapsedSecondsChanged(seconds);
}

} // namespace dorvik
