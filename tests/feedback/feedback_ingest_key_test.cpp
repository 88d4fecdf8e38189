// The app key kept in the real test keyring (a Secret Service session):
// read once at launch, moved there from the preferences, never used when it
// couldn't be sent in a header.
#include "feedback/feedback_payload.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Both names have to be the ones loadFeedbackIngestKey reads, or the tests would store keys that
// it never finds.
const QString kIngestKeyTestAccount = QStringLiteral("feedback.ingestKey");
const QString kIngestKeyTestPreference = QStringLiteral("TRVFeedbackIngestKey");

// What is in the keyring outlasts a test, so the key is deleted on both sides of each one.
class FeedbackIngestKeyringTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The delete must also report success when no key is stored, as the "absent" rows need
        // too.
        ASSERT_TRUE(keychainDelete(keychainQuery(kIngestKeyTestAccount)));
    }
    void TearDown() override {
        keychainDelete(keychainQuery(kIngestKeyTestAccount));
        IsolatedTest::TearDown();
    }
};

} // namespace

TEST_F(FeedbackIngestKeyringTest, storedKeyIsUsed_absentOrUnfitKeyGivesTheBuiltInOne) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Nothing has been read from the keyring yet in this process.
    const QString builtIn = feedbackIngestKey();
    struct Case {
        const char *label;
        // No value means that the key is deleted before loading, which differs from storing a
        // blank one.
        std::optional<QString> stored;
        QString expected;
    };
    const QString good = QStringLiteral("0123456789abcdef0123456789abcdef");
    // The order matters: refused keys come after accepted ones, so a key left over from the row
    // before would show up as a wrong result. White space around a key is trimmed, but a line
    // break inside it survives trimming and rules the key out. 256 characters are still accepted,
    // 257 are not.
    const Case cases[] = {
        {"absent", std::nullopt, builtIn},
        {"stored", good, good},
        {"stored with spaces and a line break around it", QStringLiteral("  ") + good + QStringLiteral(" \n"), good},
        {"a header injection", good + QStringLiteral("\r\nX-Other: 1"), builtIn},
        {"a space inside", QStringLiteral("0123456789abcdef 0123456789abcdef"), builtIn},
        {"non-ASCII", QStringLiteral("0123456789abcdef0123456789abcdé"), builtIn},
        {"a tab inside", QStringLiteral("0123456789abcdef\t0123456789abcdef"), builtIn},
        {"a control character", good + QChar(0x7F), builtIn},
        {"spaces only", QStringLiteral(" \t "), builtIn},
        {"256 characters", QString(256, QLatin1Char('k')), QString(256, QLatin1Char('k'))},
        {"257 characters", QString(257, QLatin1Char('k')), builtIn},
        {"absent again", std::nullopt, builtIn},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.stored)
            keychainSave(*c.stored, kIngestKeyTestAccount);
        else
            ASSERT_TRUE(keychainDelete(keychainQuery(kIngestKeyTestAccount)));
        // feedbackIngestKey gives the result of the latest load, so each row loads again after
        // changing the keyring.
        runTask(loadFeedbackIngestKey());
        EXPECT_EQ(feedbackIngestKey(), c.expected);
    }
}

TEST_F(FeedbackIngestKeyringTest, aKeyLeftInThePreferencesMovesToTheKeyring) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const QString key = QStringLiteral("fedcba9876543210fedcba9876543210");
    // The surrounding space and line break must not reach the keyring; the key is expected there
    // trimmed.
    Preferences::standard().setString(kIngestKeyTestPreference, QStringLiteral(" ") + key + QStringLiteral("\n"));
    runTask(loadFeedbackIngestKey());
    EXPECT_FALSE(Preferences::standard().contains(kIngestKeyTestPreference));
    EXPECT_EQ(keychainRead(kIngestKeyTestAccount), key);
    EXPECT_EQ(feedbackIngestKey(), key);
    // Written out first, so that the search below looks at the current preferences and not at an
    // older file.
    Preferences::standard().flush();
    QFile file(Preferences::standardFilePath());
    // If no file can be opened there is no text to search, and the check is passed over.
    if (file.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(file.readAll().contains(key.toLatin1())) << "no copy left on disk";
    }

    // Only white space: removed, nothing stored, the key in the keyring stays.
    Preferences::standard().setString(kIngestKeyTestPreference, QStringLiteral(" \t\n"));
    // This load starts with the key from the first half still in the keyring, which a blank
    // preference must neither overwrite nor delete.
    runTask(loadFeedbackIngestKey());
    EXPECT_FALSE(Preferences::standard().contains(kIngestKeyTestPreference));
    EXPECT_EQ(keychainRead(kIngestKeyTestAccount), key);
    EXPECT_EQ(feedbackIngestKey(), key);
}
