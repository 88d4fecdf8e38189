// The account tools, called over 127.0.0.1 by curl, against the shared
// account model and sign-in controller over the fake account service.

#include "tool_call_fixture.h"

#include "account/fake_lumora_service.h"
#include "account/lumora_signup.h"
#include "app/account/lumora_updates_card.h"
#include "app/windows/corvallo_app.h"
#include "app/settings/settings_view.h"
#include "app/welcome/welcome_window.h"
#include "state/app_state.h"

#include <QApplication>
#include <QJsonArray>

#include <iostream>

namespace {

// Runs each test against the process-wide account model and session, pointed at a fake service and
// at a keychain service name of the test's own. Because those shared objects outlive a test, the
// account is forgotten both before and after it. Tests sign in through signIn(), call a tool, and
// pass the answer to expectNothingSecret().
class AccountToolsTest : public ToolCallTest {
protected:
    void SetUp() override {
        ToolCallTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        TRVLumoraSession &session = TRVLumoraSession::shared();
        // The address and the keychain service are set before load(), so that loading works on the
        // fake service and this test's own items. forgetAccount() then removes whatever an earlier
        // test left in the shared model.
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(session, QUrl(fake.server.base())));
        TRVLumoraSessionTesting::setKeychainService(session, service);
        runTask(account().load());
        forgetAccount();
    }
    void TearDown() override {
        // The application goes first, while the account model it may be showing is still
        // unchanged.
        app.reset();
        TRVWelcomeWindow::shared().dismiss();
        // If SetUp stopped before it set the keychain service, the session still has another one.
        // Forgetting the account then would act on items that are not this test's, so only the
        // base is torn down.
        if (!keychainServiceSet()) return ToolCallTest::TearDown();
        forgetAccount();
        // The service name is new for each test, so items left behind would never be reused and
        // would pile up in the keyring.
        for (const QString &item :
             {LumoraItem::accessToken, LumoraItem::refreshToken, LumoraItem::deviceID, LumoraItem::manageUrl})
            keychainDelete(keychainQuery(item, service));
        ToolCallTest::TearDown();
    }

    static TRVLumoraAccount &account() { return TRVLumoraAccount::shared(); }
    bool keychainServiceSet() const { return TRVLumoraSessionTesting::keychainService(TRVLumoraSession::shared()) == service; }

    void forgetAccount() {
        // Lets a running profile read or other account work end first. The result of the wait is
        // not checked: after 15 seconds the method goes on anyway.
        waitUntil([] { return !account().isLoadingProfile() && !account().isWorking(); }, 15000);
        if (account().current() || account().hasSession()) runTask(account().forget());
    }

    // Hands the account straight to the model with tokens from the fake, without going through a
    // sign-in page. The assertions only leave this helper, so a caller must check
    // HasFatalFailure() afterwards.
    void signIn(Lumora::Account who) {
        const LumoraSessionTokens tokens = fake.issue();
        runTask(account().didSignIn(std::move(who), std::nullopt, tokens.accessToken, tokens.refreshToken,
                                    QUrl("https://lumora.example/m/SENTINEL-manage")));
        ASSERT_TRUE(account().signedIn());
        // Waits for the profile read that follows the sign-in, so a test starts with a known
        // profile and no read under way.
        ASSERT_TRUE(waitUntil([] { return account().profile().has_value() && !account().isLoadingProfile(); }, 15000));
    }

    // Nothing secret or identifying in an answer.
    void expectNothingSecret(const ToolAnswer &answer) {
        // A JSON document holds an object or an array at its top, so the result is wrapped in an
        // object to make text of any kind of value.
        const QString text = QString::fromUtf8(QJsonDocument(QJsonObject{{"r", answer.result}}).toJson());
        for (const QString &token : fake.issued) EXPECT_FALSE(text.contains(token)) << "a token";
        // The search covers the whole text, field names included: a field called "manageUrl" would
        // fail just as its address would.
        for (const char *word : {"SENTINEL", "dev-other", "dev-this", "acc_42", "acc_7", "manage", "lumora.example"})
            EXPECT_FALSE(text.contains(word)) << word << " in " << text.toStdString();
        EXPECT_FALSE(text.contains(TRVLumoraSession::shared().deviceIdentifier()));
    }

    // Counts only the GET requests for the profile; the comparison adds 1 for a GET and 0 for
    // another method on the same path.
    qsizetype profileReads() const {
        qsizetype n = 0;
        for (const ScriptedHttpRequest &r : fake.requestsTo("/account/me")) n += r.method == "GET";
        return n;
    }

