/*
 * Fetches a small JSON feed, compares its version with the running one and reports the result to a
 * delegate, a user driver and Qt signals. One request runs at a time: a non-null m_reply marks a
 * running check, and startCheck, cancelCheck and finishCheck hand that pointer over. The timer,
 * redirect and size handlers end a request by storing m_abortReason and aborting, which leads into
 * finishCheck, where the text is picked up. From there a check ends in offer, in an up-to-date
 * notice or in fail. m_background decides whether the user sees the outcome, and can change while
 * the request is running.
 */
#include "platform/update_feed.h"

#include "platform/preferences.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#ifndef CORVALLO_UPDATE_FEED_URL
#define CORVALLO_UPDATE_FEED_URL ""
#endif

namespace {

const QString urlKey = QStringLiteral("UpdateFeed.url");
const QString automaticKey = QStringLiteral("UpdateFeed.automaticallyChecks");
const QString lastCheckKey = QStringLiteral("UpdateFeed.lastCheckDate");
const QString skippedKey = QStringLiteral("UpdateFeed.skippedVersion");
constexpr qsizetype maxNotes = 4000;

bool isLoopbackHost(const QUrl &url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return address == QHostAddress(QHostAddress::LocalHost) || address == QHostAddress(QHostAddress::LocalHostIPv6);
}

bool isHTTPS(const QUrl &url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isLoopbackHTTP(const QUrl &url) {
    return url.isValid() && url.scheme() == QLatin1String("http") && isLoopbackHost(url);
}

QString unreadableText() { return QStringLiteral("The update feed could not be read."); }

// Dot-separated pieces of a suffix compare as numbers when both are, else as text.
int compareSuffixes(const QString &a, const QString &b) {
    // "beta.2" sorts before "beta.10" because 2 < 10 as numbers, where text order would put it
    // after.
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < std::min(left.size(), right.size()); ++i) {
        bool leftNumber = false, rightNumber = false;
        const qint64 l = left[i].toLongLong(&leftNumber);
        const qint64 r = right[i].toLongLong(&rightNumber);
        int order = 0;
        if (leftNumber && rightNumber) order = l < r ? -1 : l > r ? 1 : 0;
        else order = QString::compare(left[i], right[i]);
        if (order != 0) return order < 0 ? -1 : 1;
    }
    // With all shared pieces equal, the shorter suffix is older: "beta" comes before "beta.1".
    return left.size() < right.size() ? -1 : left.size() > right.size() ? 1 : 0;
}

} // namespace

std::optional<TRVUpdateVersion> TRVUpdateVersion::parse(const QString &text) {
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9]{1,9})(?:\\.([0-9]{1,9}))?(?:\\.([0-9]{1,9}))?(?:\\.([0-9]{1,9}))?(?:-([A-Za-z0-9.]+))?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    TRVUpdateVersion version;
    // A group that didn't take part captures an empty string, which converts to 0, so "2.1"
    // becomes 2.1.0.0. Nine digits fit a qint64, so the conversion can't overflow.
    for (int i = 0; i < 4; ++i) version.parts[static_cast<size_t>(i)] = match.captured(i + 1).toLongLong();
    version.suffix = match.captured(5);
    return version;
}

int TRVUpdateVersion::compare(const TRVUpdateVersion &other) const {
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i] != other.parts[i]) return parts[i] < other.parts[i] ? -1 : 1;
    // Reached only with equal numbers. Two empty suffixes are equal; otherwise the side without
    // one is newer, so 2.0 beats 2.0-rc.1.
    if (suffix.isEmpty() || other.suffix.isEmpty())
        return suffix.isEmpty() == other.suffix.isEmpty() ? 0 : suffix.isEmpty() ? 1 : -1;
    return compareSuffixes(suffix, other.suffix);
}

bool isAllowedUpdateURL(const QUrl &url) { return isHTTPS(url) || isLoopbackHTTP(url); }

