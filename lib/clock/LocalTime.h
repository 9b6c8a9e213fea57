#pragma once

#include <QDateTime>

namespace dorvik {

// Local date-times that are cheap to compare and convert.
//
// A QDateTime in Qt::LocalTime asks the C library for the zone's offset on every conversion to an
// instant (comparisons and sorting included), and glibc re-reads the zone's settings each time unless
// TZ is set. The values made here carry the offset of their own instant instead (Qt::OffsetFromUTC,
// or Qt::UTC where that offset is zero): date() and time() read as the local wall clock does at that
// instant, toMSecsSinceEpoch() is arithmetic. Arithmetic on such a value keeps its offset, so a sum
// that may cross a change of the zone's offset goes through localDateTime() again.

// The offset of the system time zone from UTC at an instant, in seconds east.
[[nodiscard]] int localOffsetAt(qint64 epochMs);

// The instant as it reads on the local wall clock.
[[nodiscard]] QDateTime localDateTime(qint64 epochMs);

// The same instant as localDateTime(); an invalid value stays invalid.
[[nodiscard]] QDateTime toLocal(const QDateTime& value);

} // namespace dorvik
