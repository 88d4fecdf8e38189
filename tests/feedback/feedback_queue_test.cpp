/*
 * Tests the queue that stores reports as files in an outbox folder and sends them in passes. The
 * fixture builds a queue with a scripted sender, a switchable network monitor, a clock and an
 * endpoint that the test controls, and records each update it signals. A typical test enqueues
 * offline, scripts the answers, goes online or calls flush(), settles, and then compares the
 * bodies sent, the files left and the retry delay. Settling before the comparison matters, because
 * sending runs asynchronously.
 */
#include "feedback_queue_support.h"

#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

const QString kQueueTestEndpoint = QStringLiteral("https://feedback.invalid");

class FeedbackQueueTest : public IsolatedTest {
protected:
    // The base class goes first, as the outbox path is built from its root(). The sender is shared
    // with the queue, so the test can read the bodies and change the script at any time.
    void SetUp() override {
        IsolatedTest::SetUp();
        outbox = root() + QStringLiteral("/data/Ferrowick/feedback-outbox");
        sender = std::make_shared<ScriptedFeedbackSender>();
    }

    // A queue over `outbox` with the fakes; started, online unless told.
    std::unique_ptr<TRVFeedbackQueue> makeQueue(bool online = true) {
        // The fakes go in before start(). Clock and endpoint are read through the fixture, so a
        // test may change `now` or `endpoint` after the queue exists. `monitor` points into the
        // queue and is usable only while the returned queue lives.
        auto queue = std::make_unique<TRVFeedbackQueue>(outbox);
        queue->setSender(sender);
        auto switched = std::make_unique<SwitchedNetworkMonitor>();
        monitor = switched.get();
        queue->setNetworkMonitor(std::move(switched));
        queue->setClock([this] { return now; });
        queue->setEndpointReader([this] { return endpoint; });
        QObject::connect(queue.get(), &TRVFeedbackQueue::updated, [this](const QVariantMap &info) { updates.append(info); });
        // The switched monitor gets its callback when it is started, and a report before that does
        // nothing. So the queue has to start first and be told it is offline afterwards.
        if (!online) {
            queue->start();
            monitor->report(false);
        } else {
            queue->start();
        }
        settle(*queue);
        return queue;
    }

    // One wait isn't enough: work posted by a finished pass may begin another, so the wait and the
    // posted work are repeated.
    static void settle(TRVFeedbackQueue &queue) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(waitUntil([&] { return !queue.isFlushing(); }));
            ASSERT_TRUE(runPostedWork());
        }
    }

    static QJsonObject report(int n) { return QJsonObject{{QStringLiteral("message"), QStringLiteral("report %1").arg(n)}}; }

    // Makes the folder itself, so a test can plant files before a queue has been started.
    void writeFile(const QString &name, const QByteArray &bytes) {
        QDir().mkpath(outbox);
        QFile file(outbox + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QStringList states() const {
        QStringList out;
        for (const QVariantMap &info : updates) out << info.value(QStringLiteral("state")).toString();
        return out;
    }

    QString outbox;
    std::shared_ptr<ScriptedFeedbackSender> sender;
    SwitchedNetworkMonitor *monitor = nullptr;
    // Stands still unless a test moves it, which makes the times in file names and entries
    // predictable.
    qint64 now = 1'700'000'000'000;
    QString endpoint = kQueueTestEndpoint;
    QList<QVariantMap> updates;
};

} // namespace