std::optional<TRVUpdateItem> parseUpdateFeed(const QByteArray &body, const QUrl &feedURL) {
    if (body.size() > updateFeedMaxBytes) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(QLatin1String("version"));
    const QJsonValue page = object.value(QLatin1String("downloadPage"));
    const QJsonValue notes = object.value(QLatin1String("notes"));
    if (!version.isString() || !TRVUpdateVersion::parse(version.toString())) return std::nullopt;
    if (!page.isString()) return std::nullopt;
    const QUrl pageURL(page.toString(), QUrl::StrictMode);
    // feedURL is the address that finally answered, after redirects, so a feed that moved from
    // local http to https can no longer name an http page.
    if (!isHTTPS(pageURL) && !(isLoopbackHTTP(pageURL) && isLoopbackHTTP(feedURL))) return std::nullopt;
    if (!notes.isUndefined() && !notes.isString()) return std::nullopt;
    return TRVUpdateItem{version.toString(), pageURL, notes.toString().left(maxNotes)};
}

TRVUpdateFeed::TRVUpdateFeed(Preferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_currentVersion(QStringLiteral(CORVALLO_VERSION)),
      m_network(new QNetworkAccessManager(this)), m_timer(new QTimer(this)) {
    // Under this policy a redirect is followed only once redirectAllowed is emitted, which lets
    // startCheck examine each target first.
    m_network->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Stored before the abort, because abort() emits finished and finishCheck reads the reason
        // then.
        m_abortReason = QStringLiteral("The update server didn't answer in time.");
        if (m_reply) m_reply->abort();
    });
}

