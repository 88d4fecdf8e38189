/*
 * Drives a channel over real loopback sockets with the test acting as the server, and feeds the
 * start-TLS framer and the reply parser bytes directly, without a socket. Socket tests listen
 * first, start the channel on the port they got, and then take the accepted connection as the
 * peer. What the peer writes or how it ends comes back through the channel's read tasks, as data
 * or as a TransferError. The recorded peak of buffered bytes shows whether the channel kept to its
 * limits while the peer sent more.
 */
#include "transfer/ftp_channel.h"
#include "transfer/ftp_reply_rules.h"
#include "transfer/ftp_start_tls_framer.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/transfer_failure.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace {

using Case = TransferError::Case;

// A channel connected to a socket the test writes to.
class FTPChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        channel = std::make_shared<FTPChannel>("127.0.0.1", server.serverPort(), FTPChannelParameters{}, "data");
        runTask(channel->start(5));
        // The system completes a connection before the server object has seen it, so start() can
        // return while nothing is pending yet. Without this wait the next line could yield null.
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        peer = server.nextPendingConnection();
    }

    // Runs a task that is expected to fail and returns its error for comparison; the text is the
    // message for a task that succeeds instead.
    template <typename T>
    TransferError failureOf(QCoro::Task<T> task) {
        return expectFailure(std::move(task), "the read succeeded");
    }

    QTcpServer server;
    FTPChannelPtr channel;
    // The server owns the accepted socket, so this guarded pointer turns null if the socket is
    // deleted first.
    QPointer<QTcpSocket> peer;
};

TEST_F(FTPChannelTest, linesLoseTheirLineEndOnly) {
    // A line ends at "\n" and loses at most one "\r" before it. A lone "\r" inside a line stays,
    // and "three\r\r\n" keeps its first one.
    peer->write("one\r\ntwo\rstill two\r\nthree\r\r\nfour\n\xE9t\xE9\r\n");
    EXPECT_EQ(runTask(channel->readLine(5)), "one");
    EXPECT_EQ(runTask(channel->readLine(5)), "two\rstill two");
    EXPECT_EQ(runTask(channel->readLine(5)), "three\r");
    EXPECT_EQ(runTask(channel->readLine(5)), "four");
    EXPECT_EQ(runTask(channel->readLine(5)), QString::fromUtf8("été")); // not UTF-8: read as Latin-1
}

TEST_F(FTPChannelTest, aLastReplyWithoutLineEndThenTheEnd) {
    peer->write("221 Bye");
    peer->disconnectFromHost();
    // When the stream ends, the bytes left over are handed out as a last line. Only the read after
    // that reports the lost connection.
    EXPECT_EQ(runTask(channel->readLine(5)), "221 Bye");
    EXPECT_EQ(failureOf(channel->readLine(5)), TransferError::connectionLost("the server closed the connection"));
    EXPECT_FALSE(channel->isAlive());
}

TEST_F(FTPChannelTest, readToEndReturnsEverythingAlsoNothing) {
    const QByteArray bytes(300000, 'z');
    peer->write(bytes);
    peer->disconnectFromHost();
    EXPECT_EQ(runTask(channel->readToEnd(5)), bytes);

    // An empty stream needs a channel of its own, as the first one has been read to its end. The
    // result is empty bytes and not an error.
    auto other = std::make_shared<FTPChannel>("127.0.0.1", server.serverPort(), FTPChannelParameters{}, "data");
    runTask(other->start(5));
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    server.nextPendingConnection()->disconnectFromHost();
    EXPECT_EQ(runTask(other->readToEnd(5)), QByteArray());
}

