/*
 * Runs the account model against a fake account service on a loopback port, with real keyring
 * items and the test's own preferences. A test signs in through the model, lets the profile read
 * that follows finish, then acts and compares the model's state, the keyring, the stored
 * preference, the requests received and the session log. The session's base URL decides which
 * service answers, so tests switch it between the fixture's service, one made for a single case
 * and an address that refuses connections. Because sign-in starts a background read, counts and
 * logs are taken only after that read has ended. Calling makeSession() again stands for a new
 * launch that finds whatever the previous one stored.
 */
#include "fake_lumora_service.h"

#include "platform/preferences.h"

#include "support/refusing_port.h"


#include <gtest/gtest.h>

namespace {

// Compared for equality with the model's problem text, so these must match it character for
// character, the typographic apostrophe included.
const QString cantReach = QStringLiteral("Can’t reach the server. Check your connection and try again.");
const QString tooMany = QStringLiteral("Too many attempts. Please try again in a few minutes.");
const QString blocked = QStringLiteral("Emails can’t be sent to this address.");
const QString wentWrong = QStringLiteral("Something went wrong. Please try again later.");

// The default name is padded on purpose: a sign-in has to turn " Ada L. " into "Ada L.". No
// account identifier or methods are set, so a test that later finds them knows they came from the
// service.
TRVLumoraAccount::Account emailAccount(const QString &name = QStringLiteral(" Ada L. ")) {
    TRVLumoraAccount::Account a;
    a.provider = Lumora::Provider::email;
    a.displayName = name;
    a.email = QStringLiteral("ada@example.org");
    a.signedInAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return a;
}

// An address where nothing answers, for as long as the test runs.
QString deadBase() {
    // Static, so the port outlives this call: the caller uses the address after the function has
    // returned, and later calls get the same one.
    static RefusingPort refusing;
    return QStringLiteral("http://127.0.0.1:%1").arg(refusing.port());
}

// Adds a complete sign-in and a count of profile reads to the fixture; the tests below measure
// from the settled state these give.
class LumoraAccountTest : public LumoraFixture {
protected:
    // A sign-in through the model against `service`, its profile read awaited.
    void signIn(FakeLumoraService &service, std::optional<QUrl> manage = std::nullopt) {
        // The address has to be set before didSignIn, whose profile read goes to whatever service
        // the session points at; that service must also be the one that issued the tokens, or it
        // answers 401.
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(service.server.base())));
        const LumoraSessionTokens tokens = service.issue();
        runTask(account->didSignIn(emailAccount(), std::nullopt, tokens.accessToken, tokens.refreshToken, manage));
        ASSERT_TRUE(account->signedIn());
        // The profile read outlives the sign-in task. Without this wait its request and log line
        // could land in what the caller measures next.
        ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
        ASSERT_TRUE(account->profile());
    }

    qsizetype profileReads(const FakeLumoraService &service) const {
        qsizetype n = 0;
        // Only GET counts, because changing the email setting sends a PATCH to the same path: a
        // GET, a PATCH and a GET give 2.
        for (const auto &r : service.requestsTo("/account/me")) n += r.method == "GET";
        return n;
    }
};

} // namespace

TEST_F(LumoraAccountTest, aFirstLaunchHasNothing_andAnUnreadableAccountWithATokenIsNeitherState) {
    EXPECT_FALSE(account->current());
    EXPECT_FALSE(account->hasSession());
    EXPECT_FALSE(account->hasManageLink());
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(account->needsSignInAgain());
    EXPECT_EQ(account->signedInLabel(), "");
    // Loading an empty state must not contact the service.
    EXPECT_TRUE(fake.server.requests().isEmpty());

    // A stored account that can't be parsed, next to a refresh token that can be read. The token
    // alone makes hasSession() true, but with no account the model is neither signed in nor asking
    // for a new sign-in.
    Preferences::standard().setString(TRVLumoraAccount::preferenceKey, "{not json");
    keychainSave("r", LumoraItem::refreshToken, service);
    // Both values were written behind the model's back; a new session and model load them as the
    // next launch would.
    makeSession();
    EXPECT_FALSE(account->current());
    EXPECT_TRUE(account->hasSession());
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(account->needsSignInAgain());
    EXPECT_TRUE(fake.server.requests().isEmpty());
}

