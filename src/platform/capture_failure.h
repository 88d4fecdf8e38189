#pragma once

#include <qcoro/qcorotask.h>

#include <exception>
#include <utility>

// Awaits the task and keeps the exception it ends with in `failure` (none
// when it ends well). A coroutine can't co_await inside a handler, so it
// takes the failure this way and handles it after the call.
template <typename T>
QCoro::Task<> captureFailure(QCoro::Task<T> task, std::exception_ptr &failure) {
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}

// The same for a task with a value: stored in `result` when the task ends well.
template <typename T>
QCoro::Task<> captureFailure(QCoro::Task<T> task, T &result, std::exception_ptr &failure) {
    try {
        result = co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
}
