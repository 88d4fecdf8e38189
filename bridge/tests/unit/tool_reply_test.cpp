/*
 * Checks a shortcut that builds a tool reply from the bytes of a successful answer without parsing
 * them. The slow way, parse and write again, is rebuilt here as the reference, and a spliced reply
 * must match it byte for byte. Answers in the exact form of Qt's compact writer must take the
 * shortcut, apart from a few kinds of result and key; other forms must be declined, so that the
 * caller can parse them. A fuzz test covers both sides with random values and with answers that
 * had one byte overwritten.
 */
#include "mcp_server.h"
#include "tool_reply.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

const QJsonValue kId(7);

// The reply made by parsing the answer: what a spliced reply must equal.
std::optional<QByteArray> parsedReply(const QJsonValue &id, const QByteArray &answer) {
    // Gives nothing for broken JSON, for a document that is no object and for an "ok" that is not
    // exactly true, so a shortcut that accepted such an answer would differ from it.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    if (object.value("ok") != QJsonValue(true)) return std::nullopt;
    const auto it = object.constFind("result");
    // A missing result and a null one stay distinct: the first is an empty optional, the second
    // holds a null value.
    const std::optional<QJsonValue> result = it == object.constEnd() ? std::nullopt : std::optional(it.value());
    const QJsonObject content = MCPServer::toolContent(MCPServer::resultText(result), false);
    return QJsonDocument(MCPServer::resultMessage(id, content)).toJson(QJsonDocument::Compact);
}

// QJsonObject keeps its keys sorted, so the answer starts with {"ok":true,"result": whatever the
// result is.
QByteArray compactAnswer(const QJsonValue &result) {
    return QJsonDocument(QJsonObject{{"ok", true}, {"result", result}}).toJson(QJsonDocument::Compact);
}

// Every character class Qt's writer treats in its own way.
QString awkwardText() {
    QString text;
    // Covers ASCII from 0x00 to 0x7F, then characters of two, three and four UTF-8 bytes, with two
    // noncharacters and the replacement character among them.
    for (char16_t c = 0; c < 0x80; ++c) text += QChar(c);
    text += QString::fromUtf8("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96 \xEF\xBF\xBE \xEF\xB7\x90 \xEF\xBF\xBD");
    return text;
}

struct WrittenCase {
    const char *name;
    QJsonValue result;
};

class SplicedReply : public ::testing::TestWithParam<WrittenCase> {};

// What Qt writes is spliced, and the reply equals the parsed one byte for byte.
TEST_P(SplicedReply, EqualsTheParsedReply) {
    const QByteArray answer = compactAnswer(GetParam().result);
    // The object id is written as {"text":""}, which looks like an empty text member. Code that
    // searched the whole message for the place to put the text could hit the id instead.
    for (const QJsonValue &id : {QJsonValue(7), QJsonValue("x\"text\":\"\""), QJsonValue(QJsonValue::Null),
                                 QJsonValue(QJsonObject{{"text", ""}})}) {
        const std::optional<QByteArray> spliced = MCPServer::splicedSuccess(id, answer);
        ASSERT_TRUE(spliced) << answer.toStdString();
        // value() throws if the reference refuses the answer, so the test cannot pass on two empty
        // results.
        EXPECT_EQ(*spliced, parsedReply(id, answer).value()) << answer.toStdString();
    }
}

// The largest integers have eighteen digits and must be spliced; nineteen are declined in the
// other table. Keys may be empty or hold spaces and punctuation, as long as they need no escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplicedReply,
    ::testing::Values(
        WrittenCase{"String", QJsonValue(awkwardText())},
        WrittenCase{"EmptyString", QJsonValue("")},
        WrittenCase{"NestedObjectsAndArrays",
                    QJsonObject{{"b", 1}, {"a", QJsonObject{{"z", "x/y"}, {"c", QJsonArray{1, -2, 0}}}}}},
        WrittenCase{"EmptyContainersAtEveryDepth",
                    QJsonObject{{"a", QJsonObject{}}, {"b", QJsonArray{}},
                                {"c", QJsonArray{QJsonArray{}, QJsonObject{{"d", QJsonObject{}}}}}}},
        WrittenCase{"EmptyObject", QJsonObject{}},
        WrittenCase{"EmptyArray", QJsonArray{}},
        WrittenCase{"Literals", QJsonArray{true, false, QJsonValue::Null}},
        WrittenCase{"LargestIntegers",
                    QJsonArray{qint64(999999999999999999), qint64(-999999999999999999), qint64(1) << 53}},
        WrittenCase{"AwkwardStringsAsValuesAndInArrays",
                    QJsonObject{{"text", awkwardText()}, {"list", QJsonArray{awkwardText(), "\\\"", ""}}}},
        WrittenCase{"KeysThatAreSpacesAndPunctuation", QJsonObject{{"", 1}, {" ", 2}, {"a b", 3}, {"{", 4}, {"~", 5}}},
        WrittenCase{"Download", QJsonObject{{"path", "/site/a b.bin"}, {"size", 3}, {"contentBase64", "AAEC"}}}),
    [](const auto &info) { return std::string(info.param.name); });

