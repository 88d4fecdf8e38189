#pragma once

#include <coroutine>
#include <vector>

// The reconnect of one retry loop, as other loops of the window see it: they
// wait until it is released, then read the outcome from the window's state.
// Main thread only.
struct TRVReconnectLatch {
    // Resumes every waiter, each on a later turn of the event loop.
    void release();

    bool await_ready() const noexcept { return released; }
    void await_suspend(std::coroutine_handle<> waiter) { waiters.push_back(waiter); }
    void await_resume() const noexcept {}

    bool released = false;
    std::vector<std::coroutine_handle<>> waiters;
};
