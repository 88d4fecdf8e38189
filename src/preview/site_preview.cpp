/*
 * Opens the selected file or a whole site in a browser or site window, and checks whether a site's
 * public address answers. A file takes one of three routes: over the window's local server,
 * straight from disk, or through a private copy of unsaved text. Files and sites that are served
 * share startServer, which reports failures and logs the address. Coroutines that use members
 * after waiting first test a QPointer, because the object may be gone by then. An empty port or
 * address tells the caller to stop without a message of its own.
 */
#include "preview/site_preview.h"

#include "platform/app_paths.h"
#include "platform/desktop_apps.h"
#include "platform/detached_task.h"
#include "platform/json_coding.h"
#include "platform/natural_order.h"
#include "platform/network_access.h"
#include "platform/safe_files.h"
#include "preview/browser.h"
#include "preview/preview_server.h"
#include "publishing/site_settings_store.h"
#include "transfer/transfer_log.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <memory>

namespace {

// The settings key of a project's site. siteAddress builds it for each bookmark to find the one a
// site key belongs to, so the format must match the keys the settings are stored under.
QString projectSiteKey(const QUuid &id) { return QStringLiteral("p:") + json::uuidText(id); }

bool isPageName(const QString &name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("htm");
}

// The page a served folder opens on. With an index page (the server answers
// its root with it) none: the root. Else the first page of the folder, in the
// order a file manager lists names, the folder's own pages before those of its
// subfolders (looked for breadth first, without following links or entering
// hidden folders, over a bounded number of entries); none when it has no page.
std::optional<QString> firstPageBelowRoot(const QString &root) {
    const QDir top(root);
    for (const char *index : {"index.html", "index.htm"})
        if (QFileInfo(top.filePath(QLatin1String(index))).isFile()) return std::nullopt;
    // The limit is tested between folders, so a folder once listed is searched in full and can
    // carry the count past it.
    constexpr int kMostEntries = 20000;
    int seen = 0;
    // Used as a queue: folders are taken from the front and appended at the end, which finishes
    // one depth before the next begins.
    QStringList folders{root};
    while (!folders.isEmpty() && seen < kMostEntries) {
        const QString folder = folders.takeFirst();
        QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        seen += int(entries.size());
        std::sort(entries.begin(), entries.end(), [](const QFileInfo &a, const QFileInfo &b) {
            return NaturalOrder::less(a.fileName(), b.fileName());
        });
        // Files get a pass of their own before subfolders are queued, so "z.html" in this folder
        // wins over "a/a.html".
        for (const QFileInfo &entry : std::as_const(entries))
            if (entry.isFile() && isPageName(entry.fileName())) return entry.filePath();
        for (const QFileInfo &entry : std::as_const(entries))
            if (entry.isDir() && !entry.fileName().startsWith(QLatin1Char('.'))) folders.append(entry.filePath());
    }
    return std::nullopt;
}

// The address of a file under the served root; none outside it.
std::optional<QUrl> servedAddress(const QUrl &root, const QString &filePath, quint16 port) {
    QString rootPath = standardizedPath(root);
    // The closing slash makes the prefix test stop at a folder boundary: with root "/srv/site",
    // "/srv/site-old/a.html" must not match. It also makes the cut below leave "a.html" without a
    // leading slash.
    if (!rootPath.endsWith(QLatin1Char('/'))) rootPath += QLatin1Char('/');
    const QString path = QDir::cleanPath(filePath);
    if (!path.startsWith(rootPath)) return std::nullopt;
    QUrl address;
    address.setScheme(QStringLiteral("http"));
    address.setHost(QStringLiteral("127.0.0.1"));
    address.setPort(port);
    // The decoded path: the URL encodes it once.
    address.setPath(QLatin1Char('/') + path.mid(rootPath.size()), QUrl::DecodedMode);
    return address;
}

QString serverErrorText(const TRVPreviewServerError &error) {
    return error.userText() + QStringLiteral(" You can serve the preview from another port in Project Configuration.");
}

} // namespace

SitePreview::SitePreview(WindowStatus &status, Tabs &tabs, TRVSiteSettingsStore &sites, ProjectFolderAccess &folders,
                         TRVPreviewServer &server, const WindowProject &project, SitePreviewWindow window,
                         QObject *parent)
    : QObject(parent), m_status(status), m_tabs(tabs), m_sites(sites), m_folders(folders), m_server(server),
      m_project(project), m_window(std::move(window)) {}

