#pragma once

#include "lib/clock/Timing.h"
#include "ui/service/ServiceErrors.h"
#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/EntryDraft.h"
#include "ui/tracking/EntryInputs.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <optional>
#include <variant>
#include <vector>

namespace dorvik {

class Clock;
class ElapsedTicker;
class Notifier;
class ServiceClientCache;
class SessionStore;
class Toasts;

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

// The one owner of the timer while a user is signed in: the running entry, the draft, the recent
// entries (eight calendar days, today included), the shown week and the flags the screens show.
// Every change goes to the service first; the state follows the service's answers, its polls and
// (through the live sync) the hub. Created at sign-in, deleted at sign-out: the destructor stops
// every timer, and coroutines still waiting on the service find the provider gone and touch nothing.
class TrackingProvider final : public QObject {
    Q_OBJECT
public:
    // Starts at once: polls the running entry, loads the recent entries and arms the poll timer.
    // Every reference must outlive the provider.
    TrackingProvider(ServiceClientCache& services, const SessionStore& sessions, Toasts& toasts, Notifier& notifier,
        const Clock& clock, const Timing& timing, QObject* parent = nullptr);
    ~TrackingProvider() override;

    // --- state
    // True until the first poll and the first load of the recent entries have both finished.
    [[nodiscard]] bool loading() const { return m_loading; }
    // Stopped entries that started between local midnight seven days ago and the end of today.
    [[nodiscard]] const QList<TimeEntryView>& entries() const { return m_entries; }
    [[nodiscard]] const std::optional<TimeEntryView>& running() const { return m_running; }
    [[nodiscard]] qint64 elapsedSeconds() const;
    [[nodiscard]] const EntryDraft& draft() const { return m_draft; }
    // A start or a stop is in flight; further starts and stops are ignored meanwhile.
    [[nodiscard]] bool isBusy() const { return m_busy; }
    // The last read from the service got no answer at all.
    [[nodiscard]] bool offline() const { return m_offline; }

    // --- the shown week
    [[nodiscard]] int weekOffset() const { return m_weekOffset; }
    // Local midnight of the shown week's Monday.
    [[nodiscard]] const QDateTime& weekStart() const { return m_weekStart; }
    // The shown week's entries, newest first.
    [[nodiscard]] const QList<TimeEntryView>& weekEntries() const { return m_weekEntries; }
    [[nodiscard]] bool weekLoading() const { return m_weekLoading; }

    // Sent as `connectionId` with every change, so that the hub's echo of it can be recognised.
    [[nodiscard]] const QString& connectionId() const { return m_connectionId; }
    [[nodiscard]] bool hubConnected() const { return m_hubConnected; }

    // --- operations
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
    QCoro::Task<> continueEntry(qint64 entryId);
    QCoro::Task<> setRunningStartTime(QDateTime startAt);
    // These three report nothing themselves: their callers show the outcome.
    QCoro::Task<> addManualEntry(ManualEntryInput input);
    QCoro::Task<> saveEntry(EntryEditInput input);
    QCoro::Task<> deleteEntry(qint64 entryId);
    QCoro::Task<> refreshEntries();

    void goToPreviousWeek();
    void goToNextWeek();
    void goToCurrentWeek();

