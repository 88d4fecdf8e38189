/*
 * Keeps the session with the account service alive: tokens and the device identifier are held in
 * m_copy, an in-memory copy of the keyring items, and requests carry the access token. A signed-in
 * call enters through send, which loads the copy, obtains a token from accessToken, runs the HTTP
 * exchange and, on a 401, refreshes and retries once before ending the session. Callers that need
 * a refresh at the same time share one, because it replaces both tokens. The copy answers for
 * stored items only once load has finished, so the token paths await it first. Failures travel as
 * TRVLumoraSessionError.
 */
#include "account/lumora_session.h"

#include "platform/capture_failure.h"
#include "platform/detached_task.h"
#include "platform/keychain.h"
#include "platform/system_info.h"
#include "transfer/transfer_log.h"

#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimeZone>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <cmath>

#ifndef CORVALLO_ACCOUNT_BASE_URL
#error "CORVALLO_ACCOUNT_BASE_URL must be set by the build"
#endif
#ifndef CORVALLO_BUILD_NUMBER
#define CORVALLO_BUILD_NUMBER ""
#endif

namespace {

// Nothing kept between requests: no cookie is stored or sent.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

void logLine(const QString &line) { TransferLog::log(line); }

// The path as log lines show it: with a leading "/", and a device's
// identifier written "…".
QString shownPath(const QString &path) {
    static const QString devices = QStringLiteral("account/devices/");
    // Everything behind the prefix goes: "account/devices/ab12" is shown as "/account/devices/…".
    // The bare prefix has no identifier to hide and falls through.
    if (path.startsWith(devices) && path.size() > devices.size()) return QLatin1Char('/') + devices + QStringLiteral("…");
    return QLatin1Char('/') + path;
}

// The transport's description without the address it was sent to.
QString describeFailure(const QNetworkReply &reply) {
    QString text = reply.errorString();
    const QString address = reply.request().url().toString();
    // The isEmpty test matters: replacing an empty string would insert the new text around every
    // character.
    if (!address.isEmpty()) text.replace(address, QStringLiteral("the account service"));
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

} // namespace

// The factories below pass blanks for the fields their case does not use; m_what is put together
// once, here, from the ones it does.
TRVLumoraSessionError::TRVLumoraSessionError(Case c, QString description, int status, QString code)
    : m_case(c), m_description(std::move(description)), m_status(status), m_code(std::move(code)) {
    switch (m_case) {
    case Case::network:
        m_what = ("network: " + m_description).toUtf8();
        break;
    case Case::http:
        m_what = QStringLiteral("http %1 (%2)").arg(m_status).arg(m_code).toUtf8();
        break;
    case Case::signedOut:
        m_what = "signed out";
        break;
    case Case::revoked:
        m_what = "session revoked";
        break;
    }
}

TRVLumoraSessionError TRVLumoraSessionError::network(QString description) {
    return TRVLumoraSessionError(Case::network, std::move(description), 0, {});
}
TRVLumoraSessionError TRVLumoraSessionError::http(int status, QString code) {
    return TRVLumoraSessionError(Case::http, {}, status, std::move(code));
}
TRVLumoraSessionError TRVLumoraSessionError::signedOut() { return TRVLumoraSessionError(Case::signedOut, {}, 0, {}); }
TRVLumoraSessionError TRVLumoraSessionError::revoked() { return TRVLumoraSessionError(Case::revoked, {}, 0, {}); }

QUrl lumoraBuiltBaseUrl() { return QUrl(QStringLiteral(CORVALLO_ACCOUNT_BASE_URL)); }

// A query or fragment is refused because lumoraEndpoint copies the base and changes only its path,
// so either would ride along on each request. Plain http is accepted for this computer alone;
// elsewhere the tokens would cross the network unencrypted.
bool lumoraBaseUrlIsAllowed(const QUrl &base) {
    if (!base.isValid() || base.host().isEmpty() || base.hasQuery() || base.hasFragment() || !base.userInfo().isEmpty())
        return false;
    if (base.scheme() == QLatin1String("https")) return true;
    // QUrl returns the host in lower case and an IPv6 address without its brackets, hence the bare
    // "::1".
    const QString host = base.host();
    return base.scheme() == QLatin1String("http") &&
           (host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") || host == QLatin1String("localhost"));
}

// Joins the two with exactly one slash, whichever side brings its own: "/v1/" and "/account/me"
// give "/v1/account/me", and an empty base path gives "/account/me".
QUrl lumoraEndpoint(const QUrl &base, const QString &path) {
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/'))) basePath.chop(1);
    QString tail = path;
    while (tail.startsWith(QLatin1Char('/'))) tail.remove(0, 1);
    QUrl url = base;
    // The base path was read in encoded form. TolerantMode keeps its "%20" as it is, where
    // DecodedMode would encode the percent sign again and make "%2520".
    url.setPath(basePath + QLatin1Char('/') + tail, QUrl::TolerantMode);
    return url;
}

QString appVersion() { return QStringLiteral(CORVALLO_VERSION); }
QString appBuild() { return QStringLiteral(CORVALLO_BUILD_NUMBER); }
QString osVersionString() { return SystemInfo::osVersionString(); }

void applyAppHeaders(QNetworkRequest &request) {
    const auto set = [&request](const char *name, const QString &value) {
        // An empty value leaves the header out instead of sending it blank.
        if (!value.isEmpty()) request.setRawHeader(name, value.toUtf8());
    };
    set("X-LU-App-Version", appVersion());
    set("X-LU-App-Build", appBuild());
    set("X-LU-OS-Version", osVersionString());
}

// A body that is empty, not JSON or without a text under "error" gives "—", so callers can log and
// compare the code without checking the body first.
QString errorCode(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isString()) return error.toString();
    }
    return QStringLiteral("—");
}

