/*
 * One single-shot QTimer both times out wait() and resumes it early, because fire() restarts it
 * with zero delay.
 */
#include "lib/signalr/Wakeup.h"

#include <QCoroTimer>

namespace signalr {

Wakeup::Wakeup()
    : m_timer(new QTimer)
{
    m_timer->setSingleShot(true);
}

Wakeup::~Wakeup()
{
    m_timer->stop();
    m_timer->deleteLater();
}

void Wakeup::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    m_timer->start(0);
}

QCoro::Task<bool> Wakeup::wait(std::chrono::milliseconds timeout)
{
    if (!m_fired) {
        m_timer->start(timeout);
        co_await *m_timer;
    }
    // Returns m_fired, so a timer that ran out unfired gives false.
    co_return m_fired;
}

} // namespace signalr
