#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <type_traits>

namespace dorvik::test {

namespace detail {
template <class T>
QCoro::Task<> runTo(
    QCoro::Task<T>& task, std::optional<T>& result, std::exception_ptr& error, QEventLoop& loop, bool& done)
{
    try {
        result = co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<> runTo(QCoro::Task<>& task, std::exception_ptr& error, QEventLoop& loop, bool& done)
{
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
} // namespace detail

// Runs a coroutine to its end in a nested event loop and gives its value, or rethrows its exception.
// (QCoro::waitFor never returns when the coroutine throws.) Gives up after `timeoutMs`.
template <class T> T await(QCoro::Task<T>&& task, int timeoutMs = 30'000)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    QTimer::singleShot(timeoutMs, &loop, [&loop] { loop.quit(); });
    if constexpr (std::is_void_v<T>) {
        detail::runTo(task, error, loop, done);
        if (!done)
            loop.exec();
        if (!done)
            throw std::runtime_error("coroutine did not finish in time");
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        detail::runTo(task, result, error, loop, done);
        if (!done)
            loop.exec();
        if (!done)
            throw std::runtime_error("coroutine did not finish in time");
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

// The exception a coroutine ends with, or null.
template <class T> std::exception_ptr failureOf(QCoro::Task<T>&& task, int timeoutMs = 30'000)
{
    try {
        await(std::move(task), timeoutMs);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace dorvik::test
