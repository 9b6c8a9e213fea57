#pragma once

#include "lib/clock/Timing.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/EntryDraft.h"
#include "ui/tracking/JournalOperation.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class Clock;
class ElapsedTicker;
class Notifier;
class OfflineJournal;
class RecentEntries;
class Toasts;
struct TrackingServices;

// What is left of a stop or a split once the timer has stopped on the service but a later step has
// failed: the end still to be written into the stopped entry, and for a split the fresh timer still
// to be started with the values it carries.
struct StopRemainder {
    TimeEntryView stopped;
    std::optional<QDateTime> endAt;
    std::optional<EntryDraft> startWith;
};

// The failure of a stop or a split whose timer did stop: its message says what did happen ("Timer
// stopped, but it could not be ended at 9:05 AM"), `remainder()` what is still to do.
class StopUnfinished final : public ErrorObject {
public:
    StopUnfinished(StopRemainder remainder, std::exception_ptr cause);

    [[nodiscard]] const StopRemainder& remainder() const { return m_remainder; }
    // The failure of the step that did not go through; null when it was not tried.
    [[nodiscard]] const std::exception_ptr& cause() const { return m_cause; }

private:
    StopRemainder m_remainder;
    std::exception_ptr m_cause;
};

// The signed-in user's running timer: the running entry and its elapsed time, the draft that the
// next or the running timer carries, the debounced save of the draft into the running entry, the
// periodic poll of the service, and start, stop, split, continue and a new start time.
//
// Its seams, for whoever builds on it:
// - It learns what runs only from the service: the poll (pollRunningEntry), and the live sync's
//   setRunningEntry and clearRunningEntry. A poll sent before the latest local change of the timer is
//   dropped (noteTimerChange), so that a slow answer never undoes that change.
// - Every change it makes leaves through the three service writes sendStart, sendStop and sendEdit,
//   and nowhere else.
// - It reads the recent entries only to continue one, and reloads them after a stop (its own, or
//   one the poll finds made elsewhere).
// - isBusy() guards start and stop against each other; finishStop carries out what a stop left undone.
// - With a journal, a write that gets no answer at all is kept there instead and the timer acts on
//   its local state at once; while kept writes wait, every later one joins them (their order is the
//   user's), and the service's view of the running timer (poll, live sync) waits for their replay.
//   A timer started offline carries a negative id until its start has been replayed.
class RunningTimer final : public QObject {
    Q_OBJECT
public:
    // Arms the poll at once (without polling). Every reference must outlive the timer; `journal` may
    // be null (changes without an answer then fail as they are).
    RunningTimer(const TrackingServices& services, RecentEntries& recent, Toasts& toasts, Notifier& notifier,
        const Clock& clock, const Timing& timing, OfflineJournal* journal, QObject* parent = nullptr);
    ~RunningTimer() override;

    [[nodiscard]] const std::optional<TimeEntryView>& running() const { return m_running; }
    [[nodiscard]] qint64 elapsedSeconds() const;
    [[nodiscard]] const EntryDraft& draft() const { return m_draft; }
    // A start or a stop is in flight; further starts and stops are ignored meanwhile.
    [[nodiscard]] bool isBusy() const { return m_busy; }
    [[nodiscard]] bool hubConnected() const { return m_hubConnected; }

    // Lays the patch over the draft; while a timer runs, (re)arms the debounced save of the running entry.
    void setDraft(const EntryDraftPatch& patch);
    QCoro::Task<> startTimer(std::optional<QDateTime> startAt = std::nullopt);
    // Fails with StopUnfinished when the timer stopped but could not be ended at `stopAt`. A list
    // that cannot be reloaded afterwards is logged, not a failure of the stop.
    QCoro::Task<> stopTimer(std::optional<QDateTime> stopAt = std::nullopt);
    // Fails with StopUnfinished when the timer stopped but the end or the fresh timer did not follow.
    QCoro::Task<> splitTimer(QDateTime at);
    // Carries out what a StopUnfinished left: the end, then the fresh timer (unless one runs by then).
    // Fails with StopUnfinished for whatever is still left; does nothing of it while a start or a stop
    // is in flight.
    QCoro::Task<> finishStop(StopRemainder remainder);
    // Starts a timer with the values of a recent entry; says so in a toast when one runs already or
    // the entry is not among the recent ones.
    QCoro::Task<> continueEntry(qint64 entryId);
    QCoro::Task<> setRunningStartTime(QDateTime startAt);

