#include "ui/tracking/ElapsedTicker.h"

#include "lib/clock/Clock.h"

namespace dorvik {

ElapsedTicker::ElapsedTicker(const Clock& clock, std::chrono::milliseconds period, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timer(this)
{
    m_timer.setObjectName(QStringLiteral("elapsedTick"));
    m_timer.setInterval(period);
    connect(&m_timer, &QTimer::timeout, this, &ElapsedTicker::tick);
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
        m_timer.start();
}

void ElapsedTicker::tick()
{
    if (!m_startMs)
        return;
    const qint64 ms = m_clock.nowMs() - *m_startMs;
    setValue(ms > 0 ? ms / 1000 : 0);
}

void ElapsedTicker::setValue(qint64 seconds)
{
    if (seconds == m_elapsedSeconds)
        return;
    m_elapsedSeconds = seconds;
    Q_EMIT elapsedSecondsChanged(seconds);
}

} // namespace dorvik