TEST_F(LumoraAccountTest, signInMergesTheServiceRecordStoresTheSessionAndReadsTheProfile) {
    const LumoraSessionTokens tokens = fake.issue();
    TRVLumoraAccount::ServerAccount server;
    server.id = "acc_9";
    // A name of blanks only counts as no name, so it must not replace the one from the sign-in
    // flow.
    server.name = "  ";
    server.relay = false;
    server.method = "email";
    runTask(account->didSignIn(emailAccount(), server, tokens.accessToken, tokens.refreshToken,
                               QUrl("https://lumora.example/m/secret-link")));
    // Checked before waiting for the profile, whose record replaces these values: "Ada L." becomes
    // "Ada" and acc_9 becomes acc_42.
    ASSERT_TRUE(account->current());
    EXPECT_EQ(account->current()->displayName, "Ada L.") << "a blank server name keeps the flow's, trimmed";
    EXPECT_EQ(account->current()->accountID, "acc_9");
    // The service's relay = false is kept as no value rather than as false.
    EXPECT_EQ(account->current()->relay, std::nullopt);
    EXPECT_EQ(account->current()->methods, std::nullopt);
    EXPECT_TRUE(account->signedIn());
    EXPECT_TRUE(account->hasManageLink());
    EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), tokens.refreshToken);
    EXPECT_EQ(keychainRead(LumoraItem::accessToken, service), tokens.accessToken);
    EXPECT_EQ(keychainRead(LumoraItem::manageUrl, service), "https://lumora.example/m/secret-link");
    EXPECT_EQ(Preferences::standard().stringValue(TRVLumoraAccount::preferenceKey),
              QString::fromUtf8(Lumora::encodeAccount(*account->current())));

    // Waiting for the idle flag alone could succeed before the read had begun; requiring a profile
    // as well rules that out.
    ASSERT_TRUE(waitUntil([&] { return account->profile().has_value() && !account->isLoadingProfile(); }));
    EXPECT_EQ(profileReads(fake), 1);
    // The profile's record is merged in: its name wins, its methods arrive, the method stays.
    EXPECT_EQ(account->current()->displayName, "Ada");
    EXPECT_EQ(account->current()->methods, QStringList{"email"});
    EXPECT_EQ(account->current()->accountID, "acc_42");
    // The date is the service's createdAt, not the signedInAt that emailAccount() set.
    EXPECT_EQ(account->sinceDate(), QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate));
    EXPECT_EQ(account->methodsText(), "Email");
    // The whole log is compared, so an extra line fails too. The counts come from the fake's
    // profile: one app, one device and general emails set to true.
    EXPECT_EQ(logLines(), (QStringList{"Account: signed in with email, session in the system keyring",
                                       "Account: profile read — 1 apps, 1 devices, emails on"}));

    // The next run finds the same account and session.
    makeSession();
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->current()->displayName, "Ada");
    EXPECT_TRUE(account->hasManageLink());
}

TEST_F(LumoraAccountTest, aSignInWhoseKeyringWritesFailKeepsNoHalfSession) {
    // The two tokens are saved separately, so each is made to fail in turn. When one save fails,
    // the other token must not stay behind.
    for (const QString &failing : {LumoraItem::refreshToken, LumoraItem::accessToken}) {
        SCOPED_TRACE(failing.toStdString());
        clearLog();
        // The failing save is set on a session object, so each round gets its own.
        makeSession();
        TRVLumoraSessionTesting::failKeychainSaves(*session, {failing});
        const LumoraSessionTokens tokens = fake.issue();
        runTask(account->didSignIn(emailAccount(), std::nullopt, tokens.accessToken, tokens.refreshToken, std::nullopt));
        EXPECT_FALSE(account->hasSession());
        // The account is still remembered although the session is not, which is exactly the state
        // that asks for a new sign-in.
        EXPECT_TRUE(account->needsSignInAgain());
        EXPECT_TRUE(Preferences::standard().contains(TRVLumoraAccount::preferenceKey));
        EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), std::nullopt);
        EXPECT_EQ(keychainRead(LumoraItem::accessToken, service), std::nullopt);
        // Asked through the session as well, which must not hand back a token the keyring itself
        // doesn't hold.
        EXPECT_EQ(session->keychainRead(LumoraItem::refreshToken), std::nullopt);
        runPostedWork();
        // The fake is shared by both rounds, so zero here also covers the round before.
        EXPECT_EQ(profileReads(fake), 0);
        EXPECT_EQ(logLines(), (QStringList{QStringLiteral("Account: ⚠️ System keyring — %1 not saved (code 2)").arg(failing),
                                           "Account: signed in with email, WITHOUT a session"}));
        makeSession();
        EXPECT_TRUE(account->needsSignInAgain()) << "no session comes back at the next launch";
        // Removes the remembered account, so the next round starts without one.
        runTask(account->forget());
    }
}

