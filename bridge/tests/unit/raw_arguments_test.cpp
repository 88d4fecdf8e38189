/*
 * Checks that finding the "arguments" of a tool call in the raw bytes agrees with a full parse by
 * QJsonDocument, which serves as the reference throughout. Two functions are tested:
 * rawToolArguments, which gives a view of the bytes or nothing, and parseLine, which gives a
 * document, an error and perhaps such a view. Each has a table of chosen messages and a fuzz test
 * with fixed seeds, so a failing seed can be run again. Views are parsed once more before
 * comparing, so spacing and escapes may differ while the values may not.
 */
#include "raw_arguments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <random>

namespace {

// params.arguments as the parser reads the whole message.
QJsonValue parsedArguments(const QByteArray &message) {
    // A missing or mistyped step gives an empty object or an undefined value, so the chain needs
    // no checks. For a repeated key it sees the member the parser kept.
    return QJsonDocument::fromJson(message).object().value("params").toObject().value("arguments");
}

struct RawArgumentsCase {
    const char *name;
    const char *message;
    bool raw; // whether the bytes are taken as they are
};

class RawArguments : public ::testing::TestWithParam<RawArgumentsCase> {};

TEST_P(RawArguments, AreTheBytesOfTheMemberTheParserKept) {
    // The view owns no bytes, so the message is kept in a local that outlives it.
    const QByteArray message = GetParam().message;
    // Without this check a broken message would parse to nothing on the reference side, and a
    // mistake in the table could pass as an empty object.
    ASSERT_FALSE(QJsonDocument::fromJson(message).isNull()) << "the case must be valid JSON";
    const std::optional<QByteArrayView> raw = rawToolArguments(message);
    ASSERT_EQ(raw.has_value(), GetParam().raw);
    if (raw) {
        EXPECT_EQ(QJsonDocument::fromJson(raw->toByteArray()).object(), parsedArguments(message).toObject());
    }
}

// The rows marked false include valid calls whose keys are escaped. In EscapedKeyOnTheWay the
// second key also spells "arguments", so the parser keeps {"b":2}, while a plain comparison of key
// bytes would find {"a":1}; giving no view is the required result. In LastParamsCounts the
// "params" inside the array of "x" is at another level and must not be mistaken for the last one
// of the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawArguments,
    ::testing::Values(
        RawArgumentsCase{"Compact", R"({"id":1,"method":"tools/call","params":{"arguments":{"path":"a/b"},"name":"x"}})", true},
        RawArgumentsCase{"Spaces", " {\"params\" :\r\n {\t\"name\": \"x\", \"arguments\" : { \"n\" : [ 1 , 2.50 ] } } } ", true},
        RawArgumentsCase{"EscapesKeptAsWritten", R"({"params":{"arguments":{"p":"a\/b \u00e9 \"}{\" \\"}}})", true},
        RawArgumentsCase{"LastArgumentsCounts", R"({"params":{"arguments":{"a":1},"arguments":{"b":2}}})", true},
        RawArgumentsCase{"LastParamsCounts",
                         R"({"params":{"arguments":{"a":1}},"x":[{"params":3}],"params":{"arguments":{"b":2}}})", true},
        RawArgumentsCase{"NestedLookalikesIgnored",
                         R"({"params":{"name":{"arguments":{"a":1}},"arguments":{"b":{"arguments":2}}}})", true},
        RawArgumentsCase{"EscapedKeyOnTheWay", R"({"params":{"arguments":{"a":1},"argument\u0073":{"b":2}}})", false},
        RawArgumentsCase{"EscapedParamsKey", R"({"p\u0061rams":{"arguments":{"b":2}}})", false},
        RawArgumentsCase{"ArgumentsNotAnObject", R"({"params":{"arguments":[1]}})", false},
        RawArgumentsCase{"ArgumentsNull", R"({"params":{"arguments":null}})", false},
        RawArgumentsCase{"NoArguments", R"({"params":{"name":"x"}})", false},
        RawArgumentsCase{"ParamsNotAnObject", R"({"params":[{"arguments":{}}]})", false},
        RawArgumentsCase{"NotAnObject", R"([{"params":{"arguments":{}}}])", false}),
    [](const auto &info) { return std::string(info.param.name); });

