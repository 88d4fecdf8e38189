/*
 * Checks that a TransferLog keeps trimmed lines within limits of number and length, and emits
 * linesChanged only for a real change. Most tests use a log of their own; the last uses the shared
 * one and empties it before and after. A line logged on another thread is queued for the main
 * thread and appears only when that thread handles its events.
 */
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

namespace {

TEST(TransferLogTest, linesAreTrimmedAndEmptyOnesIgnored) {
    TransferLog log;
    log.append("  \n \r\n ");
    EXPECT_TRUE(log.lines().isEmpty());
    log.append("  word \n");
    // Only the ends are trimmed. A line break inside stays, and one append remains one entry.
    log.append("✓ a\ninner");
    EXPECT_EQ(log.lines(), (QStringList{"word", "✓ a\ninner"}));
}

TEST(TransferLogTest, keepsTheLast2000Lines) {
    TransferLog log;
    for (int i = 1; i <= 2001; ++i) log.append(QString::number(i));
    ASSERT_EQ(log.lines().size(), 2000);
    EXPECT_EQ(log.lines().first(), "2");
    for (int i = 2002; i <= 2500; ++i) log.append(QString::number(i));
    EXPECT_EQ(log.lines().first(), "501");
    EXPECT_EQ(log.lines().last(), "2500");
}

TEST(TransferLogTest, aLongLineIsShortenedAndSaysHowMuchWasLeftOut) {
    TransferLog log;
    const QString exact(TransferLog::maxLineLength, QLatin1Char('a'));
    log.append(exact);
    log.append("← 500 " + QString(5 * 1024 * 1024, QLatin1Char('x')));
    // A character outside the BMP straddling the cut is kept whole or left out whole.
    log.append(QString(TransferLog::maxLineLength - 1, QLatin1Char('b')) + QString::fromUtf8("😀") + "tail");
    ASSERT_EQ(log.lines().size(), 3);
    EXPECT_EQ(log.lines()[0], exact);
    const QString &shortened = log.lines()[1];
    EXPECT_LT(shortened.size(), TransferLog::maxLineLength + 40);
    EXPECT_TRUE(shortened.startsWith("← 500 xxx"));
    // The 6 is the length of "← 500 ", so the count covers the whole line less the part that was
    // kept.
    EXPECT_TRUE(shortened.endsWith(QStringLiteral("… (%1 more characters)").arg(5 * 1024 * 1024 + 6 - TransferLog::maxLineLength)))
        << shortened.right(60).toStdString();
    // The emoji takes two UTF-16 units and the limit falls between them. The cut moves back by
    // one, leaving out 2 units and the 4 of "tail", which makes 6.
    EXPECT_EQ(log.lines()[2], QString(TransferLog::maxLineLength - 1, QLatin1Char('b')) + "… (6 more characters)");
}

TEST(TransferLogTest, anEqualReplacementNotifiesNoOne) {
    TransferLog log;
    log.append("a");
    int notified = 0;
    QObject::connect(&log, &TransferLog::linesChanged, [&] { ++notified; });
    log.setLines({"a"});
    EXPECT_EQ(notified, 0);
    log.setLines({});
    EXPECT_EQ(notified, 1);
    log.append("b");
    EXPECT_EQ(notified, 2);
}

TEST(TransferLogTest, logFromAnotherThreadLandsOnTheMainThread) {
    TransferLog &shared = TransferLog::shared();
    shared.setLines({});
    QThread *appendedOn = nullptr;
    // A direct connection runs the lambda on the thread that emits, so it shows where the append
    // took place. A queued one would move it to the log's own thread and prove nothing.
    const QMetaObject::Connection watch = QObject::connect(
        &shared, &TransferLog::linesChanged, &shared, [&] { appendedOn = QThread::currentThread(); },
        Qt::DirectConnection);
    QThread *worker = QThread::create([] { TransferLog::log("⚠ from a worker"); });
    worker->start();
    // Blocks the main thread without handling its events, so the queued line cannot have arrived
    // at the checks below.
    worker->wait();
    // Queued for the main thread, which has not taken its events yet.
    EXPECT_TRUE(shared.lines().isEmpty());
    EXPECT_EQ(appendedOn, nullptr);
    delete worker;
    ASSERT_TRUE(waitUntil([&] { return !shared.lines().isEmpty(); }));
    EXPECT_EQ(shared.lines(), QStringList{"⚠ from a worker"});
    EXPECT_EQ(appendedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(shared.thread(), QCoreApplication::instance()->thread());
    // The shared log outlives this test and the lambda writes to a local, so it must be
    // disconnected before the next change and before the return.
    QObject::disconnect(watch);
    shared.setLines({});
}

} // namespace
