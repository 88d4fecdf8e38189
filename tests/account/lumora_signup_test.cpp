/*
 * Drives TRVLumoraSignup through e-mail codes and browser sign-in against the fake service,
 * checking the phase it shows, the exact log line and the requests sent. Most steps start
 * asynchronous work and leave the phase at sending until an answer arrives, so tests wait for that
 * phase to end before they look. Browser sign-in runs either with a stub whose return is handed in
 * directly, or with the desktop session, whose start address the test follows as a browser would.
 * Signing in shows in the phase before the keyring line is logged and the profile is read, so
 * those have waits of their own.
 */
#include "fake_lumora_service.h"

#include "account/lumora_signup.h"
#include "account/web_auth_session.h"
#include "platform/preferences.h"
#include "support/manual_clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using Phase = TRVLumoraSignup::Phase;

// A browser session the test ends by hand: a callback offered to it is taken
// at once.
class ScriptedWebSession : public WebAuthSession {
public:
    ScriptedWebSession(QUrl start, Completion completion, QList<QUrl> *opened, bool starts)
        : m_start(std::move(start)), m_completion(std::move(completion)), m_opened(opened), m_starts(starts) {}
    // The address is recorded only when the session starts, so the list holds exactly the browser
    // sessions that began.
    bool start() override {
        if (m_starts) m_opened->append(m_start);
        return m_starts;
    }
    // Accepts whatever address it is given and runs the completion before returning. Telling right
    // return addresses from wrong ones is therefore tested with the desktop session further down.
    bool offerCallback(const QUrl &url) override {
        m_completion(url, std::nullopt);
        return true;
    }
    void cancel() override { m_completion(std::nullopt, WebAuthError{WebAuthError::cancelledCode, "closed"}); }

private:
    QUrl m_start;
    Completion m_completion;
    // Points at the fixture's list and does not own it, so the session must go before the fixture
    // does.
    QList<QUrl> *m_opened;
    bool m_starts;
};

class LumoraSignupTest : public LumoraFixture {
protected:
    void SetUp() override {
        LumoraFixture::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from there. Without this check
        // the sign-up would be built from models that may not exist.
        if (HasFatalFailure() || IsSkipped()) return;
        makeSignup();
    }
    void TearDown() override {
        // A sign-in's keyring writes and profile read finish before the
        // models go away.
        if (signup) {
            // These waits are limited in time and their results ignored, so a test that stops
            // halfway through a browser session still gets torn down.
            waitUntil([&] { return signup->phase() != Phase::sending; });
            // The signedIn phase is shown before the keyring writes are done; the log line is the
            // sign that they are.
            if (signup->phase() == Phase::signedIn) waitUntil([&] { return signedInLogged(); });
            waitUntil([&] { return !account->isLoadingProfile(); });
            runPostedWork();
        }
        // The sign-up was given the session and the account by reference, and its browser session
        // points at the opened list, so it goes first.
        signup.reset();
        LumoraFixture::TearDown();
    }

    // Called a second time by the card test, so that a new sign-up starts from the changed
    // preference.
    void makeSignup() {
        signup = std::make_unique<TRVLumoraSignup>(*session, *account, Preferences::standard());
    }

    // The scripted browser: start addresses are recorded.
    void useScriptedBrowser(bool starts = true) {
        signup->setWebSessionFactory([this, starts](const QUrl &start, WebAuthSession::Completion completion) {
            return std::make_unique<ScriptedWebSession>(start, std::move(completion), &opened, starts);
        });
    }

    void loadConfig() {
        signup->loadConfigIfNeeded();
        ASSERT_TRUE(waitUntil([&] { return signup->config().has_value(); }));
    }

    // Looks through the whole log, so a line from an earlier sign-in in the same test matches too.
    // Clear the log between sign-ins or wait for something else as well.
    bool signedInLogged() {
        for (const QString &line : logLines())
            if (line.startsWith("Account: signed in with ")) return true;
        return false;
    }

    // Tells only that the step is over, not that it went well; callers compare the phase next.
    bool settles() {
        return waitUntil([&] { return signup->phase() != Phase::sending; }, 10000);
    }

    void signInByEmail() {
        // The spaces and the line break around the address, and the space and hyphen in the code
        // below, are there to be removed before sending.
        signup->startEmail("  ada@example.org \n");
        ASSERT_TRUE(settles());
        ASSERT_EQ(signup->phase(), Phase::codeSent);
        signup->submitCode("12 34-56");
        ASSERT_TRUE(settles());
        ASSERT_EQ(signup->phase(), Phase::signedIn);
        ASSERT_TRUE(waitUntil([&] { return signedInLogged() && account->signedIn(); }));
    }

    // Follows the start address as a browser would: the Location of the web
    // page's answer.
    QUrl followStart(const QUrl &start) {
        QNetworkAccessManager browser;
        // Qt 6 follows redirects by default. The answer here points to the app's own scheme, which
        // a network manager can't fetch, so the redirect has to stay unfollowed to be read.
        browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        // Declared after the manager, so the reply is destroyed before the manager it came from.
        std::unique_ptr<QNetworkReply> reply(browser.get(QNetworkRequest(start)));
        waitUntil([&] { return reply->isFinished(); });
        // An answer without a Location header gives an empty address.
        return QUrl(QString::fromLatin1(reply->rawHeader("Location")));
    }

