/*
 * Opens, switches, closes and forgets the window's project. The ways of opening a folder meet in
 * activateProjectFolder, which puts away the old project's local tabs, points the tree and the
 * watcher at the new folder, and hands over to the opening of its tabs. The callers deal with the
 * bookmark and the active project ID before that. Closing runs the other way, from unsaved edits
 * to tabs to folder access to window state. Work that waits for a dialog or a file runs detached
 * and holds the window by a weak pointer.
 */
#include "state/app_state.h"

#include "platform/bookmark.h"
#include "platform/detached_task.h"
#include "platform/leftover_temporaries.h"
#include "preview/preview_server.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "state/outside_changes.h"
#include "state/project_opening_tabs.h"
#include "state/server_operations.h"
#include "transfer/connection_config.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/file_watcher.h"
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

#include <dirent.h>

namespace {

// Removes, off the main thread, the temporaries that writes of an earlier
// run left in the folder when it ended inside them, and logs what went.
void sweepLeftoverTemporaries(const QString &folder) {
    // The cast picks the signature to run. The cutoff is worked out here, at the moment of the
    // call, and not when the pool gets round to the job.
    QFuture<QStringList> sweeping = QtConcurrent::run(
        static_cast<QStringList (*)(const QString &, const QDateTime &)>(removeLeftoverTemporaries), folder,
        leftoverTemporaryCutoff());
    startDetached([sweeping, folder]() -> QCoro::Task<> {
        // A copy in the coroutine's own frame; the captured future is const inside this lambda.
        QFuture<QStringList> awaited = sweeping;
        const QStringList removed = co_await awaited;
        if (removed.isEmpty()) co_return;
        TransferLog::shared().append(
            QStringLiteral("✓ Removed %1 left in %2 by a write that was cut short: %3")
                .arg(removed.size() == 1 ? QStringLiteral("a temporary file") : QStringLiteral("%1 temporary files").arg(removed.size()),
                     folder, removed.join(QStringLiteral(", "))));
    });
}

// A folder becomes the project under its cleaned path (no trailing slash, no
// "." or ".."), so the tree, the watcher and the sessions key it alike.
QUrl cleanedFolder(const QUrl &url) {
    // "/work/site/../blog/" becomes "/work/blog". An address that isn't a local file, or has no
    // path, is returned unchanged.
    if (!url.isLocalFile()) return url;
    const QString path = url.toLocalFile();
    if (path.isEmpty()) return url;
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
    if (!QFileInfo(path).isDir()) return false;
    // Opened, not read: the tree reads it once, off the main thread.
    DIR *dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir) return true;
    ::closedir(dir);
    return false;
}

} // namespace

TRVFolderPanel AppState::localFolderPanel() {
    return {QStringLiteral("Link"), QStringLiteral("Choose the project's local folder")};
}

void AppState::chooseAndOpenLocalFolder() {
    startDetached([weak = QPointer<AppState>(this)]() -> QCoro::Task<> {
        if (!weak) co_return;
        const std::optional<QUrl> folder = co_await weak->askingWindow().askFolder(localFolderPanel());
        // No folder means none was chosen, and the current project stays.
        if (weak && folder) weak->openLocalFolder(*folder);
    });
}

// Cleans the path, checks that it can be read, links it and then activates it. If the link can't
// be saved the folder is opened all the same, without a project ID, and the error offers to choose
// it again.
void AppState::openLocalFolder(const QUrl &given) {
    const QUrl folder = cleanedFolder(given);
    // An unreadable folder is neither linked nor opened; the project stays.
    if (folderIsUnreadable(folder)) {
        showCantOpenProject(ProjectBookmarkStore::lastPathComponent(folder));
        return;
    }
    try {
        const ProjectBookmark bookmark = projects().add(folder, m_folderAccess);
        setActiveProjectID(bookmark.id);
        m_folderAccess->open(bookmark);
    } catch (const BookmarkError &error) {
        const QString text = QStringLiteral("%1 is open, but the app couldn't save its access to it: the folder will be "
                                            "gone when you quit. Open it again to save the access. (%2)")
                                 .arg(ProjectBookmarkStore::lastPathComponent(folder), error.userText());
        status().setErrorMessage(text);
        status().setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
        // Clears the previous project's ID, which would otherwise be passed on below as the ID of
        // this folder.
        setActiveProjectID(std::nullopt);
    }
    activateProjectFolder(folder, activeProjectID());
}

