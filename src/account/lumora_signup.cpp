/*
 * Signs a user in to the account service, either with a code sent by e-mail or through a browser
 * round trip, and keeps the state that the account card shows. Both ways post through postSignIn;
 * a 200 goes on to handleSignInAnswer, which passes the tokens to the account, and other statuses
 * mostly go to handleSignInFailure, which turns them into a phase. Phase::sending doubles as the
 * lock: startEmail, submitCode and signInOnWeb return at once while it is set, so a path that sets
 * it must also end it. The config, read once on demand, decides which providers may start on the
 * web. Each path awaits the session's load() before it builds a device body.
 */
#include "account/lumora_signup.h"

#include "account/lumora_account.h"
#include "account/lumora_session.h"
#include "platform/detached_task.h"
#include "platform/graphemes.h"
#include "platform/json_strict.h"
#include "platform/preferences.h"
#include "transfer/transfer_log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrlQuery>

#include <qcoro/qcoronetworkreply.h>

namespace {

// The sign-in requests keep nothing between them: no cookie is stored or sent.
class SignupNoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

void signupLog(const QString &line) { TransferLog::log(line); }

// Qt often puts the full request address into its error string, so it is swapped for a neutral
// phrase before the text reaches the log. An empty error string becomes "unknown error".
QString signupFailureText(const QNetworkReply &reply) {
    QString text = reply.errorString();
    const QString address = reply.request().url().toString();
    if (!address.isEmpty()) text.replace(address, QStringLiteral("the account service"));
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

QString yesNo(bool flag) { return flag ? QStringLiteral("yes") : QStringLiteral("no"); }
// An absent flag counts as no, so a provider is offered only when the config says true outright.
bool isTrue(const std::optional<bool> &flag) { return flag.value_or(false); }

// The values fill Web by position, so their order here must follow its fields. decodeConfig calls
// this inside its try block, so a JsonStrict::Error from one flag rejects the whole config.
TRVLumoraSignup::Config::Web readWebMethods(const QJsonObject &object) {
    return {JsonStrict::optionalBool(object, QStringLiteral("apple")),
            JsonStrict::optionalBool(object, QStringLiteral("google")),
            JsonStrict::optionalBool(object, QStringLiteral("microsoft"))};
}

// Needs both a scheme and a host: "/privacy" has no scheme and gives none. StrictMode rejects
// malformed text instead of repairing it.
std::optional<QUrl> httpUrl(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url;
}

// The URL alphabet uses "-" and "_" in place of "+" and "/", and the "=" padding is dropped; PKCE
// requires this form for the verifier and the challenge.
QByteArray base64Url(const QByteArray &bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace

// Each watched value gets a callback that emits its change signal, so changes have to go through
// set() or setPhase for listeners to hear of them. The card starts hidden when an earlier run
// stored its dismissal.
TRVLumoraSignup::TRVLumoraSignup(TRVLumoraSession &session, TRVLumoraAccount &account, Preferences &preferences,
                                 QObject *parent)
    : QObject(parent), m_session(session), m_account(account), m_preferences(preferences),
      m_phase(Phase::idle, [this] { emit phaseChanged(); }),
      m_config(std::nullopt, [this] { emit configChanged(); }),
      m_visibleThisShowing(!preferences.boolValue(cardDismissedKey).value_or(false),
                           [this] { emit visibleThisShowingChanged(); }),
      m_revealed(false, [this] { emit revealedChanged(); }),
      m_isAwaitingCode(false, [this] { emit isAwaitingCodeChanged(); }),
      m_isAuthorizing(false, [this] { emit isAuthorizingChanged(); }) {
    // The browser session comes from a replaceable factory and is used through the WebAuthSession
    // interface alone. The callbackScheme given here is also what webSignInURL sends as "return";
    // the two must stay equal, or the service would send the browser to a scheme this session does
    // not wait for.
    m_makeWebSession = [](const QUrl &start, WebAuthSession::Completion completion) {
        return std::make_unique<DesktopWebAuthSession>(start, callbackScheme, std::move(completion));
    };
    // Forgetting the account also clears a half-finished sign-in, except while a request is
    // running, when reset() does nothing.
    connect(&m_account, &TRVLumoraAccount::forgotten, this, &TRVLumoraSignup::reset);
}

TRVLumoraSignup::~TRVLumoraSignup() = default;

TRVLumoraSignup &TRVLumoraSignup::shared() {
    // Made on the first call and never deleted, so detached tasks that hold `this` stay valid
    // until the process ends.
    static TRVLumoraSignup *instance =
        new TRVLumoraSignup(TRVLumoraSession::shared(), TRVLumoraAccount::shared(), Preferences::standard());
    return *instance;
}

// A manager of its own, made on first use and owned by this object, so the cookie jar and redirect
// rules below apply to sign-in traffic and not to the session's requests.
QNetworkAccessManager &TRVLumoraSignup::network() {
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setCookieJar(new SignupNoCookies(m_network));
        // A redirect is not followed but comes back as its own status, so a posted code or
        // verifier is not carried on to another address. The callers treat a 302 like other
        // non-200 answers.
        m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_network->setStrictTransportSecurityEnabled(false);
    }
    return *m_network;
}

// ---- pure rules

bool TRVLumoraSignup::isPlausibleEmail(const QString &text) {
    // The limit counts whole visible characters, not UTF-16 units; exactly 254 still passes.
    if (Graphemes::count(text) > 254) return false;
    // Goes by code point, so a character stored as a surrogate pair is tested whole. One space
    // anywhere fails the text, which is why startEmail trims first.
    for (const char32_t c : text.toUcs4())
        if (QChar::isSpace(c)) return false;
    const QStringList pieces = text.split(QLatin1Char('@'));
    // Exactly one "@" gives two pieces; none gives one and two give three. The part before it must
    // not be empty.
    if (pieces.size() != 2 || pieces[0].isEmpty()) return false;
    const QString &domain = pieces[1];
    // The domain "b.c" passes, while "b", ".c" and "b." fail. An empty domain fails the first
    // test, as it holds no dot.
    return domain.contains(QLatin1Char('.')) && !domain.startsWith(QLatin1Char('.')) &&
           !domain.endsWith(QLatin1Char('.'));
}

// Lets a code be pasted with separators: "12 34-56" becomes "123456". The length is checked by
// submitCode, not here.
QString TRVLumoraSignup::codeDigits(const QString &text) {
    QList<char32_t> kept;
    for (const char32_t c : text.toUcs4())
        if (QChar::isNumber(c)) kept.append(c);
    return QString::fromUcs4(kept.constData(), kept.size());
}

// All or nothing: one field that JsonStrict rejects discards the whole config. `error` may be null
// and is written only on failure.
std::optional<TRVLumoraSignup::Config> TRVLumoraSignup::decodeConfig(const QByteArray &body, QString *error) {
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    // A failed parse leaves a null document, which is not an object either, so this one test
    // covers broken JSON and a root such as an array; parse.error then tells the two apart.
    if (!document.isObject()) {
        if (error)
            *error = parse.error != QJsonParseError::NoError
                         ? QStringLiteral("The reply is not JSON (%1).").arg(parse.errorString())
                         : QStringLiteral("The reply is not a JSON object.");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    try {
        Config config;
        // A missing section stays unset instead of becoming a set of false flags. webMethods()
        // depends on that difference when it chooses between the nested and the top-level list.
        if (const auto methods = JsonStrict::optionalObject(object, QStringLiteral("accountMethods"))) {
            Config::AccountMethods read;
            read.apple = JsonStrict::optionalBool(*methods, QStringLiteral("apple"));
            read.email = JsonStrict::optionalBool(*methods, QStringLiteral("email"));
            if (const auto web = JsonStrict::optionalObject(*methods, QStringLiteral("web"))) read.web = readWebMethods(*web);
            config.accountMethods = read;
        }
        if (const auto native = JsonStrict::optionalObject(object, QStringLiteral("nativeMethods")))
            config.nativeMethods = Config::NativeMethods{JsonStrict::optionalBool(*native, QStringLiteral("apple"))};
        if (const auto web = JsonStrict::optionalObject(object, QStringLiteral("webMethods")))
            config.webMethods = readWebMethods(*web);
        if (const auto texts = JsonStrict::optionalObject(object, QStringLiteral("text")))
            config.text = Config::Texts{JsonStrict::optionalString(*texts, QStringLiteral("title"))};
        config.privacyUrl = JsonStrict::optionalString(object, QStringLiteral("privacyUrl"));
        config.preferencesUrl = JsonStrict::optionalString(object, QStringLiteral("preferencesUrl"));
        config.accountUrl = JsonStrict::optionalString(object, QStringLiteral("accountUrl"));
        config.signInNotice = JsonStrict::optionalString(object, QStringLiteral("signInNotice"));
        return config;
    } catch (const JsonStrict::Error &failure) {
        // The strict readers report a bad field by throwing; it ends here as an error text, so
        // callers handle one kind of failure.
        if (error) *error = QString::fromUtf8(failure.what());
        return std::nullopt;
    }
}

// Gives none for idle and sending, which have nothing to tell the user. The switch has no default,
// so a compiler can warn when a new phase lacks a text.
std::optional<QString> TRVLumoraSignup::phaseText(Phase phase) {
    switch (phase) {
    case Phase::idle:
    case Phase::sending:
        return std::nullopt;
    case Phase::codeSent:
        return QStringLiteral("We emailed you a code. Enter it here.");
    case Phase::signedIn:
        return QStringLiteral("You are signed in.");
    case Phase::invalidEmail:
        return QStringLiteral("That email address doesn’t look right.");
    case Phase::invalidCode:
        return QStringLiteral("That code is not right, or it has expired. Check it, or ask for a new one.");
    case Phase::rateLimited:
        return QStringLiteral("Too many attempts. Please try again in a few minutes.");
    case Phase::unavailable:
        return QStringLiteral("Sign-in is not available right now. Please try again later.");
    case Phase::serviceError:
        return QStringLiteral("Something went wrong. Please try again later.");
    case Phase::networkError:
        return QStringLiteral("Can’t reach the server. Check your connection and try again.");
    case Phase::signInAgain:
        return QStringLiteral("Something went wrong, please sign in again.");
    }
    // Reached only by a value outside the enumerators; it gives every path a return.
    return std::nullopt;
}

std::optional<QString> TRVLumoraSignup::makeCodeVerifier() {
    // The buffer starts uninitialised, so its size must stay a multiple of four: fillRange writes
    // 64 / 4 = 16 whole 32-bit words and would leave a remainder unset. The 64 bytes encode to 86
    // characters, within the 43 to 128 that PKCE allows.
    QByteArray bytes(64, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(base64Url(bytes));
}

// Hashes the verifier's text, not the 64 bytes behind it, because the text is what linkHandoff
// later sends and what the service can hash to compare. The 32-byte digest gives 43 characters.
QString TRVLumoraSignup::codeChallenge(const QString &verifier) {
    return QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)));
}

// ---- configuration

std::optional<TRVLumoraSignup::Config::Web> TRVLumoraSignup::webMethods() const {
    if (!config()) return std::nullopt;
    // The list nested in accountMethods replaces the top-level one as a whole; the two are not
    // merged. If the nested list names only google, a true microsoft flag in the top-level list
    // has no effect.
    if (config()->accountMethods && config()->accountMethods->web) return config()->accountMethods->web;
    return config()->webMethods;
}

// Apple on the web gives way to the native one, so the two are not offered side by side.
// signInOnWeb checks this again before it starts.
bool TRVLumoraSignup::webAppleOffered() const {
    const auto web = webMethods();
    return !nativeAppleOffered() && web && isTrue(web->apple);
}

// Tells whether there is a provider to show besides the e-mail code, which does not count here.
bool TRVLumoraSignup::offersProviders() const {
    const auto web = webMethods();
    return nativeAppleOffered() || webAppleOffered() || (web && (isTrue(web->google) || isTrue(web->microsoft)));
}

// A notice of nothing but white space counts as none, so a caller that gets a value has text to
// show.
std::optional<QString> TRVLumoraSignup::signInNotice() const {
    if (!config() || !config()->signInNotice) return std::nullopt;
    const QString trimmed = config()->signInNotice->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

std::optional<QUrl> TRVLumoraSignup::privacyURL() const {
    return config() ? httpUrl(config()->privacyUrl) : std::nullopt;
}

std::optional<QUrl> TRVLumoraSignup::accountPageURL() const {
    if (!config()) return std::nullopt;
    // The fallback to preferencesUrl also applies when accountUrl is present but unusable, not
    // just when it is missing.
    if (const auto url = httpUrl(config()->accountUrl)) return url;
    return httpUrl(config()->preferencesUrl);
}

// The flag is set before the request starts, so calls made while it runs do nothing. requestConfig
// clears it on each failure, which lets a later call try again; after a success it stays set and
// the config is not read twice.
void TRVLumoraSignup::loadConfigIfNeeded() {
    if (m_configRequested) return;
    m_configRequested = true;
    // The lambda is a coroutine: its captures live in the closure object and not in the coroutine
    // frame, so the closure has to outlast the task. The same holds for the other startDetached
    // calls.
    startDetached([this]() -> QCoro::Task<> { co_await requestConfig(); });
}

QCoro::Task<> TRVLumoraSignup::requestConfig() {
    const QUrl base = m_session.baseUrl();
    if (base.isEmpty()) {
        m_configRequested = false;
        signupLog(QStringLiteral("Account: /config unreachable — The account service's address is not set."));
        co_return;
    }
    QNetworkRequest request(lumoraEndpoint(base, QStringLiteral("config")));
    // In milliseconds: the request is aborted after 20 seconds without any data moving, not after
    // 20 seconds in total.
    request.setTransferTimeout(20000);
    applyAppHeaders(request);
    // The deleter releases the reply on every way out of the coroutine. It uses deleteLater
    // because the coroutine may be resumed from one of the reply's own signals, where a direct
    // delete would destroy the sender.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network().get(request),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *pending = reply.get();
    co_await pending;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, as with a failed lookup or a timeout. An error
    // status such as 500 is valid and is handled by the next test.
    if (!status.isValid()) {
        m_configRequested = false;
        signupLog(QStringLiteral("Account: /config unreachable — ") + signupFailureText(*reply));
        co_return;
    }
    if (status.toInt() != 200) {
        m_configRequested = false;
        signupLog(QStringLiteral("Account: /config → HTTP %1").arg(status.toInt()));
        co_return;
    }
    QString error;
    std::optional<Config> read = decodeConfig(reply->readAll(), &error);
    if (!read) {
        m_configRequested = false;
        signupLog(QStringLiteral("Account: /config unreachable — ") + error);
        co_return;
    }
    // Stored before the log line is built, because webMethods() reads the stored config and not
    // `read`, which has been moved from.
    m_config.set(std::move(read));
    const auto web = webMethods();
    signupLog(QStringLiteral("Account: /config read (native Apple %1, web Apple %2, Google %3, Microsoft %4)")
                  .arg(yesNo(nativeAppleOffered()), yesNo(webAppleOffered()), yesNo(web && isTrue(web->google)),
                       yesNo(web && isTrue(web->microsoft))));
}

// ---- e-mail code

void TRVLumoraSignup::startEmail(const QString &text) {
    if (phase() == Phase::sending) return;
    // Trimmed first, since a space left at either end by pasting would fail isPlausibleEmail.
    const QString email = text.trimmed();
    if (!isPlausibleEmail(email)) {
        setPhase(Phase::invalidEmail);
        return;
    }
    // Set before the task starts, so a second press meets the guard above and does not ask for
    // another code.
    setPhase(Phase::sending);
    signupLog(QStringLiteral("Account: email — asking for a code (channel direct)"));
    startDetached([this, email]() -> QCoro::Task<> { co_await sendEmailCode(email); });
}

// The address is taken by value: the coroutine goes on after startEmail has returned, so a
// reference to its local would dangle.
QCoro::Task<> TRVLumoraSignup::sendEmailCode(QString email) {
    // The device identifier may be asked for only after load(); before that, a stored one would
    // not be known yet and a new one could be made in its place.
    co_await m_session.load();
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("device"), m_session.deviceBody()}};
    const auto answer = co_await postSignIn(QStringLiteral("account/signin/email/start"), body, QStringLiteral("email/start"));
    // None means that postSignIn has already set the phase and written the log line, so nothing is
    // left to do.
    if (!answer) co_return;
    if (answer->first == 200) {
        // The address is kept only once the service has accepted it, and submitCode refuses to run
        // without it. A failed request leaves an earlier pending address alone, so a code already
        // sent to it can still be entered.
        m_pendingEmail = email;
        m_isAwaitingCode.set(true);
        setPhase(Phase::codeSent);
        signupLog(QStringLiteral("Account: email/start → 200, code sent"));
        co_return;
    }
    handleSignInFailure(answer->first, answer->second, QStringLiteral("email/start"));
}

