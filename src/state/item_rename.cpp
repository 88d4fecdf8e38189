/*
 * Renames an item on disk or on the server and then brings every path the window holds into line
 * with the new name. renameItem() settles the name, has renameLocalItem() or renameOnServer() do
 * the rename, and stops there if it fails, so the window's state is rewritten only for a rename
 * that happened. followMovedItem() then rewrites tabs, expanded folders and selection and drops
 * the caches kept under the old path, after which the affected folders are listed again. That
 * order matters, as the folders to list are found by their new paths.
 */
#include "state/item_rename.h"

#include "platform/capture_failure.h"
#include "platform/fs_ops.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/project_paths.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "tree/item_names.h"
#include "tree/path_keyed_maps.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <exception>

namespace {

QString existsText(const QString &name, const QString &parent) {
    return QStringLiteral("%1 already exists in %2.").arg(name, parent);
}

void failLocalRename(AppState &window, const QString &reason) {
    const auto error = std::make_exception_ptr(TRVFileOpError::failed(reason));
    window.status().setErrorMessage(window.session().reportTransferError(QStringLiteral("Rename failed"), error, false));
}

// Names are compared exactly, so "Index.html" doesn't clash with "index.html" in a server listing.
bool hasName(const RemoteFileList &entries, const QString &name) {
    for (const RemoteFile &entry : entries)
        if (entry.name == name) return true;
    return false;
}

} // namespace

