/*
 * Checks that jobs given to a SessionWorker run one after another on a single thread that is not
 * the caller's. A job's result or exception comes back through the task that run returns, which
 * the tests drive with runTask. A job may also hand a piece of work to the main thread and block
 * until it is done.
 */
#include "transfer/session_worker.h"
#include "support/async_helpers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(SessionWorkerTest, JobsRunInOrderOnOneThreadOfTheirOwn) {
    SessionWorker worker(QStringLiteral("test-worker"));
    std::vector<int> order; // written by the worker thread only, read after the last job
    std::vector<std::thread::id> threads;
    auto job = [&](int n) {
        // n is captured by value because job may have returned, and its parameter be gone, before
        // the worker runs the lambda.
        return worker.run<int>([&, n] {
            order.push_back(n);
            threads.push_back(std::this_thread::get_id());
            return n * 10;
        });
    };
    // Started together; each runs only after the one before it.
    QCoro::Task<int> first = job(1);
    QCoro::Task<int> second = job(2);
    QCoro::Task<int> third = job(3);
    // The last task is awaited first: its end implies that 1 and 2 have run, and each task must
    // still keep its own result.
    EXPECT_EQ(runTask(std::move(third)), 30);
    EXPECT_EQ(runTask(std::move(first)), 10);
    EXPECT_EQ(runTask(std::move(second)), 20);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
}

TEST(SessionWorkerTest, AJobsExceptionComesOutOfTheAwaitedTask) {
    SessionWorker worker(QStringLiteral("test-worker"));
    EXPECT_THROW(runTask(worker.run<void>([] { throw std::runtime_error("refused"); })), std::runtime_error);
    // The worker goes on with the next job.
    EXPECT_EQ(runTask(worker.run<QString>([] { return QStringLiteral("next"); })), QStringLiteral("next"));
}

TEST(SessionWorkerTest, AJobWaitsForWhatItRunsOnTheMainThread) {
    SessionWorker worker(QStringLiteral("test-worker"));
    QThread *mainThread = QCoreApplication::instance()->thread();
    const bool sawMainThread = runTask(worker.run<bool>([&] {
        bool ranOnMain = false;
        // Capturing the local ranOnMain by reference relies on this call blocking until the lambda
        // has run.
        worker.runOnMainThread([&] { ranOnMain = QThread::currentThread() == mainThread; });
        return ranOnMain; // set before runOnMainThread returned
    }));
    EXPECT_TRUE(sawMainThread);
}

} // namespace
