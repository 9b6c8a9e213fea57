/*
 * Counts the reloads in flight and, only while at least one is counted, records merged entries and
 * forgotten ids in arrival order. Each reload replays the changes after its begin() index; the
 * last end() clears them.
 */
#include "ui/tracking/LateChanges.h"

#include "ui/tracking/EntryLists.h"

namespace dorvik {

std::size_t LateChanges::begin()
{
    ++m_reloadsInFlight;
    return m_changes.size();
}

void LateChanges::end()
{
    // Clearing only when the count reaches zero keeps the start index handed to any still-running
    // reload valid.
    if (--m_reloadsInFlight == 0)
        m_changes.clear();
}

void LateChanges::noteMerged(const TimeEntryView& entry)
{
    if (m_reloadsInFlight > 0)
        m_changes.emplace_back(entry);
}

void LateChanges::noteForgotten(qint64 entryId)
{
    if (m_reloadsInFlight > 0)
        m_changes.emplace_back(entryId);
}

void LateChanges::replay(QList<TimeEntryView>& list, std::size_t from, const Merge& merge) const
{
    for (std::size_t i = from; i < m_changes.size(); ++i) {
        if (const auto* merged = std::get_if<TimeEntryView>(&m_changes[i]))
            merge(list, *merged);
        else
            entries::removeId(list, std::get<qint64>(m_changes[i]));
    }
}

} // namespace dorvik
