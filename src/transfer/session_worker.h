#pragma once

#include "platform/capture_failure.h"

#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

// One thread that runs blocking jobs one after another, in the order they were
// given. A coroutine awaits a job with run(); it resumes on its own thread's
// event loop once the job has ended, with the job's result or its exception.
// Used to keep a blocking network library's session on a thread of its own.
class SessionWorker {
public:
    // `name` names the thread (shown by debuggers and `ps -L`).
    explicit SessionWorker(const QString &name);
    // Runs the jobs still queued (post() one that closes what the jobs own),
    // then ends the thread. A job waiting in runOnCallerThread() stops waiting.
    ~SessionWorker();

    SessionWorker(const SessionWorker &) = delete;
    SessionWorker &operator=(const SessionWorker &) = delete;

    // Runs `job` on the worker thread; the caller awaits its result.
    template <typename T>
    QCoro::Task<T> run(std::function<T()> job);

    // Queues `job` without waiting for it.
    void post(std::function<void()> job);

    // From a job: runs `fn` on the main thread and waits until it has run.
    // Returns without waiting once the worker is being destroyed.
    void runOnMainThread(const std::function<void()> &fn);


private:
    template <typename T>
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::exception_ptr error;
    };

    template <typename T>
    class Awaiter {
    public:
        Awaiter(SessionWorker &worker, std::function<T()> job, std::shared_ptr<Outcome<T>> outcome)
            : m_worker(worker), m_job(std::move(job)), m_outcome(std::move(outcome)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> caller);
        void await_resume() const noexcept {}

    private:
        SessionWorker &m_worker;
        std::function<T()> m_job;
        std::shared_ptr<Outcome<T>> m_outcome;
    };

    // Shared with callbacks that may outlive the worker.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };

    void loop();

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
    std::thread m_thread;
};

template <typename T>
void SessionWorker::Awaiter<T>::await_suspend(std::coroutine_handle<> caller) {
    QPointer<QObject> dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    m_worker.post([job = std::move(m_job), outcome = m_outcome, caller, dispatcher]() {
        if constexpr (std::is_void_v<T>) {
            captureFailure(
                [&] {
                    job();
                    outcome->value = true;
                },
                outcome->error);
        } else {
            captureFailure(job, outcome->value, outcome->error);
        }
        // Resume the caller from its own event loop; if that is gone, so is the caller.
        if (dispatcher)
            QMetaObject::invokeMethod(dispatcher.data(), [caller] { caller.resume(); }, Qt::QueuedConnection);
    });
}

template <typename T>
QCoro::Task<T> SessionWorker::run(std::function<T()> job) {
    auto outcome = std::make_shared<Outcome<T>>();
    co_await Awaiter<T>(*this, std::move(job), outcome);
    if (outcome->error) std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}
