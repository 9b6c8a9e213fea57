#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QList>

#include <cstddef>
#include <functional>
#include <variant>
#include <vector>

namespace dorvik {

// Changes of entries (a hub event, a delete) that arrive while a reload of a list is on its way. The
// reload's answer may have been written before them, so they are applied again over it. A reload
// calls begin() before it asks, which gives where its own changes start, replays from there over its
// answer, and calls end() once it has its answer; the changes are let go once no reload is on its way.
class LateChanges {
public:
    // Applies one changed (merged) entry to a list, by that list's own rules.
    using Merge = std::function<void(QList<TimeEntryView>& list, const TimeEntryView& entry)>;

    [[nodiscard]] std::size_t begin();
    void end();

    // Kept only while a reload is on its way.
    void noteMerged(const TimeEntryView& entry);
    void noteForgotten(qint64 entryId);

    // Applies the changes kept since `from` to `list`: merged entries with `merge`, forgotten ids removed.
    void replay(QList<TimeEntryView>& list, std::size_t from, const Merge& merge) const;

private:
    int m_reloadsInFlight = 0;
    std::vector<std::variant<TimeEntryView, qint64>> m_changes; // merged entries, forgotten ids
};

} // namespace dorvik
