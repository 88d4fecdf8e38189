// The AI pane and its key rows against the test session's keyring, with the
// vendors' model lists answered by a local scripted server. The suites' names
// hold "AIKey": they take turns with every other suite that stores the
// engines' keys.

#include "ai/ai_service.h"
#include "app/settings/ai_pane.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "settings/ai_key_row_model.h"
#include "settings/ai_settings_messages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using TestState = AIKeyRowModel::TestState;


// What `secret-tool lookup` prints for the engine's item; none when it finds nothing.
std::optional<QString> secretToolLookup(AIVendor vendor) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("service"), kKeychainService,
                                            QStringLiteral("account"), AIVendors::keychainAccount(vendor)});
    if (!p.waitForFinished(10000) || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

class AIKeySettingsPaneTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearEngineKeysInKeyring();
        ASSERT_TRUE(vendors.isListening());
        saved = AIService::engineSetup();
        AIEngineSetup setup = saved;
        setup.anthropicHost = vendors.base();
        setup.geminiHost = vendors.base();
        setup.keyCheckTimeout = std::chrono::milliseconds(400);
        AIService::setEngineSetupForTesting(setup);
    }
    void TearDown() override {
        pane.reset();
        ai.reset();
        AIService::setEngineSetupForTesting(saved);
        clearEngineKeysInKeyring();
        IsolatedTest::TearDown();
    }
    AIService &startService() {
        ai = std::make_unique<AIService>(Preferences::standard());
        EXPECT_TRUE(waitUntil([&] { return ai->hasStarted(); }));
        return *ai;
    }
    AIPane &makePane() {
        if (!ai) startService();
        pane = std::make_unique<AIPane>(*ai);
        pane->resize(620, 700);
        pane->show();
        return *pane;
    }
    AIKeyTestRow &row(AIVendor vendor) const { return *pane->keyRow(vendor); }
    static QString label(const AIKeyTestRow &r, const char *name) {
        return r.findChild<QLabel *>(QString::fromLatin1(name))->text();
    }
    static bool shown(const AIKeyTestRow &r, const char *name) {
        return r.findChild<QWidget *>(QString::fromLatin1(name))->isVisibleTo(&r);
    }
    QString engineOption(AIVendor vendor) const {
        return pane->findChild<QAbstractButton *>("engine." + AIVendors::rawValue(vendor))->text();
    }
    QString warning() const {
        auto *w = pane->findChild<QLabel *>("engineWarning");
        return w->isVisibleTo(pane.get()) ? w->text() : QString();
    }
    static void type(AIKeyTestRow &r, const QString &text) {
        r.keyField()->setFocus();
        r.keyField()->selectAll();
        r.keyField()->insert(text);
    }
    static bool idleAgain(const AIKeyTestRow &r) { return !r.model().isSaving() && !r.model().isReading(); }
    static bool checked(const AIKeyTestRow &r) {
        return r.model().state() == TestState::ok || r.model().state() == TestState::fail;
    }

    ScriptedHttpServer vendors;
    AIEngineSetup saved;
    std::unique_ptr<AIService> ai;
    std::unique_ptr<AIPane> pane;
};

} // namespace