TEST_F(FeedbackQueueTest, EntryFileIsNamedByTimeAndIdAndPrivate) {
    auto queue = makeQueue(false);
    // Being offline keeps the entry on disk for inspection. The small time shows the zero padding
    // in the file name.
    now = 12;
    EXPECT_TRUE(runTask(queue->enqueueAwaited(report(1), 45.6)));
    const QStringList files = TRVFeedbackQueue::outboxFiles(outbox);
    ASSERT_EQ(files.size(), 1);
    // The padded time comes first, so sorting by name sorts by age. The id is rounded for the name
    // only, 45.6 to 46; the entry inside keeps the exact value.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^000000000000012-46-[0-9A-F]{8}\\.json$")).match(files[0]).hasMatch()) << files[0].toStdString();
    QFile file(outbox + QLatin1Char('/') + files[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(entry.value(QStringLiteral("id")).toDouble(), 45.6);
    EXPECT_EQ(entry.value(QStringLiteral("enqueuedAt")).toInteger(), 12);
    EXPECT_EQ(entry.value(QStringLiteral("attempts")).toInteger(), 0);
    EXPECT_EQ(entry.value(QStringLiteral("payload")).toObject(), report(1));
    struct stat entryStat {};
    ASSERT_EQ(::stat(QFile::encodeName(file.fileName()).constData(), &entryStat), 0);
    // The mask keeps the permission bits and drops the file type. File and folder must be open to
    // the owner alone.
    EXPECT_EQ(entryStat.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(outbox).constData(), &entryStat), 0);
    EXPECT_EQ(entryStat.st_mode & 07777, 0700u);
    // Offline: told so, nothing sent.
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].value(QStringLiteral("reason")).toString(),
              QStringLiteral("you're offline \u2014 it will be sent on its own as soon as you're back online"));
    EXPECT_TRUE(sender->bodies.isEmpty());
    // Back online: sent and gone; the delivery carries no reason.
    monitor->report(true);
    settle(*queue);
    // Only the payload is sent, in compact form; id, time and attempts stay behind in the entry
    // file.
    EXPECT_EQ(sender->bodies, QList<QByteArray>{QJsonDocument(report(1)).toJson(QJsonDocument::Compact)});
    EXPECT_EQ(states(), (QStringList{QStringLiteral("queued"), QStringLiteral("delivered")}));
    EXPECT_EQ(updates[1].value(QStringLiteral("id")).toDouble(), 45.6);
    EXPECT_FALSE(updates[1].contains(QStringLiteral("reason")));
    EXPECT_TRUE(TRVFeedbackQueue::outboxFiles(outbox).isEmpty());
    EXPECT_EQ(queue->pendingCount(), 0);
}

TEST_F(FeedbackQueueTest, WithoutAnEndpointNothingIsStored) {
    endpoint.clear();
    auto queue = makeQueue();
    std::optional<TRVFeedbackDelivery> first;
    // False says the report wasn't stored. The callback receives the first outcome, here a
    // permanent failure with its reason, so the caller learns that no retry will follow.
    EXPECT_FALSE(runTask(queue->enqueueAwaited(report(1), 3, [&](TRVFeedbackDelivery d) { first = d; })));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, TRVFeedbackDelivery::Kind::failedPermanent);
    EXPECT_EQ(first->reason, QStringLiteral("Feedback backend not configured"));
    EXPECT_TRUE(TRVFeedbackQueue::outboxFiles(outbox).isEmpty());
}

TEST_F(FeedbackQueueTest, ARetryableFailureStopsThePassAndArmsARetry) {
    auto queue = makeQueue(false);
    for (int i = 1; i <= 3; ++i) {
        // A new time for each report gives each file name a different start, which fixes the order
        // that the checks on the bodies rely on.
        now += 1;
        ASSERT_TRUE(runTask(queue->enqueueAwaited(report(i), i)));
    }
    sender->answers = {TRVFeedbackDelivery::queued(QStringLiteral("busy"))};
    // Removes the updates from the offline enqueues, so the single one counted below belongs to
    // the pass.
    updates.clear();
    monitor->report(true);
    settle(*queue);
    // The pass ends at the first busy answer: reports 2 and 3 aren't tried, get no update and stay
    // on disk with report 1.
    ASSERT_EQ(sender->bodies.size(), 1);
    EXPECT_EQ(sender->bodies[0], QJsonDocument(report(1)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(queue->pendingRetryMs(), 15000);
    EXPECT_EQ(queue->pendingCount(), 3);
    EXPECT_EQ(TRVFeedbackQueue::outboxFiles(outbox).size(), 3);
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].value(QStringLiteral("reason")).toString(), QStringLiteral("busy"));
    // The retry sends all three, oldest first.
    queue->flush();
    settle(*queue);
    // One body from the stopped pass plus three from this one, so index 3 is the youngest report.
    // flush() didn't wait for the 15 seconds to run out.
    ASSERT_EQ(sender->bodies.size(), 4);
    EXPECT_EQ(sender->bodies[3], QJsonDocument(report(3)).toJson(QJsonDocument::Compact));
    EXPECT_EQ(queue->pendingCount(), 0);
    // With nothing left to send, no retry may stay armed.
    EXPECT_FALSE(queue->pendingRetryMs().has_value());
}