    std::unique_ptr<TRVLumoraSignup> signup;
    QList<QUrl> opened;
};

TEST(LumoraSignupRules, plausibleEmail) {
    const QString local(64, 'a');
    // "@example.org" is 12 characters long, so ofLength(254) is 242 letters plus those 12.
    const auto ofLength = [](int n) { return QString(n - 12, 'a') + "@example.org"; };
    struct Case {
        QString text;
        bool plausible;
    };
    // Length is counted in characters as a reader sees them. An e with a combining accent is two
    // code points but one character: 242 of them and the 12 of the domain make 254 and pass,
    // though that is 496 code points, and 243 make 255 and fail. Any kind of space refuses the
    // address, including the no-break and em spaces. The quoted name passes because the rule looks
    // at the single @ and the dot inside the domain, not at the full address grammar.
    const QList<Case> cases{
        {"ada@example.org", true},
        {ofLength(254), true},
        {ofLength(255), false},
        // 254 user-perceived characters of more than one code point each.
        {QString("e\u0301").repeated(242) + "@example.org", true},
        {QString("e\u0301").repeated(243) + "@example.org", false},
        {"ada lovelace@example.org", false},
        {"ada@example.org\u00a0", false},
        {"ada@exa\u2003mple.org", false},
        {"adaexample.org", false},
        {"ada@@example.org", false},
        {"a@b@example.org", false},
        {"@example.org", false},
        {"ada@example", false},
        {"ada@.example.org", false},
        {"ada@example.org.", false},
        {"ada@", false},
        {"\"ada\"@ex.ample", true},
    };
    for (const Case &c : cases) {
        // Shortens the long addresses, which would otherwise fill the failure output.
        SCOPED_TRACE(c.text.left(40).toStdString());
        EXPECT_EQ(TRVLumoraSignup::isPlausibleEmail(c.text), c.plausible);
    }
}

TEST(LumoraSignupRules, codeDigitsKeepUnicodeNumbersInOrder) {
    EXPECT_EQ(TRVLumoraSignup::codeDigits("12 34-56"), "123456");
    // Arabic-Indic digits count as digits and are kept as typed, not turned into 1, 2 and 3.
    EXPECT_EQ(TRVLumoraSignup::codeDigits("\u0661\u0662\u0663 456"), "\u0661\u0662\u0663456");
    EXPECT_EQ(TRVLumoraSignup::codeDigits("code: a1b2"), "12");
}

