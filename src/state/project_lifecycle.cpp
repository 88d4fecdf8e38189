/*
 * Carries a window through its changes of project: a folder is chosen, found or remembered,
 * checked for readability, linked by a bookmark and then made the window's folder. Opening paths
 * meet in activateProjectFolder, which puts away the earlier project's tabs, resets the tree,
 * starts the watcher and hands over to ProjectOpeningTabs. The state itself (active project ID,
 * local folder, status, tabs) lives in AppState, so the order of the calls on it matters: callers
 * set the project ID before activating. Work that waits runs in detached coroutines, which hold
 * weak pointers and check them again after waiting.
 */
#include "state/project_lifecycle.h"

#include "platform/bookmark.h"
#include "platform/detached_task.h"
#include "platform/json_coding.h"
#include "platform/leftover_temporaries.h"
#include "preview/preview_server.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_ref.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/outside_changes.h"
#include "state/project_opening_tabs.h"
#include "state/server_operations.h"
#include "state/tree_opening.h"
#include "state/window_closing.h"
#include "state/window_sites.h"
#include "transfer/connection_config.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/file_watcher.h"
#include "workspace/launch_preferences.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

#include <dirent.h>

namespace {

// Removes, off the main thread, the temporaries that writes of an earlier
// run left in the folder when it ended inside them, and logs what went.
void sweepLeftoverTemporaries(const QString &folder) {
    // The cast picks one overload of removeLeftoverTemporaries, which QtConcurrent::run can't
    // choose by itself. The cutoff is computed here on the calling thread, before the task is
    // queued.
    QFuture<QStringList> sweeping = QtConcurrent::run(
        static_cast<QStringList (*)(const QString &, const QDateTime &)>(removeLeftoverTemporaries), folder,
        leftoverTemporaryCutoff());
    startDetached([sweeping, folder]() -> QCoro::Task<> {
        // Captures are const in a lambda that isn't mutable, so the coroutine awaits its own copy
        // of the future; copies share one result.
        QFuture<QStringList> awaited = sweeping;
        const QStringList removed = co_await awaited;
        if (removed.isEmpty()) co_return;
        // One removed file reads "a temporary file", three read "3 temporary files". The three
        // texts go into a single arg call, so a folder name that contains "%3" is not taken for a
        // placeholder.
        TransferLog::shared().append(
            QStringLiteral("✓ Removed %1 left in %2 by a write that was cut short: %3")
                .arg(removed.size() == 1 ? QStringLiteral("a temporary file") : QStringLiteral("%1 temporary files").arg(removed.size()),
                     folder, removed.join(QStringLiteral(", "))));
    });
}

// A folder becomes the project under its cleaned path (no trailing slash, no
// "." or ".."), so the tree, the watcher and the sessions key it alike.
QUrl cleanedFolder(const QUrl &url) {
    // A URL that isn't local, or has an empty path, comes back unchanged.
    if (!url.isLocalFile()) return url;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return url;
    // For example "/work/site/./img/../" becomes "/work/site".
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

QList<QUuid> idsOf(const QList<OpenFile> &list) {
    QList<QUuid> ids;
    for (const OpenFile &tab : list) ids.append(tab.id);
    return ids;
}

// An existing folder whose entries can't be read.
bool folderIsUnreadable(const QUrl &folder) {
    // A missing folder is not unreadable: it is opened, and its link reports what failed.
    const QString path = folder.toLocalFile();
    // This also answers false for a plain file and for a URL without a local path.
    if (!QFileInfo(path).isDir()) return false;
    // Opened, not read: the tree reads it once, off the main thread.
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    // A null handle is the whole test: the system refused to open the folder for listing.
    if (!dir) return true;
    ::closedir(dir);
    return false;
}

} // namespace

// ProjectOpeningTabs takes references to parts of the window, so the window must have built its
// tabs, session store, trees and project before it makes this object.
ProjectLifecycle::ProjectLifecycle(AppState &window)
    : QObject(&window), m_window(window),
      m_openingTabs(std::make_unique<ProjectOpeningTabs>(window.tabs(), window.sessionStore(), window.trees(),
                                                         window.project())) {}

// Defined here, where ProjectOpeningTabs is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ProjectLifecycle::~ProjectLifecycle() = default;

TRVFolderPanel ProjectLifecycle::localFolderPanel() {
    return {QStringLiteral("Link"), QStringLiteral("Choose the project's local folder")};
}

void ProjectLifecycle::chooseAndOpenLocalFolder() {
    startDetached([weak = QPointer<ProjectLifecycle>(this)]() -> QCoro::Task<> {
        // The weak pointer is tested before the panel and again after it, because the window can
        // go while the panel is up. A panel closed without a choice gives no folder, and nothing
        // changes.
        if (!weak) co_return;
        const std::optional<QUrl> folder = co_await weak->m_window.askingWindow().askFolder(localFolderPanel());
        if (weak && folder) weak->openLocalFolder(*folder);
    });
}

// Linking is tried first and activation follows either way. Without a link the folder still opens,
// but with no project ID, so no remembered session is looked up for it.
void ProjectLifecycle::openLocalFolder(const QUrl &given) {
    const QUrl folder = cleanedFolder(given);
    // An unreadable folder is neither linked nor opened; the project stays.
    if (folderIsUnreadable(folder)) {
        showCantOpenProject(ProjectBookmarkStore::lastPathComponent(folder));
        return;
    }
    try {
        const ProjectBookmark bookmark = m_window.projects().add(folder, &m_window.folderAccess());
        m_window.setActiveProjectID(bookmark.id);
        m_window.folderAccess().open(bookmark);
    } catch (const BookmarkError &error) {
        const QString text = QStringLiteral("%1 is open, but the app couldn't save its access to it: the folder will be "
                                            "gone when you quit. Open it again to save the access. (%2)")
                                 .arg(ProjectBookmarkStore::lastPathComponent(folder), error.userText());
        m_window.status().setErrorMessage(text);
        m_window.status().setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
        // Clears the ID of the project that was open before, which would otherwise be passed on
        // below as the ID of this folder.
        m_window.setActiveProjectID(std::nullopt);
    }
    activateProjectFolder(folder, m_window.activeProjectID());
}

void ProjectLifecycle::openProjectConfiguration(const QString &siteKey, bool focusBaseURL) {
    m_window.projectWindows().openProjectConfiguration(m_window, siteKey, focusBaseURL);
}

void ProjectLifecycle::openImportedFolder(const TRVFolderImport &outcome) {
    if (outcome.folder) {
        // The importer's access is held while the folder is checked, linked and opened. It is
        // given back only if it was granted, so starts and stops stay paired.
        const bool granted = Bookmark::startAccessing(*outcome.folder);
        openLocalFolder(*outcome.folder);
        if (granted) Bookmark::stopAccessing(*outcome.folder);
        return;
    }
    // A cancel leaves the status as it was; only a real error gets a message and the offer to
    // choose again.
    if (outcome.cancelled) return;
    const QString text =
        QStringLiteral("The app couldn't open that folder. Choose it again to give the app access to it. (%1)")
            .arg(outcome.errorText);
    m_window.status().setErrorMessage(text);
    m_window.status().setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
}

void ProjectLifecycle::showCantOpenProject(const QString &name) {
    const QString text = QStringLiteral("The app can't open \"%1\" any more: the folder was moved, renamed or "
                                        "deleted, or it no longer has access to it. Open the folder again to give "
                                        "the app access.")
                             .arg(name);
    m_window.status().setErrorMessage(text);
    m_window.status().setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
}

// Resolves the bookmark to a folder, checks it, and only then changes the window, so a failure
// leaves the present project in place. The stored session is moved to the folder's current path
// before activation, because restoring skips remembered paths outside the folder.
void ProjectLifecycle::openLinkedProject(const ProjectBookmark &bookmark) {
    // Noted before open(), so that a failure below closes only access that this call began and not
    // access that was open already.
    const bool wasOpen = m_window.folderAccess().openFolders().contains(bookmark.id);
    auto folder = m_window.folderAccess().open(bookmark);
    if (folder && folderIsUnreadable(*folder)) {
        if (!wasOpen) m_window.folderAccess().close(bookmark.id);
        folder.reset();
    }
    if (!folder) {
        showCantOpenProject(bookmark.name);
        return;
    }
    // A folder found again under a new path keeps its tabs.
    m_window.sessionStore().moveProject(bookmark.id, bookmark.path, standardizedPath(*folder));
    m_window.setActiveProjectID(bookmark.id);
    activateProjectFolder(*folder, bookmark.id);
    // Set after activation, which clears the status message when the project changes.
    m_window.status().setStatusMessage(QStringLiteral("Project ") + bookmark.name);
}

// The folder is checked again because reopenLastProject comes here without a check of its own. A
// refusal returns before the tabs, the tree or the watcher are touched.
void ProjectLifecycle::activateProjectFolder(const QUrl &given, const std::optional<QUuid> &projectID) {
    const QUrl folder = cleanedFolder(given);
    if (folderIsUnreadable(folder)) {
        showCantOpenProject(ProjectBookmarkStore::lastPathComponent(folder));
        return;
    }
    m_window.previewServer().stop();
    // A reference to the window's own value, so both comparisons with the earlier folder have to
    // come before setLocalFolder replaces it.
    const std::optional<QUrl> &current = m_window.localFolder();
    // Paths are compared in standardized form: opening the same folder again keeps its tabs, while
    // a different folder saves and closes the earlier ones.
    if (!current || standardizedPath(*current) != standardizedPath(folder)) saveAndCloseLocalTabs();
    // What the status line said belongs to the project it said it of.
    if (current != folder || m_window.activeProjectID() != projectID) m_window.status().setStatusMessage(std::nullopt);
    m_window.setLocalFolder(folder);
    m_window.trees().setLocalChildren({});
    // Only a selection in the local tree is dropped, as its rows have just been emptied; a
    // selection on the server side stays.
    if (m_window.selection().treeSelectionIsLocal()) m_window.selection().clearTreeSelection();
    const QString path = folder.toLocalFile();
    // The root is added to the set instead of replacing it, so folders that were expanded before
    // remain so.
    QSet<QString> expanded = m_window.trees().expanded();
    expanded.insert(path);
    m_window.trees().setExpanded(expanded);
    // Read once, off the main thread.
    QCoro::Task<> rootListing = m_window.trees().loadLocalFolder(path);

    // The callback is set before the watcher starts, so the first change it reports already has a
    // handler.
    m_window.fileWatcher().onChange = [weak = QPointer<OutsideChanges>(&m_window.outsideChanges())](
                                          const QStringList &paths) {
        if (weak) weak->handle(paths);
    };
    m_window.fileWatcher().start(folder);
    sweepLeftoverTemporaries(path);

    // The window fills the screen (when it is the main window) and the welcome window goes.
    emit projectActivated();
    m_window.updateWindowTitle();
    // Sync states are recomputed only when a server is connected, in a task that first checks that
    // this object still exists.
    if (m_window.session().isConnected()) {
        startDetachedLater([weak = QPointer<ProjectLifecycle>(this)]() -> QCoro::Task<> {
            if (weak) co_await weak->m_window.badges().computeSyncStates(true);
        });
    }
    m_window.serverOperations().projectChanged(projectID);
    // Runs last, since it checks the window's folder against this one. The listing started above
    // is handed over, so the search for a home page waits for that reading and doesn't start a
    // second.
    m_openingTabs->open(projectID, folder, std::move(rootListing));
}

void ProjectLifecycle::performErrorRecovery() {
    // Read before the two clearing calls, which would erase it.
    const auto recovery = m_window.status().errorRecovery();
    m_window.status().setErrorMessage(std::nullopt);
    m_window.status().setErrorRecoveryPair(std::nullopt);
    if (recovery == TRVErrorRecovery::chooseProjectFolder) {
        // Queued, so the panel opens after the handler that called this has returned to the event
        // loop. With this object as context, the call is dropped if the object is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { chooseAndOpenLocalFolder(); }, Qt::QueuedConnection);
    }
}

// Can be called repeatedly: it links the site only when no bookmark has its path or the linked
// folder can't be reached. If the installation gives no folder, nothing is linked.
void ProjectLifecycle::ensureSampleSiteLinked() {
    const auto site = installSampleSite();
    if (!site) return;
    const QString path = site->toLocalFile();
    const auto linked = m_window.projects().bookmarkForPath(path);
    // A copy installed again (the old one deleted) is linked again: the old
    // link names a folder that is gone.
    if (!linked || !m_window.folderAccess().isReachable(*linked)) {
        try {
            m_window.projects().add(*site, &m_window.folderAccess());
        } catch (const BookmarkError &) {
            // Opening the sample site then says it couldn't be copied.
        }
    }
    // With a single project there is no order to set. With two or more, the sample site goes to
    // the old end, so that it doesn't pass for the project used last.
    if (m_window.projects().projects().size() >= 2) {
        if (const auto bookmark = m_window.projects().bookmarkForPath(path))
            m_window.projects().markOldest(bookmark->id);
    }
}

// Makes sure of the link first and then looks it up by path. The result is empty when the site has
// no folder or its linking failed.
std::optional<ProjectBookmark> ProjectLifecycle::sampleSiteBookmark() {
    ensureSampleSiteLinked();
    const auto site = sampleSiteURL();
    if (!site) return std::nullopt;
    return m_window.projects().bookmarkForPath(site->toLocalFile());
}

void ProjectLifecycle::openSampleSite() {
    const auto bookmark = sampleSiteBookmark();
    const auto site = sampleSiteURL();
    if (!bookmark || !site) {
        m_window.status().setErrorMessage(QStringLiteral("The sample site couldn't be copied out of the app."));
        return;
    }
    openLinkedProject(*bookmark);
    // openLinkedProject returns nothing and may have kept the earlier project, so the window's
    // folder is compared with the sample site before its home page is opened.
    const std::optional<QUrl> &folder = m_window.localFolder();
    if (folder && standardizedPath(*folder) == standardizedPath(*site)) openSampleHomePage(*site);
}

void ProjectLifecycle::openSampleHomePage(const QUrl &sampleSite) {
    const QString home = QDir(sampleSite.toLocalFile()).filePath(QString::fromLatin1(kSampleSiteHomePage));
    if (!QFileInfo::exists(home)) return;
    // The entry is built from the path on disk, since the tree's listing may not have arrived yet.
    RemoteFile entry;
    entry.name = QFileInfo(home).fileName();
    entry.path = home;
    // The row is selected at once, while the file is opened in a later task that checks the
    // window's folder again.
    m_window.selection().selectTreeItem(entry, true);
    startDetachedLater(
        [weak = QPointer<ProjectLifecycle>(this), entry, sampleSite]() -> QCoro::Task<> {
            // Not once another project has taken the window's place.
            if (!weak) co_return;
            const std::optional<QUrl> folder = weak->m_window.localFolder();
            if (folder && standardizedPath(*folder) == standardizedPath(sampleSite))
                co_await weak->m_window.treeOpening().openFile(entry, true, true);
        },
        [weak = QPointer<ProjectLifecycle>(this)](const QString &error) {
            if (weak) weak->m_window.status().setErrorMessage(error);
        });
}

void ProjectLifecycle::detachProject() {
    // Access is closed first, because clearActiveProject erases the ID needed to find it.
    if (m_window.activeProjectID()) m_window.folderAccess().close(*m_window.activeProjectID());
    clearActiveProject();
}

// Resets the window to having no project: preview and watcher stop, and the tree and the three
// sets of sync states are emptied. Open tabs and the server connection are left to the caller.
void ProjectLifecycle::clearActiveProject() {
    m_window.status().setStatusMessage(std::nullopt);
    m_window.previewServer().stop();
    m_window.fileWatcher().stop();
    m_window.setActiveProjectID(std::nullopt);
    m_window.setLocalFolder(std::nullopt);
    m_window.trees().setLocalChildren({});
    if (m_window.selection().treeSelectionIsLocal()) m_window.selection().clearTreeSelection();
    m_window.badges().setSyncStates({});
    m_window.badges().setRemoteSyncStates({});
    m_window.badges().setFolderSyncStates({});
    m_window.updateWindowTitle();
}

QList<OpenFile> ProjectLifecycle::localTabs() const {
    QList<OpenFile> list;
    for (const OpenFile &tab : m_window.tabs().openFiles())
        if (tab.source.isLocal()) list.append(tab);
    return list;
}

// Closes at once when no local tab is modified. Otherwise the question is asked in a coroutine and
// this call returns before there is an answer; tabs from the server play no part in it.
void ProjectLifecycle::closeProject() {
    const QList<OpenFile> local = localTabs();
    const bool unsaved = std::any_of(local.begin(), local.end(), [](const OpenFile &t) { return t.isModified(); });
    if (!unsaved) {
        finishCloseProject();
        return;
    }
    const auto reportError = [weak = QPointer<ProjectLifecycle>(this)](const QString &error) {
        if (weak) weak->m_window.status().setErrorMessage(error);
    };
    startDetached(
        [weak = QPointer<ProjectLifecycle>(this), reportError]() -> QCoro::Task<> {
            if (!weak) co_return;
            const WindowServices::SaveAnswer answer = co_await weak->m_window.askingWindow().askToSaveChangesLater();
            if (!weak) co_return;
            switch (answer) {
            case WindowServices::SaveAnswer::save:
                startDetachedLater(
                    [weak]() -> QCoro::Task<> {
                        if (!weak) co_return;
                        // A named action: GCC 12 destroys a lambda converted to a
                        // std::function argument inside co_await twice.
                        const bool saved = co_await weak->m_window.closing().saveAllBeforeClose();
                        // Starts over instead of finishing directly, so an edit made while the
                        // files were being saved is asked about too. A failed or refused save
                        // leaves the project open.
                        if (saved && weak) weak->closeProject();
                    },
                    reportError);
                break;
            case WindowServices::SaveAnswer::dontSave: weak->finishCloseProject(); break; // the edits go with their tabs
            case WindowServices::SaveAnswer::cancel: break;
            }
        },
        reportError);
}

void ProjectLifecycle::finishCloseProject() {
    closeLocalTabs();
    detachProject();
    // A window still connected to a server remains in use without a project, so the welcome window
    // is requested only when there is no connection.
    if (!m_window.session().isConnected()) emit welcomeRequested();
}

void ProjectLifecycle::closeLocalTabs() {
    const QList<OpenFile> local = localTabs();
    // Nothing is asked here: modified tabs close with the rest, so the question must have been
    // settled before.
    if (local.isEmpty()) return;
    m_window.tabs().closeTabs(idsOf(local));
}

// Closes the local tabs that have nothing left to lose. Modified text is written back first; a tab
// whose text can't be encoded or written remains modified and therefore stays open, as does a
// modified document that isn't text.
void ProjectLifecycle::saveAndCloseLocalTabs() {
    QList<QUuid> ids;
    for (OpenDocument *document : m_window.tabs().documents()) {
        if (!document->source().isLocal()) continue;
        // A file another program made a link out of the project stays unsaved, its tab open, until the user agrees.
        if (document->isText() && document->isModified() && !document->unagreedOutsidePlace()) {
            // Never converted without asking: a tab Latin-1 can't hold stays open.
            const QString text = document->text();
            const auto bytes = encodeText(text, document->encoding());
            if (bytes && writeLocalBytes(document->source().url(), *bytes))
                document->markSaved(text, std::nullopt, fileStamp(document->source().url()));
        }
        // Tested after the attempt to save, so it covers both tabs that were never edited and tabs
        // just marked as saved.
        if (!document->isModified()) ids.append(document->id());
    }
    // Closed together after the loop, so the document list isn't changed while it is being walked.
    m_window.tabs().closeTabs(ids);
}

void ProjectLifecycle::forgetProject(const QUuid &projectID) {
    // Removing the bookmark below ends the folder access.
    if (m_window.activeProjectID() == projectID) clearActiveProject();
    // The loop walks its own copy of the list, so reassigning a connection can't disturb it. The
    // project's connections are kept but belong to no project afterwards.
    const QList<ConnectionConfig> saved = m_window.connections().connections();
    for (const ConnectionConfig &c : saved)
        if (c.projectID == projectID) m_window.session().assignConnection(c, std::nullopt);
    // The bookmark goes after its connections have been released, and the remembered tabs go last.
    m_window.projects().remove(projectID, &m_window.folderAccess());
    m_window.sessionStore().forget(projectID);
}

void ProjectLifecycle::reopenLastProject() {
    // Read before the sample site is linked, since adding that link could change which project
    // counts as the most recent.
    const std::optional<ProjectBookmark> recent = m_window.projects().mostRecent();
    ensureSampleSiteLinked();
    // A folder that is already open wins over the remembered one.
    if (reopenLastProjectEnabled() && !m_window.localFolder() && recent) {
        if (const auto folder = m_window.folderAccess().open(*recent)) {
            // A folder found again under a new path keeps its tabs.
            m_window.sessionStore().moveProject(recent->id, recent->path, standardizedPath(*folder));
            m_window.setActiveProjectID(recent->id);
            activateProjectFolder(*folder, recent->id);
        }
    }
    // Reached with no folder when the preference is off, no project is remembered, access failed
    // or the folder was unreadable. The sample site then takes its place, if it has a link.
    if (!m_window.localFolder()) {
        const auto site = sampleSiteURL();
        const auto bookmark = site ? m_window.projects().bookmarkForPath(site->toLocalFile()) : std::nullopt;
        if (site && bookmark) {
            openLinkedProject(*bookmark);
            openSampleHomePage(*site);
        }
    }
    // Connecting comes after the project is settled, whichever folder was opened, and also when
    // none was.
    m_window.serverOperations().autoConnectAtLaunch();
}

void ProjectLifecycle::openSiteInNewWindow(const QString &siteKey) {
    const auto site = m_window.windowSites().site(siteKey);
    if (!site) return;
    ProjectWindowServices &windows = m_window.projectWindows();
    // One window per key: if it exists already, it is brought forward and no second model is made.
    if (windows.projectWindowState(siteKey)) {
        windows.focusProjectWindow(siteKey);
    } else {
        // The new model shares the process's stores; it takes this model's
        // client factory, so a window made in a test talks to the same peer.
        std::shared_ptr<AppState> state = AppState::create();
        // Both settings are made before the model opens a project or starts to connect.
        state->setOwnsMainWindow(false);
        state->session().transferClientFactory = m_window.session().transferClientFactory;
        bool opened = false;
        if (siteKey.startsWith(QLatin1String("p:"))) {
            for (const ProjectBookmark &bookmark : state->projects().projects()) {
                // A key is its prefix plus the ID's text, so a project and a connection can't be
                // mistaken for each other even if their IDs were equal.
                if (QStringLiteral("p:") + json::uuidText(bookmark.id) != siteKey) continue;
                state->lifecycle().openLinkedProject(bookmark);
                opened = true;
                break;
            }
        }
        // Without a matching project the key is looked up among the connections. If that fails
        // too, the function returns before a window is opened, and the new model is released.
        if (!opened) {
            std::optional<ConnectionConfig> connection;
            for (const ConnectionConfig &c : state->connections().connections())
                if (QStringLiteral("c:") + json::uuidText(c.id) == siteKey) connection = c;
            if (!connection) return;
            // The window opens at once; the connect holds the model until it ends.
            startDetached([state, config = *connection]() -> QCoro::Task<> {
                co_await state->serverOperations().connectServer(config);
            });
        }
        // The window is given shared ownership of the model, which would otherwise end with this
        // function.
        windows.openProjectWindow(state, site->name, siteKey);
    }
    m_window.status().setStatusMessage(QStringLiteral("Opened %1 in a new window").arg(site->name));
}

void ProjectLifecycle::stopWatching() { m_window.fileWatcher().stop(); }