// Fixed seeds: messages written by Qt, compact or indented, some given
// an earlier "arguments" member, always give the bytes of the member the
// parser kept, so the application reads the very arguments the client sent.
TEST(RawArgumentsFuzz, TheApplicationReadsWhatTheParserRead) {
    // Quotes, backslashes and brackets inside strings would mislead a scanner that counted
    // brackets without following strings. 0xD83E is half of a surrogate pair and has no UTF-8 form
    // of its own.
    static const char16_t awkward[] = {'"', '\\', '{', '}', '[', ']', ',', ':', ' ', 0x0A, 0x00, 0xE9, 0xD83E};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](unsigned n) { return random() % n; };
        const auto text = [&] {
            QString s;
            for (unsigned n = pick(8); n > 0; --n)
                s += pick(2) ? QChar(awkward[pick(std::size(awkward))]) : QChar(char16_t('a' + pick(26)));
            return s;
        };
        QJsonObject arguments;
        for (unsigned n = pick(5); n > 0; --n) {
            // Case 2 plants a nested "arguments" key as a decoy. The numbers in case 1 are
            // eighths, such as 999 / 8 = 124.875, which a double holds exactly, so they compare
            // equal after being written and read.
            switch (pick(4)) {
            case 0: arguments.insert(text(), text()); break;
            case 1: arguments.insert(text(), QJsonArray{text(), double(pick(1000)) / 8, QJsonObject{{text(), true}}}); break;
            case 2: arguments.insert("arguments", QJsonObject{{"params", text()}}); break;
            default: arguments.insert(text(), QJsonValue::Null); break;
            }
        }
        const QJsonObject message{{"jsonrpc", "2.0"}, {"id", int(seed)}, {"method", "tools/call"},
                                  {"params", QJsonObject{{"name", text()}, {"arguments", arguments}}}};
        QByteArray line = QJsonDocument(message).toJson(pick(2) ? QJsonDocument::Compact : QJsonDocument::Indented);
        if (pick(2)) {
            // A QJsonObject cannot hold the same key twice, so the earlier member is put into the
            // written text. Its string "}" must not be counted as a closing bracket.
            const QByteArray earlier = R"("arguments" :{"earlier":[1,{"a":"}"}]},)";
            // The two replacements differ only in the space after the colon; the one that fits the
            // compact or indented form just written takes effect.
            line.replace(R"("params":{)", R"("params":{)" + earlier);
            line.replace(R"("params": {)", R"("params": {)" + earlier);
        }

        ASSERT_FALSE(QJsonDocument::fromJson(line).isNull()) << line.toStdString();
        const std::optional<QByteArrayView> raw = rawToolArguments(line);
        // These messages are written with plain "params" and "arguments" keys, so a missing view
        // is a failure here and not a permitted fallback.
        ASSERT_TRUE(raw) << "seed " << seed << ": " << line.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(raw->toByteArray()).object(), arguments) << "seed " << seed;
        // Confirms that the parser kept the later member, without which the comparison above would
        // prove less.
        EXPECT_EQ(parsedArguments(line).toObject(), arguments) << "seed " << seed;
    }
}

// The line as the parser reads it, apart from the arguments the bridge
// forwards as written, which must be the ones the parser kept.
void expectReadAsTheParserReads(const QByteArray &line, qsizetype longString) {
    // Only success or failure is compared below, not the error code or its offset.
    QJsonParseError error{};
    const QJsonDocument expected = QJsonDocument::fromJson(line, &error);
    const ParsedLine parsed = parseLine(line, longString);
    ASSERT_EQ(parsed.error.error == QJsonParseError::NoError, error.error == QJsonParseError::NoError);
    // Without a view, or when the reference refuses the line, nothing may differ and the documents
    // are compared whole. For a refused line both must therefore be null.
    if (!parsed.arguments || expected.isNull()) {
        EXPECT_EQ(parsed.document, expected);
        return;
    }
    // The arguments are taken out of both documents, since they are compared separately through
    // the view. The changed params must be inserted again because value() returns a copy.
    const auto withoutArguments = [](const QJsonDocument &document) {
        QJsonObject message = document.object();
        QJsonObject params = message.value("params").toObject();
        params.remove("arguments");
        message.insert("params", params);
        return message;
    };
    EXPECT_EQ(withoutArguments(parsed.document), withoutArguments(expected));
    EXPECT_EQ(QJsonDocument::fromJson(parsed.arguments->toByteArray()).object(), parsedArguments(line).toObject());
}