TEST(LumoraSignupRules, pkceVerifierAndChallenge) {
    const QString verifier = *TRVLumoraSignup::makeCodeVerifier();
    // 86 characters is the length of 64 bytes in base64url without padding, and lies within the 43
    // to 128 that PKCE allows.
    EXPECT_EQ(verifier.size(), 86);
    EXPECT_FALSE(verifier.contains('+') || verifier.contains('/') || verifier.contains('='));
    EXPECT_NE(verifier, *TRVLumoraSignup::makeCodeVerifier());
    // RFC 7636's own example.
    EXPECT_EQ(TRVLumoraSignup::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A SHA-256 digest has 32 bytes, which is always 43 characters in this encoding, however long
    // the verifier.
    EXPECT_EQ(TRVLumoraSignup::codeChallenge(verifier).size(), 43);
}

TEST(LumoraSignupRules, configurationIsReadStrictly) {
    struct Case {
        QByteArray body;
        bool readable;
    };
    // A field that is missing or null is fine and an unknown one is passed over, but a known field
    // of the wrong type refuses the whole body. Neither "yes" nor 1 stands for true.
    const QList<Case> cases{
        {R"({})", true},
        {R"({"accountMethods":null,"privacyUrl":null})", true},
        {R"({"accountMethods":{"apple":true,"web":{"google":true}},"extra":[1]})", true},
        {R"({"accountMethods":{"apple":"yes"}})", false},
        {R"({"webMethods":{"google":1}})", false},
        {R"({"privacyUrl":5})", false},
        {R"({"text":{"title":false}})", false},
        {R"({"nativeMethods":[]})", false},
        {R"([])", false},
        {R"(not json)", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        QString error;
        EXPECT_EQ(TRVLumoraSignup::decodeConfig(c.body, &error).has_value(), c.readable);
        // The error text is filled exactly when nothing could be read, so a caller can log it
        // without a further check.
        EXPECT_EQ(error.isEmpty(), c.readable);
    }
}

TEST_F(LumoraSignupTest, theConfigurationIsReadOnceAndAWrongTypeAsksAgain) {
    // The answers are taken in this order: the first asking gets a text where a boolean belongs,
    // the second a good configuration.
    fake.server.script("/config", ScriptedHttpAnswer::json(R"({"webMethods":{"google":"yes"}})"));
    fake.server.script("/config", ScriptedHttpAnswer::json(QJsonDocument(fake.config).toJson()));
    signup->loadConfigIfNeeded();
    // The request is recorded before its answer has been handled, so the log line is awaited as
    // well.
    ASSERT_TRUE(waitUntil([&] { return fake.requestsTo("/config").size() == 1 && logLines().size() == 1; }));
    EXPECT_FALSE(signup->config());
    EXPECT_TRUE(logLines().first().startsWith("Account: /config unreachable — ")) << logLines().first().toStdString();
    EXPECT_FALSE(signup->offersProviders());

    clearLog();
    // A failed reading is not remembered, so this call asks again. The call after it finds a
    // configuration and sends nothing, which keeps the total at 2.
    loadConfig();
    signup->loadConfigIfNeeded();
    runPostedWork();
    EXPECT_EQ(fake.requestsTo("/config").size(), 2);
    const ScriptedHttpRequest request = fake.requestsTo("/config").last();
    EXPECT_EQ(request.method, "GET");
    // This request carries the version header but neither Accept nor a bearer token, unlike the
    // session's own sends, since it has to work for someone who is not signed in.
    EXPECT_FALSE(request.hasHeader("Accept"));
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_EQ(request.header("X-LU-App-Version"), appVersion().toUtf8());
    EXPECT_EQ(logLines(), QStringList{"Account: /config read (native Apple no, web Apple yes, Google yes, Microsoft no)"});
    // The web and native offers are separate: the same provider can be on offer in the browser
    // only.
    EXPECT_FALSE(signup->nativeAppleOffered());
    EXPECT_TRUE(signup->webAppleOffered());
    EXPECT_TRUE(signup->offersProviders());
    EXPECT_EQ(signup->signInNotice(), "By signing in you accept the terms.");
    EXPECT_EQ(signup->privacyURL(), QUrl("https://lumora.example/privacy"));
    EXPECT_EQ(signup->accountPageURL(), QUrl("https://lumora.example/account"));
}

TEST_F(LumoraSignupTest, anEmailCodeSignsIn) {
    loadConfig();
    clearLog();
    signInByEmail();
    const auto start = fake.requestsTo("/account/signin/email/start");
    ASSERT_EQ(start.size(), 1);
    const QJsonObject startBody = QJsonDocument::fromJson(start[0].body).object();
    EXPECT_EQ(startBody.value("email"), "ada@example.org");
    EXPECT_EQ(startBody.value("device").toObject().value("id"), session->deviceIdentifier());
    EXPECT_EQ(start[0].header("Accept"), "application/json");
    EXPECT_EQ(start[0].header("Content-Type"), "application/json");
    // There is no session yet, so the sign-in steps go out without a bearer token.
    EXPECT_FALSE(start[0].hasHeader("Authorization"));
    const auto verify = fake.requestsTo("/account/signin/email/verify");
    ASSERT_EQ(verify.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(verify[0].body).object().value("code"), "123456");

    EXPECT_FALSE(signup->isAwaitingCode());
    EXPECT_FALSE(signup->hasPendingEmail());
    EXPECT_EQ(signup->phaseMessage(), "You are signed in.");
    // Signing in also puts the account card away for good, as if the user had closed it.
    EXPECT_EQ(Preferences::standard().boolValue(TRVLumoraSignup::cardDismissedKey), true);
    EXPECT_EQ(account->current()->provider, Lumora::Provider::email);
    EXPECT_EQ(account->current()->accountID, "acc_42");
    // Both tokens are read from the keyring itself, so a pair that was merely held in memory would
    // not pass.
    EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), fake.validRefresh);
    EXPECT_EQ(keychainRead(LumoraItem::accessToken, service), fake.validAccess);
    // The profile is fetched after the sign-in is complete, and its log line is the last of the
    // five compared below.
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile() && account->profile(); }));
    const QStringList lines = logLines();
    EXPECT_EQ(lines.mid(0, 5), (QStringList{"Account: email — asking for a code (channel direct)",
                                            "Account: email/start → 200, code sent",
                                            "Account: email/verify → 200, signed in",
                                            "Account: signed in with email, session in the system keyring",
                                            "Account: profile read — 1 apps, 1 devices, emails on"}));
}