std::optional<LumoraSessionTokens> sessionTokens(const QJsonValue &session) {
    if (!session.isObject()) return std::nullopt;
    const QJsonObject object = session.toObject();
    const QJsonValue access = object.value(QStringLiteral("accessToken"));
    const QJsonValue refresh = object.value(QStringLiteral("refreshToken"));
    // Half a pair is refused: keychainWrite takes an empty text as "no value", so storing one
    // would wipe that token from the copy.
    if (!access.isString() || !refresh.isString() || access.toString().isEmpty() || refresh.toString().isEmpty())
        return std::nullopt;
    return LumoraSessionTokens{access.toString(), refresh.toString()};
}

// Reads the "exp" claim without checking the signature, since the date only decides when to
// refresh. Any nullopt makes accessToken refresh.
std::optional<QDateTime> jwtExpiry(const QString &token) {
    // Empty pieces are dropped before the count, so "a.b." has two pieces and is turned down.
    const QStringList pieces = token.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() != 3) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(
        pieces[1].toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || pieces[1].contains(QLatin1Char('+')) || pieces[1].contains(QLatin1Char('/'))) return std::nullopt;
    const QJsonDocument claims = QJsonDocument::fromJson(*decoded);
    if (!claims.isObject()) return std::nullopt;
    const QJsonValue exp = claims.object().value(QStringLiteral("exp"));
    if (!exp.isDouble() || !std::isfinite(exp.toDouble())) return std::nullopt;
    // "exp" counts seconds, so 1000.5 becomes 1000500 ms. The bound below keeps the value well
    // inside qint64, as casting a double beyond its range is undefined.
    const double ms = exp.toDouble() * 1000.0;
    if (std::abs(ms) > 8.64e15) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(ms)), Qt::UTC);
}

TRVLumoraSession::TRVLumoraSession(QObject *parent) : QObject(parent) {
    const QUrl built = lumoraBuiltBaseUrl();
    // A built address that is not allowed is not taken over; while m_baseUrl is empty, exchange
    // throws before anything is sent.
    if (lumoraBaseUrlIsAllowed(built)) m_baseUrl = built;
    makeNetwork({});
    // The strings are taken by value because the coroutine is suspended during the save, when
    // references might outlive what they refer to.
    m_save = [](QString value, QString item, QString service) -> QCoro::Task<void> {
        co_await keychainSaveAwaited(std::move(value), std::move(item), std::move(service));
    };
}

TRVLumoraSession::~TRVLumoraSession() = default;

TRVLumoraSession &TRVLumoraSession::shared() {
    // Nothing here deletes the instance, so detached tasks that captured "this" keep a valid
    // pointer until the process ends.
    static TRVLumoraSession *instance = new TRVLumoraSession;
    return *instance;
}

// Call it while no request is running: the old manager is deleted at once, along with the replies
// it still has as children.
void TRVLumoraSession::makeNetwork(const QList<QSslCertificate> &extraAuthorities) {
    delete m_http;
    m_extraAuthorities = extraAuthorities;
    m_http = new QNetworkAccessManager(this);
    m_http->setCookieJar(new NoCookies(m_http));
    // Redirects are not followed, so the bearer token is not carried on to another address; a 3xx
    // comes back as an ordinary status.
    m_http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_http->setTransferTimeout(30000);
    m_http->setStrictTransportSecurityEnabled(false);
}

