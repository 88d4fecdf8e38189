/*
 * Builds the JSON of a feedback report and settles where it goes and with which key.
 * `feedbackPayload` starts from the fields common to reports and adds the message, the time, the
 * context and the images. Endpoint and key each have a built-in value from the build and one that
 * can be set on the machine. `loadFeedbackIngestKey` has to finish before a key from the keyring
 * is used; until then `feedbackIngestKey` gives the built-in one.
 */
#include "feedback/feedback_payload.h"

#include "platform/keychain.h"
#include "platform/preferences.h"
#include "platform/system_info.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

#ifndef CORVALLO_FEEDBACK_ENDPOINT
// The build may define these five macros. The empty fallbacks let QStringLiteral compile without
// them; CORVALLO_VERSION, used further down, has no fallback here.
#define CORVALLO_FEEDBACK_ENDPOINT ""
#endif
#ifndef CORVALLO_FEEDBACK_INGEST_KEY
#define CORVALLO_FEEDBACK_INGEST_KEY ""
#endif
#ifndef CORVALLO_FEEDBACK_REPOSITORY_URL
#define CORVALLO_FEEDBACK_REPOSITORY_URL ""
#endif
#ifndef CORVALLO_BUILD_TYPE
#define CORVALLO_BUILD_TYPE ""
#endif
#ifndef CORVALLO_BUILD_NUMBER
#define CORVALLO_BUILD_NUMBER ""
#endif

