#pragma once

#include "account/lumora_records.h"
#include "account/web_auth_session.h"
#include "platform/observed_value.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class Preferences;
class QNetworkAccessManager;
class TRVLumoraAccount;
class TRVLumoraSession;

// The one sign-in controller of the Lumora account: the service's sign-in
// configuration, the sign-in by an e-mail code and the web sign-in (Apple,
// Google, Microsoft in the default browser), the phase with its text, and the
// account card's visibility. Every success ends in TRVLumoraAccount::didSignIn;
// the controller never writes the keyring. The address, the code, tokens, the
// return URL and its hand-off never reach a log line. Main thread only.
class TRVLumoraSignup : public QObject {
    Q_OBJECT
public:
    enum class Phase {
        idle,
        sending,
        codeSent,
        signedIn,
        invalidEmail,
        invalidCode,
        rateLimited,
        unavailable,
        serviceError,
        networkError,
        signInAgain,
    };
    Q_ENUM(Phase)

    struct Config {
        struct Web {
            std::optional<bool> apple;
            std::optional<bool> google;
            std::optional<bool> microsoft;
            bool operator==(const Web &) const = default;
        };
        struct AccountMethods {
            std::optional<bool> apple;
            std::optional<bool> email;
            std::optional<Web> web;
            bool operator==(const AccountMethods &) const = default;
        };
        struct NativeMethods {
            std::optional<bool> apple;
            bool operator==(const NativeMethods &) const = default;
        };
        struct Texts {
            std::optional<QString> title;
            bool operator==(const Texts &) const = default;
        };
        std::optional<AccountMethods> accountMethods;
        std::optional<NativeMethods> nativeMethods;
        std::optional<Web> webMethods;
        std::optional<Texts> text;
        std::optional<QString> privacyUrl;
        std::optional<QString> preferencesUrl;
        std::optional<QString> accountUrl;
        std::optional<QString> signInNotice;
        bool operator==(const Config &) const = default;
    };

    static inline const QString cardDismissedKey = QStringLiteral("trv.accountCardDismissed");
    static inline const QString callbackScheme = QStringLiteral("corvallo-newsletter");

    // Makes the browser session of a web sign-in.
    using WebSessionFactory =
        std::function<std::unique_ptr<WebAuthSession>(const QUrl &startUrl, WebAuthSession::Completion completion)>;

    TRVLumoraSignup(TRVLumoraSession &session, TRVLumoraAccount &account, Preferences &preferences,
                    QObject *parent = nullptr);
    ~TRVLumoraSignup() override;
    // Over the shared session and account; made on first use.
    static TRVLumoraSignup &shared();

    // Pure rules.
    static bool isPlausibleEmail(const QString &text);
    // The Unicode numeric characters of the text, in order.
    static QString codeDigits(const QString &text);
    // A configuration reply read strictly: a key of the wrong type makes the
    // whole reply unreadable (the sentence says why); null counts as absent.
    static std::optional<Config> decodeConfig(const QByteArray &body, QString *error = nullptr);
    static std::optional<QString> phaseText(Phase phase);
    // The code verifier's and challenge's encodings (base64url, no padding).
    static QString codeChallenge(const QString &verifier);
    static std::optional<QString> makeCodeVerifier();

    Phase phase() const { return m_phase.get(); }
    const std::optional<Config> &config() const { return m_config.get(); }
    bool visibleThisShowing() const { return m_visibleThisShowing.get(); }
    bool revealed() const { return m_revealed.get(); }
    bool isAwaitingCode() const { return m_isAwaitingCode.get(); }
    bool isAuthorizing() const { return m_isAuthorizing.get(); }
    bool hasPendingEmail() const { return m_pendingEmail.has_value(); }
    bool isWebSignInPending() const { return m_webSession != nullptr; }

    void loadConfigIfNeeded();
    void startEmail(const QString &text);
    void submitCode(const QString &text);
    void useAnotherEmail();
    void reset();
    void shouldShowAccountCard(bool revealed);
    void dismissAccountCard();
    void openAccountPage();

    std::optional<QString> phaseMessage() const { return phaseText(phase()); }
    // Always false here: the native Apple sheet needs another platform.
    bool nativeAppleOffered() const { return false; }
    std::optional<Config::Web> webMethods() const;
    bool webAppleOffered() const;
    bool offersProviders() const;
    std::optional<QString> signInNotice() const;
    std::optional<QUrl> privacyURL() const;
    std::optional<QUrl> accountPageURL() const;

    // Web sign-in with apple, google or microsoft in the default browser.
    void signInOnWeb(Lumora::Provider provider);
    // The user gave up on the browser: ends the pending web sign-in as closed.
    void cancelWebSignIn();
    // A "corvallo-newsletter://done" link handed over from outside: true when
    // the pending web sign-in took it.
    bool offerWebCallback(const QUrl &url);
    // The start address of a web sign-in with that challenge.
    QUrl webSignInURL(Lumora::Provider provider, const QString &challenge) const;

    // A POST to the service without a token; none after a transport failure
    // or an unserialisable body (the phase is set then).
    QCoro::Task<std::optional<std::pair<int, QByteArray>>> postSignIn(QString path, QJsonObject body, QString label);
    QCoro::Task<> handleSignInAnswer(QByteArray body, Lumora::Account account, QString label);
    void handleSignInFailure(int status, const QByteArray &body, const QString &label);
    void handleWebResult(Lumora::Provider provider, std::optional<QUrl> callback, std::optional<WebAuthError> error);

    void setWebSessionFactory(WebSessionFactory factory) { m_makeWebSession = std::move(factory); }

signals:
    void phaseChanged();
    void configChanged();
    void visibleThisShowingChanged();
    void revealedChanged();
    void isAwaitingCodeChanged();
    void isAuthorizingChanged();

private:
    QCoro::Task<> requestConfig();
    QCoro::Task<> sendEmailCode(QString email);
    QCoro::Task<> verifyCode(QString email, QString code);
    QCoro::Task<> linkHandoff(QString handoff, QString verifier, Lumora::Account account, QString label);
    QNetworkAccessManager &network();
    void setPhase(Phase phase) { m_phase.set(phase); }

    TRVLumoraSession &m_session;
    TRVLumoraAccount &m_account;
    Preferences &m_preferences;
    QNetworkAccessManager *m_network = nullptr;
    WebSessionFactory m_makeWebSession;

    ObservedValue<Phase> m_phase;
    ObservedValue<std::optional<Config>> m_config;
    ObservedValue<bool> m_visibleThisShowing;
    ObservedValue<bool> m_revealed;
    ObservedValue<bool> m_isAwaitingCode;
    ObservedValue<bool> m_isAuthorizing;
    bool m_configRequested = false;
    std::optional<QString> m_pendingEmail;
    std::optional<QString> m_pendingVerifier;
    std::unique_ptr<WebAuthSession> m_webSession;
    quint64 m_webGeneration = 0;
};