TEST_F(AIKeySettingsPaneTest, aKeyIsSavedTrimmedInTheKeyring_removedAgain_andNeverReachesThePreferences) {
    makePane();
    AIKeyTestRow &anthropic = row(AIVendor::anthropic);
    EXPECT_EQ(anthropic.keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(anthropic.keyField()->accessibleName(), "Claude (Anthropic) API key");
    EXPECT_EQ(label(anthropic, "keyStatus"), "No key configured");
    EXPECT_FALSE(anthropic.testButton()->isEnabled());
    EXPECT_FALSE(anthropic.secondButton()->isEnabled());

    type(anthropic, "  sk-test \n");
    EXPECT_TRUE(anthropic.testButton()->isEnabled());
    ASSERT_EQ(anthropic.secondButton()->text(), "Save");
    anthropic.secondButton()->click();
    ASSERT_TRUE(waitUntil([&] { return idleAgain(anthropic) && ai->hasKey(AIVendor::anthropic); }));
    EXPECT_EQ(secretToolLookup(AIVendor::anthropic), "sk-test");
    EXPECT_EQ(anthropic.keyField()->text(), "sk-test") << "the field holds the stored, trimmed key";
    EXPECT_EQ(label(anthropic, "keyStatus"), "Key saved in the system keyring");
    EXPECT_EQ(anthropic.secondButton()->text(), "Save");
    EXPECT_FALSE(shown(anthropic, "messageLine"));
    EXPECT_EQ(engineOption(AIVendor::anthropic), "Claude (Anthropic)");

    // A blank field with a key saved: the second button removes it.
    type(anthropic, "   ");
    ASSERT_EQ(anthropic.secondButton()->text(), "Remove");
    EXPECT_TRUE(anthropic.secondButton()->isEnabled());
    anthropic.secondButton()->click();
    ASSERT_TRUE(waitUntil([&] { return idleAgain(anthropic) && !ai->hasKey(AIVendor::anthropic); }));
    EXPECT_EQ(secretToolLookup(AIVendor::anthropic), std::nullopt);
    EXPECT_EQ(anthropic.keyField()->text(), "");
    EXPECT_EQ(label(anthropic, "keyStatus"), "No key configured");
    EXPECT_EQ(engineOption(AIVendor::anthropic), "Claude (Anthropic) \u2014 No key configured");

    Preferences::standard().flush();
    QFile stored(Preferences::standardFilePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(stored.readAll().contains("sk-test"));
}

TEST_F(AIKeySettingsPaneTest, aSavedKeyFillsTheFieldWhenTheRowAppears_andABlankFieldTestsTheSavedKey) {
    keychainSave("g-saved", AIVendors::keychainAccount(AIVendor::gemini));
    makePane();
    AIKeyTestRow &gemini = row(AIVendor::gemini);
    ASSERT_TRUE(waitUntil([&] { return gemini.keyField()->text() == "g-saved"; }));
    EXPECT_EQ(gemini.secondButton()->text(), "Save");
    EXPECT_EQ(label(gemini, "keyStatus"), "Key saved in the system keyring");
    EXPECT_EQ(row(AIVendor::anthropic).keyField()->text(), "") << "no key, nothing filled";

    type(gemini, "");
    EXPECT_EQ(gemini.secondButton()->text(), "Remove");
    vendors.script("/v1beta/models", ScriptedHttpAnswer::json(R"({"models":[]})"));
    gemini.testButton()->click();
    EXPECT_FALSE(gemini.testButton()->isEnabled()) << "one check at a time";
    ASSERT_TRUE(waitUntil([&] { return checked(gemini); }));
    EXPECT_EQ(gemini.model().state(), TestState::ok);
    EXPECT_EQ(label(gemini, "resultLine"), "The saved key is valid.");
    ASSERT_EQ(vendors.requests().size(), 1);
    EXPECT_EQ(vendors.requests().first().header("x-goog-api-key"), "g-saved");

    // Typing after a check removes its result.
    type(gemini, "g");
    EXPECT_EQ(gemini.model().state(), TestState::idle);
    EXPECT_FALSE(shown(gemini, "resultLine"));
}

TEST_F(AIKeySettingsPaneTest, theKeyCheckReportsTheServicesAnswer) {
    const struct {
        const char *name;
        ScriptedHttpAnswer answer;
        TestState state;
        QString line;
    } cases[] = {
        {"accepted", ScriptedHttpAnswer::json(R"({"data":[]})"), TestState::ok, "The key is valid."},
        {"refused", ScriptedHttpAnswer::text(401, ""), TestState::fail, "Invalid or unauthorized key (HTTP 401)."},
        {"refused with the service's message",
         ScriptedHttpAnswer::json(R"({"error":{"message":"invalid x-api-key"}})", 401), TestState::fail,
         "invalid x-api-key"},
        {"no answer within the check's time", ScriptedHttpAnswer::silence(), TestState::fail,
         "Network error: The request timed out."},
    };
    makePane();
    AIKeyTestRow &anthropic = row(AIVendor::anthropic);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vendors.setFallback([&c](const ScriptedHttpRequest &) { return c.answer; });
        type(anthropic, " sk-ant-typed ");
        anthropic.testButton()->click();
        ASSERT_TRUE(waitUntil([&] { return checked(anthropic); }));
        EXPECT_EQ(anthropic.model().state(), c.state);
        EXPECT_TRUE(shown(anthropic, "resultLine"));
        EXPECT_EQ(label(anthropic, "resultLine"), c.line);
        EXPECT_EQ(vendors.requests().last().header("x-api-key"), "sk-ant-typed");
        type(anthropic, "");
    }
    EXPECT_EQ(secretToolLookup(AIVendor::anthropic), std::nullopt) << "testing stores nothing";
}

TEST_F(AIKeySettingsPaneTest, aCheckThatEndsAfterTheRowIsGoneIsIgnored) {
    vendors.script("/v1/models", ScriptedHttpAnswer::silence());
    makePane();
    type(row(AIVendor::anthropic), "sk-late");
    row(AIVendor::anthropic).testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return vendors.requests().size() == 1; }));
    pane.reset();
    // The check times out after the row went; nothing is touched.
    EXPECT_TRUE(waitUntil([&] { return vendors.openConnections() == 0; }, 5000));
    runPostedWork();
}