void AppState::openProjectConfiguration(const QString &siteKey, bool focusBaseURL) {
    projectWindows().openProjectConfiguration(*this, siteKey, focusBaseURL);
}

// An import ends in one of three ways: a folder to open, a cancellation that stays silent, or an
// error shown with the offer to choose again.
void AppState::openImportedFolder(const TRVFolderImport &outcome) {
    if (outcome.folder) {
        // Access is held while openLocalFolder makes its own bookmark, and given back only if it
        // was granted, so that the two calls stay paired.
        const bool granted = Bookmark::startAccessing(*outcome.folder);
        openLocalFolder(*outcome.folder);
        if (granted) Bookmark::stopAccessing(*outcome.folder);
        return;
    }
    if (outcome.cancelled) return;
    const QString text =
        QStringLiteral("The app couldn't open that folder. Choose it again to give the app access to it. (%1)")
            .arg(outcome.errorText);
    status().setErrorMessage(text);
    status().setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
}

void AppState::showCantOpenProject(const QString &name) {
    const QString text = QStringLiteral("The app can't open \"%1\" any more: the folder was moved, renamed or "
                                        "deleted, or it no longer has access to it. Open the folder again to give "
                                        "the app access.")
                             .arg(name);
    status().setErrorMessage(text);
    // performErrorRecovery reads this value to decide that the folder dialog should follow.
    status().setErrorRecoveryPair(TRVErrorRecoveryPair{text, TRVErrorRecovery::chooseProjectFolder});
}

// Opens a project already in the store. Until the folder proves readable nothing of the current
// project is touched, so a failure leaves it open and just shows the error.
void AppState::openLinkedProject(const ProjectBookmark &bookmark) {
    // Remembered so that a failure closes only access opened here, not access that was in use
    // before.
    const bool wasOpen = m_folderAccess->openFolders().contains(bookmark.id);
    auto folder = m_folderAccess->open(bookmark);
    if (folder && folderIsUnreadable(*folder)) {
        if (!wasOpen) m_folderAccess->close(bookmark.id);
        // From here an unreadable folder is treated like one that couldn't be opened.
        folder.reset();
    }
    if (!folder) {
        showCantOpenProject(bookmark.name);
        return;
    }
    // A folder found again under a new path keeps its tabs.
    sessionStore().moveProject(bookmark.id, bookmark.path, standardizedPath(*folder));
    setActiveProjectID(bookmark.id);
    activateProjectFolder(*folder, bookmark.id);
    // Comes after the activation, which clears the status line when the folder changes.
    status().setStatusMessage(QStringLiteral("Project ") + bookmark.name);
}

// The order matters. Local tabs are saved and closed while the old folder is still set, the old
// listing is emptied before the new root is read, and the tabs of the new project are opened last.
// An unreadable folder returns before any of this.
void AppState::activateProjectFolder(const QUrl &given, const std::optional<QUuid> &projectID) {
    const QUrl folder = cleanedFolder(given);
    if (folderIsUnreadable(folder)) {
        showCantOpenProject(ProjectBookmarkStore::lastPathComponent(folder));
        return;
    }
    previewServer().stop();
    // Activating the same folder again keeps its tabs; both paths are standardized first, so a
    // different spelling doesn't count as a change.
    if (!localFolder() || standardizedPath(*localFolder()) != standardizedPath(folder)) saveAndCloseLocalTabs();
    // What the status line said belongs to the project it said it of.
    if (localFolder() != folder || activeProjectID() != projectID) status().setStatusMessage(std::nullopt);
    setLocalFolder(folder);
    m_trees->setLocalChildren({});
    // A selection on the server side is left alone.
    if (selection().treeSelectionIsLocal()) selection().clearTreeSelection();
    const QString path = folder.toLocalFile();
    // The root is added to the set and earlier entries stay, so folders expanded before remain so.
    QSet<QString> expanded = m_trees->expanded();
    expanded.insert(path);
    m_trees->setExpanded(expanded);
    // Read once, off the main thread.
    QCoro::Task<> rootListing = m_trees->loadLocalFolder(path);

    // Set before the watcher starts, so that the first change already finds its handler.
    fileWatcher().onChange = [weak = QPointer<OutsideChanges>(m_outsideChanges)](const QStringList &paths) {
        if (weak) weak->handle(paths);
    };
    fileWatcher().start(folder);
    sweepLeftoverTemporaries(path);

    // The window fills the screen (when it is the main window) and the welcome window goes.
    emit projectActivated();
    updateWindowTitle();
    if (session().isConnected()) {
        startDetachedLater([weak = QPointer<AppState>(this)]() -> QCoro::Task<> {
            if (weak) co_await weak->badges().computeSyncStates(true);
        });
    }
    serverOperations().autoConnect(projectID);
    // Takes over the root listing begun above, so the folder needn't be read a second time.
    m_openingTabs->open(projectID, folder, std::move(rootListing));
}