TEST_F(LumoraSignupTest, whatIsSentAndWhatIsRefusedBeforeSending) {
    // Refused before anything is sent: the phase has already changed when the call returns, so no
    // wait is needed.
    signup->startEmail("ada lovelace@example.org");
    EXPECT_EQ(signup->phase(), Phase::invalidEmail);
    signup->submitCode("123456");
    EXPECT_EQ(signup->phase(), Phase::invalidEmail) << "no code was mailed: nothing happens";
    runPostedWork();
    EXPECT_TRUE(fake.server.requests().isEmpty());

    signup->startEmail("ada@example.org");
    // The phase turns to sending inside the call. No event loop runs between the next lines, so
    // each of those steps is certain to meet a request under way.
    EXPECT_EQ(signup->phase(), Phase::sending);
    // While sending, every other step waits.
    signup->startEmail("bob@example.org");
    signup->useAnotherEmail();
    signup->reset();
    signup->submitCode("123456");
    EXPECT_EQ(signup->phase(), Phase::sending);
    ASSERT_TRUE(settles());
    EXPECT_EQ(signup->phase(), Phase::codeSent);
    // A single request shows that the second address was dropped and not queued for later.
    EXPECT_EQ(fake.requestsTo("/account/signin/email/start").size(), 1);

    // Exactly six digits must be left once the separators are gone: "12-34-5" has only five. These
    // are turned down here, without a request.
    for (const char *typed : {"12345", "1234567", "12-34-5"}) {
        signup->submitCode(typed);
        EXPECT_EQ(signup->phase(), Phase::invalidCode);
    }
    // Makes the correctly formed 123456 the wrong code, so this time the refusal comes from the
    // service.
    fake.mailedCode = "654321";
    signup->submitCode("123456");
    ASSERT_TRUE(settles());
    EXPECT_EQ(signup->phase(), Phase::invalidCode);
    EXPECT_TRUE(signup->isAwaitingCode()) << "the code form stays after a wrong code";
    signup->submitCode("654321");
    ASSERT_TRUE(settles());
    EXPECT_EQ(signup->phase(), Phase::signedIn);
    ASSERT_TRUE(waitUntil([&] { return signedInLogged() && !account->isLoadingProfile(); }));
    // The wrong code and the right one make 2; the three badly formed ones never went out.
    EXPECT_EQ(fake.requestsTo("/account/signin/email/verify").size(), 2);

    // Phase signals only on a different value.
    int changes = 0;
    QObject::connect(signup.get(), &TRVLumoraSignup::phaseChanged, [&] { ++changes; });
    // "x" moves the phase from signedIn to invalidEmail, which is one change. "y" ends in the same
    // phase and must stay silent.
    signup->startEmail("x");
    signup->startEmail("y");
    EXPECT_EQ(changes, 1);
}

struct FailureCase {
    // Also becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char *name;
    const char *path;  // the step that fails: start or verify
    int status;
    QByteArray body;
    Phase phase;
    QString line;
};

class LumoraSignupFailureTest : public LumoraSignupTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LumoraSignupFailureTest, mapsTheStatusAndCodeToAPhaseAndALine) {
    const FailureCase &c = GetParam();
    const bool atVerify = QByteArray(c.path) == "verify";
    // Only the failing step is scripted. For a verify case the start step gets the fake's normal
    // answer, which is needed to reach the code form.
    fake.server.script(atVerify ? "/account/signin/email/verify" : "/account/signin/email/start",
                       ScriptedHttpAnswer::json(c.body, c.status));
    signup->startEmail("ada@example.org");
    ASSERT_TRUE(settles());
    if (atVerify) {
        ASSERT_EQ(signup->phase(), Phase::codeSent);
        signup->submitCode("123456");
        ASSERT_TRUE(settles());
    }
    EXPECT_EQ(signup->phase(), c.phase);
    // A failed verify leaves the code form open whatever the phase, and a failed start never opens
    // it.
    EXPECT_EQ(signup->isAwaitingCode(), atVerify);
    EXPECT_TRUE(logLines().contains(c.line)) << logLines().join("\n").toStdString();
    EXPECT_FALSE(account->signedIn());
}


// A 400 is sorted by its code: address and code problems go back to the user, invalid_token asks
// for a new sign-in, and any other or missing code is logged as a client bug, as are 403, 413 and
// 415. For 429, 501 and 503 the status alone decides, so too_many_attempts means invalidCode with
// a 400 but rateLimited with a 429. A 401 here is a plain service error, as there is no session to
// end. A 200 without a full token pair saves nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, LumoraSignupFailureTest,
    ::testing::Values(
        FailureCase{"invalidEmail", "start", 400, R"({"error":"invalid_email"})", Phase::invalidEmail,
                    "Account: email/start → HTTP 400 (invalid_email)"},
        FailureCase{"notVerified", "start", 400, R"({"error":"email_not_verified"})", Phase::invalidEmail,
                    "Account: email/start → HTTP 400 (email_not_verified)"},
        FailureCase{"invalidCode", "verify", 400, R"({"error":"invalid_code"})", Phase::invalidCode,
                    "Account: email/verify → HTTP 400 (invalid_code)"},
        FailureCase{"expired", "verify", 400, R"({"error":"expired"})", Phase::invalidCode,
                    "Account: email/verify → HTTP 400 (expired)"},
        FailureCase{"tooManyAttempts", "verify", 400, R"({"error":"too_many_attempts"})", Phase::invalidCode,
                    "Account: email/verify → HTTP 400 (too_many_attempts)"},
        FailureCase{"invalidToken", "verify", 400, R"({"error":"invalid_token"})", Phase::signInAgain,
                    "Account: email/verify → HTTP 400 (invalid_token)"},
        FailureCase{"otherCode", "verify", 400, R"({"error":"bad_device"})", Phase::serviceError,
                    "Account: ⚠️ CLIENT BUG — email/verify → HTTP 400 (bad_device)"},
        FailureCase{"noBody", "start", 400, "", Phase::serviceError, "Account: ⚠️ CLIENT BUG — email/start → HTTP 400 (—)"},
        FailureCase{"forbidden", "start", 403, "{}", Phase::serviceError, "Account: ⚠️ CLIENT BUG — email/start → HTTP 403 (—)"},
        FailureCase{"tooLarge", "start", 413, "{}", Phase::serviceError, "Account: ⚠️ CLIENT BUG — email/start → HTTP 413 (—)"},
        FailureCase{"mediaType", "verify", 415, "{}", Phase::serviceError,
                    "Account: ⚠️ CLIENT BUG — email/verify → HTTP 415 (—)"},
        FailureCase{"rateLimited", "start", 429, R"({"error":"too_many_attempts"})", Phase::rateLimited,
                    "Account: email/start → HTTP 429 (too_many_attempts)"},
        FailureCase{"notImplemented", "start", 501, "{}", Phase::unavailable, "Account: email/start → HTTP 501 (—)"},
        FailureCase{"unavailable", "verify", 503, "{}", Phase::unavailable, "Account: email/verify → HTTP 503 (—)"},
        FailureCase{"unauthorised", "verify", 401, R"({"error":"token_expired"})", Phase::serviceError,
                    "Account: email/verify → HTTP 401 (token_expired)"},
        FailureCase{"notFound", "start", 404, "{}", Phase::serviceError, "Account: email/start → HTTP 404 (—)"},
        FailureCase{"serverError", "verify", 500, "{}", Phase::serviceError, "Account: email/verify → HTTP 500 (—)"},
        FailureCase{"badGateway", "start", 502, "{}", Phase::serviceError, "Account: email/start → HTTP 502 (—)"},
        FailureCase{"noSession", "verify", 200, R"({"session":{"accessToken":"a"}})", Phase::serviceError,
                    "Account: ⚠️ email/verify → 200 WITHOUT a session (service defect), nothing saved"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(LumoraSignupTest, aServiceThatCannotBeReachedShowsTheNetworkText) {
    // Nothing is expected to listen on port 1 of this computer, so the connection is refused
    // quickly.
    ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl("http://127.0.0.1:1")));
    signup->startEmail("ada@example.org");
    ASSERT_TRUE(settles());
    EXPECT_EQ(signup->phase(), Phase::networkError);
    EXPECT_EQ(signup->phaseMessage(), "Can’t reach the server. Check your connection and try again.");
    // The first line says that a code is being asked for, the second is the failure. The count is
    // asserted because the next line indexes into the list.
    ASSERT_EQ(logLines().size(), 2);
    EXPECT_TRUE(logLines()[1].startsWith("Account: email/start /account/signin/email/start — network: "));
}

