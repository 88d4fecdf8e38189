/*
 * Works out the texts, colour and links that the welcome card shows. The project row is built from
 * a bookmark, two flags and an optional connection; the list of other apps goes from a built-in
 * resource through JSON parsing and a link check, so a bad entry is dropped before it reaches the
 * card. The version and info lines only join strings their caller has already fetched.
 */
#include "welcome/welcome_values.h"

#include "transfer/connection_config.h"
#include "workspace/project_bookmark.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/utsname.h>

#ifndef CORVALLO_VERSION
// Used only when the build defines no version. A value passed in by the build must be a quoted
// string literal, because QStringLiteral needs one at compile time.
#define CORVALLO_VERSION ""
#endif
#ifndef CORVALLO_BUILD_NUMBER
#define CORVALLO_BUILD_NUMBER ""
#endif

QString bundleShortVersion() { return QStringLiteral(CORVALLO_VERSION); }

QString bundleBuildVersion() { return QStringLiteral(CORVALLO_BUILD_NUMBER); }

QString welcomeYearLine(const QDate &today) {
    const int year = today.year();
    // Avoids a range that ends at or before its start: 2023 and 2019 both give "2023", while 2025
    // gives "2023–2025". An invalid QDate has year 0 and ends up here too.
    if (year < 2024) return QStringLiteral("2023");
    return QStringLiteral("2023\u2013%1").arg(year);
}

QString processorDescription() {
    struct utsname name {};
    // On failure the caller gets a null string, and welcomeInfoLine then ends right after its
    // separator.
    if (uname(&name) != 0) return {};
    return QString::fromLocal8Bit(name.machine);
}

QString welcomeVersionLine(const QString &shortVersion, const QString &build) {
    // The two-argument arg fills both markers in one pass, so a "%2" inside shortVersion stays as
    // it is; chained calls would replace it.
    return QStringLiteral("Version %1 (%2)").arg(shortVersion, build);
}

QString welcomeInfoLine(const QString &yearLine, const QString &processor) {
    return QStringLiteral("Lumora %1 \u00b7 %2").arg(yearLine, processor);
}

QColor welcomeAccent(bool dark) {
    if (dark) return QColor::fromRgbF(0.30f, 0.75f, 0.45f, 1.0f);
    return QColor(17, 122, 60);
}

QString welcomeNewConnectionTip(bool hasLocalFolder) {
    if (hasLocalFolder) return QStringLiteral("Same as File \u25b8 New Connection\u2026 (Ctrl+N).");
    return QStringLiteral("A connection belongs to a project: asks for a project folder first, then opens "
                          "File \u25b8 New Connection\u2026.");
}

QString welcomeSampleSiteTip(bool available) {
    if (available) return QStringLiteral("Opens Divov Ovevo, the sample site that comes with the app.");
    return QStringLiteral("The sample site isn't available in this copy of the app.");
}

namespace {
QString welcomeProtocolName(TransferProtocol protocol) {
    switch (protocol) {
    case TransferProtocol::ftp: return QStringLiteral("FTP");
    case TransferProtocol::ftps: return QStringLiteral("FTPS (TLS)");
    case TransferProtocol::sftp: return QStringLiteral("SFTP");
    }
    // Reached only by a value that matches no case. Leaving out a default lets compilers warn
    // about an enumerator without a case.
    return {};
}
} // namespace

TRVWelcomeRowText welcomeRowText(const ProjectBookmark &project, bool reachable, bool isCurrent,
                                 const std::optional<ConnectionConfig> &connection) {
    TRVWelcomeRowText text;
    text.name = project.name;
    text.semibold = isCurrent;
    text.enabled = reachable;
    text.detail = reachable ? project.path
                            : QStringLiteral("Not available \u2014 moved, deleted or out of reach");
    if (connection)
        text.connection = QStringLiteral("%1 \u00b7 %2").arg(welcomeProtocolName(connection->proto), connection->host);
    // Being unreachable takes precedence over having a connection, although text.connection is
    // filled for such a row as well.
    if (!reachable)
        text.tooltip = project.path + QLatin1Char('\n') +
                       QStringLiteral("This folder can't be reached: moved, deleted or its permission was revoked. "
                                      "Open it again with File \u25b8 Open Local Folder\u2026, or remove it.");
    else if (connection)
        text.tooltip = project.path + QLatin1Char('\n') + QStringLiteral("This project has an FTP connection: ") +
                       connection->host;
    else
        text.tooltip = project.path;
    return text;
}

std::optional<QUrl> welcomeAppLink(const QString &text) {
    // StrictMode refuses malformed text instead of repairing it. QUrl lower-cases the scheme, so
    // one typed in capitals still passes the comparison below.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) return std::nullopt;
    return url;
}

QList<TRVWelcomeApp> parseWelcomeApps(const QByteArray &json) {
    QList<TRVWelcomeApp> apps;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Malformed JSON or a top level that is not an array gives no iterations. An element that is
    // not an object becomes an empty one and drops out at the name check.
    for (const QJsonValue &value : document.array()) {
        const QJsonObject entry = value.toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const std::optional<QUrl> link = welcomeAppLink(entry.value(QStringLiteral("link")).toString());
        if (name.isEmpty() || !link) continue;
        // Subtitle and image are optional: when missing or not strings they are stored empty.
        apps.append({name, entry.value(QStringLiteral("subtitle")).toString(),
                     entry.value(QStringLiteral("image")).toString(), *link});
    }
    return apps;
}

QList<TRVWelcomeApp> welcomeApps() {
    QFile file(QStringLiteral(":/welcome/other_apps.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return parseWelcomeApps(file.readAll());
}
