/*
 * Drives a TRVLumoraSession against a scripted local HTTP service to pin down how it picks a
 * bearer token, when it refreshes, and what a 401, a redirect or a broken connection does to the
 * stored tokens. The fixture tests seed tokens, run a send to its end and compare what the fake
 * recorded, what the keyring holds and what was logged. Tokens and scripted answers must be in
 * place before the send that uses them. The session's own keychainRead and the free keychainRead
 * are checked separately, because the session can hold newer values than the keyring.
 */
#include "fake_lumora_service.h"
#include "support/refusing_port.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <iostream>

namespace {

class LumoraSessionTest : public LumoraFixture {
protected:
    // Runs the coroutine to its end, so the fake's requests and the log can be read as soon as
    // this returns. Session errors leave here as exceptions, while a 404 or 500 from the requested
    // path is an ordinary reply.
    LumoraReply send(const QString &method, const QString &path, std::optional<QByteArray> body = std::nullopt) {
        return runTask(session->send(method, path, std::move(body)));
    }

    // The error a send ends with.
    std::optional<TRVLumoraSessionError> sendError(const QString &method, const QString &path) {
        try {
            send(method, path);
        } catch (const TRVLumoraSessionError &e) {
            return e;
        }
        // Empty means a reply came back, whatever its status, so callers assert on the optional
        // before they look into it.
        return std::nullopt;
    }
};

// Both parameters are references kept in the coroutine frame, so the session and the counter must
// outlive the coroutine. A reply other than 200 adds nothing and shows up as a total that falls
// short.
QCoro::Task<> countSuccess(TRVLumoraSession &session, int &succeeded) {
    const LumoraReply reply = co_await session.send("GET", "account/me");
    if (reply.status == 200) ++succeeded;
}

} // namespace