// Pieces, not the whole stream: a reader that falls behind finds at most a
// few megabytes buffered (the rest waits in the system), and gets every byte.
TEST_F(FTPChannelTest, readAvailableHoldsABoundedPieceAndLosesNothing) {
    QByteArray bytes(32 * 1024 * 1024, Qt::Uninitialized);
    // The i / 4096 term shifts the pattern by one with each 4 KiB block: byte 0 is 0 and byte 4096
    // is 1. Without it each block would be the same, and a lost or swapped block could go unseen
    // in the comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 4096);
    // Set before the peer writes, so that the limit holds from the first byte.
    channel->setReadLimit(4 * 1024 * 1024);
    peer->write(bytes);
    peer->disconnectFromHost();
    // The reader falls behind (a slow disk) until the channel holds as much as it may.
    ASSERT_TRUE(waitUntil([&] { return channel->peakBuffered() >= 4 * 1024 * 1024; }, 30000));
    QByteArray received;
    while (true) {
        const QByteArray piece = runTask(channel->readAvailable(5));
        // An empty piece means the end of the stream, never a pause in it.
        if (piece.isEmpty()) break;
        received += piece;
    }
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
    // With the wait above, which needs the peak to reach 4 MiB, this makes the peak exactly the
    // limit.
    EXPECT_LE(channel->peakBuffered(), 4 * 1024 * 1024);
}

TEST_F(FTPChannelTest, readToEndWithOrWithoutTheAnnouncedSize) {
    // Whatever the server announced, the bytes that arrive are the result, and
    // room reserved for bytes that never came is given back.
    struct Case {
        qsizetype size;
        std::optional<qint64> announced;
    };
    // The announced size may be absent, right, too small, negative or absurdly large: 2^40 bytes
    // for a stream of 10.
    const std::vector<Case> cases{
        {0, std::nullopt},        {0, 0},
        {300000, std::nullopt},   {300000, 300000},
        {12000000, std::nullopt}, {12000000, 12000000},
        {12000000, 1000},         {10, qint64(1) << 40},
        {5000000, -1},
    };
    for (const Case &c : cases) {
        QByteArray bytes(c.size, Qt::Uninitialized);
        // The product passes 32 bits in the larger cases (12000000 * 7919 is about 95 billion), so
        // the index has to stay a 64-bit qsizetype.
        for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
        auto receiver = std::make_shared<FTPChannel>("127.0.0.1", server.serverPort(), FTPChannelParameters{}, "data");
        runTask(receiver->start(5));
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        QTcpSocket *sender = server.nextPendingConnection();
        // Announced before the read starts, as a hint given later could not guide how room is
        // reserved.
        if (c.announced) receiver->expectSize(*c.announced);
        sender->write(bytes);
        sender->disconnectFromHost();
        const QByteArray received = runTask(receiver->readToEnd(5));
        EXPECT_EQ(received.size(), bytes.size()) << c.size;
        EXPECT_TRUE(received == bytes) << c.size;
        // Spare room of up to 64 KiB is accepted. For 10 bytes announced as 2^40 the capacity may
        // thus be 65546 at most.
        EXPECT_LE(received.capacity(), received.size() + 64 * 1024) << c.size;
    }
}

// A data channel whose peer sends part of a stream and then ends it by a
// close or by a reset: a reset fails both kinds of read once the bytes before
// it are taken; a close is the end.
TEST(FTPDataChannelEndTest, aResetPartWayFailsTheReadAndACloseEndsIt) {
    struct Row {
        const char *name;
        bool reset;
        bool pieces;
    };
    const QByteArray part(300 * 1024, 'r');
    for (const Row &c : {Row{"close, whole", false, false}, Row{"close, pieces", false, true},
                         Row{"reset, whole", true, false}, Row{"reset, pieces", true, true}}) {
        SCOPED_TRACE(c.name);
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        FTPChannelParameters parameters;
        // With this set, a reset counts as a failure of the read and not as the end of the stream.
        parameters.resetFails = true;
        auto channel = std::make_shared<FTPChannel>("127.0.0.1", server.serverPort(), parameters, "data");
        runTask(channel->start(5));
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        QTcpSocket *peer = server.nextPendingConnection();
        peer->write(part);
        // The bytes must have left Qt's own buffer first, because abort() throws away what is
        // still in it.
        ASSERT_TRUE(peer->waitForBytesWritten(5000));
        if (c.reset) {
            // Lingering switched on with a time of zero makes the close send a reset instead of an
            // orderly end. It has to be set before abort(), which gives up the descriptor.
            const linger reset{1, 0};
            setsockopt(static_cast<int>(peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            peer->abort();
        } else {
            peer->disconnectFromHost();
        }
        QByteArray received;
        std::optional<TransferError> failure;
        try {
            if (c.pieces) {
                while (true) {
                    const QByteArray piece = runTask(channel->readAvailable(5));
                    if (piece.isEmpty()) break;
                    received += piece;
                }
            } else {
                received = runTask(channel->readToEnd(5));
            }
        } catch (...) {
            failure = TransferError::classified(std::current_exception());
        }
        if (c.reset) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->errorCase(), Case::connectionLost) << failure->description().toStdString();
            EXPECT_FALSE(channel->isAlive());
        } else {
            EXPECT_FALSE(failure) << (failure ? failure->description().toStdString() : "");
            EXPECT_TRUE(received == part);
        }
    }
}

