#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace dorvik {

class Clock;

// Whole seconds since the running entry's start, recomputed from the start on every tick (never
// counted up), never below 0. The timer runs only while there is a start to count from.
//
// While coarse (nobody sees the seconds: the window is hidden), it ticks only when another whole
// minute has passed since the start, which is all the tray shows, so that a running timer wakes the
// program once a minute instead of every second. Leaving coarse brings the value up to date at once.
class ElapsedTicker final : public QObject {
    Q_OBJECT
public:
    ElapsedTicker(const Clock& clock, std::chrono::milliseconds period, QObject* parent = nullptr);

    // Sets the value at once; none (nothing runs, or no start time) shows 0 and stops the timer.
    void setStart(const std::optional<QDateTime>& start);

    [[nodiscard]] qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }

    void setCoarse(bool coarse);

    // One tick: recomputes the value and tells the listeners when it changed. No other work.
    void tick();

Q_SIGNALS:
    void elapsedSecondsChanged(qint64 seconds);

private:
    void setValue(qint64 seconds);
    // Starts the timer for the next tick: every period, or, coarse, at the next whole minute.
    void schedule();

    const Clock& m_clock;
    const std::chrono::milliseconds m_period;
    QTimer m_timer;
    bool m_coarse = false;
    std::optional<qint64> m_startMs;
    qint64 m_elapsedSeconds = 0;
};

} // namespace dorvik