// Fills m_copy once. The first caller reads the keyring, callers arriving meanwhile wait for the
// loaded signal, and later ones return at once.
QCoro::Task<> TRVLumoraSession::load() {
    if (m_loaded) co_return;
    if (m_loading) {
        while (!m_loaded) co_await qCoro(this, &TRVLumoraSession::loaded);
        co_return;
    }
    // Set before the first co_await, so a second caller sees it and waits instead of reading
    // again.
    m_loading = true;
    for (const QString &item : {LumoraItem::accessToken, LumoraItem::refreshToken, LumoraItem::deviceID,
                                LumoraItem::manageUrl}) {
        // An item the keyring lacks is inserted as nullopt: a key present in m_copy means "known",
        // not "has a value".
        std::optional<QString> value = co_await keychainReadAwaited(item, m_service);
        // A write made while loading is newer than what was read.
        if (!m_copy.contains(item)) m_copy.insert(item, std::move(value));
    }
    // Set before the signal, since the waiters it wakes test m_loaded again.
    m_loaded = true;
    m_loading = false;
    emit loaded();
}

// Gives nullopt both for an item known to be absent and for one not yet read, so the answer counts
// only after load.
std::optional<QString> TRVLumoraSession::keychainRead(const QString &item) const { return m_copy.value(item); }

// With m_useCopy off the keyring itself is asked, which may hold something older than m_copy after
// a failed save.
QCoro::Task<std::optional<QString>> TRVLumoraSession::readItem(QString item) {
    if (m_useCopy) co_return m_copy.value(item);
    co_return co_await keychainReadAwaited(item, m_service);
}

QCoro::Task<bool> TRVLumoraSession::keychainWrite(QString text, QString item) {
    // The copy changes before the save starts, so readers of it see the new value during the save
    // and even when the keyring refuses it. A false result speaks of the keyring alone.
    m_copy.insert(item, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    try {
        co_await m_save(text, item, m_service);
        co_return true;
    } catch (const KeychainError &error) {
        logLine(QStringLiteral("Account: ⚠️ System keyring — %1 not saved (code %2)").arg(item).arg(error.status()));
    }
    co_return false;
}

QCoro::Task<> TRVLumoraSession::keychainDelete(QString item) {
    // Marked absent rather than removed: load skips items already in the copy, so one still
    // running cannot bring the deleted value back.
    m_copy.insert(item, std::nullopt);
    co_await keychainDeleteAwaited(keychainQuery(item, m_service));
}

QCoro::Task<> TRVLumoraSession::keychainClearSession() {
    // The device identifier is not in this list and so survives the end of a session. All three
    // copies are cleared before the first co_await, so no other task finds the session half
    // cleared.
    const QStringList items{LumoraItem::accessToken, LumoraItem::refreshToken, LumoraItem::manageUrl};
    for (const QString &item : items) m_copy.insert(item, std::nullopt);
    for (const QString &item : items) co_await keychainDeleteAwaited(keychainQuery(item, m_service));
}

// Answers from m_deviceId, then from the stored item, and otherwise makes a new identifier. Call
// it after load: before that a stored identifier is not yet in the copy, and a new one would be
// saved over it.
QString TRVLumoraSession::deviceIdentifier() {
    if (m_deviceId) return *m_deviceId;
    if (const std::optional<QString> stored = m_copy.value(LumoraItem::deviceID)) {
        const QUuid uuid = QUuid::fromString(*stored);
        // 36 is the length without braces, 32 hex digits and 4 hyphens. QUuid also parses the form
        // with braces, which is not accepted here.
        if (!uuid.isNull() && stored->size() == 36) {
            m_deviceId = uuid.toString(QUuid::WithoutBraces).toLower();
            return *m_deviceId;
        }
    }
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // Set before the save begins, so calls made meanwhile return the same identifier and start no
    // second save. If the keyring refuses it, it still holds for this run.
    m_deviceId = made;
    startDetached([this, made]() -> QCoro::Task<> {
        if (co_await keychainWrite(made, LumoraItem::deviceID))
            logLine(QStringLiteral("Account: device identifier created (system keyring)"));
    });
    return made;
}

QJsonObject TRVLumoraSession::deviceBody() {
    QJsonObject body{
        {QStringLiteral("id"), deviceIdentifier()},
        {QStringLiteral("app"), QStringLiteral("corvallo")},
        {QStringLiteral("platform"), kLumoraPlatform},
        {QStringLiteral("channel"), QStringLiteral("direct")},
        {QStringLiteral("appVersion"), appVersion()},
        {QStringLiteral("osVersion"), osVersionString()},
        {QStringLiteral("locale"), QLocale::system().bcp47Name()},
        {QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId())},
    };
    if (!appBuild().isEmpty()) body.insert(QStringLiteral("appBuild"), appBuild());
    if (const std::optional<QString> name = SystemInfo::hostName()) body.insert(QStringLiteral("name"), *name);
    return body;
}

