#pragma once

#include "lib/clock/Timing.h"
#include "ui/service/TimeEntryRecords.h"
#include "ui/tracking/JournalOperation.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <QCoroTask>

#include <optional>

namespace dorvik {

class Clock;
class OfflineJournal;
class RunningTimer;
class Toasts;
struct TrackingServices;

// Sends the timer changes kept offline to the service once it answers again: oldest first, one at a
// time, with the times recorded offline, and never two replays at once.
//
// - A timer started and stopped offline becomes one finished entry; one still running becomes the
//   running timer with its offline start, unless another device has a timer running by then: then it
//   is saved as a finished entry up to now, and a toast says so.
// - A stop or an edit of a timer started online applies only while that timer still runs on the
//   service; once it has stopped elsewhere, the service's entry stands and the change is dropped.
// - An operation is marked as sent before it goes out. One so marked may have reached the service
//   already (its answer lost): the service is searched for it first (same start and description).
// - The service's refusal sets the operation aside with its message; the replay goes on. No answer
//   at all ends the replay; the service is asked again after a pause that doubles up to a bound.
class JournalReplay final : public QObject {
    Q_OBJECT
public:
    // Every reference must outlive the replay.
    JournalReplay(OfflineJournal& journal, const TrackingServices& services, RunningTimer& timer, Toasts& toasts,
        const Clock& clock, const Timing& timing, QObject* parent = nullptr);

    // Replays now, or once more when the running replay ends. Nothing waiting: nothing happens.
    void replaySoon();
    [[nodiscard]] bool isReplaying() const { return m_replaying; }
    // The pause before the next probe while the service is out of reach; none when none is planned.
    [[nodiscard]] bool probeArmed() const { return m_probe.isActive(); }

Q_SIGNALS:
    // A replay emptied the queue: the state should follow the service again.
    void caughtUp();

private:
    QCoro::Task<> run();
    // Carries out the oldest operation; throws the service's failure.
    QCoro::Task<> replayHead(JournalOperation head);
    QCoro::Task<> replayStart(JournalOperation head);
    QCoro::Task<> replayStop(JournalOperation head, qint64 entryId, QDateTime endedAt);
    // Ends the running entry at `endedAt` in one request (a finished edit of it).
    QCoro::Task<> endRunning(TimeEntryView running, QDateTime endedAt);
    QCoro::Task<> replayEdit(JournalOperation head, qint64 entryId, JournalEdit edit);
    QCoro::Task<> replayManual(JournalOperation head);

    QCoro::Task<std::optional<TimeEntryView>> runningOnService();
    // The user's entries that start exactly at `start` with that description, oldest id first.
    QCoro::Task<QList<TimeEntryView>> sameEntries(QDateTime start, QString notes);
    QCoro::Task<TimeEntryView> createFinished(JournalStart values, QDateTime endedAt);
    // A created entry whose request the network carried twice leaves one copy: the answered one.
    QCoro::Task<> removeCopies(TimeEntryView created);

    // The journal's own failures stop the replay as a failure of the operation.
    void check(const std::optional<QString>& journalError);
    void scheduleProbe();

    OfflineJournal& m_journal;
    const TrackingServices& m_services;
    RunningTimer& m_timer;
    Toasts& m_toasts;
    const Clock& m_clock;
    Timing m_timing;

    QTimer m_probe;
    std::chrono::milliseconds m_probeDelay;
    bool m_replaying = false;
    bool m_again = false;
    // Entries the service gave as answers to replayed creates: never taken for copies.
    QSet<qint64> m_answered;
    // Counts of the running replay, for its log line.
    int m_sent = 0;
    int m_found = 0;
    int m_dropped = 0;
    int m_setAside = 0;
};

} // namespace dorvik