// The name comes from the bookmark of the active project; a folder without one uses its last path
// component, and with no project the title is built without a name. Windows that don't own the
// main window leave the title alone.
void AppState::updateWindowTitle() {
    if (!m_ownsMainWindow.get()) return;
    std::optional<QString> name;
    if (activeProjectID()) {
        for (const ProjectBookmark &b : projects().projects())
            if (b.id == *activeProjectID()) {
                name = b.name;
                break;
            }
    }
    if (!name && localFolder()) name = ProjectBookmarkStore::lastPathComponent(*localFolder());
    emit windowTitleChanged(windowTitle(name));
}

void AppState::performErrorRecovery() {
    // Read first, because the next two lines clear it together with the message.
    const auto recovery = status().errorRecovery();
    status().setErrorMessage(std::nullopt);
    status().setErrorRecoveryPair(std::nullopt);
    if (recovery == TRVErrorRecovery::chooseProjectFolder) {
        // Queued, so the dialog opens after the current event has been handled.
        QMetaObject::invokeMethod(
            this, [this] { chooseAndOpenLocalFolder(); }, Qt::QueuedConnection);
    }
}

// Can be called repeatedly: a sample site that is already linked and reachable is not added again.
void AppState::ensureSampleSiteLinked() {
    const auto site = installSampleSite();
    if (!site) return;
    const QString path = site->toLocalFile();
    const auto linked = projects().bookmarkForPath(path);
    // A copy installed again (the old one deleted) is linked again: the old
    // link names a folder that is gone.
    if (!linked || !m_folderAccess->isReachable(*linked)) {
        try {
            projects().add(*site, m_folderAccess);
        } catch (const BookmarkError &) {
            // Opening the sample site then says it couldn't be copied.
        }
    }
    // With other projects present the sample is put behind them, so a fresh link to it isn't taken
    // for the latest project. The bookmark is looked up again because it may have been added just
    // above.
    if (projects().projects().size() >= 2) {
        if (const auto bookmark = projects().bookmarkForPath(path)) projects().markOldest(bookmark->id);
    }
}

std::optional<ProjectBookmark> AppState::sampleSiteBookmark() {
    ensureSampleSiteLinked();
    const auto site = sampleSiteURL();
    if (!site) return std::nullopt;
    return projects().bookmarkForPath(site->toLocalFile());
}

void AppState::openSampleSite() {
    const auto bookmark = sampleSiteBookmark();
    const auto site = sampleSiteURL();
    if (!bookmark || !site) {
        status().setErrorMessage(QStringLiteral("The sample site couldn't be copied out of the app."));
        return;
    }
    openLinkedProject(*bookmark);
    // openLinkedProject can fail and leave another project open, so the home page is opened only
    // if the sample folder really is the current one.
    if (localFolder() && standardizedPath(*localFolder()) == standardizedPath(*site)) openSampleHomePage(*site);
}