TEST(LumoraSessionFunctions, jwtExpiry) {
    const qint64 exp = 2000000000;
    struct Case {
        const char *name;
        QString token;
        bool hasExpiry;
    };
    // The claims piece is encoded by hand, as base64url without padding, so that the cases below
    // can put a good piece among too few, too many or empty ones.
    const QString claims = QString::fromLatin1(
        QByteArray(R"({"exp":2000000000})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // "h..claims.s" splits into four pieces, and dropping the empty one leaves the valid three,
    // while "h.claims.s.t" has four real pieces and fails. QByteArray's lenient base64 decoding
    // skips characters outside its alphabet, so the "+/" put into good claims would go unnoticed
    // there; the case demands strict decoding. The exp of 2000000000.5 must come out as the whole
    // second 2000000000.
    const QList<Case> cases{
        {"three pieces", makeJwt({{"exp", exp}}), true},
        {"fractional exp", makeJwt({{"exp", 2000000000.5}}), true},
        {"empty pieces dropped", QStringLiteral("h..") + claims + QStringLiteral(".s"), true},
        {"no exp", makeJwt({{"sub", "x"}}), false},
        {"exp as text", makeJwt({{"exp", "2000000000"}}), false},
        {"two pieces", QStringLiteral("h.") + claims, false},
        {"four pieces", QStringLiteral("h.") + claims + QStringLiteral(".s.t"), false},
        {"bad base64", QStringLiteral("h.e*y.s"), false},
        {"standard alphabet", QStringLiteral("h.") + claims.left(4) + QStringLiteral("+/") + claims.mid(4) + ".s", false},
        {"not an object", QStringLiteral("h.") + QString::fromLatin1(QByteArray("[1]").toBase64(QByteArray::Base64UrlEncoding)) + ".s", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QDateTime> expiry = jwtExpiry(c.token);
        EXPECT_EQ(expiry.has_value(), c.hasExpiry);
        if (expiry && c.hasExpiry) { EXPECT_EQ(expiry->toSecsSinceEpoch(), exp); }
    }
}

TEST(LumoraSessionFunctions, errorCodeTokensAndAddresses) {
    // Only a text value under "error" in a top-level object counts as a code. A number, a page of
    // HTML and an array all give the dash that the log lines then show in its place.
    EXPECT_EQ(errorCode(R"({"error":"session_revoked"})"), "session_revoked");
    EXPECT_EQ(errorCode(R"({"error":5})"), "—");
    EXPECT_EQ(errorCode("<html>"), "—");
    EXPECT_EQ(errorCode(R"(["error"])"), "—");

    // The pair is all or nothing: a refresh token that is missing, empty or not text makes a good
    // access token useless as well.
    EXPECT_FALSE(sessionTokens(QJsonObject{{"accessToken", "a"}}));
    EXPECT_FALSE(sessionTokens(QJsonObject{{"accessToken", "a"}, {"refreshToken", ""}}));
    EXPECT_FALSE(sessionTokens(QJsonObject{{"accessToken", "a"}, {"refreshToken", 3}}));
    EXPECT_FALSE(sessionTokens(QJsonValue("a")));
    const auto tokens = sessionTokens(QJsonObject{{"accessToken", "a"}, {"refreshToken", "r"}});
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->accessToken, "a");
    EXPECT_EQ(tokens->refreshToken, "r");

    // Exactly one slash joins the base and the path, whether or not the base has a path or ends in
    // a slash.
    EXPECT_EQ(lumoraEndpoint(QUrl("https://h.example/api"), "account/me").toString(), "https://h.example/api/account/me");
    EXPECT_EQ(lumoraEndpoint(QUrl("https://h.example/api/"), "account/me").toString(), "https://h.example/api/account/me");
    EXPECT_EQ(lumoraEndpoint(QUrl("https://h.example"), "account/me").toString(), "https://h.example/account/me");
    // The escaped slash has to survive. Decoded, a%2Fb would become two path segments and name a
    // different resource.
    EXPECT_EQ(lumoraEndpoint(QUrl("https://h.example"), "account/devices/a%2Fb%20c").toString(QUrl::FullyEncoded),
              "https://h.example/account/devices/a%2Fb%20c");
    // Plain http passes only for the loopback hosts here, which is what lets the fake service be
    // used at all. Loopback does not excuse another scheme, as the ftp case shows.
    EXPECT_TRUE(lumoraBaseUrlIsAllowed(QUrl("https://h.example/api")));
    EXPECT_TRUE(lumoraBaseUrlIsAllowed(QUrl("http://127.0.0.1:8080")));
    EXPECT_TRUE(lumoraBaseUrlIsAllowed(QUrl("http://[::1]:8080")));
    EXPECT_TRUE(lumoraBaseUrlIsAllowed(QUrl("http://localhost:8080")));
    EXPECT_FALSE(lumoraBaseUrlIsAllowed(QUrl("http://h.example")));
    EXPECT_FALSE(lumoraBaseUrlIsAllowed(QUrl("ftp://127.0.0.1")));
    EXPECT_TRUE(lumoraBaseUrlIsAllowed(lumoraBuiltBaseUrl()));
}

TEST_F(LumoraSessionTest, requestsCarryTheHeadersAndBodyAndTheBodiesDescribeThisComputer) {
    storeTokens(jwtExpiringIn(3600), QStringLiteral("r"));
    // The fake's idea of the valid token is set to the one just stored, so it can serve as the
    // expected bearer value below.
    fake.validAccess = *session->keychainRead(LumoraItem::accessToken);
    // One answer is scripted and both sends expect its 204, so the last answer given for a path
    // has to go on serving it.
    fake.server.script("/echo", ScriptedHttpAnswer::json("{}", 204));
    EXPECT_EQ(send("POST", "echo", QByteArray(R"({"a":1})")).status, 204);
    EXPECT_EQ(send("GET", "echo").status, 204);
    const auto requests = fake.requestsTo("/echo");
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, R"({"a":1})");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + fake.validAccess.toUtf8());
    EXPECT_EQ(requests[0].header("X-LU-App-Version"), appVersion().toUtf8());
    EXPECT_EQ(requests[0].header("X-LU-OS-Version"), osVersionString().toUtf8());
    EXPECT_FALSE(requests[0].hasHeader("Cookie"));
    // The GET was sent without a body, so it must not announce a content type either.
    EXPECT_FALSE(requests[1].hasHeader("Content-Type"));
    EXPECT_TRUE(requests[1].body.isEmpty());

    const QJsonObject device = session->deviceBody();
    EXPECT_EQ(device.value("platform").toString(), "linux");
    EXPECT_EQ(device.value("app").toString(), "corvallo");
    EXPECT_EQ(device.value("channel").toString(), "direct");
    EXPECT_EQ(device.value("id").toString(), session->deviceIdentifier());
    EXPECT_EQ(session->deviceIdentifier(), session->deviceIdentifier().toLower());
    // A UUID in text form is 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(session->deviceIdentifier().size(), 36);
    EXPECT_FALSE(device.value("locale").toString().isEmpty());
    EXPECT_EQ(session->clientBody().value("source").toString(), "app");
    EXPECT_EQ(session->clientBody().value("platform").toString(), "linux");
}