    QString service = QStringLiteral("com.qz.int.ferrowick.lumora-tools.test-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces);
    FakeLumoraService fake;
    // Stays null except in the tests that need windows; TearDown resets it either way.
    std::unique_ptr<CorvalloApp> app;
};

Lumora::Account toolAccount(Lumora::Provider provider, std::optional<QString> name, std::optional<QString> email) {
    Lumora::Account a;
    a.provider = provider;
    a.displayName = std::move(name);
    a.email = std::move(email);
    // A fixed UTC time, so that the answer can be compared as the exact text
    // "2026-01-05T09:30:15Z".
    a.signedInAt = QDateTime(QDate(2026, 1, 5), QTime(9, 30, 15), Qt::UTC);
    return a;
}

} // namespace

// The comparison is with the whole object, so an additional field such as "provider" or "name"
// would fail while signed out.
TEST_F(AccountToolsTest, withoutAnAccountTheSixFlagsAndTwoNulls_andRefreshMustBeABoolean) {
    const QJsonObject expected{{"signedIn", false},      {"needsSignInAgain", false}, {"sessionEnded", false},
                               {"channel", "direct"},    {"app", "corvallo"},         {"profileLoading", false},
                               {"emailUpdates", QJsonValue::Null}, {"devices", QJsonValue::Null}};
    // A null "refresh" counts as one that was not given, and all four forms must give the same
    // answer.
    for (const QJsonObject &arguments : {QJsonObject{}, QJsonObject{{"refresh", false}}, QJsonObject{{"refresh", true}},
                                         QJsonObject{{"refresh", QJsonValue::Null}}}) {
        const ToolAnswer a = call("account.status", arguments);
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object(), expected) << QJsonDocument(arguments).toJson().toStdString();
    }
    EXPECT_TRUE(fake.server.requests().isEmpty()) << "refresh without a session starts nothing";

    // Nothing is converted to a boolean: the text "true", the number 1 and an array holding true
    // are each refused.
    for (const QJsonValue &bad : {QJsonValue("true"), QJsonValue(1), QJsonValue(QJsonArray{true})}) {
        const ToolAnswer a = call("account.status", {{"refresh", bad}});
        EXPECT_EQ(a.code, "invalid_arguments") << a;
    }
    const ToolAnswer unknown = call("account.nothing");
    EXPECT_EQ(unknown.code, "unknown_tool") << unknown;
}