TEST_F(LumoraSignupTest, theAccountCard) {
    // The dismissal is a stored preference and may be left over from an earlier sign-in, so it is
    // removed before the sign-up is made anew.
    Preferences::standard().remove(TRVLumoraSignup::cardDismissedKey);
    makeSignup();
    EXPECT_TRUE(signup->visibleThisShowing());
    // An address that can't be right gives the phase a value other than idle, so that a reset
    // would be visible.
    signup->startEmail("nope");
    signup->shouldShowAccountCard(false);
    EXPECT_EQ(signup->phase(), Phase::invalidEmail) << "the card shows by itself: the phase stays";
    signup->dismissAccountCard();
    EXPECT_FALSE(signup->visibleThisShowing());
    EXPECT_EQ(logLines(), QStringList{"Account: account card closed (Help ▸ Lumora Account… brings it back)"});
    // With the card dismissed, an ordinary showing keeps it hidden and clears the phase left by
    // the earlier attempt.
    signup->shouldShowAccountCard(false);
    EXPECT_FALSE(signup->visibleThisShowing());
    EXPECT_EQ(signup->phase(), Phase::idle);
    // Passing true stands for the user asking for the card, which overrides the dismissal.
    signup->shouldShowAccountCard(true);
    EXPECT_TRUE(signup->visibleThisShowing());
    EXPECT_TRUE(signup->revealed());
}

TEST_F(LumoraSignupTest, theAccountPageIsTheConfiguredOneElseTheServicesOwn) {
    signup->openAccountPage();
    ASSERT_TRUE(waitUntil([&] { return opener->opened.size() == 1; }));
    EXPECT_EQ(opener->opened[0], QUrl(fake.server.base() + "/account")) << "before the configuration arrives";
    // Nobody called loadConfigIfNeeded in this test: opening the page asks for the configuration
    // itself, but doesn't wait for it. The single /config request at the end shows that the second
    // opening reused it.
    ASSERT_TRUE(waitUntil([&] { return signup->config().has_value(); }));
    signup->openAccountPage();
    ASSERT_TRUE(waitUntil([&] { return opener->opened.size() == 2; }));
    EXPECT_EQ(opener->opened[1], QUrl("https://lumora.example/account"));
    EXPECT_EQ(fake.requestsTo("/config").size(), 1);
}

// ---- web sign-in

