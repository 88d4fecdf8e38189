/*
 * Copies files and folders between the open project and the server. put starts from a local item,
 * while get and pull share downloadItem and differ in which side the item's path belongs to. The
 * folder walks go entry by entry, and the first thrown error ends the whole walk; put and
 * downloadItem catch it, set the error line and clear the busy state. Downloads check that their
 * destination lies inside the project both before and after making folders. File reads and the
 * local folder walk run on worker threads, and after a wait the coroutines test a QPointer before
 * using the window's state again.
 */
#include "workspace/app_state.h"

#include "platform/detached_task.h"
#include "platform/path_containment.h"
#include "preview/php_preview_staging.h"
#include "publishing/sync_rules.h"
#include "publishing/transfer_registry.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// A server folder nested deeper than this below the folder being fetched (a
// link loop reported as folders, say) stops the download.
constexpr int kMaxDownloadDepth = 64;

// The server path without its last component ("/" for a file at the root).
QString parentServerPath(const QString &path) {
    // "/www/a.html" has its last slash at 4 and gives "/www". "/a.html" has it at 0, and a name
    // without a slash gives -1; both give "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

// Makes a server folder for the put walk. A folder that is there already is
// fine; anything else (a lost connection, a file in the way, a refusal) is
// thrown like any failed transfer. FTP and SFTP servers refuse an existing
// folder with the same reply as other faults, so after a refusal the folder
// is looked for in its parent's listing.
QCoro::Task<> makeServerFolder(FileTransferClientPtr client, QString path) {
    // C++ allows no co_await inside a catch block, so the error is kept and the lookup in the
    // parent folder happens after it.
    std::exception_ptr failure;
    try {
        co_await client->makeDirectory(path);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A session that is gone can't say; a refusal (FTP replies 550, SFTP a
    // generic failure) may mean the folder exists.
    const auto classified = TransferError::from(failure);
    // An error that is no TransferError can't be read as a refusal by the server, so it goes on
    // unchanged.
    if (!classified) std::rethrow_exception(failure);
    switch (classified->errorCase()) {
    case TransferError::Case::connectionLost:
    case TransferError::Case::connectionRefused:
    case TransferError::Case::notConnected:
        std::rethrow_exception(failure);
    default:
        break;
    }
    // Empty parts are skipped, so "/www/img/" gives "img" as "/www/img" does, and only the root
    // gives an empty name.
    const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (name.isEmpty()) co_return; // the server's root is always there
    RemoteFileList siblings;
    bool listed = false;
    try {
        siblings = co_await client->list(parentServerPath(path));
        listed = true;
    } catch (...) {
    }
    // When the listing fails too, the first refusal is thrown, since that is what stopped the
    // folder from being made.
    if (!listed) std::rethrow_exception(failure);
    // Only a folder of that name counts. A file in the way leads to the throw below.
    for (const RemoteFile &entry : siblings)
        if (entry.isDirectory && entry.name == name) co_return;
    std::rethrow_exception(failure);
}

// Checks that a local destination, with every link on the way resolved, lies
// inside the project folder; throws otherwise.
void requireInsideProject(const std::optional<QUrl> &project, const QString &target) {
    if (!project) throw TRVFileOpError::noProject();
    const QString root = project->toLocalFile();
    // A project folder that has been deleted or unmounted counts as no project, so a download
    // doesn't make it anew.
    if (!QFileInfo(root).isDir()) throw TRVFileOpError::noProject();
    if (!isInsideFolder(root, target, true)) throw TRVFileOpError::outsideProject(QDir::cleanPath(target));
}

// mkpath makes missing parents as well and succeeds when the folder is there already.
void makeLocalFolder(const QString &path) {
    if (!QDir().mkpath(path))
        throw TRVFileOpError::failed(QStringLiteral("The folder %1 can't be created.").arg(path));
}

void writeDownloadedFile(const QString &path, const QByteArray &bytes) {
    // QSaveFile writes to a temporary file and puts it in place on commit, so a write that breaks
    // off leaves the earlier file as it was.
    QSaveFile file(path);
    // The count is compared because a short write doesn't return an error value. commit comes last
    // and can fail as well, on a full disk for example.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return;
    const QString reason = file.errorString();
    file.cancelWriting();
    throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2.").arg(path, reason));
}

// Carries the outcome from the worker thread to the coroutine, which does the throwing. Test the
// error text and not the bytes: an empty file gives empty bytes without an error.
struct ReadResult {
    QByteArray bytes;
    QString error;
};

ReadResult readWholeFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("%1 can't be read: %2.").arg(path, file.errorString())};
    // readAll has no failure value of its own. Without the check after it, a read that breaks off
    // halfway would pass for a shorter file and be uploaded that way.
    ReadResult result{file.readAll(), {}};
    if (file.error() != QFileDevice::NoError)
        result.error = QStringLiteral("%1 can't be read: %2.").arg(path, file.errorString());
    return result;
}

