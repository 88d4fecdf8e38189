// The request reader never loses or alters a byte of a body, however the
// bytes are cut into reads (deterministic: fixed seeds).

#include "automation/command_request.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using Kind = TRVCommandRequest::ParseResult::Kind;

QByteArray randomBytes(QRandomGenerator &random, qsizetype size) {
    QByteArray bytes(size, '\0');
    // Mostly binary, with head-end look-alikes sprinkled in.
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char(random.bounded(256));
    for (int i = 0; i < 5 && size > 4; ++i) bytes.replace(random.bounded(size - 4), 4, "\r\n\r\n");
    return bytes;
}

TEST(CommandRequestFuzz, bodiesArriveWholeWhateverTheCuts) {
    for (quint32 seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        const qsizetype size = seed % 10 == 0 ? random.bounded(300'000) : random.bounded(3'000);
        const QByteArray body = randomBytes(random, size);
        QByteArray head = "POST /mcp/call?s=" + QByteArray::number(seed) + " HTTP/1.1\r\n";
        const int extra = random.bounded(6);
        for (int i = 0; i < extra; ++i) head += "X-H" + QByteArray::number(i) + ":  v" + QByteArray::number(random.generate()) + "\t\r\n";
        head += "Content-Length: " + QByteArray::number(size) + "\r\n\r\n";
        const QByteArray trailing = random.bounded(2) ? randomBytes(random, random.bounded(100)) : QByteArray();
        const QByteArray all = head + body + trailing;
        const qsizetype complete = head.size() + body.size();

        TRVCommandRequestReader reader;
        qsizetype fed = 0;
        qsizetype lastPiece = 0;
        TRVCommandRequest::ParseResult result;
        while (fed < all.size()) {
            const qsizetype piece = std::min<qsizetype>(all.size() - fed, 1 + random.bounded(random.bounded(2) ? 16 : 70'000));
            result = reader.append(all.mid(fed, piece));
            fed += piece;
            lastPiece = piece;
            if (result.kind != Kind::incomplete) break;
        }
        ASSERT_EQ(result.kind, Kind::ready);
        // Ready with the read that completed the body, not before.
        EXPECT_GE(fed, complete);
        EXPECT_LT(fed - lastPiece, complete);
        EXPECT_TRUE(result.request.body == body) << "body of " << size << " bytes differs";
        EXPECT_EQ(result.request.path, "/mcp/call");
        EXPECT_EQ(result.request.headers.size(), extra + 1);
    }
}

} // namespace