struct OtherFormCase {
    const char *name;
    const char *answer;
};

class UnsplicedAnswer : public ::testing::TestWithParam<OtherFormCase> {};

// Any other form goes the parsing way.
TEST_P(UnsplicedAnswer, IsLeftToTheParser) {
    EXPECT_EQ(MCPServer::splicedSuccess(kId, GetParam().answer), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsplicedAnswer,
    ::testing::Values(
        OtherFormCase{"NullResult", R"({"ok":true,"result":null})"},
        OtherFormCase{"NumberResult", R"({"ok":true,"result":42})"},
        OtherFormCase{"BooleanResult", R"({"ok":true,"result":true})"},
        OtherFormCase{"NoResult", R"({"ok":true})"},
        OtherFormCase{"Failure", R"({"error":{"code":"x","message":"y"},"ok":false})"},
        OtherFormCase{"Spaces", R"({"ok": true,"result":{}})"},
        OtherFormCase{"SpaceInside", R"({"ok":true,"result":{"a": 1}})"},
        OtherFormCase{"TrailingLineFeed", "{\"ok\":true,\"result\":{}}\n"},
        OtherFormCase{"KeysOutOfOrder", R"({"ok":true,"result":{"b":1,"a":2}})"},
        OtherFormCase{"RepeatedKey", R"({"ok":true,"result":{"a":1,"a":2}})"},
        OtherFormCase{"EscapedKey", R"({"ok":true,"result":{"a\n":1}})"},
        OtherFormCase{"NonAsciiKey", "{\"ok\":true,\"result\":{\"\xC3\xA9\":1}}"},
        OtherFormCase{"Fraction", R"({"ok":true,"result":[1.0]})"},
        OtherFormCase{"Exponent", R"({"ok":true,"result":[1e3]})"},
        OtherFormCase{"NegativeZero", R"({"ok":true,"result":[-0]})"},
        OtherFormCase{"LeadingZero", R"({"ok":true,"result":[01]})"},
        OtherFormCase{"NineteenDigits", R"({"ok":true,"result":[1234567890123456789]})"},
        OtherFormCase{"EscapedSlash", R"({"ok":true,"result":"a\/b"})"},
        OtherFormCase{"EscapedLetter", R"({"ok":true,"result":"\u00e9"})"},
        OtherFormCase{"UpperCaseHex", R"({"ok":true,"result":"\u001F"})"},
        OtherFormCase{"LongFormOfShortEscape", R"({"ok":true,"result":"\u000a"})"},
        OtherFormCase{"EscapedSurrogate", R"({"ok":true,"result":"\ud83e"})"},
        OtherFormCase{"RawControlCharacter", "{\"ok\":true,\"result\":\"a\tb\"}"},
        OtherFormCase{"InvalidUtf8", "{\"ok\":true,\"result\":\"\xC3\"}"},
        OtherFormCase{"OverlongUtf8", "{\"ok\":true,\"result\":\"\xC0\xAF\"}"},
        OtherFormCase{"SurrogateInUtf8", "{\"ok\":true,\"result\":\"\xED\xA0\x80\"}"},
        OtherFormCase{"BeyondUnicode", "{\"ok\":true,\"result\":\"\xF4\x90\x80\x80\"}"},
        OtherFormCase{"Truncated", R"({"ok":true,"result":{"a":[1,2})"},
        OtherFormCase{"UnclosedString", R"({"ok":true,"result":"abc})"},
        OtherFormCase{"TrailingComma", R"({"ok":true,"result":[1,]})"},
        OtherFormCase{"TwoValues", R"({"ok":true,"result":[1][2]})"},
        OtherFormCase{"Empty", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SplicedReplyDepth, VeryDeepAnswersAreLeftToTheParser) {
    // 300 levels are well within what the parser takes, so this is the shortcut's own bound, which
    // lies somewhere from 100 up to 299 levels.
    const QByteArray deep = "{\"ok\":true,\"result\":" + QByteArray(300, '[') + QByteArray(300, ']') + "}";
    EXPECT_EQ(MCPServer::splicedSuccess(kId, deep), std::nullopt);
    const QByteArray nested = "{\"ok\":true,\"result\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}";
    // The reference is not empty for this answer, so equality also proves that it was spliced.
    EXPECT_EQ(MCPServer::splicedSuccess(kId, nested), parsedReply(kId, nested));
}

// A random value with hostile strings: controls, quotes, backslashes,
// non-ASCII and astral characters, noncharacters; keys now and then too.
class ValueMaker {
public:
    explicit ValueMaker(unsigned seed) : m_random(seed) {}

    QJsonValue value(int depth) {
        // Below depth 3 only the four scalar kinds can be picked, which ends the recursion. A
        // container has at most three members.
        switch (pick(depth > 3 ? 4 : 6)) {
        case 0: return text();
        // The generator's output is never negative, so the range is -1000000 to 999999.
        case 1: return QJsonValue(qint64(m_random()) % 2000000 - 1000000);
        case 2: return pick(2) == 0;
        case 3: return QJsonValue::Null;
        case 4: {
            QJsonArray array;
            for (int n = pick(4); n > 0; --n) array.append(value(depth + 1));
            return array;
        }
        default: {
            QJsonObject object;
            for (int n = pick(4); n > 0; --n) {
                const bool awkward = pick(8) == 0;
                // Set for every key made by text(), even one that happens to be plain, so it means
                // that an awkward key is possible, not certain. It is never reset; the fuzz test
                // uses a new maker for each seed.
                m_madeAwkwardKey = m_madeAwkwardKey || awkward;
                object.insert(awkward ? text() : asciiKey(), value(depth + 1));
            }
            return object;
        }
        }
    }

    bool madeAwkwardKey() const { return m_madeAwkwardKey; }

private:
    // n must be above zero, since the remainder by zero is undefined.
    int pick(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }

    QString asciiKey() {
        QString key;
        for (int n = pick(6); n > 0; --n) {
            // Gives 0x20 to 0x7E. Quotes and backslashes are dropped rather than replaced, so a
            // key can come out shorter or empty but needs no escape.
            const char16_t c = char16_t(0x20 + pick(0x5F));
            if (c != '"' && c != '\\') key += QChar(c);
        }
        return key;
    }

    QString text() {
        static const char16_t awkward[] = {0x00, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, '"', '\\', '/', 0x7F,
                                           0xE9, 0x20AC, 0xFFFE, 0xFFFD, 0xFDD0};
        QString text;
        for (int n = pick(12); n > 0; --n) {
            switch (pick(4)) {
            case 0: text += QChar(awkward[pick(std::size(awkward))]); break;
            // This character takes two UTF-16 units, which one QChar cannot hold.
            case 1: text += QString::fromUcs4(U"\U0001F916"); break;
            default: text += QChar(char16_t(0x20 + pick(0x5F))); break;
            }
        }
        return text;
    }

    std::mt19937 m_random;
    bool m_madeAwkwardKey = false;
};

// Fixed seeds: every answer Qt writes is spliced to the parsed reply, and no
// answer with a byte changed is ever spliced to anything but the reply its
// parsing gives.
TEST(SplicedReplyFuzz, NeverDiffersFromTheParsedReply) {
    int spliced = 0;
    int changedSpliced = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        ValueMaker maker(seed);
        // For even seeds anything but an object turns into an empty one, so at least half of the
        // results are objects, which are spliced unless a key is awkward.
        const QJsonValue result = seed % 2 ? maker.value(0) : QJsonValue(maker.value(0).toObject());
        const QByteArray answer = compactAnswer(result);
        const std::optional<QByteArray> reply = MCPServer::splicedSuccess(kId, answer);
        if (reply) {
            ++spliced;
            ASSERT_EQ(*reply, parsedReply(kId, answer).value()) << "seed " << seed;
        } else {
            // Only results that are no container or string, and keys beyond plain ASCII, are left out.
            const bool plain = result.isObject() || result.isArray() || result.isString();
            EXPECT_TRUE(!plain || maker.madeAwkwardKey()) << "seed " << seed << ": " << answer.toStdString();
        }

        // A generator of its own keeps the damage independent of how many numbers the maker drew.
        std::mt19937 damage(seed);
        for (int round = 0; round < 20 && answer.size() > 0; ++round) {
            // Each round starts again from the intact answer, so exactly one position is
            // overwritten, up to 400 * 20 = 8000 times in all.
            QByteArray changed = answer;
            const auto at = static_cast<qsizetype>(damage() % static_cast<unsigned>(changed.size()));
            // The last two bytes are half of a UTF-8 character each and mostly make the text
            // invalid where they land.
            static const char bytes[] = {'"', '\\', ',', ':', '{', '}', '[', ']', ' ', '0', '-', 'a', 'u', '\x80', '\xC3'};
            // The new byte may equal the old one, which leaves the answer intact; it must then
            // still match its parsed reply.
            changed[at] = bytes[damage() % sizeof(bytes)];
            if (const std::optional<QByteArray> changedReply = MCPServer::splicedSuccess(kId, changed)) {
                ++changedSpliced;
                // Both sides are optionals: if the parser refuses the changed answer, the right
                // side is empty and the splice counts as an error.
                ASSERT_EQ(changedReply, parsedReply(kId, changed)) << "seed " << seed << ": " << changed.toStdString();
            }
        }
    }
    EXPECT_GT(spliced, 250);
    // Some changed answers are still in the writer's form: those were compared.
    EXPECT_GT(changedSpliced, 200);
}

} // namespace
