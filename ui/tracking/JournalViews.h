#pragma once

#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/JournalOperation.h"

#include <QDateTime>
#include <QList>

#include <optional>

namespace dorvik::journal {

// A timer started offline as it stands after the edits recorded for it: its values, every operation
// that belongs to it (the start first, then its edits and its stop), and its end when it was stopped.
struct FoldedStart {
    JournalStart values;
    QList<qint64> operationIds;
    std::optional<QDateTime> endedAt;
};

// The start at `startIndex` of `operations` with the later edits and the stop that name it laid over.
[[nodiscard]] FoldedStart foldStart(const QList<JournalOperation>& operations, qsizetype startIndex);

// Entries not yet on the service carry the negated id of the operation that made them, so that they
// never meet a service id.
[[nodiscard]] qint64 localEntryId(qint64 operationId);
[[nodiscard]] std::optional<qint64> operationIdOfLocal(qint64 entryId);

// An entry as the screens show it, for values kept offline: running when `endedAt` is none.
[[nodiscard]] TimeEntryView localEntryView(
    qint64 operationId, const JournalStart& values, const std::optional<QDateTime>& endedAt);

// The timer started offline and not stopped since, if any: the last such start.
[[nodiscard]] std::optional<TimeEntryView> localRunningEntry(const QList<JournalOperation>& operations);

// The finished entries that exist only offline: timers started and stopped offline, entries added by hand.
[[nodiscard]] QList<TimeEntryView> localFinishedEntries(const QList<JournalOperation>& operations);

} // namespace dorvik::journal
