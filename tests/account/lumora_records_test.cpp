/*
 * Checks two readers with opposite tempers. The remembered account is written as compact JSON with
 * a fixed key order and read back strictly: one missing, unknown or wrongly typed value rejects
 * the whole record. A profile from the service is read leniently: a bad entry or field is dropped
 * or left empty and the rest is kept. The tables pair small JSON texts with the outcome each must
 * give.
 */
#include "account/lumora_records.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace Lumora;

namespace {

// Text that doesn't parse, or isn't an object, comes out as an empty object, so a typo in a test's
// JSON shows up as missing fields.
QJsonObject object(const char *json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

TEST(LumoraRecords, theRememberedAccountIsWrittenWithSortedKeysAndReadBackStrictly) {
    Account minimal;
    minimal.provider = Provider::google;
    minimal.signedInAt = QDateTime::fromString("2026-03-04T05:06:07.890Z", Qt::ISODateWithMs);
    // Unset optional fields are left out and not written as null, and the .890 of the time is
    // dropped.
    EXPECT_EQ(encodeAccount(minimal), R"({"provider":"google","signedInAt":"2026-03-04T05:06:07Z"})");

    Account full = minimal;
    full.provider = Provider::apple;
    full.accountID = "acc_1";
    full.method = "apple";
    full.relay = true;
    full.displayName = "Ada";
    full.email = "a/b@example.org";
    full.appleUserID = "0001.abc";
    full.methods = QStringList{"apple", "email"};
    // Compared character for character, including the slash of the address written as \/.
    EXPECT_EQ(encodeAccount(full),
              R"({"accountID":"acc_1","appleUserID":"0001.abc","displayName":"Ada","email":"a\/b@example.org",)"
              R"("method":"apple","methods":["apple","email"],"provider":"apple","relay":true,)"
              R"("signedInAt":"2026-03-04T05:06:07Z"})");
    // Encoding keeps whole seconds only. With the 890 ms still in place the account read back
    // would differ from the one written.
    full.signedInAt = full.signedInAt.addMSecs(-890);
    EXPECT_EQ(decodeAccount(encodeAccount(full)), full);

    struct Case {
        const char *json;
        bool reads;
    };
    // A null optional field counts as absent, while one of the wrong type fails the record, down
    // to a single number among the methods. The time must be whole seconds ending in Z: a
    // fraction, an offset such as +01:00, month 13 or a bare number is refused.
    const QList<Case> cases{
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07Z"})", true},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07Z","email":null,"relay":null})", true},
        {R"({"provider":"email"})", false},
        {R"({"signedInAt":"2026-03-04T05:06:07Z"})", false},
        {R"({"provider":"yahoo","signedInAt":"2026-03-04T05:06:07Z"})", false},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07.5Z"})", false},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07+01:00"})", false},
        {R"({"provider":"email","signedInAt":"2026-13-04T05:06:07Z"})", false},
        {R"({"provider":"email","signedInAt":757000000})", false},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07Z","relay":"yes"})", false},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07Z","email":5})", false},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07Z","methods":["email",1]})", false},
        {R"({"provider":"email","signedInAt":"2026-03-04T05:06:07Z","methods":"email"})", false},
        {R"(not json)", false},
        {R"([])", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(decodeAccount(c.json).has_value(), c.reads);
    }
}

TEST(LumoraRecords, profileAndDevices) {
    const QString me = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    const Profile p = readProfile(object(R"({
        "account": {"id": "acc_7", "name": "Ada", "relay": false, "methods": ["email", "apple"],
                    "createdAt": "2024-01-02T03:04:05.678+02:00"},
        "apps": [{"slug": "corvallo"}, {"name": "No slug"}, {"slug": "x", "name": "Ex"}, 5],
        "devices": [
            {"id": "0F8FAD5B-D9CB-469F-A165-70867728950E", "name": 7, "lastSeenAt": "2024-01-02T03:04:05Z"},
            {"id": "0f8fad5b-d9cb-469f-a165-70867728950e", "current": false, "lastSeenAt": "2024-01-02"},
            {"name": "no id"},
            {"id": "other", "platform": "linux", "current": true, "lastSeenAt": "2024-01-02T03:04:05.1Z"}
        ],
        "email": {"general": true},
        "accountUrl": "https://lumora.example/account"
    })"),
                                  me);
    ASSERT_TRUE(p.account);
    EXPECT_EQ(p.account->id, "acc_7");
    EXPECT_EQ(p.account->relay, false);
    EXPECT_EQ(p.account->methods, (QStringList{"email", "apple"}));
    ASSERT_TRUE(p.account->createdAt);
    // 03:04:05.678 at +02:00 is 01:04:05.678 in UTC; unlike the remembered account, a profile
    // accepts offsets and fractions.
    EXPECT_EQ(p.account->createdAt->toUTC().toString(Qt::ISODateWithMs), "2024-01-02T01:04:05.678Z");
    // Of four entries, the one without a slug and the number 5 are dropped. An app without a name
    // takes its slug as the name.
    ASSERT_EQ(p.apps.size(), 2);
    EXPECT_EQ(p.apps[0], (Profile::App{"corvallo", "corvallo"}));
    EXPECT_EQ(p.apps[1], (Profile::App{"x", "Ex"}));
    // Only the entry without an id is dropped; a device with an unusable name or date stays, with
    // that field empty.
    ASSERT_EQ(p.devices.size(), 3);
    EXPECT_TRUE(p.devices[0].current) << "this installation's id in another letter case";
    EXPECT_EQ(p.devices[0].name, "");
    EXPECT_TRUE(p.devices[0].lastSeenAt);
    // The id equals this installation's exactly, yet the explicit "current": false wins. The id is
    // compared only when the flag is absent, as in the first device; the third is current by its
    // flag despite a foreign id.
    EXPECT_FALSE(p.devices[1].current);
    EXPECT_FALSE(p.devices[1].lastSeenAt) << "a bare calendar date";
    EXPECT_TRUE(p.devices[2].current);
    EXPECT_EQ(p.devices[2].platform, "linux");
    EXPECT_TRUE(p.devices[2].lastSeenAt);
    EXPECT_TRUE(p.emailGeneral);
    EXPECT_EQ(p.accountUrl, QUrl("https://lumora.example/account"));

    struct Case {
        const char *json;
        bool hasAccount;
        // The expected count, checked only when an account was read. A single non-string among the
        // methods empties the list but keeps the account.
        qsizetype methods;
        bool emailGeneral;
    };
    // An id of "usr_1" or a number gives no account, while "acc_1" gives one. The email flag needs
    // a real true: the text "yes" reads as false.
    const QList<Case> cases{
        {R"({"account":{"id":"usr_1"}})", false, 0, false},
        {R"({"account":{"id":5}})", false, 0, false},
        {R"({"account":"acc_1"})", false, 0, false},
        {R"({"account":{"id":"acc_1","methods":["email",3]}})", true, 0, false},
        {R"({"account":{"id":"acc_1","methods":["email"]},"email":{"general":"yes"}})", true, 1, false},
        {R"({"email":true})", false, 0, false},
        {R"({"apps":{},"devices":"x","email":{"general":false}})", false, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const Profile read = readProfile(object(c.json), me);
        EXPECT_EQ(read.account.has_value(), c.hasAccount);
        if (read.account) { EXPECT_EQ(read.account->methods.size(), c.methods); }
        EXPECT_EQ(read.emailGeneral, c.emailGeneral);
        // Holds for every case, including the one where apps is an object and devices a text.
        EXPECT_TRUE(read.apps.isEmpty());
        EXPECT_TRUE(read.devices.isEmpty());
    }
}
