#pragma once

#include "account/lumora_account.h"
#include "account/lumora_session.h"
#include "platform/keychain.h"
#include "platform/url_opener.h"
#include "support/async_helpers.h"
#include "support/lumora_session_testing.h"
#include "support/qt_printers.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QThreadPool>
#include <QUuid>

#include <memory>

// A JSON Web Token whose claims are `claims` (header and signature are fixed).
inline QString makeJwt(const QJsonObject &claims) {
    const auto piece = [](const QByteArray &bytes) {
        return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(piece(R"({"alg":"none","typ":"JWT"})") + '.' +
                               piece(QJsonDocument(claims).toJson(QJsonDocument::Compact)) + ".c2lnbmF0dXJl");
}

// A token that expires `seconds` from now.
inline QString jwtExpiringIn(qint64 seconds, const QString &subject = QStringLiteral("acc_1")) {
    // A fraction of a second keeps the time left exact.
    return makeJwt({{"exp", double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + double(seconds)}, {"sub", subject}});
}

// Pages opened instead of the browser.
struct RecordingOpener : UrlOpener {
    QList<QUrl> opened;
    void open(const QUrl &url) override { opened.append(url); }
};

// The Lumora account service on a free loopback port: it issues rotating
// tokens whose text carries a sentinel, accepts only the access token it gave
// last, and answers the account paths. A path scripted on `server` answers
// from its script instead.
class FakeLumoraService {
public:
    FakeLumoraService() { install(); }
    explicit FakeLumoraService(const TestCertificateAuthority &authority) : server(authority) { install(); }

    ScriptedHttpServer server;
    QString validAccess;
    QString validRefresh;
    qint64 accessLifetime = 3600;
    // Every token the service gave, access and refresh alike.
    QStringList issued;
    QJsonObject profile{
        {"account", QJsonObject{{"id", "acc_42"}, {"name", "Ada"}, {"email", "ada@example.org"}, {"method", "email"},
                                {"methods", QJsonArray{"email"}}, {"createdAt", "2024-05-01T10:00:00Z"}}},
        {"apps", QJsonArray{QJsonObject{{"slug", "corvallo"}, {"name", "Corvallo"}}}},
        {"devices", QJsonArray{QJsonObject{{"id", "dev-other"}, {"name", "Laptop"}, {"platform", "linux"}}}},
        {"email", QJsonObject{{"general", true}}},
    };

    // A fresh pair the service will accept.
    LumoraSessionTokens issue() {
        ++m_serial;
        const QString marker = QStringLiteral("SENTINEL%1x%2").arg(m_serial).arg(QUuid::createUuid().toString(QUuid::Id128));
        validAccess = makeJwt({{"exp", QDateTime::currentSecsSinceEpoch() + accessLifetime}, {"jti", marker}});
        validRefresh = QStringLiteral("rt-") + marker;
        issued << validAccess << validRefresh;
        return {validAccess, validRefresh};
    }

    // The sign-in side: the configuration it serves, the code it mails, and
    // the web sign-in's challenges by the hand-off they were given.
    QJsonObject config{
        {"accountMethods", QJsonObject{{"email", true}, {"web", QJsonObject{{"apple", true}, {"google", true}}}}},
        {"privacyUrl", "https://lumora.example/privacy"},
        {"accountUrl", "https://lumora.example/account"},
        {"signInNotice", "  By signing in you accept the terms.\n"},
    };
    QString mailedCode = QStringLiteral("123456");
    QHash<QString, QString> challengeByHandoff;
    // Every hand-off the web page gave.
    QStringList handoffs;

    // Answers given once each, in order, to the next requests of a method and
    // path ("PATCH /account/me"), before the service's own.
    QHash<QByteArray, QList<ScriptedHttpAnswer>> answerOnce;

    QList<ScriptedHttpRequest> requestsTo(const QByteArray &path) const { return server.requestsTo(path); }
    int refreshCount() const { return int(server.requestsTo("/account/session/refresh").size()); }

private:
    void install() {
        server.setFallback([this](const ScriptedHttpRequest &request) { return answer(request); });
    }

    QByteArray signedInReply() {
        const LumoraSessionTokens tokens = issue();
        return QJsonDocument(QJsonObject{{"session", QJsonObject{{"accessToken", tokens.accessToken},
                                                                 {"refreshToken", tokens.refreshToken}}},
                                         {"account", QJsonObject{{"id", "acc_42"}, {"method", "email"}}},
                                         {"manageUrl", "https://lumora.example/m/SENTINEL-manage"}})
            .toJson(QJsonDocument::Compact);
    }

    std::optional<ScriptedHttpAnswer> signInAnswer(const ScriptedHttpRequest &request) {
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        if (request.path == "/config") return ScriptedHttpAnswer::json(QJsonDocument(config).toJson(QJsonDocument::Compact));
        if (request.path == "/account/signin/email/start") return ScriptedHttpAnswer::json("{}");
        if (request.path == "/account/signin/email/verify") {
            if (body.value("code").toString() != mailedCode) return ScriptedHttpAnswer::json(R"({"error":"invalid_code"})", 400);
            return ScriptedHttpAnswer::json(signedInReply());
        }
        if (request.path == "/subscribe/web") {
            const QUrlQuery query{QString::fromLatin1(request.query)};
            const QString handoff = QStringLiteral("HANDOFFSENTINEL") + QUuid::createUuid().toString(QUuid::Id128);
            challengeByHandoff.insert(handoff, query.queryItemValue("code_challenge", QUrl::FullyDecoded));
            handoffs << handoff;
            return ScriptedHttpAnswer::redirect(302, "corvallo-newsletter://done?ok=1&handoff=" + handoff.toLatin1());
        }
        if (request.path == "/account/link") {
            const QString handoff = body.value("handoff").toString();
            if (!challengeByHandoff.contains(handoff)) return ScriptedHttpAnswer::json(R"({"error":"invalid_handoff"})", 400);
            const QByteArray challenge =
                QCryptographicHash::hash(body.value("code_verifier").toString().toUtf8(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
            if (QString::fromLatin1(challenge) != challengeByHandoff.value(handoff))
                return ScriptedHttpAnswer::json(R"({"error":"invalid_challenge"})", 400);
            // A hand-off serves once.
            challengeByHandoff.remove(handoff);
            return ScriptedHttpAnswer::json(signedInReply());
        }
        return std::nullopt;
    }

    ScriptedHttpAnswer answer(const ScriptedHttpRequest &request) {
        if (auto once = answerOnce.find(request.method + ' ' + request.path); once != answerOnce.end() && !once->isEmpty())
            return once->takeFirst();
        if (std::optional<ScriptedHttpAnswer> signIn = signInAnswer(request)) return *signIn;
        if (request.path == "/account/session/refresh") {
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (validRefresh.isEmpty() || body.value("refreshToken").toString() != validRefresh)
                return ScriptedHttpAnswer::json(R"({"error":"invalid_refresh"})", 401);
            const LumoraSessionTokens tokens = issue();
            return ScriptedHttpAnswer::json(
                QJsonDocument(QJsonObject{{"session", QJsonObject{{"accessToken", tokens.accessToken},
                                                                  {"refreshToken", tokens.refreshToken}}}})
                    .toJson(QJsonDocument::Compact));
        }
        if (validAccess.isEmpty() || request.header("Authorization") != "Bearer " + validAccess.toUtf8())
            return ScriptedHttpAnswer::json(R"({"error":"token_expired"})", 401);
        if (request.path == "/account/me") {
            if (request.method == "PATCH") {
                const QJsonObject body = QJsonDocument::fromJson(request.body).object();
                profile.insert("email", body.value("email"));
            }
            return ScriptedHttpAnswer::json(QJsonDocument(profile).toJson(QJsonDocument::Compact));
        }
        if (request.path == "/account") return ScriptedHttpAnswer::json(R"({"deleted":true})");
        if (request.path.startsWith("/account/session/signout") || request.path.startsWith("/account/devices/"))
            return ScriptedHttpAnswer::json("{}");
        return ScriptedHttpAnswer::json(R"({"error":"not_found"})", 404);
    }

    int m_serial = 0;
};

// A session and an account model over the fake service, with keyring items
// under a service of this test's own (removed at the end).
class LumoraFixture : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearLog();
        makeSession();
    }

    void TearDown() override {
        if (session) {
            for (const QString &item : {LumoraItem::accessToken, LumoraItem::refreshToken, LumoraItem::deviceID,
                                        LumoraItem::manageUrl})
                keychainDelete(keychainQuery(item, service));
        }
        settleKeyringWork();
        account.reset();
        session.reset();
        IsolatedTest::TearDown();
    }

    virtual FakeLumoraService &service_() { return fake; }

    // A new session and model, as a new run of the application would make.
    // The device identifier is made first (its log line comes late
    // otherwise), unless `prepareDevice` is false.
    void makeSession(bool prepareDevice = true) {
        account.reset();
        session = std::make_unique<TRVLumoraSession>();
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(service_().server.base())));
        TRVLumoraSessionTesting::setKeychainService(*session, service);
        opener = std::make_shared<RecordingOpener>();
        account = std::make_unique<TRVLumoraAccount>(*session, Preferences::standard(), opener);
        runTask(account->load());
        if (prepareDevice) {
            const QString device = session->deviceIdentifier();
            ASSERT_TRUE(waitUntil([&] { return keychainRead(LumoraItem::deviceID, service) == device; }, 20000));
            // Its log line, when it was made now, comes after the write.
            waitUntil([] { return TransferLog::shared().lines().contains("Account: device identifier created (system keyring)"); },
                      200);
            clearLog();
        }
    }

    // Tokens stored as a sign-in would leave them (without the model).
    void storeTokens(const QString &access, const QString &refresh) {
        ASSERT_TRUE(runTask(session->keychainWrite(refresh, LumoraItem::refreshToken)));
        ASSERT_TRUE(runTask(session->keychainWrite(access, LumoraItem::accessToken)));
    }

    // Lets keyring calls still running on worker threads end, and the model's
    // steps waiting for them go on, so none resumes after its model is gone.
    static void settleKeyringWork() {
        for (int round = 0; round < 100; ++round) {
            QThreadPool::globalInstance()->waitForDone(10000);
            runPostedWork();
            if (QThreadPool::globalInstance()->activeThreadCount() == 0) {
                runPostedWork();
                if (QThreadPool::globalInstance()->activeThreadCount() == 0) return;
            }
        }
    }

    // Empties the session log once the lines already handed to it are in.
    void clearLog() {
        runPostedWork();
        TransferLog::shared().setLines({});
    }

    QStringList logLines() {
        runPostedWork();
        return TransferLog::shared().lines();
    }

    QString service = QStringLiteral("com.qz.int.ferrowick.lumora-account.test-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces);
    FakeLumoraService fake;
    std::unique_ptr<TRVLumoraSession> session;
    std::unique_ptr<TRVLumoraAccount> account;
    std::shared_ptr<RecordingOpener> opener;
};
