#pragma once

#include <QPointer>

#include <coroutine>
#include <deque>
#include <mutex>

class QObject;

// First come, first served: lets one operation of a client run at a time.
// acquire() suspends the caller until every earlier holder has released;
// release() hands the gate straight to the longest-waiting caller, so no
// newcomer can slip in between. A waiter is resumed from its own thread's
// event loop, never inside release().
class TRVTransferGate {
public:
    TRVTransferGate() = default;
    TRVTransferGate(const TRVTransferGate &) = delete;
    TRVTransferGate &operator=(const TRVTransferGate &) = delete;

    class Acquire {
    public:
        explicit Acquire(TRVTransferGate &gate) : m_gate(gate) {}
        bool await_ready() noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> caller);
        void await_resume() noexcept {}

    private:
        TRVTransferGate &m_gate;
    };

    // co_await gate.acquire(): returns when the caller holds the gate.
    Acquire acquire() { return Acquire(*this); }
    void release();

    // Releases the gate when it goes out of scope (on return or on an exception).
    class Holder {
    public:
        explicit Holder(TRVTransferGate &gate) : m_gate(&gate) {}
        Holder(const Holder &) = delete;
        Holder &operator=(const Holder &) = delete;
        ~Holder() {
            if (m_gate) m_gate->release();
        }

    private:
        TRVTransferGate *m_gate;
    };

    bool isBusy() const;
    int waitingCount() const;

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        QPointer<QObject> dispatcher; // the waiter's thread's event dispatcher
    };

    mutable std::mutex m_lock;
    bool m_busy = false;
    std::deque<Waiter> m_waiting;
};
