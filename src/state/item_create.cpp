/*
 * Creates folders and files from a typed name, in the project or, for folders, on the server too.
 * A name is checked first, then the item is made, its parent folder is expanded and listed again,
 * and the status text tells the result. The helpers that return false or nothing have set the
 * error text themselves, unless the window went away, so callers just stop. Local items are
 * created relative to an opened parent folder where there is one, which keeps the check and the
 * creation on the same folder.
 */
#include "state/item_create.h"

#include "platform/capture_failure.h"
#include "platform/fs_ops.h"
#include "platform/path_containment.h"
#include "platform/unique_fd.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "platform/command_error.h"
#include "state/project_paths.h"
#include "state/tree_opening.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "tree/item_names.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString existsText(const QString &path) {
    return QStringLiteral("%1 already exists in %2.").arg(lastPathComponent(path), parentPath(path));
}

bool listed(const RemoteFileList &entries, const QString &name) {
    for (const RemoteFile &entry : entries)
        if (isSameItemName(entry.name, name)) return true;
    return false;
}

// Counts up from 1 until a candidate is free. The listing can be missing or behind the disk, so
// local folders are checked on disk as well; for server folders that check is off, as their paths
// don't belong to this computer. If "untitled folder" is taken, the next try is "untitled folder
// 2".
QString firstFreeName(const RemoteFileList &siblings, const QString &folder, bool checkDisk,
                      const std::function<QString(int)> &candidate) {
    for (int n = 1;; ++n) {
        const QString name = candidate(n);
        if (listed(siblings, name)) continue;
        if (checkDisk && existsNoFollow(childPath(folder, name))) continue;
        return name;
    }
}

// The trimmed name, or none with the error text set.
std::optional<QString> checkedNewName(AppState &window, const QString &typed, const QString &emptyText) {
    const QString name = trimmedItemName(typed);
    if (name.isEmpty()) {
        window.status().setErrorMessage(emptyText);
        return std::nullopt;
    }
    if (const auto refusal = invalidItemNameMessage(name)) {
        window.status().setErrorMessage(*refusal);
        return std::nullopt;
    }
    return name;
}

// The set is copied, extended and set back whole, so folders that are already open stay open.
void expand(AppState &window, const QString &folder) {
    QSet<QString> open = window.trees().expanded();
    open.insert(folder);
    window.trees().setExpanded(std::move(open));
}

} // namespace

// The selected tab's folder wins, then the project folder, then the connection's remote path. A
// remote tab counts only while connected; with the connection lost, the project folder is used
// instead.
std::optional<TRVFolderSelection> newFolderTarget(const AppState &window) {
    const auto tab = window.tabs().selectedFile();
    const bool connected = window.session().isConnected();
    if (tab && tab->source.isLocal()) return TRVFolderSelection{parentPath(tab->source.url().toLocalFile()), true};
    if (tab && tab->source.isRemote() && connected) return TRVFolderSelection{parentPath(tab->source.path()), false};
    if (window.localFolder()) return TRVFolderSelection{window.localFolder()->toLocalFile(), true};
    if (connected && window.session().activeConnection())
        return TRVFolderSelection{window.session().activeConnection()->remotePath, false};
    return std::nullopt;
}

// Unlike for folders, a server tab is passed over here, because new files are only made locally.
std::optional<QString> newFileTarget(const AppState &window) {
    const auto tab = window.tabs().selectedFile();
    if (tab && tab->source.isLocal()) return parentPath(tab->source.url().toLocalFile());
    if (window.localFolder()) return window.localFolder()->toLocalFile();
    return std::nullopt;
}

QString uniqueFolderName(const AppState &window, const QString &folder, bool isLocal) {
    const RemoteListing &listings = isLocal ? window.trees().localChildren() : window.trees().children();
    return firstFreeName(listings.value(folder), folder, isLocal, [](int n) {
        return n == 1 ? QStringLiteral("untitled folder") : QStringLiteral("untitled folder %1").arg(n);
    });
}

QString uniqueFileName(const AppState &window, const QString &folder) {
    return firstFreeName(window.trees().localChildren().value(folder), folder, true, [](int n) {
        return n == 1 ? QStringLiteral("untitled.html") : QStringLiteral("untitled %1.html").arg(n);
    });
}

bool createLocalFolder(AppState &window, const QString &path) {
    // This gives the clear message early; the EEXIST case below covers an item that appears
    // between this check and the creation.
    if (existsNoFollow(path)) {
        window.status().setErrorMessage(existsText(path));
        return false;
    }
    // In the project, made by name in its folder opened beneath it.
    std::optional<UniqueFd> parent;
    try {
        parent = openTreeFolderBeneath(window.localFolder(), parentPath(path));
    } catch (const TRVFileOpError &) {
        window.status().setErrorMessage(window.session().reportTransferError(QStringLiteral("Couldn't create the folder"),
                                                                             std::current_exception(), true));
        return false;
    }
    // With an opened parent, the folder is made by its bare name inside it; without one, by its
    // full path. The process's umask narrows the mode 0777.
    const bool made = parent ? *parent && ::mkdirat(parent->get(), QFile::encodeName(lastPathComponent(path)).constData(), 0777) == 0
                             : ::mkdir(QFile::encodeName(path).constData(), 0777) == 0;
    if (made) return true;
    // Read at once, since a later call may overwrite errno.
    const int code = errno;
    if (code == EEXIST) {
        window.status().setErrorMessage(existsText(path));
        return false;
    }
    // The system's error text is wrapped as an exception so that it goes through the same
    // reporting as other failures.
    const auto error = std::make_exception_ptr(TRVFileOpError::failed(QString::fromLocal8Bit(std::strerror(code))));
    window.status().setErrorMessage(window.session().reportTransferError(QStringLiteral("Couldn't create the folder"), error, true));
    return false;
}

