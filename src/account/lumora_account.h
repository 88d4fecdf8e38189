#pragma once

#include "account/lumora_records.h"
#include "platform/observed_value.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class Preferences;
class QNetworkAccessManager;
class TRVLumoraSession;
class UrlOpener;

// The one model of the Lumora account on this computer: the remembered
// account (the preference "trv.lumoraAccount"), whether a session is stored
// in the keyring, the last profile the service gave, and the flags and the
// one message the views show while an action runs. Main thread only.
//
// Invariants: `hasSession` says a refresh token is stored; `current` is the
// stored preference's account; `problem` is set only by a failed action.
// Every log line starts "Account: " and holds no token, link or identifier.
class TRVLumoraAccount : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasSession READ hasSession NOTIFY hasSessionChanged)
    Q_PROPERTY(bool hasManageLink READ hasManageLink NOTIFY hasManageLinkChanged)
    Q_PROPERTY(bool isOpeningManagePage READ isOpeningManagePage NOTIFY isOpeningManagePageChanged)
    Q_PROPERTY(bool sessionEnded READ sessionEnded NOTIFY sessionEndedChanged)
    Q_PROPERTY(bool isLoadingProfile READ isLoadingProfile NOTIFY isLoadingProfileChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)
public:
    using Provider = Lumora::Provider;
    using Account = Lumora::Account;
    using ServerAccount = Lumora::ServerAccount;
    using Profile = Lumora::Profile;

    static inline const QString preferenceKey = QStringLiteral("trv.lumoraAccount");

    // Over a session and a preference store; `opener` opens pages (the
    // desktop's when none is given).
    TRVLumoraAccount(TRVLumoraSession &session, Preferences &preferences, std::shared_ptr<UrlOpener> opener = {},
                     QObject *parent = nullptr);
    ~TRVLumoraAccount() override;

    // Over the shared session and the standard preferences; made on first use.
    static TRVLumoraAccount &shared();

    // Reads the keyring items once (through the session) and sets
    // `hasSession` and `hasManageLink`. The launch runs it before anything
    // reads them.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }

    const std::optional<Account> &current() const { return m_current.get(); }
    bool hasSession() const { return m_hasSession.get(); }
    bool hasManageLink() const { return m_hasManageLink.get(); }
    bool isOpeningManagePage() const { return m_isOpeningManagePage.get(); }
    bool sessionEnded() const { return m_sessionEnded.get(); }
    const std::optional<Profile> &profile() const { return m_profile.get(); }
    bool isLoadingProfile() const { return m_isLoadingProfile.get(); }
    bool isWorking() const { return m_isWorking.get(); }
    const std::optional<QString> &problem() const { return m_problem.get(); }

    bool signedIn() const { return current() && hasSession(); }
    bool needsSignInAgain() const { return current() && !hasSession(); }
    QString displayTitle() const;
    QString signedInLabel() const;
    std::optional<QString> methodsText() const;
    std::optional<QDateTime> sinceDate() const;

    // A finished sign-in: remembers the account (merged with the service's
    // record), stores the tokens and the manage link, and reads the profile.
    QCoro::Task<> didSignIn(Account account, std::optional<ServerAccount> serverAccount, QString accessToken,
                            QString refreshToken, std::optional<QUrl> manageURL);
    // The service ended the session: forgets the account; `sessionEnded`
    // tells whether one was remembered.
    QCoro::Task<> sessionDidEnd();
    // Forgets the account and the session on this computer.
    QCoro::Task<> forget();
    // Starts a profile read unless one runs or there is no session.
    void refreshProfile();
    QCoro::Task<> applyProfileReply(QJsonObject reply);
    void storeAccount();
    std::optional<Account> loadStoredAccount() const;

    // The account actions; each returns at its first wait and ends on its own.
    QCoro::Task<> setEmailUpdates(bool on);
    QCoro::Task<> removeDevice(QString id);
    QCoro::Task<> signOut();
    QCoro::Task<> signOutEverywhere();
    QCoro::Task<> deleteAccount();
    QCoro::Task<> openManagePage(std::optional<QUrl> fallback);
    // A failed request: a log line and, with `showProblem`, the message.
    void reportFailure(std::exception_ptr error, const QString &context, bool showProblem);

signals:
    void currentChanged();
    void hasSessionChanged();
    void hasManageLinkChanged();
    void isOpeningManagePageChanged();
    void sessionEndedChanged();
    void profileChanged();
    void isLoadingProfileChanged();
    void isWorkingChanged();
    void problemChanged();
    // The account was forgotten: the sign-in controller goes back to idle.
    void forgotten();

private:
    QCoro::Task<> readProfile();
    QCoro::Task<> performAndForget(QString method, QString path, std::optional<QByteArray> body,
                                   std::function<bool(int, const QByteArray &)> isSuccess, QString what);
    QNetworkAccessManager &manageNetwork();
    void open(const QUrl &url);

    TRVLumoraSession &m_session;
    Preferences &m_preferences;
    std::shared_ptr<UrlOpener> m_opener;
    QNetworkAccessManager *m_manageNetwork = nullptr;
    bool m_loaded = false;

    ObservedValue<std::optional<Account>> m_current;
    ObservedValue<bool> m_hasSession;
    ObservedValue<bool> m_hasManageLink;
    ObservedValue<bool> m_isOpeningManagePage;
    ObservedValue<bool> m_sessionEnded;
    ObservedValue<std::optional<Profile>> m_profile;
    ObservedValue<bool> m_isLoadingProfile;
    ObservedValue<bool> m_isWorking;
    ObservedValue<std::optional<QString>> m_problem;
};
