#include "raw_arguments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <random>

namespace {

// params.arguments as the parser reads the whole message.
QJsonValue parsedArguments(const QByteArray &message) {
    return QJsonDocument::fromJson(message).object().value("params").toObject().value("arguments");
}

struct RawArgumentsCase {
    const char *name;
    const char *message;
    bool raw; // whether the bytes are taken as they are
};

class RawArguments : public ::testing::TestWithParam<RawArgumentsCase> {};

TEST_P(RawArguments, AreTheBytesOfTheMemberTheParserKept) {
    const QByteArray message = GetParam().message;
    ASSERT_FALSE(QJsonDocument::fromJson(message).isNull()) << "the case must be valid JSON";
    const std::optional<QByteArrayView> raw = rawToolArguments(message);
    ASSERT_EQ(raw.has_value(), GetParam().raw);
    if (raw) {
        EXPECT_EQ(QJsonDocument::fromJson(raw->toByteArray()).object(), parsedArguments(message).toObject());
    }
}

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
            const QByteArray earlier = R"("arguments" :{"earlier":[1,{"a":"}"}]},)";
            line.replace(R"("params":{)", R"("params":{)" + earlier);
            line.replace(R"("params": {)", R"("params": {)" + earlier);
        }

        ASSERT_FALSE(QJsonDocument::fromJson(line).isNull()) << line.toStdString();
        const std::optional<QByteArrayView> raw = rawToolArguments(line);
        ASSERT_TRUE(raw) << "seed " << seed << ": " << line.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(raw->toByteArray()).object(), arguments) << "seed " << seed;
        EXPECT_EQ(parsedArguments(line).toObject(), arguments) << "seed " << seed;
    }
}

} // namespace