// An endless stream read whole with a bound: the read stops once the bound is
// passed, holding the bound and one byte more, never much more than that.
TEST_F(FTPChannelTest, readToEndStopsPastItsBound) {
    // The odd 5 keeps the bound off any round block size, so the read has to stop in the middle of
    // a piece.
    constexpr qsizetype bound = 3 * 1024 * 1024 + 5;
    const QByteArray unit(256 * 1024, 'e');
    qint64 sent = 0;
    // Keeps the peer supplied without queueing the whole stream: it adds units while less than 1
    // MiB waits, so under 1.25 MiB is ever queued. The cap of 64 MiB ends the sending even if the
    // reader never stops.
    const auto topUp = [&] {
        while (peer && peer->bytesToWrite() < 1024 * 1024 && sent < 64 * 1024 * 1024) {
            peer->write(unit);
            sent += unit.size();
        }
    };
    QObject::connect(peer, &QTcpSocket::bytesWritten, peer, topUp);
    topUp();
    const QByteArray received = runTask(channel->readToEnd(5, bound));
    // The one byte past the bound tells a caller that the stream was longer than allowed; a stream
    // of exactly the bound would return 3145733 bytes, not 3145734.
    EXPECT_EQ(received.size(), bound + 1);
    EXPECT_TRUE(received == QByteArray(bound + 1, 'e'));
    EXPECT_LE(channel->peakBuffered(), bound + 1);
}

TEST_F(FTPChannelTest, aSecondReadWhileOneIsPendingIsRefused) {
    // The task starts when called and is already waiting for a line, so the reads below meet a
    // channel in use. Their refusal must leave this one able to receive its line.
    auto first = channel->readLine(5);
    EXPECT_EQ(failureOf(channel->readLine(5)), TransferError::concurrentUse());
    EXPECT_EQ(failureOf(channel->readToEnd(5)), TransferError::concurrentUse());
    peer->write("ok\r\n");
    EXPECT_EQ(runTask(std::move(first)), "ok");
}

TEST_F(FTPChannelTest, aTimedOutReadDoesNotDisturbTheNext) {
    EXPECT_EQ(failureOf(channel->readLine(0.05)), TransferError::timeout());
    // The read that timed out must not take this line with it; the next read gets it whole.
    peer->write("late\r\n");
    EXPECT_EQ(runTask(channel->readLine(5)), "late");
}

TEST_F(FTPChannelTest, startingTwiceIsRefused) {
    EXPECT_EQ(failureOf(channel->start(5)), TransferError::connectionFailed("Channel already in use."));
}

TEST_F(FTPChannelTest, cancelEndsPendingReads) {
    auto pending = channel->readLine(5);
    channel->cancel();
    // A second cancel must do no harm, and the waiting read still fails with a single clear error.
    channel->cancel();
    EXPECT_EQ(failureOf(std::move(pending)), TransferError::connectionFailed("Connection closed."));
    EXPECT_FALSE(channel->isAlive());
}

