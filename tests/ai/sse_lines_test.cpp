/*
 * Feeds SseLineReader bodies cut up in different ways and checks that the lines it hands out do
 * not depend on the cuts. Lines go to a handler as they are completed; its return value decides
 * whether reading goes on, and finish delivers a last line that has no break. sseDataPayload is
 * tested by itself, on single lines.
 */
#include "ai/sse_lines.h"

#include <QByteArrayList>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

QByteArrayList linesOf(const QByteArrayList &reads) {
    SseLineReader reader;
    QByteArrayList lines;
    const auto keep = [&](QByteArrayView line) {
        // The view does not own its bytes, so the line is copied before it is kept beyond the
        // call.
        lines.append(line.toByteArray());
        return true;
    };
    for (const QByteArray &read : reads) EXPECT_EQ(reader.feed(read, keep), SseLineReader::Result::more);
    // Without this call the final "e" of the body below, which no break follows, would be missing.
    reader.finish(keep);
    return lines;
}

// CR LF, a lone CR and a lone LF each end one line. The cut at 2 splits "a\r" from "\nb": the
// reader must remember the CR across reads, or the LF would add an empty line. The one empty line
// expected comes from the two CR LF pairs after "d".
TEST(SseLines, EveryLineBreakInEveryCut) {
    const QByteArray body = "a\r\nb\rc\nd\r\n\r\ne";
    const QByteArrayList expected{"a", "b", "c", "d", "", "e"};
    // Every way to cut the body in two reads, and byte by byte.
    for (qsizetype cut = 0; cut <= body.size(); ++cut)
        EXPECT_EQ(linesOf({body.left(cut), body.mid(cut)}), expected) << "cut at " << cut;
    QByteArrayList bytes;
    for (char c : body) bytes.append(QByteArray(1, c));
    EXPECT_EQ(linesOf(bytes), expected);
}

TEST(SseLines, StopsWhenTheHandlerSaysSo) {
    SseLineReader reader;
    QByteArrayList lines;
    EXPECT_EQ(reader.feed("one\ntwo\nthree\n", [&](QByteArrayView line) {
        lines.append(line.toByteArray());
        // The line that gets false has already been delivered, so "two" is kept and "three" never
        // arrives.
        return line != "two";
    }), SseLineReader::Result::stopped);
    EXPECT_EQ(lines, QByteArrayList({"one", "two"}));
}

TEST(SseLines, ALineLongerThanSixteenMegabytesFails) {
    SseLineReader reader;
    const auto ignore = [](QByteArrayView) { return true; };
    const QByteArray half(SseLineReader::maxLineBytes / 2, 'x');
    EXPECT_EQ(reader.feed(half, ignore), SseLineReader::Result::more);
    // Both halves together reach the limit exactly, which is still allowed; the single byte after
    // them goes over. The length adds up across reads, even though no line has been delivered.
    EXPECT_EQ(reader.feed(half, ignore), SseLineReader::Result::more);
    EXPECT_EQ(reader.feed("y", ignore), SseLineReader::Result::lineTooLong);

    SseLineReader exact;
    qsizetype seen = 0;
    // The break does not count towards the length, so a line of exactly the maximum passes.
    EXPECT_EQ(exact.feed(QByteArray(SseLineReader::maxLineBytes, 'x') + "\n", [&](QByteArrayView line) {
        seen = line.size();
        return true;
    }), SseLineReader::Result::more);
    EXPECT_EQ(seen, SseLineReader::maxLineBytes);
}

TEST(SseLines, DataPayloads) {
    EXPECT_EQ(sseDataPayload("data: {\"a\":1}"), QByteArray("{\"a\":1}"));
    EXPECT_EQ(sseDataPayload("data: \t {\"a\":1} \t"), QByteArray("{\"a\":1}"));
    // None of these has a payload: the space after the colon is required, blanks alone are not
    // enough, the prefix must start the line in lower case, and the bytes must be valid UTF-8,
    // which a lone 0xFF or a cut-off 0xC3 is not.
    for (const QByteArray &line : {QByteArray("data:{\"a\":1}"), QByteArray("data:  \t "), QByteArray("data: "),
                                  QByteArray("event: ping"), QByteArray(": comment"), QByteArray(""),
                                  QByteArray(" data: {}"), QByteArray("Data: {}"), QByteArray("data: {\"a\":\"\xff\"}"),
                                  QByteArray("data: {}\xc3")})
        EXPECT_FALSE(sseDataPayload(line)) << line.constData();
}

} // namespace

namespace {

// Hostile bodies (every line break, NUL and non-UTF-8 bytes, long lines) cut
// at random places give the same lines as the body read whole, with fixed seeds.
TEST(SseLines, RandomCutsNeverChangeTheLines) {
    const QByteArray alphabet("data: {}\r\n\r\n\x00\xff\xc3\xa9 \tx", 21);
    for (quint32 seed = 1; seed <= 200; ++seed) {
        QRandomGenerator random(seed);
        QByteArray body;
        const int length = random.bounded(1, 600);
        for (int i = 0; i < length; ++i) body += alphabet.at(random.bounded(int(alphabet.size())));
        // Every tenth body ends in a run of up to 4,999 bytes without a break, which can span many
        // reads of at most 39 bytes.
        if (seed % 10 == 0) body += QByteArray(random.bounded(1, 5000), 'y');
        const QByteArrayList whole = linesOf({body});
        QByteArrayList reads;
        for (qsizetype at = 0; at < body.size();) {
            const qsizetype step = random.bounded(1, 40);
            reads.append(body.mid(at, step));
            at += step;
        }
        EXPECT_EQ(linesOf(reads), whole) << "seed " << seed;
        // Nothing is lost: the lines and their breaks add up to the body.
        qsizetype kept = 0;
        // Both bytes of a CR LF count as breaks, so the sum comes out even: "a\r\nb" keeps 2 bytes
        // and has 2 break bytes, 4 in all.
        for (const QByteArray &line : whole) kept += line.size();
        qsizetype breaks = 0;
        for (qsizetype i = 0; i < body.size(); ++i)
            if (body[i] == '\n' || body[i] == '\r') ++breaks;
        EXPECT_EQ(kept + breaks, body.size()) << "seed " << seed;
    }
}

} // namespace