void TRVLumoraSignup::submitCode(const QString &text) {
    // Without a pending address there is nothing to check a code against, so the call is dropped
    // without a message.
    if (phase() == Phase::sending || !m_pendingEmail) return;
    const QString code = codeDigits(text);
    // "123 456" has six digits after filtering and goes on; "12345" is answered here as
    // invalidCode, without a request that could use up an attempt.
    if (code.toUcs4().size() != 6) {
        setPhase(Phase::invalidCode);
        return;
    }
    setPhase(Phase::sending);
    // Copies the pending address into the task, so the request keeps its own value whatever
    // happens to m_pendingEmail meanwhile.
    startDetached([this, email = *m_pendingEmail, code]() -> QCoro::Task<> { co_await verifyCode(email, code); });
}

QCoro::Task<> TRVLumoraSignup::verifyCode(QString email, QString code) {
    co_await m_session.load();
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("device"), m_session.deviceBody()}};
    const auto answer =
        co_await postSignIn(QStringLiteral("account/signin/email/verify"), body, QStringLiteral("email/verify"));
    if (!answer) co_return;
    if (answer->first == 200) {
        // Built from what is known here: the address the user typed and this machine's clock in
        // UTC. What the server says about the account is read in handleSignInAnswer and passed
        // along separately.
        Lumora::Account account;
        account.provider = Lumora::Provider::email;
        account.email = email;
        account.signedInAt = QDateTime::currentDateTimeUtc();
        co_await handleSignInAnswer(answer->second, account, QStringLiteral("email/verify"));
        co_return;
    }
    handleSignInFailure(answer->first, answer->second, QStringLiteral("email/verify"));
}

