/*
 * Makes a copy of one item beside the original under a free "copy" name. The name is chosen first,
 * against the known siblings and, locally, the disk as well. A local copy then runs on a worker
 * that shares its state with the waiting coroutine, while a server copy lists the folder,
 * downloads the bytes and uploads them under the new name. duplicateItem adds the new listing and
 * the status text; the two side-specific functions hand back the name, or none.
 */
#include "state/item_duplicate.h"

#include "platform/capture_failure.h"
#include "platform/fs_ops.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "state/file_copy_work.h"
#include "state/project_paths.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "tree/item_names.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/window_status.h"

#include <QFile>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <exception>

namespace {

// Tries the exact name first, then compares composed forms, so "é" stored as one character and "é"
// stored as "e" plus a combining accent count as the same name.
bool taken(const QSet<QString> &siblings, const QString &name) {
    if (siblings.contains(name)) return true;
    const QString composed = name.normalized(QString::NormalizationForm_C);
    for (const QString &sibling : siblings)
        if (sibling.normalized(QString::NormalizationForm_C) == composed) return true;
    return false;
}

QString duplicateName(const QString &name, bool isFolder, const std::function<bool(const QString &)> &isTaken) {
    QString base = name;
    QString suffix;
    if (!isFolder) {
        const QString extension = pathExtension(name);
        if (!extension.isEmpty()) {
            // Cuts off the extension and its dot: "index.html" has 10 characters and an extension
            // of 4, so the first 5 stay as "index" and the suffix becomes ".html". A folder named
            // "v1.2" skips this and becomes "v1.2 copy".
            base = name.left(name.size() - extension.size() - 1);
            suffix = u'.' + extension;
        }
    }
    QString candidate = base + QStringLiteral(" copy") + suffix;
    // The first candidate has no number, so counting starts at 2. The loop ends only when isTaken
    // lets a name through.
    for (qint64 n = 2; isTaken(candidate); ++n) candidate = base + QStringLiteral(" copy %1").arg(n) + suffix;
    return candidate;
}

QSet<QString> namesOf(const RemoteFileList &entries) {
    QSet<QString> names;
    for (const RemoteFile &entry : entries) names.insert(entry.name);
    return names;
}

void reportDuplicateFailure(AppState &window, const std::exception_ptr &error) {
    window.status().setErrorMessage(window.session().reportTransferError(QStringLiteral("Duplicate failed"), error, true));
}

} // namespace

QString localDuplicateName(const QString &name, bool isFolder, const QSet<QString> &siblings, const QString &parent) {
    return duplicateName(name, isFolder, [&](const QString &candidate) {
        // The cached listing can lag behind the folder, so the disk is asked too.
        return taken(siblings, candidate) || existsNoFollow(childPath(parent, candidate));
    });
}

QString remoteDuplicateName(const QString &name, bool isFolder, const QSet<QString> &siblings) {
    // Only the given siblings are checked, so the answer is as fresh as the caller's listing;
    // duplicateRemote lists the folder just before.
    return duplicateName(name, isFolder, [&](const QString &candidate) { return taken(siblings, candidate); });
}