TEST_F(AccountToolsTest, aSignedInAccountAfterItsProfileRead) {
    signIn(toolAccount(Lumora::Provider::email, "Ada", "ada@example.org"));
    ASSERT_FALSE(HasFatalFailure());
    ToolAnswer a = call("account.status");
    ASSERT_TRUE(a.ok()) << a;
    std::cout << "signed-in account.status: " << QJsonDocument(a.object()).toJson(QJsonDocument::Compact).toStdString()
              << std::endl;
    // The account identifier itself is left out and only "hasAccountId" tells that there is one.
    // Devices are given as a number, not as a list.
    EXPECT_EQ(a.object(), (QJsonObject{{"signedIn", true},
                                       {"needsSignInAgain", false},
                                       {"sessionEnded", false},
                                       {"channel", "direct"},
                                       {"app", "corvallo"},
                                       {"profileLoading", false},
                                       {"provider", "email"},
                                       {"name", "Ada"},
                                       {"email", "ada@example.org"},
                                       {"methods", QJsonArray{"email"}},
                                       {"hasAccountId", true},
                                       {"signedInAt", "2026-01-05T09:30:15Z"},
                                       {"emailUpdates", true},
                                       {"devices", 1}}));
    expectNothingSecret(a);

    // refresh starts a read and does not wait for it.
    const qsizetype reads = profileReads();
    // No devices and "general" false differ from the first profile in both fields, so each answer
    // shows which profile it was made from.
    ScriptedHttpAnswer slow = ScriptedHttpAnswer::json(QJsonDocument(QJsonObject{
        {"account", QJsonObject{{"id", "acc_42"}}}, {"devices", QJsonArray{}}, {"email", QJsonObject{{"general", false}}}}).toJson());
    // Keeps the read open long enough for the tool's answer to arrive while "profileLoading" is
    // still true.
    slow.delay = std::chrono::milliseconds(1500);
    fake.answerOnce["GET /account/me"] << slow;
    a = call("account.status", {{"refresh", true}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object().value("profileLoading"), true);
    EXPECT_EQ(a.object().value("devices"), 1) << "the answer shows the profile as it was";
    ASSERT_TRUE(waitUntil([] { return !account().isLoadingProfile(); }, 15000));
    EXPECT_EQ(profileReads(), reads + 1);
    a = call("account.status");
    EXPECT_EQ(a.object().value("devices"), 0) << "a number, also for no device";
    EXPECT_EQ(a.object().value("emailUpdates"), false);
    expectNothingSecret(a);
}

TEST_F(AccountToolsTest, anAccountWithoutNameEmailOrMethodsGivesNullsAndAnEmptyList) {
    // Must come before signIn(), which makes the model read this profile. It has an identifier and
    // no list of methods.
    fake.profile.insert("account", QJsonObject{{"id", "acc_7"}});
    signIn(toolAccount(Lumora::Provider::google, std::nullopt, std::nullopt));
    ASSERT_FALSE(HasFatalFailure());
    const ToolAnswer a = call("account.status");
    ASSERT_TRUE(a.ok()) << a;
    const QJsonObject o = a.object();
    EXPECT_EQ(o.value("provider"), "google");
    // A missing field reads as undefined, which is not null; checking contains() first tells the
    // two failures apart.
    ASSERT_TRUE(o.contains("name"));
    EXPECT_TRUE(o.value("name").isNull());
    ASSERT_TRUE(o.contains("email"));
    EXPECT_TRUE(o.value("email").isNull());
    EXPECT_EQ(o.value("methods"), QJsonArray());
    EXPECT_EQ(o.value("hasAccountId"), true);
    expectNothingSecret(a);

}

TEST_F(AccountToolsTest, openSettingsShowsTheAccountPane_alsoWhenTheWindowWasOpenOnAnother) {
    app = std::make_unique<CorvalloApp>();
    // An empty function keeps the welcome window from opening by itself beside the settings
    // window.
    app->services.showWelcomeAtLaunch = [] {};
    ToolAnswer a = call("account.openSettings");
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object(), (QJsonObject{{"pane", "Account"}}));
    // The tool may answer before the window is on screen, so its visibility is waited for.
    ASSERT_TRUE(waitUntil([&] { return app->settingsWindow() && app->settingsWindow()->isVisible(); }));
    auto *settings = qobject_cast<SettingsView *>(app->settingsWindow());
    ASSERT_TRUE(settings);
    QWidget *pane = settings->findChild<QWidget *>("AccountSettingsPane");
    ASSERT_TRUE(pane);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(settings->findChild<QWidget *>("corvallo.settings.account.signed_out"));

    settings->setPane(SettingsView::Pane::general);
    // The old pane must be gone before the second call; otherwise the search below could find it
    // and pass without the tool having switched anything.
    ASSERT_TRUE(waitUntil([&] { return !settings->findChild<QWidget *>("AccountSettingsPane"); }));
    a = call("account.openSettings");
    EXPECT_EQ(a.object(), (QJsonObject{{"pane", "Account"}}));
    ASSERT_TRUE(waitUntil([&] {
        QWidget *shown = settings->findChild<QWidget *>("AccountSettingsPane");
        return shown && shown->isVisible();
    }));
    EXPECT_EQ(settings->pane(), SettingsView::Pane::account);
}

TEST_F(AccountToolsTest, showAccountCardAfterTheCardWasClosed) {
    app = std::make_unique<CorvalloApp>();
    app->services.showWelcomeAtLaunch = [] {};
    // The card shows over a model, as after the launch.
    TRVWelcomeWindow::shared().state = AppState::create();
    TRVLumoraSignup &signup = TRVLumoraSignup::shared();
    // Closing the card first makes sure that the "cardVisible" in the answer is the tool's doing.
    signup.dismissAccountCard();
    ASSERT_FALSE(signup.visibleThisShowing());
    const ToolAnswer a = call("account.showAccountCard");
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object(), (QJsonObject{{"shown", true}, {"cardVisible", true}}));
    EXPECT_TRUE(TRVWelcomeWindow::shared().isPresented());
    // The account card the application put in the card's slot.
    QWidget *slot = nullptr;
    // The welcome window is not reached through a pointer here, so every top-level widget is
    // searched for the slot by its object name.
    for (QWidget *top : QApplication::topLevelWidgets())
        if (QWidget *found = top->findChild<QWidget *>(QStringLiteral("corvallo.welcome.account"))) slot = found;
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot->findChild<TRVLumoraUpdatesCard *>(), nullptr);
    expectNothingSecret(a);
    // The welcome window is shared and outlives this test, so it is closed and its model released
    // here.
    TRVWelcomeWindow::shared().closePanel();
    TRVWelcomeWindow::shared().state.reset();
}