bool renameLocalItem(AppState &window, const QString &oldPath, const QString &newPath) {
    const QString name = lastPathComponent(newPath);
    const QString parent = parentPath(newPath);
    // In the project, the renames act by name in the folder opened beneath it.
    std::optional<UniqueFd> folder;
    // One descriptor serves as both the old and the new folder, so it is opened only when the
    // parents are equal; otherwise the renames below go by full path.
    if (parentPath(oldPath) == parent) {
        try {
            folder = openTreeFolderBeneath(window.localFolder(), parent);
        } catch (const TRVFileOpError &) {
            window.status().setErrorMessage(
                window.session().reportTransferError(QStringLiteral("Rename failed"), std::current_exception(), false));
            return false;
        }
        // No value means renaming by path; a value with an empty descriptor means the open failed,
        // and errno tells why.
        if (folder && !*folder) {
            failLocalRename(window, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    // Used for the plain rename, both steps of a case change and the way back. `error` may be null
    // when the reason isn't wanted.
    const auto rename = [&](const QString &from, const QString &to, QString *error) {
        if (!folder) return renameNoReplace(from, to, error);
        return renameNoReplaceAt(folder->get(), QFile::encodeName(lastPathComponent(from)), folder->get(),
                                 QFile::encodeName(lastPathComponent(to)), error);
    };
    QString reason;
    if (existsNoFollow(newPath)) {
        // Only another spelling of the item itself (a case-insensitive folder)
        // may be renamed onto; it goes through a free name, as renaming a file
        // onto itself does nothing.
        if (oldPath.compare(newPath, Qt::CaseInsensitive) != 0 || !isSameFileNoFollow(oldPath, newPath)) {
            window.status().setErrorMessage(existsText(name, parent));
            return false;
        }
        // For "Logo.png" to "logo.png" the item goes first to a hidden name with 32 random hex
        // digits, then to "logo.png". The step lies in the same folder, so both renames stay
        // within it.
        const QString step = childPath(parent, QStringLiteral(".corvallo-rename-") + QUuid::createUuid().toString(QUuid::Id128));
        if (rename(oldPath, step, &reason) != NoReplaceRename::renamed) {
            // The reason can be empty when the step name already exists, as that is an outcome of
            // its own and not a failure with a text.
            failLocalRename(window, reason.isEmpty() ? QStringLiteral("A temporary name was taken.") : reason);
            return false;
        }
        const NoReplaceRename done = rename(step, newPath, &reason);
        if (done == NoReplaceRename::renamed) return true;
        // The second step failed, so the item gets its old name back instead of staying under the
        // temporary one. No error is collected, which keeps `reason` for the message below.
        rename(step, oldPath, nullptr);
        if (done == NoReplaceRename::targetExists) {
            window.status().setErrorMessage(existsText(name, parent));
        } else {
            failLocalRename(window, reason);
        }
        return false;
    }
    // The name was free a moment ago but may have been taken since, so targetExists is still
    // handled here.
    switch (rename(oldPath, newPath, &reason)) {
    case NoReplaceRename::renamed: return true;
    case NoReplaceRename::targetExists: window.status().setErrorMessage(existsText(name, parent)); return false;
    case NoReplaceRename::failed: failLocalRename(window, reason); return false;
    }
    return false;
}

QCoro::Task<bool> renameOnServer(AppState &window, RemoteFile item, QString parent, QString name, QString newPath) {
    const FileTransferClientPtr client = window.session().client();
    if (!client) {
        window.status().setErrorMessage(TransferError::notConnected().userText());
        co_return false;
    }
    QPointer<AppState> self(&window);
    // value() gives an empty list for a folder that was not listed, which looks the same as an
    // empty folder. Both cases therefore ask the server below.
    const RemoteFileList cached = window.trees().children().value(parent);
    if (!cached.isEmpty()) {
        if (hasName(cached, name)) {
            window.status().setErrorMessage(existsText(name, parent));
            co_return false;
        }
    } else {
        // FTP servers replace an existing file on RNTO, so the server isn't
        // left to decide: its listing of the folder is read first.
        std::exception_ptr failure;
        RemoteFileList listed;
        // The exception is caught into `failure` instead of leaving the coroutine, so the window
        // can be checked before anything is reported on it.
        co_await captureFailure(client->list(parent), listed, failure);
        if (!self) co_return false;
        if (failure) {
            self->status().setErrorMessage(self->session().reportTransferError(QStringLiteral("Rename failed"), failure, false));
            co_return false;
        }
        if (hasName(listed, name)) {
            self->status().setErrorMessage(existsText(name, parent));
            co_return false;
        }
    }
    // The listing only shows what was there when it was read; the rename can still be refused by
    // the server, and that is reported like any other failure.
    std::exception_ptr failure;
    co_await captureFailure(client->rename(item.path, newPath), failure);
    if (!self) co_return false;
    if (failure) {
        self->status().setErrorMessage(self->session().reportTransferError(QStringLiteral("Rename failed"), failure, false));
        co_return false;
    }
    co_return true;
}

void rebaseOpenFiles(AppState &window, const QString &oldPath, const QString &newPath, bool isLocal) {
    // Each moved tab's document goes with its file, in place: its text, history and edits stay.
    for (OpenDocument *document : window.tabs().documents()) {
        const FileSource &source = document->source();
        // The same path can exist on disk and on the server, so a tab on the other side must be
        // left alone.
        if (source.isLocal() != isLocal) continue;
        std::optional<QString> moved;
        if (isLocal) {
            // The path is tried as the tab holds it, then in its standardized form, so a file
            // opened under another spelling of the same path is also found.
            moved = rebasedPath(source.url().path(), oldPath, newPath);
            if (!moved) moved = rebasedPath(standardizedPath(source.url()), oldPath, newPath);
        } else {
            moved = rebasedPath(source.path(), oldPath, newPath);
        }
        // No result means the file is neither the item nor inside it. With /p/a renamed to /p/b,
        // /p/a/x.css becomes /p/b/x.css and /p/c.css is skipped.
        if (!moved) continue;
        document->moveTo(isLocal ? FileSource::local(QUrl::fromLocalFile(*moved)) : FileSource::remote(*moved),
                         lastPathComponent(*moved));
    }
}

void rebaseExpanded(AppState &window, const QString &oldPath, const QString &newPath) {
    // One set of expanded folders is used for both trees, so no side is passed in.
    const QList<QString> moved = rebasePaths(window.trees().expanded(), oldPath, newPath);
    window.trees().setExpanded(QSet<QString>(moved.begin(), moved.end()));
}

void rebaseTreeSelection(AppState &window, const QString &oldPath, const QString &newPath, bool isLocal) {
    const auto &folder = window.selectedFolder();
    if (folder && folder->isLocal == isLocal)
        if (const auto moved = rebasedPath(folder->path, oldPath, newPath))
            window.setSelectedFolder(TRVFolderSelection{*moved, isLocal});

    TreeSelection &selection = window.selection();
    // The selection belongs to one tree at a time; if that is the other tree, none of its paths
    // can refer to this item.
    if (selection.treeSelectionIsLocal() != isLocal || selection.treeSelectionPaths().isEmpty()) return;
    const QList<QString> paths = rebasePaths(selection.treeSelectionPaths(), oldPath, newPath);
    RemoteFileList files = selection.treeSelectionFiles();
    // Each selected file carries its own path and name beside the set of paths, so both must
    // change together or the two would name different items.
    for (RemoteFile &file : files) {
        if (const auto moved = rebasedPath(file.path, oldPath, newPath)) {
            file.path = *moved;
            file.name = lastPathComponent(*moved);
        }
    }
    // The anchor is rewritten only when it lies at or under the old path; otherwise it is put back
    // unchanged.
    std::optional<QString> anchor = selection.treeSelectionAnchor();
    if (anchor)
        if (const auto moved = rebasedPath(*anchor, oldPath, newPath)) anchor = *moved;
    selection.setTreeSelectionPaths(QSet<QString>(paths.begin(), paths.end()));
    selection.setTreeSelectionFiles(std::move(files));
    selection.setTreeSelectionAnchor(std::move(anchor));
}

// Badges are dropped, not carried over to the new path. Local items have two maps, one for items
// and one for folders, while the server side has one.
void forgetSyncStates(AppState &window, const QString &oldPath, bool isLocal) {
    SyncBadges &badges = window.badges();
    if (isLocal) {
        SyncStateMap states = badges.syncStates();
        // The work is done on a copy, which is set back only if something was erased, so an
        // unaffected map isn't set again.
        if (eraseKeysAtOrUnder(states, oldPath)) badges.setSyncStates(std::move(states));
        SyncStateMap folders = badges.folderSyncStates();
        if (eraseKeysAtOrUnder(folders, oldPath)) badges.setFolderSyncStates(std::move(folders));
    } else {
        SyncStateMap states = badges.remoteSyncStates();
        if (eraseKeysAtOrUnder(states, oldPath)) badges.setRemoteSyncStates(std::move(states));
    }
}

void followMovedItem(AppState &window, const QString &oldPath, const QString &newPath, bool isLocal) {
    rebaseOpenFiles(window, oldPath, newPath, isLocal);
    rebaseExpanded(window, oldPath, newPath);
    rebaseTreeSelection(window, oldPath, newPath, isLocal);
    forgetSyncStates(window, oldPath, isLocal);
    ProjectTrees &trees = window.trees();
    // Thumbnails are erased for either side; only the listings below are chosen by `isLocal`.
    ThumbnailMap thumbnails = trees.thumbnails();
    if (eraseKeysAtOrUnder(thumbnails, oldPath)) trees.setThumbnails(std::move(thumbnails));
    if (isLocal) {
        RemoteListing listings = trees.localChildren();
        // For /p/a this drops the listings of /p/a and /p/a/img but not that of /p, which still
        // shows the old name until the caller loads it again.
        if (eraseKeysAtOrUnder(listings, oldPath)) trees.setLocalChildren(std::move(listings));
    } else {
        RemoteListing listings = trees.children();
        if (eraseKeysAtOrUnder(listings, oldPath)) trees.setChildren(std::move(listings));
    }
}

QCoro::Task<> listExpandedLocalFoldersUnder(AppState &window, const QString &path) {
    ProjectTrees &trees = window.trees();
    // Call this after the expanded set has been rewritten, or no folder under the new path will be
    // found.
    QStringList folders;
    for (const QString &folder : trees.expanded())
        if (isSameOrDescendantPath(folder, path)) folders.append(folder);
    // This isn't a coroutine itself: `path` is read only before the return, so a reference is
    // enough.
    return trees.loadLocalFolders(std::move(folders));
}

QCoro::Task<> renameItem(AppState &window, RemoteFile item, bool isLocal, QString typedName) {
    const QString name = trimmedItemName(typedName);
    // Ends without a message, since nothing was asked for. The typed name is trimmed first, so
    // "a.css " for "a.css" also ends here.
    if (name.isEmpty() || isSameItemName(name, item.name)) co_return;
    if (const auto refusal = invalidItemNameMessage(name)) {
        window.status().setErrorMessage(*refusal);
        co_return;
    }
    const QString oldPath = item.path;
    const QString parent = parentPath(oldPath);
    const QString newPath = childPath(parent, name);
    QPointer<AppState> self(&window);
    if (isLocal) {
        if (!renameLocalItem(window, oldPath, newPath)) co_return;
    } else {
        const bool renamed = co_await renameOnServer(window, item, parent, name, newPath);
        // `self` is tested first because the window may have closed while the server was
        // answering.
        if (!self || !renamed) co_return;
    }

    followMovedItem(*self, oldPath, newPath, isLocal);
    if (isLocal) {
        // The listings arrive from a worker; the rename is done meanwhile.
        QCoro::Task<> listings = self->trees().loadLocalFolder(parent);
        // Both loads are started before either is awaited, so the session and the status line
        // below don't wait for them.
        QCoro::Task<> under = listExpandedLocalFoldersUnder(*self, newPath);
        self->tabs().recordSession();
        self->status().setStatusMessage(QStringLiteral("Renamed %1 to %2").arg(item.name, name));
        // Awaited only so that the task ends when the listings have arrived; the window isn't used
        // afterwards.
        co_await std::move(listings);
        co_await std::move(under);
        co_return;
    } else {
        co_await self->serverTree().loadRemoteFolder(parent);
        if (!self) co_return;
        // A copy, because the expanded set can change while the loop waits for the server.
        const QSet<QString> open = self->trees().expanded();
        for (const QString &folder : open) {
            if (!isSameOrDescendantPath(folder, newPath)) continue;
            co_await self->serverTree().loadRemoteFolder(folder);
            // The window can close during any of these loads, so it is checked after each one
            // before the next folder is asked for.
            if (!self) co_return;
        }
    }
    self->tabs().recordSession();
    self->status().setStatusMessage(QStringLiteral("Renamed %1 to %2").arg(item.name, name));
}
