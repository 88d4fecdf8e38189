// The byte-level pieces under the project search: UTF-8 checked as Qt's
// decoder checks it, positions counted as the decoded text counts them, and
// the case-folding table as ICU folds.

#include "search/byte_literal.h"

#include <QList>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <cctype>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

namespace {

// The reference for isUtf8Text. Stateless makes a sequence cut off at the end count as an error,
// where the decoder would otherwise keep it for a next call.
bool decodesAsUtf8(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // decode() returns an object that converts only when it is turned into a string, so this line
    // does the work and hasError has to be read after it.
    const QString text = utf8.decode(bytes);
    return !utf8.hasError();
}

// The view only borrows the bytes, so the array has to outlive it.
std::string_view view(const QByteArray &bytes) { return {bytes.constData(), size_t(bytes.size())}; }

} // namespace

// Each check runs with every width of vector instructions the processor has.
const ByteVectors kWidths[] = {ByteVectors::none, ByteVectors::sse2, ByteVectors::ssse3, ByteVectors::avx2};

// The limit on vector width holds for the whole process. The destructor lifts it to the widest
// setting even when a failed ASSERT leaves the test early, so later tests do not run at a narrower
// width.
class ByteWidths {
public:
    ~ByteWidths() { limitByteVectors(ByteVectors::avx2); }
};

TEST(ByteLiteralTest, utf8IsWhatQtsDecoderTakes_atEveryOffsetOfABlock) {
    const ByteWidths restore;
    // Sequences at the edges of what UTF-8 allows.
    const QList<QByteArray> pieces = {
        "a", "\n", "\xc2\x80", "\xdf\xbf", "\xc0\xaf", "\xc1\xbf", "\xe0\xa0\x80", "\xe0\x9f\xbf", "\xed\x9f\xbf",
        "\xed\xa0\x80", "\xed\xbf\xbf", "\xee\x80\x80", "\xef\xbf\xbf", "\xef\xbb\xbf", "\xf0\x90\x80\x80",
        "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xfe", "\x80",
        "\xbf", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    // A fixed seed, so a failing round comes back on the next run.
    QRandomGenerator rng(20261217);
    int valid = 0, invalid = 0;
    for (int round = 0; round < 20000; ++round) {
        // Some ASCII first, so each piece lands at every offset of a 16- and 32-byte block.
        QByteArray bytes(rng.bounded(40), 'x');
        // The upper bound is excluded, so a round has 1 to 5 pieces.
        const int count = rng.bounded(1, 6);
        for (int i = 0; i < count; ++i) {
            // Pieces often follow each other directly, so a lead byte cut off in one can be
            // completed by a continuation byte in the next. Whether the whole is valid therefore
            // can't be told from the pieces, and the decoder is asked.
            bytes += pieces[rng.bounded(int(pieces.size()))];
            if (rng.bounded(3) == 0) bytes += QByteArray(rng.bounded(20), 'y');
        }
        const bool expected = decodesAsUtf8(bytes);
        for (const ByteVectors width : kWidths) {
            limitByteVectors(width);
            bool ascii = true;
            ASSERT_EQ(isUtf8Text(view(bytes), &ascii), expected) << bytes.toHex().constData() << " " << int(width);
            // The flag is compared only for valid text; what it holds after a rejection is not
            // part of the check.
            if (expected) {
                EXPECT_EQ(ascii, std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; }));
            }
        }
        (expected ? valid : invalid) += 1;
    }
    // Guards the generator: if nearly all rounds were of one kind, the other kind would go almost
    // untested without any failure.
    EXPECT_GT(valid, 1000);
    EXPECT_GT(invalid, 1000);
    // Starts as false so that the call is seen to set it: empty input is valid and counts as
    // ASCII.
    bool ascii = false;
    EXPECT_TRUE(isUtf8Text({}, &ascii));
    EXPECT_TRUE(ascii);
}

