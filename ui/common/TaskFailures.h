#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <source_location>

namespace dorvik {

// How a task ended: its failure, or null when it succeeded.
struct TaskOutcome {
    std::exception_ptr failure;
};

// Runs a task to its end and gives how it ended, without throwing.
inline QCoro::Task<TaskOutcome> outcomeOf(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
        co_return TaskOutcome { std::current_exception() };
    }
    co_return TaskOutcome {};
}

// Where failures that nobody handled are reported (usage analytics sets it); `where` is the caller
// that let the task go. Nothing by default.
using UnhandledFailureHook = std::function<void(const std::exception_ptr&, const std::source_location&)>;
inline UnhandledFailureHook& unhandledFailureHook()
{
    static UnhandledFailureHook hook;
    return hook;
}

inline void reportUnhandledFailure(const std::exception_ptr& failure, const std::source_location& where) noexcept
{
    try {
        if (const UnhandledFailureHook& hook = unhandledFailureHook())
            hook(failure, where);
    } catch (...) {
    }
}

// Runs a task to its end without handling its failure: for operations that report their own outcome.
// A failure goes to the unhandled-failure hook and no further.
inline QCoro::Task<> ignoreFailure(QCoro::Task<> task, std::source_location where = std::source_location::current())
{
    try {
        co_await task;
    } catch (...) {
        reportUnhandledFailure(std::current_exception(), where);
    }
}

} // namespace dorvik
