#pragma once

#include <QString>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace dorvik {

// The answer to one registration of a global shortcut that comes later: given once by its backend
// (nothing, or the failure's text) and awaited by the task that registers. Copies share the answer.
// The waiting task resumes inside give(), so a backend calls it after its own bookkeeping is done.
class ShortcutAnswer {
public:
    ShortcutAnswer()
        : m_state(std::make_shared<State>())
    {
    }

    // The first answer counts; later ones are ignored.
    void give(std::optional<QString> failure) const
    {
        if (m_state->value)
            return;
        m_state->value = std::move(failure);
        if (const std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
    }
    [[nodiscard]] bool given() const { return m_state->value.has_value(); }

    [[nodiscard]] bool await_ready() const noexcept { return m_state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept { m_state->waiter = waiter; }
    [[nodiscard]] std::optional<QString> await_resume() const { return m_state->value.value_or(std::nullopt); }

private:
    struct State {
        std::optional<std::optional<QString>> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> m_state;
};

} // namespace dorvik
