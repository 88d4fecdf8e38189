#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// The Lumora account service: where it is, what every request carries, and the
// account's items in the system keyring. Tokens, the manage link and device
// identifiers never reach a log line or an error text.

inline const QString kLumoraKeychainService = QStringLiteral("com.qz.int.ferrowick.lumora-account");

namespace LumoraItem {
inline const QString accessToken = QStringLiteral("accessToken");
inline const QString refreshToken = QStringLiteral("refreshToken");
inline const QString deviceID = QStringLiteral("deviceID");
inline const QString manageUrl = QStringLiteral("manageUrl");
} // namespace LumoraItem

// The "platform" the device and client bodies report.
inline const QString kLumoraPlatform = QStringLiteral("linux");

class TRVLumoraSessionError : public std::exception {
public:
    enum class Case { network, http, signedOut, revoked };

    static TRVLumoraSessionError network(QString description);
    static TRVLumoraSessionError http(int status, QString code);
    static TRVLumoraSessionError signedOut();
    static TRVLumoraSessionError revoked();

    Case kind() const { return m_case; }
    // network: the transport's description of the failure.
    const QString &description() const { return m_description; }
    // http: the status and the service's error code.
    int status() const { return m_status; }
    const QString &code() const { return m_code; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    TRVLumoraSessionError(Case c, QString description, int status, QString code);
    Case m_case;
    QString m_description;
    int m_status = 0;
    QString m_code;
    QByteArray m_what;
};

// A service's answer: its HTTP status and body, whatever the status.
struct LumoraReply {
    int status = 0;
    QByteArray body;
};

struct LumoraSessionTokens {
    QString accessToken;
    QString refreshToken;
};

// The base address the build was given.
QUrl lumoraBuiltBaseUrl();
// An https address, or an http one whose host is the loopback interface.
bool lumoraBaseUrlIsAllowed(const QUrl &base);
// The base with the path appended after exactly one "/".
QUrl lumoraEndpoint(const QUrl &base, const QString &path);

QString appVersion();
QString appBuild();
QString osVersionString();
// "X-LU-App-Version", "X-LU-App-Build" and "X-LU-OS-Version", each only when not empty.
void applyAppHeaders(QNetworkRequest &request);
// The text under "error" of a JSON object body, else "—".
QString errorCode(const QByteArray &body);
// The tokens of a reply's "session" value: both must be non-empty strings.
std::optional<LumoraSessionTokens> sessionTokens(const QJsonValue &session);
// The "exp" claim of a JSON Web Token; none when it cannot be read.
std::optional<QDateTime> jwtExpiry(const QString &token);

// The one session with the account service: builds every authorised request,
// keeps the access token fresh (one refresh in flight at a time, shared by
// everyone who needs it and owned by the session, so a waiter that goes away
// never stops it), repeats a request once after a rejected token, and ends the
// local session when the service says it is over.
//
// The four keyring items are read once (load) into a copy in memory that
// serves every read; writes go to the copy first, then to the keyring.
// Main thread.
class TRVLumoraSession : public QObject {
    Q_OBJECT
public:
    explicit TRVLumoraSession(QObject *parent = nullptr);
    ~TRVLumoraSession() override;

    static TRVLumoraSession &shared();

    QUrl baseUrl() const { return m_baseUrl; }

    // Reads the keyring items once; later calls wait for the first to end.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }

    QCoro::Task<LumoraReply> send(QString method, QString path, std::optional<QByteArray> body = std::nullopt);
    QCoro::Task<LumoraReply> request(QString method, QString path, std::optional<QByteArray> body,
                                     QString accessToken);
    QCoro::Task<QString> accessToken(bool force);
    QCoro::Task<QString> refresh();

    // The item as last read or written here; none when absent.
    std::optional<QString> keychainRead(const QString &item) const;
    // Replaces the item; false (and a log line) when the keyring refused it.
    // The copy in memory keeps the value either way.
    QCoro::Task<bool> keychainWrite(QString text, QString item);
    QCoro::Task<> keychainDelete(QString item);
    // Deletes the tokens and the manage link; the device identifier stays.
    // The copy in memory is cleared before the first wait.
    QCoro::Task<> keychainClearSession();

    // This installation's identifier, lower-case; made and stored when none is
    // stored. Kept for the run. Call after load().
    QString deviceIdentifier();
    QJsonObject deviceBody();
    QJsonObject clientBody();

    QNetworkAccessManager &http() { return *m_http; }

    // Called (and awaited) when the service ended the session, before the
    // caller of send sees `revoked`: the account model's sessionDidEnd.
    void setSessionEndHandler(std::function<QCoro::Task<>()> handler) { m_sessionEnded = std::move(handler); }

signals:
    void loaded();
    void refreshEnded();

private:
    friend class TRVLumoraSessionTesting;

    struct Refresh {
        bool done = false;
        QString token;
        std::exception_ptr error;
    };
    using SaveCall = std::function<QCoro::Task<void>(QString value, QString item, QString service)>;

    QCoro::Task<std::optional<QString>> readItem(QString item);
    QCoro::Task<> endSession();
    QCoro::Task<LumoraReply> exchange(QString method, QString path, std::optional<QByteArray> body,
                                      std::optional<QString> accessToken, QString failureContext);
    void makeNetwork(const QList<QSslCertificate> &extraAuthorities);

    QUrl m_baseUrl;
    QString m_service = kLumoraKeychainService;
    QNetworkAccessManager *m_http = nullptr;
    QList<QSslCertificate> m_extraAuthorities;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_useCopy = true;
    QHash<QString, std::optional<QString>> m_copy;
    std::optional<QString> m_deviceId;
    std::shared_ptr<Refresh> m_refreshing;
    std::function<QCoro::Task<>()> m_sessionEnded;
    SaveCall m_save;
};
