// RunningTimer's offline side: the journalled counterparts of start, edit and stop, and what the
// replay tells the timer about the starts it has carried out.

#include "ui/tracking/RunningTimer.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/common/Toasts.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/JournalFormat.h"
#include "ui/tracking/JournalViews.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/RecentEntries.h"

#include <QLocale>

namespace dorvik {

// True only while a journal is set and still holds operations waiting to be replayed; an empty
// journal counts as not journalling.
bool RunningTimer::journalling() const
{
    return m_journal && !m_journal->operations().isEmpty();
}

// Negative ids belong to entries kept in the journal. With nothing running the id counts as 0, so
// the answer is false.
bool RunningTimer::isLocalRunning() const
{
    return runningId().value_or(0) < 0;
}

// An entry started offline has no service id yet, so it is referred to by its journal operation;
// any other entry is referred to by its service id.
JournalEntryRef RunningTimer::runningRef() const
{
    const qint64 id = runningId().value_or(0);
    if (const std::optional<qint64> operation = journal::operationIdOfLocal(id))
        return JournalEntryRef { std::nullopt, *operation };
    return JournalEntryRef { id, std::nullopt };
}

// Every offline change goes through here. When the append fails, the problem is logged, shown and
// thrown as ClientError, so callers stop before they change what the timer shows. On success it
// returns the new operation's id.
qint64 RunningTimer::journalAction(const JournalAction& action, bool maybeSent, const QString& logText)
{
    std::variant<qint64, QString> appended = m_journal->append(action);
    if (const QString* problem = std::get_if<QString>(&appended)) {
        Log::error(logText, *problem);
        m_toasts.error(*problem);
        throw ClientError(*problem);
    }
    const qint64 id = std::get<qint64>(appended);
    if (maybeSent) {
        // Not fatal: the change is kept; only the look-up before its replay is lost.
        if (const std::optional<QString> problem = m_journal->markSent(id))
            Log::warning(QStringLiteral("Offline change could not be marked as possibly sent"), *problem);
    }
    // The label is picked by the index of the action's alternative, so this order must follow the
    // order of JournalAction's alternatives.
    static const char* kinds[] = { "start", "stop", "edit", "manual entry" };
    Log::info(QStringLiteral("Timer change kept offline (%1, %2 waiting)")
                  .arg(QLatin1StringView(kinds[action.index()]))
                  .arg(m_journal->operations().size()));
    // Said when the mark is passed and every hundred changes after it, not at every change.
    if (m_journal->isNearlyFull() && (m_journal->size() - journal::nearlyFullAt) % 100 == 0) {
        // With the mark at N, this appears at sizes N, N + 100, N + 200 and so on.
        m_toasts.error(QStringLiteral("%1 changes are waiting to be synced; at %2 no more can be kept offline")
                           .arg(QLocale(QLocale::English).toString(m_journal->size()),
                               QLocale(QLocale::English).toString(journal::maxOperations)));
    }
    return id;
}

// Notes come from the input, but project, task and tags come from the current draft. The start is
// the input's time or, without one, the clock's now. The running value is set only after the
// journal accepts the start, since journalAction throws on failure.
void RunningTimer::startOffline(const StartTimeEntryInput& input, bool maybeSent)
{
    JournalStart start;
    start.notes = input.notes.value_or(QString());
    start.projectId = m_draft.projectId;
    start.taskId = m_draft.taskId;
    start.tagIds = m_draft.tagIds;
    start.billable = false;
    start.startedAt = input.timerStartedAt.value_or(m_clock.now());
    const qint64 id = journalAction(start, maybeSent, QStringLiteral("Failed to start timer"));
    noteTimerChange();
    setRunningValue(journal::localEntryView(id, start, std::nullopt));
}

void RunningTimer::editOffline(const QDateTime& startAt, bool maybeSent, const QString& logText)
{
    if (!m_running || !m_running->timeEntry)
        return;
    JournalEdit edit;
    edit.entry = runningRef();
    edit.notes = m_draft.notes;
    edit.projectId = m_draft.projectId;
    edit.taskId = m_draft.taskId;
    edit.tagIds = m_draft.tagIds;
    const std::optional<QDateTime> start = entries::startOf(*m_running);
    // A start is journalled only when one was given and it differs from the current start, so an
    // unchanged start adds no start change to the journal.
    if (startAt.isValid() && startAt != start)
        edit.startedAt = startAt;
    journalAction(edit, maybeSent, logText);
    // The shown entry changes only after the edit is journalled; a failed append throws and leaves
    // it as it was.
    TimeEntryView shown = *m_running;
    shown.timeEntry->notes = m_draft.notes;
    shown.timeEntry->projectId = m_draft.projectId;
    shown.timeEntry->taskId = m_draft.taskId;
    if (edit.startedAt)
        shown.timeEntry->timeStartedAt = *edit.startedAt;
    // Tags are shown from the draft's ids alone, so each TagRef carries only its id.
    QList<TagRef> tags;
    for (qint64 tagId : m_draft.tagIds) {
        TagRef tag;
        tag.id = tagId;
        tags.append(tag);
    }
    shown.tags = tags;
    setRunningValue(std::move(shown));
}

TimeEntryView RunningTimer::stopOffline(const std::optional<QDateTime>& stopAt, bool maybeSent)
{
    const QDateTime now = m_clock.now();
    const std::optional<QDateTime> start = entries::startOf(*m_running);
    // As online: a stop time only ever shortens the entry, never to its start or before.
    QDateTime end = now;
    // Example: started 9:00, now 10:00. A stop at 9:30 ends at 9:30, while 8:00, 9:00 or 11:00 all
    // end at 10:00.
    if (stopAt && start && *stopAt > *start && *stopAt < now)
        end = *stopAt;
    // This is read before the running value is cleared below, since it depends on the running id.
    const bool local = isLocalRunning();
    journalAction(JournalStop { runningRef(), end }, maybeSent, QStringLiteral("Failed to stop timer"));
    TimeEntryView stopped = *m_running;
    stopped.timeEntry->isRunning = false;
    stopped.timeEntry->timerStopAt = end;
    // With the 9:30 end above this is 1800 seconds; without a known start it is 0.
    stopped.timeEntry->duration = start ? std::max<qint64>(0, start->secsTo(end)) : 0;
    noteTimerChange();
    setRunningValue(std::nullopt);
    setDraftValue(EntryDraft());
    // One started offline shows through the journal's own entries; one started online is merged here.
    if (!local)
        m_recent.merge(stopped);
    return stopped;
}

// Shows the entry as running and rebuilds the draft from it, so later edits start from its values.
void RunningTimer::restoreLocalRunning(const TimeEntryView& entry)
{
    setRunningValue(entry);
    setDraftValue(EntryDraft::fromEntry(entry));
}

void RunningTimer::adoptReplayedStart(qint64 operationId, const TimeEntryView& serviceEntry)
{
    // Ignored unless the running entry is the local entry of that operation and the service
    // returned an entry. Only the service's id and billing flags are taken; everything else shown
    // stays as the timer has it.
    if (runningId() != journal::localEntryId(operationId) || !serviceEntry.timeEntry)
        return;
    TimeEntryView adopted = *m_running;
    adopted.timeEntry->id = serviceEntry.timeEntry->id;
    adopted.timeEntry->billable = serviceEntry.timeEntry->billable;
    adopted.timeEntry->isBilled = serviceEntry.timeEntry->isBilled;
    adopted.timeEntry->isClosed = serviceEntry.timeEntry->isClosed;
    setRunningValue(std::move(adopted));
}

void RunningTimer::dropLocalRunning(qint64 operationId)
{
    // Clears the timer only when it is running that operation's local entry, and resets the draft
    // with it.
    if (runningId() != journal::localEntryId(operationId))
        return;
    setRunningValue(std::nullopt);
    setDraftValue(EntryDraft());
}

} // namespace dorvik