void AppState::openSampleHomePage(const QUrl &sampleSite) {
    const QString home = QDir(sampleSite.toLocalFile()).filePath(QString::fromLatin1(kSampleSiteHomePage));
    // A sample without its home page still opens as a project, just with no file shown.
    if (!QFileInfo::exists(home)) return;
    RemoteFile entry;
    entry.name = QFileInfo(home).fileName();
    entry.path = home;
    selection().selectTreeItem(entry, true);
    startDetachedLater(
        [weak = QPointer<AppState>(this), entry]() -> QCoro::Task<> {
            if (weak) co_await weak->openFile(entry, true, true);
        },
        [weak = QPointer<AppState>(this)](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
}

// The folder access has to be closed first, since clearActiveProject drops the ID it is closed by.
void AppState::detachProject() {
    if (activeProjectID()) m_folderAccess->close(*activeProjectID());
    clearActiveProject();
}

// Resets the window's view of the project but leaves its bookmark and folder access alone.
// detachProject closes the access beforehand, and forgetProject ends it by removing the bookmark
// afterwards.
void AppState::clearActiveProject() {
    status().setStatusMessage(std::nullopt);
    previewServer().stop();
    fileWatcher().stop();
    setActiveProjectID(std::nullopt);
    setLocalFolder(std::nullopt);
    m_trees->setLocalChildren({});
    if (selection().treeSelectionIsLocal()) selection().clearTreeSelection();
    badges().setSyncStates({});
    badges().setRemoteSyncStates({});
    badges().setFolderSyncStates({});
    updateWindowTitle();
}

QList<OpenFile> AppState::localTabs() const {
    QList<OpenFile> list;
    for (const OpenFile &tab : tabs().openFiles())
        if (tab.source.isLocal()) list.append(tab);
    return list;
}

// With no unsaved local tab the project closes at once. Otherwise the user is asked, and after a
// successful save this method runs again: an edit made in the meantime brings the question back,
// and without one it reaches finishCloseProject.
void AppState::closeProject() {
    const QList<OpenFile> local = localTabs();
    const bool unsaved = std::any_of(local.begin(), local.end(), [](const OpenFile &t) { return t.isModified(); });
    if (!unsaved) {
        finishCloseProject();
        return;
    }
    const auto reportError = [weak = QPointer<AppState>(this)](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    };
    startDetached(
        [weak = QPointer<AppState>(this), reportError]() -> QCoro::Task<> {
            if (!weak) co_return;
            const WindowServices::SaveAnswer answer = co_await weak->askingWindow().askToSaveChangesLater();
            if (!weak) co_return;
            switch (answer) {
            case WindowServices::SaveAnswer::save:
                startDetachedLater(
                    [weak]() -> QCoro::Task<> {
                        if (!weak) co_return;
                        // A named action: GCC 12 destroys a lambda converted to a
                        // std::function argument inside co_await twice.
                        const bool saved = co_await weak->saveAllBeforeClose();
                        // A failed or declined save leaves the project open, with the edits still
                        // in their tabs.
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

// Closes the tabs without saving, so the question of unsaved edits must be settled before. The
// welcome window is asked for only when no server is connected.
void AppState::finishCloseProject() {
    closeLocalTabs();
    detachProject();
    if (!session().isConnected()) emit welcomeRequested();
}

void AppState::closeLocalTabs() {
    const QList<OpenFile> local = localTabs();
    if (local.isEmpty()) return;
    tabs().closeTabs(idsOf(local));
}

// Saves without asking, as part of switching folders. The IDs are collected first and the tabs
// closed together after the loop, so the list of documents doesn't change while it is walked.
void AppState::saveAndCloseLocalTabs() {
    QList<QUuid> ids;
    for (OpenDocument *document : tabs().documents()) {
        if (!document->source().isLocal()) continue;
        if (document->isText() && document->isModified()) {
            // Never converted without asking: a tab Latin-1 can't hold stays open.
            const QString text = document->text();
            const auto bytes = encodeText(text, document->encoding());
            if (bytes && writeLocalBytes(document->source().url(), *bytes))
                document->markSaved(text, std::nullopt, fileStamp(document->source().url()));
        }
        // Checked after the attempt to save: a tab whose text couldn't be encoded or written is
        // still modified and stays open, while unmodified ones are closed.
        if (!document->isModified()) ids.append(document->id());
    }
    tabs().closeTabs(ids);
}

// Removes the project from the window, the saved connections, the bookmarks and the stored
// sessions, in that order. The connections themselves are kept and merely lose their project.
void AppState::forgetProject(const QUuid &projectID) {
    // Removing the bookmark below ends the folder access.
    if (activeProjectID() == projectID) clearActiveProject();
    // A copy, since assigning a connection may change the stored list during the loop.
    const QList<ConnectionConfig> saved = connections().connections();
    for (const ConnectionConfig &c : saved)
        if (c.projectID == projectID) session().assignConnection(c, std::nullopt);
    projects().remove(projectID, m_folderAccess);
    sessionStore().forget(projectID);
}