TEST(ByteLiteralTest, theCursorCountsUnitsAndLineFeedsAsTheDecodedText) {
    const QList<QByteArray> pieces = {"a", "\n", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                      "\xc2\x85", "\xe2\x80\xa8", "word "};
    QRandomGenerator rng(7);
    for (int round = 0; round < 300; ++round) {
        QByteArray bytes;
        QList<size_t> stops;
        const int count = rng.bounded(1, 400);
        for (int i = 0; i < count; ++i) {
            bytes += pieces[rng.bounded(int(pieces.size()))];
            // Stops lie only at the ends of pieces, never inside a sequence, so the bytes before a
            // stop always decode whole.
            if (rng.bounded(8) == 0) stops.append(size_t(bytes.size()));
        }
        // The end is a stop in each round. It can repeat the one before it, which also covers an
        // advance over nothing.
        stops.append(size_t(bytes.size()));
        for (const bool utf8 : {true, false}) {
            // One cursor goes through all the stops, so its counts add up and a slip early on
            // shows at each later stop, while the expected values are worked out again from the
            // first byte.
            ByteCursor cursor;
            for (const size_t stop : stops) {
                cursor.advance(view(bytes), utf8, stop);
                const QByteArray before = bytes.left(qsizetype(stop));
                // The last of the multi-byte pieces shows the difference: its four bytes are 2
                // UTF-16 units as UTF-8 but 4 as Latin-1. Only the line feed byte counts as a
                // line, so a carriage return and line feed together add one, and U+2028 adds none.
                const QString text = utf8 ? QString::fromUtf8(before) : QString::fromLatin1(before);
                ASSERT_EQ(cursor.unit, text.size());
                ASSERT_EQ(cursor.lineFeeds, before.count('\n'));
            }
        }
    }
}

TEST(ByteLiteralTest, theFoldTableIsIcusOwn) {
    QList<std::pair<char32_t, std::string>> icu;
    // Starts after ASCII, because the table is about other characters whose folding contains ASCII
    // letters. Surrogates are skipped, as they are not characters on their own.
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        UChar source[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(source, length, c);
        UChar folded[8];
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = u_strFoldCase(folded, 8, source, length, U_FOLD_CASE_DEFAULT, &status);
        std::string ascii;
        // Keeps just the ASCII part of the folding: U+00DF gives ss and U+212A gives k, while
        // U+0130 folds to i and a combining dot and so keeps only the i.
        for (int32_t i = 0; i < n; ++i)
            if (folded[i] < 0x80) ascii.push_back(char(folded[i]));
        if (!ascii.empty()) icu.append({char32_t(c), ascii});
    }
    QList<std::pair<char32_t, std::string>> ours;
    for (const ByteLiteral::Fold &fold : ByteLiteral::foldsToAscii()) ours.append({fold.character, fold.ascii});
    // The lists are compared in order, so the table has to be sorted by character, with nothing
    // missing and nothing extra.
    EXPECT_EQ(ours, icu);
}

