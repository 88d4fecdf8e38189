// The AI key tools, called over 127.0.0.1 by curl, against the real keyring
// that the test session runs, checked with secret-tool.

#include "tool_call_fixture.h"

#include "ai/ai_service.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"

#include <QProcess>

namespace {

// The secret stored under the account, as secret-tool finds it; empty when none.
QByteArray keyringSecret(const QString &account) {
    // Asks a separate program, so the check doesn't rely on the application's own keyring code.
    // The result is also empty if the program can't be started.
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {"lookup", "service", "com.qz.int.ferrowick", "account", account});
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// How many items secret-tool finds under the account.
qsizetype keyringItems(const QString &account) {
    QProcess p;
    // Without "--all" the search would stop at the first match and a duplicate item would go
    // unnoticed. Both output streams are joined, so the count doesn't depend on which of them
    // carries the attribute lines.
    p.start(QStringLiteral("secret-tool"), {"search", "--all", "service", "com.qz.int.ferrowick", "account", account});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).count("attribute.account = ");
}

// These strings serve both as the "vendor" argument and as the end of the keyring account name.
const QStringList kEngines{"anthropic", "gemini", "apple-intelligence"};

// The keyring outlives a single test, so keys are cleared on both sides of each one. Tests that
// handle keys call through record, which gathers the answers for a final search.
class AIKeyToolsTest : public ProjectWindowToolTest {
protected:
    void SetUp() override {
        ProjectWindowToolTest::SetUp();
        // Without a keyring the tests skip; the clearing then fails quietly.
        for (const QString &engine : kEngines) call("prefs.clearAIKey", {{"vendor", engine}});
    }
    void TearDown() override {
        // Clearing goes through the tools, so it has to happen before the base class takes its
        // setup down.
        for (const QString &engine : kEngines) call("prefs.clearAIKey", {{"vendor", engine}});
        ProjectWindowToolTest::TearDown();
    }
    // Every answer, for the check that no key ever comes back.
    ToolAnswer record(const QString &tool, const QJsonObject &arguments) {
        ToolAnswer a = call(tool, arguments);
        // The result is wrapped in an object because a JSON document can't hold a bare value at
        // its top. The error message is kept too, as a key could leak there as well.
        answers += QJsonDocument(QJsonObject{{"r", a.result}}).toJson() + a.message.toUtf8();
        return a;
    }
    QJsonObject presence(const QString &engine, bool hasKey) { return {{"vendor", engine}, {"hasKey", hasKey}}; }

    // Grows over one test and starts empty in the next, since each test gets a fresh fixture
    // object.
    QByteArray answers;
};

} // namespace