// Without an active project this gives default settings, so callers needn't test for one.
TRVSiteSettings SitePreview::projectSiteSettings() const {
    const std::optional<QUuid> project = m_project.activeProjectID();
    if (!project) return TRVSiteSettings{};
    return m_sites.settings(projectSiteKey(*project));
}

quint16 SitePreview::requestedPort(const TRVSiteSettings &settings) {
    // Clamped in 64 bits before narrowing: 70000 becomes 65535, where a bare cast would wrap it to
    // 4464. The lower bound turns 0 into 1024, so the server is never asked to let the system
    // choose a port.
    return quint16(std::clamp<qint64>(settings.previewPort, 1024, 65535));
}

// Returns an empty string when there is no temporary folder or the private one can't be made;
// openUnsavedCopy then gives up before writing anything.
QString SitePreview::previewCopiesFolder() {
    const QString temp = appTempFolder();
    if (temp.isEmpty()) return {};
    const QString folder = QDir(temp).filePath(QStringLiteral("preview"));
    return makePrivateFolder(folder) ? folder : QString();
}

QCoro::Task<> SitePreview::checkOnline() {
    QPointer<SitePreview> self(this);
    const std::optional<QString> key = m_window.currentSiteKey();
    std::optional<QUrl> base;
    if (key) base = TRVSiteSettings::normalizedBaseURL(m_sites.settings(*key).baseURL);
    if (!key || !base) {
        // The key is passed on only if the window still knows a site by it; otherwise the status
        // gets none.
        m_status.setCheckOnlineMissingBaseURLSite(key && m_window.site(*key) ? key : std::nullopt);
        m_status.setCheckOnlineResult(QStringLiteral("This project has no public URL (Base URL) yet. Set it in "
                                                     "Project Configuration to check whether the site is online."));
        co_return;
    }
    m_status.setCheckOnlineMissingBaseURLSite(std::nullopt);
    m_status.setIsCheckingOnline(true);

    QNetworkRequest request(*base);
    request.setTransferTimeout(int(m_checkTimeout.count()));
    // A cached reply would say nothing about whether the site answers now.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Copied before the wait, so the message below names the limit this request ran with.
    const auto timeout = m_checkTimeout;
    // Released with deleteLater, since the coroutine may resume while the reply is still emitting
    // its finished signal and a direct delete would destroy it there.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(sharedNetworkAccess().get(request),
                                                                   [](QNetworkReply *r) { r->deleteLater(); });
    co_await reply.get();
    if (!self) co_return;

    const QString url = base->toString();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString result;
    // The status is tested before the error, because Qt reports a 404 as a reply error too. Any
    // HTTP status means that a server answered.
    if (status.isValid()) {
        const int code = status.toInt();
        // Redirect codes count as online: 301 does, 404 doesn't.
        result = code >= 200 && code <= 399
                     ? QStringLiteral("Site is online. %1 replied with HTTP %2.").arg(url).arg(code)
                     : QStringLiteral("Site is not published yet. %1 replied with HTTP %2.").arg(url).arg(code);
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // The only cancel here is the inactivity limit.
        result = QStringLiteral("Site is not reachable at %1: the server sent nothing for %2 seconds.")
                     .arg(url)
                     .arg(double(timeout.count()) / 1000.0);
    } else if (reply->error() != QNetworkReply::NoError) {
        result = QStringLiteral("Site is not reachable at %1: %2").arg(url, reply->errorString());
    } else {
        result = QStringLiteral("%1 didn't return an HTTP response.").arg(url);
    }
    m_status.setCheckOnlineResult(result);
    m_status.setIsCheckingOnline(false);
}