QCoro::Task<bool> createRemoteFolder(AppState &window, QString path, QString parent, QString name) {
    if (!window.session().client()) {
        window.status().setErrorMessage(TransferError::notConnected().userText());
        co_return false;
    }
    // Only a listing that is already loaded is searched, which saves a trip to the server. If the
    // parent isn't listed, the server's answer to the request decides.
    if (window.trees().children().contains(parent)) {
        for (const RemoteFile &entry : window.trees().children().value(parent)) {
            if (entry.name == name) {
                window.status().setErrorMessage(QStringLiteral("%1 already exists in %2.").arg(name, parent));
                co_return false;
            }
        }
    }
    QPointer<AppState> self(&window);
    window.status().setIsBusy(true);
    std::exception_ptr failure;
    // The failure is kept rather than thrown, so the busy state set above is cleared after success
    // and failure alike.
    co_await captureFailure(window.session().retryingMakeDirectory(path), failure);
    // The window reference may be dead after the wait, so from here on only the guarded pointer is
    // used.
    if (!self) co_return false;
    self->status().setIsBusy(false);
    if (failure) {
        self->status().setErrorMessage(
            self->session().reportTransferError(QStringLiteral("Couldn't create the folder"), failure, true));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> newFolder(AppState &window, QString parent, bool isLocal, QString typedName) {
    const auto name = checkedNewName(window, typedName, QStringLiteral("The folder name can't be empty."));
    if (!name) co_return;
    const QString path = childPath(parent, *name);
    QPointer<AppState> self(&window);
    if (isLocal) {
        if (!createLocalFolder(window, path)) co_return;
        expand(window, parent);
        co_await window.trees().loadLocalFolder(parent);
        if (!self) co_return;
    } else {
        const bool created = co_await createRemoteFolder(window, path, parent, *name);
        // No message is needed here: the call above has set one if the window still exists.
        if (!self || !created) co_return;
        expand(*self, parent);
        co_await self->serverTree().loadRemoteFolder(parent);
        if (!self) co_return;
    }
    self->status().setStatusMessage(QStringLiteral("Created folder %1 in %2").arg(*name, parent));
}

QCoro::Task<> newFile(AppState &window, QString typedName, QString folder) {
    const auto name = checkedNewName(window, typedName, QStringLiteral("The file name can't be empty."));
    if (!name) co_return;
    const QString path = childPath(folder, *name);
    // Its folder lies in the project as the file system reaches it, links
    // followed; the name itself holds no "/".
    const QString outsideText = QStringLiteral("New files can only be created inside the project folder.");
    // Both forms of the folder are needed: the resolved one is what gets opened, the one given is
    // used for messages and the tree.
    const auto physicalFolder = resolvedLocalPath(folder);
    if (!window.localFolder() || !physicalFolder || !isInsideFolder(window.localFolder()->toLocalFile(), folder, true)) {
        window.status().setErrorMessage(outsideText);
        co_return;
    }
    if (existsNoFollow(path)) {
        window.status().setErrorMessage(existsText(path));
        co_return;
    }
    {
        // Made in its folder opened beneath the project, so a folder swapped
        // for a link since the check can't lead out of it; never over an
        // existing file, nor through a link.
        UniqueFd parent;
        try {
            parent = UniqueFd(openProjectFolderBeneath(*window.localFolder(), *physicalFolder, false, folder));
        } catch (const TRVFileOpError &) {
            window.status().setErrorMessage(outsideText);
            co_return;
        }
        // O_EXCL makes the open fail if the name already exists, even as a link, so nothing is
        // overwritten if an item turns up after the check above.
        const UniqueFd file(parent ? ::openat(parent.get(), QFile::encodeName(*name).constData(),
                                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)
                                   : -1);
        if (!file) {
            // Looks again to tell a name taken in the meantime from another failure.
            window.status().setErrorMessage(existsNoFollow(path) ? existsText(path) : QStringLiteral("Couldn't create the file."));
            co_return;
        }
    }
    expand(window, folder);
    // The listing is awaited only at the end, so the new file's tab needn't wait for the folder to
    // be read.
    QCoro::Task<> listing = window.trees().loadLocalFolder(folder);
    // The entry is filled in by hand, as the listing may not hold the new file yet.
    RemoteFile file;
    file.name = *name;
    file.path = path;
    file.modified = QDateTime::currentDateTime();
    QPointer<AppState> self(&window);
    co_await window.treeOpening().openFile(file, true, true);
    if (!self) co_return;
    self->status().setStatusMessage(QStringLiteral("Created file %1 in %2").arg(*name, folder));
    co_await std::move(listing);
}
