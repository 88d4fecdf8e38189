#pragma once

#include "platform/clock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <stop_token>
#include <utility>
#include <vector>

// A door that suspended coroutines wait at until the test opens it.
struct TestGate {
    bool open = false;
    std::vector<std::coroutine_handle<>> waiters;
    // co_await gate.wait() (QCoro's tasks copy what they await, so the awaiter only points here).
    struct Wait {
        TestGate *gate;
        bool await_ready() const noexcept { return gate->open; }
        void await_suspend(std::coroutine_handle<> h) const { gate->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{this}; }
    void release() {
        open = true;
        for (auto h : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }
    bool hasWaiters() const { return !waiters.empty(); }
};

// A clock the test moves by hand: sleepers wake when enough time has been added.
class ManualClock : public TRVClock {
public:
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
        requested.push_back(duration);
        const qint64 deadline = now + duration.count();
        auto gate = std::make_shared<TestGate>();
        Sleeper sleeper{deadline, gate};
        sleepers.push_back(sleeper);
        std::stop_callback wake(stop, [gate] {
            if (!gate->open) gate->release();
        });
        co_await gate->wait();
        std::erase_if(sleepers, [&](const Sleeper &s) { return s.gate == gate; });
        co_return !stop.stop_requested();
    }
    // Moves time on and wakes whoever's deadline has come.
    void advance(std::chrono::milliseconds step) {
        now += step.count();
        for (const Sleeper &s : sleepers)
            if (s.deadline <= now && !s.gate->open) s.gate->release();
    }
    int sleeping() const {
        int n = 0;
        for (const Sleeper &s : sleepers)
            if (!s.gate->open) ++n;
        return n;
    }

    qint64 now = 0;
    std::vector<std::chrono::milliseconds> requested;

private:
    struct Sleeper {
        qint64 deadline;
        std::shared_ptr<TestGate> gate;
    };
    std::vector<Sleeper> sleepers;
};