// A literal's bytes, NUL bytes included.
template <size_t N> QByteArray literalBytes(const char (&text)[N]) { return QByteArray(text, N - 1); }

// nested(2, "1") gives [[1]]; the caller must count the objects around it when aiming at a depth.
QByteArray nested(int levels, const QByteArray &inner) {
    return QByteArray(levels, '[') + inner + QByteArray(levels, ']');
}

struct LineCase {
    const char *name;
    bool valid; // whether the parser accepts it
    QByteArray line;
};

class ParsedLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParsedLines, ReadAsTheParserReads) {
    SCOPED_TRACE(GetParam().line.left(200).toStdString());
    // Ties the row to its purpose: a line meant to be broken must really be refused by the parser.
    ASSERT_EQ(!QJsonDocument::fromJson(GetParam().line).isNull(), GetParam().valid);
    // With 6 as the length, strings as short as "abcdefgh" can serve as long ones.
    expectReadAsTheParserReads(GetParam().line, 6);
}

// Ends just before the arguments value, so a row supplies that value and then two more braces to
// close params and the message.
const QByteArray kCall = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"remote.upload","arguments":)";

// Several rows put the error after a long string, so handling that string apart must not hide what
// follows it. LongIdStaysLong has a long string outside the arguments, which must stay in the
// document. The nesting rows count the three enclosing objects: 3 + 1021 = 1024 levels are
// accepted, 3 + 1022 = 1025 are not. The split literal in LongBadUtf8 keeps "def" from being read
// as more hex digits of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsedLines,
    ::testing::Values(
        LineCase{"LongPlainString", true, kCall + R"({"path":"/a","contentBase64":"QUJDREVGR0g="}}})"},
        LineCase{"ControlBytesAndNul", true, kCall + literalBytes("{\"b\":\"ab\x01\tc\0de\x7f\"}}}")},
        LineCase{"LongKeyAndNested", true, kCall + R"({"a long key":[{"x":"abcdefgh"}, "abcdefgh"]}}})"},
        LineCase{"EscapesAndUtf8", true, kCall + "{\"b\":\"abcdefgh\\ud800\",\"c\":\"abcdef\xC3\xA9\"}}}"},
        LineCase{"BadEscapeAfter", false, kCall + R"({"b":"abcdefgh","c":"\u12"}}})"},
        LineCase{"BadUtf8After", false, kCall + "{\"b\":\"abcdefgh\",\"c\":\"\xED\xA0\x80\"}}}"},
        LineCase{"LongBadUtf8", false, kCall + "{\"b\":\"abc\xFF\xFE" "def\"}}}"},
        LineCase{"BadUtf8Outside", false, kCall + "{\"b\":\"abcdefgh\"}},\"x\":\"\xFF\"}"},
        LineCase{"LongIdStaysLong", true, R"({"id":"abcdefghijkl","method":"tools/call","params":{"arguments":{"b":"abcdefgh"}}})"},
        LineCase{"EarlierArguments", true, R"({"id":1,"params":{"arguments":{"a":"abcdefgh"},"arguments":{"b":"ijklmnop"}}})"},
        LineCase{"EscapedKeyOnTheWay", true, R"({"id":1,"params":{"arguments":{"b":"abcdefgh"},"argument\u0073":{"c":1}}})"},
        LineCase{"TrailingGarbage", false, kCall + R"({"b":"abcdefgh"}}} x)"},
        LineCase{"MissingClose", false, kCall + R"({"b":"abcdefgh"}})"},
        LineCase{"BadNumber", false, kCall + R"({"b":"abcdefgh","n":-}}})"},
        LineCase{"NestingAtTheLimit", true, kCall + R"({"b":"abcdefgh","d":)" + nested(1021, "1") + "}}}"},
        LineCase{"NestingPastTheLimit", false, kCall + R"({"b":"abcdefgh","d":)" + nested(1022, "1") + "}}}"}),
    [](const auto &info) { return std::string(info.param.name); });

