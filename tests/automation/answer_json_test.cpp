/*
 * Holds the bytes of compactAnswerJson against QJsonDocument's compact output for the same object,
 * so Qt serves as the reference and no expected text is written by hand. A table of small objects
 * covers one kind of value at a time, a single large answer covers long texts, and seeded random
 * answers mix the kinds at changing depth. The large answer is also parsed back, which checks the
 * content apart from the byte comparison.
 */
#include "automation/answer_json.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

QByteArray qtCompact(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

QString everyAsciiAndSomeMore() {
    QString text;
    // The loop starts at 0, so NUL is in the text too; appending QChars one by one keeps it from
    // ending the string.
    for (char16_t c = 0; c < 0x80; ++c) text += QChar(c);
    text += QString::fromUtf8("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96 \xEF\xBF\xBE \xEF\xBF\xBD ?");
    return text;
}

// The name becomes the test's suffix through the lambda at the end of the table, so it must be
// unique and made of letters and digits.
struct AnswerJsonCase {
    const char *name;
    QJsonObject object;
};

class AnswerJson : public ::testing::TestWithParam<AnswerJsonCase> {};

TEST_P(AnswerJson, WritesWhatQtWrites) {
    EXPECT_EQ(compactAnswerJson(GetParam().object), qtCompact(GetParam().object));
}

// EveryEscape uses the same text as a value and as a key, since both need escaping. In
// LoneSurrogates, 0xD83E and 0xDD16 stand alone first, then together as U+1F916. 1 << 62 is beyond
// the 2^53 up to which a double holds every integer.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerJson,
    ::testing::Values(
        AnswerJsonCase{"Empty", {}},
        AnswerJsonCase{"Success", {{"ok", true}, {"result", QJsonObject{{"path", "/a b/c.html"}, {"size", 12}}}}},
        AnswerJsonCase{"Failure", {{"ok", false}, {"error", QJsonObject{{"code", "x"}, {"message", "Can't \"y\"."}}}}},
        AnswerJsonCase{"EveryEscape", {{"text", everyAsciiAndSomeMore()}, {everyAsciiAndSomeMore(), 1}}},
        AnswerJsonCase{"LoneSurrogates",
                       {{"high", QString(QChar(0xD83E)) + "a?"}, {"low", QString(QChar(0xDD16))},
                        {"pair", QString::fromUtf16(u"\U0001F916")}}},
        AnswerJsonCase{"Numbers",
                       {{"list", QJsonArray{0, -1, qint64(1) << 62, std::numeric_limits<qint64>::min(), 2.5, -0.0,
                                            1e300, 1.0 / 3, 0.1}}}},
        AnswerJsonCase{"NotFinite", {{"list", QJsonArray{std::nan(""), std::numeric_limits<double>::infinity()}}}},
        AnswerJsonCase{"Literals", {{"list", QJsonArray{true, false, QJsonValue::Null}}}},
        AnswerJsonCase{"Nesting",
                       {{"a", QJsonArray{QJsonArray{}, QJsonObject{}, QJsonObject{{"b", QJsonArray{QJsonObject{}}}}}}}},
        AnswerJsonCase{"AsciiStoredBase64",
                       {{"contentBase64", QCborValue(QLatin1StringView("AAEC/+==")).toJsonValue()}}},
        AnswerJsonCase{"LatinStoredText", {{"text", QCborValue(QLatin1StringView("caf\xE9 ?")).toJsonValue()}}}),
    [](const auto &info) { return std::string(info.param.name); });

// A long Base64 text and a long text with escapes throughout.
TEST(AnswerJsonLarge, LongTextsAreWrittenWhole) {
    std::mt19937 random(39);
    // One byte more than a multiple of three makes the Base64 end in "==": 3,145,729 bytes give
    // 1,048,577 groups, or 4,194,308 characters.
    QByteArray bytes(3 * 1024 * 1024 + 1, Qt::Uninitialized);
    for (char &byte : bytes) byte = static_cast<char>(random());
    const QByteArray base64 = bytes.toBase64();
    QString text;
    // Values below 0x300 mix control characters and quotes with two-byte UTF-8, but hold no
    // surrogates, so the text can survive the round trip below.
    for (int i = 0; i < 200000; ++i) text += QChar(char16_t(random() % 0x300));
    const QJsonObject answer{{"ok", true},
                             {"result", QJsonObject{{"contentBase64", QCborValue(QLatin1StringView(base64)).toJsonValue()},
                                                    {"text", text}}}};
    const QByteArray json = compactAnswerJson(answer);
    EXPECT_EQ(json, qtCompact(answer));
    EXPECT_EQ(QJsonDocument::fromJson(json).object(), answer);
}

// Fixed seeds: random answers with hostile strings (control characters,
// quotes, question marks, replacement characters, lone and paired
// surrogates) are written exactly as Qt writes them.
TEST(AnswerJsonFuzz, SameBytesAsQtForRandomAnswers) {
    static const char16_t awkward[] = {0x00, 0x08, 0x09, 0x0A, 0x0D, 0x1F, '"', '\\', '/', '?', 0x7F,
                                       0xE9, 0xFFFD, 0xFFFE, 0xD83E, 0xDD16, 0xDBFF, 0xDC00};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        const auto pick = [&random](unsigned n) { return random() % n; };
        // Zero to nine characters, about a third from the awkward list, the rest 0x20 to 0x7E.
        // Neighbouring picks can form a surrogate pair or leave a half alone.
        const auto text = [&] {
            QString s;
            for (unsigned n = pick(10); n > 0; --n)
                s += pick(3) == 0 ? QChar(awkward[pick(std::size(awkward))]) : QChar(char16_t(0x20 + pick(0x5F)));
            return s;
        };
        std::function<QJsonValue(int)> value = [&](int depth) -> QJsonValue {
            // Past depth 3 only cases 0 to 4 can come up, none of which recurses, so the nesting
            // ends.
            switch (pick(depth > 3 ? 5u : 7u)) {
            case 0: return text();
            // The temporary byte array lives until the end of the statement, so the view stays
            // valid while the value is built.
            case 1: return QCborValue(QLatin1StringView(text().toLatin1())).toJsonValue();
            case 2: return qint64(random()) - qint64(random());
            case 3: return double(random()) / double(1 + random());
            case 4: return pick(2) == 0 ? QJsonValue(true) : QJsonValue(QJsonValue::Null);
            case 5: {
                QJsonArray array;
                for (unsigned n = pick(4); n > 0; --n) array.append(value(depth + 1));
                return array;
            }
            default: {
                QJsonObject object;
                for (unsigned n = pick(4); n > 0; --n) object.insert(text(), value(depth + 1));
                return object;
            }
            }
        };
        const QJsonObject answer{{"ok", true}, {"result", value(0)}};
        ASSERT_EQ(compactAnswerJson(answer), qtCompact(answer)) << "seed " << seed;
    }
}

} // namespace
