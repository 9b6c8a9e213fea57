#include "lib/clock/LocalTime.h"

#include <ctime>

namespace dorvik {

int localOffsetAt(qint64 epochMs)
{
    // Whole seconds, rounded down for instants before 1970 as well.
    const qint64 seconds = epochMs / 1000 - (epochMs % 1000 < 0 ? 1 : 0);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local {};
    // localtime_r does not consult the zone's settings again on each call; Qt's own local-time
    // conversions (the clock's reading among them) call tzset(), so a change of the system's zone is
    // seen here soon after.
    if (!localtime_r(&t, &local))
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

QDateTime localDateTime(qint64 epochMs)
{
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::OffsetFromUTC, localOffsetAt(epochMs));
}

QDateTime toLocal(const QDateTime& value)
{
    if (!value.isValid() || value.timeSpec() == Qt::LocalTime)
        return value;
    const qint64 epochMs = value.toMSecsSinceEpoch();
    const int offset = localOffsetAt(epochMs);
    if (value.offsetFromUtc() == offset)
        return value;
    return QDateTime::fromMSecsSinceEpoch(epochMs, Qt::OffsetFromUTC, offset);
}

} // namespace dorvik
