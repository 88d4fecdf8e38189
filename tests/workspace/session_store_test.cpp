/*
 * Checks the session store against the standard preferences, both through what it returns and
 * through the exact bytes it leaves under its preference key. The fixture counts change notices
 * for that key, which lets a test tell a skipped write from a repeated one. Tests of recording
 * start from a store object and read the bytes back, while tests of loading put raw JSON under the
 * key first and then read it, by the static load or by constructing a store.
 */
#include "platform/preferences.h"
#include "support/test_environment.h"
#include "workspace/session_store.h"

#include <gtest/gtest.h>

namespace {
const QUuid kA = QUuid::fromString(QStringLiteral("aaaaaaaa-1111-4111-8111-111111111111"));
const QUuid kB = QUuid::fromString(QStringLiteral("bbbbbbbb-2222-4222-8222-222222222222"));
} // namespace

class SessionStoreTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        prefs = &Preferences::standard();
        QObject::connect(prefs, &Preferences::changed, [this](const QString &key) {
            // Notices for other preference keys are left out, so the counts below measure session
            // writes alone.
            if (key == QLatin1String(TRVSessionStore::preferenceKey)) ++writes;
        });
    }
    // A key that was never written reads as empty bytes, which keeps it distinct from a store that
    // was emptied and holds {}.
    QByteArray stored() const { return prefs->dataValue(TRVSessionStore::preferenceKey).value_or(QByteArray()); }

    Preferences *prefs = nullptr;
    int writes = 0;
};

TEST_F(SessionStoreTest, storedFormIsExact) {
    TRVSessionStore store(*prefs);
    // kB goes in first, yet kA comes first in the expected bytes: entries are ordered by key, not
    // by time. The paths inside an entry keep the order given.
    store.record({"/p/b/index.html", "/p/b/css/site.css"}, QString("/p/b/css/site.css"), kB);
    store.record({"/p/a/x.html"}, std::nullopt, kA);
    EXPECT_EQ(stored(), QByteArray("{\"AAAAAAAA-1111-4111-8111-111111111111\":{\"openPaths\":[\"\\/p\\/a\\/x.html\"]},"
                                   "\"BBBBBBBB-2222-4222-8222-222222222222\":{\"openPaths\":[\"\\/p\\/b\\/index.html\","
                                   "\"\\/p\\/b\\/css\\/site.css\"],\"selectedPath\":\"\\/p\\/b\\/css\\/site.css\"}}"));
    EXPECT_EQ(TRVSessionStore::load(*prefs), store.sessions());
}

TEST_F(SessionStoreTest, recordingWritesOnlyChanges) {
    TRVSessionStore store(*prefs);
    store.record({}, QString("/ignored"), kA);
    EXPECT_EQ(writes, 0) << "an empty recording without an entry writes nothing";

    // From here the running count is 1 for this pair, 2 without the selection, 3 for the selection
    // outside the list, and 4 for the removal.
    store.record({"/p/a/x.html"}, QString("/p/a/x.html"), kA);
    store.record({"/p/a/x.html"}, QString("/p/a/x.html"), kA);
    EXPECT_EQ(writes, 1) << "an equal session writes nothing";

    store.record({"/p/a/x.html"}, std::nullopt, kA);
    EXPECT_EQ(writes, 2) << "the selection is part of the session";

    store.record({"/p/a/x.html"}, QString("/elsewhere.html"), kA);
    EXPECT_EQ(store.session(kA)->selectedPath, QString("/elsewhere.html")) << "stored as given";

    store.record({}, std::nullopt, kA);
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(store.session(kA), std::nullopt);
    EXPECT_EQ(stored(), QByteArray("{}"));

    store.forget(kA);
    EXPECT_EQ(writes, 4) << "forgetting nothing saves nothing";
    // Recording again is the fifth write and forgetting an entry that exists is the sixth.
    store.record({"/p/a/x.html"}, std::nullopt, kA);
    store.forget(kA);
    EXPECT_EQ(writes, 6);
}

struct SessionLoadCase {
    const char *json;
    int count;
    const char *what;
};

// One bad entry discards its sound neighbours too: in the second case K is valid, but L has no
// openPaths, so the result is 0 sessions and not 1.
TEST_F(SessionStoreTest, loadingIsWholeOrNothing) {
    const std::vector<SessionLoadCase> cases = {
        {R"({"K":{"selectedPath":null,"openPaths":["/a"],"extra":1}})", 1, "null selection, plain slashes, extra key"},
        {R"({"K":{"openPaths":["\/a"]},"L":{"selectedPath":"\/a"}})", 0, "one session without openPaths"},
        {R"({"K":{"openPaths":[1]}})", 0, "a path that is no text"},
        {R"({"K":{"openPaths":[],"selectedPath":3}})", 0, "a selection that is no text"},
        {R"(["K"])", 0, "not an object"},
    };
    for (const SessionLoadCase &c : cases) {
        prefs->setData(TRVSessionStore::preferenceKey, QByteArray(c.json));
        EXPECT_EQ(TRVSessionStore::load(*prefs).size(), c.count) << c.what;
    }
    prefs->setData(TRVSessionStore::preferenceKey, QByteArray(R"({"K":{"openPaths":[]}})"));
    EXPECT_EQ(TRVSessionStore::load(*prefs).value("K").openPaths.size(), 0) << "an empty stored list is read as it is";
}

// Keys are matched as text. The store writes identifiers in upper case, so a lower-case key loads
// as a session but a lookup by the same identifier misses it.
TEST_F(SessionStoreTest, aLowerCaseKeyIsNotFound) {
    prefs->setData(TRVSessionStore::preferenceKey,
                   QByteArray(R"({"aaaaaaaa-1111-4111-8111-111111111111":{"openPaths":["\/a"]}})"));
    TRVSessionStore store(*prefs);
    EXPECT_EQ(store.sessions().size(), 1);
    EXPECT_EQ(store.session(kA), std::nullopt);
}
