/*
 * Checks the registry that records uploads and downloads: how many records it keeps, which state
 * each ends in and how a failed one is retried. A record enters through begin() and is addressed
 * by its id from then on, while transfers() keeps the order of entry, so the tests can read
 * records by index. A cancellation is final, whereas a finished record can still be rewritten as
 * failed. Retries start after the call that asks for them has returned, so the last test has to
 * wait for them.
 */
#include "support/async_helpers.h"
#include "transfer/transfer_registry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// All records share one name and path, and the fresh id alone tells them apart. A test that needs
// a retry action sets it before begin().
TRVTransfer record(TRVTransfer::Status status = TRVTransfer::Status::running, std::optional<qint64> bytes = {}) {
    TRVTransfer t;
    t.id = QUuid::createUuid();
    t.name = QStringLiteral("index.html");
    t.path = QStringLiteral("/www/index.html");
    t.direction = TRVTransfer::Direction::upload;
    t.status = status;
    t.bytes = bytes;
    t.startedAt = QDateTime::currentDateTimeUtc();
    return t;
}

} // namespace

TEST(TransferRegistry, trimKeepsRunningTransfers) {
    TRVTransferRegistry registry;
    // Fills the registry with 500 records, of which the one at index 3 is the only finished one.
    for (int i = 0; i < 500; ++i) registry.begin(record(i == 3 ? TRVTransfer::Status::done : TRVTransfer::Status::running));
    const QUuid oldestFinished = registry.transfers()[3].id;
    // Record 501 goes over the limit of 500, and the finished record makes room for it, although
    // three running ones are older.
    registry.begin(record());
    EXPECT_EQ(registry.transfers().size(), 500);
    EXPECT_EQ(std::count_if(registry.transfers().begin(), registry.transfers().end(),
                            [&](const TRVTransfer &t) { return t.id == oldestFinished; }),
              0);
    EXPECT_EQ(registry.runningCount(), 500);

    // Now all 500 are running and nothing can be dropped, so the registry grows past its limit.
    registry.begin(record());
    EXPECT_EQ(registry.transfers().size(), 501) << "running records are never dropped";

    // The finished record is gone again by the end: 501 running and one new make 502, all of them
    // running.
    registry.begin(record(TRVTransfer::Status::done));
    registry.begin(record());
    EXPECT_EQ(registry.transfers().size(), 502);
    EXPECT_EQ(registry.runningCount(), 502);
}

TEST(TransferRegistry, aCancelledTransferIsNeitherDoneNorFailedLater) {
    TRVTransferRegistry registry;
    const TRVTransfer t = record(TRVTransfer::Status::running, 42);
    registry.begin(t);
    registry.cancel(t.id);
    EXPECT_EQ(registry.transfers()[0].status, TRVTransfer::Status::failed);
    EXPECT_EQ(registry.transfers()[0].errorMessage, QString("Cancelled"));
    EXPECT_TRUE(registry.transfers()[0].finishedAt);

    // The work behind a transfer can still report its end after the cancellation. Neither report
    // may change the status, the message or the 42 bytes.
    registry.markDone(t.id, 99);
    registry.markFailed(t.id, "Upload failed");
    EXPECT_EQ(registry.transfers()[0].status, TRVTransfer::Status::failed);
    EXPECT_EQ(registry.transfers()[0].errorMessage, QString("Cancelled"));
    EXPECT_EQ(registry.transfers()[0].bytes, 42);

    // Cancelling a finished or unknown transfer does nothing.
    const TRVTransfer done = record();
    registry.begin(done);
    registry.markDone(done.id);
    registry.cancel(done.id);
    registry.cancel(QUuid::createUuid());
    EXPECT_EQ(registry.transfers()[1].status, TRVTransfer::Status::done);
    // The finished transfer and the unknown id leave no trace here; only a cancellation that took
    // effect is remembered.
    EXPECT_EQ(registry.cancelledIDs(), QSet<QUuid>{t.id});
}

TEST(TransferRegistry, completingAndFailing) {
    TRVTransferRegistry registry;
    const TRVTransfer up = record(TRVTransfer::Status::running, 1234);
    const TRVTransfer down = record();
    registry.begin(up);
    registry.begin(down);
    registry.markDone(up.id);
    EXPECT_EQ(registry.transfers()[0].bytes, 1234) << "no bytes keeps the recorded count";
    registry.markDone(down.id, 77);
    EXPECT_EQ(registry.transfers()[1].bytes, 77);
    registry.markFailed(down.id, "Download failed");
    EXPECT_EQ(registry.transfers()[1].status, TRVTransfer::Status::failed) << "a finished record is rewritten";
    EXPECT_EQ(registry.transfers()[1].errorMessage, QString("Download failed"));
    // An unknown id is ignored, and no record is made for it.
    registry.markDone(QUuid::createUuid());
    EXPECT_EQ(registry.transfers().size(), 2);
}

// a and c are cancelled, b is done, and d alone still runs. Clearing removes the first three, and
// the ids of a and c go from the cancelled set with their records.
TEST(TransferRegistry, clearingKeepsRunningInOrderAndPrunesCancelledIDs) {
    TRVTransferRegistry registry;
    const TRVTransfer a = record(), b = record(), c = record(), d = record();
    for (const TRVTransfer &t : {a, b, c, d}) registry.begin(t);
    registry.cancel(a.id);
    registry.cancel(c.id);
    registry.markDone(b.id);
    registry.clearFinished();
    ASSERT_EQ(registry.transfers().size(), 1);
    EXPECT_EQ(registry.transfers()[0].id, d.id);
    EXPECT_TRUE(registry.cancelledIDs().isEmpty());
}

TEST(TransferRegistry, retriesRunLaterInTasksOfTheirOwn) {
    TRVTransferRegistry registry;
    int runs = 0;
    const auto action = [&runs]() -> QCoro::Task<> {
        ++runs;
        co_return;
    };
    TRVTransfer failedWithRetry = record(), failedWithout = record(), done = record(), running = record();
    // The actions are set before the loop below, which hands begin() copies of these records;
    // setting them later would not reach the registry.
    failedWithRetry.retry = action;
    done.retry = action;
    running.retry = action;
    for (const TRVTransfer &t : {failedWithRetry, failedWithout, done, running}) registry.begin(t);
    registry.markFailed(failedWithRetry.id, "x");
    registry.markFailed(failedWithout.id, "x");
    registry.markDone(done.id);

    // Retries start in the order asked for: a marker retried last has run
    // only after every retry asked for before it.
    bool markerRan = false;
    TRVTransfer marker = record();
    marker.retry = [&markerRan]() -> QCoro::Task<> {
        markerRan = true;
        co_return;
    };
    registry.begin(marker);
    // The flag is reset first because the helper is used twice: left at true, it would end the
    // second wait before anything had run.
    const auto afterTheMarker = [&] {
        markerRan = false;
        registry.retry(marker.id);
        return waitUntil([&] { return markerRan; });
    };

    registry.retryAllFailed();
    EXPECT_EQ(runs, 0) << "never inside the call that starts it";
    ASSERT_TRUE(afterTheMarker());
    EXPECT_EQ(runs, 1) << "only the failed record with an action";

    // Retrying by id does not ask for a failed record: the running one's action is run and takes
    // the count from 1 to 2. failedWithout has no action and adds nothing.
    registry.retry(running.id);
    registry.retry(failedWithout.id);
    ASSERT_TRUE(afterTheMarker());
    EXPECT_EQ(runs, 2) << "done records and records without an action are skipped";
    EXPECT_EQ(registry.transfers().size(), 5) << "the registry records nothing for a retry itself";
}