// Adds a folder before its contents, which is the order putFolder needs to make a folder before
// uploading into it. A folder with a.html and img gives a.html, img, img/logo.png.
void collectEntries(const QString &folder, QList<TRVPutEntry> &out) {
    RemoteFileList listing;
    try {
        listing = listLocalFolder(folder);
    } catch (const TRVFileOpError &) {
        return;
    }
    std::sort(listing.begin(), listing.end(), [](const RemoteFile &a, const RemoteFile &b) { return a.name < b.name; });
    for (const RemoteFile &entry : std::as_const(listing)) {
        const QFileInfo info(entry.path);
        // A link to a folder could lead back to one of its parents and the walk would never end. A
        // link to a file isn't caught here and is sent with the contents it points to.
        if (info.isSymLink() && info.isDir()) continue; // walks don't follow links
        out.append(TRVPutEntry{QUrl::fromLocalFile(entry.path), entry.isDirectory, entry.size});
        if (entry.isDirectory) collectEntries(entry.path, out);
    }
}

} // namespace

// Reads on the thread pool so that a large or slow file doesn't block the main thread. The error
// text turns into an exception only back in the coroutine.
QCoro::Task<QByteArray> AppState::readEntryDataTask(QUrl url) {
    const QString path = url.toLocalFile();
    QFuture<ReadResult> reading = QtConcurrent::run(readWholeFile, path);
    const ReadResult result = co_await reading;
    if (!result.error.isEmpty()) throw TRVFileOpError::failed(result.error);
    co_return result.bytes;
}

// Runs on a worker thread when called from putFolder, so it must use nothing but its argument and
// never the window's state.
QList<TRVPutEntry> AppState::collectPutEntries(const QString &localPath) {
    QList<TRVPutEntry> entries;
    collectEntries(localPath, entries);
    return entries;
}

// stopSyncPolling empties the badge maps when a session ends; a mark arriving after that would put
// an entry back for a server no longer connected.
void AppState::markInSync(const QString &localPath, const QString &serverPath) {
    if (!m_connectionState.get().is(ConnectionState::Case::connected)) return;
    // In place: a put marks file after file, and copying the maps each time would add up.
    badges().markInSync(localPath, serverPath);
}

// Makes the folders between the server root and the file, top down because a folder needs its
// parent first. With root /www and /www/a/b/c.html the parts are a, b and c.html, so /www/a and
// /www/a/b are made. The last part is the file itself and is left out.
QCoro::Task<> AppState::ensureRemoteFolders(QString serverPath, FileTransferClientPtr client) {
    if (!m_activeConnection.get()) co_return;
    const QString root = m_activeConnection.get()->remotePath;
    const QString rest = serverPath.startsWith(root) ? serverPath.mid(root.size()) : serverPath;
    const QStringList components = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = root;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        folder = TRVPHPPreviewStaging::joinRemotePath(folder, components.at(i));
        co_await makeServerFolder(client, folder);
    }
}

// Makes the folder, collects the local entries, then handles them in order. Returns the number of
// files sent, without the folders. If one fails, the walk throws; files already sent remain on the
// server and keep their in-sync mark.
QCoro::Task<int> AppState::putFolder(QString localPath, QString serverPath, FileTransferClientPtr client) {
    QPointer<AppState> self(this);
    co_await makeServerFolder(client, serverPath);
    QFuture<QList<TRVPutEntry>> collecting = QtConcurrent::run(&AppState::collectPutEntries, localPath);
    const QList<TRVPutEntry> entries = co_await collecting;
    // An exception ends the walk without a made-up count. put catches it, sees that its own
    // pointer is empty as well and returns without touching the status.
    if (!self) throw TransferError::notConnected();
    int count = 0;
    for (const TRVPutEntry &entry : entries) {
        const QString path = entry.url.toLocalFile();
        const auto server = remotePathForLocal(path);
        if (!server) continue;
        if (entry.isDirectory) {
            co_await makeServerFolder(client, *server);
        } else {
            const QUrl url = entry.url;
            // Making this reads nothing: it holds only the URL, and the file is read when the
            // function is called. So a large folder doesn't have all its files in memory at once.
            const TRVUploadData data = [url]() -> QCoro::Task<QByteArray> { co_return co_await readEntryDataTask(url); };
            const QString name = QFileInfo(path).fileName();
            co_await upload(name, *server, entry.size, data);
            if (!self) throw TransferError::notConnected();
            // Reached only when upload didn't throw, so a failed file gets no mark.
            markInSync(path, *server);
            ++count;
        }
        if (!self) throw TransferError::notConnected();
    }
    co_return count;
}