// Picks the route for the selected file; without a selection nothing happens. Remote files are
// turned away first, as the later steps need a local file. Without an explicit browser the
// preferred one is used, and if there is none either, openURLInBrowser leaves the choice to the
// desktop.
void SitePreview::openInBrowser(std::optional<QUrl> browser) {
    const std::optional<OpenFile> tab = m_tabs.selectedFile();
    if (!tab) return;
    if (!browser) browser = TRVBrowser::preferredAppURL();
    if (tab->source.isRemote()) {
        m_status.setStatusMessage(tab->name +
                                  QStringLiteral(" is a remote file — open it with Edit; it can't be previewed in the browser"));
        return;
    }
    const QUrl file = tab->source.url();
    const std::optional<QUrl> folder = m_project.localFolder();
    // Serving needs all three: an open local folder, the file inside it, and the project's
    // setting. A modified file takes this route too, and the browser then shows its saved version.
    if (folder && urlIsInside(*folder, file) && projectSiteSettings().useLocalServer) {
        QPointer<SitePreview> self(this);
        // The tab, folder and browser are captured by value, so changing the selection while the
        // server starts doesn't change what gets opened.
        startDetached([self, tab = *tab, root = *folder, file, browser]() -> QCoro::Task<> {
            if (self) co_await self->serveAndOpenInBrowser(tab, root, file, browser);
        });
        return;
    }
    // The file on disk matches the editor, so it can be opened directly. With changes pending,
    // only text can be written out as a copy.
    if (!tab->isModified()) {
        openURLInBrowser(file, browser);
    } else if (tab->kind == TRVFileKind::text) {
        openUnsavedCopy(*m_tabs.selectedDocument(), browser);
    } else {
        m_status.setErrorMessage(tab->name + QStringLiteral(" can't be opened in the browser."));
    }
}

void SitePreview::openUnsavedCopy(const OpenDocument &tab, const std::optional<QUrl> &browser) {
    const QString folder = previewCopiesFolder();
    if (folder.isEmpty()) {
        m_status.setErrorMessage(
            QStringLiteral("Couldn't open the preview: the private folder for preview copies can't be created."));
        return;
    }
    const QString path = QDir(folder).filePath(sanitizedFileName(tab.name()));
    QString error;
    // Mode 0600 keeps the unsaved text readable by its owner alone.
    if (!writeFileAtomically(path, tab.text().toUtf8(), 0600, &error)) {
        m_status.setErrorMessage(QStringLiteral("Couldn't open the preview: ") + error);
        return;
    }
    openURLInBrowser(QUrl::fromLocalFile(path), browser);
    m_status.setStatusMessage(QStringLiteral("Opened %1 in the browser").arg(tab.name()));
}

// Starts the server and returns the port it really bound, which can differ from the one asked for.
// On failure it sets the error message itself and returns none.
QCoro::Task<std::optional<quint16>> SitePreview::startServer(QUrl root, quint16 port) {
    QPointer<SitePreview> self(this);
    std::optional<QString> failure;
    std::optional<quint16> bound;
    try {
        bound = co_await m_server.start(root, port);
    } catch (const TRVPreviewServerError &error) {
        failure = serverErrorText(error);
    }
    // Tested before the failure is reported, since m_status is reached through this object. The
    // error text was built in the catch block and needs no member.
    if (!self) co_return std::nullopt;
    if (failure) {
        m_status.setErrorMessage(*failure);
        co_return std::nullopt;
    }
    TransferLog::shared().append(
        QStringLiteral("Local server at http://127.0.0.1:%1 — root %2").arg(*bound).arg(standardizedPath(root)));
    co_return bound;
}

// Works on the tab as it was when opening was requested, so the name and the modified mark in the
// final message belong to that moment.
QCoro::Task<> SitePreview::serveAndOpenInBrowser(OpenFile tab, QUrl root, QUrl file, std::optional<QUrl> browser) {
    QPointer<SitePreview> self(this);
    const quint16 requested = requestedPort(projectSiteSettings());
    const std::optional<quint16> port = co_await startServer(root, requested);
    if (!self || !port) co_return;

    const std::optional<QUrl> address = servedAddress(root, standardizedPath(file), *port);
    if (!address || !address->isValid()) {
        m_status.setErrorMessage(QStringLiteral("Couldn't build the preview address for %1.").arg(tab.name));
        co_return;
    }
    openURLInBrowser(*address, browser);

    QString text = QStringLiteral("%1 served at 127.0.0.1:%2").arg(tab.name).arg(*port);
    // Another port means the server moved on from the requested one: asked for 8080 and bound to
    // 8081, the text says that port 8080 is in use.
    if (*port != requested) text += QStringLiteral(" (port %1 is in use)").arg(requested);
    if (tab.isModified()) text += QStringLiteral(" — saved version; you have changes that aren't written yet");
    m_status.setStatusMessage(text);
    TransferLog::shared().append(text);
}

void SitePreview::openURLInBrowser(const QUrl &url, const std::optional<QUrl> &browser) {
    if (!browser) {
        QDesktopServices::openUrl(url);
        return;
    }
    const TRVBrowser record = TRVBrowser::fromAppURL(*browser);
    QString error;
    const std::optional<DesktopApps::Entry> entry = DesktopApps::entryAtPath(browser->toLocalFile());
    if (!entry) error = QStringLiteral("Its desktop entry %1 can't be read.").arg(browser->toLocalFile());
    // Both failures share one message: a missing entry has filled the error above and skips the
    // launch, else the launch is handed the string to fill.
    if (!entry || !DesktopApps::launch(*entry, url, &error))
        m_status.setErrorMessage(QStringLiteral("Couldn't open the preview in %1: %2").arg(record.name, error));
}