void TRVLumoraSignup::useAnotherEmail() {
    // Refused during a request, because its answer would set the phase and the pending address
    // again after they were cleared.
    if (phase() == Phase::sending) return;
    m_pendingEmail.reset();
    m_isAwaitingCode.set(false);
    setPhase(Phase::idle);
}

void TRVLumoraSignup::reset() {
    // A running request keeps the phase as its lock and sets the final one itself, so nothing is
    // cleared underneath it.
    if (phase() == Phase::sending) return;
    setPhase(Phase::idle);
    m_pendingEmail.reset();
    m_isAwaitingCode.set(false);
}

// ---- the card and the account page

void TRVLumoraSignup::shouldShowAccountCard(bool revealed) {
    m_revealed.set(revealed);
    const bool dismissed = m_preferences.boolValue(cardDismissedKey).value_or(false);
    // An explicit reveal overrides a stored dismissal for this showing without erasing it:
    // dismissed and not revealed hides the card, dismissed and revealed shows it.
    m_visibleThisShowing.set(!dismissed || revealed);
    if (phase() == Phase::sending) return;
    // Drops an old message when the card is opened again on request or stays hidden. While a code
    // is awaited the phase is kept, so the user can still enter the code.
    if (!isAwaitingCode() && (dismissed || revealed) && phase() != Phase::idle) setPhase(Phase::idle);
}

