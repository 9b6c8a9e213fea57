#pragma once

#include <QCoroTask>

#include <exception>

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
        co_return TaskOutcome{std::current_exception()};
    }
    co_return TaskOutcome{};
}

// Runs a task to its end and drops its failure: for operations that report their own outcome.
inline QCoro::Task<> ignoreFailure(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

} // namespace dorvik
