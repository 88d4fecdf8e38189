#pragma once

#include "publishing/site_ref.h"
#include "publishing/site_settings.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class WindowProject;
class ProjectFolderAccess;
class OpenDocument;
class Tabs;
class TRVPreviewServer;
class TRVSiteSettingsStore;
class WindowStatus;

// What the site operations need to know of their window.
struct SitePreviewWindow {
    std::function<std::optional<QString>()> currentSiteKey;
    std::function<std::optional<TRVSiteRef>(const QString &key)> site;
};

// Taking a window's work into a web browser: the site-online check, Preview
// in Browser (through the window's local preview server when the page lies in
// a project that uses it), and opening a linked site's address. Main thread
// only. Reports through the window's status (its check fields, status and
// error lines); none of the coroutines keeps the model alive.
class SitePreview : public QObject {
    Q_OBJECT
public:
    SitePreview(WindowStatus &status, Tabs &tabs, TRVSiteSettingsStore &sites, ProjectFolderAccess &folders,
                TRVPreviewServer &server, const WindowProject &project, SitePreviewWindow window,
                QObject *parent = nullptr);

    // Opens a site window for a URL, with a title and the site's key; set by
    // the application. Without it a site opens in the default browser.
    std::function<void(const QUrl &url, const QString &title, const QString &siteKey)> siteWindowOpener;

    // How long the check waits while nothing arrives (15 s).
    void setCheckTimeout(std::chrono::milliseconds timeout) { m_checkTimeout = timeout; }

    // The active project's settings, or the defaults without a project.
    TRVSiteSettings projectSiteSettings() const;
    // A site's preview port clamped to 1024…65535.
    static quint16 requestedPort(const TRVSiteSettings &settings);

    // Asks the current site's base address and reports in the check fields.
    QCoro::Task<> checkOnline();
    // Opens the selected tab's page in a browser (an entry URL; none: the
    // chosen browser, else the system default). Returns at once.
    void openInBrowser(std::optional<QUrl> browser = std::nullopt);
    // Serves `root` with the window's preview server and opens the file through it.
    QCoro::Task<> serveAndOpenInBrowser(OpenFile tab, QUrl root, QUrl file, std::optional<QUrl> browser);
    // Opens a URL with the browser's desktop entry, or the default handler without one.
    void openURLInBrowser(const QUrl &url, const std::optional<QUrl> &browser);

    // The address to open for a site, or none after saying why.
    QCoro::Task<std::optional<QUrl>> siteAddress(QString siteKey, QString name);
    // Serves a linked project's folder; its root URL, or none after saying why.
    QCoro::Task<std::optional<QUrl>> serveSiteLocally(ProjectBookmark bookmark, TRVSiteSettings settings);
    // Opens a site in its site window (in the default browser while no
    // opener is installed); an unknown key does nothing.
    QCoro::Task<> openSiteInWindow(QString siteKey) { return openSite(std::move(siteKey), true); }
    // Opens a site in the default browser.
    QCoro::Task<> openSiteInBrowser(QString siteKey) { return openSite(std::move(siteKey), false); }

    // The folder preview copies of unsaved pages are written to (mode 0700).
    static QString previewCopiesFolder();

private:
    QCoro::Task<> openSite(QString siteKey, bool inWindow);
    // Starts the server; its port, or none after setting the error line.
    QCoro::Task<std::optional<quint16>> startServer(QUrl root, quint16 port);
    void openUnsavedCopy(const OpenDocument &tab, const std::optional<QUrl> &browser);

    WindowStatus &m_status;
    Tabs &m_tabs;
    TRVSiteSettingsStore &m_sites;
    ProjectFolderAccess &m_folders;
    TRVPreviewServer &m_server;
    const WindowProject &m_project;
    SitePreviewWindow m_window;
    std::chrono::milliseconds m_checkTimeout{15000};
};