namespace {

const QString kIngestKeyAccount = QStringLiteral("feedback.ingestKey");

// The key read from the keyring at launch; empty for none.
QString &keptIngestKey() {
    // Written by loadFeedbackIngestKey and read by feedbackIngestKey, with no lock: both belong on
    // the same thread.
    static QString key;
    return key;
}

// A key fit to send in a request header: visible ASCII characters only.
bool isUsableIngestKey(const QString &key) {
    // 256 characters still pass, 257 don't.
    if (key.isEmpty() || key.size() > 256) return false;
    // That is 0x21 to 0x7E. A space or a line break inside the key is refused, as a line break
    // would end the header early.
    return std::all_of(key.cbegin(), key.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

} // namespace

QString feedbackRepositoryURL() { return QStringLiteral(CORVALLO_FEEDBACK_REPOSITORY_URL); }

QString feedbackBundleIdentifier() {
    const QString desktopName = QGuiApplication::desktopFileName();
    return desktopName.isEmpty() ? QStringLiteral("ferrowick") : desktopName;
}

const QStringList &feedbackImageMimeTypes() {
    // Types are matched exactly, so "image/jpg" isn't accepted.
    static const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                   QStringLiteral("image/webp"), QStringLiteral("image/svg+xml")};
    return types;
}

std::optional<QJsonObject> feedbackPayload(const QString &message, const QList<TRVFeedbackAttachment> &attachments) {
    QJsonArray images;
    for (const TRVFeedbackAttachment &attachment : attachments) {
        // One unfit attachment refuses the whole report, so nothing is sent with an image silently
        // left out. The limit counts raw bytes, before Base64 makes four characters of every three
        // bytes.
        if (!feedbackImageMimeTypes().contains(attachment.mime) || attachment.data.size() > kFeedbackAttachmentLimit)
            return std::nullopt;
        images.append(QJsonObject{{QStringLiteral("name"), attachment.name},
                                  {QStringLiteral("mime"), attachment.mime},
                                  {QStringLiteral("dataB64"), QString::fromLatin1(attachment.data.toBase64())}});
    }
    QJsonObject payload = feedbackReportBase(QStringLiteral("feedback"));
    payload.insert(QStringLiteral("message"), message);
    // Milliseconds since 1970 in UTC, so the time zone doesn't matter.
    payload.insert(QStringLiteral("ts"), QDateTime::currentMSecsSinceEpoch());
    payload.insert(QStringLiteral("context"), feedbackContext());
    // Present even without attachments, as an empty array.
    payload.insert(QStringLiteral("images"), images);
    return payload;
}

QJsonObject feedbackReportBase(const QString &type) {
    return QJsonObject{
        {QStringLiteral("type"), type},
        {QStringLiteral("app"), QStringLiteral("Corvallo")},
        {QStringLiteral("bundle"), feedbackBundleIdentifier()},
        {QStringLiteral("repo"), feedbackRepositoryURL()},
        {QStringLiteral("version"), appVersionString()},
        {QStringLiteral("os"), feedbackOSString()},
        {QStringLiteral("build_type"), buildType()},
    };
}

QJsonObject feedbackContext() {
    QJsonObject context{
        {QStringLiteral("source"), QStringLiteral("palette")},
        {QStringLiteral("repo"), feedbackRepositoryURL()},
        {QStringLiteral("host"), SystemInfo::hostName().value_or(QStringLiteral("unknown"))},
        {QStringLiteral("version"), appVersionString()},
        {QStringLiteral("locale"), QLocale::system().name()},
    };
    // The cast gives null when only a QCoreApplication runs, or none, and primaryScreen is null
    // without a screen. The context then has no "screen" member.
    if (QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                              ? QGuiApplication::primaryScreen() : nullptr) {
        // Qt gives the geometry in device-independent pixels; the ratio is passed along to tell
        // the real resolution.
        const QRect frame = screen->geometry();
        context.insert(QStringLiteral("screen"),
                       feedbackScreenString(frame.width(), frame.height(), screen->devicePixelRatio()));
    }
    return context;
}

QString feedbackScreenString(double width, double height, double ratio) {
    // The casts drop fractions: 1920 by 1080 at a ratio of 1.5 gives "1920x1080@1x".
    return QStringLiteral("%1x%2@%3x").arg(qint64(width)).arg(qint64(height)).arg(qint64(ratio));
}

QString appVersionString() { return appVersionString(QStringLiteral(CORVALLO_VERSION), QStringLiteral(CORVALLO_BUILD_NUMBER)); }

QString appVersionString(const QString &version, const QString &build) {
    // "2.1" and "40" give "2.1 (40)", "2.1" without a build gives "2.1", and an empty version with
    // "40" gives "unknown (40)".
    const QString shortVersion = version.isEmpty() ? QStringLiteral("unknown") : version;
    return build.isEmpty() ? shortVersion : QStringLiteral("%1 (%2)").arg(shortVersion, build);
}

QString feedbackOSString() { return QSysInfo::prettyProductName(); }

QString buildType() { return buildType(QStringLiteral(CORVALLO_BUILD_TYPE)); }

QString buildType(const QString &configured) {
    // Only the exact text "dev" counts; "Dev" or an unset value is a release.
    return configured == QLatin1String("dev") ? QStringLiteral("dev") : QStringLiteral("release");
}

bool isAcceptableFeedbackEndpoint(const QString &endpoint) {
    const QUrl url(endpoint, QUrl::StrictMode);
    // An address with a user name or password in it is refused, whatever its scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    if (url.scheme() != QLatin1String("http")) return false;
    const QString host = url.host();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

QString feedbackEndpoint() {
    const QString chosen = Preferences::standard().stringValue(QStringLiteral("TRVFeedbackEndpoint")).value_or(QString()).trimmed();
    if (chosen.isEmpty()) return QStringLiteral(CORVALLO_FEEDBACK_ENDPOINT);
    // A chosen endpoint that is refused gives an empty one, not the built-in one: reports don't go
    // quietly to a server other than the one set. `send` treats empty as not configured.
    return isAcceptableFeedbackEndpoint(chosen) ? chosen : QString();
}

QString feedbackIngestKey() {
    const QString kept = keptIngestKey().trimmed();
    return kept.isEmpty() ? QStringLiteral(CORVALLO_FEEDBACK_INGEST_KEY) : kept;
}

QCoro::Task<void> loadFeedbackIngestKey() {
    const QString preferenceKey = QStringLiteral("TRVFeedbackIngestKey");
    // Read before the entry is removed below, as this is then the only copy.
    const QString left = Preferences::standard().stringValue(preferenceKey).value_or(QString()).trimmed();
    // Asks whether the entry exists, not whether it has text, so a blank one is removed too.
    if (Preferences::standard().contains(preferenceKey)) {
        // A key never stays in the preference file: into the keyring, or dropped.
        Preferences::standard().remove(preferenceKey);
        if (!left.isEmpty()) {
            try {
                // Awaited before the keyring is read below, so a key just moved there is found in
                // the same run. If saving fails, loading goes on with what the keyring holds.
                co_await keychainSaveAwaited(left, kIngestKeyAccount);
            } catch (const KeychainError &) {
            }
        }
    }
    const std::optional<QString> stored = co_await keychainReadAwaited(kIngestKeyAccount);
    // A key that couldn't go into a header is not used: the built-in one is.
    const QString key = stored.value_or(QString()).trimmed();
    // Assigned in every case: loading again after the key was deleted or spoiled clears the old
    // one, and feedbackIngestKey goes back to the built-in key.
    keptIngestKey() = isUsableIngestKey(key) ? key : QString();
}
