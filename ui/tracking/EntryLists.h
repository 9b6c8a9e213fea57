#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace dorvik::entries {

// The entry's id, when it has one.
[[nodiscard]] std::optional<qint64> idOf(const TimeEntryView& entry);

// The entry's start, when it has one.
[[nodiscard]] std::optional<QDateTime> startOf(const TimeEntryView& entry);

// Newest start first; an entry without a start counts as the Unix epoch. Stable: entries with equal
// starts keep their relative order.
void sortNewestFirst(QList<TimeEntryView>& list);

// Whether the entry has a start at or after `from` and before `to`.
[[nodiscard]] bool startsWithin(const TimeEntryView& entry, const QDateTime& from, const QDateTime& to);

// Removes every entry with that id; true when one was removed.
bool removeId(QList<TimeEntryView>& list, qint64 id);

// The index of the first entry with that id, or -1.
[[nodiscard]] qsizetype indexOfId(const QList<TimeEntryView>& list, qint64 id);

// total + seconds, held at the ends of the range instead of overflowing: sums of durations from the
// service must not wrap around.
[[nodiscard]] qint64 addSeconds(qint64 total, qint64 seconds);

} // namespace dorvik::entries