// Fixed seeds: lines with long strings in their arguments, some of them
// broken in hostile ways, read as the parser reads them.
TEST(ParsedLinesFuzz, ReadAsTheParserReads) {
    // The NUL needs the length constructor, because a literal would end at it. The byte sequences
    // include a cut-off character and one beyond the last Unicode code point.
    static const QByteArray hostile[] = {"\"", "\\", "\\u", "\\udc00", "{", "]", ",", ":", "\n", QByteArray(1, '\0'),
                                         "\xFE", "\xE2\x82", "\xF4\x90\x80\x80", "\x1F", "00", "1e400", "\"arguments\":"};
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // These counts guard against a test that proves nothing: of 6000 lines more than 1200 and
    // fewer than 4800 must be valid, and more than 1500 must give a view.
    int valid = 0;
    int forwarded = 0;
    constexpr int lines = 6000;
    for (quint32 seed = 1; seed <= lines; ++seed) {
        QRandomGenerator random(seed);
        const auto piece = [&] { return hostile[random.bounded(int(std::size(hostile)))]; };
        const auto string = [&] {
            QByteArray s = "\"";
            // Half of the strings stay clean; in the others each position has a one in fifteen
            // chance of a hostile piece. Without the clean half too few lines would survive as
            // valid.
            const bool clean = random.bounded(2);
            for (int n = random.bounded(30); n > 0; --n)
                s += !clean && random.bounded(15) == 0 ? piece() : QByteArray(1, letters[random.bounded(64)]);
            return s + '"';
        };
        QByteArray arguments = "{";
        for (int n = random.bounded(4); n > 0; --n) {
            if (arguments.size() > 1) arguments += ", ";
            arguments += string() + ':';
            switch (random.bounded(4)) {
            case 0: arguments += '[' + string() + ",{\"k\":" + string() + "}]"; break;
            case 1: arguments += QByteArray::number(random.bounded(-50, 50)) + (random.bounded(2) ? ".5" : ""); break;
            default: arguments += string(); break;
            }
        }
        arguments += '}';
        QByteArray line = "{\"id\":" + (random.bounded(2) ? string() : QByteArray::number(seed)) +
                          ",\"method\":\"tools/call\",\"params\":{\"name\":" + string() + ",\"arguments\":" + arguments + '}';
        // A second params member replaces the first for the parser, so the view must move to its
        // arguments as well.
        if (random.bounded(8) == 0) line += ",\"params\":{\"arguments\":{\"z\":" + string() + "}}";
        line += '}';
        // The count runs from -1 to 2, so about half of the lines are left undamaged.
        for (int n = random.bounded(4) - 1; n > 0; --n) {
            // The position may equal the size, which makes an insertion append and a removal or
            // truncation do nothing.
            const int at = random.bounded(int(line.size()) + 1);
            switch (random.bounded(4)) {
            case 0: line.insert(at, piece()); break;
            case 1: line.remove(at, 1 + random.bounded(2)); break;
            case 2: line.truncate(at); break;
            // Puts 1016 to 1023 opening brackets in place of one. With the three enclosing objects
            // that reaches 1019 to 1026 levels, on both sides of the limit of 1024.
            default: line.replace(":[", ':' + nested(1015 + random.bounded(8), "[")); break;
            }
        }
        SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << line.left(300).toStdString());
        expectReadAsTheParserReads(line, 6);
        // A fatal assertion in the helper leaves only the helper, so the loop has to stop itself
        // at the first bad seed.
        if (HasFailure()) return;
        if (!QJsonDocument::fromJson(line).isNull()) ++valid;
        if (parseLine(line, 6).arguments) ++forwarded;
    }
    // Valid and broken lines, and many with strings left out.
    EXPECT_GT(valid, lines / 5);
    EXPECT_LT(valid, lines * 4 / 5);
    EXPECT_GT(forwarded, lines / 4);
}

} // namespace
