#pragma once

#include "lib/clock/Timing.h"
#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/EntryDraft.h"
#include "ui/tracking/EntryInputs.h"
#include "ui/tracking/JournalReplay.h"
#include "ui/tracking/LateChanges.h"
#include "ui/tracking/OfflineJournal.h"
#include "ui/tracking/RecentEntries.h"
#include "ui/tracking/RunningTimer.h"
#include "ui/tracking/ShownWeek.h"
#include "ui/tracking/TrackingServices.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class Clock;
class Notifier;
class ServiceClientCache;
class SessionStore;
class Toasts;

// The one owner of the timer while a user is signed in, and the face the screens use. It holds three
// parts and joins them: the running timer (RunningTimer), the recent entries (RecentEntries) and the
// shown week (ShownWeek), plus the flags the screens show. Every change goes to the service first; the
// state follows the service's answers, its polls and (through the live sync) the hub. Created at
// sign-in, deleted at sign-out: the destructor stops every timer, and coroutines still waiting on the
// service find their object gone and touch nothing.
//
// Offline, the timer's changes (start, stop, edits of the running entry, entries added by hand) are
// kept in the signed-in account's journal and shown at once; JournalReplay sends them once the
// service answers again. Edits and deletes of past entries stay online-only.
class TrackingProvider final : public QObject {
    Q_OBJECT
public:
    // Starts at once: restores a timer started offline from the journal, polls the running entry, loads
    // the recent entries and arms the poll timer. `journalPath` is the account's journal file (see
    // journalFileFor); empty keeps nothing offline. Every reference must outlive the provider.
    TrackingProvider(ServiceClientCache& services, const SessionStore& sessions, Toasts& toasts, Notifier& notifier,
        const Clock& clock, const Timing& timing, const QString& journalPath = {}, QObject* parent = nullptr);
    ~TrackingProvider() override;

    // --- state
    // True until the first poll and the first load of the recent entries have both finished.
    [[nodiscard]] bool loading() const { return m_loading; }
    // Stopped entries that started between local midnight seven days ago and the end of today.
    [[nodiscard]] const QList<TimeEntryView>& entries() const { return m_recent.entries(); }
    [[nodiscard]] const std::optional<TimeEntryView>& running() const { return m_timer.running(); }
    [[nodiscard]] qint64 elapsedSeconds() const { return m_timer.elapsedSeconds(); }
    [[nodiscard]] const EntryDraft& draft() const { return m_timer.draft(); }
    // A start or a stop is in flight; further starts and stops are ignored meanwhile.
    [[nodiscard]] bool isBusy() const { return m_timer.isBusy(); }
    // The last read from the service got no answer at all.
    [[nodiscard]] bool offline() const { return m_offline; }

    // --- the shown week
    [[nodiscard]] int weekOffset() const { return m_week.offset(); }
    // Local midnight of the shown week's Monday.
    [[nodiscard]] const QDateTime& weekStart() const { return m_week.start(); }
    // The shown week's entries, newest first.
    [[nodiscard]] const QList<TimeEntryView>& weekEntries() const { return m_week.entries(); }
    [[nodiscard]] bool weekLoading() const { return m_week.loading(); }

    // Sent as `connectionId` with every change, so that the hub's echo of it can be recognised.
    [[nodiscard]] const QString& connectionId() const { return m_services.connectionId; }
    [[nodiscard]] bool hubConnected() const { return m_timer.hubConnected(); }

    // --- offline
    // The signed-in account's journal: waiting operations (what the "Not synced yet" mark counts) and
    // set-aside ones (what the user fixes or discards). A change to it signals changed().
    [[nodiscard]] OfflineJournal& journal() { return m_journal; }
    [[nodiscard]] const OfflineJournal& journal() const { return m_journal; }
    // The journal file of one account in `folder`: one file per service address, tenant and user, so
    // that no account's changes are ever replayed into another's.
    [[nodiscard]] static QString journalFileFor(
        const QString& folder, const QString& baseUrl, std::optional<qint64> tenantId, qint64 userId);

    // --- operations
    // Lays the patch over the draft; while a timer runs, (re)arms the debounced save of the running entry.
    void setDraft(const EntryDraftPatch& patch) { m_timer.setDraft(patch); }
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

    void goToPreviousWeek() { m_week.goToPrevious(); }
    void goToNextWeek() { m_week.goToNext(); }
    void goToCurrentWeek() { m_week.goToCurrent(); }

    // --- for the live sync
    // Re-arms the poll with the period for the new state; a connect also polls and reloads at once.
    void setHubConnected(bool connected);
    // Makes the entry the running one and sets the draft from it.
    void setRunningEntry(const TimeEntryView& entry) { m_timer.setRunningEntry(entry); }
    // Nothing runs any more; the draft is emptied.
    void clearRunningEntry() { m_timer.clearRunningEntry(); }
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
    void setWindowShown(bool shown) { m_timer.setWindowShown(shown); }
    // Sends the waiting offline changes now (after the user fixed one, say), or once the running
    // replay ends. Nothing waiting: nothing happens.
    void replayJournalSoon();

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
    void setLoading(bool loading);
    void setOffline(bool offline);

    void onJournalChanged();
    // Keeps an entry added by hand in the journal; throws a ClientError with the journal's reason.
    void keepManualEntry(const ManualEntryInput& input, bool maybeSent);
    [[nodiscard]] static QString notSyncedText();
    void onCaughtUp();

    // Declared in the order they depend on each other: each part is destroyed before what it uses.
    TrackingServices m_services;
    OfflineJournal m_journal;
    LateChanges m_lateChanges;
    RecentEntries m_recent;
    ShownWeek m_week;
    RunningTimer m_timer;
    JournalReplay m_replay;

    bool m_loading = true;
    bool m_offline = false;
};

} // namespace dorvik
