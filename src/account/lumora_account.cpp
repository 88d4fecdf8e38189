/*
 * Keeps the account state the views observe and carries it through loading, sign-in, profile reads
 * and forgetting. Each state value sits in a holder whose callback emits the matching change
 * signal, so the methods set values and leave the signalling to it. The remembered account is read
 * from the preferences in the constructor, while the tokens and the manage link go through the
 * session's keyring items, which may first need the asynchronous load(). A finished sign-in stores
 * all of these and starts a profile read, whose reply is merged back into the same account. A
 * session ended by the service goes through forget().
 */
#include "account/lumora_account.h"

#include "account/lumora_session.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"
#include "platform/url_opener.h"
#include "transfer/transfer_log.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>

namespace {

// A trimmed text, none when nothing is left.
std::optional<QString> trimmedText(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    // Blank text counts as absent: "  " gives none, so the callers' conditional assignments leave
    // a name or address they already hold.
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

} // namespace

TRVLumoraAccount::TRVLumoraAccount(TRVLumoraSession &session, Preferences &preferences,
                                   std::shared_ptr<UrlOpener> opener, QObject *parent)
    : QObject(parent), m_session(session), m_preferences(preferences), m_opener(std::move(opener)),
      m_current(std::nullopt, [this] { emit currentChanged(); }),
      m_hasSession(false, [this] { emit hasSessionChanged(); }),
      m_hasManageLink(false, [this] { emit hasManageLinkChanged(); }),
      m_isOpeningManagePage(false, [this] { emit isOpeningManagePageChanged(); }),
      m_sessionEnded(false, [this] { emit sessionEndedChanged(); }),
      m_profile(std::nullopt, [this] { emit profileChanged(); }),
      m_isLoadingProfile(false, [this] { emit isLoadingProfileChanged(); }),
      m_isWorking(false, [this] { emit isWorkingChanged(); }),
      m_problem(std::nullopt, [this] { emit problemChanged(); }) {
    // open() uses the opener without a check, so one must exist from here on.
    if (!m_opener) m_opener = std::make_shared<DesktopUrlOpener>();
    m_current.set(loadStoredAccount());
    // With a session already loaded the flags are right at once and load() returns immediately.
    // Otherwise both stay false until load() has run, and needsSignInAgain() is true for a
    // remembered account in the meantime.
    if (m_session.isLoaded()) {
        m_loaded = true;
        m_hasSession.set(m_session.keychainRead(LumoraItem::refreshToken).has_value());
        m_hasManageLink.set(m_session.keychainRead(LumoraItem::manageUrl).has_value());
    }
    // Returns the task, so whoever calls the handler can await the forgetting. It captures the
    // plain `this`, so it is valid only while this object lives.
    m_session.setSessionEndHandler([this] { return sessionDidEnd(); });
}

TRVLumoraAccount::~TRVLumoraAccount() = default;

TRVLumoraAccount &TRVLumoraAccount::shared() {
    // Never deleted here, so the instance takes no part in static destruction at exit.
    static TRVLumoraAccount *instance = new TRVLumoraAccount(TRVLumoraSession::shared(), Preferences::standard());
    return *instance;
}

QCoro::Task<> TRVLumoraAccount::load() {
    if (m_loaded) co_return;
    co_await m_session.load();
    // Checked again after the wait: another load() may have finished meanwhile, and its flags must
    // not be set a second time over later changes.
    if (m_loaded) co_return;
    m_loaded = true;
    m_hasSession.set(m_session.keychainRead(LumoraItem::refreshToken).has_value());
    m_hasManageLink.set(m_session.keychainRead(LumoraItem::manageUrl).has_value());
}

QString TRVLumoraAccount::signedInLabel() const {
    if (!current()) return {};
    switch (current()->provider) {
    case Provider::apple:
        return QStringLiteral("Signed in with Apple");
    case Provider::google:
        return QStringLiteral("Signed in with Google");
    case Provider::microsoft:
        return QStringLiteral("Signed in with Microsoft");
    case Provider::email:
        return QStringLiteral("Signed in with email");
    }
    return {};
}

// Falls back from the name to the address to the sign-in label, and is empty without an account.
QString TRVLumoraAccount::displayTitle() const {
    if (current() && current()->displayName) return *current()->displayName;
    if (current() && current()->email) return *current()->email;
    return signedInLabel();
}

std::optional<QString> TRVLumoraAccount::methodsText() const {
    if (!current() || !current()->methods || current()->methods->isEmpty()) return std::nullopt;
    QStringList names;
    // Only the first letter is raised, the rest stays: "email" and "google" give "Email, Google".
    for (const QString &method : *current()->methods) {
        if (method == QLatin1String("email")) names.append(QStringLiteral("Email"));
        else if (method.isEmpty()) names.append(method);
        else names.append(method.left(1).toUpper() + method.mid(1));
    }
    return names.join(QStringLiteral(", "));
}

// The service's creation date wins over the local sign-in time, so the date can change once a
// profile has been read.
std::optional<QDateTime> TRVLumoraAccount::sinceDate() const {
    if (profile() && profile()->account && profile()->account->createdAt) return profile()->account->createdAt;
    if (current()) return current()->signedInAt;
    return std::nullopt;
}

std::optional<TRVLumoraAccount::Account> TRVLumoraAccount::loadStoredAccount() const {
    const std::optional<QString> text = m_preferences.stringValue(preferenceKey);
    if (!text) return std::nullopt;
    return Lumora::decodeAccount(text->toUtf8());
}

// Without an account this leaves the preference alone; removing it is the work of forget().
void TRVLumoraAccount::storeAccount() {
    if (!current()) return;
    m_preferences.setString(preferenceKey, QString::fromUtf8(Lumora::encodeAccount(*current())));
}

// The parameters are taken by value because the coroutine still uses them after its first wait,
// when a caller's references could be gone.
QCoro::Task<> TRVLumoraAccount::didSignIn(Account account, std::optional<ServerAccount> serverAccount,
                                          QString accessToken, QString refreshToken, std::optional<QUrl> manageURL) {
    co_await m_session.load();
    Account merged = std::move(account);
    if (serverAccount) {
        merged.accountID = serverAccount->id;
        merged.method = serverAccount->method;
        // Only true is kept; any other value becomes none, as does an empty list of methods below.
        merged.relay = serverAccount->relay == true ? std::optional<bool>(true) : std::nullopt;
        merged.methods = serverAccount->methods.isEmpty() ? std::nullopt : std::optional(serverAccount->methods);
        if (const auto name = trimmedText(serverAccount->name)) merged.displayName = name;
        if (const auto email = trimmedText(serverAccount->email)) merged.email = email;
    }
    // A name or address the service did not replace is still the caller's own text, so it is
    // trimmed here too.
    merged.displayName = trimmedText(merged.displayName);
    merged.email = trimmedText(merged.email);
    // The account is remembered before the tokens are written. If the keyring refuses them, it
    // stays with `hasSession` false, which needsSignInAgain() reports.
    m_current.set(merged);
    storeAccount();

    const bool refreshStored = co_await m_session.keychainWrite(refreshToken, LumoraItem::refreshToken);
    const bool accessStored = co_await m_session.keychainWrite(accessToken, LumoraItem::accessToken);
    const bool stored = refreshStored && accessStored;
    if (!stored) {
        // Half a session would come back at the next launch: neither stays.
        co_await m_session.keychainDelete(LumoraItem::refreshToken);
        co_await m_session.keychainDelete(LumoraItem::accessToken);
    }
    m_hasSession.set(stored);

    if (!manageURL) {
        // A link left from an earlier sign-in must not stay beside the new account.
        co_await m_session.keychainDelete(LumoraItem::manageUrl);
        m_hasManageLink.set(false);
    } else {
        m_hasManageLink.set(co_await m_session.keychainWrite(manageURL->toString(QUrl::FullyEncoded), LumoraItem::manageUrl));
    }
    m_sessionEnded.set(false);
    m_problem.set(std::nullopt);
    m_profile.set(std::nullopt);
    TransferLog::log(QStringLiteral("Account: signed in with ") + Lumora::rawValue(merged.provider) +
                     (stored ? QStringLiteral(", session in the system keyring") : QStringLiteral(", WITHOUT a session")));
    // Must follow the setting of `hasSession`, without which refreshProfile() returns at once.
    if (stored) refreshProfile();
}

QCoro::Task<> TRVLumoraAccount::sessionDidEnd() {
    // Read before forget(), which clears the account; afterwards this would be false every time.
    const bool hadAccount = current().has_value();
    co_await forget();
    m_sessionEnded.set(hadAccount);
    TransferLog::log(QStringLiteral("Account: session ended by the service — sign in again"));
}

QCoro::Task<> TRVLumoraAccount::forget() {
    // The copy in memory is cleared before the first wait, so nothing reads a
    // token while the keyring catches up.
    QCoro::Task<> clearing = m_session.keychainClearSession();
    // Everything in memory is cleared before forgotten() is emitted, so its listeners already find
    // no account and no session.
    m_hasSession.set(false);
    m_hasManageLink.set(false);
    m_profile.set(std::nullopt);
    m_current.set(std::nullopt);
    m_preferences.remove(preferenceKey);
    emit forgotten();
    // Awaited last, so a caller that awaits forget() goes on only when the keyring clearing has
    // ended.
    co_await std::move(clearing);
}

void TRVLumoraAccount::refreshProfile() {
    if (!hasSession() || isLoadingProfile()) return;
    // Set before the task starts, since readProfile() clears it at its end. Until then further
    // calls do nothing.
    m_isLoadingProfile.set(true);
    startDetached([this]() -> QCoro::Task<> { co_await readProfile(); });
}

QCoro::Task<> TRVLumoraAccount::readProfile() {
    try {
        const LumoraReply reply = co_await m_session.send(QStringLiteral("GET"), QStringLiteral("account/me"));
        const QJsonDocument document = QJsonDocument::fromJson(reply.body);
        if (reply.status == 200 && document.isObject()) {
            co_await applyProfileReply(document.object());
        } else {
            TransferLog::log(QStringLiteral("Account: GET /account/me → HTTP %1 (%2)")
                                 .arg(reply.status)
                                 .arg(errorCode(reply.body)));
        }
    } catch (...) {
        // Nobody asked for this read directly, so a failure is not shown as a message.
        reportFailure(std::current_exception(), QStringLiteral("GET /account/me"), false);
    }
    m_isLoadingProfile.set(false);
}

QCoro::Task<> TRVLumoraAccount::applyProfileReply(QJsonObject reply) {
    const Profile read = Lumora::readProfile(reply, m_session.deviceIdentifier());
    m_profile.set(read);

    const QJsonValue link = reply.value(QStringLiteral("manageUrl"));
    if (link.isString()) {
        // Strict mode rejects a malformed address instead of repairing it. A link that is not
        // https or has no host is passed over, and the stored one stays.
        const QUrl url(link.toString(), QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
            m_hasManageLink.set(co_await m_session.keychainWrite(url.toString(QUrl::FullyEncoded), LumoraItem::manageUrl));
    }

    // Checked after the keyring wait above, during which forget() may have cleared the account.
    if (current() && read.account) {
        Account merged = *current();
        merged.accountID = read.account->id;
        merged.relay = read.account->relay == true ? std::optional<bool>(true) : std::nullopt;
        // An empty list leaves the remembered methods as they are, unlike in didSignIn(), which
        // clears them.
        if (!read.account->methods.isEmpty()) merged.methods = read.account->methods;
        if (const auto name = trimmedText(read.account->name)) merged.displayName = name;
        if (const auto email = trimmedText(read.account->email)) merged.email = email;
        if (m_current.set(merged)) storeAccount();
    }
    TransferLog::log(QStringLiteral("Account: profile read — %1 apps, %2 devices, emails %3")
                         .arg(read.apps.size())
                         .arg(read.devices.size())
                         .arg(read.emailGeneral ? QStringLiteral("on") : QStringLiteral("off")));
}

// Made on first use and owned through its Qt parent. Its cookie jar lives in memory only.
QNetworkAccessManager &TRVLumoraAccount::manageNetwork() {
    if (!m_manageNetwork) {
        m_manageNetwork = new QNetworkAccessManager(this);
        m_manageNetwork->setCookieJar(new QNetworkCookieJar(m_manageNetwork));
        m_manageNetwork->setStrictTransportSecurityEnabled(false);
    }
    return *m_manageNetwork;
}

void TRVLumoraAccount::open(const QUrl &url) { m_opener->open(url); }
