#include "ai/ai_service.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void storeKey(AIVendor vendor, const QString &key) { keychainSave(key, AIVendors::keychainAccount(vendor)); }
std::optional<QString> storedKey(AIVendor vendor) { return keychainRead(AIVendors::keychainAccount(vendor)); }

// The suite name holds "AIKey": it takes turns with every other suite that
// stores the engines' keys in the test keyring.
class AIKeyServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        ASSERT_TRUE(dir.isValid());
        clearEngineKeysInKeyring();
    }
    void TearDown() override { clearEngineKeysInKeyring(); }

    std::unique_ptr<Preferences> preferences(const QVariantMap &values = {}) {
        auto prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs-%1.json").arg(++made)));
        for (auto it = values.begin(); it != values.end(); ++it) prefs->setValue(it.key(), it.value());
        return prefs;
    }
    static void waitForStart(AIService &service) {
        ASSERT_TRUE(waitUntil([&] { return service.hasStarted(); }));
    }

    QTemporaryDir dir;
    int made = 0;
};

} // namespace

TEST_F(AIKeyServiceTest, startRepairsTheStoredChoiceFromTheKeysAndTheCatalogue) {
    struct Case {
        const char *name;
        QVariantMap stored;
        std::optional<AIVendor> keyFor;
        AIVendor vendor;
        QString model;
    };
    const QList<Case> cases{
        {"nothing stored, no keys", {}, std::nullopt, AIVendor::anthropic, "claude-opus-5"},
        {"no vendor text, only a Gemini key", {{"ai.vendor", "openai"}}, AIVendor::gemini, AIVendor::gemini, "gemini-2.5-pro"},
        {"only an on-device key: never chosen by itself", {}, AIVendor::appleIntelligence, AIVendor::anthropic, "claude-opus-5"},
        {"another vendor's model", {{"ai.vendor", "anthropic"}, {"ai.model", "gemini-2.5-flash"}}, std::nullopt, AIVendor::anthropic, "claude-opus-5"},
        {"a stored choice stands", {{"ai.vendor", "gemini"}, {"ai.model", "gemini-2.5-flash"}}, AIVendor::anthropic, AIVendor::gemini, "gemini-2.5-flash"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearEngineKeysInKeyring();
        if (c.keyFor) storeKey(*c.keyFor, QStringLiteral("k-123"));
        auto prefs = preferences(c.stored);
        AIService service(*prefs);
        waitForStart(service);
        EXPECT_EQ(service.vendor(), c.vendor);
        EXPECT_EQ(service.modelID(), c.model);
        EXPECT_EQ(prefs->stringValue("ai.vendor"), AIVendors::rawValue(c.vendor));
        EXPECT_EQ(prefs->stringValue("ai.model"), c.model);
        EXPECT_EQ(service.keyPresence().size(), 3);
        for (AIVendor vendor : AIVendors::all()) EXPECT_EQ(service.hasKey(vendor), c.keyFor == vendor);
    }
}

TEST_F(AIKeyServiceTest, choosingAnEngineResetsTheModelAndClearsTheError_theSameOneWritesNothing) {
    auto prefs = preferences({{"ai.vendor", "anthropic"}, {"ai.model", "claude-haiku-4-5"}});
    AIService service(*prefs);
    waitForStart(service);
    EXPECT_EQ(service.modelID(), "claude-haiku-4-5");
    service.setLastError(QStringLiteral("No API key configured for Claude. Add one in Settings."));

    QSignalSpy writes(prefs.get(), &Preferences::changed);
    service.setVendor(AIVendor::anthropic);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_TRUE(service.lastError().has_value());

    service.setVendor(AIVendor::gemini);
    EXPECT_EQ(service.modelID(), "gemini-2.5-pro");
    EXPECT_EQ(prefs->stringValue("ai.vendor"), "gemini");
    EXPECT_EQ(prefs->stringValue("ai.model"), "gemini-2.5-pro");
    EXPECT_EQ(service.lastError(), std::nullopt);

    // Another window's service keeps what it read.
    auto other = preferences({{"ai.vendor", "anthropic"}, {"ai.model", "claude-haiku-4-5"}});
    AIService second(*other);
    service.setModelID(QStringLiteral("gemini-2.5-flash"));
    EXPECT_EQ(second.modelID(), "claude-haiku-4-5");
}

TEST_F(AIKeyServiceTest, windowsSharingThePreferences_keepTheirOwnChoice_andStartTogether) {
    // Two windows started at once with nothing stored: both end with an engine and its model.
    auto prefs = preferences();
    AIService first(*prefs);
    AIService second(*prefs);
    waitForStart(first);
    waitForStart(second);
    for (const AIService *service : {&first, &second}) {
        EXPECT_EQ(service->vendor(), AIVendor::anthropic);
        EXPECT_EQ(service->modelID(), "claude-opus-5");
    }

    // The other window chooses Gemini; choosing the engine this one already has changes nothing here.
    first.setModelID(QStringLiteral("claude-haiku-4-5"));
    second.setVendor(AIVendor::gemini);
    first.setLastError(QStringLiteral("No API key configured for Claude (Anthropic). Add one in Settings."));
    QSignalSpy writes(prefs.get(), &Preferences::changed);
    first.setVendor(AIVendor::anthropic);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(first.modelID(), "claude-haiku-4-5");
    EXPECT_TRUE(first.lastError().has_value());
    EXPECT_EQ(second.vendor(), AIVendor::gemini);
}

TEST_F(AIKeyServiceTest, keysAreTrimmedStoredRemovedAndClearTheChosenEnginesError) {
    auto prefs = preferences({{"ai.vendor", "anthropic"}});
    AIService service(*prefs);
    waitForStart(service);
    EXPECT_FALSE(service.hasKey(AIVendor::anthropic));

    service.setLastError(QStringLiteral("No API key configured for Claude. Add one in Settings."));
    runTask(service.setAPIKey(QStringLiteral("  sk-ant-1\n"), AIVendor::gemini));
    EXPECT_EQ(storedKey(AIVendor::gemini), "sk-ant-1");
    EXPECT_TRUE(service.hasKey(AIVendor::gemini));
    EXPECT_TRUE(service.lastError().has_value()) << "a key of another engine leaves the error";

    runTask(service.setAPIKey(QStringLiteral("sk-ant-2\r\n"), AIVendor::anthropic));
    EXPECT_EQ(storedKey(AIVendor::anthropic), "sk-ant-2");
    EXPECT_EQ(service.lastError(), std::nullopt);

    runTask(service.setAPIKey(QStringLiteral(" \t\n"), AIVendor::anthropic));
    EXPECT_EQ(storedKey(AIVendor::anthropic), std::nullopt);
    EXPECT_FALSE(service.hasKey(AIVendor::anthropic));
    EXPECT_NO_THROW(runTask(service.setAPIKey(QStringLiteral("  "), AIVendor::anthropic))) << "nothing to remove";

    runTask(service.deleteAPIKey(AIVendor::gemini));
    EXPECT_FALSE(service.hasKey(AIVendor::gemini));
    EXPECT_NO_THROW(runTask(service.deleteAPIKey(AIVendor::gemini)));

    QString lone;
    lone.append(QChar(0xDC00));
    EXPECT_THROW(runTask(service.setAPIKey(lone, AIVendor::anthropic)), KeychainError);
}

TEST(AIServiceKeyCheck, blanksNeedNoServiceAndTheCheckGoesToTheConfiguredHost) {
    for (AIVendor vendor : AIVendors::all())
        EXPECT_EQ(runTask(AIService::verifyAPIKey(QStringLiteral(" \n "), vendor)), "No key to verify.");
    EXPECT_EQ(runTask(AIService::verifyAPIKey(QStringLiteral("x"), AIVendor::appleIntelligence)),
              "This engine runs on-device and needs no key.");

    ScriptedHttpServer server;
    ASSERT_TRUE(server.isListening());
    server.script("/v1/models", ScriptedHttpAnswer::json(R"({"error":{"message":"invalid x-api-key"}})", 401));
    server.script("/v1beta/models", ScriptedHttpAnswer::json(R"({"models":[]})"));
    const AIEngineSetup saved = AIService::engineSetup();
    AIEngineSetup setup = saved;
    setup.anthropicHost = server.base();
    setup.geminiHost = server.base();
    AIService::setEngineSetupForTesting(setup);
    EXPECT_EQ(runTask(AIService::verifyAPIKey(QStringLiteral(" sk-1\n"), AIVendor::anthropic)), "invalid x-api-key");
    EXPECT_EQ(runTask(AIService::verifyAPIKey(QStringLiteral("g-1"), AIVendor::gemini)), std::nullopt);
    AIService::setEngineSetupForTesting(saved);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0).header("x-api-key"), "sk-1") << "the trimmed key is checked";
}