TEST_F(FTPChannelTest, isAliveTurnsFalseWhenThePeerEndsItsStream) {
    peer->write("unread\r\n");
    peer->disconnectFromHost();
    // The end is noticed with no read under way, and the line that came before it can still be
    // read afterwards.
    ASSERT_TRUE(waitUntil([&] { return !channel->isAlive(); }));
    EXPECT_EQ(runTask(channel->readLine(5)), "unread");
}

// A control channel against a peer that floods it: a line with no end, or
// lines faster than they are read. The channel fails with a clear error and
// never holds more than its bounds, however much the peer sends.
TEST(FTPChannelLimitsTest, aFloodingPeerFailsTheChannelWithinItsBounds) {
    // More than the system's socket buffers can take in.
    constexpr qsizetype floodSize = 48 * 1024 * 1024;
    const QByteArray noLineEnd(floodSize, 'x');
    QByteArray manyLines;
    while (manyLines.size() < floodSize) manyLines += "200-a line of a reply that never ends\r\n";
    struct Case {
        const char *name;
        QByteArray flood;
        const char *error;
    };
    // The first flood opens with a complete line, so the limit is shown to apply to the unfinished
    // line after it. The second has only complete lines and runs into the limit on unread replies.
    const std::vector<Case> cases{
        {"no line end", "220-Hi\r\n" + noLineEnd,
         "a reply line longer than 64 KiB arrived without a line end, so the connection was closed."},
        {"unread lines", manyLines, "more than 1024 KiB of replies arrived at once, so the connection was closed."},
    };
    for (const Case &c : cases) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        auto channel = std::make_shared<FTPChannel>("127.0.0.1", server.serverPort(),
                                                    FTPChannel::makeFTPParameters(false, false), "control");
        runTask(channel->start(5));
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
        QTcpSocket *peer = server.nextPendingConnection();
        qint64 handedOver = 0;
        // Adds up what the system took from the peer, which is compared with the size of the flood
        // at the end.
        QObject::connect(peer, &QTcpSocket::bytesWritten, peer, [&](qint64 n) { handedOver += n; });
        peer->write(c.flood);
        ASSERT_TRUE(waitUntil([&] { return !channel->isAlive(); })) << c.name;
        try {
            // Once the channel has failed, even the complete lines that had arrived are withheld
            // and the read gives the error.
            runTask(channel->readLine(5));
            ADD_FAILURE() << c.name << ": a line was read";
        } catch (const TransferError &e) {
            EXPECT_EQ(e, TransferError::invalidResponse(c.error)) << c.name;
        }
        EXPECT_FALSE(channel->isAlive()) << c.name;
        // The unread replies may be joined by one unfinished line, hence the sum of both limits.
        EXPECT_LE(channel->peakBuffered(), maxFTPReplyBytes + maxFTPReplyLineBytes) << c.name;
        // The channel stopped taking bytes and closed: the peer could not hand over its flood.
        EXPECT_TRUE(waitUntil([&] { return peer->state() != QAbstractSocket::ConnectedState; })) << c.name;
        EXPECT_LT(handedOver, c.flood.size()) << c.name;
    }
}

TEST(FTPChannelPortTest, portsAboveTheRangeAreClamped) {
    QTcpServer top;
    if (!top.listen(QHostAddress::LocalHost, 65535)) GTEST_SKIP() << "port 65535 is in use";
    // Merely cutting 70000 to 16 bits would give port 4464; clamping gives 65535, where the server
    // listens.
    auto channel = std::make_shared<FTPChannel>("127.0.0.1", 70000, FTPChannelParameters{}, "control");
    runTask(channel->start(5));
    EXPECT_TRUE(waitUntil([&] { return top.hasPendingConnections(); }));
}

