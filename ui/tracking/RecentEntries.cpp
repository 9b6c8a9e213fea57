/*
 * Holds the service's recent entries with the offline ones laid over them. refresh() asks the
 * service for the seven-day window, replays the changes LateChanges recorded while it waited, and
 * stores the result; merge() and forget() apply single changes between reloads. Every store goes
 * through setEntries(), which drops stale local entries and merges the current ones, so local
 * entries survive each reload. The save methods send to the service and refresh only if the object
 * still exists.
 */
#include "ui/tracking/RecentEntries.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/LateChanges.h"
#include "ui/tracking/TrackingServices.h"

#include <QPointer>

namespace dorvik {

RecentEntries::RecentEntries(
    const TrackingServices& services, const Clock& clock, LateChanges& lateChanges, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_clock(clock)
    , m_lateChanges(lateChanges)
{
}

QCoro::Task<> RecentEntries::refresh()
{
    // Signed out, the screen not yet gone: there is nobody to load for.
    if (!m_services.userId())
        co_return;
    QPointer<RecentEntries> self(this);
    // The upper bound is the last millisecond of today; the lower is windowStart(), midnight seven
    // days back.
    const QDate today = m_clock.now().date();
    const QDateTime max(today, QTime(23, 59, 59, 999));
    const QDateTime min = windowStart();
    const wire::Param<qint64> user = m_services.userParam();
    const auto client = m_services.clients.timeEntries();
    // Taken before the request, so any change noted while it is in flight lands after this index
    // and is replayed over the answer.
    const std::size_t lateChangesFrom = m_lateChanges.begin();
    std::optional<QList<TimeEntryView>> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->getAllForUser(max, min, user, true);
    } catch (...) {
        failure = std::current_exception();
    }
    // The object may have been destroyed while the request waited; the QPointer tells, and nothing
    // more is touched then.
    if (!self)
        co_return;
    if (failure) {
        // The reload ends even on failure, so recorded changes can be let go once no other reload
        // is in flight.
        m_lateChanges.end();
        Log::error(QStringLiteral("Failed to load entries"), failureDetail(failure));
        // Only a failure to reach the service reports "no answer"; other errors emit nothing and
        // are rethrown to the caller.
        if (isNetworkError(failure))
            Q_EMIT readAnswered(false);
        std::rethrow_exception(failure);
    }
    // An empty answer becomes an empty list, which then still gets the late changes and the local
    // entries.
    QList<TimeEntryView> list = answer.value_or(QList<TimeEntryView>());
    entries::sortNewestFirst(list);
    m_lateChanges.replay(list, lateChangesFrom,
        [this](QList<TimeEntryView>& into, const TimeEntryView& entry) { mergeInto(into, entry); });
    m_lateChanges.end();
    setEntries(std::move(list));
    Q_EMIT readAnswered(true);
}

void RecentEntries::merge(const TimeEntryView& entry)
{
    // Works on a copy so setEntries() reapplies the local entries and emits once.
    QList<TimeEntryView> list = m_entries;
    mergeInto(list, entry);
    setEntries(std::move(list));
}

void RecentEntries::forget(qint64 entryId)
{
    QList<TimeEntryView> list = m_entries;
    // Emits nothing when no entry had that id.
    if (entries::removeId(list, entryId))
        setEntries(std::move(list));
}

void RecentEntries::mergeInto(QList<TimeEntryView>& list, const TimeEntryView& entry) const
{
    const std::optional<qint64> id = entries::idOf(entry);
    // An entry without an id never matches and is treated as new.
    const qsizetype index = id ? entries::indexOfId(list, *id) : -1;
    if (index >= 0) {
        list[index] = entry;
    } else {
        const std::optional<QDateTime> start = entries::startOf(entry);
        // A new entry with no start is always added; one that started before windowStart() is
        // dropped.
        if (!start || *start >= windowStart())
            list.prepend(entry);
    }
    // Resorted after every merge, so a replaced entry whose start changed moves to its new place.
    entries::sortNewestFirst(list);
}

// --- finished entries

QCoro::Task<> RecentEntries::addManualEntry(ManualEntryInput input)
{
    QPointer<RecentEntries> self(this);
    co_await createManualEntry(std::move(input));
    // Refreshes only if the list still exists after the entry was created.
    if (!self)
        co_return;
    co_await refresh();
}

QCoro::Task<> RecentEntries::createManualEntry(ManualEntryInput input)
{
    TimeEntryInput body;
    body.duration = input.durationSeconds;
    body.notes = input.notes;
    body.isRunning = false;
    body.timerStartedAt = input.startedAt;
    body.userId = m_services.userId();
    body.projectId = input.projectId; // none stays absent, never 0
    body.taskId = input.taskId;
    body.tagIds = input.tagIds;
    body.connectionId = m_services.connectionId;
    const auto client = m_services.clients.timeEntries();
    co_await client->createOrEdit(body);
}

QCoro::Task<> RecentEntries::saveEntry(EntryEditInput input)
{
    TimeEntryInput body;
    body.duration = input.durationSeconds;
    body.notes = input.notes;
    body.isClosed = input.isClosed;
    body.isBilled = input.isBilled;
    body.isRunning = false;
    body.timerStartedAt = input.startedAt;
    body.billable = input.billable;
    body.userId = m_services.userId();
    body.projectId = input.projectId;
    body.taskId = input.taskId;
    body.tagIds = input.tagIds;
    body.connectionId = m_services.connectionId;
    body.id = input.id;
    co_await saveAndRefresh(std::move(body));
}

QCoro::Task<> RecentEntries::saveAndRefresh(TimeEntryInput input)
{
    QPointer<RecentEntries> self(this);
    const auto client = m_services.clients.timeEntries();
    co_await client->createOrEdit(input);
    if (!self)
        co_return;
    co_await refresh();
}

QCoro::Task<> RecentEntries::deleteOnService(qint64 entryId)
{
    const auto client = m_services.clients.timeEntries();
    co_await client->deleteEntry(entryId, m_services.connectionId);
}

void RecentEntries::setLocalEntries(QList<TimeEntryView> local)
{
    // An unchanged set of local entries emits nothing.
    if (local == m_local)
        return;
    m_local = std::move(local);
    // Re-storing the current list swaps the old local entries for the new ones.
    setEntries(m_entries);
}

void RecentEntries::setEntries(QList<TimeEntryView> entries)
{
    // Local entries that went away (replayed, or set aside) leave; the current ones stay on top.
    entries.removeIf([](const TimeEntryView& entry) { return entries::idOf(entry).value_or(0) < 0; });
    for (const TimeEntryView& local : m_local)
        mergeInto(entries, local);
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

QDateTime RecentEntries::windowStart() const
{
    // For example, on the 10th the window starts at 00:00 on the 3rd, covering seven full days
    // plus today.
    return QDateTime(m_clock.now().date().addDays(-7), QTime(0, 0));
}

} // namespace dorvik