QCoro::Task<std::optional<QString>> duplicateLocal(AppState &window, RemoteFile item, QString parent, bool *stopped) {
    if (stopped) *stopped = false;
    // A folder that isn't in the cache yields an empty set, and then the check on disk alone
    // decides.
    const QSet<QString> siblings = namesOf(window.trees().localChildren().value(parent));
    const QString name = localDuplicateName(item.name, item.isDirectory, siblings, parent);
    // In the project, copied by name in the folder opened beneath it.
    std::optional<UniqueFd> folder;
    // The source and the copy are both named relative to one folder descriptor, which works only
    // when parent is the item's own folder. Otherwise folder stays empty and the copy goes by full
    // paths.
    if (parentPath(item.path) == parent) {
        try {
            folder = openTreeFolderBeneath(window.localFolder(), parent);
        } catch (const TRVFileOpError &) {
            reportDuplicateFailure(window, std::current_exception());
            co_return std::nullopt;
        }
        // The optional can hold a descriptor that failed to open, which is a different case from
        // holding none. errno is read before other calls can change it.
        if (folder && !*folder) {
            reportDuplicateFailure(window, std::make_exception_ptr(TRVFileOpError::failed(
                                               QString::fromLocal8Bit(std::strerror(errno)))));
            co_return std::nullopt;
        }
    }
    // The copy runs on a worker; the window shows its progress and can stop it.
    struct Copy {
        std::optional<UniqueFd> folder;
        NoReplaceRename copied = NoReplaceRename::failed;
        QString reason;
        bool stopped = false;
    };
    // Shared because the worker writes it and this coroutine reads it afterwards. The lambda holds
    // its own reference, so the state doesn't depend on this coroutine's frame.
    auto copy = std::make_shared<Copy>();
    copy->folder = std::move(folder);
    QPointer<AppState> self(&window);
    const QString from = item.path;
    const QString to = childPath(parent, name);
    std::function<void(TRVCopyControl &)> work = [copy, from, to, name](TRVCopyControl &control) {
        if (!copy->folder)
            copy->copied = copyNoReplace(from, to, &copy->reason, &control);
        else
            copy->copied = copyNoReplaceAt(copy->folder->get(), QFile::encodeName(lastPathComponent(from)),
                                           copy->folder->get(), QFile::encodeName(name), from, &copy->reason, &control);
        // A stop that arrives after the copy was finished doesn't count: the copy exists, and its
        // name is returned as usual.
        copy->stopped = copy->copied != NoReplaceRename::renamed && control.stop;
        // The descriptor is closed here, with the copy.
        copy->folder.reset();
    };
    const QPointer<WindowStatus> status(&window.status());
    co_await runCopyWork(status, std::move(work));
    if (!self) co_return std::nullopt;
    if (copy->copied == NoReplaceRename::renamed) co_return name;
    // The name was free when chosen, but something may have taken it since. The copy doesn't
    // replace it, and this text becomes the reason.
    if (copy->copied == NoReplaceRename::targetExists)
        copy->reason = QStringLiteral("%1 already exists in %2.").arg(name, parent);
    // Tested before the failure report, so a copy the user stopped gives a status text and no
    // error.
    if (copy->stopped) {
        if (stopped) *stopped = true;
        self->status().setStatusMessage(QStringLiteral("Stopped duplicating %1: nothing was copied").arg(item.name));
        co_return std::nullopt;
    }
    reportDuplicateFailure(*self, std::make_exception_ptr(TRVFileOpError::failed(copy->reason)));
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> duplicateRemote(AppState &window, RemoteFile item, QString parent) {
    const FileTransferClientPtr client = window.session().client();
    if (!client) {
        window.status().setErrorMessage(TransferError::notConnected().userText());
        co_return std::nullopt;
    }
    if (item.isDirectory) co_return std::nullopt;
    QPointer<AppState> self(&window);
    // Set before the first request and cleared after captureFailure, ahead of the failure test, so
    // an error doesn't leave the window busy.
    window.status().setIsBusy(true);
    std::optional<QString> name;
    // Lists the folder for a free name, then copies the file's bytes there.
    const auto copy = [&]() -> QCoro::Task<> {
        RemoteFileList listing = co_await client->list(parent);
        if (!self) co_return;
        sortFoldersFirstByName(listing);
        // Takes the current listings, replaces this folder's entry and hands the whole set back,
        // so the tree shows the same listing the name is chosen from.
        RemoteListing listings = self->trees().children();
        listings.insert(parent, listing);
        self->trees().setChildren(std::move(listings));
        const QString candidate = remoteDuplicateName(item.name, false, namesOf(listing));
        const QByteArray bytes = co_await client->download(item.path);
        // If the window went away during the download, nothing is uploaded.
        if (!self) co_return;
        co_await client->upload(bytes, childPath(parent, candidate));
        // Assigned only once the upload has returned, so a failed upload leaves name empty.
        name = candidate;
    };
    std::exception_ptr failure;
    co_await captureFailure(copy(), failure);
    if (!self) co_return std::nullopt;
    self->status().setIsBusy(false);
    if (failure) {
        reportDuplicateFailure(*self, failure);
        co_return std::nullopt;
    }
    co_return name;
}

QCoro::Task<> duplicateItem(AppState &window, RemoteFile item, bool isLocal) {
    const QString parent = parentPath(item.path);
    QPointer<AppState> self(&window);
    std::optional<QString> name;
    if (isLocal) {
        name = co_await duplicateLocal(window, item, parent);
        // No name means there is no copy to list or announce; a failure or stop has already set
        // its own text.
        if (!self || !name) co_return;
        co_await self->trees().loadLocalFolder(parent);
        if (!self) co_return;
    } else {
        name = co_await duplicateRemote(window, item, parent);
        if (!self || !name) co_return;
        co_await self->serverTree().loadRemoteFolder(parent);
        if (!self) co_return;
    }
    self->status().setStatusMessage(QStringLiteral("Duplicated %1 as %2").arg(item.name, *name));
}