TEST_F(AIKeyToolsTest, keysAreStoredInTheKeyringPerEngine_andNeverComeBack) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Empties the shared log, so the search at the end sees only lines from this test.
    TransferLog::shared().setLines({});
    for (const QString &engine : kEngines) {
        SCOPED_TRACE(engine.toStdString());
        const QString account = "apikey." + engine;
        // The last letter isn't ASCII, so the comparison with the keyring also covers the UTF-8
        // encoding. The searches for leaks use only the plain "sk-secret" start, which escaping
        // can't alter.
        const QString key = "sk-secret-" + engine + "-ä";
        EXPECT_EQ(record("prefs.hasAIKey", {{"vendor", engine}}).object(), presence(engine, false));

        // Stored trimmed, under the engine's own account; the others are untouched.
        ToolAnswer a = record("prefs.setAIKey", {{"vendor", engine}, {"key", " \t" + key + "\n"}});
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object(), presence(engine, true));
        EXPECT_EQ(keyringSecret(account), key.toUtf8());
        EXPECT_EQ(record("prefs.hasAIKey", {{"vendor", engine}}).object(), presence(engine, true));
        // The list has entries for two engines only, so both are false while the
        // "apple-intelligence" key is stored.
        EXPECT_EQ(record("prefs.get", {}).object().value("aiKeysStored").toObject(),
                  QJsonObject({{"anthropic", engine == "anthropic"}, {"gemini", engine == "gemini"}}));
        // Engines handled in earlier rounds were cleared at the end of their round, so the other
        // accounts must all be empty here.
        for (const QString &other : kEngines) {
            if (other == engine) continue;
            EXPECT_EQ(keyringSecret("apikey." + other), QByteArray()) << other.toStdString();
        }

        // A second key replaces the first.
        a = record("prefs.setAIKey", {{"vendor", engine}, {"key", key + "-2"}});
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(keyringSecret(account), (key + "-2").toUtf8());
        // The lookup returns a single secret and wouldn't show a leftover, so the items are
        // counted as well.
        EXPECT_EQ(keyringItems(account), 1);

        // Clearing twice succeeds both times.
        for (int round = 0; round < 2; ++round) {
            // The second round clears a key that is already gone, which must give the same answer
            // and not an error.
            a = record("prefs.clearAIKey", {{"vendor", engine}});
            ASSERT_TRUE(a.ok()) << a;
            EXPECT_EQ(a.object(), presence(engine, false));
            EXPECT_EQ(keyringSecret(account), QByteArray());
        }
        EXPECT_EQ(record("prefs.hasAIKey", {{"vendor", engine}}).object(), presence(engine, false));
        EXPECT_EQ(record("prefs.get", {}).object().value("aiKeysStored").toObject(),
                  QJsonObject({{"anthropic", false}, {"gemini", false}}));
    }
    EXPECT_FALSE(answers.contains("sk-secret")) << answers.toStdString();
    EXPECT_FALSE(TransferLog::shared().lines().join('\n').contains("sk-secret"));
}

TEST_F(AIKeyToolsTest, theEngineIsCheckedBeforeTheKey_andABadCallStoresNothing) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const QString unknown = "\"%1\" isn't a known AI engine: use one of anthropic, gemini, apple-intelligence.";
    // Each row gives the tool, its arguments, and the expected code and message. "gemini " with no
    // key at all must fail on the engine, which shows the order of the checks and that engine
    // names aren't trimmed. The last row has a valid engine and key but names a window that isn't
    // open, so it too must store nothing.
    const FailureCase cases[] = {
        {"prefs.hasAIKey", {}, "invalid_arguments", "\"vendor\" is required and must be a string."},
        {"prefs.hasAIKey", {{"vendor", " "}}, "invalid_arguments", "\"vendor\" can't be empty."},
        {"prefs.hasAIKey", {{"vendor", 1}}, "invalid_arguments", "\"vendor\" is required and must be a string."},
        {"prefs.hasAIKey", {{"vendor", "Anthropic"}}, "invalid_arguments", unknown.arg("Anthropic")},
        {"prefs.clearAIKey", {{"vendor", "apple intelligence"}}, "invalid_arguments", unknown.arg("apple intelligence")},
        {"prefs.setAIKey", {{"vendor", "openai"}, {"key", "sk-secret"}}, "invalid_arguments", unknown.arg("openai")},
        {"prefs.setAIKey", {{"vendor", "gemini "}}, "invalid_arguments", unknown.arg("gemini ")},
        {"prefs.setAIKey", {{"vendor", "gemini"}}, "invalid_arguments", "\"key\" is required and must be a string."},
        {"prefs.setAIKey", {{"vendor", "gemini"}, {"key", " \n\t"}}, "invalid_arguments", "\"key\" can't be empty."},
        {"prefs.setAIKey", {{"vendor", "gemini"}, {"key", 42}}, "invalid_arguments",
         "\"key\" is required and must be a string."},
        {"prefs.setAIKey", {{"vendor", "gemini"}, {"key", "sk-secret"}, {"window", "Main"}}, "not_found",
         "There is no open window with key \"Main\"."},
    };
    expectFailures(cases);
    // Looks in the keyring itself, since a refused call could still have stored its key before
    // failing.
    for (const QString &engine : kEngines) EXPECT_EQ(keyringSecret("apikey." + engine), QByteArray()) << engine.toStdString();
}