// Unlike deviceBody, it carries no device identifier, host name, locale or time zone.
QJsonObject TRVLumoraSession::clientBody() {
    QJsonObject body{
        {QStringLiteral("source"), QStringLiteral("app")},
        {QStringLiteral("app"), QStringLiteral("corvallo")},
        {QStringLiteral("platform"), kLumoraPlatform},
        {QStringLiteral("channel"), QStringLiteral("direct")},
        {QStringLiteral("appVersion"), appVersion()},
        {QStringLiteral("osVersion"), osVersionString()},
    };
    if (!appBuild().isEmpty()) body.insert(QStringLiteral("appBuild"), appBuild());
    return body;
}

// Makes one round trip without retrying. A reply with any HTTP status, 401 or 500 included, is
// returned for the caller to judge; a network error is thrown when no address is set or no status
// arrived.
QCoro::Task<LumoraReply> TRVLumoraSession::exchange(QString method, QString path, std::optional<QByteArray> body,
                                                    std::optional<QString> accessToken, QString failureContext) {
    if (m_baseUrl.isEmpty()) throw TRVLumoraSessionError::network(QStringLiteral("The account service's address is not set."));
    QNetworkRequest request(lumoraEndpoint(m_baseUrl, path));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Accept", "application/json");
    applyAppHeaders(request);
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (accessToken) request.setRawHeader("Authorization", "Bearer " + accessToken->toUtf8());
    if (!m_extraAuthorities.isEmpty()) {
        // Starting from the default configuration keeps the usual authorities valid beside the
        // extra ones.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraAuthorities);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *sent = method == QLatin1String("GET") && !body
                              ? m_http->get(request)
                              : m_http->sendCustomRequest(request, method.toLatin1(), body.value_or(QByteArray()));
    // deleteLater, because the coroutine may be resumed from the reply's own finished signal,
    // where deleting the sender outright would be unsafe. The pointer also covers the throw below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(sent, [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *pending = reply.get();
    co_await pending;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means the attempt failed before an HTTP answer, for instance on name lookup,
    // connection or TLS.
    if (!status.isValid()) {
        const QString description = describeFailure(*reply);
        logLine(failureContext + QStringLiteral(" — network: ") + description);
        throw TRVLumoraSessionError::network(description);
    }
    co_return LumoraReply{status.toInt(), reply->readAll()};
}

QCoro::Task<LumoraReply> TRVLumoraSession::request(QString method, QString path, std::optional<QByteArray> body,
                                                   QString accessToken) {
    const QString context = QStringLiteral("Account: %1 %2").arg(method, shownPath(path));
    co_return co_await exchange(method, path, std::move(body), std::move(accessToken), context);
}

QCoro::Task<LumoraReply> TRVLumoraSession::send(QString method, QString path, std::optional<QByteArray> body) {
    co_await load();
    const QString shown = QStringLiteral("Account: %1 %2").arg(method, shownPath(path));
    QString token = co_await accessToken(false);
    // The body is passed on as a copy, not moved, because the retry below sends it again.
    LumoraReply reply = co_await request(method, path, body, token);
    if (reply.status != 401) co_return reply;
    const QString code = errorCode(reply.body);
    // A refresh cannot help a revoked session, so the retry is skipped.
    if (code == QLatin1String("session_revoked")) {
        logLine(shown + QStringLiteral(" → 401 session_revoked"));
        co_await endSession();
        throw TRVLumoraSessionError::revoked();
    }
    logLine(shown + QStringLiteral(" → 401 %1, refreshing and retrying once").arg(code));
    // Forced, as the service has just refused this token whatever its expiry says. If the refresh
    // itself fails, its error leaves send from here.
    token = co_await accessToken(true);
    reply = co_await request(method, path, body, token);
    if (reply.status != 401) co_return reply;
    logLine(shown + QStringLiteral(" → 401 %1 after the refresh").arg(errorCode(reply.body)));
    // A newly issued token was refused as well, so the session counts as over; a further round
    // could go on endlessly.
    co_await endSession();
    throw TRVLumoraSessionError::revoked();
}

QCoro::Task<QString> TRVLumoraSession::accessToken(bool force) {
    co_await load();
    if (!force) {
        if (const std::optional<QString> stored = co_await readItem(LumoraItem::accessToken)) {
            const std::optional<QDateTime> expiry = jwtExpiry(*stored);
            // The token must last more than 300 s: with 6 minutes left it is used, with 4 it is
            // refreshed. One whose expiry cannot be read is refreshed too.
            if (expiry && QDateTime::currentDateTimeUtc().msecsTo(*expiry) > 300 * 1000) co_return *stored;
        }
    }
    // A forced caller also joins a refresh already running. There is no co_await between this read
    // and setting m_refreshing, so two callers cannot both start one and overwrite each other's
    // tokens.
    std::shared_ptr<Refresh> flight = m_refreshing;
    if (!flight) {
        // The session runs the refresh, not this caller: whoever waits for it
        // may go away without stopping it.
        flight = std::make_shared<Refresh>();
        m_refreshing = flight;
        startDetached([this, flight]() -> QCoro::Task<> {
            co_await captureFailure(refresh(), flight->token, flight->error);
            flight->done = true;
            // Cleared before the signal, so a later caller starts a new refresh; the waiters hold
            // their own pointer to this one.
            if (m_refreshing == flight) m_refreshing.reset();
            emit refreshEnded();
        });
    }
    while (!flight->done) co_await qCoro(this, &TRVLumoraSession::refreshEnded);
    // Each waiter rethrows the same stored failure, so all of them learn, for example, that the
    // session was revoked.
    if (flight->error) std::rethrow_exception(flight->error);
    // A copy: returning the shared value itself would move it away from the
    // other waiters.
    QString token = flight->token;
    co_return token;
}

QCoro::Task<QString> TRVLumoraSession::refresh() {
    co_await load();
    const std::optional<QString> refreshToken = co_await readItem(LumoraItem::refreshToken);
    // Without a refresh token there is no session to end, so nothing is cleared and m_sessionEnded
    // is not called.
    if (!refreshToken) throw TRVLumoraSessionError::signedOut();
    const QJsonObject bodyObject{{QStringLiteral("refreshToken"), *refreshToken},
                                 {QStringLiteral("deviceId"), deviceIdentifier()}};
    const QByteArray body = QJsonDocument(bodyObject).toJson(QJsonDocument::Compact);
    if (body.isEmpty()) throw TRVLumoraSessionError::http(0, QStringLiteral("body"));
    const LumoraReply reply = co_await exchange(QStringLiteral("POST"), QStringLiteral("account/session/refresh"), body,
                                                std::nullopt, QStringLiteral("Account: session refresh"));
    const QString code = errorCode(reply.body);
    if (reply.status == 200) {
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        const std::optional<LumoraSessionTokens> tokens =
            document.isObject() ? sessionTokens(document.object().value(QStringLiteral("session"))) : std::nullopt;
        if (!tokens) {
            logLine(QStringLiteral("Account: ⚠️ refresh → 200 without a session (service defect)"));
            throw TRVLumoraSessionError::http(200, QStringLiteral("no_session"));
        }
        // The copy keeps both even when the keyring refuses one, so this run
        // goes on with the new pair.
        co_await keychainWrite(tokens->refreshToken, LumoraItem::refreshToken);
        // Saved second: if the run stops between the two writes, the keyring already holds the new
        // refresh token, which can obtain another access token.
        co_await keychainWrite(tokens->accessToken, LumoraItem::accessToken);
        logLine(QStringLiteral("Account: session refreshed"));
        co_return tokens->accessToken;
    }
    if (reply.status == 401) {
        logLine(QStringLiteral("Account: refresh → 401 %1, session ended").arg(code));
        co_await endSession();
        throw TRVLumoraSessionError::revoked();
    }
    // Statuses other than 200 and 401, such as 503, leave the tokens in place, so a later call can
    // try again.
    logLine(QStringLiteral("Account: refresh → HTTP %1 (%2)").arg(reply.status).arg(code));
    throw TRVLumoraSessionError::http(reply.status, code);
}

QCoro::Task<> TRVLumoraSession::endSession() {
    // Cleared first, so that the m_sessionEnded handler, if one is set, finds the tokens already
    // gone.
    co_await keychainClearSession();
    if (m_sessionEnded) co_await m_sessionEnded();
}