TEST_F(LumoraSessionTest, threeAndAHundredSendsWithAStaleTokenShareOneRefresh) {
    // Both rounds use the same session and fake, so the counts are taken as differences from the
    // start of each round.
    for (const int senders : {3, 100}) {
        SCOPED_TRACE(senders);
        const LumoraSessionTokens first = fake.issue();
        const QString stale = jwtExpiringIn(10); // refreshed before use
        storeTokens(stale, first.refreshToken);
        const qsizetype requestsBefore = fake.server.requests().size();
        const int refreshesBefore = fake.refreshCount();
        const qsizetype meBefore = fake.requestsTo("/account/me").size();
        // Declared before the tasks because each coroutine writes to it through a reference.
        int succeeded = 0;
        std::vector<QCoro::Task<>> tasks;
        for (int i = 0; i < senders; ++i) {
            // QCoro tasks start at once and run to their first suspension inside this call, so the
            // first pass of the loop is the one that sets off the refresh. Its task handle is
            // destroyed at the end of that pass, and the other senders must still get their token.
            QCoro::Task<> task = countSuccess(*session, succeeded);
            // The caller that starts the refresh lets go of its task at once.
            if (i > 0) tasks.push_back(std::move(task));
        }
        // Counts the successes instead of awaiting the tasks, since the first sender no longer has
        // a handle. With 3 senders the list holds 2 tasks, yet the count must reach 3.
        ASSERT_TRUE(waitUntil([&] { return succeeded == senders; }, 20000)) << succeeded;
        EXPECT_EQ(fake.refreshCount() - refreshesBefore, 1);
        // Cuts off the earlier round: when the 100 senders start, 3 requests are already recorded,
        // and mid(3) leaves the new ones.
        const auto me = fake.requestsTo("/account/me").mid(meBefore);
        // One request a sender also shows that nobody sent the stale token first and then retried.
        ASSERT_EQ(me.size(), senders);
        for (const auto &request : me) { EXPECT_EQ(request.header("Authorization"), "Bearer " + fake.validAccess.toUtf8()); }
        EXPECT_EQ(session->keychainRead(LumoraItem::accessToken), fake.validAccess);
        EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), fake.validRefresh) << "the rotated token is stored";
        if (senders == 3) {
            // What the service saw, with the tokens named rather than shown.
            std::cout << "The fake service's requests of the run with 3 senders:\n";
            for (const ScriptedHttpRequest &r : fake.server.requests().mid(requestsBefore)) {
                const QByteArray bearer = r.header("Authorization");
                const char *carries = bearer.isEmpty()                                  ? "no bearer token"
                                      : bearer == "Bearer " + stale.toUtf8()            ? "the stale token"
                                      : bearer == "Bearer " + fake.validAccess.toUtf8() ? "the refreshed token"
                                                                                        : "another token";
                std::cout << "  " << r.method.toStdString() << ' ' << r.path.toStdString() << " (" << carries
                          << ")\n";
            }
        }
    }
    // The log is not cleared between the rounds, so one line a round makes 2, however many senders
    // waited.
    const QStringList lines = logLines();
    EXPECT_EQ(lines.count("Account: session refreshed"), 2);
}

TEST_F(LumoraSessionTest, aRefreshWhoseTokenTheKeyringRefusesKeepsTheNewPairForThisRun) {
    const LumoraSessionTokens first = fake.issue();
    const QString stale = jwtExpiringIn(10);
    storeTokens(stale, first.refreshToken);
    // Only saves of the access token fail, so the two halves of the new pair part ways: the
    // refresh token reaches the keyring and the access token does not.
    TRVLumoraSessionTesting::failKeychainSaves(*session, {LumoraItem::accessToken});
    clearLog();
    EXPECT_EQ(send("GET", "account/me").status, 200);
    EXPECT_EQ(fake.refreshCount(), 1);
    // The keyring has the new refresh token beside the old access token; this
    // run goes on with the new pair.
    EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service), fake.validRefresh);
    EXPECT_EQ(keychainRead(LumoraItem::accessToken, service), stale);
    // The session answers with the pair it keeps for this run. Reading the keyring's access token
    // instead would bring back the one with 10 seconds left and cause another refresh at the next
    // send.
    EXPECT_EQ(session->keychainRead(LumoraItem::accessToken), fake.validAccess);
    EXPECT_EQ(send("GET", "account/me").status, 200);
    EXPECT_EQ(fake.refreshCount(), 1) << "the new access token is used without another refresh";
    EXPECT_EQ(logLines(), (QStringList{"Account: ⚠️ System keyring — accessToken not saved (code 2)",
                                       "Account: session refreshed"}));
}

