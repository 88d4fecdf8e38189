/*
 * Checks that a TRVTransferGate lets one coroutine at a time through and serves the others in
 * order of arrival. An operation of FakeClient takes the gate, holds it through a Holder and waits
 * on the Latch of its name, so the test decides when it ends. QCoro tasks start running when
 * called: once track returns, its operation already holds the gate or stands in the queue. Waiters
 * resume later, so the tests use waitUntil before they look at the results.
 */
#include "transfer/transfer_error.h"
#include "transfer/transfer_gate.h"
#include "support/async_helpers.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// A switch that an operation waits on until the test opens it.
class Latch : public QObject {
    Q_OBJECT
public:
    bool isOpen = false;
    // Both flags are set before the signal goes out: a resumed operation reads failing, and one
    // that arrives later reads isOpen instead of waiting for a signal already sent.
    void open(bool fail = false) {
        failing = fail;
        isOpen = true;
        emit opened();
    }
    bool failing = false;
signals:
    void opened();
};

// A client whose operations go through the gate and finish only when the test
// opens their latch.
class FakeClient {
public:
    QStringList events;
    // A latch exists only once its operation has been started. Indexing the map with a name not
    // yet used would give a null pointer.
    std::map<QString, std::unique_ptr<Latch>> latches;

    QCoro::Task<> operation(QString name) {
        // Made before the gate is asked for, so a test can open the latch of an operation that is
        // still queued.
        Latch *latch = latches.emplace(name, std::make_unique<Latch>()).first->second.get();
        co_await gate.acquire();
        // Releases the gate when the body is left, whether at its end or through the throw below.
        // It must come after acquire, when the gate is really held.
        TRVTransferGate::Holder holder(gate);
        events << "start " + name;
        // An open latch has already sent its signal, so waiting for it now would never end.
        if (!latch->isOpen) co_await qCoro(latch, &Latch::opened);
        events << "end " + name;
        if (latch->failing) throw TransferError::connectionLost("test");
    }

    TRVTransferGate gate;
};

// Starts an operation and records how it ended.
QCoro::Task<> track(QCoro::Task<> task, QStringList &outcomes, QString name) {
    // The tests do not await the task of track itself, so a failure has to become an outcome here
    // to be seen.
    try {
        co_await std::move(task);
        outcomes << name + " ok";
    } catch (const TransferError &) {
        outcomes << name + " failed";
    }
}

TEST(TransferGateTest, admitsCallersOneAtATimeInFirstComeOrder) {
    FakeClient client;
    QStringList outcomes;
    auto first = track(client.operation("upload"), outcomes, "upload");
    auto a = track(client.operation("a"), outcomes, "a");
    auto b = track(client.operation("b"), outcomes, "b");
    auto c = track(client.operation("disconnect"), outcomes, "disconnect");

    EXPECT_EQ(client.events, QStringList{"start upload"});
    // The holder is not counted: four operations started, one is in, three wait.
    EXPECT_EQ(client.gate.waitingCount(), 3);

    client.latches["upload"]->open();
    ASSERT_TRUE(waitUntil([&] { return client.events.size() == 3; }));
    EXPECT_EQ(client.events, (QStringList{"start upload", "end upload", "start a"}));

    client.latches["b"]->open(); // b may finish at once, but only after a
    client.latches["a"]->open();
    // Seven events are both lines of upload, a and b, plus "start disconnect", which is still held
    // by its latch.
    ASSERT_TRUE(waitUntil([&] { return client.events.size() == 7; }));
    client.latches["disconnect"]->open();
    // An outcome is added only after the operation has ended and its Holder is gone, so isBusy can
    // be checked right after this.
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }));
    EXPECT_EQ(client.events, (QStringList{"start upload", "end upload", "start a", "end a", "start b", "end b",
                                          "start disconnect", "end disconnect"}));
    EXPECT_FALSE(client.gate.isBusy());
}

TEST(TransferGateTest, aFailedOperationStillReleases) {
    FakeClient client;
    QStringList outcomes;
    auto first = track(client.operation("bad"), outcomes, "bad");
    auto second = track(client.operation("next"), outcomes, "next");
    client.latches["next"]->open();
    EXPECT_EQ(client.events, QStringList{"start bad"});
    client.latches["bad"]->open(true);
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (QStringList{"bad failed", "next ok"}));
    EXPECT_FALSE(client.gate.isBusy());
}

// The third caller arrives after the first has finished but before the second has resumed. A gate
// that counted as free in that gap would let the third in ahead of the second.
TEST(TransferGateTest, aNewcomerCannotOvertakeAWaiter) {
    FakeClient client;
    QStringList outcomes;
    auto first = track(client.operation("first"), outcomes, "first");
    auto second = track(client.operation("second"), outcomes, "second");
    client.latches["first"]->open();
    // The gate has passed to "second" although it has not resumed yet.
    EXPECT_TRUE(client.gate.isBusy());
    auto third = track(client.operation("third"), outcomes, "third");
    client.latches["second"]->open();
    client.latches["third"]->open();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 3; }));
    EXPECT_EQ(outcomes, (QStringList{"first ok", "second ok", "third ok"}));
}

} // namespace

#include "transfer_gate_test.moc"