TEST_F(AIKeySettingsPaneTest, aKeyringRefusalShowsItsTextUnderTheRow_andStoresNothing) {
    makePane();
    AIKeyTestRow &anthropic = row(AIVendor::anthropic);
    QString lone = QStringLiteral("sk-");
    lone.append(QChar(0xDC00));
    type(anthropic, lone);
    anthropic.secondButton()->click();
    ASSERT_TRUE(waitUntil([&] { return anthropic.model().message().has_value() && idleAgain(anthropic); }));
    EXPECT_TRUE(shown(anthropic, "messageLine"));
    EXPECT_EQ(label(anthropic, "messageLine"), "Couldn't encode the value to store in the system keyring.");
    EXPECT_EQ(anthropic.keyField()->text(), lone) << "the field stays";
    EXPECT_EQ(secretToolLookup(AIVendor::anthropic), std::nullopt);
    EXPECT_FALSE(ai->hasKey(AIVendor::anthropic));
    // Any change to the field clears the message.
    type(anthropic, "sk-");
    EXPECT_FALSE(shown(anthropic, "messageLine"));
}

TEST_F(AIKeySettingsPaneTest, theEngineChoiceShowsWhyEachEngineCantAnswer_andResetsTheModel) {
    Preferences::standard().setString("ai.vendor", "anthropic");
    makePane();
    EXPECT_EQ(engineOption(AIVendor::anthropic), "Claude (Anthropic) \u2014 No key configured");
    EXPECT_EQ(engineOption(AIVendor::gemini), "Gemini (Google) \u2014 No key configured");
    EXPECT_EQ(engineOption(AIVendor::appleIntelligence), AIVendors::displayName(AIVendor::appleIntelligence) + " \u2014 Not available on this computer");
    EXPECT_EQ(warning(), "Claude (Anthropic) is selected but has no key: the chat won't answer until you add one below.");
    EXPECT_FALSE(pane->findChild<QWidget *>("onDeviceNote")->isVisibleTo(pane.get()));
    auto *models = pane->findChild<QComboBox *>("modelPicker");
    EXPECT_EQ(models->currentData().toString(), AIVendors::defaultModelID(AIVendor::anthropic));

    // Choosing another model stores it; another engine resets to its first model.
    const QList<AIModel> anthropicModels = AIVendors::models(AIVendor::anthropic);
    ASSERT_GE(anthropicModels.size(), 2);
    models->activated(1);
    EXPECT_EQ(ai->modelID(), anthropicModels.at(1).id);
    EXPECT_EQ(Preferences::standard().stringValue("ai.model"), anthropicModels.at(1).id);
    pane->findChild<QAbstractButton *>("engine.gemini")->click();
    EXPECT_EQ(ai->vendor(), AIVendor::gemini);
    EXPECT_EQ(models->currentData().toString(), AIVendors::defaultModelID(AIVendor::gemini));
    EXPECT_EQ(models->count(), AIVendors::models(AIVendor::gemini).size());
    pane->findChild<QAbstractButton *>("engine.anthropic")->click();
    EXPECT_EQ(ai->modelID(), anthropicModels.first().id) << "the first model, not the one chosen before";

    // Saving the chosen engine's key takes the warning and the suffix away.
    runTask(ai->setAPIKey("sk-x", AIVendor::anthropic));
    EXPECT_EQ(warning(), "");
    EXPECT_EQ(engineOption(AIVendor::anthropic), "Claude (Anthropic)");
    EXPECT_EQ(missingKeyMessage(AIVendor::anthropic, *ai), std::nullopt);

    pane->findChild<QAbstractButton *>("engine.apple-intelligence")->click();
    EXPECT_EQ(warning(), AIVendors::displayName(AIVendor::appleIntelligence) +
                             " is selected but isn't ready \u2014 Not available on this computer. The chat won't "
                             "answer until that changes.");
    EXPECT_EQ(engineWarning(*ai), warning());
    EXPECT_TRUE(pane->findChild<QWidget *>("onDeviceNote")->isVisibleTo(pane.get()));
}