// The dismissal is stored and so holds in later runs, until a showing is asked for with revealed
// set.
void TRVLumoraSignup::dismissAccountCard() {
    m_preferences.setBool(cardDismissedKey, true);
    m_visibleThisShowing.set(false);
    m_revealed.set(false);
    signupLog(QStringLiteral("Account: account card closed (Help ▸ Lumora Account… brings it back)"));
}

void TRVLumoraSignup::openAccountPage() {
    // This only starts the read and does not wait for it. The page is chosen from the config
    // already at hand, so a first call normally uses the fallback below.
    loadConfigIfNeeded();
    std::optional<QUrl> page = accountPageURL();
    if (!page) page = lumoraEndpoint(m_session.baseUrl(), QStringLiteral("account"));
    startDetached([this, page]() -> QCoro::Task<> { co_await m_account.openManagePage(page); });
}

// ---- requests and answers

QCoro::Task<std::optional<std::pair<int, QByteArray>>> TRVLumoraSignup::postSignIn(QString path, QJsonObject body,
                                                                                   QString label) {
    // Returns any HTTP answer, whatever its status, for the caller to judge. It returns none only
    // after setting an error phase, so Phase::sending cannot be left hanging on those paths.
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty()) {
        setPhase(Phase::serviceError);
        co_return std::nullopt;
    }
    const QUrl base = m_session.baseUrl();
    if (base.isEmpty()) {
        setPhase(Phase::networkError);
        signupLog(QStringLiteral("Account: %1 /%2 — network: The account service's address is not set.").arg(label, path));
        co_return std::nullopt;
    }
    QNetworkRequest request(lumoraEndpoint(base, path));
    request.setRawHeader("Accept", "application/json");
    applyAppHeaders(request);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(30000);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(network().post(request, bytes),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *pending = reply.get();
    co_await pending;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        setPhase(Phase::networkError);
        signupLog(QStringLiteral("Account: %1 /%2 — network: %3").arg(label, path, signupFailureText(*reply)));
        co_return std::nullopt;
    }
    // The body is copied out here because the reply is released when this coroutine ends.
    co_return std::make_pair(status.toInt(), reply->readAll());
}

