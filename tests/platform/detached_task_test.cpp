/*
 * Checks where the outcome of a detached coroutine ends up. A failure goes to the shared session
 * log when no handler was given and to the handler alone when there is one, while a task that
 * succeeds leaves the log empty. The log is one object shared by the tests, so the fixture empties
 * it before and after each of them.
 */
#include "platform/detached_task.h"
#include "support/async_helpers.h"
#include "transfer/transfer_log.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

class DetachedTaskTest : public ::testing::Test {
protected:
    void SetUp() override { TransferLog::shared().setLines({}); }
    void TearDown() override { TransferLog::shared().setLines({}); }
};

// Fails after one turn of the event loop, as a task that suspended first.
QCoro::Task<> failLater(const char *what) {
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    throw std::runtime_error(what);
}

TEST_F(DetachedTaskTest, aFailureWithoutAHandlerLandsInTheSessionLog) {
    startDetached([]() -> QCoro::Task<> { co_await failLater("The disk is full."); });
    ASSERT_TRUE(waitUntil([] { return !TransferLog::shared().lines().isEmpty(); }));
    EXPECT_EQ(TransferLog::shared().lines(), QStringList{"✗ The disk is full."});
}

TEST_F(DetachedTaskTest, aFailureWithAHandlerGoesOnlyToTheHandler) {
    QStringList reported;
    startDetachedLater([]() -> QCoro::Task<> { co_await failLater("The disk is full."); },
                       [&reported](const QString &error) { reported.append(error); });
    ASSERT_TRUE(waitUntil([&] { return !reported.isEmpty(); }));
    // One more turn of the loop lets a late log entry arrive before the log is checked for being
    // empty.
    QCoreApplication::processEvents();
    EXPECT_EQ(reported, QStringList{"The disk is full."});
    EXPECT_TRUE(TransferLog::shared().lines().isEmpty());
}

TEST_F(DetachedTaskTest, aTaskThatEndsWellLogsNothing) {
    bool ran = false;
    startDetached([&ran]() -> QCoro::Task<> {
        // Set inside the coroutine, so an empty log can't pass merely because the task never ran.
        ran = true;
        co_return;
    });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(TransferLog::shared().lines().isEmpty());
}

} // namespace