TEST_F(LumoraSignupTest, theWebStartAddressCarriesTheChallengeInOrder) {
    useScriptedBrowser();
    // The phase stays idle instead of reporting an error, since a provider that is not offered
    // counts as nothing pressed.
    signup->signInOnWeb(Lumora::Provider::google);
    EXPECT_EQ(signup->phase(), Phase::idle) << "no configuration: nothing is offered";
    EXPECT_TRUE(opened.isEmpty());
    loadConfig();
    signup->signInOnWeb(Lumora::Provider::microsoft);
    EXPECT_TRUE(opened.isEmpty()) << "microsoft is not offered";
    signup->signInOnWeb(Lumora::Provider::apple);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(signup->phase(), Phase::sending);
    EXPECT_TRUE(signup->isAuthorizing());
    // Ignored because the first browser session is still open; a second one would leave two
    // returns competing for one verifier.
    signup->signInOnWeb(Lumora::Provider::google);
    EXPECT_EQ(opened.size(), 1) << "one browser session at a time";

    const QUrl start = opened[0];
    EXPECT_EQ(start.path(), "/subscribe/web");
    const QUrlQuery query(start);
    QStringList names;
    // The names are compared as a list, so both a missing parameter and a changed order fail here.
    for (const auto &item : query.queryItems()) names << item.first;
    EXPECT_EQ(names, (QStringList{"provider", "app", "platform", "channel", "appVersion", "locale", "timezone", "return",
                                  "code_challenge", "code_challenge_method"}));
    EXPECT_EQ(query.queryItemValue("provider"), "apple");
    EXPECT_EQ(query.queryItemValue("return"), "corvallo-newsletter");
    EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);
    EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
    // The log names only the host of the start address, leaving out the query with its challenge.
    EXPECT_TRUE(logLines().contains("Account: web apple — started (channel direct, 127.0.0.1)"));
}

TEST_F(LumoraSignupTest, aBrowserThatDoesNotStart) {
    useScriptedBrowser(false);
    loadConfig();
    clearLog();
    signup->signInOnWeb(Lumora::Provider::google);
    // The phase must not stay at sending, since no browser is open that could ever bring a return.
    EXPECT_EQ(signup->phase(), Phase::serviceError);
    EXPECT_FALSE(signup->isAuthorizing());
    EXPECT_FALSE(signup->isWebSignInPending());
    EXPECT_EQ(logLines(), (QStringList{"Account: web google — started (channel direct, 127.0.0.1)",
                                       "Account: web google → the browser session did not start"}));
}

TEST_F(LumoraSignupTest, theReturnAddressDecides) {
    useScriptedBrowser();
    loadConfig();
    struct Case {
        QString query;
        Phase phase;
        QString line;
        bool links;
    };
    // Only a first ok of 1 is a success: "ok=0&ok=1" reads the 0. With ok=1 an error beside it is
    // ignored, and the hand-off decides: an empty one counts as none, while "unknown" goes to the
    // link step and is refused there, hence signInAgain. A cancelled return goes back to idle
    // without a complaint. A code with capital letters is not repeated in the log but shown as
    // unreadable.
    const QList<Case> cases{
        {"ok=1&handoff=", Phase::serviceError, "Account: web google → ok without a handoff: no account", false},
        {"ok=1", Phase::serviceError, "Account: web google → ok without a handoff: no account", false},
        {"ok=0", Phase::serviceError, "Account: web google → error no_ok", false},
        {"", Phase::serviceError, "Account: web google → error no_ok", false},
        {"ok=0&ok=1&handoff=h", Phase::serviceError, "Account: web google → error no_ok", false},
        {"ok=1&error=rate_limited&handoff=unknown", Phase::signInAgain,
         "Account: web google → ok, handoff received — linking the account", true},
        {"ok=0&error=cancelled", Phase::idle, "Account: web google → error cancelled", false},
        {"ok=0&error=rate_limited", Phase::rateLimited, "Account: web google → error rate_limited", false},
        {"error=unavailable", Phase::unavailable, "Account: web google → error unavailable", false},
        {"error=not_configured", Phase::unavailable, "Account: web google → error not_configured", false},
        {"error=email_not_verified", Phase::invalidEmail, "Account: web google → error email_not_verified", false},
        {"error=invalid_email", Phase::invalidEmail, "Account: web google → error invalid_email", false},
        {"error=nonce_reused", Phase::signInAgain, "Account: web google → error nonce_reused", false},
        {"error=invalid_state", Phase::signInAgain, "Account: web google → error invalid_state", false},
        {"error=Invalid_State", Phase::serviceError, "Account: web google → error (unreadable)", false},
        {"error=invalid_challenge", Phase::serviceError,
         "Account: web google → error invalid_challenge — ⚠️ CLIENT BUG (code_challenge)", false},
        {"error=something_else", Phase::serviceError, "Account: web google → error something_else", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        clearLog();
        // Requests pile up over the cases, so each one compares with the count it started from.
        const qsizetype links = fake.requestsTo("/account/link").size();
        signup->signInOnWeb(Lumora::Provider::google);
        ASSERT_TRUE(signup->isWebSignInPending());
        EXPECT_TRUE(signup->offerWebCallback(QUrl("corvallo-newsletter://done?" + c.query)));
        // The browser session ends as soon as the return is taken, but the link request may still
        // be running, so both have to be over.
        ASSERT_TRUE(waitUntil([&] { return !signup->isWebSignInPending() && signup->phase() != Phase::sending; }));
        EXPECT_EQ(signup->phase(), c.phase);
        EXPECT_FALSE(signup->isAuthorizing());
        EXPECT_TRUE(logLines().contains(c.line)) << logLines().join("\n").toStdString();
        EXPECT_EQ(fake.requestsTo("/account/link").size(), links + (c.links ? 1 : 0));
    }
}

TEST_F(LumoraSignupTest, theLinkStepAnswers) {
    useScriptedBrowser();
    loadConfig();
    struct Case {
        ScriptedHttpAnswer answer;
        Phase phase;
        QString line;
    };
    // A hand-off that is expired or unknown can be cured by signing in again. A challenge that
    // doesn't match can't, so it is logged as a client bug and shown as a service error.
    const QList<Case> cases{
        {ScriptedHttpAnswer::json(R"({"error":"expired"})", 400), Phase::signInAgain,
         "Account: web google /account/link → 400 expired"},
        {ScriptedHttpAnswer::json(R"({"error":"invalid_handoff"})", 400), Phase::signInAgain,
         "Account: web google /account/link → HTTP 400 (invalid_handoff)"},
        {ScriptedHttpAnswer::json(R"({"error":"invalid_challenge"})", 400), Phase::serviceError,
         "Account: ⚠️ CLIENT BUG — web google /account/link → HTTP 400 (invalid_challenge)"},
        {ScriptedHttpAnswer::json("{}", 503), Phase::unavailable, "Account: web google /account/link → HTTP 503 (—)"},
    };
    // The answers are taken in order, one a request.
    for (const Case &c : cases) fake.server.script("/account/link", c.answer);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        clearLog();
        const qsizetype before = fake.requestsTo("/account/link").size();
        signup->signInOnWeb(Lumora::Provider::google);
        signup->offerWebCallback(QUrl("corvallo-newsletter://done?ok=1&handoff=x"));
        // Waiting for the request count as well makes sure that the phase read next comes from
        // this case's link answer.
        ASSERT_TRUE(waitUntil(
            [&] { return fake.requestsTo("/account/link").size() > before && signup->phase() != Phase::sending; }));
        EXPECT_EQ(signup->phase(), c.phase);
        EXPECT_TRUE(logLines().contains(c.line)) << logLines().join("\n").toStdString();
        EXPECT_FALSE(account->signedIn());
    }
}