QCoro::Task<> TRVLumoraSignup::handleSignInAnswer(QByteArray body, Lumora::Account account, QString label) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const std::optional<LumoraSessionTokens> tokens =
        document.isObject() ? sessionTokens(document.object().value(QStringLiteral("session"))) : std::nullopt;
    // A 200 without two non-empty tokens counts as a failure: the phase leaves sending, and
    // neither the account nor the preferences are touched.
    if (!tokens) {
        setPhase(Phase::serviceError);
        signupLog(QStringLiteral("Account: ⚠️ %1 → 200 WITHOUT a session (service defect), nothing saved").arg(label));
        co_return;
    }
    const QJsonObject object = document.object();
    const std::optional<Lumora::ServerAccount> server = Lumora::readServerAccount(object.value(QStringLiteral("account")));
    std::optional<QUrl> manage;
    const QJsonValue link = object.value(QStringLiteral("manageUrl"));
    // The manage link is optional. One that is not https or has no host is dropped, and the
    // sign-in goes on without it.
    if (link.isString()) {
        const QUrl url(link.toString(), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()) manage = url;
    }
    // The sign-in state is settled before the wait on didSignIn, so the lock is already released
    // and the pending address gone while the account takes over the tokens.
    setPhase(Phase::signedIn);
    m_pendingEmail.reset();
    m_isAwaitingCode.set(false);
    // A signed-in user need not see the card at the next showing. m_visibleThisShowing is left as
    // it is, so the message for signedIn can still appear now.
    m_preferences.setBool(cardDismissedKey, true);
    signupLog(QStringLiteral("Account: %1 → 200, signed in").arg(label));
    co_await m_account.didSignIn(std::move(account), server, tokens->accessToken, tokens->refreshToken, manage);
}

