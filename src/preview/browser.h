#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <optional>

// One installed application that can open web pages: a desktop entry that
// handles x-scheme-handler/http. Its URL is the file URL of the .desktop file
// and its bundle identifier the desktop-file ID ("chromium.desktop"). The
// user's choice for Preview in Browser is stored by that ID under
// "TRVPreviewBrowserBundleID"; "" or no value means the system default.
struct TRVBrowser {
    QUrl url;
    QString name;
    std::optional<QString> bundleIdentifier;

    // The preference that holds the chosen browser's ID.
    static constexpr const char *preferenceKey = "TRVPreviewBrowserBundleID";
    // The MIME type a web browser handles.
    static constexpr const char *probeType = "x-scheme-handler/http";

    // Identity in lists: the path of `url`.
    QString id() const { return url.path(); }
    bool operator==(const TRVBrowser &) const = default;

    // The record of the application whose desktop entry is at `appURL`;
    // never fails (a missing entry is named after its file).
    static TRVBrowser fromAppURL(const QUrl &appURL);
    // The installed browsers sorted by name, the system default first.
    static QList<TRVBrowser> installed();
    // The system default browser, or none.
    static std::optional<TRVBrowser> systemDefault();
    // The stored choice; none when absent or empty.
    static std::optional<QString> preferredBundleID();
    // Stores the choice, "" for none.
    static void setPreferredBundleID(const std::optional<QString> &id);
    // The chosen browser's entry URL; none without a choice or when the
    // chosen ID names no installed browser.
    static std::optional<QUrl> preferredAppURL();
    // The application's icon at size × size; the theme's "web-browser" without one.
    static QPixmap icon(const QUrl &appURL, int size);
};

inline size_t qHash(const TRVBrowser &b, size_t seed = 0) {
    return qHashMulti(seed, b.url, b.name, b.bundleIdentifier.value_or(QString()), b.bundleIdentifier.has_value());
}
