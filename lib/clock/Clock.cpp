/*
 * Supplies the process-wide system clock, which reads wall time as milliseconds since the epoch.
 */
#include "lib/clock/Clock.h"

#include <chrono>

namespace dorvik {

const Clock& Clock::system()
{
    static const SystemClock clock;
    return clock;
}

qint64 SystemClock::nowMs() const
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 reads as 0.
    return ms < 0 ? 0 : ms;
}

} // namespace dorvik
