// Reading automation requests from their bytes.

#include "automation/command_request.h"
#include "automation/command_response.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>

namespace {

using Kind = TRVCommandRequest::ParseResult::Kind;

// Parses each byte string in one call and checks the outcome. The kind is compared for every row,
// but method, path and body only for the ready ones, so the empty fields elsewhere state no
// expectation. The length rows show three outcomes: 4 before "abcdEXTRA" is ready with just
// "abcd", 10 before four bytes waits for more, and "abc" as a length is refused without waiting.
TEST(CommandRequestParse, headsAndBodiesAsTheyArrive) {
    const struct Case {
        const char *what;
        QByteArray bytes;
        Kind kind;
        QString method;
        QString path;
        QByteArray body;
    } cases[] = {
        {"no head end yet", "GET /mcp/tools HTTP/1.1\r\nX: y\r\n", Kind::incomplete, {}, {}, {}},
        {"lower-case method", "get /mcp/tools HTTP/1.1\r\n\r\n", Kind::ready, "GET", "/mcp/tools", {}},
        {"query and fragment", "GET /mcp/tools?x=1#y HTTP/1.1\r\n\r\n", Kind::ready, "GET", "/mcp/tools", {}},
        {"fragment only", "GET /a#b?c HTTP/1.1\r\n\r\n", Kind::ready, "GET", "/a", {}},
        {"no version", "POST  /mcp/call\r\n\r\n", Kind::ready, "POST", "/mcp/call", {}},
        {"method alone", "GET\r\n\r\n", Kind::invalid, {}, {}, {}},
        {"empty head", "\r\n\r\n", Kind::invalid, {}, {}, {}},
        {"body complete", "POST /c HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdEXTRA", Kind::ready, "POST", "/c", "abcd"},
        {"body short", "POST /c HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", Kind::incomplete, {}, {}, {}},
        {"unreadable length", "POST /c HTTP/1.1\r\nContent-Length: abc\r\n\r\nabcd", Kind::badLength, {}, {}, {}},
        {"negative length", "POST /c HTTP/1.1\r\nContent-Length: -5\r\n\r\nabcd", Kind::badLength, {}, {}, {}},
        {"plus sign", "POST /c HTTP/1.1\r\nContent-Length: +2\r\n\r\nabcd", Kind::badLength, {}, {}, {}},
        {"bare line feeds", "GET / HTTP/1.1\nA: b\n\n", Kind::incomplete, {}, {}, {}},
        {"invalid UTF-8 in the head", "GET /\xff\xfe HTTP/1.1\r\n\r\n", Kind::ready, "GET",
         QString("/") + QChar(0xFFFD) + QChar(0xFFFD), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = TRVCommandRequest::parse(c.bytes);
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind != Kind::ready) continue;
        EXPECT_EQ(result.request.method, c.method);
        EXPECT_EQ(result.request.path, c.path);
        EXPECT_EQ(result.request.body, c.body);
    }
}

// A head may run to maxHeadBytes bytes and maxHeadLines lines, the empty line
// included; one more is refused as soon as it arrives, head end or not.
TEST(CommandRequestParse, aHeadPastItsSizeOrLineLimitIsRefused) {
    const qsizetype most = TRVCommandRequestReader::maxHeadBytes;
    const qsizetype lines = TRVCommandRequestReader::maxHeadLines;
    const QByteArray line = "GET /mcp/tools HTTP/1.1\r\n";
    // A head of `size` bytes: the request line, one long header and the empty line.
    const auto headOf = [&](qsizetype size) {
        // The 11 is the 7 bytes of "X-Pad: " plus the 4 of the closing line ends. For a size of
        // 100 the request line takes 25 and the padding 64, and 25 + 7 + 64 + 4 is 100 again. With
        // another header name the 11 must change too, or the rows miss the edge of the limit.
        return line + "X-Pad: " + QByteArray(size - line.size() - 11, 'p') + "\r\n\r\n";
    };
    const auto headOfLines = [&](qsizetype count) {
        QByteArray head = line;
        // Starts at 2 because the request line and the empty line count towards the limit as well:
        // a count of 4 adds two headers, for i = 2 and 3.
        for (qsizetype i = 2; i < count; ++i) head += "A: b\r\n";
        return head + "\r\n";
    };
    // Most rows sit right at the edge of a limit. Without a head end, exactly maxHeadBytes bytes
    // may still go on, while that much padding after the request line is 25 bytes too many. The
    // bare line feeds make one line more than allowed, since the request line brings its own. The
    // last row puts 200,000 line feeds in the body, where the head's limits don't apply.
    const struct Case {
        const char *what;
        QByteArray bytes;
        Kind kind;
    } cases[] = {
        {"a head of the largest size", headOf(most), Kind::ready},
        {"one byte more", headOf(most + 1), Kind::headTooLarge},
        {"no head end within the size", line + QByteArray(most, 'x'), Kind::headTooLarge},
        {"a head end still to come", line + QByteArray(most - line.size(), 'x'), Kind::incomplete},
        {"the most lines", headOfLines(lines), Kind::ready},
        {"one line more", headOfLines(lines + 1), Kind::headTooLarge},
        {"bare line feeds count too", line + QByteArray(lines, '\n'), Kind::headTooLarge},
        {"a large body after a small head", "POST /c HTTP/1.1\r\nContent-Length: 200000\r\n\r\n" +
                                                QByteArray(200'000, '\n'), Kind::ready},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TRVCommandRequest::parse(c.bytes).kind, c.kind);
        // The same bytes a few at a time.
        TRVCommandRequestReader reader;
        TRVCommandRequest::ParseResult result;
        // Pieces of seven bytes let line ends and the head end fall across two reads, so the
        // reader has to carry its counts from one append to the next.
        for (qsizetype at = 0; at < c.bytes.size(); at += 7) {
            result = reader.append(c.bytes.mid(at, 7));
            if (result.kind != Kind::incomplete) break;
        }
        EXPECT_EQ(result.kind, c.kind);
    }
}

// The map keeps one value for a name, so repeats show only in the counters. The second token line
// counts in spite of its lower case and the blank before its colon, while X-TRV-MCP-Tokens is
// another name and adds nothing.
TEST(CommandRequestParse, hostAndTokenLinesAreCounted) {
    const auto result = TRVCommandRequest::parse("GET / HTTP/1.1\r\nHost: a\r\nX-TRV-MCP-Token: 1\r\n"
                                                 "x-trv-mcp-token : 2\r\nX-TRV-MCP-Tokens: 3\r\n\r\n");
    ASSERT_EQ(result.kind, Kind::ready);
    EXPECT_EQ(result.request.hostLines, 1);
    EXPECT_EQ(result.request.tokenLines, 2);
    EXPECT_EQ(result.request.headers.value("x-trv-mcp-token"), "2");
}

// Six lines follow the request line and four entries remain: the two x-trv-mcp lines share one,
// and the line without a colon is dropped rather than making the request invalid.
TEST(CommandRequestParse, headerNamesAreLowerCaseAndTrimmed_theLastOfTwoCounts) {
    const auto result = TRVCommandRequest::parse("POST /mcp/call HTTP/1.1\r\n"
                                                 "Content-Type :  application/json\r\n"
                                                 "X-TRV-MCP: a\r\n"
                                                 "x-trv-mcp:\tc \t\r\n"
                                                 "no colon here\r\n"
                                                 "Origin:\r\n"
                                                 "Host: a:b:c\r\n\r\n");
    ASSERT_EQ(result.kind, Kind::ready);
    const auto &h = result.request.headers;
    EXPECT_EQ(h.value("content-type"), "application/json");
    EXPECT_EQ(h.value("x-trv-mcp"), "c");
    // Presence is checked apart from the value, because value() gives an empty string for an
    // absent name too. The server refuses a request for merely having an Origin, so an empty one
    // must stay visible.
    EXPECT_TRUE(h.contains("origin"));
    EXPECT_EQ(h.value("origin"), "");
    // Only the first colon parts the name from the value, so a Host keeps its port.
    EXPECT_EQ(h.value("host"), "a:b:c");
    EXPECT_EQ(h.size(), 4);
}

// No value means refused, which is not the same as a length of 0. Leading zeros pass, so "007" is
// 7. The largest qint64 still fits, and one more must give no value rather than wrap round to a
// negative length.
TEST(CommandRequestParse, contentLengthIsDigitsOnly) {
    const struct Case {
        const char *value;
        std::optional<qint64> length;
    } cases[] = {{"5", 5},           {"0", 0},   {"007", 7},         {"+5", {}}, {"-5", {}},
                 {"", {}},           {"12abc", {}}, {"abc", {}},     {"+", {}},  {"1 2", {}},
                 {"1.0", {}},        {"9223372036854775807", std::numeric_limits<qint64>::max()},
                 {"9223372036854775808", {}}, {"99999999999999999999999", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(TRVCommandRequest::contentLength(QString::fromLatin1(c.value)), c.length);
    }
}

// The body's end is read from exactly one Content-Length of plain digits;
// anything else is refused as soon as the head is in, whatever follows.
TEST(CommandRequestParse, aHeadWithTwoLengthsOrAnUnplainOneIsRefused) {
    // The 2 is the true size of the "{}" that follows the head. If the 24 of the second line were
    // believed, the request would stay incomplete; badLength shows that it is refused and not
    // waited for.
    const struct Case {
        const char *what;
        QByteArray lengths;
        Kind kind;
    } cases[] = {
        {"none", "", Kind::ready},
        {"one", "Content-Length: 2\r\n", Kind::ready},
        {"two equal ones", "Content-Length: 2\r\ncontent-length: 2\r\n", Kind::badLength},
        {"two different ones", "Content-Length: 2\r\nContent-Length: 24\r\n", Kind::badLength},
        {"an empty one", "Content-Length:\r\n", Kind::badLength},
        {"a list", "Content-Length: 2, 2\r\n", Kind::badLength},
        {"an overflow", "Content-Length: 99999999999999999999\r\n", Kind::badLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row's lines bring their own line ends, so the empty row leaves a head without a
        // length. That request is ready at once, whatever the two bytes after it are.
        const QByteArray bytes = "POST /mcp/call HTTP/1.1\r\nHost: a\r\n" + c.lengths + "\r\n{}";
        EXPECT_EQ(TRVCommandRequest::parse(bytes).kind, c.kind);
        TRVCommandRequestReader reader;
        TRVCommandRequest::ParseResult result;
        for (qsizetype at = 0; at < bytes.size(); at += 5) {
            result = reader.append(bytes.mid(at, 5));
            if (result.kind != Kind::incomplete) break;
        }
        EXPECT_EQ(result.kind, c.kind);
    }
}

// Every way of cutting a request into two reads gives the same request.
TEST(CommandRequestReader, aRequestSplitAnywhereReadsTheSame) {
    // The declared 11 counts the line feed after ten bytes of JSON, so even a cut just before that
    // last byte must leave the first read incomplete.
    const QByteArray bytes = "POST /mcp/call HTTP/1.1\r\nX-TRV-MCP: c\r\nContent-Length: 11\r\n\r\n{\"tool\":1}\n";
    const auto whole = TRVCommandRequest::parse(bytes);
    ASSERT_EQ(whole.kind, Kind::ready);
    for (qsizetype cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        TRVCommandRequestReader reader;
        EXPECT_EQ(reader.append(bytes.left(cut)).kind, Kind::incomplete);
        const auto result = reader.append(bytes.mid(cut));
        ASSERT_EQ(result.kind, Kind::ready);
        EXPECT_EQ(result.request.headers, whole.request.headers);
        EXPECT_EQ(result.request.body, whole.request.body);
    }
    // A head end split one byte at a time.
    TRVCommandRequestReader reader;
    Kind last = Kind::incomplete;
    // The four bytes of the head end come in four reads, so it has to be found when only its last
    // byte is new.
    for (char b : QByteArray("GET / HTTP/1.1\r\n\r\n")) last = reader.append(QByteArray(1, b)).kind;
    EXPECT_EQ(last, Kind::ready);
}

// Once the head tells the body's size, the buffer is sized for it once (never
// beyond the limit, whatever the head declares) and reads go straight into it.
TEST(CommandRequestReader, theBufferIsSizedOnceForTheDeclaredBody) {
    const struct Case {
        const char *what;
        QByteArray length;
        qint64 limit;
        qint64 bodySent;
        Kind kind;
    } cases[] = {
        {"a body well within the limit", "300000", 1 << 20, 300'000, Kind::ready},
        {"a body of exactly the limit", "1048576", 1 << 20, 1 << 20, Kind::ready},
        {"a declared size far beyond the limit", "100000000", 1 << 20, 3 << 20, Kind::incomplete},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray head = "POST /mcp/call HTTP/1.1\r\nContent-Length: " + c.length + "\r\n\r\n";
        const qint64 declared = TRVCommandRequest::contentLength(QString::fromLatin1(c.length)).value_or(0);
        TRVCommandRequestReader reader(c.limit);
        ASSERT_EQ(reader.append(head).kind, declared > 0 ? Kind::incomplete : Kind::ready);
        // Taken after the head alone, before any byte of the body: the reservation has to follow
        // from the declared length.
        const qint64 reserved = reader.bytesReserved();
        // In the first row the head is 51 bytes, so at least 300,051 must be reserved, and at most
        // 1,048,576 + 64. The row declaring 100,000,000 has the same upper bound, so a mere claim
        // in the head can't cost that much memory.
        EXPECT_GE(reserved, std::min<qint64>(head.size() + declared, c.limit));
        EXPECT_LE(reserved, std::max<qint64>(c.limit, head.size()) + 64);
        if (declared == 0) continue;
        // Reads of every size, some filling less than the room offered.
        QByteArray body;
        TRVCommandRequest::ParseResult result;
        for (qint64 sent = 0, i = 0; sent < c.bodySent; ++i) {
            // Spreads the requested sizes over 1 to 70,000: the first three are 1, 7,920 and
            // 15,839.
            const std::span<char> room = reader.space(1 + (i * 7919) % 70'000);
            ASSERT_LE(qint64(room.size()), declared - sent) << "room beyond the declared body";
            // Every third read fills half the room plus one, the others all of it. The plus one
            // guarantees progress and still fits: a room of 1 gets 1, a room of 3 gets 2. Capping
            // by bodySent ends the last row short of its declared size.
            const qsizetype fill = std::min<qint64>(i % 3 ? qint64(room.size()) : qint64(room.size()) / 2 + 1,
                                                    c.bodySent - sent);
            // The letters follow the position in the whole body, not in the piece, so pieces
            // joined in the wrong order show in the comparison below.
            for (qsizetype k = 0; k < fill; ++k) room[size_t(k)] = char('a' + (sent + k) % 26);
            body.append(room.data(), fill);
            result = reader.received(fill);
            sent += fill;
            // Growth is ruled out only where head and body fit the limit together. A body of
            // exactly the limit is over it by its 52-byte head, so that buffer may grow.
            if (result.kind == Kind::incomplete && head.size() + declared <= c.limit) {
                EXPECT_EQ(reader.bytesReserved(), reserved) << "grew at " << sent;
            }
        }
        EXPECT_EQ(result.kind, c.kind);
        if (c.kind == Kind::ready) {
            EXPECT_TRUE(result.request.body == body);
        } else {
            // The 3,145,728 bytes sent go well past the limit. It bounds what is reserved ahead,
            // not what the reader takes in and counts.
            EXPECT_EQ(reader.bytesReceived(), head.size() + c.bodySent);
        }
    }
}

// The checks below fix serialized() as the head alone and bytes() as head and body together. The
// length must count UTF-8 bytes: "é" takes two, so this body has 47 characters but a
// Content-Length of 48. QJsonObject writes its keys sorted, which is why "error" comes before
// "ok". A prebuilt response must give the same bytes as the one it was made from.
TEST(CommandResponse, statusLinesAndBodies) {
    const struct Case {
        int status;
        const char *reason;
    } cases[] = {{200, "OK"}, {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},
                 {405, "Method Not Allowed"}, {413, "Payload Too Large"}, {500, "Error"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const auto response = TRVCommandResponse::error(c.status, "x", "é");
        EXPECT_TRUE(response.serialized().startsWith("HTTP/1.1 " + QByteArray::number(c.status) + ' ' + c.reason + "\r\n"));
        EXPECT_EQ(response.body, QByteArray(R"({"error":{"code":"x","message":"é"},"ok":false})"));
        EXPECT_TRUE(response.serialized().contains("Content-Length: " + QByteArray::number(response.body.size()) + "\r\n"));
        EXPECT_TRUE(response.serialized().endsWith("Cache-Control: no-store\r\n\r\n"));
        EXPECT_EQ(response.bytes(), response.serialized() + response.body);
        EXPECT_EQ(TRVCommandResponse::prebuilt(response).bytes(), response.bytes());
    }
}

} // namespace
