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
class ElapsedTicker final : public QObject {
    Q_OBJECT
public:
    ElapsedTicker(const Clock& clock, std::chrono::milliseconds period, QObject* parent = nullptr);

    // Sets the value at once; none (nothing runs, or no start time) shows 0 and stops the timer.
    void setStart(const std::optional<QDateTime>& start);

    [[nodiscard]] qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    [[nodiscard]] bool isTicking() const { return m_timer.isActive(); }

    // One tick: recomputes the value and tells the listeners when it changed. No other work.
    void tick();

Q_SIGNALS:
    void elapsedSecondsChanged(qint64 seconds);

private:
    void setValue(qint64 seconds);

    const Clock& m_clock;
    QTimer m_timer;
    std::optional<qint64> m_startMs;
    qint64 m_elapsedSeconds = 0;
};

} // namespace dorvik
