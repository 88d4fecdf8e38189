#pragma once

#include <QColor>
#include <QDate>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct ConnectionConfig;
struct ProjectBookmark;

// The small values the welcome card shares: the version lines, the maker's
// year line, the processor line, the accent colour and the row and button
// texts. Each is worked out afresh at every call and keeps no state.

// The application's version and build number as the build gives them; empty
// when the build has none.
QString bundleShortVersion();
QString bundleBuildVersion();
// "2023" before 2024, else "2023–<year>" (en dash, no spaces).
QString welcomeYearLine(const QDate &today = QDate::currentDate());
// The machine name the kernel reports ("x86_64", "aarch64").
QString processorDescription();

// "Version <short> (<build>)", either part possibly empty.
QString welcomeVersionLine(const QString &shortVersion, const QString &build);
// "Lumora <year line> · <processor>".
QString welcomeInfoLine(const QString &yearLine, const QString &processor);

// The welcome accent: green, lighter on a dark palette.
QColor welcomeAccent(bool dark);

// Tooltips of the start buttons.
QString welcomeNewConnectionTip(bool hasLocalFolder);
QString welcomeSampleSiteTip(bool available);

// What a recent project row shows.
struct TRVWelcomeRowText {
    QString name;
    QString detail;
    // "<protocol> · <host>"; empty without a connection.
    QString connection;
    QString tooltip;
    bool semibold = false;
    bool enabled = true;
    bool operator==(const TRVWelcomeRowText &) const = default;
};
TRVWelcomeRowText welcomeRowText(const ProjectBookmark &project, bool reachable, bool isCurrent,
                                 const std::optional<ConnectionConfig> &connection);

// One of the maker's other apps, from the list the application ships.
struct TRVWelcomeApp {
    QString name;
    QString subtitle;
    QString image;
    QUrl link;
};
// Parses the shipped list (a JSON array of {name, subtitle, image, link});
// entries without a name or an https link are left out.
QList<TRVWelcomeApp> parseWelcomeApps(const QByteArray &json);
// The list the application ships (empty in this build).
QList<TRVWelcomeApp> welcomeApps();
// The link as an address to open; none unless it is an https address with a host.
std::optional<QUrl> welcomeAppLink(const QString &text);