    // Never fails: failures are logged and reported through readAnswered when nothing answered.
    QCoro::Task<> pollRunningEntry();
    // Re-arms the poll with the period for the new state (from zero, only when the state changed).
    void setHubConnected(bool connected);
    // Makes the entry the running one and sets the draft from it.
    void setRunningEntry(const TimeEntryView& entry);
    // Nothing runs any more; the draft is emptied.
    void clearRunningEntry();
    // The elapsed time counts every second only while the main screen shows; hidden, it follows whole
    // minutes (what the tray shows).
    void setWindowShown(bool shown);

    // --- offline
    // Kept writes are waiting: the timer's changes go to the journal behind them.
    [[nodiscard]] bool journalling() const;
    // At start: the timer that the journal says runs (started offline, not stopped).
    void restoreLocalRunning(const TimeEntryView& entry);
    // The journalled start `operationId` is now the service's entry: a local timer of that start takes
    // its id (and billing flags), keeping the values shown.
    void adoptReplayedStart(qint64 operationId, const TimeEntryView& serviceEntry);
    // The journalled start `operationId` became a finished entry of its own: a local timer of that
    // start no longer runs.
    void dropLocalRunning(qint64 operationId);

Q_SIGNALS:
    void runningChanged();
    void elapsedSecondsChanged(qint64 seconds);
    void draftChanged();
    void isBusyChanged(bool busy);
    // A read got an answer (true) or no answer at all (false); other failures say nothing.
    void readAnswered(bool answered);

private:
    // --- the service writes: every change of the timer leaves through one of these.
    QCoro::Task<> sendStart(StartTimeEntryInput input);
    QCoro::Task<TimeEntryView> sendStop(std::optional<qint64> entryId);
    QCoro::Task<TimeEntryView> sendEdit(TimeEntryInput input);

    QCoro::Task<> saveRunningEntry();
    // Saves the running entry with the draft's values and `startAt`; a failure is logged with
    // `logText`, shown with `toastFallback`, and rethrown when asked.
    QCoro::Task<> editRunningEntry(QDateTime startAt, QString logText, QString toastFallback, bool rethrow);
    // Stops the running entry, ends it at `stopAt` when that shortens it and reloads the recent
    // entries; gives the stopped entry, or none when nothing was stopped (nothing ran, or busy).
    QCoro::Task<std::optional<TimeEntryView>> stopRunning(std::optional<QDateTime> stopAt);
    // Shortens a stopped entry to end at `endAt` (nothing when that would not shorten it); a failure
    // is logged, shown and rethrown.
    QCoro::Task<> endStoppedAt(TimeEntryView stopped, QDateTime endAt);
    // The last step of a split: starts the timer the remainder carries, unless one runs by now; a
    // failure is rethrown as StopUnfinished.
    QCoro::Task<> startFresh(StopRemainder remainder);

    // Journals the action (as possibly sent when `maybeSent`); gives the operation's id, or throws a
    // ClientError with the journal's reason after logging it with `logText` and showing it.
    qint64 journalAction(const JournalAction& action, bool maybeSent, const QString& logText);
    [[nodiscard]] bool isLocalRunning() const;
    [[nodiscard]] JournalEntryRef runningRef() const;
    // The local counterparts of start, edit and stop.
    void startOffline(const StartTimeEntryInput& input, bool maybeSent);
    void editOffline(const QDateTime& startAt, bool maybeSent, const QString& logText);
    TimeEntryView stopOffline(const std::optional<QDateTime>& stopAt, bool maybeSent);

    void setRunningValue(std::optional<TimeEntryView> running);
    void setDraftValue(EntryDraft draft);
    void setBusy(bool busy);
    void cancelPendingSave();
    // A local change of the timer (start, stop, start time) is on its way or has just landed: polls
    // sent before it answer for the time before it.
    void noteTimerChange() { ++m_timerChanges; }

    [[nodiscard]] std::optional<qint64> runningId() const;
    [[nodiscard]] TimeEntryInput runningEntryInput(const QDateTime& startAt) const;

    const TrackingServices& m_services;
    RecentEntries& m_recent;
    Toasts& m_toasts;
    Notifier& m_notifier;
    const Clock& m_clock;
    Timing m_timing;
    OfflineJournal* m_journal;

    std::optional<TimeEntryView> m_running;
    EntryDraft m_draft;
    bool m_busy = false;
    bool m_hubConnected = false;

    quint64 m_timerChanges = 0; // local timer changes so far; a poll from before the latest is dropped
    int m_pollsInFlight = 0; // the periodic poll starts none while one is on its way

    ElapsedTicker* m_elapsed = nullptr;
    QTimer m_pollTimer;
    QTimer m_saveTimer; // the pending running-entry save
};

} // namespace dorvik