TEST(FTPStartTLSFramerTest, greetingAndAuthTLS) {
    // The log is shared by the whole process, so it is emptied here to make the count of three
    // below hold, and again at the end.
    TransferLog::shared().setLines({});
    FTPStartTLSFramer framer;
    // A three-line greeting split inside a line, then the acceptance.
    auto step = framer.handleInput("220-Welcome\r\nno code he");
    EXPECT_TRUE(step.toSend.isEmpty());
    step = framer.handleInput("re\r\n220 Ready\r\n");
    EXPECT_EQ(step.toSend, QByteArray("AUTH TLS\r\n"));
    EXPECT_EQ(framer.phase(), FTPStartTLSFramer::Phase::authSent);
    step = framer.handleInput("234 Proceed\r\n");
    EXPECT_TRUE(step.ready);
    EXPECT_FALSE(step.failure);
    EXPECT_TRUE(framer.pending().isEmpty());
    // Log entries appear only after the event loop has run. The three lines of the greeting form
    // one entry, joined by spaces.
    ASSERT_TRUE(waitUntil([] { return TransferLog::shared().lines().size() == 3; }));
    EXPECT_EQ(TransferLog::shared().lines(),
              (QStringList{"← 220-Welcome no code here 220 Ready", "→ AUTH TLS", "← 234 Proceed"}));
    TransferLog::shared().setLines({});
}

TEST(FTPStartTLSFramerTest, bothRepliesInOneReceive) {
    FTPStartTLSFramer framer;
    // A single step can carry both the command to send and the ready state, so a caller has to
    // look at each.
    const auto step = framer.handleInput("220 Hi\r\n234 Go\r\nextra");
    EXPECT_EQ(step.toSend, QByteArray("AUTH TLS\r\n"));
    EXPECT_TRUE(step.ready);
    EXPECT_EQ(framer.pending(), QByteArray("extra")); // left for the channel to refuse
}

TEST(FTPStartTLSFramerTest, refusals) {
    for (const char *reply : {"500 No\r\n", "502 No\r\n", "534 No\r\n"}) {
        FTPStartTLSFramer framer;
        framer.handleInput("220 Hi\r\n");
        const auto step = framer.handleInput(reply);
        EXPECT_EQ(step.failure, EPROTO) << reply;
        EXPECT_FALSE(step.ready);
    }
    // A refusal in the greeting has its own error code and comes before AUTH TLS is sent, whereas
    // the replies above refuse the command itself.
    for (const char *greeting : {"421 Busy\r\n", "Hello without a code\r\n"}) {
        FTPStartTLSFramer framer;
        const auto step = framer.handleInput(greeting);
        EXPECT_EQ(step.failure, ECONNREFUSED) << greeting;
        EXPECT_TRUE(step.toSend.isEmpty());
    }
}

TEST(FTPStartTLSFramerTest, aGreetingBeyondTheBoundsFails) {
    FTPStartTLSFramer framer;
    // 40 KiB without a line end is still within the limit; the second 40 KiB brings the same line
    // to 80 KiB and past 64.
    auto step = framer.handleInput("220-Welcome\r\n" + QByteArray(40 * 1024, 'w'));
    EXPECT_FALSE(step.invalid);
    step = framer.handleInput(QByteArray(40 * 1024, 'w'));
    ASSERT_TRUE(step.invalid);
    EXPECT_EQ(*step.invalid, "a reply line longer than 64 KiB arrived without a line end, so the connection was closed.");
    EXPECT_TRUE(step.toSend.isEmpty());
    EXPECT_TRUE(framer.pending().isEmpty());
}

TEST(FTPStartTLSFramerTest, multiLineRepliesEndAtTheirOwnCode) {
    // Only "211 End" closes the reply: it has the opening code followed by a space. "211-not yet"
    // has a hyphen, "200 other code" a different code and " MLSD" none, so all three count as
    // lines inside it.
    QByteArray pending = "211-Features\r\n MLSD\r\n211-not yet\r\n200 other code\r\n211 End\r\nrest";
    const auto reply = takeFTPReply(pending);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 211);
    EXPECT_EQ(reply->lines.size(), 5);
    EXPECT_EQ(pending, QByteArray("rest"));
    QByteArray incomplete = "211-Features\r\n MLSD\r\n";
    EXPECT_FALSE(takeFTPReply(incomplete));
    // An incomplete reply is left in the buffer untouched, all 14 + 7 bytes, so that later input
    // can complete it.
    EXPECT_EQ(incomplete.size(), 21);
}

} // namespace