TEST_F(LumoraSessionTest, aTokenIsUsedOnlyWithMoreThan300SecondsLeft) {
    struct Case {
        const char *name;
        QString access;
        bool refreshes;
    };
    // The limit is strict: 301 seconds is enough, exactly 300 is not. A token whose expiry can't
    // be read is treated as used up. The time left shrinks once the list is built, so the 301
    // second case has to run first.
    const QList<Case> cases{
        {"301 s left", jwtExpiringIn(301), false},
        {"300 s left", jwtExpiringIn(300), true},
        {"no exp", makeJwt({{"sub", "acc_1"}}), true},
        {"malformed", QStringLiteral("not-a-token"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LumoraSessionTokens tokens = fake.issue();
        storeTokens(c.access, tokens.refreshToken);
        // Without a refresh the stored token itself goes out, and the fake would otherwise accept
        // only the one it has just issued.
        if (!c.refreshes) fake.validAccess = c.access;
        const int before = fake.refreshCount();
        EXPECT_EQ(send("GET", "account/me").status, 200);
        EXPECT_EQ(fake.refreshCount() - before, c.refreshes ? 1 : 0);
    }
}

TEST_F(LumoraSessionTest, the401Table) {
    using E = TRVLumoraSessionError::Case;
    struct Case {
        const char *name;
        QList<ScriptedHttpAnswer> meAnswers; // answers to account/me, in order
        // When this is empty the fake answers the refresh itself and hands out a new pair.
        std::optional<ScriptedHttpAnswer> refreshAnswer;
        std::optional<E> error; // none: the reply comes back
        int status;             // of the reply, or of an http error
        int refreshes;
        int sends;
        // False exactly in the rows that end as revoked. A refresh that fails in another way must
        // not sign the user out.
        bool tokensKept;
        // Left empty where a plain status comes back, and then no line is looked for.
        QString logLine;
    };
    const auto j = [](const char *body, int status) { return ScriptedHttpAnswer::json(body, status); };
    // A 401 with session_revoked ends the session after 1 send and no refresh. A 401 with another
    // code, or none, earns one refresh and one retry, so 2 sends, and a second 401 ends the
    // session. A refresh answered 401 ends it after 1 send, while a refresh answered 500, or 200
    // without a full pair, is an http error carrying that status. Statuses other than 401 go
    // straight back to the caller.
    const QList<Case> cases{
        {"session_revoked", {j(R"({"error":"session_revoked"})", 401)}, {}, E::revoked, 0, 0, 1, false,
         "Account: GET /account/me → 401 session_revoked"},
        {"other code, then 200", {j(R"({"error":"token_expired"})", 401), j("{}", 200)}, {}, {}, 200, 1, 2, true,
         "Account: GET /account/me → 401 token_expired, refreshing and retrying once"},
        {"no code, then 401", {j("", 401), j(R"({"error":"nope"})", 401)}, {}, E::revoked, 0, 1, 2, false,
         "Account: GET /account/me → 401 nope after the refresh"},
        {"refresh 401", {j(R"({"error":"x"})", 401)}, j(R"({"error":"refresh_revoked"})", 401), E::revoked, 0, 1, 1,
         false, "Account: refresh → 401 refresh_revoked, session ended"},
        {"refresh 200 without session", {j(R"({"error":"x"})", 401)}, j(R"({"session":{"accessToken":"a"}})", 200),
         E::http, 200, 1, 1, true, "Account: ⚠️ refresh → 200 without a session (service defect)"},
        {"refresh 500", {j(R"({"error":"x"})", 401)}, j(R"({"error":"internal"})", 500), E::http, 500, 1, 1, true,
         "Account: refresh → HTTP 500 (internal)"},
        {"403", {j(R"({"error":"forbidden"})", 403)}, {}, {}, 403, 0, 1, true, {}},
        {"404", {j("{}", 404)}, {}, {}, 404, 0, 1, true, {}},
        {"500", {j("{}", 500)}, {}, {}, 500, 0, 1, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        // Each row needs a session that has not been ended, or the next send would fail as
        // signedOut before reaching the service.
        makeSession();
        // An ASSERT inside a helper only returns from that helper, so its failure has to be looked
        // for here before the session is used.
        ASSERT_FALSE(HasFatalFailure());
        // A service for each row starts with no requests and no leftover answers, which is why the
        // counts below are compared as they are.
        FakeLumoraService local;
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(local.server.base())));
        for (const auto &a : c.meAnswers) local.server.script("/account/me", a);
        if (c.refreshAnswer) local.server.script("/account/session/refresh", *c.refreshAnswer);
        const LumoraSessionTokens tokens = local.issue();
        storeTokens(tokens.accessToken, tokens.refreshToken);
        const QString device = session->deviceIdentifier();
        bool modelTold = false;
        // The flag is read inside the catch block, so it also proves the order: the signal has to
        // be out before the exception reaches the caller.
        QObject::connect(account.get(), &TRVLumoraAccount::forgotten, [&] { modelTold = true; });
        try {
            const LumoraReply reply = send("GET", "account/me");
            EXPECT_FALSE(c.error) << "got " << reply.status;
            EXPECT_EQ(reply.status, c.status);
        } catch (const TRVLumoraSessionError &e) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(e.kind(), *c.error);
            if (e.kind() == E::http) { EXPECT_EQ(e.status(), c.status); }
            if (e.kind() == E::revoked) { EXPECT_TRUE(modelTold) << "the model knew before the caller"; }
        }
        EXPECT_EQ(local.refreshCount(), c.refreshes);
        EXPECT_EQ(local.requestsTo("/account/me").size(), c.sends);
        EXPECT_EQ(session->keychainRead(LumoraItem::refreshToken).has_value(), c.tokensKept);
        EXPECT_EQ(keychainRead(LumoraItem::refreshToken, service).has_value(), c.tokensKept);
        // After a successful refresh the access token is a new one, so the comparison with the
        // issued token holds only for rows without a refresh.
        if (c.tokensKept && c.refreshes == 0) {
            EXPECT_EQ(keychainRead(LumoraItem::accessToken, service), tokens.accessToken);
        }
        // The http rows did ask for a refresh, so the check above passes them by, but they
        // received no usable pair and the old one must still be there. An empty error never equals
        // http.
        if (c.error == E::http) {
            EXPECT_EQ(keychainRead(LumoraItem::accessToken, service), tokens.accessToken) << "tokens untouched";
        }
        if (!c.logLine.isEmpty()) { EXPECT_TRUE(logLines().contains(c.logLine)) << logLines().join('\n').toStdString(); }
        if (!c.tokensKept) {
            EXPECT_TRUE(logLines().contains("Account: session ended by the service — sign in again"));
            EXPECT_EQ(session->deviceIdentifier(), device) << "the device identifier stays";
            // Once the session has ended, a later send reports signedOut and not revoked, because
            // there is no refresh token left to try.
            const auto after = sendError("GET", "account/me");
            ASSERT_TRUE(after);
            EXPECT_EQ(after->kind(), E::signedOut);
        }
    }
}

