#include "ui/tracking/TrackingProvider.h"

#include "ui/common/TaskFailures.h"

#include <QPointer>
#include <QUuid>

namespace dorvik {

TrackingProvider::TrackingProvider(ServiceClientCache& services, const SessionStore& sessions, Toasts& toasts,
    Notifier& notifier, const Clock& clock, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_services { services, sessions, QUuid::createUuid().toString(QUuid::WithoutBraces) }
    , m_recent(m_services, clock, m_lateChanges, this)
    , m_week(m_services, m_recent, clock, m_lateChanges, this)
    , m_timer(m_services, m_recent, toasts, notifier, clock, timing, this)
{
    // The screens see the recent entries change before the current week follows them.
    connect(&m_recent, &RecentEntries::entriesChanged, this, &TrackingProvider::entriesChanged);
    connect(&m_recent, &RecentEntries::entriesChanged, &m_week, &ShownWeek::followRecentEntries);

    connect(&m_week, &ShownWeek::offsetChanged, this, &TrackingProvider::weekOffsetChanged);
    connect(&m_week, &ShownWeek::startChanged, this, &TrackingProvider::weekStartChanged);
    connect(&m_week, &ShownWeek::entriesChanged, this, &TrackingProvider::weekEntriesChanged);
    connect(&m_week, &ShownWeek::loadingChanged, this, &TrackingProvider::weekLoadingChanged);

    connect(&m_timer, &RunningTimer::runningChanged, this, &TrackingProvider::runningChanged);
    connect(&m_timer, &RunningTimer::elapsedSecondsChanged, this, &TrackingProvider::elapsedSecondsChanged);
    connect(&m_timer, &RunningTimer::draftChanged, this, &TrackingProvider::draftChanged);
    connect(&m_timer, &RunningTimer::isBusyChanged, this, &TrackingProvider::isBusyChanged);

    // Any read that got an answer clears the flag; one that got none at all sets it.
    const auto onRead = [this](bool answered) { setOffline(!answered); };
    connect(&m_recent, &RecentEntries::readAnswered, this, onRead);
    connect(&m_week, &ShownWeek::readAnswered, this, onRead);
    connect(&m_timer, &RunningTimer::readAnswered, this, onRead);

    mountLoad();
}

TrackingProvider::~TrackingProvider() = default;

QCoro::Task<> TrackingProvider::mountLoad()
{
    QPointer<TrackingProvider> self(this);
    QCoro::Task<> poll = m_timer.pollRunningEntry();
    QCoro::Task<> load = m_recent.refresh();
    bool loadFailed = false;
    try {
        co_await load;
    } catch (...) {
        loadFailed = true;
    }
    if (!self)
        co_return;
    // A failed load ends the loading state at once; otherwise the poll has to finish as well.
    if (!loadFailed) {
        co_await poll;
        if (!self)
            co_return;
    }
    setLoading(false);
}

// --- the running timer

QCoro::Task<> TrackingProvider::startTimer(std::optional<QDateTime> startAt)
{
    return m_timer.startTimer(std::move(startAt));
}

QCoro::Task<> TrackingProvider::stopTimer(std::optional<QDateTime> stopAt)
{
    return m_timer.stopTimer(std::move(stopAt));
}

QCoro::Task<> TrackingProvider::splitTimer(QDateTime at)
{
    return m_timer.splitTimer(std::move(at));
}

QCoro::Task<> TrackingProvider::finishStop(StopRemainder remainder)
{
    return m_timer.finishStop(std::move(remainder));
}

QCoro::Task<> TrackingProvider::continueEntry(qint64 entryId)
{
    return m_timer.continueEntry(entryId);
}

QCoro::Task<> TrackingProvider::setRunningStartTime(QDateTime startAt)
{
    return m_timer.setRunningStartTime(std::move(startAt));
}

QCoro::Task<> TrackingProvider::pollRunningEntry()
{
    return m_timer.pollRunningEntry();
}

void TrackingProvider::setHubConnected(bool connected)
{
    m_timer.setHubConnected(connected);
    if (connected) {
        m_timer.pollRunningEntry();
        ignoreFailure(m_recent.refresh());
    }
}

void TrackingProvider::onWindowFocused()
{
    m_timer.pollRunningEntry();
    ignoreFailure(m_recent.refresh());
}

// --- finished entries

QCoro::Task<> TrackingProvider::refreshEntries()
{
    return m_recent.refresh();
}

QCoro::Task<> TrackingProvider::addManualEntry(ManualEntryInput input)
{
    QPointer<TrackingProvider> self(this);
    co_await m_recent.addManualEntry(std::move(input));
    if (!self)
        co_return;
    co_await m_week.reload();
}

QCoro::Task<> TrackingProvider::saveEntry(EntryEditInput input)
{
    QPointer<TrackingProvider> self(this);
    co_await m_recent.saveEntry(std::move(input));
    if (!self)
        co_return;
    co_await m_week.reload();
}

QCoro::Task<> TrackingProvider::deleteEntry(qint64 entryId)
{
    QPointer<TrackingProvider> self(this);
    co_await m_recent.deleteOnService(entryId);
    if (!self)
        co_return;
    forgetEntry(entryId);
}

void TrackingProvider::mergeEntry(const TimeEntryView& entry)
{
    // Noted once for both lists: each reload replays it by its own list's rules.
    m_lateChanges.noteMerged(entry);
    m_recent.merge(entry);
    m_week.merge(entry);
}

void TrackingProvider::forgetEntry(qint64 entryId)
{
    m_lateChanges.noteForgotten(entryId);
    m_recent.forget(entryId);
    m_week.forget(entryId);
}

// --- flags

void TrackingProvider::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void TrackingProvider::setOffline(bool offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    Q_EMIT offlineChanged(offline);
}

} // namespace dorvik
