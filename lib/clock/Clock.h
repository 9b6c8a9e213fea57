#pragma once

#include <QDateTime>
#include <QtGlobal>

#include <atomic>

namespace dorvik {

// The one source of "now". Components take a Clock so that tests can move time by hand.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01T00:00:00Z; never negative.
    [[nodiscard]] virtual qint64 nowMs() const = 0;

    [[nodiscard]] QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }

    // The process-wide system clock.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] qint64 nowMs() const override;
};

// A clock that only moves when told to. Safe to read from another thread.
class ManualClock final : public Clock {
public:
    explicit ManualClock(qint64 startMs = 0)
        : m_nowMs(startMs)
    {
    }

    [[nodiscard]] qint64 nowMs() const override { return m_nowMs.load(); }
    void setNowMs(qint64 ms) { m_nowMs.store(ms); }
    void advanceMs(qint64 ms) { m_nowMs.fetch_add(ms); }

private:
    std::atomic<qint64> m_nowMs;
};

} // namespace dorvik
