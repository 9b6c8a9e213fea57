#include "ui/tracking/RunningTimer.h"

#include "lib/clock/Clock.h"
#include "ui/common/Log.h"
#include "ui/common/Notifier.h"
#include "ui/common/TaskFailures.h"
#include "ui/common/Toasts.h"
#include "ui/service/ServiceClientCache.h"
#include "ui/tracking/ElapsedTicker.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/RecentEntries.h"
#include "ui/tracking/TimeFormats.h"
#include "ui/tracking/TrackingServices.h"

#include <QPointer>
#include <QScopeGuard>

namespace dorvik {

namespace {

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

RunningTimer::RunningTimer(const TrackingServices& services, RecentEntries& recent, Toasts& toasts, Notifier& notifier,
    const Clock& clock, const Timing& timing, OfflineJournal* journal, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_recent(recent)
    , m_toasts(toasts)
    , m_notifier(notifier)
    , m_clock(clock)
    , m_timing(timing)
    , m_journal(journal)
    , m_elapsed(new ElapsedTicker(clock, timing.elapsedTick, this))
    , m_pollTimer(this)
    , m_saveTimer(this)
{
    connect(m_elapsed, &ElapsedTicker::elapsedSecondsChanged, this, &RunningTimer::elapsedSecondsChanged);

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

    m_pollTimer.start();
}

RunningTimer::~RunningTimer() = default;

qint64 RunningTimer::elapsedSeconds() const
{
    return m_elapsed->elapsedSeconds();
}

// --- the service writes

QCoro::Task<> RunningTimer::sendStart(StartTimeEntryInput input)
{
    const auto client = m_services.clients.timeEntries();
    co_await client->createAndStartTimeEntry(input);
}

QCoro::Task<TimeEntryView> RunningTimer::sendStop(std::optional<qint64> entryId)
{
    const auto client = m_services.clients.timeEntries();
    const wire::Param<qint64> id = entryId ? wire::Param<qint64>(*entryId) : wire::Param<qint64>(nullptr);
    co_return co_await client->stopTimeEntry(id, m_services.connectionId);
}

QCoro::Task<TimeEntryView> RunningTimer::sendEdit(TimeEntryInput input)
{
    const auto client = m_services.clients.timeEntries();
    co_return co_await client->createOrEdit(input);
}

// --- the poll

QCoro::Task<> RunningTimer::pollRunningEntry()
{
    if (!m_services.userId())
        co_return;
    QPointer<RunningTimer> self(this);
    const wire::Param<qint64> user = m_services.userParam();
    const auto client = m_services.clients.timeEntries();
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
            Q_EMIT readAnswered(false);
        co_return;
    }
    Q_EMIT readAnswered(true);
    // The answer tells of the time before a local change of the timer: applying it would undo the change.
    if (changesAtSend != m_timerChanges)
        co_return;
    // Kept changes are not on the service yet: its view waits until they have been replayed.
    if (journalling())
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
        ignoreFailure(m_recent.refresh());
    }
}

void RunningTimer::setHubConnected(bool connected)
{
    if (connected == m_hubConnected)
        return;
    m_hubConnected = connected;
    // Re-armed from zero with the period of the new state.
    m_pollTimer.start(connected ? m_timing.pollWithHub : m_timing.pollWithoutHub);
}

void RunningTimer::setWindowShown(bool shown)
{
    m_elapsed->setCoarse(!shown);
}

// --- the draft and the running entry

void RunningTimer::setDraft(const EntryDraftPatch& patch)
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

TimeEntryInput RunningTimer::runningEntryInput(const QDateTime& startAt) const
{
    TimeEntryInput input;
    input.id = runningId();
    input.notes = m_draft.notes;
    input.projectId = m_draft.projectId;
    input.taskId = m_draft.taskId;
    input.tagIds = m_draft.tagIds;
    input.isRunning = true;
    input.userId = m_services.userId();
    if (startAt.isValid())
        input.timerStartedAt = startAt;
    input.connectionId = m_services.connectionId;
    if (m_running && m_running->timeEntry) {
        input.billable = m_running->timeEntry->billable;
        input.isBilled = m_running->timeEntry->isBilled;
        input.isClosed = m_running->timeEntry->isClosed;
    }
    return input;
}

QCoro::Task<> RunningTimer::saveRunningEntry()
{
    if (!m_running)
        co_return;
    // The draft keeps the unsaved values; nothing is retried.
    co_await editRunningEntry(entries::startOf(*m_running).value_or(QDateTime()),
        QStringLiteral("Failed to update running entry"), QStringLiteral("Failed to update timer"), false);
}

QCoro::Task<> RunningTimer::setRunningStartTime(QDateTime startAt)
{
    QPointer<RunningTimer> self(this);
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

QCoro::Task<> RunningTimer::editRunningEntry(QDateTime startAt, QString logText, QString toastFallback, bool rethrow)
{
    QPointer<RunningTimer> self(this);
    if (m_journal && (journalling() || isLocalRunning())) {
        try {
            editOffline(startAt, false, logText);
        } catch (...) {
            if (rethrow)
                throw;
        }
        co_return;
    }
    TimeEntryInput input = runningEntryInput(startAt);
    TimeEntryView answer;
    std::exception_ptr failure;
    try {
        answer = co_await sendEdit(std::move(input));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure && m_journal && isNetworkError(failure) && m_running) {
        try {
            editOffline(startAt, true, logText);
        } catch (...) {
            if (rethrow)
                throw;
        }
        co_return;
    }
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

void RunningTimer::setRunningEntry(const TimeEntryView& entry)
{
    // Kept changes come first: the replay ends with a poll that brings this in.
    if (journalling())
        return;
    setRunningValue(entry);
    setDraftValue(EntryDraft::fromEntry(entry));
}

void RunningTimer::clearRunningEntry()
{
    if (journalling())
        return;
    setRunningValue(std::nullopt);
    setDraftValue(EntryDraft());
}

// --- start, stop, split, continue

QCoro::Task<> RunningTimer::startTimer(std::optional<QDateTime> startAt)
{
    QPointer<RunningTimer> self(this);
    if (m_running || m_busy)
        co_return;
    setBusy(true);
    StartTimeEntryInput input;
    input.notes = m_draft.notes;
    input.isBilled = false;
    input.timerStartedAt = startAt ? *startAt : m_clock.now();
    input.billable = false;
    input.userId = m_services.userId();
    input.projectId = m_draft.projectId.value_or(0);
    input.taskId = m_draft.taskId;
    input.tagIds = m_draft.tagIds;
    input.feedback = EntryFeedback::Success;
    input.connectionId = m_services.connectionId;
    std::exception_ptr failure;
    noteTimerChange();
    if (m_journal && journalling()) {
        try {
            startOffline(input, false);
        } catch (...) {
            setBusy(false);
            throw;
        }
        setBusy(false);
        co_return;
    }
    try {
        co_await sendStart(input);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    noteTimerChange();
    if (failure && m_journal && isNetworkError(failure)) {
        // No answer: the start may have arrived, which the replay finds out before sending it again.
        Log::warning(QStringLiteral("Timer start got no answer"), failureDetail(failure));
        try {
            startOffline(input, true);
        } catch (...) {
            setBusy(false);
            throw;
        }
        setBusy(false);
        co_return;
    }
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

QCoro::Task<> RunningTimer::stopTimer(std::optional<QDateTime> stopAt)
{
    co_await stopRunning(std::move(stopAt));
}

QCoro::Task<std::optional<TimeEntryView>> RunningTimer::stopRunning(std::optional<QDateTime> stopAt)
{
    QPointer<RunningTimer> self(this);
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
    TimeEntryView stopped;
    std::exception_ptr failure;
    noteTimerChange();
    if (m_journal && (journalling() || isLocalRunning())) {
        const auto done = qScopeGuard([this] { setBusy(false); });
        // Stopped elsewhere while the last edits were kept: nothing is left to stop.
        if (!m_running)
            co_return std::nullopt;
        co_return stopOffline(stopAt, false);
    }
    try {
        stopped = co_await sendStop(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    noteTimerChange();
    if (failure && m_journal && isNetworkError(failure) && m_running) {
        const auto done = qScopeGuard([this] { setBusy(false); });
        co_return stopOffline(stopAt, true);
    }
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
    co_await outcomeOf(m_recent.refresh());
    if (!self)
        co_return std::nullopt;
    setBusy(false);
    if (endFailure)
        throw StopUnfinished(StopRemainder { stopped, stopAt, std::nullopt }, endFailure);
    co_return stopped;
}

QCoro::Task<> RunningTimer::endStoppedAt(TimeEntryView stopped, QDateTime endAt)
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
    trim.userId = m_services.userId();
    trim.connectionId = m_services.connectionId;
    trim.billable = stopped.timeEntry->billable;
    trim.isBilled = stopped.timeEntry->isBilled;
    trim.isClosed = stopped.timeEntry->isClosed;
    QPointer<RunningTimer> self(this);
    std::exception_ptr failure;
    try {
        co_await sendEdit(std::move(trim));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    Log::error(QStringLiteral("Failed to end stopped timer at its stop time"), failureDetail(failure));
    m_toasts.error(notEndedText(endAt), errorText(failure, QString()));
    std::rethrow_exception(failure);
}

QCoro::Task<> RunningTimer::splitTimer(QDateTime at)
{
    QPointer<RunningTimer> self(this);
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

QCoro::Task<> RunningTimer::finishStop(StopRemainder remainder)
{
    QPointer<RunningTimer> self(this);
    // A start or a stop in flight may change what is left; the caller tries again once it is over.
    if (m_busy)
        throw StopUnfinished(std::move(remainder), nullptr);
    if (remainder.endAt) {
        setBusy(true);
        const TaskOutcome ended = co_await outcomeOf(endStoppedAt(remainder.stopped, *remainder.endAt));
        if (!self)
            co_return;
        if (!ended.failure) {
            co_await outcomeOf(m_recent.refresh());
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

QCoro::Task<> RunningTimer::startFresh(StopRemainder remainder)
{
    // A timer that runs by now (started here or elsewhere meanwhile) stands for the fresh one.
    if (!remainder.startWith || m_running)
        co_return;
    // A start in flight would make this one a quiet no-op: not started is not reported as started.
    if (m_busy)
        throw StopUnfinished(std::move(remainder), nullptr);
    QPointer<RunningTimer> self(this);
    // The time between the end and now belongs to no entry.
    setDraftValue(*remainder.startWith);
    const TaskOutcome started = co_await outcomeOf(startTimer());
    if (self && started.failure)
        throw StopUnfinished(std::move(remainder), started.failure);
}

QCoro::Task<> RunningTimer::continueEntry(qint64 entryId)
{
    if (m_running) {
        m_toasts.info(QStringLiteral("A timer is already running"));
        co_return;
    }
    // Only the recent entries, not an older shown week.
    const QList<TimeEntryView>& recent = m_recent.entries();
    const qsizetype index = entries::indexOfId(recent, entryId);
    if (index < 0) {
        m_toasts.info(QStringLiteral("That entry is no longer available."));
        co_return;
    }
    setDraftValue(EntryDraft::fromEntry(recent[index]));
    co_await startTimer();
}

// --- state setters

void RunningTimer::setRunningValue(std::optional<TimeEntryView> running)
{
    const bool changed = running != m_running;
    m_running = std::move(running);
    if (!m_running)
        cancelPendingSave();
    m_elapsed->setStart(m_running ? entries::startOf(*m_running) : std::nullopt);
    if (changed)
        Q_EMIT runningChanged();
}

void RunningTimer::setDraftValue(EntryDraft draft)
{
    if (draft == m_draft)
        return;
    m_draft = std::move(draft);
    Q_EMIT draftChanged();
}

void RunningTimer::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT isBusyChanged(busy);
}

void RunningTimer::cancelPendingSave()
{
    m_saveTimer.stop();
}

std::optional<qint64> RunningTimer::runningId() const
{
    return m_running ? entries::idOf(*m_running) : std::nullopt;
}

} // namespace dorvik