// One continuous story: each step starts from the state the step before it left, so the order of
// the blocks matters.
TEST_F(LumoraAccountTest, transitions) {
    // A sign-in without a manage link removes the one an earlier sign-in stored.
    signIn(fake, QUrl("https://lumora.example/m/1"));
    EXPECT_TRUE(account->hasManageLink());
    signIn(fake, std::nullopt);
    EXPECT_FALSE(account->hasManageLink());
    EXPECT_EQ(keychainRead(LumoraItem::manageUrl, service), std::nullopt);

    // Profile answers: an https link is stored, an http one ignored; a 500 changes nothing.
    struct Case {
        const char *name;
        ScriptedHttpAnswer answer;
        // The state after the answer, which includes what earlier rows stored.
        bool hasManageLink;
        QString logLine;
    };
    // Order matters: the http row runs while no link is stored, so false shows it was ignored. The
    // https row then stores one, and both 500 rows expect true because a failed read must leave it
    // in place. The bodies without apps, devices or email settings give "0 apps, 0 devices, emails
    // off".
    const QList<Case> cases{
        {"http link", ScriptedHttpAnswer::json(R"({"manageUrl":"http://lumora.example/m"})"), false,
         "Account: profile read — 0 apps, 0 devices, emails off"},
        {"https link", ScriptedHttpAnswer::json(R"({"manageUrl":"https://lumora.example/m"})"), true,
         "Account: profile read — 0 apps, 0 devices, emails off"},
        {"500 with code", ScriptedHttpAnswer::json(R"({"error":"internal"})", 500), true,
         "Account: GET /account/me → HTTP 500 (internal)"},
        {"500 without code", ScriptedHttpAnswer::text(500, "oops"), true, "Account: GET /account/me → HTTP 500 (—)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each row starts its request count at zero.
        FakeLumoraService local;
        local.server.script("/account/me", c.answer);
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(local.server.base())));
        // The session still holds a token from the fixture's service, which this one never issued.
        // Taking it over keeps a request that gets past the script from being refused with 401.
        local.validAccess = *session->keychainRead(LumoraItem::accessToken);
        const std::optional<Lumora::Profile> before = account->profile();
        const QString storedBefore = *Preferences::standard().stringValue(TRVLumoraAccount::preferenceKey);
        clearLog();
        account->refreshProfile();
        // Called while the first read is still running; it must not start a second one.
        account->refreshProfile();
        ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
        EXPECT_EQ(local.requestsTo("/account/me").size(), 1) << "two calls, one read";
        EXPECT_EQ(account->hasManageLink(), c.hasManageLink);
        EXPECT_EQ(logLines(), QStringList{c.logLine});
        // Compared for the failures only, since a 200 answer replaces the profile.
        if (c.answer.status == 500) { EXPECT_EQ(account->profile(), before); }
        EXPECT_EQ(*Preferences::standard().stringValue(TRVLumoraAccount::preferenceKey), storedBefore)
            << "an answer without an account record rewrites nothing";
    }

    // The service ends the session: with an account remembered, and without.
    runTask(account->sessionDidEnd());
    EXPECT_FALSE(account->current());
    EXPECT_FALSE(account->hasSession());
    EXPECT_TRUE(account->sessionEnded());
    EXPECT_FALSE(Preferences::standard().contains(TRVLumoraAccount::preferenceKey));
    EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), std::nullopt);
    EXPECT_EQ(keychainRead(LumoraItem::manageUrl, service), std::nullopt);
    EXPECT_TRUE(keychainRead(LumoraItem::deviceID, service)) << "the device identifier stays";
    // By now no account is remembered, so there is nothing to tell the user about and the flag
    // must be down again.
    runTask(account->sessionDidEnd());
    EXPECT_FALSE(account->sessionEnded());

    // No session: no read.
    const qsizetype requests = fake.server.requests().size();
    account->refreshProfile();
    runPostedWork();
    EXPECT_EQ(fake.server.requests().size(), requests);
}

