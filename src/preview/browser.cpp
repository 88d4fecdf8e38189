/*
 * Turns desktop entries into browser records and keeps the user's choice among them. The list and
 * the preferred address are both drawn from the handlers of one probe type, asked for again on
 * each call, so nothing is cached here. The choice is kept as a desktop-file ID rather than a path
 * and is matched against those handlers when read, so an ID whose browser is gone gives no
 * address.
 */
#include "preview/browser.h"

#include "platform/desktop_apps.h"
#include "platform/natural_order.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <algorithm>

namespace {

// Lets two paths to one entry compare equal when one leads through a symbolic link.
// canonicalFilePath is empty for a file that doesn't exist, and then the tidied path is used.
QString canonicalEntryPath(const QUrl &url) {
    const QString path = url.toLocalFile();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

TRVBrowser browserFromEntry(const DesktopApps::Entry &entry) {
    return TRVBrowser{QUrl::fromLocalFile(entry.path), entry.name, entry.id};
}

} // namespace

TRVBrowser TRVBrowser::fromAppURL(const QUrl &appURL) {
    const QString path = appURL.toLocalFile();
    if (const auto entry = DesktopApps::entryAtPath(path)) {
        TRVBrowser browser = browserFromEntry(*entry);
        // The caller's own URL is kept, not one rebuilt from the entry's path, since id() and
        // operator== depend on it.
        browser.url = appURL;
        browser.bundleIdentifier = DesktopApps::idForPath(path);
        return browser;
    }
    // For "org.demo.web.desktop" the name is "org.demo.web"; a file called just ".desktop" has an
    // empty base, so its whole file name is used.
    const QString base = QFileInfo(path).completeBaseName();
    return TRVBrowser{appURL, base.isEmpty() ? QFileInfo(path).fileName() : base, DesktopApps::idForPath(path)};
}

QList<TRVBrowser> TRVBrowser::installed() {
    QList<TRVBrowser> browsers;
    for (const DesktopApps::Entry &entry : DesktopApps::handlers(QString::fromLatin1(probeType)))
        browsers.append(browserFromEntry(entry));
    std::stable_sort(browsers.begin(), browsers.end(),
                     [](const TRVBrowser &a, const TRVBrowser &b) { return NaturalOrder::less(a.name, b.name); });
    // A default that is not among the handlers is not added, and the sorted order stays.
    if (const auto fallback = systemDefault()) {
        const QString defaultPath = canonicalEntryPath(fallback->url);
        const auto found = std::find_if(browsers.begin(), browsers.end(), [&](const TRVBrowser &b) {
            return canonicalEntryPath(b.url) == defaultPath;
        });
        if (found != browsers.end()) {
            // Copied first, because erase invalidates the iterator.
            const TRVBrowser first = *found;
            browsers.erase(found);
            browsers.prepend(first);
        }
    }
    return browsers;
}

std::optional<TRVBrowser> TRVBrowser::systemDefault() {
    const auto entry = DesktopApps::defaultHandler(QString::fromLatin1(probeType));
    if (!entry) return std::nullopt;
    return browserFromEntry(*entry);
}

std::optional<QString> TRVBrowser::preferredBundleID() {
    const auto stored = Preferences::standard().stringValue(QString::fromLatin1(preferenceKey));
    if (!stored || stored->isEmpty()) return std::nullopt;
    return stored;
}

void TRVBrowser::setPreferredBundleID(const std::optional<QString> &id) {
    Preferences::standard().setString(QString::fromLatin1(preferenceKey), id.value_or(QString()));
}

std::optional<QUrl> TRVBrowser::preferredAppURL() {
    const auto id = preferredBundleID();
    if (!id) return std::nullopt;
    // Only a browser counts: any other application's ID falls back to the default.
    for (const DesktopApps::Entry &entry : DesktopApps::handlers(QString::fromLatin1(probeType)))
        if (entry.id == *id) return QUrl::fromLocalFile(entry.path);
    return std::nullopt;
}

QPixmap TRVBrowser::icon(const QUrl &appURL, int size) {
    QIcon icon;
    if (const auto entry = DesktopApps::entryAtPath(appURL.toLocalFile())) {
        // An absolute path is loaded as a file, anything else is looked up as a theme name.
        if (QDir::isAbsolutePath(entry->icon)) icon = QIcon(entry->icon);
        else if (!entry->icon.isEmpty()) icon = QIcon::fromTheme(entry->icon);
    }
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("web-browser"));
    return icon.pixmap(size, size);
}
