/*
 * Reading, setting and counting all lock m_mutex, so a test can change the answer while another
 * thread reads.
 */
#include "host/platform/fake/FakeIdleSource.h"

namespace dorvik {

std::optional<quint64> FakeIdleSource::idleSeconds()
{
    std::lock_guard lock(m_mutex);
    // Counted even when the reading fails.
    ++m_readings;
    return m_seconds;
}

void FakeIdleSource::setIdleSeconds(std::optional<quint64> seconds)
{
    std::lock_guard lock(m_mutex);
    m_seconds = seconds;
}

QString FakeIdleSource::failureText() const
{
    return m_failureText;
}

int FakeIdleSource::readings() const
{
    std::lock_guard lock(m_mutex);
    return m_readings;
}

} // namespace dorvik
