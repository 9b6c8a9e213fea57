#pragma once

#include <QtGlobal>

#include <chrono>
#include <optional>

namespace dorvik {

// The idle time told by a compositor's idle notification, registered with `timeout`. The Wayland idle
// protocols announce only "no input for the timeout" (idled) and "input again" (resumed), each stamped
// here with the moment it arrived; the idle time is reckoned from those. Not thread-safe: its owner
// locks.
class WaylandIdleTime {
public:
    explicit WaylandIdleTime(std::chrono::milliseconds timeout);

    void idled(qint64 atMs);
    void resumed(qint64 atMs);

    // Whole seconds without input at `nowMs`:
    // - 0 before the first announcement (the compositor counts from the notification's creation);
    // - after "idled", the time since the last input, which came one timeout before it;
    // - after "resumed", the time since that input, but never a whole timeout: had there been no input
    //   since, "idled" would have come. So an active user never reads as idle for as long as the
    //   timeout, whatever the threshold the reading is compared with.
    [[nodiscard]] quint64 idleSeconds(qint64 nowMs) const;

private:
    const qint64 m_timeoutMs;
    // The moment of the last input before an idle period, while one lasts.
    std::optional<qint64> m_lastInputMs;
    // The moment of the first input after the last idle period.
    std::optional<qint64> m_resumedMs;
};

} // namespace dorvik
