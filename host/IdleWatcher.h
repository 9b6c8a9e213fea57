#pragma once

#include "host/platform/IdleSource.h"
#include "lib/clock/Clock.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace dorvik {

class AwaySource;

// Watches for the user leaving and coming back. Armed with a threshold in seconds (0 disarms, the
// start value); on its own thread it reads the idle time once per pass, records the onset of an idle
// period once the idle time reaches the threshold, and reports the return as soon as the idle time
// drops below 16 seconds again. At most one report per idle period.
//
// Time away (asleep, screen locked) counts as idle time whatever the reading says: while away the
// idle time is at least the time since the away period began; the first pass after it ends sees the
// whole period, the pass after that the real reading again, so a return after a long sleep is
// reported from the moment the sleep began (or the last input, if that came earlier). A pass whose
// reading fails goes by the away periods alone: the time away counts as idle, and the end of an
// away period (the wake-up, the unlock) is the return.
class IdleWatcher final : public QObject {
    Q_OBJECT
public:
    // An idle time below this many seconds means the user is back.
    static constexpr quint64 returnLimitSeconds = 16;

    IdleWatcher(IdleSource& source, const Clock& clock, std::chrono::milliseconds pass, QObject* parent = nullptr);
    // Stops the pass thread promptly, also in the middle of its wait.
    ~IdleWatcher() override;

    // Starts the pass thread; the first pass runs one period later. Later calls do nothing.
    void start();

    // Writes the "armed" line (for every call, also for 0 and for the same value) and stores the
    // threshold; the thread sees it at its next pass. Any thread.
    void setThreshold(quint64 seconds);
    [[nodiscard]] quint64 threshold() const { return m_threshold.load(); }

    // The user is away from `atMs` on, and back at the `atMs` of the end; a begin while away, or an
    // end while not, changes nothing. A disarm forgets the away period under way (it does not count
    // even if re-armed before it ends), and one that ends while disarmed is gone. Any thread.
    void beginAway(qint64 atMs);
    void endAway(qint64 atMs);
    // Takes the away periods of `source` from now on (beginAway/endAway on its signals).
    void followAway(AwaySource& source);

    // One pass on the calling thread, for tests that drive the passes themselves; never call it while
    // the thread runs.
    void runPass();

Q_SIGNALS:
    // Emitted on the thread this object lives on (the main thread): the idle period began at
    // `idleStartedAtMs` and the user's first input after it came at `returnedAtMs`, both in
    // milliseconds since 1970-01-01T00:00:00Z.
    void returned(qint64 idleStartedAtMs, qint64 returnedAtMs);

private:
    // What a pass must count of the away periods: the one under way and those ended since the last
    // pass, as one period from the earliest start. Those ended are counted by one pass only.
    struct Away {
        std::optional<qint64> startMs; // empty: nothing to count
        std::optional<qint64> endedAtMs; // the latest end; empty while an away period is under way
    };

    void loop();
    void report(qint64 idleStartedAtMs, qint64 returnedAtMs);
    [[nodiscard]] Away takeAway();
    // A pass whose reading failed: only the away periods tell whether the user left and came back.
    void passByAwayOnly(const Away& away, quint64 threshold, qint64 nowMs);

    IdleSource& m_source;
    const Clock& m_clock;
    const std::chrono::milliseconds m_pass;

    std::atomic<quint64> m_threshold { 0 };
    // Counts the disarms, so that a disarm followed by a re-arm before the next pass still forgets the
    // recorded idle period.
    std::atomic<quint64> m_disarms { 0 };

    // Owned by the pass thread.
    bool m_idle = false;
    qint64 m_idleStartMs = 0;
    quint64 m_disarmsSeen = 0;

    // Away periods, noted by any thread; never touched by the threshold, which stays lock-free.
    std::mutex m_awayMutex;
    bool m_awayNow = false;
    std::optional<qint64> m_awaySinceMs; // empty while away when a disarm forgot the period
    std::optional<qint64> m_awayEndedStartMs;
    std::optional<qint64> m_awayEndedAtMs;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace dorvik