// For a single file the missing parent folders are made first; for a folder putFolder does the
// walk. Errors from either end up in one place, after the try block.
QCoro::Task<> AppState::put(RemoteFile item) {
    const auto server = remotePathForLocal(item.path);
    if (!m_client.get() || !server) {
        status().setErrorMessage(QStringLiteral("Connect to a server to put files."));
        co_return;
    }
    QPointer<AppState> self(this);
    status().setIsBusy(true);
    // m_client may be reset during the waits below; this pointer keeps the client alive until the
    // transfer ends.
    const FileTransferClientPtr client = m_client.get();
    std::exception_ptr failure;
    try {
        if (item.isDirectory) {
            const int count = co_await putFolder(item.path, *server, client);
            if (!self) co_return;
            status().setStatusMessage(QStringLiteral("Put %1 (%2 files) to the server").arg(item.name).arg(count));
        } else {
            const QFileInfo info(item.path);
            // A file that has vanished counts as 0 bytes here; the attempt to read it is what
            // reports the error.
            const qint64 size = info.exists() ? info.size() : 0;
            co_await ensureRemoteFolders(*server, client);
            const QUrl url = QUrl::fromLocalFile(item.path);
            const TRVUploadData data = [url]() -> QCoro::Task<QByteArray> { co_return co_await readEntryDataTask(url); };
            co_await upload(item.name, *server, size, data);
            if (!self) co_return;
            markInSync(item.path, *server);
            status().setStatusMessage(QStringLiteral("Put %1 to the server").arg(item.name));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        status().setErrorMessage(reportTransferError(QStringLiteral("Put failed"), failure, true));
    } else {
        // The reload is for the folder in which the item's row appears: /www/img for
        // /www/img/a.png. When the whole project is put to the root /www, the parent would lie
        // above the tree, so the root itself is loaded.
        const bool wholeProject = m_activeConnection.get() && *server == m_activeConnection.get()->remotePath;
        const QString shown = wholeProject ? *server : parentServerPath(*server);
        co_await loadRemoteFolder(shown);
        if (!self) co_return;
        scheduleSyncRecompute(true);
    }
    status().setIsBusy(false);
}

namespace {

// What a download of one item reports: `%1` stands for its name, `%2` for the
// count of files in a folder.
struct DownloadTexts {
    // Only this text has both placeholders. The failure text is passed on as it is and has none.
    QString folderDone;
    QString fileDone;
    QString failed;
};

// Downloads the server file or folder to the local path, busy meanwhile, then
// reports the outcome and refreshes what it changed.
QCoro::Task<> downloadItem(QPointer<AppState> self, RemoteFile item, QString serverPath, QString localPath,
                           DownloadTexts texts) {
    // get and pull test for a client and a matching path before calling, so the object exists on
    // entry. After each wait it may be gone, and then the coroutine ends without reporting.
    self->status().setIsBusy(true);
    const FileTransferClientPtr client = self->client();
    std::exception_ptr failure;
    try {
        if (item.isDirectory) {
            const int count = co_await self->getFolder(serverPath, localPath, client);
            if (!self) co_return;
            self->status().setStatusMessage(texts.folderDone.arg(item.name).arg(count));
        } else {
            co_await self->downloadToFile(item.name, serverPath, localPath);
            if (!self) co_return;
            self->status().setStatusMessage(texts.fileDone.arg(item.name));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure)
        self->status().setErrorMessage(self->reportTransferError(texts.failed, failure, true));
    else
        self->refreshAfterDownload(localPath, item.isDirectory);
    self->status().setIsBusy(false);
}

} // namespace

// The item is a local one: its path is the destination, and the server path is worked out from it.
QCoro::Task<> AppState::get(RemoteFile item) {
    const auto server = remotePathForLocal(item.path);
    if (!m_client.get() || !server) {
        status().setErrorMessage(QStringLiteral("Connect to a server to get files."));
        co_return;
    }
    const QPointer<AppState> self(this);
    const QString serverPath = *server;
    const DownloadTexts texts{QStringLiteral("Got %1 (%2 files) from the server"),
                              QStringLiteral("Got %1 from the server"), QStringLiteral("Get failed")};
    co_await downloadItem(self, item, serverPath, item.path, texts);
}

// The reverse of get: the item comes from the server tree, so the local path has to be worked out.
// Without a project folder it stops with a message.
QCoro::Task<> AppState::pull(RemoteFile item) {
    const auto local = localPathForRemote(item.path);
    if (!m_client.get() || !local) {
        status().setErrorMessage(QStringLiteral("Open a local project folder to pull files into."));
        co_return;
    }
    const QPointer<AppState> self(this);
    const QString localPath = *local;
    const DownloadTexts texts{QStringLiteral("Pulled %1 (%2 files) into the project"),
                              QStringLiteral("Pulled %1 into the project"), QStringLiteral("Pull failed")};
    co_await downloadItem(self, item, item.path, localPath, texts);
}

// Makes the local folder, lists the server folder and goes through the entries, calling itself for
// folders. Each level passes depth + 1; depth 63 is still fetched, while 64 throws before anything
// is made or listed. The error passes through all levels and ends the whole download, and files
// written by then stay.
QCoro::Task<int> AppState::getFolder(QString serverPath, QString localPath, FileTransferClientPtr client, int depth) {
    if (depth >= kMaxDownloadDepth)
        throw TRVFileOpError::failed(
            QStringLiteral("The server folder %1 lies more than %2 folders deep, so the download stopped there.")
                .arg(serverPath)
                .arg(kMaxDownloadDepth));
    QPointer<AppState> self(this);
    // Checked before mkpath, which would otherwise make folders outside the project.
    requireInsideProject(m_localFolder.get(), localPath);
    makeLocalFolder(localPath);
    // Checked again now that the folder exists, so links are resolved as they stand after it was
    // made.
    requireInsideProject(m_localFolder.get(), localPath);
    const RemoteFileList entries = co_await client->list(serverPath);
    if (!self) throw TransferError::notConnected();
    int count = 0;
    for (const RemoteFile &entry : entries) {
        // The name comes from the server and is about to become part of a local path. A refused
        // entry is logged and left out of the count, and the rest of the folder still arrives.
        if (!isSafeEntryName(entry.name)) {
            // A null character in the name is shown as a question mark in the log line.
            TransferLog::shared().append(
                QStringLiteral("✗ %1: skipped the entry “%2”, a name that can't be a file in the project")
                    .arg(serverPath, QString(entry.name).replace(QChar(0), QLatin1Char('?'))));
            continue;
        }
        const QString localChild = QDir(localPath).filePath(entry.name);
        const QString serverChild = TRVPHPPreviewStaging::joinRemotePath(serverPath, entry.name);
        if (entry.isDirectory) {
            // Adds the files of the whole subtree: two files here and a subfolder with three give
            // 5.
            count += co_await getFolder(serverChild, localChild, client, depth + 1);
        } else {
            co_await downloadToFile(entry.name, serverChild, localChild);
            ++count;
        }
        if (!self) throw TransferError::notConnected();
    }
    co_return count;
}

// Keeps a transfer record from start to outcome around one file. The error is noted in the record
// and then thrown on, so that a folder walk stops and downloadItem can report it.
QCoro::Task<> AppState::downloadToFile(QString name, QString serverPath, QString localPath) {
    QPointer<AppState> self(this);
    TRVTransfer record = TRVTransfer::started(name, localPath, TRVTransfer::Direction::download);
    // The record sits in a registry shared beyond this window, so it holds a weak pointer; a retry
    // after the window is gone does nothing. A retry starts a new record.
    record.retry = [weak = QPointer<AppState>(this), name, serverPath, localPath]() -> QCoro::Task<> {
        if (!weak) co_return;
        try {
            co_await weak->downloadToFile(name, serverPath, localPath);
        } catch (...) {
            // The new record tells the outcome.
        }
    };
    // Copied now, because the record is moved into the registry on the next line and the id is
    // needed to mark the outcome.
    const QUuid id = record.id;
    TRVTransferRegistry::shared().begin(std::move(record));

    std::exception_ptr failure;
    try {
        // The whole file is received before anything on disk is touched, so a broken connection
        // leaves the local file and folders as they were.
        const QByteArray bytes = co_await retryingGetDownload(serverPath);
        // Thrown inside the try block, so the record is marked failed even when the window has
        // gone, and doesn't stay open as a running transfer.
        if (!self) throw TransferError::notConnected();
        const QString folder = QFileInfo(localPath).path();
        requireInsideProject(m_localFolder.get(), localPath);
        makeLocalFolder(folder);
        requireInsideProject(m_localFolder.get(), localPath);
        writeDownloadedFile(localPath, bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        TRVTransferRegistry::shared().markDone(id);
        co_return;
    }
    TRVTransferRegistry::shared().markFailed(id, localizedDescription(failure));
    std::rethrow_exception(failure);
}

// The parent folder is listed again because a new item shows up there. For a folder, each listing
// already loaded at or below it is read anew too, as the download may have changed any of them.
void AppState::refreshAfterDownload(const QString &localPath, bool isFolder) {
    loadLocalFolder(QFileInfo(localPath).path());
    if (isFolder) {
        loadLocalFolder(localPath);
        // The slash at the end keeps neighbours out: /p/img/ matches /p/img/icons but not
        // /p/images.
        const QString prefix = localPath.endsWith(QLatin1Char('/')) ? localPath : localPath + QLatin1Char('/');
        RemoteListing children = m_localChildren.get();
        for (auto it = children.begin(); it != children.end(); ++it) {
            if (it.key() != localPath && !it.key().startsWith(prefix)) continue;
            try {
                RemoteFileList listing = listLocalFolder(it.key());
                sortLocalEntries(listing);
                it.value() = std::move(listing);
            } catch (const TRVFileOpError &) {
                // an unreadable folder keeps its listing
            }
        }
        setLocalChildren(children);
    }
    recomputeRemoteSyncStates();
    scheduleSyncRecompute(true);
}

QCoro::Task<> AppState::putProject() {
    if (!m_localFolder.get()) co_return;
    const QString path = m_localFolder.get()->toLocalFile();
    RemoteFile item;
    // cleanPath drops a slash at the end; without that, fileName would be empty for /p/site/ and
    // the status would show no name.
    item.name = QFileInfo(QDir::cleanPath(path)).fileName();
    item.path = path;
    item.isDirectory = true;
    co_await put(item);
}

// An attempt that is still connecting gives false, and so does a project folder for which no
// server path can be worked out.
bool AppState::canPutProject() const {
    return m_localFolder.get() && m_connectionState.get().is(ConnectionState::Case::connected) &&
           remotePathForLocal(m_localFolder.get()->toLocalFile()).has_value();
}

namespace {

// Runs one operation per item, stopping at the first that leaves an error text.
QCoro::Task<> forEachItem(QPointer<AppState> self, RemoteFileList items, QCoro::Task<> (AppState::*single)(RemoteFile),
                          QString summary) {
    if (items.isEmpty()) co_return;
    // A single item keeps the message of its own operation, which names it, and the summary with a
    // count is left for two or more.
    if (items.size() == 1) {
        co_await (self.data()->*single)(items.first());
        co_return;
    }
    // The error line is the stop signal in this loop, so a message left from earlier would end it
    // after the first item.
    self->status().setErrorMessage(std::nullopt);
    for (const RemoteFile &item : std::as_const(items)) {
        co_await (self.data()->*single)(item);
        // If the second of three items fails, the first stays transferred, the third isn't
        // started, and the second's error remains on show without a summary.
        if (!self || self->status().errorMessage()) co_return;
    }
    self->status().setStatusMessage(summary.arg(items.size()));
}

} // namespace

// (Arguments of a coroutine awaited here are named locals: GCC 12 destroys
// temporaries made inside a co_await expression twice.)
QCoro::Task<> AppState::putItems(RemoteFileList items) {
    const QPointer<AppState> self(this);
    const QString summary = QStringLiteral("Put %1 items to the server");
    co_await forEachItem(self, items, &AppState::put, summary);
}

// Takes items of the local tree, as get does.
QCoro::Task<> AppState::getItems(RemoteFileList items) {
    const QPointer<AppState> self(this);
    const QString summary = QStringLiteral("Got %1 items from the server");
    co_await forEachItem(self, items, &AppState::get, summary);
}

// Takes items of the server tree, as pull does.
QCoro::Task<> AppState::pullItems(RemoteFileList items) {
    const QPointer<AppState> self(this);
    const QString summary = QStringLiteral("Pulled %1 items into the project");
    co_await forEachItem(self, items, &AppState::pull, summary);
}