TRVUpdateFeed::~TRVUpdateFeed() {
    if (m_reply) {
        // Disconnected first, so that the abort doesn't call finishCheck on an object being
        // destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

QString TRVUpdateFeed::notConfiguredText() {
    return QStringLiteral("Updates for this copy of Corvallo Pro come through your system's package manager.");
}

QUrl TRVUpdateFeed::feedURL() const {
    // The built-in address stands in only when the preference is absent. A stored address that
    // isn't allowed gives an empty URL, which turns checking off.
    const QString text = m_preferences.stringValue(urlKey).value_or(QStringLiteral(CORVALLO_UPDATE_FEED_URL));
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isAllowedUpdateURL(url) ? url : QUrl();
}

bool TRVUpdateFeed::automaticallyChecksForUpdates() const {
    return m_preferences.boolValue(automaticKey).value_or(true);
}

bool TRVUpdateFeed::canCheckForUpdates() const { return !isChecking() && !feedURL().isEmpty(); }

std::optional<QDateTime> TRVUpdateFeed::lastUpdateCheckDate() const { return m_preferences.dateValue(lastCheckKey); }

void TRVUpdateFeed::checkForUpdatesInBackground() { startCheck(true); }

void TRVUpdateFeed::checkForUpdates() {
    if (isChecking()) {
        // A quiet check already running answers the user instead.
        if (m_background) {
            // Clearing the flag is enough to make finishCheck treat the running request as the
            // user's own, so no second request is sent.
            m_background = false;
            if (m_driver) m_driver->showChecking([this] { cancelCheck(); });
        }
        return;
    }
    if (feedURL().isEmpty()) {
        if (m_driver) m_driver->showNotice({notConfiguredText(), {}, {}});
        return;
    }
    startCheck(false);
}

void TRVUpdateFeed::startCheck(bool background) {
    const QUrl url = feedURL();
    if (isChecking() || url.isEmpty()) return;
    m_background = background;
    m_abortReason.clear();
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Corvallo-Pro/%1").arg(m_currentVersion));
    request.setMaximumRedirectsAllowed(5);
    m_reply = m_network->get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        // Never to another kind of address than the feed's own, nor from https down to http.
        const bool fromHTTPS = reply->url().scheme() == QLatin1String("https");
        if (isHTTPS(target) || (!fromHTTPS && isLoopbackHTTP(target))) {
            emit reply->redirectAllowed();
            return;
        }
        m_abortReason = unreadableText();
        reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        // A total of -1 means the size is unknown and passes; the bytes received so far then
        // enforce the limit.
        if (received <= updateFeedMaxBytes && total <= updateFeedMaxBytes) return;
        m_abortReason = unreadableText();
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, &TRVUpdateFeed::finishCheck);
    m_timer->start(m_timeout);
    emit checkStarted(background);
    if (!background && m_driver) m_driver->showChecking([this] { cancelCheck(); });
}

void TRVUpdateFeed::cancelCheck() {
    if (!m_reply) return;
    QNetworkReply *reply = m_reply;
    // Cleared before the abort so that isChecking() is already false, and the disconnect below
    // keeps finishCheck from running. A cancelled check therefore emits no checkFinished.
    m_reply = nullptr;
    m_timer->stop();
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
    if (m_driver) m_driver->dismissChecking();
}

void TRVUpdateFeed::finishCheck() {
    QNetworkReply *reply = m_reply;
    if (!reply) return;
    m_reply = nullptr;
    m_timer->stop();
    reply->deleteLater();
    if (!m_background && m_driver) m_driver->dismissChecking();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Tested before the status and the network error, since an abort from this side would
    // otherwise be reported as a generic cancelled operation.
    if (!m_abortReason.isEmpty()) return fail(m_abortReason);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299))
        return fail(QStringLiteral("The update server answered %1.").arg(status.toInt()));
    if (reply->error() != QNetworkReply::NoError) return fail(reply->errorString());
    // Reading one byte past the limit lets parseUpdateFeed see that a body is too long, instead of
    // parsing a cut-off one.
    const QByteArray body = reply->read(updateFeedMaxBytes + 1);
    const std::optional<TRVUpdateItem> item = parseUpdateFeed(body, reply->url());
    if (!item) return fail(unreadableText());

    // Recorded only once a feed was read and accepted, so failed checks leave the previous date.
    m_preferences.setDate(lastCheckKey, QDateTime::currentDateTimeUtc());
    const auto found = TRVUpdateVersion::parse(item->version);
    const auto current = TRVUpdateVersion::parse(m_currentVersion);
    // When the current version can't be parsed, any valid feed version counts as newer.
    const bool newer = found && (!current || found->compare(*current) > 0);
    // A skipped version is held back from background checks only; a check by the user offers it
    // again.
    const bool skipped = m_background && m_preferences.stringValue(skippedKey) == item->version;
    if (newer && !skipped) {
        offer(*item);
    } else {
        m_foundVersion.reset();
        if (m_delegate) m_delegate->didNotFindUpdate();
        if (!m_background && m_driver)
            m_driver->showNotice({QStringLiteral("You're up to date."),
                                  QStringLiteral("Corvallo Pro %1 is the newest version available.").arg(m_currentVersion),
                                  {}});
    }
    emit checkFinished(m_background, {});
}

void TRVUpdateFeed::offer(const TRVUpdateItem &item) {
    m_foundVersion = item.version;
    if (m_delegate) m_delegate->didFindValidUpdate(item);
    // The delegate has been told by now, even when the window is held back because a background
    // check already showed one in this run.
    if (!m_driver || (m_background && m_shownInBackground)) return;
    if (m_background) m_shownInBackground = true;
    const TRVUpdateNotice notice{
        QStringLiteral("A new version of Corvallo Pro is available."),
        QStringLiteral("Corvallo Pro %1 is available — you have %2.").arg(item.version, m_currentVersion), item.notes};
    // The driver may answer after this object is gone, so the guard is tested before any member is
    // used. The item is captured by value for the same reason.
    m_driver->showUpdateFound(notice, [this, guard = QPointer(this), item](int choice) {
        if (!guard) return;
        if (choice == 1) QDesktopServices::openUrl(item.downloadPage);
        if (choice == 0) m_preferences.setString(skippedKey, item.version);
        if (m_delegate) m_delegate->userDidMakeChoice(choice, item);
    });
}

void TRVUpdateFeed::fail(const QString &reason) {
    // A background failure shows no notice and is reported only through the signal.
    if (!m_background && m_driver)
        m_driver->showNotice({QStringLiteral("Corvallo Pro couldn't check for updates."), reason, {}});
    emit checkFinished(m_background, reason);
}