TEST_F(LumoraSessionTest, aRedirectIsJustAStatus_theOtherHostSeesNothing) {
    ScriptedHttpServer other;
    // The other server answers too, so a redirect that was followed would succeed and be recorded,
    // not fail unseen.
    other.setFallback([](const ScriptedHttpRequest &) { return ScriptedHttpAnswer::json("{}"); });
    const LumoraSessionTokens tokens = fake.issue();
    storeTokens(tokens.accessToken, tokens.refreshToken);
    fake.server.script("/account/me", ScriptedHttpAnswer::redirect(302, other.base().toUtf8() + "/steal"));
    EXPECT_EQ(send("GET", "account/me").status, 302);
    // Lets queued work run first, so that a late request would be noticed by the check below.
    runPostedWork();
    EXPECT_TRUE(other.requests().isEmpty());
}

TEST_F(LumoraSessionTest, transportFailuresAreNetworkErrorsAndLeaveTheTokens) {
    // A peer that closes every connection before answering.
    QTcpServer closer;
    ASSERT_TRUE(closer.listen(QHostAddress::LocalHost));
    QObject::connect(&closer, &QTcpServer::newConnection, [&] {
        // One newConnection signal can stand for several waiting sockets, so the queue is emptied
        // each time.
        while (QTcpSocket *socket = closer.nextPendingConnection()) {
            socket->close();
            socket->deleteLater();
        }
    });
    // A port nobody listens on.
    RefusingPort gone;
    ASSERT_NE(gone.port(), 0);
    const quint16 refusedPort = gone.port();
    // Serves the "hang" case: the connection opens but no answer follows, and only the transfer
    // timeout ends the wait.
    fake.server.script("/account/me", ScriptedHttpAnswer::silence());

    struct Case {
        const char *name;
        QString base;
    };
    const QList<Case> cases{
        {"hang", fake.server.base()},
        {"closed", QStringLiteral("http://127.0.0.1:%1").arg(closer.serverPort())},
        {"refused", QStringLiteral("http://127.0.0.1:%1").arg(refusedPort)},
    };
    // Checked before the loop, which shortens the timeout to 300 ms on the sessions it makes.
    EXPECT_EQ(session->http().transferTimeout(), 30000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        makeSession();
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(c.base)));
        TRVLumoraSessionTesting::setTransferTimeout(*session, 300);
        // A freshly issued pair needs no refresh, so account/me is the only request and the single
        // log line belongs to it.
        const LumoraSessionTokens tokens = fake.issue();
        storeTokens(tokens.accessToken, tokens.refreshToken);
        const auto error = sendError("GET", "account/me");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), TRVLumoraSessionError::Case::network);
        EXPECT_FALSE(error->description().isEmpty());
        // Qt's own error text can include the requested address, and that must not pass into the
        // description.
        EXPECT_FALSE(error->description().contains(QStringLiteral("127.0.0.1"))) << error->description().toStdString();
        EXPECT_EQ(session->keychainRead(LumoraItem::refreshToken), tokens.refreshToken);
        const QStringList lines = logLines();
        // A single line also rules out a retry and a message that the session ended.
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith("Account: GET /account/me — network: ")) << lines[0].toStdString();
    }
}