TEST_F(AIKeySettingsPaneTest, theRowsRulesFollowTheFieldTheSavedKeyAndTheCheck) {
    keychainSave("sk-saved", AIVendors::keychainAccount(AIVendor::anthropic));
    AIService &service = startService();
    struct Case {
        const char *name;
        bool saved;
        QString key;
        bool canTest;
        QString second;
        bool canSecond;
    };
    const Case cases[] = {
        {"no key, empty field", false, "", false, "Save", false},
        {"no key, blanks", false, " \n", false, "Save", false},
        {"no key, a key typed", false, "k", true, "Save", true},
        {"a key saved, empty field", true, "", true, "Remove", true},
        {"a key saved, blanks", true, "  ", true, "Remove", true},
        {"a key saved, a key typed", true, "k", true, "Save", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AIKeyRowModel model(service, c.saved ? AIVendor::anthropic : AIVendor::gemini);
        model.setKey(c.key);
        EXPECT_EQ(model.canTest(), c.canTest);
        EXPECT_EQ(model.secondButtonTitle(), c.second);
        EXPECT_EQ(model.canUseSecondButton(), c.canSecond);
        EXPECT_EQ(model.state(), TestState::idle);
        EXPECT_EQ(model.resultText(), std::nullopt);
    }

    // A check still running when the key changes ends all the same.
    vendors.script("/v1/models", ScriptedHttpAnswer::json(R"({"data":[]})"));
    AIKeyRowModel model(service, AIVendor::anthropic);
    model.setKey("sk-one");
    QCoro::Task<> check = model.test();
    EXPECT_EQ(model.state(), TestState::testing);
    EXPECT_FALSE(model.canTest());
    model.setKey("sk-two");
    EXPECT_EQ(model.state(), TestState::idle);
    runTask(std::move(check));
    EXPECT_EQ(vendors.requests().last().header("x-api-key"), "sk-one");
    EXPECT_EQ(model.state(), TestState::ok);
    EXPECT_EQ(model.resultText(), "The key is valid.");

    // The fill keeps what was typed while the keyring answered.
    AIKeyRowModel typing(service, AIVendor::anthropic);
    auto fill = typing.fillOnAppear();
    typing.setKey("mine");
    runTask(std::move(fill));
    EXPECT_EQ(typing.key(), "mine");
    AIKeyRowModel untouched(service, AIVendor::anthropic);
    runTask(untouched.fillOnAppear());
    EXPECT_EQ(untouched.key(), "sk-saved");

    // A key deleted outside the app since the service last looked: the row
    // still says it is saved, and checking the blank field finds nothing.
    keychainDelete(keychainQuery(AIVendors::keychainAccount(AIVendor::anthropic)));
    AIKeyRowModel stale(service, AIVendor::anthropic);
    EXPECT_EQ(stale.statusText(), "Key saved in the system keyring");
    runTask(stale.test());
    EXPECT_EQ(stale.state(), TestState::fail);
    EXPECT_EQ(stale.resultText(), "No key to verify.");
}