// The local server comes before the public address. If it is switched on but no bookmark belongs
// to the key, the Base URL is still tried; if serving itself fails, the result is none with no
// fallback to the public site.
QCoro::Task<std::optional<QUrl>> SitePreview::siteAddress(QString siteKey, QString name) {
    const TRVSiteSettings settings = m_sites.settings(siteKey);
    if (settings.useLocalServer) {
        // A copy of the bookmark, so nothing refers into the project list while the server is
        // started.
        std::optional<ProjectBookmark> linked;
        for (const ProjectBookmark &bookmark : m_folders.store().projects()) {
            if (projectSiteKey(bookmark.id) != siteKey) continue;
            linked = bookmark;
            break;
        }
        if (linked) co_return co_await serveSiteLocally(*linked, settings);
    }
    if (const auto base = TRVSiteSettings::normalizedBaseURL(settings.baseURL)) co_return base;
    m_status.setErrorMessage(
        QStringLiteral("%1 has no address to open: set one in “Configure Project…”.").arg(name));
    co_return std::nullopt;
}

// Returns none only if the folder can't be opened, the server doesn't start or this object is gone
// by then. Once a port is bound, trouble finding a page falls back to the root address.
QCoro::Task<std::optional<QUrl>> SitePreview::serveSiteLocally(ProjectBookmark bookmark, TRVSiteSettings settings) {
    QPointer<SitePreview> self(this);
    const std::optional<QUrl> folder = m_folders.open(bookmark);
    if (!folder) {
        m_status.setErrorMessage(QStringLiteral("%1 is no longer reachable: open the folder again.").arg(bookmark.name));
        co_return std::nullopt;
    }
    const std::optional<quint16> port = co_await startServer(*folder, requestedPort(settings));
    if (!self || !port) co_return std::nullopt;
    const QUrl root(QStringLiteral("http://127.0.0.1:%1/").arg(*port));
    // A folder without an index page opens on the page selected in this
    // window when it is one of the folder's, else on its first page: its root
    // would answer 404.
    const QString rootPath = standardizedPath(*folder);
    // Started outside the co_await: GCC 12 destroys a lambda's captures made inside one twice.
    QFuture<std::optional<QString>> finding = QtConcurrent::run([rootPath] { return firstPageBelowRoot(rootPath); });
    // The search may read thousands of entries, so it runs on a pool thread with only its own copy
    // of the path, and the coroutine waits without blocking.
    const std::optional<QString> first = co_await finding;
    // No page found means either that an index page answers the root or that there is nothing to
    // point at; the root address fits both.
    if (!self || !first) co_return root;
    // The first page is the default; the selected tab replaces it only if it is a local page
    // inside the served folder.
    std::optional<QString> page = *first;
    if (const std::optional<OpenFile> tab = m_tabs.selectedFile();
        tab && tab->source.isLocal() && urlIsInside(*folder, tab->source.url()) && isPageName(tab->name))
        page = standardizedPath(tab->source.url());
    co_return servedAddress(*folder, *page, *port).value_or(root);
}

QCoro::Task<> SitePreview::openSite(QString siteKey, bool inWindow) {
    QPointer<SitePreview> self(this);
    const std::optional<TRVSiteRef> site = m_window.site(siteKey);
    if (!site) co_return;
    // The site's name is passed along for the error text. When no address comes back, siteAddress
    // or a method it calls has dealt with the reporting, so this returns silently.
    const std::optional<QUrl> url = co_await siteAddress(siteKey, site->name);
    if (!self || !url) co_return;
    // Without site windows (no opener installed) the browser shows the site.
    if (inWindow && siteWindowOpener) {
        siteWindowOpener(*url, site->name, siteKey);
        // An address without a host is shown in full, so the message never ends in an empty name.
        const QString host = url->host().isEmpty() ? url->toString() : url->host();
        m_status.setStatusMessage(QStringLiteral("Opened %1 at %2").arg(site->name, host));
        co_return;
    }
    QDesktopServices::openUrl(*url);
    m_status.setStatusMessage(QStringLiteral("Opened %1 in the browser").arg(site->name));
}