    // --- for the live sync
    // Re-arms the poll with the period for the new state; a connect also polls and reloads at once.
    void setHubConnected(bool connected);
    // Makes the entry the running one and sets the draft from it.
    void setRunningEntry(const TimeEntryView& entry);
    // Nothing runs any more; the draft is emptied.
    void clearRunningEntry();
    // A changed (stopped) entry: replaced in place, or added when it is recent enough; then the shown
    // week follows.
    void mergeEntry(const TimeEntryView& entry);
    // Removes every entry with that id from the recent entries and the shown week.
    void forgetEntry(qint64 entryId);
    // Never fails: failures are logged and flag `offline` when nothing answered.
    QCoro::Task<> pollRunningEntry();

public Q_SLOTS:
    // The main window gained the focus: poll the running entry and reload the recent entries.
    void onWindowFocused();
    // The main screen was shown or hidden: the elapsed time counts every second only while it shows;
    // hidden, it follows whole minutes (what the tray shows).
    void setWindowShown(bool shown);

Q_SIGNALS:
    void loadingChanged(bool loading);
    void entriesChanged();
    void runningChanged();
    void elapsedSecondsChanged(qint64 seconds);
    void draftChanged();
    void isBusyChanged(bool busy);
    void offlineChanged(bool offline);
    void weekOffsetChanged(int offset);
    void weekStartChanged();
    void weekEntriesChanged();
    void weekLoadingChanged(bool loading);

private:
    QCoro::Task<> mountLoad();
    QCoro::Task<> saveRunningEntry();
    // Saves the running entry with the draft's values and `startAt`; a failure is logged with
    // `logText`, shown with `toastFallback`, and rethrown when asked.
    QCoro::Task<> editRunningEntry(QDateTime startAt, QString logText, QString toastFallback, bool rethrow);
    QCoro::Task<> loadWeek(QDateTime weekStart);
    QCoro::Task<> reloadShownWeek();
    QCoro::Task<> saveEntryInput(TimeEntryInput input);
    // Stops the running entry, ends it at `stopAt` when that shortens it and reloads the recent
    // entries; gives the stopped entry, or none when nothing was stopped (nothing ran, or busy).
    QCoro::Task<std::optional<TimeEntryView>> stopRunning(std::optional<QDateTime> stopAt);
    // Shortens a stopped entry to end at `endAt` (nothing when that would not shorten it); a failure
    // is logged, shown and rethrown.
    QCoro::Task<> endStoppedAt(TimeEntryView stopped, QDateTime endAt);
    // The last step of a split: starts the timer the remainder carries, unless one runs by now; a
    // failure is rethrown as StopUnfinished.
    QCoro::Task<> startFresh(StopRemainder remainder);

    // A reload's answer may have been written before a change that arrived meanwhile (a hub event,
    // a delete): such changes are kept while any reload is on its way and applied again over its
    // answer. beginReload() gives where the reload's own changes start; endReload() after its answer.
    std::size_t beginReload();
    void endReload();
    void replayLateChanges(QList<TimeEntryView>& list, std::size_t from, bool shownWeek) const;
    // Merge rules on a list of recent entries and on a list of the shown week (false when the
    // entry leaves the week's list as it was).
    void mergeIntoRecent(QList<TimeEntryView>& list, const TimeEntryView& entry) const;
    bool mergeIntoWeek(QList<TimeEntryView>& list, const TimeEntryView& entry) const;

    void setRunningValue(std::optional<TimeEntryView> running);
    void setDraftValue(EntryDraft draft);
    void setEntries(QList<TimeEntryView> entries);
    void setWeekList(QList<TimeEntryView> list);
    void setLoading(bool loading);
    void setBusy(bool busy);
    void setOffline(bool offline);
    void setWeekLoading(bool loading);
    void setWeekOffset(int offset);
    void updateWeekEntries();
    void cancelPendingSave();
    // A local change of the timer (start, stop, start time) is on its way or has just landed: polls
    // sent before it answer for the time before it.
    void noteTimerChange() { ++m_timerChanges; }

    [[nodiscard]] std::optional<qint64> userId() const;
    [[nodiscard]] std::optional<qint64> runningId() const;
    [[nodiscard]] QDateTime recentWindowStart() const;
    [[nodiscard]] TimeEntryInput runningEntryInput(const QDateTime& startAt) const;

    ServiceClientCache& m_services;
    const SessionStore& m_sessions;
    Toasts& m_toasts;
    Notifier& m_notifier;
    const Clock& m_clock;
    Timing m_timing;
    QString m_connectionId;

    bool m_loading = true;
    QList<TimeEntryView> m_entries;
    std::optional<TimeEntryView> m_running;
    EntryDraft m_draft;
    bool m_busy = false;
    bool m_offline = false;
    bool m_hubConnected = false;

    int m_weekOffset = 0;
    QDateTime m_weekStart;
    QList<TimeEntryView> m_weekList; // the loaded past week; empty while the current week is shown
    QList<TimeEntryView> m_weekEntries;
    bool m_weekLoading = false;
    quint64 m_weekLoadSerial = 0; // the newest week load; only it ends `weekLoading`
    int m_reloadsInFlight = 0;
    std::vector<std::variant<TimeEntryView, qint64>> m_lateChanges; // merged entries, forgotten ids

    quint64 m_timerChanges = 0; // local timer changes so far; a poll from before the latest is dropped
    int m_pollsInFlight = 0;    // the periodic poll starts none while one is on its way

    ElapsedTicker* m_elapsed = nullptr;
    QTimer m_pollTimer;
    QTimer m_saveTimer; // the pending running-entry save
};

} // namespace dorvik
