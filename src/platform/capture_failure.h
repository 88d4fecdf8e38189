#pragma once

#include <qcoro/qcorotask.h>

#include <concepts>
#include <exception>
#include <functional>
#include <type_traits>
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

namespace capture_failure_detail {
template <typename T>
inline constexpr bool isTask = false;
template <typename T>
inline constexpr bool isTask<QCoro::Task<T>> = true;

// A plain call: one that returns a coroutine's task is awaited instead.
template <typename F>
concept PlainCall = std::invocable<F &> && !isTask<std::invoke_result_t<F &>>;
} // namespace capture_failure_detail

// The same for a plain call, run at once: what it throws is kept in `failure`.
template <capture_failure_detail::PlainCall F>
void captureFailure(F &&call, std::exception_ptr &failure) {
    try {
        std::invoke(call);
    } catch (...) {
        failure = std::current_exception();
    }
}

// A plain call with a value: stored in `result` when the call returns.
template <capture_failure_detail::PlainCall F, typename R>
    requires std::assignable_from<R &, std::invoke_result_t<F &>>
void captureFailure(F &&call, R &result, std::exception_ptr &failure) {
    try {
        result = std::invoke(call);
    } catch (...) {
        failure = std::current_exception();
    }
}
