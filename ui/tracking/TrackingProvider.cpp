#include "ui/tracking/TrackingProvider.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/SessionStore.h"
#include "ui/tracking/ElapsedTicker.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"

#include <QPointer>
#include <QUuid>

namespace dorvik {

namespace {

wire::Param<qint64> userParam(const std::optional<qint64>& userId)
{
    // No session gives the client's own "cannot be null" refusal instead of a request for nobody.
    return userId ? wire::Param<qint64>(*userId) : wire::Param<qint64>(nullptr);
}

QList<qint64> tagIdsOf(const TimeEntryView& entry)
{
    return EntryDraft::fromEntry(entry).tagIds;
}

QString notEndedText(const QDateTime& endAt)
{
    return QStringLiteral("Timer stopped, but it could not be ended at ") + formatTimeOfDaySpaced(endAt);
}

QString unfinishedText(const StopRemainder& remainder)
{
    if (remainder.endAt)
        return notEndedText(*remainder.endAt);
    return QStringLiteral("Timer stopped, but a new one could not be started");
}

} // namespace

StopUnfinished::StopUnfinished(StopRemainder remainder, std::exception_ptr cause)
    : ErrorObject(unfinishedText(remainder))
    , m_remainder(std::move(remainder))
    , m_cause(std::move(cause))
{
}

TrackingProvider::TrackingProvider(ServiceClientCache& services, const SessionStore& sessions, Toasts& toasts,
    Notifier& notifier, const Clock& clock, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_sessions(sessions)
    , m_toasts(toasts)
    , m_notifier(notifier)
    , m_clock(clock)
    , m_timing(timing)
    , m_connectionId(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_elapsed(new ElapsedTicker(clock, timing.elapsedTick, this))
    , m_pollTimer(this)
    , m_saveTimer(this)
{
    connect(m_elapsed, &ElapsedTicker::elapsedSecondsChanged, this, &TrackingProvider::elapsedSecondsChanged);

    m_pollTimer.setObjectName(QStringLiteral("runningEntryPoll"));
    m_pollTimer.setInterval(m_timing.pollWithoutHub);
    connect(&m_pollTimer, &QTimer::timeout, this, [this] {
        if (m_pollsInFlight == 0)
            pollRunningEntry();
    });

    m_saveTimer.setObjectName(QStringLiteral("runningEntrySave"));
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire up to 5 % early
    m_saveTimer.setInterval(m_timing.saveDebounce);
    connect(&m_saveTimer, &QTimer::timeout, this, [this] { saveRunningEntry(); });

    const QDate today = m_clock.now().date();
    m_weekStart = QDateTime(today.addDays(1 - today.dayOfWeek()), QTime(0, 0));

    m_pollTimer.start();
    mountLoad();
}

TrackingProvider::~TrackingProvider() = default;

qint64 TrackingProvider::elapsedSeconds() const
{
    return m_elapsed->elapsedSeconds();
}

// --- loads and polls

QCoro::Task<> TrackingProvider::mountLoad()
{
    QPointer<TrackingProvider> self(this);
    QCoro::Task<> poll = pollRunningEntry();
    QCoro::Task<> load = refreshEntries();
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

QCoro::Task<> TrackingProvider::refreshEntries()
{
    // Signed out, the screen not yet gone: there is nobody to load for.
    if (!userId())
        co_return;
    QPointer<TrackingProvider> self(this);
    const QDate today = m_clock.now().date();
    const QDateTime max(today, QTime(23, 59, 59, 999));
    const QDateTime min = recentWindowStart();
    const wire::Param<qint64> user = userParam(userId());
    const auto client = m_services.timeEntries();
    const std::size_t lateChangesFrom = beginReload();
    std::optional<QList<TimeEntryView>> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->getAllForUser(max, min, user, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        endReload();
        Log::error(QStringLiteral("Failed to load entries"), failureDetail(failure));
        if (isNetworkError(failure))
            setOffline(true);
        std::rethrow_exception(failure);
    }
    QList<TimeEntryView> list = answer.value_or(QList<TimeEntryView>());
    entries::sortNewestFirst(list);
    replayLateChanges(list, lateChangesFrom, false);
    endReload();
    setEntries(std::move(list));
    setOffline(false);
}

QCoro::Task<> TrackingProvider::pollRunningEntry()
{
    if (!userId())
        co_return;
    QPointer<TrackingProvider> self(this);
    const wire::Param<qint64> user = userParam(userId());
    const auto client = m_services.timeEntries();
    const quint64 changesAtSend = m_timerChanges;
    ++m_pollsInFlight;
    TimeEntryView answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->getRunningEntryForUser(user);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    --m_pollsInFlight;
    if (failure) {
        Log::warning(QStringLiteral("Running entry poll failed"), failureDetail(failure));
        if (isNetworkError(failure))
            setOffline(true);
        co_return;
    }
    setOffline(false);
    // The answer tells of the time before a local change of the timer: applying it would undo the change.
    if (changesAtSend != m_timerChanges)
        co_return;

    std::optional<TimeEntryView> next;
    if (answer.timeEntry && answer.timeEntry->isRunning.value_or(false))
        next = std::move(answer);
    const bool wasRunning = m_running.has_value();
    const std::optional<qint64> previousId = runningId();
    const std::optional<qint64> nextId = next ? entries::idOf(*next) : std::nullopt;
    setRunningValue(next);
    if (next) {
        setDraftValue(EntryDraft::fromEntry(*next));
        if (nextId != previousId && !wasRunning)
            Log::info(QStringLiteral("Adopted running timer from another device"));
    } else if (wasRunning) {
        setDraftValue(EntryDraft());
        m_toasts.info(QStringLiteral("Timer was stopped on another device"));
        ignoreFailure(m_notifier.notify(
            QStringLiteral("Timer stopped"), QStringLiteral("Your running timer was stopped on another device.")));
        ignoreFailure(refreshEntries());
    }
}

void TrackingProvider::onWindowFocused()
{
    pollRunningEntry();
    ignoreFailure(refreshEntries());
}

void TrackingProvider::setWindowShown(bool shown)
{
    m_elapsed->setCoarse(!shown);
}

// --- the draft and the running entry

void TrackingProvider::setDraft(const EntryDraftPatch& patch)
{
    EntryDraft next = m_draft;
    if (patch.projectId)
        next.projectId = *patch.projectId;
    if (patch.taskId)
        next.taskId = *patch.taskId;
    if (patch.notes)
        next.notes = *patch.notes;
    if (patch.tagIds)
        next.tagIds = *patch.tagIds;
    // Another project without a task of its own leaves no task behind.
    if (patch.projectId && patch.projectId->has_value() && *patch.projectId != m_draft.projectId
        && (!patch.taskId || !patch.taskId->has_value()))
        next.taskId.reset();
    setDraftValue(std::move(next));
    if (m_running)
        m_saveTimer.start();
}

TimeEntryInput TrackingProvider::runningEntryInput(const QDateTime& startAt) const
{
    TimeEntryInput input;
    input.id = runningId();
    input.notes = m_draft.notes;
    input.projectId = m_draft.projectId;
    input.taskId = m_draft.taskId;
    input.tagIds = m_draft.tagIds;
    input.isRunning = true;
    input.userId = userId();
    if (startAt.isValid())
        input.timerStartedAt = startAt;
    input.connectionId = m_connectionId;
    if (m_running && m_running->timeEntry) {
        input.billable = m_running->timeEntry->billable;
        input.isBilled = m_running->timeEntry->isBilled;
        input.isClosed = m_running->timeEntry->isClosed;
    }
    return input;
}

QCoro::Task<> TrackingProvider::saveRunningEntry()
{
    if (!m_running)
        co_return;
    // The draft keeps the unsaved values; nothing is retried.
    co_await editRunningEntry(entries::startOf(*m_running).value_or(QDateTime()),
        QStringLiteral("Failed to update running entry"), QStringLiteral("Failed to update timer"), false);
}

QCoro::Task<> TrackingProvider::setRunningStartTime(QDateTime startAt)
{
    QPointer<TrackingProvider> self(this);
    if (!m_running)
        co_return;
    // The draft's values travel with this request instead of the pending save.
    cancelPendingSave();
    noteTimerChange();
    co_await editRunningEntry(
        startAt, QStringLiteral("Failed to update start time"), QStringLiteral("Failed to update start time"), true);
    if (self)
        noteTimerChange();
}

QCoro::Task<> TrackingProvider::editRunningEntry(QDateTime startAt, QString logText, QString toastFallback, bool rethrow)
{
    QPointer<TrackingProvider> self(this);
    const TimeEntryInput input = runningEntryInput(startAt);
    const auto client = m_services.timeEntries();
    TimeEntryView answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->createOrEdit(input);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Log::error(logText, failureDetail(failure));
        m_toasts.error(errorText(failure, toastFallback));
        if (rethrow)
            std::rethrow_exception(failure);
        co_return;
    }
    const std::optional<qint64> answerId = entries::idOf(answer);
    if (answerId && answerId == runningId())
        setRunningValue(std::move(answer));
}

void TrackingProvider::setRunningEntry(const TimeEntryView& entry)
{
    setRunningValue(entry);
    setDraftValue(EntryDraft::fromEntry(entry));
}

void TrackingProvider::clearRunningEntry()
{
    setRunningValue(std::nullopt);
    setDraftValue(EntryDraft());
}

// --- start, stop, split, continue

QCoro::Task<> TrackingProvider::startTimer(std::optional<QDateTime> startAt)
{
    QPointer<TrackingProvider> self(this);
    if (m_running || m_busy)
        co_return;
    setBusy(true);
    StartTimeEntryInput input;
    input.notes = m_draft.notes;
    input.isBilled = false;
    input.timerStartedAt = startAt ? *startAt : m_clock.now();
    input.billable = false;
    input.userId = userId();
    input.projectId = m_draft.projectId.value_or(0);
    input.taskId = m_draft.taskId;
    input.tagIds = m_draft.tagIds;
    input.feedback = EntryFeedback::Success;
    input.connectionId = m_connectionId;
    const auto client = m_services.timeEntries();
    std::exception_ptr failure;
    noteTimerChange();
    try {
        co_await client->createAndStartTimeEntry(input);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    noteTimerChange();
    if (!failure) {
        // The answer is not used: the poll learns the new running entry and sets the draft from it.
        co_await pollRunningEntry();
        if (!self)
            co_return;
        setBusy(false);
        co_return;
    }
    Log::error(QStringLiteral("Failed to start timer"), failureDetail(failure));
    m_toasts.error(errorText(failure, QStringLiteral("Failed to start timer")));
    setBusy(false);
    std::rethrow_exception(failure);
}

QCoro::Task<> TrackingProvider::stopTimer(std::optional<QDateTime> stopAt)
{
    co_await stopRunning(std::move(stopAt));
}

QCoro::Task<std::optional<TimeEntryView>> TrackingProvider::stopRunning(std::optional<QDateTime> stopAt)
{
    QPointer<TrackingProvider> self(this);
    if (!m_running || m_busy)
        co_return std::nullopt;
    setBusy(true);
    const std::optional<qint64> id = runningId();
    // The last edits reach the service before the entry stops; a failed save is reported on its own.
    if (m_saveTimer.isActive()) {
        m_saveTimer.stop();
        co_await saveRunningEntry();
        if (!self)
            co_return std::nullopt;
    }
    const auto client = m_services.timeEntries();
    const wire::Param<qint64> idParam = id ? wire::Param<qint64>(*id) : wire::Param<qint64>(nullptr);
    TimeEntryView stopped;
    std::exception_ptr failure;
    noteTimerChange();
    try {
        stopped = co_await client->stopTimeEntry(idParam, m_connectionId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    noteTimerChange();
    if (failure) {
        Log::error(QStringLiteral("Failed to stop timer"), failureDetail(failure));
        m_toasts.error(errorText(failure, QStringLiteral("Failed to stop timer")));
        // Show what the service holds now.
        co_await pollRunningEntry();
        if (!self)
            co_return std::nullopt;
        setBusy(false);
        std::rethrow_exception(failure);
    }
    setRunningValue(std::nullopt);
    setDraftValue(EntryDraft());

    // From here on the timer has stopped, whatever fails: that is never reported as a failed stop.
    std::exception_ptr endFailure;
    if (stopAt) {
        try {
            co_await endStoppedAt(stopped, *stopAt);
        } catch (...) {
            endFailure = std::current_exception();
        }
        if (!self)
            co_return std::nullopt;
    }
    // A list that cannot be reloaded is logged (and flags offline) by the reload; the next one catches up.
    co_await outcomeOf(refreshEntries());
    if (!self)
        co_return std::nullopt;
    setBusy(false);
    if (endFailure)
        throw StopUnfinished(StopRemainder { stopped, stopAt, std::nullopt }, endFailure);
    co_return stopped;
}

QCoro::Task<> TrackingProvider::endStoppedAt(TimeEntryView stopped, QDateTime endAt)
{
    // Only an end after the start that shortens the entry is written: a later one, or one at or before
    // the start, leaves the service's duration.
    const std::optional<QDateTime> start = entries::startOf(stopped);
    if (!stopped.timeEntry || !start || endAt <= *start)
        co_return;
    const qint64 seconds = (endAt.toMSecsSinceEpoch() - start->toMSecsSinceEpoch()) / 1000;
    if (seconds >= stopped.timeEntry->duration.value_or(0))
        co_return;
    TimeEntryInput trim;
    trim.id = stopped.timeEntry->id;
    trim.notes = stopped.timeEntry->notes.value_or(QString());
    trim.projectId = stopped.timeEntry->projectId;
    trim.taskId = stopped.timeEntry->taskId;
    trim.tagIds = tagIdsOf(stopped);
    trim.timerStartedAt = *start;
    trim.duration = seconds;
    trim.isRunning = false;
    trim.userId = userId();
    trim.connectionId = m_connectionId;
    trim.billable = stopped.timeEntry->billable;
    trim.isBilled = stopped.timeEntry->isBilled;
    trim.isClosed = stopped.timeEntry->isClosed;
    QPointer<TrackingProvider> self(this);
    const auto client = m_services.timeEntries();
    std::exception_ptr failure;
    try {
        co_await client->createOrEdit(trim);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    Log::error(QStringLiteral("Failed to end stopped timer at its stop time"), failureDetail(failure));
    m_toasts.error(notEndedText(endAt), errorText(failure, QString()));
    std::rethrow_exception(failure);
}

QCoro::Task<> TrackingProvider::splitTimer(QDateTime at)
{
    QPointer<TrackingProvider> self(this);
    if (!m_running || m_busy)
        co_return;
    const EntryDraft carried = m_draft;
    std::optional<TimeEntryView> stopped;
    std::optional<StopRemainder> unfinished;
    std::exception_ptr cause;
    try {
        stopped = co_await stopRunning(at);
    } catch (const StopUnfinished& failure) {
        unfinished = failure.remainder();
        cause = failure.cause();
    }
    if (!self)
        co_return;
    if (unfinished) {
        // The values wait for the fresh timer, which follows once the end is written.
        setDraftValue(carried);
        unfinished->startWith = carried;
        throw StopUnfinished(std::move(*unfinished), cause);
    }
    if (!stopped)
        co_return;
    // Named first: GCC 12 destroys a braced temporary inside a co_await expression twice.
    StopRemainder fresh { *stopped, std::nullopt, carried };
    co_await startFresh(std::move(fresh));
}

QCoro::Task<> TrackingProvider::finishStop(StopRemainder remainder)
{
    QPointer<TrackingProvider> self(this);
    // A start or a stop in flight may change what is left; the caller tries again once it is over.
    if (m_busy)
        throw StopUnfinished(std::move(remainder), nullptr);
    if (remainder.endAt) {
        setBusy(true);
        const TaskOutcome ended = co_await outcomeOf(endStoppedAt(remainder.stopped, *remainder.endAt));
        if (!self)
            co_return;
        if (!ended.failure) {
            co_await outcomeOf(refreshEntries());
            if (!self)
                co_return;
        }
        setBusy(false);
        if (ended.failure)
            throw StopUnfinished(std::move(remainder), ended.failure);
        remainder.endAt.reset();
    }
    co_await startFresh(std::move(remainder));
}

QCoro::Task<> TrackingProvider::startFresh(StopRemainder remainder)
{
    // A timer that runs by now (started here or elsewhere meanwhile) stands for the fresh one.
    if (!remainder.startWith || m_running)
        co_return;
    // A start in flight would make this one a quiet no-op: not started is not reported as started.
    if (m_busy)
        throw StopUnfinished(std::move(remainder), nullptr);
    QPointer<TrackingProvider> self(this);
    // The time between the end and now belongs to no entry.
    setDraftValue(*remainder.startWith);
    const TaskOutcome started = co_await outcomeOf(startTimer());
    if (self && started.failure)
        throw StopUnfinished(std::move(remainder), started.failure);
}

QCoro::Task<> TrackingProvider::continueEntry(qint64 entryId)
{
    if (m_running) {
        m_toasts.info(QStringLiteral("A timer is already running"));
        co_return;
    }
    // Only the recent entries, not an older shown week.
    const qsizetype index = entries::indexOfId(m_entries, entryId);
    if (index < 0) {
        m_toasts.info(QStringLiteral("That entry is no longer available."));
        co_return;
    }
    setDraftValue(EntryDraft::fromEntry(m_entries[index]));
    co_await startTimer();
}

// --- finished entries

QCoro::Task<> TrackingProvider::addManualEntry(ManualEntryInput input)
{
    TimeEntryInput body;
    body.duration = input.durationSeconds;
    body.notes = input.notes;
    body.isRunning = false;
    body.timerStartedAt = input.startedAt;
    body.userId = userId();
    body.projectId = input.projectId; // none stays absent, never 0
    body.taskId = input.taskId;
    body.tagIds = input.tagIds;
    body.connectionId = m_connectionId;
    co_await saveEntryInput(std::move(body));
}

QCoro::Task<> TrackingProvider::saveEntry(EntryEditInput input)
{
    TimeEntryInput body;
    body.duration = input.durationSeconds;
    body.notes = input.notes;
    body.isClosed = input.isClosed;
    body.isBilled = input.isBilled;
    body.isRunning = false;
    body.timerStartedAt = input.startedAt;
    body.billable = input.billable;
    body.userId = userId();
    body.projectId = input.projectId;
    body.taskId = input.taskId;
    body.tagIds = input.tagIds;
    body.connectionId = m_connectionId;
    body.id = input.id;
    co_await saveEntryInput(std::move(body));
}

QCoro::Task<> TrackingProvider::saveEntryInput(TimeEntryInput input)
{
    QPointer<TrackingProvider> self(this);
    const auto client = m_services.timeEntries();
    co_await client->createOrEdit(input);
    if (!self)
        co_return;
    co_await refreshEntries();
    if (!self)
        co_return;
    co_await reloadShownWeek();
}

QCoro::Task<> TrackingProvider::deleteEntry(qint64 entryId)
{
    QPointer<TrackingProvider> self(this);
    const auto client = m_services.timeEntries();
    co_await client->deleteEntry(entryId, m_connectionId);
    if (!self)
        co_return;
    forgetEntry(entryId);
}

void TrackingProvider::mergeEntry(const TimeEntryView& entry)
{
    if (m_reloadsInFlight > 0)
        m_lateChanges.emplace_back(entry);
    QList<TimeEntryView> list = m_entries;
    mergeIntoRecent(list, entry);
    setEntries(std::move(list));

    // The current week follows the recent entries by itself.
    if (m_weekOffset == 0)
        return;
    QList<TimeEntryView> week = m_weekList;
    if (mergeIntoWeek(week, entry))
        setWeekList(std::move(week));
}

void TrackingProvider::forgetEntry(qint64 entryId)
{
    if (m_reloadsInFlight > 0)
        m_lateChanges.emplace_back(entryId);
    QList<TimeEntryView> list = m_entries;
    if (entries::removeId(list, entryId))
        setEntries(std::move(list));
    QList<TimeEntryView> week = m_weekList;
    if (entries::removeId(week, entryId))
        setWeekList(std::move(week));
}

void TrackingProvider::mergeIntoRecent(QList<TimeEntryView>& list, const TimeEntryView& entry) const
{
    const std::optional<qint64> id = entries::idOf(entry);
    const qsizetype index = id ? entries::indexOfId(list, *id) : -1;
    if (index >= 0) {
        list[index] = entry;
    } else {
        const std::optional<QDateTime> start = entries::startOf(entry);
        if (!start || *start >= recentWindowStart())
            list.prepend(entry);
    }
    entries::sortNewestFirst(list);
}

bool TrackingProvider::mergeIntoWeek(QList<TimeEntryView>& list, const TimeEntryView& entry) const
{
    const std::optional<qint64> id = entries::idOf(entry);
    const bool inRange = entries::startsWithin(entry, m_weekStart, m_weekStart.addDays(7));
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

std::size_t TrackingProvider::beginReload()
{
    ++m_reloadsInFlight;
    return m_lateChanges.size();
}

void TrackingProvider::endReload()
{
    if (--m_reloadsInFlight == 0)
        m_lateChanges.clear();
}

void TrackingProvider::replayLateChanges(QList<TimeEntryView>& list, std::size_t from, bool shownWeek) const
{
    for (std::size_t i = from; i < m_lateChanges.size(); ++i) {
        const auto* merged = std::get_if<TimeEntryView>(&m_lateChanges[i]);
        if (!merged)
            entries::removeId(list, std::get<qint64>(m_lateChanges[i]));
        else if (shownWeek)
            mergeIntoWeek(list, *merged);
        else
            mergeIntoRecent(list, *merged);
    }
}

// --- the shown week

void TrackingProvider::goToPreviousWeek()
{
    setWeekOffset(m_weekOffset - 1);
}

void TrackingProvider::goToNextWeek()
{
    setWeekOffset(qMin(0, m_weekOffset + 1));
}

void TrackingProvider::goToCurrentWeek()
{
    setWeekOffset(0);
}

void TrackingProvider::setWeekOffset(int offset)
{
    if (offset == m_weekOffset)
        return;
    m_weekOffset = offset;
    const QDate today = m_clock.now().date();
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    m_weekStart = QDateTime(monday.addDays(7LL * offset), QTime(0, 0));
    Q_EMIT weekOffsetChanged(offset);
    Q_EMIT weekStartChanged();
    if (offset == 0) {
        // No load belongs to the current week: whatever is in flight lands nowhere.
        ++m_weekLoadSerial;
        setWeekLoading(false);
        m_weekList.clear();
        updateWeekEntries();
        return;
    }
    updateWeekEntries();
    loadWeek(m_weekStart);
}

QCoro::Task<> TrackingProvider::loadWeek(QDateTime weekStart)
{
    if (!userId())
        co_return;
    QPointer<TrackingProvider> self(this);
    const quint64 serial = ++m_weekLoadSerial;
    setWeekLoading(true);
    const QDateTime nextWeek = weekStart.addDays(7);
    const wire::Param<qint64> user = userParam(userId());
    const auto client = m_services.timeEntries();
    const std::size_t lateChangesFrom = beginReload();
    std::optional<QList<TimeEntryView>> answer;
    std::exception_ptr failure;
    try {
        answer = co_await client->getAllForUser(nextWeek, weekStart, user, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        Log::error(QStringLiteral("Failed to load week"), failureDetail(failure));
        if (isNetworkError(failure))
            setOffline(true);
    } else {
        QList<TimeEntryView> list = answer.value_or(QList<TimeEntryView>());
        entries::sortNewestFirst(list);
        // A later navigation wins: an answer for a week no longer shown is dropped.
        if (m_weekStart == weekStart && m_weekOffset != 0) {
            replayLateChanges(list, lateChangesFrom, true);
            setWeekList(std::move(list));
        }
        setOffline(false);
    }
    endReload();
    // An older load finishing while a newer one runs leaves the placeholder up.
    if (serial == m_weekLoadSerial)
        setWeekLoading(false);
}

QCoro::Task<> TrackingProvider::reloadShownWeek()
{
    if (m_weekOffset != 0)
        co_await loadWeek(m_weekStart);
}

void TrackingProvider::updateWeekEntries()
{
    const QList<TimeEntryView>& source = m_weekOffset == 0 ? m_entries : m_weekList;
    const qint64 from = m_weekStart.toMSecsSinceEpoch();
    const qint64 to = m_weekStart.addDays(7).toMSecsSinceEpoch();
    QList<TimeEntryView> shown;
    for (const TimeEntryView& entry : source) {
        const std::optional<QDateTime> start = entries::startOf(entry);
        if (!start)
            continue;
        const qint64 ms = start->toMSecsSinceEpoch();
        if (ms >= from && ms < to)
            shown.append(entry);
    }
    m_weekEntries = std::move(shown);
    Q_EMIT weekEntriesChanged();
}

// --- the live sync's flag

void TrackingProvider::setHubConnected(bool connected)
{
    if (connected != m_hubConnected) {
        m_hubConnected = connected;
        // Re-armed from zero with the period of the new state.
        m_pollTimer.start(connected ? m_timing.pollWithHub : m_timing.pollWithoutHub);
    }
    if (connected) {
        pollRunningEntry();
        ignoreFailure(refreshEntries());
    }
}

// --- state setters

void TrackingProvider::setRunningValue(std::optional<TimeEntryView> running)
{
    const bool changed = running != m_running;
    m_running = std::move(running);
    if (!m_running)
        cancelPendingSave();
    m_elapsed->setStart(m_running ? entries::startOf(*m_running) : std::nullopt);
    if (changed)
        Q_EMIT runningChanged();
}

void TrackingProvider::setDraftValue(EntryDraft draft)
{
    if (draft == m_draft)
        return;
    m_draft = std::move(draft);
    Q_EMIT draftChanged();
}

void TrackingProvider::setEntries(QList<TimeEntryView> entries)
{
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
    if (m_weekOffset == 0)
        updateWeekEntries();
}

void TrackingProvider::setWeekList(QList<TimeEntryView> list)
{
    m_weekList = std::move(list);
    if (m_weekOffset != 0)
        updateWeekEntries();
}

void TrackingProvider::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged(loading);
}

void TrackingProvider::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT isBusyChanged(busy);
}

void TrackingProvider::setOffline(bool offline)
{
    if (offline == m_offline)
        return;
    m_offline = offline;
    Q_EMIT offlineChanged(offline);
}

void TrackingProvider::setWeekLoading(bool loading)
{
    if (loading == m_weekLoading)
        return;
    m_weekLoading = loading;
    Q_EMIT weekLoadingChanged(loading);
}

void TrackingProvider::cancelPendingSave()
{
    m_saveTimer.stop();
}

std::optional<qint64> TrackingProvider::userId() const
{
    const std::optional<Session>& session = m_sessions.state().session;
    return session ? std::optional<qint64>(session->userId) : std::nullopt;
}

std::optional<qint64> TrackingProvider::runningId() const
{
    return m_running ? entries::idOf(*m_running) : std::nullopt;
}

QDateTime TrackingProvider::recentWindowStart() const
{
    return QDateTime(m_clock.now().date().addDays(-7), QTime(0, 0));
}

} // namespace dorvik
