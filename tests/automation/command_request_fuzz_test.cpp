// The request reader never loses or alters a byte of a body, however the
// bytes are cut into reads (deterministic: fixed seeds).

#include "automation/command_request.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cstring>
#include <span>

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

        // Some readers may size their buffer for only part of the body.
        const qint64 limit = seed % 3 == 0 ? random.bounded(complete + 1) : TRVCommandRequestReader::defaultReserveLimit;
        TRVCommandRequestReader reader(limit);
        qsizetype fed = 0;
        qsizetype lastPiece = 0;
        TRVCommandRequest::ParseResult result;
        const bool direct = seed % 2 == 0;
        while (fed < all.size()) {
            qsizetype piece = std::min<qsizetype>(all.size() - fed, 1 + random.bounded(random.bounded(2) ? 16 : 70'000));
            if (direct) {
                // Read straight into the reader's room, as a socket read that may fill only part of it.
                const std::span<char> room = reader.space(piece);
                ASSERT_GE(room.size(), 1u);
                piece = std::min<qsizetype>(qsizetype(room.size()), 1 + random.bounded(qsizetype(room.size())));
                std::memcpy(room.data(), all.constData() + fed, size_t(piece));
                result = reader.received(piece);
            } else {
                result = reader.append(all.mid(fed, piece));
            }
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
