#pragma once

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Preferences;
class QNetworkAccessManager;
class QTimer;

// A version as the update feed writes it: 1 to 4 dot-separated decimal parts
// of at most 9 digits, and an optional "-" suffix of letters, digits and dots.
// Missing parts count as 0; a suffixed version sorts before its release.
struct TRVUpdateVersion {
    std::array<qint64, 4> parts{};
    QString suffix;

    static std::optional<TRVUpdateVersion> parse(const QString &text);
    // Negative, zero or positive as this version is older, the same or newer.
    int compare(const TRVUpdateVersion &other) const;
};

// One update the feed offers.
struct TRVUpdateItem {
    QString version;
    QUrl downloadPage;
    QString notes; // plain text, at most the first 4,000 characters
};

// The feed's answer read, or none when the body is no valid feed. A page on
// plain http is accepted only from a feed on this machine.
std::optional<TRVUpdateItem> parseUpdateFeed(const QByteArray &body, const QUrl &feedURL);
// Whether an address may be asked for the feed: https, or http to this machine.
bool isAllowedUpdateURL(const QUrl &url);
constexpr qsizetype updateFeedMaxBytes = 64 * 1024;

// Texts of one window the updater shows.
struct TRVUpdateNotice {
    QString message;
    QString informativeText;
    QString details; // plain text
    bool operator==(const TRVUpdateNotice &) const = default;
};

// The messages the layer sends about its checks. The choices: 0 skips the
// version, 1 opens the download page, 2 reminds later.
class TRVUpdateFeedDelegate {
public:
    virtual ~TRVUpdateFeedDelegate() = default;
    // Whether to put off a relaunch that installs an update; nothing relaunches here.
    virtual bool shouldPostponeRelaunch() = 0;
    virtual void didFindValidUpdate(const TRVUpdateItem &item) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void userDidMakeChoice(int choice, const TRVUpdateItem &item) = 0;
};

// What the user sees of the checks; the application's windows implement it.
class TRVUpdateUserDriver {
public:
    virtual ~TRVUpdateUserDriver() = default;
    // The window of a running user check; `cancel` stops the check.
    virtual void showChecking(std::function<void()> cancel) = 0;
    virtual void dismissChecking() = 0;
    // A newer version: "Open Download Page" (1, default), "Skip This Version"
    // (0), "Remind Me Later" (2, Escape). Must not block; `reply` takes the choice.
    virtual void showUpdateFound(const TRVUpdateNotice &notice, std::function<void(int)> reply) = 0;
    // An answer to a user check: up to date, a failure, or no feed to ask.
    virtual void showNotice(const TRVUpdateNotice &notice) = 0;
};

// Checks an update feed for a newer version of the application. It never
// downloads or runs anything: a found update's download page is opened in the
// browser when the user asks for it.
//
// The feed's address is the preference "UpdateFeed.url", else the one the
// build was configured with (CORVALLO_UPDATE_FEED_URL); with neither, nothing
// can be checked. Its own state is kept under "UpdateFeed.*".
class TRVUpdateFeed : public QObject {
    Q_OBJECT
public:
    explicit TRVUpdateFeed(Preferences &preferences, QObject *parent = nullptr);
    ~TRVUpdateFeed() override;

    void setDelegate(TRVUpdateFeedDelegate *delegate) { m_delegate = delegate; }
    void setUserDriver(std::shared_ptr<TRVUpdateUserDriver> driver) { m_driver = std::move(driver); }
    // The version compared with the feed's (the application's own by default).
    void setCurrentVersion(const QString &version) { m_currentVersion = version; }
    // How long a check may take (15 s by default).
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

    // The feed's address when one is set and allowed; else an empty URL.
    QUrl feedURL() const;
    bool automaticallyChecksForUpdates() const;
    // False without a feed, and while a check runs.
    bool canCheckForUpdates() const;
    std::optional<QDateTime> lastUpdateCheckDate() const;
    // The version of the last update found in this run, if any.
    std::optional<QString> foundVersion() const { return m_foundVersion; }
    bool isChecking() const { return m_reply != nullptr; }

    // A quiet check: only a newer, not skipped version is shown, once per run.
    void checkForUpdatesInBackground();
    // A check the user asked for: shows its progress and its answer.
    void checkForUpdates();

    static QString notConfiguredText();

signals:
    void checkStarted(bool background);
    // After every check that wasn't cancelled; `failure` is empty when the
    // feed was read.
    void checkFinished(bool background, const QString &failure);

private:
    void startCheck(bool background);
    void cancelCheck();
    void finishCheck();
    void fail(const QString &reason);
    void offer(const TRVUpdateItem &item);

    Preferences &m_preferences;
    TRVUpdateFeedDelegate *m_delegate = nullptr;
    std::shared_ptr<TRVUpdateUserDriver> m_driver;
    QString m_currentVersion;
    std::chrono::milliseconds m_timeout{15000};
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    QTimer *m_timer = nullptr;
    bool m_background = false;
    QString m_abortReason; // why this side ended the request
    bool m_shownInBackground = false;
    std::optional<QString> m_foundVersion;
};
