#pragma once

#include <QCoroTask>

namespace dorvik {

// Runs a task to its end and drops its failure: for operations that report their own outcome.
inline QCoro::Task<> ignoreFailure(QCoro::Task<> task)
{
    try {
        co_await task;
    } catch (...) {
    }
}

} // namespace dorvik