// The desktop session against the fake: the browser follows the start
// address, and the return comes back through the link route.
class LumoraWebSignInTest : public LumoraSignupTest {
protected:
    // Uses the real desktop session, with only its surroundings replaced: opening a browser
    // becomes adding to a list, and time comes from a clock that the test moves.
    void useDesktopSession() {
        signup->setWebSessionFactory([this](const QUrl &start, WebAuthSession::Completion completion) {
            return std::make_unique<DesktopWebAuthSession>(
                start, TRVLumoraSignup::callbackScheme, std::move(completion),
                [this](const QUrl &url) {
                    opened << url;
                    return browserStarts;
                },
                clock);
        });
    }
    // Shared with each session the factory makes, so advancing it here reaches the session's time
    // limit.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    bool browserStarts = true;
};

TEST_F(LumoraWebSignInTest, aReturnIsTakenOnceWhileTheSessionIsPendingAndAForeignHandoffFailsTheChallenge) {
    useDesktopSession();
    loadConfig();
    clearLog();
    EXPECT_FALSE(signup->offerWebCallback(QUrl("corvallo-newsletter://done?ok=1&handoff=x"))) << "nothing is pending";
    signup->signInOnWeb(Lumora::Provider::google);
    ASSERT_EQ(opened.size(), 1);
    // The fake's web page answers the start address with a redirect to the app's scheme, carrying
    // a hand-off tied to this challenge.
    const QUrl callback = followStart(opened[0]);
    ASSERT_EQ(callback.host(), "done");
    // A return for another host or another scheme is turned away without ending the session, so
    // the true one can still be accepted after both.
    EXPECT_FALSE(signup->offerWebCallback(QUrl("corvallo-newsletter://other?ok=1"))) << "only the host done";
    EXPECT_FALSE(signup->offerWebCallback(QUrl("lu-corvallo://done?ok=1")));
    EXPECT_TRUE(signup->offerWebCallback(callback));
    // The first return used up the pending session, so the copy is refused even though linking is
    // still going on.
    EXPECT_FALSE(signup->offerWebCallback(callback)) << "the same return replayed";
    ASSERT_TRUE(waitUntil([&] { return signedInLogged() && account->signedIn(); }));
    EXPECT_EQ(signup->phase(), Phase::signedIn);
    EXPECT_EQ(account->current()->provider, Lumora::Provider::google);
    EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), fake.validRefresh);
    const QJsonObject link = QJsonDocument::fromJson(fake.requestsTo("/account/link").last().body).object();
    EXPECT_EQ(link.value("source"), "app");
    // The verifier leaves the program only in this request. The browser was given just its hash,
    // and the service compares the two.
    EXPECT_EQ(link.value("code_verifier").toString().size(), 86);
    EXPECT_EQ(link.value("device").toObject().value("id"), session->deviceIdentifier());
    EXPECT_EQ(logLines().mid(0, 4), (QStringList{"Account: web google — started (channel direct, 127.0.0.1)",
                                                 "Account: web google → ok, handoff received — linking the account",
                                                 "Account: web google /account/link → 200, signed in",
                                                 "Account: signed in with google, session in the system keyring"}));
    // The profile read that follows the sign-in has to finish before the account is forgotten.
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
    runTask(account->forget());
    // Forgetting the account puts the sign-up back to idle, which allows a second browser sign-in.
    EXPECT_EQ(signup->phase(), Phase::idle);

    // Another sign-in's hand-off with this sign-in's verifier.
    signup->signInOnWeb(Lumora::Provider::google);
    ASSERT_EQ(opened.size(), 2);
    const QUrl mine = followStart(opened[1]);
    ASSERT_TRUE(mine.isValid());
    // Starts a separate sign-in at the service with a challenge whose verifier is thrown away, so
    // its hand-off can't be redeemed by this session.
    const QString foreignChallenge = TRVLumoraSignup::codeChallenge(*TRVLumoraSignup::makeCodeVerifier());
    const QUrl foreign = followStart(signup->webSignInURL(Lumora::Provider::google, foreignChallenge));
    clearLog();
    // The address looks like any other return, so the session takes it. The mismatch shows only at
    // the link step, where the service hashes this sign-in's verifier and finds another challenge.
    EXPECT_TRUE(signup->offerWebCallback(foreign));
    ASSERT_TRUE(waitUntil([&] { return !signup->isWebSignInPending() && signup->phase() != Phase::sending; }));
    EXPECT_EQ(signup->phase(), Phase::serviceError);
    EXPECT_TRUE(logLines().contains("Account: ⚠️ CLIENT BUG — web google /account/link → HTTP 400 (invalid_challenge)"))
        << logLines().join("\n").toStdString();
    EXPECT_FALSE(account->signedIn());
}

