/*
 * Keeps the week shown by the week view and its entries. The offset counts weeks back from the
 * current one. setOffset recomputes the Monday and, for a past week, starts load; its answer is
 * sorted, has late changes replayed onto it and lands in m_loaded. updateEntries filters either
 * the recent entries (current week) or m_loaded down to the seven days from that Monday. A serial
 * number lets only the newest load end the loading state, and an answer is kept only if its week
 * is still shown.
 */
#include "ui/tracking/ShownWeek.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/ServiceErrors.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/LateChanges.h"
#include "ui/tracking/RecentEntries.h"
#include "ui/tracking/TrackingServices.h"

#include <QPointer>

namespace dorvik {

ShownWeek::ShownWeek(const TrackingServices& services, const RecentEntries& recent, const Clock& clock,
    LateChanges& lateChanges, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_recent(recent)
    , m_clock(clock)
    , m_lateChanges(lateChanges)
{
    // This is the Monday of the current week at local midnight: on a Thursday (day 4) the date
    // moves back 3 days.
    const QDate today = m_clock.now().date();
    m_start = QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));
}

void ShownWeek::goToPrevious()
{
    setOffset(m_offset - 1);
}

void ShownWeek::goToNext()
{
    // Offsets never go above 0, so from the current week this does nothing.
    setOffset(qMin(0, m_offset + 1));
}

void ShownWeek::goToCurrent()
{
    setOffset(0);
}

void ShownWeek::setOffset(int offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    // The week is measured from today at each move, not from the previous start: offset -2 is the
    // Monday fourteen days before this week's.
    const QDate today = m_clock.now().date();
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    m_start = QDateTime(monday.addDays(7LL * offset), QTime(0, 0));
    Q_EMIT offsetChanged(offset);
    Q_EMIT startChanged();
    if (offset == 0) {
        // No load belongs to the current week: whatever is in flight lands nowhere.
        ++m_loadSerial;
        setLoading(false);
        m_loaded.clear();
        updateEntries();
        return;
    }
    updateEntries();
    load(m_start);
}

QCoro::Task<> ShownWeek::load(QDateTime weekStart)
{
    if (!m_services.userId())
        co_return;
    QPointer<ShownWeek> self(this);
    // Taken before the await, so any load started later raises the serial past this one.
    const quint64 serial = ++m_loadSerial;
    setLoading(true);
    const QDateTime nextWeek = weekStart.addDays(7);
    const wire::Param<qint64> user = m_services.userParam();
    const auto client = m_services.clients.timeEntries();
    // Taken before the request, so changes made while it is in flight can be replayed onto its
    // answer.
    const std::size_t lateChangesFrom = m_lateChanges.begin();
    std::optional<QList<TimeEntryView>> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->getAllForUser(nextWeek, weekStart, user, true);
    } catch (...) {
        failure = std::current_exception();
    }
    // The week may be destroyed while the request is awaited; nothing of it is touched then.
    if (!self)
        co_return;
    if (failure) {
        Log::error(QStringLiteral("Failed to load week"), failureDetail(failure));
        // Only a network failure reports an unanswered read; other failures are just logged.
        if (isNetworkError(failure))
            Q_EMIT readAnswered(false);
    } else {
        QList<TimeEntryView> list = answer.value_or(QList<TimeEntryView>());
        entries::sortNewestFirst(list);
        // A later navigation wins: an answer for a week no longer shown is dropped.
        if (m_start == weekStart && m_offset != 0) {
            m_lateChanges.replay(list, lateChangesFrom,
                [this](QList<TimeEntryView>& into, const TimeEntryView& entry) { mergeInto(into, entry); });
            setLoaded(std::move(list));
        }
        Q_EMIT readAnswered(true);
    }
    m_lateChanges.end();
    // An older load finishing while a newer one runs leaves the placeholder up.
    if (serial == m_loadSerial)
        setLoading(false);
}

QCoro::Task<> ShownWeek::reload()
{
    // Only past weeks are loaded; the current week is built from the recent entries.
    if (m_offset != 0)
        co_await load(m_start);
}

void ShownWeek::followRecentEntries()
{
    if (m_offset == 0)
        updateEntries();
}

void ShownWeek::merge(const TimeEntryView& entry)
{
    // The current week follows the recent entries by itself.
    if (m_offset == 0)
        return;
    QList<TimeEntryView> week = m_loaded;
    if (mergeInto(week, entry))
        setLoaded(std::move(week));
}

void ShownWeek::forget(qint64 entryId)
{
    // Works on the loaded list only. While the current week is shown that list is empty, so
    // nothing changes.
    QList<TimeEntryView> week = m_loaded;
    if (entries::removeId(week, entryId))
        setLoaded(std::move(week));
}

// There are four cases. An unknown id outside the week leaves the list unchanged, and one inside
// is appended. A known id outside the week is removed, and one inside replaces the old entry. An
// entry without an id counts as unknown. The list is sorted again after any change.
bool ShownWeek::mergeInto(QList<TimeEntryView>& list, const TimeEntryView& entry) const
{
    const std::optional<qint64> id = entries::idOf(entry);
    const bool inRange = entries::startsWithin(entry, m_start, m_start.addDays(7));
    const qsizetype index = id ? entries::indexOfId(list, *id) : -1;
    if (index < 0) {
        if (!inRange)
            return false;
        list.append(entry);
    } else if (!inRange) {
        list.removeAt(index);
    } else {
        list[index] = entry;
    }
    entries::sortNewestFirst(list);
    return true;
}

void ShownWeek::setLoaded(QList<TimeEntryView> list)
{
    m_loaded = std::move(list);
    // The current week's entries come from the recent entries, so a loaded list never changes what
    // it shows.
    if (m_offset != 0)
        updateEntries();
}

void ShownWeek::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void ShownWeek::updateEntries()
{
    // Recent entries may reach past this week, so both sources are filtered to the half-open span
    // from Monday midnight to the next Monday.
    const QList<TimeEntryView>& source = m_offset == 0 ? m_recent.entries() : m_loaded;
    const qint64 from = m_start.toMSecsSinceEpoch();
    const qint64 to = m_start.addDays(7).toMSecsSinceEpoch();
    QList<TimeEntryView> shown;
    for (const TimeEntryView& entry : source) {
        const std::optional<QDateTime> start = entries::startOf(entry);
        if (!start)
            continue;
        const qint64 ms = start->toMSecsSinceEpoch();
        if (ms >= from && ms < to)
            shown.append(entry);
    }
    m_entries = std::move(shown);
    Q_EMIT entriesChanged();
}

} // namespace dorvik