TEST(ByteLiteralTest, onlyLiteralsTheBytesCanSettleHaveOne) {
    // The accented letter shows the limits: it is accepted when case matters, refused when it does
    // not, and under whole words accepted inside the query but not at its edges. Line breaks, an
    // empty query and a lone surrogate are refused.
    struct Case {
        QString query;
        bool wholeWord, caseSensitive, expected;
    };
    const Case cases[] = {
        {"class", false, true, true},         {"Class", true, false, true},      {"caf\u00e9", false, true, true},
        {"caf\u00e9", false, false, false},    {"\u00e9t\u00e9", true, true, false}, {"a\u00e9b", true, true, true},
        {"a\nb", false, true, false},          {"a\u2028", false, true, false},   {"", false, true, false},
        {QString(QChar(0xD800)), false, true, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ByteLiteral::of(c.query, c.wholeWord, c.caseSensitive).has_value(), c.expected) << c.query.toStdString();
    // An expression's pattern that stands for a literal has one too.
    EXPECT_TRUE(ByteLiteral::ofPattern("a\\.b", true).has_value());
    // The group between word boundaries is taken as a literal searched for as a whole word. The
    // same boundaries without the group are refused, as are a bare dot and a digit class, which
    // match more than one text.
    EXPECT_TRUE(ByteLiteral::ofPattern("\\b(?:x\\(y\\))\\b", false).has_value());
    EXPECT_FALSE(ByteLiteral::ofPattern("a.b", true).has_value());
    EXPECT_FALSE(ByteLiteral::ofPattern("\\bx\\b", true).has_value());
    EXPECT_FALSE(ByteLiteral::ofPattern("a\\d", true).has_value());
}

// The literal's matches on bytes against a plain search, with and without
// case and whole words, at every vector width.
TEST(ByteLiteralTest, findGivesWhatAPlainSearchGives) {
    // Puts the vector width back when the test ends, since the innermost loop changes it.
    const ByteWidths restore;
    const QList<QByteArray> pieces = {"ab", "AB", "abc", "b", "c", " ", "_", "x", "\n", "aBc ", "cab", "ABCABC"};
    const QStringList queries = {"ab", "abc", "ABC", "b", "cab", "c a", "abcabc"};
    QRandomGenerator rng(11);
    for (int round = 0; round < 400; ++round) {
        QByteArray bytes;
        const int count = rng.bounded(0, 120);
        for (int i = 0; i < count; ++i) bytes += pieces[rng.bounded(int(pieces.size()))];
        for (const QString &query : queries) {
            for (const bool caseSensitive : {true, false}) {
                for (const bool wholeWord : {false, true}) {
                    // Without case, both needle and text are lowered before the plain search. That
                    // is enough here because pieces and queries are all ASCII.
                    const QByteArray needle = caseSensitive ? query.toLatin1() : query.toLatin1().toLower();
                    const QByteArray text = caseSensitive ? bytes : bytes.toLower();
                    // The cast matters: isalnum is undefined for a negative char.
                    const auto isWord = [](char c) { return std::isalnum(uchar(c)) || c == '_'; };
                    std::vector<size_t> expected;
                    for (qsizetype at = 0; at + needle.size() <= text.size();) {
                        const qsizetype hit = text.indexOf(needle, at);
                        if (hit < 0) break;
                        const qsizetype end = hit + needle.size();
                        // An edge is good where word and non-word characters meet. The queries all
                        // begin and end with a letter, so this comes down to having no word
                        // character next to the hit: ab is refused in cab, and also before an
                        // underscore.
                        const bool startOk = (hit == 0 || !isWord(text[hit - 1])) == isWord(needle.front());
                        const bool endOk = (end == text.size() || !isWord(text[end])) == isWord(needle.back());
                        if (wholeWord && !(startOk && endOk)) {
                            // A refused hit moves on by a single byte, so a hit that overlaps it
                            // is still found. An accepted hit is skipped whole, so abcabc in
                            // abcabcabc is found at 0 and not again at 3.
                            at = hit + 1;
                            continue;
                        }
                        expected.push_back(size_t(hit));
                        at = end;
                    }
                    const std::optional<ByteLiteral> literal = ByteLiteral::of(query, wholeWord, caseSensitive);
                    ASSERT_TRUE(literal.has_value());
                    for (const ByteVectors width : kWidths) {
                        limitByteVectors(width);
                        std::vector<size_t> got;
                        ASSERT_EQ(literal->find(view(bytes), ByteLiteral::Encoding::utf8, true, SIZE_MAX, got),
                                  ByteLiteral::Scan::done);
                        ASSERT_EQ(got, expected) << bytes.constData() << " / " << query.toStdString() << " "
                                                 << caseSensitive << wholeWord << " " << int(width);
                    }
                }
            }
        }
    }
}
