/*
 * Checks how per-site publishing settings are kept as one JSON value in the preferences, read back
 * and cleaned up. A change goes through the store, which rewrites the whole value and signals,
 * while the static load reads the same value without a store; the tests compare both with the raw
 * bytes under the key. Reading is all or nothing, and the first change after a failed read
 * overwrites what was there. Normalizing a typed base URL is separate and needs no preferences.
 */
#include "platform/preferences.h"
#include "publishing/site_settings_store.h"
#include "support/test_environment.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

class SiteSettingsStoreTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        prefs = &Preferences::standard();
    }
    // An absent value reads as empty bytes, so it can't be mistaken for a stored empty object,
    // "{}".
    QByteArray stored() const { return prefs->dataValue(TRVSiteSettingsStore::preferenceKey).value_or(QByteArray()); }
    Preferences *prefs = nullptr;
};

TEST_F(SiteSettingsStoreTest, storedFormIsExact_andDefaultsAreRemoved) {
    TRVSiteSettingsStore store(*prefs);
    EXPECT_EQ(store.settings("p:X"), TRVSiteSettings{});
    store.setSettings({"https://example.com/site", true, 8080}, "p:B");
    // Differs from the defaults only in the flag, yet the entry is kept and written with all three
    // members.
    store.setSettings({"", false, 8080}, "c:A");
    store.setSettings({"", true, 8081}, "p:C");
    // Written in the order p:B, c:A, p:C but stored sorted by key; the members keep a fixed order
    // and slashes are escaped. Comparing bytes pins all of this.
    EXPECT_EQ(stored(), QByteArray("{\"c:A\":{\"baseURL\":\"\",\"useLocalServer\":false,\"previewPort\":8080},"
                                   "\"p:B\":{\"baseURL\":\"https:\\/\\/example.com\\/site\",\"useLocalServer\":true,"
                                   "\"previewPort\":8080},"
                                   "\"p:C\":{\"baseURL\":\"\",\"useLocalServer\":true,\"previewPort\":8081}}"));
    EXPECT_EQ(TRVSiteSettingsStore::load(*prefs), store.sites());

    // Created after the first three writes, so it counts only the three resets below.
    QSignalSpy changed(&store, &TRVSiteSettingsStore::sitesChanged);
    store.setSettings(TRVSiteSettings{}, "p:C");
    store.setSettings(TRVSiteSettings{}, "c:A");
    store.setSettings(TRVSiteSettings{}, "p:B");
    EXPECT_EQ(stored(), QByteArray("{}"));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(store.settings("p:C"), TRVSiteSettings{});

    store.setSettings({"   ", true, 8080}, "p:D");
    EXPECT_EQ(store.sites().value("p:D").baseURL, "   ") << "blanks are not empty to the store";
}

struct SitesLoadCase {
    const char *json;
    std::optional<TRVSiteSettings> entry;
    const char *what;
};

TEST_F(SiteSettingsStoreTest, readingEntries) {
    const std::vector<SitesLoadCase> cases = {
        {R"({"k":{"baseURL":"x","useLocalServer":false}})", TRVSiteSettings{"x", false, 8080}, "no port: 8080"},
        {R"({"k":{"useLocalServer":null,"previewPort":9000}})", TRVSiteSettings{"", true, 9000}, "null: true"},
        {R"({"k":{"baseURL":"y","extra":[1]}})", TRVSiteSettings{"y", true, 8080}, "an extra member"},
        {R"({"k":{"previewPort":"8080"}})", std::nullopt, "a port written as text"},
        {R"({"k":{"previewPort":80.5}})", std::nullopt, "a fractional port"},
        {R"({"k":{"useLocalServer":"yes"}})", std::nullopt, "a text Boolean"},
        {R"(["k"])", std::nullopt, "not an object"},
    };
    for (const SitesLoadCase &c : cases) {
        prefs->setData(TRVSiteSettingsStore::preferenceKey, QByteArray(c.json));
        const TRVSiteSettingsMap map = TRVSiteSettingsStore::load(*prefs);
        // No expected entry equals the defaults, which value() returns for a missing key, so a
        // lost entry can't pass. One bad member must empty the whole map.
        if (c.entry)
            EXPECT_EQ(map.value("k"), *c.entry) << c.what;
        else
            EXPECT_TRUE(map.isEmpty()) << c.what;
    }
}

// p:A could be read alone, but the text port in p:B rejects the whole value, so p:A is gone once
// p:C is written.
TEST_F(SiteSettingsStoreTest, anUnreadableValueIsReplacedByTheFirstChange) {
    prefs->setData(TRVSiteSettingsStore::preferenceKey,
                   QByteArray(R"({"p:A":{"baseURL":"https:\/\/a.example"},"p:B":{"previewPort":"1"}})"));
    TRVSiteSettingsStore store(*prefs);
    EXPECT_TRUE(store.sites().isEmpty());
    store.setSettings({"", true, 9090}, "p:C");
    EXPECT_EQ(stored(), QByteArray("{\"p:C\":{\"baseURL\":\"\",\"useLocalServer\":true,\"previewPort\":9090}}"));
}

struct BaseURLCase {
    const char *typed;
    const char *expected; // nullptr: none
};

// Blanks are trimmed, scheme and host lowercased and an empty path becomes "/". Another scheme, no
// scheme or no host gives no URL.
TEST(SiteSettings, normalizedBaseURL) {
    const std::vector<BaseURLCase> cases = {
        {"  https://example.com/site/ \n", "https://example.com/site/"},
        {"HTTP://Example.com", "http://example.com/"},
        {"https://example.com", "https://example.com/"},
        {"ftp://example.com", nullptr},
        {"file:///tmp", nullptr},
        {"example.com", nullptr},
        {"http://", nullptr},
        {"   ", nullptr},
        {"", nullptr},
    };
    for (const BaseURLCase &c : cases) {
        const auto url = TRVSiteSettings::normalizedBaseURL(QString::fromUtf8(c.typed));
        if (!c.expected)
            EXPECT_FALSE(url) << c.typed;
        else
            EXPECT_EQ(url.value_or(QUrl()).toString(), QString(c.expected)) << c.typed;
    }
}
