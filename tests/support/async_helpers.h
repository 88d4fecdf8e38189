#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Runs a coroutine to its end in a nested event loop and returns its result;
// an exception thrown inside comes out here.
template <typename T>
T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    std::exception_ptr error;
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, int, T>> result;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                result = 0;
            } else {
                result = co_await std::move(task);
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto started = runner();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Processes events until the predicate holds or the time runs out; returns
// whether it held.
inline bool waitUntil(const std::function<bool()> &predicate, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Waits until everything posted to the main thread before this call has run
// (queued calls, resumed coroutines), by posting a marker behind it. A check
// after it sees what those did up to their next wait, however many turns of
// the event loop that takes.
inline bool runPostedWork(int timeoutMs = 5000) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return *reached; }, timeoutMs);
}

// Runs the action once, on the first turn of whatever event loop is running
// (a menu's or a dialog's own too) on which the predicate holds. Gives up
// after the bound; dropping the returned timer cancels it.
inline std::unique_ptr<QTimer> whenTrue(std::function<bool()> predicate, std::function<void()> action,
                                        int timeoutMs = 10000) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(5);
    QTimer *raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw,
                     [raw, predicate = std::move(predicate), action = std::move(action),
                      deadline = QDeadlineTimer(timeoutMs)] {
                         if (predicate()) {
                             raw->stop();
                             action();
                         } else if (deadline.hasExpired()) {
                             raw->stop();
                         }
                     });
    timer->start();
    return timer;
}

// A door a worker thread waits at until the test opens it. The wait is bounded
// (a test that never opens it ends instead of hanging), and the test can wait
// until a worker has reached it.
class WorkerGate {
public:
    // On the worker: says it is here, then waits until the door opens.
    void pass() {
        std::unique_lock lock(m_mutex);
        ++m_reached;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_open; });
    }
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // How many workers have come to the door.
    int reached() const {
        const std::lock_guard lock(m_mutex);
        return m_reached;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_reached = 0;
    bool m_open = false;
};