// Runs each account action against a table of answers and checks the message shown, the log line,
// whether a profile read follows and whether the account survives.
TEST_F(LumoraAccountTest, actionsByStatusAndCode) {
    enum class Action { email, removeDevice, signOutAll, deleteAccount };
    struct Case {
        Action action;
        std::optional<ScriptedHttpAnswer> answer; // none: nothing answers
        std::optional<QString> problem;
        QString logLine; // empty: the model logs nothing of its own
        bool profileReadFollows;
        bool signedInAfter;
    };
    const auto j = [](const char *body, int status) { return ScriptedHttpAnswer::json(body, status); };
    const QString patch = QStringLiteral("Account: PATCH /account/me (email.general) → ");
    // This prefix ends in "HTTP ", so its rows add just the status, as in "404 (—)". The email
    // prefix doesn't, because its 200 and email_blocked lines are logged without that word.
    const QString remove = QStringLiteral("Account: DELETE /account/devices/… → HTTP ");
    // Rules the rows fix: a 404 when removing a device counts as success, since the device is gone
    // either way; email_blocked has its own message only for the email setting; 429 gives the "too
    // many" text; no answer gives "can't reach" and keeps the account. Deleting needs "deleted":
    // true in the body, so a 200 with false or with nothing leaves the user signed in.
    const QList<Case> cases{
        {Action::email, j(R"({"email":{"general":false}})", 200), {}, patch + "200", false, true},
        {Action::email, j("{}", 404), wentWrong, patch + "HTTP 404 (—)", true, true},
        {Action::email, j(R"({"error":"email_blocked"})", 409), blocked, patch + "409 email_blocked", true, true},
        {Action::email, j(R"({"error":"conflict"})", 409), wentWrong, patch + "HTTP 409 (conflict)", true, true},
        {Action::email, j("{}", 429), tooMany, patch + "HTTP 429 (—)", true, true},
        {Action::email, j(R"({"error":"internal"})", 500), wentWrong, patch + "HTTP 500 (internal)", true, true},
        {Action::email, {}, cantReach, {}, false, true},
        {Action::removeDevice, j("{}", 200), {}, remove + "200", true, true},
        {Action::removeDevice, j("{}", 404), {}, remove + "404 (—)", true, true},
        {Action::removeDevice, j(R"({"error":"email_blocked"})", 409), wentWrong, remove + "409 (email_blocked)", true, true},
        {Action::removeDevice, j("{}", 429), tooMany, remove + "429 (—)", true, true},
        {Action::removeDevice, j(R"({"error":"internal"})", 500), wentWrong, remove + "500 (internal)", true, true},
        {Action::removeDevice, {}, cantReach, {}, false, true},
        {Action::signOutAll, j("{}", 200), {},
         "Account: POST /account/session/signout-all → 200 — signed out of all devices, local state cleared", false, false},
        {Action::signOutAll, j("{}", 429), tooMany, "Account: POST /account/session/signout-all → HTTP 429 (—)", false, true},
        {Action::signOutAll, j(R"({"error":"internal"})", 500), wentWrong,
         "Account: POST /account/session/signout-all → HTTP 500 (internal)", false, true},
        {Action::signOutAll, {}, cantReach, {}, false, true},
        {Action::deleteAccount, j(R"({"deleted":true})", 200), {},
         "Account: DELETE /account → 200 — account deleted, local state cleared", false, false},
        {Action::deleteAccount, j(R"({"deleted":false})", 200), wentWrong, "Account: DELETE /account → HTTP 200 (—)", false, true},
        {Action::deleteAccount, j("", 200), wentWrong, "Account: DELETE /account → HTTP 200 (—)", false, true},
        {Action::deleteAccount, j(R"({"error":"conflict"})", 409), wentWrong, "Account: DELETE /account → HTTP 409 (conflict)", false, true},
        {Action::deleteAccount, {}, cantReach, {}, false, true},
    };
    const QString dead = deadBase();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index++);
        FakeLumoraService local;
        signIn(local);
        // An ASSERT inside signIn() only returns from signIn(); this check stops the test itself.
        ASSERT_FALSE(HasFatalFailure());
        const QByteArray path = c.action == Action::email          ? "/account/me"
                                : c.action == Action::removeDevice ? "/account/devices/dev-other"
                                : c.action == Action::signOutAll   ? "/account/session/signout-all"
                                                                   : "/account";
        if (c.answer) {
            // The profile read that may follow finds the usual answer.
            local.server.script(path, *c.answer);
            // The PATCH and the read after it share one path, so a second answer is queued for the
            // read. The other actions use paths of their own.
            if (c.action == Action::email) local.server.script(path, ScriptedHttpAnswer::json(QJsonDocument(local.profile).toJson()));
        } else {
            // Switched only now, because the sign-in above needed a service that answers.
            ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(dead)));
        }
        // The sign-in has already made one read, so the check below uses the difference.
        const qsizetype readsBefore = profileReads(local);
        clearLog();
        // The task is kept instead of being awaited at once, so isWorking() can be checked while
        // the action is under way.
        QCoro::Task<> running = c.action == Action::email          ? account->setEmailUpdates(false)
                                : c.action == Action::removeDevice ? account->removeDevice("dev-other")
                                : c.action == Action::signOutAll   ? account->signOutEverywhere()
                                                                   : account->deleteAccount();
        EXPECT_TRUE(account->isWorking());
        runTask(std::move(running));
        // A read started by the action can outlast the action's own task.
        ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
        EXPECT_FALSE(account->isWorking());
        EXPECT_EQ(account->problem(), c.problem);
        const QStringList lines = logLines();
        // Looks for the line among the others, because a following profile read logs one of its
        // own.
        if (!c.logLine.isEmpty()) { EXPECT_TRUE(lines.contains(c.logLine)) << lines.join('\n').toStdString(); }
        if (!c.answer) {
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const QString &l) { return l.contains("HTTP"); }));
        }
        EXPECT_EQ(profileReads(local) - readsBefore, c.profileReadFollows ? 1 : 0);
        EXPECT_EQ(account->signedIn(), c.signedInAfter);
        if (c.action == Action::removeDevice && c.answer && c.answer->status == 200) {
            EXPECT_EQ(local.requestsTo(path).size(), 1);
        }
        // The session still points at `local`, which ends with this round; a new one returns to
        // the fixture's service.
        makeSession();
    }
}