TEST_F(FeedbackQueueTest, BackOffGrowsAndResetsOnDeliveryEnqueueAndReturnOnlineButNotOnPermanentFailure) {
    const auto busy = TRVFeedbackDelivery::queued(QStringLiteral("busy"));
    auto queue = makeQueue(false);
    ASSERT_TRUE(runTask(queue->enqueueAwaited(report(1), 1)));
    sender->answers = {busy};
    monitor->report(true);
    // Adds the given number of busy answers, runs a pass and returns the armed delay in seconds.
    // With no retry armed the result is 0, since -1 / 1000 is cut to 0.
    const auto retryAfterBusyPass = [&](int answersBusy) {
        for (int i = 0; i < answersBusy; ++i) sender->answers.append(busy);
        queue->flush();
        settle(*queue);
        return queue->pendingRetryMs().value_or(-1) / 1000;
    };
    settle(*queue);
    QList<int> delays{queue->pendingRetryMs().value_or(-1) / 1000};
    for (int i = 0; i < 5; ++i) delays << retryAfterBusyPass(1);
    // The delay doubles up to 120 seconds, then goes to 300 and stays there.
    EXPECT_EQ(delays, (QList<int>{15, 30, 60, 120, 300, 300}));

    // A new report resets it (its own pass meets the busy entry first).
    sender->answers = {busy};
    // The pass meets report 1 first, gets "busy" and stops. Without the reset the delay would
    // still be 300 seconds; with it the steps begin again at 15, then 30.
    ASSERT_TRUE(runTask(queue->enqueueAwaited(report(2), 2)));
    settle(*queue);
    EXPECT_EQ(queue->pendingRetryMs(), 15000);
    EXPECT_EQ(retryAfterBusyPass(1), 30);

    // Going off and on resets it.
    monitor->report(false);
    sender->answers = {busy};
    monitor->report(true);
    settle(*queue);
    EXPECT_EQ(queue->pendingRetryMs(), 15000);

    // A permanent failure of the first leaves the step; the second then waits.
    sender->answers = {TRVFeedbackDelivery::failedPermanent(QStringLiteral("refused")), busy};
    // Report 1 is refused and leaves the queue, and the same pass goes on to report 2, which is
    // busy. The last delay was 15 seconds, so 30 shows that the refusal didn't reset the steps.
    queue->flush();
    settle(*queue);
    EXPECT_EQ(queue->pendingRetryMs(), 30000);

    // A delivery resets it.
    sender->answers = {busy};
    ASSERT_TRUE(runTask(queue->enqueueAwaited(report(3), 3)));
    settle(*queue);
    // The enqueue brought the delay back to 15, so this busy pass moves it to 30. Next, report 2
    // is delivered and report 3 is busy: 15 again, which only the delivery can explain.
    EXPECT_EQ(retryAfterBusyPass(1), 30);
    sender->answers = {TRVFeedbackDelivery::delivered(), busy};
    // Passes 0 because the script for this pass is already set.
    EXPECT_EQ(retryAfterBusyPass(0), 15);
    EXPECT_EQ(states().count(QStringLiteral("failed")), 1);
    EXPECT_EQ(states().count(QStringLiteral("delivered")), 1);
}