TEST_F(LumoraSessionTest, withoutARefreshTokenASendFailsSignedOutAndSendsNothing) {
    // With 10 seconds left the token needs a refresh, but no refresh token is stored. The send has
    // to stop there and not try the old token.
    ASSERT_TRUE(runTask(session->keychainWrite(jwtExpiringIn(10), LumoraItem::accessToken)));
    const auto error = sendError("GET", "account/me");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TRVLumoraSessionError::Case::signedOut);
    EXPECT_TRUE(fake.server.requests().isEmpty());
}

TEST_F(LumoraSessionTest, overTlsTheTestAuthorityIsTrustedOnlyThroughTheHook) {
    const TestCertificateAuthority authority;
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    FakeLumoraService secure(authority);
    ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(secure.server.base())));
    const LumoraSessionTokens tokens = secure.issue();
    storeTokens(tokens.accessToken, tokens.refreshToken);
    // The test authority is not among the system's, so the handshake fails, and the caller sees
    // that as a network error like a refused connection.
    const auto refused = sendError("GET", "account/me");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), TRVLumoraSessionError::Case::network);

    TRVLumoraSessionTesting::trustAuthority(*session, authority.caCertificate());
    ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(secure.server.base())));
    EXPECT_EQ(send("GET", "account/me").status, 200);
    // The refused attempt broke off before any HTTP was exchanged, so only the second send is
    // recorded.
    EXPECT_EQ(secure.requestsTo("/account/me").size(), 1);
}

TEST_F(LumoraSessionTest, aStoredDeviceIdentifierIsUsedInLowerCase_anythingElseIsReplaced) {
    const QString upper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
    // Saved before the session is made, so that the new session finds it there.
    keychainSave(upper, LumoraItem::deviceID, service);
    makeSession(false);
    EXPECT_EQ(session->deviceIdentifier(), upper.toLower());

    keychainSave(QStringLiteral("not-a-uuid"), LumoraItem::deviceID, service);
    makeSession(false);
    const QString made = session->deviceIdentifier();
    EXPECT_NE(made, "not-a-uuid");
    EXPECT_EQ(made, made.toLower());
    // The identifier can be used at once, but its keyring write finishes later. The log line marks
    // that point, and only then is the keyring read.
    EXPECT_TRUE(waitUntil([&] {
        return TransferLog::shared().lines().contains("Account: device identifier created (system keyring)");
    }));
    EXPECT_EQ(keychainRead(LumoraItem::deviceID, service), made);
}
