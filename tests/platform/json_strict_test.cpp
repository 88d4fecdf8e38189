/*
 * Checks JSON readers that tell a missing member from one of the wrong type, where Qt's own
 * conversions would quietly give a default. The field readers return a value together with its
 * presence, and the tests run them over tables of small documents. The optional and required
 * readers throw an error that names the member instead.
 */
#include "platform/json_strict.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// Text that doesn't parse gives an empty object, so a typing error in a test's JSON shows up as
// absent members.
QJsonObject parse(const char *text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

} // namespace

TEST(JsonStrict, tellsAbsentNullWrongTypeAndPresentApart) {
    const QJsonObject o = parse(R"({"s":"x","n":null,"i":3,"f":2.5,"b":false,"a":[1],"o":{}})");
    struct Case {
        const char *key;
        JsonStrict::Presence string, integer, boolean, array, object;
    };
    using P = JsonStrict::Presence;
    // Each row holds the expected result of the five readers for one member. A null counts as
    // absent for all of them, and 2.5 is the wrong type even for the integer reader.
    const Case cases[] = {
        {"missing", P::absent, P::absent, P::absent, P::absent, P::absent},
        {"n", P::absent, P::absent, P::absent, P::absent, P::absent},
        {"s", P::present, P::wrongType, P::wrongType, P::wrongType, P::wrongType},
        {"i", P::wrongType, P::present, P::wrongType, P::wrongType, P::wrongType},
        {"f", P::wrongType, P::wrongType, P::wrongType, P::wrongType, P::wrongType},
        {"b", P::wrongType, P::wrongType, P::present, P::wrongType, P::wrongType},
        {"a", P::wrongType, P::wrongType, P::wrongType, P::present, P::wrongType},
        {"o", P::wrongType, P::wrongType, P::wrongType, P::wrongType, P::present},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        EXPECT_EQ(JsonStrict::stringField(o, key).presence, c.string);
        EXPECT_EQ(JsonStrict::integerField(o, key).presence, c.integer);
        EXPECT_EQ(JsonStrict::boolField(o, key).presence, c.boolean);
        EXPECT_EQ(JsonStrict::arrayField(o, key).presence, c.array);
        EXPECT_EQ(JsonStrict::objectField(o, key).presence, c.object);
    }
    EXPECT_EQ(JsonStrict::stringField(o, "s").value, "x");
    EXPECT_EQ(JsonStrict::numberField(o, "f").value, 2.5);
}

TEST(JsonStrict, integersAreWholeAndWithinRange) {
    struct Case {
        const char *json;
        bool accepted;
        qint64 value;
    };
    // What counts is the value, not the spelling: 2.0 is accepted as 2. 2147483648 is one above
    // the largest int and is refused, as are fractions, strings and booleans.
    const Case cases[] = {
        {R"({"v":0})", true, 0},
        {R"({"v":-7})", true, -7},
        {R"({"v":2.0})", true, 2},
        {R"({"v":2147483647})", true, 2147483647},
        {R"({"v":2147483648})", false, 0},
        {R"({"v":2.5})", false, 0},
        {R"({"v":-0.5})", false, 0},
        {R"({"v":1e300})", false, 0},
        {R"({"v":"3"})", false, 0},
        {R"({"v":true})", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto field = JsonStrict::integerField(parse(c.json), "v", std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max());
        EXPECT_EQ(field.isPresent(), c.accepted);
        // A refused number is reported as the wrong type, never as absent, so a caller can't
        // mistake it for a member left out.
        EXPECT_EQ(field.isWrongType(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(field.value, c.value);
        }
    }
    // This is 2^53 + 1, which a double can't hold exactly. Without explicit bounds it must still
    // be accepted, and only its presence is checked, not its value.
    EXPECT_EQ(JsonStrict::integerField(parse(R"({"v":9007199254740993})"), "v").presence,
              JsonStrict::Presence::present);
}

TEST(JsonStrict, optionalAndRequiredReadersThrowWithTheMembersName) {
    const QJsonObject o = parse(R"({"type":"error","line":2.5,"gone":null})");
    EXPECT_EQ(JsonStrict::requiredString(o, "type"), "error");
    EXPECT_EQ(JsonStrict::optionalString(o, "gone"), std::nullopt);
    EXPECT_EQ(JsonStrict::optionalInteger(o, "missing"), std::nullopt);
    // Caught by hand because the key and the text are checked too. ADD_FAILURE marks the case
    // where nothing was thrown.
    try {
        JsonStrict::optionalInteger(o, "line");
        ADD_FAILURE() << "2.5 read as an integer";
    } catch (const JsonStrict::Error &e) {
        EXPECT_EQ(e.key(), "line");
        EXPECT_STREQ(e.what(), "The member \"line\" must be a whole number.");
    }
    try {
        // The same null that reads as no value through the optional reader is an error for the
        // required one.
        JsonStrict::requiredString(o, "gone");
        ADD_FAILURE() << "a null read as present";
    } catch (const JsonStrict::Error &e) {
        EXPECT_STREQ(e.what(), "The member \"gone\" is missing.");
    }
    // The element is the number 1 where an object is wanted.
    EXPECT_THROW(JsonStrict::objectElement(QJsonArray{1}, 0, "messages"), JsonStrict::Error);
}