TEST_F(LumoraAccountTest, removingThisComputerForgetsTheAccount_identifiersAreOnePathSegment) {
    signIn(fake);
    // Another device leaves the list at once, whatever the profile read after it says.
    ASSERT_EQ(account->profile()->devices.size(), 1);
    fake.server.script("/account/me", ScriptedHttpAnswer::json("{}", 500));
    runTask(account->removeDevice("dev-other"));
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
    // The read after the removal failed and so brought no new list; the empty one can only come
    // from the removal itself.
    EXPECT_TRUE(account->profile()->devices.isEmpty());

    runTask(account->removeDevice("a b/c"));
    ASSERT_EQ(fake.server.requests().last().method, "DELETE");
    // The space becomes %20 and the slash %2F. A bare slash would split the identifier into two
    // path segments and address something else.
    EXPECT_EQ(fake.server.requests().last().path, "/account/devices/a%20b%2Fc");
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));

    const qsizetype reads = profileReads(fake);
    // The identifier is sent in upper case to show that this computer is recognised whatever the
    // case, and the 404 shows that an already missing device is forgotten here too.
    fake.server.script("/account/devices/" + session->deviceIdentifier().toUpper().toUtf8(), ScriptedHttpAnswer::json("{}", 404));
    runTask(account->removeDevice(session->deviceIdentifier().toUpper()));
    runPostedWork();
    EXPECT_FALSE(account->current());
    EXPECT_FALSE(account->hasSession());
    // With the session forgotten there is nothing left to read a profile with, so no read follows,
    // unlike the removal of another device.
    EXPECT_EQ(profileReads(fake), reads);
    for (const QString &line : logLines()) { EXPECT_FALSE(line.contains(session->deviceIdentifier(), Qt::CaseInsensitive)); }
}

