/*
 * Builds local views of journalled timer work. foldStart merges a start with the later edits and
 * stop that name it by its operation id, and the view builders turn the result into TimeEntryView
 * values whose negative ids stand for operations. localRunningEntry looks only at the newest
 * start, and localFinishedEntries lists folded finished starts and manual entries in journal
 * order. The replay folds the head start so that a start and its follow-ups go out together.
 */
#include "ui/tracking/JournalViews.h"

#include <algorithm>

namespace dorvik::journal {

FoldedStart foldStart(const QList<JournalOperation>& operations, qsizetype startIndex)
{
    const JournalOperation& start = operations.at(startIndex);
    // The start's own id comes first in operationIds, so removing them all clears the start and
    // its folded follow-ups together.
    FoldedStart folded { std::get<JournalStart>(start.action), { start.id }, std::nullopt };
    // The loop ends at the first matching stop, so a later stop or edit that names the same start
    // is not folded in.
    for (qsizetype i = startIndex + 1; i < operations.size() && !folded.endedAt; ++i) {
        const JournalOperation& later = operations.at(i);
        if (const auto* edit = std::get_if<JournalEdit>(&later.action)) {
            // An edit naming its entry by service id has no startOperationId, so it never matches
            // and is skipped.
            if (edit->entry.startOperationId != start.id)
                continue;
            if (edit->notes)
                folded.values.notes = *edit->notes;
            // projectId is an optional of an optional: a present none clears the project.
            if (edit->projectId)
                folded.values.projectId = *edit->projectId;
            if (edit->taskId)
                folded.values.taskId = *edit->taskId;
            if (edit->tagIds)
                folded.values.tagIds = *edit->tagIds;
            if (edit->startedAt)
                folded.values.startedAt = *edit->startedAt;
            folded.operationIds.append(later.id);
        } else if (const auto* stop = std::get_if<JournalStop>(&later.action)) {
            if (stop->entry.startOperationId != start.id)
                continue;
            folded.endedAt = stop->endedAt;
            folded.operationIds.append(later.id);
        }
    }
    return folded;
}

qint64 localEntryId(qint64 operationId)
{
    // For example, operation 7 shows as entry -7; operationIdOfLocal turns -7 back into 7 and
    // gives none for any id of zero or more.
    return -operationId;
}

std::optional<qint64> operationIdOfLocal(qint64 entryId)
{
    return entryId < 0 ? std::optional<qint64>(-entryId) : std::nullopt;
}

TimeEntryView localEntryView(qint64 operationId, const JournalStart& values, const std::optional<QDateTime>& endedAt)
{
    TimeEntry entry;
    entry.id = localEntryId(operationId);
    entry.notes = values.notes;
    entry.projectId = values.projectId;
    entry.taskId = values.taskId;
    entry.billable = values.billable;
    entry.isLocked = false;
    entry.isClosed = false;
    entry.isBilled = false;
    entry.timeStartedAt = values.startedAt.toLocalTime();
    entry.isRunning = !endedAt.has_value();
    if (endedAt) {
        entry.timerStopAt = endedAt->toLocalTime();
        // The duration is clamped at zero: with a start at 10:00 and an end at 9:59 it is 0.
        entry.duration = std::max<qint64>(0, values.startedAt.secsTo(*endedAt));
    }
    TimeEntryView view;
    view.timeEntry = entry;
    QList<TagRef> tags;
    for (qint64 tagId : values.tagIds) {
        TagRef tag;
        tag.id = tagId;
        tags.append(tag);
    }
    view.tags = tags;
    return view;
}

std::optional<TimeEntryView> localRunningEntry(const QList<JournalOperation>& operations)
{
    // Only the newest start decides: if it was stopped, no local timer runs, even when an older
    // start was never stopped.
    for (qsizetype i = operations.size() - 1; i >= 0; --i) {
        if (!std::holds_alternative<JournalStart>(operations.at(i).action))
            continue;
        const FoldedStart folded = foldStart(operations, i);
        if (folded.endedAt)
            return std::nullopt;
        return localEntryView(operations.at(i).id, folded.values, std::nullopt);
    }
    return std::nullopt;
}

QList<TimeEntryView> localFinishedEntries(const QList<JournalOperation>& operations)
{
    QList<TimeEntryView> found;
    for (qsizetype i = 0; i < operations.size(); ++i) {
        const JournalOperation& operation = operations.at(i);
        if (std::holds_alternative<JournalStart>(operation.action)) {
            const FoldedStart folded = foldStart(operations, i);
            if (folded.endedAt)
                found.append(localEntryView(operation.id, folded.values, folded.endedAt));
        } else if (const auto* manual = std::get_if<JournalManualEntry>(&operation.action)) {
            const JournalStart values { manual->notes, manual->projectId, manual->taskId, manual->tagIds,
                manual->billable, manual->startedAt };
            found.append(localEntryView(operation.id, values, manual->endedAt));
        }
    }
    return found;
}

} // namespace dorvik::journal