void TRVLumoraSignup::handleSignInFailure(int status, const QByteArray &body, const QString &label) {
    // A body without an error code yields "—", which is in none of the lists below; a 400 of that
    // kind ends as serviceError and is marked.
    const QString code = errorCode(body);
    const auto among = [&code](std::initializer_list<const char *> codes) {
        for (const char *c : codes)
            if (code == QLatin1String(c)) return true;
        return false;
    };
    // The default for whatever has no case below: a 500 or an unfollowed 302 stays serviceError
    // and is logged without the mark.
    Phase next = Phase::serviceError;
    bool marked = false;
    // The code matters only for a 400: "expired" gives invalidCode, while an unlisted code keeps
    // serviceError and marks the log line as a fault on the client's side. Other statuses are
    // judged by their number alone.
    if (status == 400) {
        if (among({"invalid_email", "email_not_verified"})) next = Phase::invalidEmail;
        else if (among({"invalid_code", "expired", "too_many_attempts"})) next = Phase::invalidCode;
        else if (among({"invalid_token", "nonce_reused", "invalid_handoff"})) next = Phase::signInAgain;
        else marked = true;
    } else if (status == 403 || status == 413 || status == 415) {
        // The user still sees the general serviceError text; only the log line differs.
        marked = true;
    } else if (status == 429) {
        next = Phase::rateLimited;
    } else if (status == 501 || status == 503) {
        next = Phase::unavailable;
    }
    setPhase(next);
    // The service's code is filled in last, so a "%1" inside it is not taken for a place marker by
    // a later arg().
    const QString line = QStringLiteral("%1 → HTTP %2 (%3)").arg(label).arg(status).arg(code);
    signupLog(marked ? QStringLiteral("Account: ⚠️ CLIENT BUG — ") + line : QStringLiteral("Account: ") + line);
}

// ---- web sign-in

