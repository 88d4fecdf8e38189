/*
 * Checks the exact bytes the JSON writer produces and how strictly dates, UUIDs and binary data
 * are read back.
 */
#include "platform/json_coding.h"

#include <gtest/gtest.h>

TEST(JsonCoding, writesTheCoderForm) {
    const QUuid id = QUuid::fromString(QStringLiteral("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}"));
    // One and a half seconds after the start of 2001 in UTC, the moment dates are counted from, so
    // it is written as 1.5.
    const QDateTime when(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
    json::Object o{
        {"z", "a/b \"q\" \\ \n\t\x01 é"},
        {"id", json::uuidText(id)},
        {"n", 42},
        {"d", json::date(when)},
        {"bytes", json::data(QByteArray("\x00\xff", 2))},
        {"list", json::Array{true, nullptr, 1.25}},
    };
    // Compared byte for byte: members keep the order they were given in, slashes are escaped,
    // UUIDs are in capitals and é stays as UTF-8.
    EXPECT_EQ(json::encode(o),
              QByteArray("{\"z\":\"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 \xc3\xa9\",\"id\":\"6F9619FF-8B86-D011-B42D-"
                         "00CF4FC964FF\",\"n\":42,\"d\":1.5,\"bytes\":\"AP8=\",\"list\":[true,null,1.25]}"));
}

TEST(JsonCoding, readsDatesUuidsAndData) {
    // The distant past (0000-12-30; year 0 is 1 BC, Qt's year -1) survives a round trip.
    EXPECT_EQ(json::readDate(QJsonValue(-63114076800.0))->date(), QDate(-1, 12, 30));
    EXPECT_EQ(json::secondsSinceReferenceDate(*json::readDate(QJsonValue(-63114076800.0))), -63114076800.0);
    // Zero is the start of 2001, which is 978307200 in Unix time.
    EXPECT_EQ(json::readDate(QJsonValue(0))->toSecsSinceEpoch(), 978307200);
    EXPECT_FALSE(json::readDate(QJsonValue(QStringLiteral("0"))));
    EXPECT_TRUE(json::readUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00cf4fc964ff")));
    EXPECT_FALSE(json::readUuid(QStringLiteral("{6f9619ff-8b86-d011-b42d-00cf4fc964ff}")));
    EXPECT_FALSE(json::readUuid(QStringLiteral("not-a-uuid")));
    // The length is given because the first byte is zero and would end a C string.
    EXPECT_EQ(json::readData(QJsonValue(QStringLiteral("AP8="))), QByteArray("\x00\xff", 2));
    EXPECT_FALSE(json::readData(QJsonValue(QStringLiteral("A*=="))));
}