TEST_F(LumoraAccountTest, signingOutAlwaysForgets) {
    // With the service down.
    signIn(fake);
    ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(deadBase())));
    clearLog();
    runTask(account->signOut());
    EXPECT_FALSE(account->current());
    EXPECT_FALSE(account->hasSession());
    // The other actions report a service that doesn't answer as a problem; signing out doesn't,
    // because the local state is cleared regardless.
    EXPECT_EQ(account->problem(), std::nullopt);
    EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), std::nullopt);
    const QStringList lines = logLines();
    // Guards the mid() below, which needs two lines; other lines may come before them.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{"Account: sign out — the service did not answer, forgetting anyway",
                           "Account: signed out — account and session forgotten on this computer"}));

    // An account without a session: no request.
    Preferences::standard().setString(TRVLumoraAccount::preferenceKey, QString::fromUtf8(Lumora::encodeAccount(emailAccount())));
    // Also points the session back at the fixture's service, so a request sent by mistake would
    // show in the count below.
    makeSession();
    ASSERT_TRUE(account->needsSignInAgain());
    clearLog();
    const qsizetype requests = fake.server.requests().size();
    runTask(account->signOut());
    EXPECT_FALSE(account->current());
    EXPECT_EQ(fake.server.requests().size(), requests);
    EXPECT_EQ(logLines(), QStringList{"Account: signed out (no session) — account forgotten on this computer"});

    // Answered.
    signIn(fake);
    runTask(account->signOut());
    EXPECT_FALSE(account->current());
    // One request in the whole test: the first sign-out went to the dead address and the second
    // sent nothing.
    EXPECT_EQ(fake.requestsTo("/account/session/signout").size(), 1);
    EXPECT_EQ(fake.requestsTo("/account/session/signout").last().body, "{}");
}

TEST_F(LumoraAccountTest, theManagePage) {
    const QUrl fallback("https://lumora.example/account");
    // Nothing stored, nothing to fall back on.
    runTask(account->openManagePage(std::nullopt));
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_FALSE(account->hasManageLink());

    // The link lies on the fake service, so the check made before opening it can be scripted and
    // counted.
    const QUrl link = fake.server.url("/manage/personal");
    signIn(fake, link);
    // The answers are used in order: 200 for the first call, then 410, which means the link was
    // withdrawn.
    fake.server.script("/manage/personal", ScriptedHttpAnswer::text(200, ""));
    fake.server.script("/manage/personal", ScriptedHttpAnswer::text(410, ""));
    runTask(account->openManagePage(fallback));
    EXPECT_EQ(opener->opened, QList<QUrl>{link});
    const auto heads = fake.requestsTo("/manage/personal");
    ASSERT_EQ(heads.size(), 1);
    EXPECT_EQ(heads[0].method, "HEAD");
    // The link is checked without the access token or the app's version header, so neither goes to
    // the address it names.
    EXPECT_FALSE(heads[0].hasHeader("Authorization"));
    EXPECT_FALSE(heads[0].hasHeader("X-LU-App-Version"));

    // Withdrawn: deleted, the fallback opens, and the next call opens it without a check.
    opener->opened.clear();
    clearLog();
    runTask(account->openManagePage(fallback));
    EXPECT_EQ(opener->opened, QList<QUrl>{fallback});
    EXPECT_FALSE(account->hasManageLink());
    EXPECT_EQ(keychainRead(LumoraItem::manageUrl, service), std::nullopt);
    EXPECT_EQ(logLines(), QStringList{"Account: manage link revoked"});
    runTask(account->openManagePage(fallback));
    EXPECT_EQ(opener->opened, (QList<QUrl>{fallback, fallback}));
    // Three calls but two checks: once the link is deleted, the third has nothing to ask about.
    EXPECT_EQ(fake.requestsTo("/manage/personal").size(), 2);

    // No answer: the stored link opens anyway.
    const QUrl deadLink(deadBase() + "/manage");
    // Stored through the session without telling the model, so the call below must look the link
    // up when it opens the page, not rely on what it knew from the sign-in.
    runTask(session->keychainWrite(deadLink.toString(), LumoraItem::manageUrl));
    opener->opened.clear();
    clearLog();
    runTask(account->openManagePage(fallback));
    EXPECT_EQ(opener->opened, QList<QUrl>{deadLink});
    EXPECT_EQ(logLines(), QStringList{"Account: manage link — HEAD without an answer, opening it anyway"});
}