TEST_F(FeedbackQueueTest, GarbageIsDroppedSilentlyAndOtherNamesAreLeftAlone) {
    // Written before the queue starts, so its first pass finds them. The first three are an array,
    // a payload that is text and JSON cut off in the middle: they are deleted without an update.
    writeFile(QStringLiteral("a.json"), "[]");
    writeFile(QStringLiteral("b.json"), R"({"id":5,"payload":"text"})");
    writeFile(QStringLiteral("c.json"), "{\"id\":6,\"payload\":{\"x\":");
    writeFile(QStringLiteral("d.json"), R"({"payload":{"message":"no id"}})");
    writeFile(QStringLiteral("x.txt"), R"({"id":7,"payload":{}})");
    writeFile(QStringLiteral("x.JSON"), R"({"id":8,"payload":{}})");
    auto queue = makeQueue();
    // A missing id isn't garbage: the payload is an object, so it is sent, and its update carries
    // id 0.
    EXPECT_EQ(sender->bodies, QList<QByteArray>{QByteArray(R"({"message":"no id"})")});
    ASSERT_EQ(updates.size(), 1);
    EXPECT_EQ(updates[0].value(QStringLiteral("id")).toDouble(), 0.0);
    // Only names ending in lower-case .json belong to the queue; the other two stay, although
    // their content would make valid entries.
    EXPECT_EQ(QDir(outbox).entryList(QDir::Files, QDir::Name), (QStringList{QStringLiteral("x.JSON"), QStringLiteral("x.txt")}));
    EXPECT_EQ(queue->pendingCount(), 0);
}

TEST_F(FeedbackQueueTest, FlushesDuringAPassMakeOneMorePass) {
    auto queue = makeQueue();
    // Holding the answer keeps the first pass open while the flushes below arrive.
    sender->hold = true;
    sender->answers = {TRVFeedbackDelivery::queued(QStringLiteral("busy"))};
    runTask(queue->enqueueAwaited(report(1), 1));
    ASSERT_TRUE(waitUntil([&] { return sender->heldCount() == 1; }));
    for (int i = 0; i < 10; ++i) queue->flush();
    // Must come before the release, or the second pass would be held as well and never finish.
    sender->hold = false;
    sender->releaseAll();
    settle(*queue);
    // Ten flushes during the pass add up to one further pass: two bodies, not eleven.
    EXPECT_EQ(sender->bodies.size(), 2);
    EXPECT_EQ(states(), (QStringList{QStringLiteral("queued"), QStringLiteral("delivered")}));
    EXPECT_FALSE(queue->isFlushing());
}

TEST_F(FeedbackQueueTest, AReportTheDiskRefusesIsSentFromMemory) {
    QDir().mkpath(QFileInfo(outbox).path());
    QFile blocker(outbox);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // the outbox path is a regular file
    blocker.close();
    auto queue = makeQueue();
    sender->answers = {TRVFeedbackDelivery::queued(QStringLiteral("busy"))};
    // False means only that the report isn't on disk. The queue holds it in memory and still tries
    // to send it.
    EXPECT_FALSE(runTask(queue->enqueueAwaited(report(1), 1)));
    settle(*queue);
    EXPECT_EQ(sender->bodies.size(), 1);
    ASSERT_GE(updates.size(), 2);
    EXPECT_EQ(updates[0].value(QStringLiteral("reason")).toString(),
              QStringLiteral("couldn't be saved to disk \u2014 trying to send it now"));
    // The busy answer leaves the report in memory and arms the same first delay as for a stored
    // one.
    EXPECT_EQ(queue->heldCount(), 1);
    EXPECT_EQ(queue->pendingRetryMs(), 15000);
    // Still refused by the disk: the next pass sends it from memory.
    queue->flush();
    settle(*queue);
    EXPECT_EQ(queue->heldCount(), 0);
    EXPECT_EQ(sender->bodies.size(), 2);
    EXPECT_EQ(states().last(), QStringLiteral("delivered"));
}

TEST_F(FeedbackQueueTest, AHeldReportReachesTheDiskWhenItCanAgain) {
    QDir().mkpath(QFileInfo(outbox).path());
    QFile blocker(outbox);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto queue = makeQueue(false);
    EXPECT_FALSE(runTask(queue->enqueueAwaited(report(1), 1)));
    EXPECT_EQ(queue->heldCount(), 1);
    // With the blocking file gone, the next enqueue writes the held report too, which is why two
    // files are found. The queue is offline, so neither has been sent.
    ASSERT_TRUE(QFile::remove(outbox));
    EXPECT_TRUE(runTask(queue->enqueueAwaited(report(2), 2)));
    EXPECT_EQ(queue->heldCount(), 0);
    EXPECT_EQ(TRVFeedbackQueue::outboxFiles(outbox).size(), 2);
}
