#pragma once

#include <coroutine>
#include <vector>

// The reconnect of one retry loop, as other loops of the window see it: they
// wait until it is released, then read the outcome from the window's state.
// Main thread only.
struct TRVReconnectLatch {
    // co_await latch.wait(). (The awaiter only points at the latch: QCoro's
    // tasks copy what they await.)
    struct Wait {
        TRVReconnectLatch *latch;
        bool await_ready() const noexcept { return latch->released; }
        void await_suspend(std::coroutine_handle<> waiter) const { latch->waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }

    // Resumes every waiter, each on a later turn of the event loop.
    void release();

    bool released = false;
    std::vector<std::coroutine_handle<>> waiters;
};
