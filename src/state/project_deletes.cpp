/*
 * Removes an item from the disk or the server and then brings the window in line: its tabs close,
 * the cached tree state at or under the path goes, and the parent folder is listed again. Both
 * deletes start this clean-up only once the removal has succeeded, so a failure leaves tabs and
 * tree alone. The local delete runs straight through, while the server one is a coroutine that
 * must check after each wait that the window still exists.
 */
#include "state/project_deletes.h"

#include "platform/capture_failure.h"
#include "platform/path_containment.h"
#include "platform/safe_files.h"
#include "platform/unique_fd.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "state/project_paths.h"
#include "state/remote_file_ops.h"
#include "transfer/transfer_log.h"
#include "tree/path_keyed_maps.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <exception>

#include <sys/stat.h>

namespace {

// Closes the matching tabs in one change of the tab list. A tab with unsaved
// edits stays open with its text, as when its file goes outside the app.
void closeMatchingTabs(AppState &window, const std::function<bool(const OpenFile &)> &matches) {
    QList<QUuid> closing;
    for (const OpenFile &tab : window.tabs().openFiles())
        if (matches(tab) && !tab.isModified()) closing.append(tab.id);
    window.tabs().closeTabs(closing);
}

// Writes the set back only when something was erased, so a path that was never expanded causes no
// change.
void forgetExpansionAtOrUnder(AppState &window, const QString &path) {
    QSet<QString> expanded = window.trees().expanded();
    if (erasePathsAtOrUnder(expanded, path)) window.trees().setExpanded(std::move(expanded));
}

// The form in which the client sends a server path, for comparing folders.
QString sentForm(const QString &path) { return QDir::cleanPath(normalizeRemotePath(path.trimmed())); }

} // namespace

bool deleteProjectItem(AppState &window, const QString &path, const TrashRefusalAnswer &whenTrashRefuses,
                       const TrashMover &trash) {
    const QUrl url = resolveProjectPath(window, path);
    const auto &folder = window.localFolder();
    if (!folder) throw TRVFileOpError::noProject();
    const QString root = standardizedPath(*folder);
    const QString item = standardizedPath(url);
    if (item == root) throw TRVFileOpError::outsideProject(path);
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is missing still counts as found and
    // can be deleted.
    if (::lstat(QFile::encodeName(item).constData(), &st) != 0) throw TRVFileOpError::notFound(path);
    // What goes is the entry itself, so its folder must lie in the project: a
    // link elsewhere that leads to the project folder resolves to it, but
    // isn't part of it.
    const auto resolvedRoot = resolvedLocalPath(root);
    // Only the parent is resolved. For /p/a/link leading to /etc the check sees /p/a, so the link
    // can be deleted; resolving the link itself would test /etc and refuse it.
    const auto resolvedFolder = resolvedLocalPath(QFileInfo(item).path());
    if (!resolvedRoot || !resolvedFolder || !isInsideResolvedFolder(*resolvedRoot, *resolvedFolder, true))
        throw TRVFileOpError::outsideProject(path);

    const TrashOutcome trashed = trash(item);
    if (!trashed.moved) {
        // A refusal by the caller ends here, before any tab or listing is touched.
        if (!whenTrashRefuses(path)) return false;
        // Removed from its folder opened beneath the project: a folder on the
        // way swapped for a link since the check can't lead the removal out.
        errno = 0;
        const UniqueFd parent(openProjectFolderBeneath(*folder, *resolvedFolder, false, path));
        if (!parent || !removeTreeNoFollowAt(parent.get(), QFile::encodeName(QFileInfo(item).fileName()))) {
            // errno was cleared before the attempt, so a step that fails without setting it is
            // reported as EIO and not with the reason of some earlier call.
            const QString reason = QString::fromLocal8Bit(std::strerror(errno ? errno : EIO));
            throw TRVFileOpError::failed(QStringLiteral("Couldn't delete %1: %2").arg(path, reason));
        }
        TransferLog::shared().append(
            QStringLiteral("⚠ %1 couldn't be moved to the Trash; it was deleted for good.").arg(path));
    }

    closeTabsForDeletedLocalItem(window, item);
    RemoteListing listings = window.trees().localChildren();
    // Drops the listings kept for the item and for folders under it. A plain file usually has
    // none, and then the tree isn't set again.
    if (eraseKeysAtOrUnder(listings, item)) window.trees().setLocalChildren(std::move(listings));
    forgetExpansionAtOrUnder(window, item);
    ThumbnailMap thumbnails = window.trees().thumbnails();
    if (eraseKeysAtOrUnder(thumbnails, item)) window.trees().setThumbnails(std::move(thumbnails));
    // The item's entry also stands in its parent's listing, which the erasing above doesn't reach;
    // reading that folder again takes it out.
    window.trees().loadLocalFolder(QFileInfo(item).path());
    // Comes after the tabs have closed, so that the session is recorded without them.
    window.tabs().recordSession();
    window.status().setStatusMessage(QStringLiteral("Deleted ") + QFileInfo(item).fileName());
    return true;
}

// The path is taken by value because the coroutine reads it after its first wait, when a caller's
// string could be gone.
QCoro::Task<> deleteRemoteItem(AppState &window, QString path, bool isFolder) {
    const FileTransferClientPtr client = window.session().client();
    if (!client) throw TRVFileOpError::notConnected();
    const auto &connection = window.session().activeConnection();
    // Compared in one form, so that different spellings of the root are all refused: "/www/" and
    // "/www/a/.." both become "/www".
    if (connection && sentForm(path) == sentForm(connection->remotePath))
        throw TRVFileOpError::failed(QStringLiteral("The connection's root folder can't be deleted."));

    QPointer<AppState> self(&window);
    std::exception_ptr failure;
    if (isFolder)
        co_await captureFailure(client->removeDirectory(path), failure);
    else
        co_await captureFailure(client->deleteFile(path), failure);
    // Looked at before the window is, so a refusal by the server is reported with its reason even
    // if the window closed meanwhile.
    if (failure)
        throw TRVFileOpError::failed(QStringLiteral("Couldn't delete %1. %2").arg(path, remoteFailureReason(failure)));
    // The server has already deleted the item here; what fails is the rest of the operation.
    if (!self) throw TRVFileOpError::failed(QStringLiteral("The window closed before the operation finished."));

    // The client was sent the caller's spelling; the tabs and the tree's maps are searched with
    // the normalized one.
    const QString item = normalizeRemotePath(path);
    closeTabsForDeletedRemoteItem(*self, item);
    RemoteListing listings = self->trees().children();
    if (eraseKeysAtOrUnder(listings, item)) self->trees().setChildren(std::move(listings));
    forgetExpansionAtOrUnder(*self, item);
    co_await self->serverTree().loadRemoteFolder(remoteParentFolder(item));
    if (!self) co_return; // deleted; the window that would show it is gone
    self->status().setStatusMessage(QStringLiteral("Deleted ") + remoteItemName(item));
}

// The path must come in already standardized, as only the tab's side is brought into that form
// here.
void closeTabsForDeletedLocalItem(AppState &window, const QString &path) {
    closeMatchingTabs(window, [&](const OpenFile &tab) {
        return tab.source.isLocal() && isSameOrDescendantPath(standardizedPath(tab.source.url()), path);
    });
}

// Neither side is converted here, so the caller passes a normalized path, as deleteRemoteItem
// does.
void closeTabsForDeletedRemoteItem(AppState &window, const QString &path) {
    closeMatchingTabs(window, [&](const OpenFile &tab) {
        return tab.source.isRemote() && isSameOrDescendantPath(tab.source.path(), path);
    });
}
