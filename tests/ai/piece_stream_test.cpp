/*
 * Exercises PieceStream from both ends: the test sends, fails, finishes or cancels as the producer
 * would, and drain reads as the consumer. Pieces sent before anyone reads are kept for the later
 * drain. The first of fail, finish, cancel or destruction ends the stream and runs the termination
 * handler, and what is sent afterwards is ignored.
 */
#include "ai/piece_stream.h"
#include "ai_streams.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(PieceStream, PiecesInOrderThenTheOneErrorAndNothingAfterTheEnd) {
    auto stream = std::make_shared<PieceStream>();
    int terminations = 0;
    stream->setTerminationHandler([&] { ++terminations; });
    stream->send("a");
    stream->send("b");
    // The stream ends here, so the four calls below change neither the pieces nor the error, and
    // the handler count stays at one.
    stream->fail(AIError::network("down"));
    stream->send("c");
    stream->finish();
    stream->fail(AIError::refusal("late"));
    stream->cancel();
    EXPECT_EQ(terminations, 1);
    const StreamOutcome outcome = drain(stream);
    EXPECT_EQ(outcome.pieces, QStringList({"a", "b"}));
    EXPECT_EQ(errorText(outcome), "Network error: down");
}

TEST(PieceStream, TheConsumerWaitsForPiecesSentLater) {
    auto stream = std::make_shared<PieceStream>();
    // Each piece is sent on a later turn of the loop the consumer waits in.
    QTimer::singleShot(0, [&] {
        stream->send("one");
        QTimer::singleShot(0, [&] {
            stream->send("two");
            stream->finish();
        });
    });
    const StreamOutcome outcome = drain(stream);
    EXPECT_EQ(outcome.pieces, QStringList({"one", "two"}));
    EXPECT_FALSE(outcome.error);
}

TEST(PieceStream, CancelDropsUnreadPiecesRunsTheHandlerOnceAndIsNoError) {
    auto stream = std::make_shared<PieceStream>();
    int terminations = 0;
    // The handler calls back into the stream it is ending. Neither call may add a piece or an
    // error, or run the handler again.
    stream->setTerminationHandler([&] {
        ++terminations;
        stream->send("from the handler");
        stream->fail(AIError::network("from the handler"));
    });
    stream->send("unread");
    stream->cancel();
    stream->finish();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(stream->wasCancelled());
    const StreamOutcome outcome = drain(stream);
    EXPECT_TRUE(outcome.pieces.isEmpty());
    EXPECT_FALSE(outcome.error);
}

TEST(PieceStream, LettingTheStreamGoRunsTheHandlerAndAHandlerSetAfterTheEndRunsAtOnce) {
    int terminations = 0;
    {
        // The block holds the sole reference, so leaving it destroys a stream that was never
        // finished.
        auto stream = std::make_shared<PieceStream>();
        stream->setTerminationHandler([&] { ++terminations; });
    }
    EXPECT_EQ(terminations, 1);
    PieceStream ended;
    ended.finish();
    // With the end already past, a stored handler would never be called, so it runs inside this
    // call and the count goes from 1 to 2.
    ended.setTerminationHandler([&] { ++terminations; });
    EXPECT_EQ(terminations, 2);
}

TEST(PieceStream, ManyPiecesAreNeverDropped) {
    auto stream = std::make_shared<PieceStream>();
    // All 10,000 pieces are queued before the first is read, so a bounded buffer would show up
    // here.
    for (int i = 0; i < 10000; ++i) stream->send(QString::number(i));
    stream->finish();
    const StreamOutcome outcome = drain(stream);
    ASSERT_EQ(outcome.pieces.size(), 10000);
    EXPECT_EQ(outcome.pieces.last(), "9999");
}

} // namespace
