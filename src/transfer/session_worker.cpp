/*
 * Runs queued jobs on one thread and lets them call back to the main thread. Queue, stop flag and
 * callback completion share one mutex and condition variable, so each change wakes all waiters,
 * which then recheck their own condition.
 */
#include "transfer/session_worker.h"

#include <QCoreApplication>

#include <pthread.h>

SessionWorker::SessionWorker(const QString &name) {
    m_thread = std::thread([this] { loop(); });
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(m_thread.native_handle(), name.toUtf8().left(15).constData());
}

// Must not run on the worker thread itself, which cannot join itself.
SessionWorker::~SessionWorker() {
    {
        std::lock_guard guard(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void SessionWorker::post(std::function<void()> job) {
    {
        std::lock_guard guard(m_shared->mutex);
        m_shared->jobs.push_back(std::move(job));
    }
    m_shared->changed.notify_all();
}

void SessionWorker::loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_shared->mutex);
            m_shared->changed.wait(lock, [this] { return m_shared->stopping || !m_shared->jobs.empty(); });
            if (m_shared->jobs.empty()) return; // stopping, and nothing left to run
            job = std::move(m_shared->jobs.front());
            m_shared->jobs.pop_front();
        }
        // Runs unlocked, because a job may call post() or runOnMainThread(), which take the same
        // mutex. An exception leaving a job would end the process.
        job();
    }
}

// Calling this on the main thread would block it before the queued call could run. During shutdown
// fn may run after this returns, so it must not refer to the caller's locals.
void SessionWorker::runOnMainThread(const std::function<void()> &fn) {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        fn();
        return;
    }
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<Shared> shared = m_shared;
    QMetaObject::invokeMethod(
        app,
        [fn, done, shared] {
            fn();
            {
                std::lock_guard guard(shared->mutex);
                *done = true;
            }
            shared->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return *done || shared->stopping; });
}
