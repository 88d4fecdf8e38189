/*
 * Tests how the network state steers sending. One test checks which reachability values count as
 * online; the other takes a queue through going offline in mid-pass, coming back, and a back-off
 * cut short by a reconnection. The scripted sender's held answers let the test change the network
 * while a report is out.
 */
#include "feedback_queue_support.h"

#include "feedback/network_monitor.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

class FeedbackReachabilityTest : public IsolatedTest {};

} // namespace

TEST_F(FeedbackReachabilityTest, OnlyDisconnectedCountsAsOffline) {
    using R = QNetworkInformation::Reachability;
    // Unknown counts as online, so a system that can't tell its state doesn't hold reports back.
    const QList<std::pair<R, bool>> table{
        {R::Unknown, true}, {R::Disconnected, false}, {R::Local, true}, {R::Site, true}, {R::Online, true}};
    for (const auto &[reachability, online] : table)
        EXPECT_EQ(TRVReachabilityMonitor::isOnline(reachability), online) << int(reachability);
}

TEST_F(FeedbackReachabilityTest, GoingOfflineStopsAPassBeforeItsNextEntryAndComingBackSendsTheRest) {
    const QString outbox = root() + QStringLiteral("/outbox");
    auto sender = std::make_shared<ScriptedFeedbackSender>();
    TRVFeedbackQueue queue(outbox);
    queue.setSender(sender);
    auto owned = std::make_unique<SwitchedNetworkMonitor>();
    SwitchedNetworkMonitor *monitor = owned.get();
    queue.setNetworkMonitor(std::move(owned));
    queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
    qint64 now = 1'700'000'000'000;
    queue.setClock([&] { return now; });
    queue.start();

    // Three reports stored while offline.
    monitor->report(false);
    for (int i = 1; i <= 3; ++i) {
        ++now;
        ASSERT_TRUE(runTask(queue.enqueueAwaited(QJsonObject{{"n", i}}, i)));
    }
    EXPECT_TRUE(sender->bodies.isEmpty());

    // Online: the pass sends the first; offline while it is out: the pass ends there.
    sender->hold = true;
    // The sender is holding, so the pass stops inside its first send and the network can be
    // switched at a known moment.
    monitor->report(true);
    ASSERT_TRUE(waitUntil([&] { return sender->heldCount() == 1; }));
    // Offline has to be reported before the answer is released, or the pass would go on to the
    // second report. The first is still delivered, which leaves two files.
    monitor->report(false);
    sender->releaseAll();
    ASSERT_TRUE(waitUntil([&] { return !queue.isFlushing(); }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(sender->bodies.size(), 1);
    EXPECT_EQ(TRVFeedbackQueue::outboxFiles(outbox).size(), 2);

    // A busy answer arms a retry; the return online resets the back-off and sends the rest.
    sender->hold = false;
    monitor->report(true);
    ASSERT_TRUE(waitUntil([&] { return !queue.isFlushing() && TRVFeedbackQueue::outboxFiles(outbox).isEmpty(); }));
    ASSERT_EQ(sender->bodies.size(), 3);
    EXPECT_EQ(QJsonDocument::fromJson(sender->bodies.at(2)).object().value("n").toInt(), 3);

    const auto busy = TRVFeedbackDelivery::queued(QStringLiteral("busy"));
    // One answer for each of three passes with report 4: the enqueue arms 15 seconds, the flush
    // 30, and the return online 15 again.
    sender->answers = {busy, busy, busy};
    ++now;
    ASSERT_TRUE(runTask(queue.enqueueAwaited(QJsonObject{{"n", 4}}, 4)));
    ASSERT_TRUE(waitUntil([&] { return queue.pendingRetryMs().has_value() && !queue.isFlushing(); }));
    queue.flush();
    ASSERT_TRUE(waitUntil([&] { return queue.pendingRetryMs() == 30000 && !queue.isFlushing(); }));
    monitor->report(false);
    monitor->report(true);
    // Three deliveries and three busy tries make six bodies. Waiting for the sixth ensures that
    // the delay read next comes from the pass after the reconnection.
    ASSERT_TRUE(waitUntil([&] { return sender->bodies.size() == 6 && !queue.isFlushing(); }));
    EXPECT_EQ(queue.pendingRetryMs(), 15000);
}
