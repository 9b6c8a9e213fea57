/*
 * Small helpers over lists of entry records: reading an entry's id and start, ordering by start,
 * testing a time window, finding and removing by id, and a clamped addition for duration totals.
 */
#include "ui/tracking/EntryLists.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace dorvik::entries {

std::optional<qint64> idOf(const TimeEntryView& entry)
{
    return entry.timeEntry ? entry.timeEntry->id : std::nullopt;
}

std::optional<QDateTime> startOf(const TimeEntryView& entry)
{
    return entry.timeEntry ? entry.timeEntry->timeStartedAt : std::nullopt;
}

void sortNewestFirst(QList<TimeEntryView>& list)
{
    // Keys first: converting a local date-time to an instant is far dearer than comparing numbers.
    std::vector<std::pair<qint64, qsizetype>> keys;
    keys.reserve(static_cast<std::size_t>(list.size()));
    // Stays true while the list is already newest first, so an ordered list returns without being
    // rebuilt.
    bool sorted = true;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::optional<QDateTime> start = startOf(list[i]);
        const qint64 key = start ? start->toMSecsSinceEpoch() : 0;
        // Equal keys keep the list sorted; only a later start after an earlier one breaks the
        // order.
        if (!keys.empty() && keys.back().first < key)
            sorted = false;
        keys.emplace_back(key, i);
    }
    if (sorted)
        return;
    // Stable, so equal starts keep their list order; e.g. keys 5, 9, 9 at indices 0, 1, 2 become
    // (9,1), (9,2), (5,0).
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<TimeEntryView> result;
    result.reserve(list.size());
    for (const auto& key : keys)
        result.append(std::move(list[key.second]));
    list = std::move(result);
}

bool startsWithin(const TimeEntryView& entry, const QDateTime& from, const QDateTime& to)
{
    const std::optional<QDateTime> start = startOf(entry);
    return start && *start >= from && *start < to;
}

bool removeId(QList<TimeEntryView>& list, qint64 id)
{
    return list.removeIf([id](const TimeEntryView& e) { return idOf(e) == id; }) > 0;
}

qsizetype indexOfId(const QList<TimeEntryView>& list, qint64 id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (idOf(list[i]) == id)
            return i;
    }
    return -1;
}

qint64 addSeconds(qint64 total, qint64 seconds)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(total, seconds, &sum))
        return sum;
    // On overflow the sum is held at the end that seconds pushes toward; e.g. the maximum plus 1
    // gives the maximum.
    return seconds > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

} // namespace dorvik::entries