TEST_F(AIKeyToolsTest, theEngineAndModelAreTheWindowsServices_andStoringAKeyClearsItsErrorLine) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    AIService &ai = state->ai();
    // The engine and model are read from the service itself below, so it must have started first.
    ASSERT_TRUE(waitUntil([&] { return ai.hasStarted(); }));
    TransferLog::shared().setLines({});
    const QString unknown = "\"%1\" isn't a known AI engine: use one of anthropic, gemini, apple-intelligence.";
    const auto models = [](QStringList ids) { return QJsonArray::fromStringList(ids); };

    ToolAnswer a = record("prefs.set", {{"aiVendor", "gemini"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object().value("aiVendor"), "gemini");
    // Only the engine was set, so the model has to move to one of the new engine's; the first in
    // its list is expected.
    EXPECT_EQ(a.object().value("aiModel"), "gemini-2.5-pro");
    EXPECT_EQ(a.object().value("aiModelsAvailable"),
              models({"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.5-flash-lite"}));
    // The change must reach both the running service and the saved preference, not just the
    // answer.
    EXPECT_EQ(ai.vendor(), AIVendor::gemini);
    EXPECT_EQ(Preferences::standard().stringValue("ai.vendor"), "gemini");

    a = record("prefs.set", {{"aiModel", "gemini-2.5-flash"}});
    EXPECT_EQ(a.object().value("aiModel"), "gemini-2.5-flash");
    EXPECT_EQ(Preferences::standard().stringValue("ai.model"), "gemini-2.5-flash");
    // Reading the preferences must give the same object that the change returned.
    EXPECT_EQ(record("prefs.get", {}).object(), a.object());

    // The last row pairs a misspelt engine with a model that would be valid, and the whole call
    // must be refused, with the valid field left unapplied.
    const FailureCase cases[] = {
        {"prefs.set", {{"aiModel", "claude-opus-5"}}, "invalid_arguments",
         "\"claude-opus-5\" isn't a model of the selected engine."},
        {"prefs.set", {{"aiVendor", "openai"}}, "invalid_arguments", unknown.arg("openai")},
        {"prefs.set", {{"aiVendor", "Gemini"}, {"aiModel", "gemini-2.5-pro"}}, "invalid_arguments", unknown.arg("Gemini")},
    };
    expectFailures(cases);
    EXPECT_EQ(ai.modelID(), "gemini-2.5-flash") << "a refused field changes nothing";

    // The engine first, then a model of it.
    a = record("prefs.set", {{"aiVendor", "anthropic"}, {"aiModel", "claude-haiku-4-5"}});
    ASSERT_TRUE(a.ok()) << a;
    // This model doesn't belong to the engine selected before the call, so checking it against the
    // old engine would refuse the call.
    EXPECT_EQ(a.object().value("aiModel"), "claude-haiku-4-5");
    EXPECT_EQ(a.object().value("aiModelsAvailable"), models({"claude-opus-5", "claude-sonnet-5", "claude-haiku-4-5"}));

    // Storing the chosen engine's key clears the chat's missing-key line.
    ai.setLastError(QStringLiteral("No API key configured for Claude (Anthropic). Add one in Settings."));
    // The error line is put there by hand, so no chat request is needed to produce it.
    a = record("prefs.setAIKey", {{"vendor", "anthropic"}, {"key", "sk-sentinel-KEY-9f2c41d7"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(ai.lastError(), std::nullopt);
    // The service must see the new key at once, without a restart or another change of engine.
    EXPECT_TRUE(ai.hasKey(AIVendor::anthropic));
    EXPECT_EQ(record("prefs.get", {}).object().value("aiKeysStored").toObject(),
              QJsonObject({{"anthropic", true}, {"gemini", false}}));
    EXPECT_EQ(keyringSecret("apikey.anthropic"), "sk-sentinel-KEY-9f2c41d7");
    // The answers gathered here include those to the successful settings calls, so a key echoed in
    // any of them would be found.
    EXPECT_FALSE(answers.contains("sk-sentinel")) << answers.toStdString();
    EXPECT_FALSE(TransferLog::shared().lines().join('\n').contains("sk-sentinel"));
}
