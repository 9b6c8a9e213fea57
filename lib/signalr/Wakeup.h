#pragma once

#include <QCoroTask>
#include <QTimer>

#include <chrono>
#include <memory>

namespace signalr {

// A one-shot event a coroutine waits on. Whoever owns the waiting coroutine's resources keeps a
// weak_ptr and fires it; the waiter resumes on a later turn of the event loop, never inside fire(),
// so firing from a destructor is safe.
class Wakeup final {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void fire();
    [[nodiscard]] bool isFired() const { return m_fired; }

    // True when fired, false when `timeout` passed first.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout);

    static void fire(const std::weak_ptr<Wakeup>& wakeup)
    {
        if (const std::shared_ptr<Wakeup> w = wakeup.lock())
            w->fire();
    }

private:
    QTimer* m_timer; // deleted later: the waiter may end while the timer is still emitting
    bool m_fired = false;
};

} // namespace signalr