TEST_F(LumoraWebSignInTest, cancelAndTheTimeLimitEndTheSessionAsClosed) {
    useDesktopSession();
    loadConfig();
    for (const bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time limit");
        clearLog();
        signup->signInOnWeb(Lumora::Provider::google);
        ASSERT_EQ(signup->phase(), Phase::sending);
        // The time limit has to be asleep on the clock before the clock moves; an earlier advance
        // would not count towards it.
        ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 1; }));
        if (byCancel) {
            signup->cancelWebSignIn();
        } else {
            // 9 minutes must not be enough, and 1 more reaches the limit of 10 exactly.
            clock->advance(std::chrono::minutes(9));
            runPostedWork();
            EXPECT_EQ(signup->phase(), Phase::sending) << "not before ten minutes";
            clock->advance(std::chrono::minutes(1));
        }
        ASSERT_TRUE(waitUntil([&] { return signup->phase() != Phase::sending; }));
        EXPECT_EQ(signup->phase(), Phase::idle);
        EXPECT_FALSE(signup->isWebSignInPending());
        // Both ways of ending give the same line and the same idle phase, so running out of time
        // is treated like a closed window.
        EXPECT_EQ(logLines().last(), "Account: web google → cancelled (window closed)");
        EXPECT_FALSE(signup->offerWebCallback(QUrl("corvallo-newsletter://done?ok=1&handoff=x")));
        // The limit's sleep has to be gone as well, or the next round would find two sleepers
        // where it waits for one.
        ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 0; }));
    }
    EXPECT_EQ(clock->requested.front(), std::chrono::minutes(10));
    EXPECT_TRUE(fake.requestsTo("/account/link").isEmpty());
}

// Nothing secret reaches the session log or the program's messages: not the
// address, the code, the tokens, the hand-off nor the verifier.
QStringList capturedMessages;
// Qt takes a plain function as its message handler, so the texts go to a list outside the test.
// They are collected and not printed.
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &text) { capturedMessages << text; }

TEST_F(LumoraWebSignInTest, noSecretReachesALog) {
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    useDesktopSession();
    loadConfig();
    // The log is not cleared between the two sign-ins, because all of it is searched at the end.
    signInByEmail();
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
    runTask(account->forget());
    signup->signInOnWeb(Lumora::Provider::google);
    const QUrl callback = followStart(opened.last());
    ASSERT_TRUE(signup->offerWebCallback(callback));
    // The e-mail sign-in's line is still in the log, so signedInLogged is already true. The
    // account, signed out since forget, is what this waits for.
    ASSERT_TRUE(waitUntil([&] { return signedInLogged() && account->signedIn(); }));
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }));
    // Restored before the collected list is read, so that nothing is added to it during the
    // comparison.
    qInstallMessageHandler(previous);

    QStringList secrets = fake.issued;
    secrets << "ada@example.org" << "123456" << fake.handoffs << "SENTINEL" << callback.toString();
    // Verifiers and challenges are made afresh for each sign-in, so they are recovered from the
    // requests that carried them.
    for (const ScriptedHttpRequest &r : fake.requestsTo("/account/link"))
        secrets << QJsonDocument::fromJson(r.body).object().value("code_verifier").toString();
    for (const ScriptedHttpRequest &r : fake.requestsTo("/subscribe/web"))
        secrets << QUrlQuery(QString::fromLatin1(r.query)).queryItemValue("code_challenge");
    // The search below would pass without testing anything if the lists were empty, so a minimum
    // of secrets and of log lines is required first.
    ASSERT_GE(secrets.size(), 8);
    const QStringList everything = logLines() + capturedMessages;
    ASSERT_GE(logLines().size(), 8);
    for (const QString &secret : secrets) {
        // Every line contains the empty string, so a field that could not be read from a request
        // would otherwise be reported as a leak in each line.
        ASSERT_FALSE(secret.isEmpty());
        for (const QString &line : everything)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString() << " holds a secret";
    }
}

} // namespace