QUrl TRVLumoraSignup::webSignInURL(Lumora::Provider provider, const QString &challenge) const {
    const QUrl base = m_session.baseUrl();
    // An empty QUrl is invalid, which signInOnWeb tests before it opens anything.
    if (base.isEmpty()) return {};
    QUrl url = lumoraEndpoint(base, QStringLiteral("subscribe/web"));
    QUrlQuery query;
    // Names and values are encoded before QUrlQuery sees them, because it leaves characters such
    // as "+" alone, and a form decoder would read that as a space. "Etc/GMT+1" becomes
    // "Etc%2FGMT%2B1".
    const auto add = [&query](const QString &name, const QString &value) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("provider"), Lumora::rawValue(provider));
    add(QStringLiteral("app"), QStringLiteral("corvallo"));
    add(QStringLiteral("platform"), kLumoraPlatform);
    add(QStringLiteral("channel"), QStringLiteral("direct"));
    add(QStringLiteral("appVersion"), appVersion());
    add(QStringLiteral("locale"), QLocale::system().bcp47Name());
    add(QStringLiteral("timezone"), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    add(QStringLiteral("return"), callbackScheme);
    // Only the hash travels through the browser. The verifier stays in memory until linkHandoff
    // posts it, so a handoff seen on the way cannot be redeemed without it.
    add(QStringLiteral("code_challenge"), challenge);
    add(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    // The query is already encoded, so it is set in StrictMode, which takes the escapes as they
    // are.
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

void TRVLumoraSignup::signInOnWeb(Lumora::Provider provider) {
    // One attempt at a time: a live browser session blocks a new one even if the phase has moved
    // on.
    if (phase() == Phase::sending || m_webSession) return;
    const auto web = webMethods();
    // Checks the provider against the config again, so a caller cannot start one that is not
    // offered. Before the config is read the web list is empty and each case returns, leaving the
    // phase unchanged.
    switch (provider) {
    case Lumora::Provider::apple:
        if (!webAppleOffered()) return;
        break;
    case Lumora::Provider::google:
        if (!web || !isTrue(web->google)) return;
        break;
    case Lumora::Provider::microsoft:
        if (!web || !isTrue(web->microsoft)) return;
        break;
    case Lumora::Provider::email:
        return;
    }
    const QString name = Lumora::rawValue(provider);
    const std::optional<QString> verifier = makeCodeVerifier();
    const QUrl start = verifier ? webSignInURL(provider, codeChallenge(*verifier)) : QUrl();
    if (!verifier || !start.isValid()) {
        setPhase(Phase::serviceError);
        signupLog(QStringLiteral("Account: web %1 — could not build the start URL").arg(name));
        return;
    }
    // Numbers this attempt so that a late completion can be told apart: if the first attempt
    // reports after the second has begun, its 1 no longer equals 2 and it is ignored.
    const quint64 generation = ++m_webGeneration;
    m_webSession = m_makeWebSession(start, [this, generation, provider](std::optional<QUrl> callback,
                                                                        std::optional<WebAuthError> error) {
        // The second test covers the same attempt reporting twice: handleWebResult empties
        // m_webSession on the first report, so a repeat stops here.
        if (generation != m_webGeneration || !m_webSession) return;
        handleWebResult(provider, std::move(callback), std::move(error));
    });
    // Stored before start(), because handleWebResult takes the verifier and could not link the
    // account without it.
    m_pendingVerifier = verifier;
    m_isAuthorizing.set(true);
    setPhase(Phase::sending);
    const QString host = m_session.baseUrl().host();
    signupLog(QStringLiteral("Account: web %1 — started (channel direct, %2)")
                  .arg(name, host.isEmpty() ? QStringLiteral("?") : host));
    // Undoes the steps above when the browser does not open. With m_webSession empty, a completion
    // that still arrives is ignored.
    if (!m_webSession->start()) {
        m_webSession.reset();
        m_pendingVerifier.reset();
        m_isAuthorizing.set(false);
        setPhase(Phase::serviceError);
        signupLog(QStringLiteral("Account: web %1 → the browser session did not start").arg(name));
    }
}

void TRVLumoraSignup::cancelWebSignIn() {
    // No state is changed here; the phase and the flags are settled in handleWebResult once the
    // session reports its end.
    if (m_webSession) m_webSession->cancel();
}

bool TRVLumoraSignup::offerWebCallback(const QUrl &url) {
    // False when no sign-in is waiting, which is also the case for a return address offered again
    // after its result was handled.
    return m_webSession && m_webSession->offerCallback(url);
}

void TRVLumoraSignup::handleWebResult(Lumora::Provider provider, std::optional<QUrl> callback,
                                      std::optional<WebAuthError> error) {
    // The session is gone before anything is read, so a replayed return finds none.
    std::unique_ptr<WebAuthSession> ended = std::move(m_webSession);
    m_isAuthorizing.set(false);
    // Takes the verifier out of the member, so it serves one result at most, whether that is a
    // success or an error.
    const std::optional<QString> verifier = std::exchange(m_pendingVerifier, std::nullopt);
    const QString name = Lumora::rawValue(provider);
    const QString prefix = QStringLiteral("Account: web %1 → ").arg(name);
    if (error) {
        // Closing the window is the user's choice, so the card returns to idle without an error
        // message.
        if (error->code == WebAuthError::cancelledCode) {
            setPhase(Phase::idle);
            signupLog(prefix + QStringLiteral("cancelled (window closed)"));
        } else {
            setPhase(Phase::serviceError);
            signupLog(prefix + QStringLiteral("session error — ") + error->description);
        }
        return;
    }
    // A missing or invalid callback gives an empty query; with no "ok" and no "error" in it, the
    // code becomes "no_ok" and the phase serviceError.
    const QUrlQuery query = callback && callback->isValid() ? QUrlQuery(*callback) : QUrlQuery();
    const auto first = [&query](const QString &key) -> std::optional<QString> {
        // The first item with the key decides. If its value is empty the result is none, even when
        // a later item repeats the key with a value.
        for (const auto &item : query.queryItems(QUrl::FullyDecoded))
            if (item.first == key) return item.second.isEmpty() ? std::nullopt : std::optional<QString>(item.second);
        return std::nullopt;
    };
    const std::optional<QString> ok = first(QStringLiteral("ok"));
    const QString code = first(QStringLiteral("error")).value_or(QStringLiteral("no_ok"));
    if (ok == QLatin1String("1")) {
        const std::optional<QString> handoff = first(QStringLiteral("handoff"));
        // The handoff is not a session yet: linkHandoff must trade it for tokens together with the
        // verifier. The phase stays at sending meanwhile, which keeps other sign-ins from
        // starting.
        if (handoff && verifier) {
            signupLog(prefix + QStringLiteral("ok, handoff received — linking the account"));
            Lumora::Account account;
            account.provider = provider;
            account.signedInAt = QDateTime::currentDateTimeUtc();
            // Copies all values into the task, because the locals of this method are gone by the
            // time the request runs.
            startDetached([this, handoff = *handoff, verifier = *verifier, account, name]() -> QCoro::Task<> {
                co_await linkHandoff(handoff, verifier, account, QStringLiteral("web ") + name);
            });
        } else {
            setPhase(Phase::serviceError);
            signupLog(prefix + QStringLiteral("ok without a handoff: no account"));
        }
        return;
    }
    // A code without a case below, "no_ok" and "invalid_challenge" among them, keeps serviceError.
    // "cancelled" returns to idle, like closing the window.
    Phase next = Phase::serviceError;
    if (code == QLatin1String("cancelled")) next = Phase::idle;
    else if (code == QLatin1String("rate_limited")) next = Phase::rateLimited;
    else if (code == QLatin1String("unavailable") || code == QLatin1String("not_configured")) next = Phase::unavailable;
    else if (code == QLatin1String("email_not_verified") || code == QLatin1String("invalid_email")) next = Phase::invalidEmail;
    else if (code == QLatin1String("nonce_reused") || code == QLatin1String("invalid_state")) next = Phase::signInAgain;
    setPhase(next);
    // The code is the service's word; it is logged only when it is a plain word.
    static const QRegularExpression plainWord(QStringLiteral("^[a-z0-9_]{1,40}$"));
    const QString shown = plainWord.match(code).hasMatch() ? code : QStringLiteral("(unreadable)");
    signupLog(prefix + QStringLiteral("error ") + shown +
              (code == QLatin1String("invalid_challenge") ? QStringLiteral(" — ⚠️ CLIENT BUG (code_challenge)") : QString()));
}

// Trades the handoff for a session. The verifier lets the service check that this is the program
// whose challenge began the sign-in.
QCoro::Task<> TRVLumoraSignup::linkHandoff(QString handoff, QString verifier, Lumora::Account account, QString label) {
    co_await m_session.load();
    QJsonObject body = m_session.clientBody();
    body.insert(QStringLiteral("handoff"), handoff);
    body.insert(QStringLiteral("code_verifier"), verifier);
    body.insert(QStringLiteral("device"), m_session.deviceBody());
    // signInOnWeb has normally set this already; setting it again after the wait keeps the lock in
    // place for the request.
    setPhase(Phase::sending);
    const auto answer = co_await postSignIn(QStringLiteral("account/link"), body, label);
    if (!answer) co_return;
    // Caught before handleSignInFailure, which would map "expired" to invalidCode and ask the user
    // to check an e-mail code that plays no part here. An expired handoff can only be replaced by
    // signing in again.
    if (answer->first == 400 && errorCode(answer->second) == QLatin1String("expired")) {
        setPhase(Phase::signInAgain);
        signupLog(QStringLiteral("Account: %1 /account/link → 400 expired").arg(label));
        co_return;
    }
    if (answer->first == 200) {
        co_await handleSignInAnswer(answer->second, account, label + QStringLiteral(" /account/link"));
        co_return;
    }
    handleSignInFailure(answer->first, answer->second, label + QStringLiteral(" /account/link"));
}
