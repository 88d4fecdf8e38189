#include "publishing/publisher.h"

#include "platform/capture_failure.h"
#include "platform/path_containment.h"
#include "platform/regular_file.h"
#include "publishing/recorded_upload.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "publishing/sync_rules.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

#include <sys/stat.h>

namespace {

// A server folder nested deeper than this below the folder being fetched (a
// link loop reported as folders, say) stops the download.
constexpr int kMaxDownloadDepth = 64;

// The server path without its last component ("/" for a file at the root).
QString parentServerPath(const QString &path) {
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
    std::exception_ptr failure;
    co_await captureFailure(client->makeDirectory(path), failure);
    if (!failure) co_return;
    // A session that is gone can't say; a refusal (FTP replies 550, SFTP a
    // generic failure) may mean the folder exists.
    const auto classified = TransferError::from(failure);
    if (!classified) std::rethrow_exception(failure);
    switch (classified->errorCase()) {
    case TransferError::Case::connectionLost:
    case TransferError::Case::connectionRefused:
    case TransferError::Case::notConnected:
        std::rethrow_exception(failure);
    default:
        break;
    }
    const QString name = path.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    if (name.isEmpty()) co_return; // the server's root is always there
    RemoteFileList siblings;
    bool listed = false;
    try {
        siblings = co_await client->list(parentServerPath(path));
        listed = true;
    } catch (...) {
    }
    if (!listed) std::rethrow_exception(failure);
    for (const RemoteFile &entry : siblings)
        if (entry.isDirectory && entry.name == name) co_return;
    std::rethrow_exception(failure);
}

// Checks that a local destination, with every link on the way resolved, lies
// inside the project folder; throws otherwise.
void requireInsideProject(const std::optional<QUrl> &project, const QString &target) {
    if (!project) throw TRVFileOpError::noProject();
    const QString root = project->toLocalFile();
    if (!QFileInfo(root).isDir()) throw TRVFileOpError::noProject();
    if (!isInsideFolder(root, target, true)) throw TRVFileOpError::outsideProject(QDir::cleanPath(target));
}

// A link to a file is put only when the file it names lies inside the
// project; otherwise its bytes (a key, a password file) would go public.
bool linkLeavesProject(const std::optional<QUrl> &project, const QString &path) {
    if (!QFileInfo(path).isSymLink()) return false;
    if (project && isInsideFolder(project->toLocalFile(), path)) return false;
    TransferLog::shared().append(
        QStringLiteral("✗ %1: skipped, a link to a file outside the project folder").arg(path));
    return true;
}

// Whether an entry's name reaches a server as it is on disk: its text names
// the entry again (a name that isn't valid text was read with a stand-in
// character), and it holds no line break or NUL, which a command can't carry.
bool nameSendsExactly(const QString &path) {
    const QString name = QFileInfo(path).fileName();
    for (const QChar c : name)
        if (c == u'\r' || c == u'\n' || c == QChar(0)) return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether a failed file of a folder download stops the whole walk: a session
// that is gone (the retries could not bring it back), a local failure, or
// anything unknown. A file the server refuses is skipped instead.
bool endsTheWalk(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TransferError &error) {
        switch (error.errorCase()) {
        case TransferError::Case::protocolError:
        case TransferError::Case::invalidResponse:
            return false;
        case TransferError::Case::connectionFailed:
            // The SFTP client's word for a file it can't open.
            return false;
        default:
            return true;
        }
    } catch (...) {
        return true;
    }
}

// The reason a skipped file gives, as a phrase: "not a regular file".
QString skipReason(const std::exception_ptr &failure) {
    const TransferError error = TransferError::classified(failure);
    QString text = error.errorCase() == TransferError::Case::protocolError && !error.message().trimmed().isEmpty()
                       ? error.message().trimmed()
                       : error.userText().trimmed();
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (text.size() > 1 && text.at(0).isUpper() && !text.at(1).isUpper()) text[0] = text.at(0).toLower();
    return text;
}

void makeLocalFolder(const QString &path) {
    if (!QDir().mkpath(path))
        throw TRVFileOpError::failed(QStringLiteral("The folder %1 can't be created.").arg(path));
}

// One local entry found by the put walk.
struct PutEntry {
    QUrl url;
    bool isDirectory = false;
    qint64 size = 0;
};

void collectEntries(const QString &folder, QList<PutEntry> &out) {
    RemoteFileList listing;
    try {
        listing = listLocalFolder(folder);
    } catch (const TRVFileOpError &) {
        return;
    }
    std::sort(listing.begin(), listing.end(), [](const RemoteFile &a, const RemoteFile &b) { return a.name < b.name; });
    for (const RemoteFile &entry : std::as_const(listing)) {
        const QFileInfo info(entry.path);
        if (info.isSymLink() && info.isDir()) continue; // walks don't follow links
        out.append(PutEntry{QUrl::fromLocalFile(entry.path), entry.isDirectory, entry.size});
        if (entry.isDirectory) collectEntries(entry.path, out);
    }
}

// The entries below a local folder, a folder before its contents; hidden
// entries and links to folders are left out.
QList<PutEntry> collectPutEntries(const QString &localPath) {
    QList<PutEntry> entries;
    collectEntries(localPath, entries);
    return entries;
}

// Uploads a local file as put does, streaming it from disk in pieces, with
// a transfer record and the window's retry; a new read of the file each attempt.
QCoro::Task<> uploadLocalFile(QPointer<ServerSession> session, QString name, QString serverPath, qint64 size,
                              QString localPath) {
    TRVTransfer record = TRVTransfer::started(name, serverPath, TRVTransfer::Direction::upload);
    record.bytes = size;
    record.retry = [session, name, serverPath, size, localPath]() -> QCoro::Task<> {
        if (!session) co_return;
        try {
            co_await uploadLocalFile(session, name, serverPath, size, localPath);
        } catch (...) {
            // The new record tells the outcome.
        }
    };
    const QUuid id = record.id;
    session->beginTransfer(std::move(record));

    auto touched = std::make_shared<bool>(false);
    std::function<QCoro::Task<>()> attempt = [session, serverPath, localPath, touched]() -> QCoro::Task<> {
        if (!session || !session->client()) throw TransferError::notConnected();
        const FileTransferClientPtr client = session->client();
        // Only a regular file, and only as many bytes as it had when opened.
        RegularFileDevice file(localPath);
        if (!file.isOpen())
            throw TRVFileOpError::failed(file.isNotRegular()
                                             ? file.error()
                                             : QStringLiteral("%1 can't be read: %2.").arg(localPath, file.error()));
        try {
            co_await client->uploadFrom(&file, serverPath);
        } catch (const TransferError &error) {
            if (error.serverFileTouched()) *touched = true;
            throw;
        }
    };
    co_await finishRecordedUpload(*session, id, std::move(attempt), touched);
}

} // namespace

void Publisher::markInSync(const QString &localPath, const QString &serverPath) {
    forgetPendingUploads(localPath);
    if (!m_session.isConnected()) return;
    // In place: a put marks file after file, and copying the maps each time would add up.
    m_badges.markInSync(localPath, serverPath);
}

QCoro::Task<> Publisher::ensureRemoteFolders(QString serverPath, FileTransferClientPtr client) {
    if (!m_session.activeConnection()) co_return;
    const QString root = m_session.activeConnection()->remotePath;
    const QString rest = serverPath.startsWith(root) ? serverPath.mid(root.size()) : serverPath;
    const QStringList components = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString folder = root;
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        folder = joinRemotePath(folder, components.at(i));
        co_await makeServerFolder(client, folder);
    }
}

namespace {

// Whether a failed entry of a folder put ends the walk: a session that is
// gone (the retries could not bring it back) or anything that isn't about
// this one file. A file or folder the server refuses, or a local file that
// can't be read, is passed over instead.
bool stopsThePut(const std::exception_ptr &failure) {
    if (isLocalFileError(failure)) return false;
    const auto classified = TransferError::from(failure);
    if (!classified) {
        try {
            std::rethrow_exception(failure);
        } catch (const TRVFileOpError &) {
            return false;
        } catch (...) {
            return true;
        }
    }
    switch (classified->errorCase()) {
    case TransferError::Case::protocolError:
    case TransferError::Case::invalidResponse:
    case TransferError::Case::connectionFailed:
        return false;
    default:
        return true;
    }
}

// A reason as a list shows it: without its final full stop.
QString listedReason(const std::exception_ptr &failure) {
    QString text = userErrorText(failure).trimmed();
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

QString fileCount(int count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

QString Publisher::sendSummary(const QString &head, const QString &run, const SendOutcome &outcome) {
    constexpr qsizetype kNamedAtMost = 10;
    // The first few names, then how many more.
    const auto names = [](const QStringList &all) {
        QString text = all.mid(0, kNamedAtMost).join(QStringLiteral(", "));
        if (all.size() > kNamedAtMost) text += QStringLiteral(" and %1 more").arg(all.size() - kNamedAtMost);
        return text;
    };
    QString text = head;
    if (outcome.namesFiles && !outcome.sentNames.isEmpty()) text += QStringLiteral(" (%1)").arg(names(outcome.sentNames));
    const int notSent = outcome.notSent();
    if (notSent > 0 || !outcome.refused.isEmpty()) {
        QStringList named;
        for (qsizetype i = 0; i < outcome.refused.size() && i < kNamedAtMost; ++i) {
            const auto &refusal = outcome.refused.at(i);
            QString item = QStringLiteral("%1 (%2)").arg(refusal.path, refusal.reason);
            if (refusal.isFolder)
                item = QStringLiteral("the folder %1 (%2; %3 in it not tried)")
                           .arg(refusal.path, refusal.reason, fileCount(refusal.filesBelow));
            named.append(item);
        }
        text += QStringLiteral(" \u00b7 %1 could not be sent").arg(fileCount(notSent));
        if (!named.isEmpty()) text += QStringLiteral(": ") + named.join(QStringLiteral(", "));
        if (outcome.refused.size() > kNamedAtMost)
            text += QStringLiteral(" and %1 more, listed in the log").arg(outcome.refused.size() - kNamedAtMost);
        const QString joint = named.isEmpty() ? QStringLiteral(": ") : QStringLiteral("; ");
        if (!outcome.stoppedAt.isEmpty() && outcome.namesFiles) {
            text += QStringLiteral("%1the %2 stopped at %3 (%4)").arg(joint, run, outcome.stoppedAt, outcome.stopReason);
            if (!outcome.notTriedNames.isEmpty())
                text += QStringLiteral(" and did not try %1").arg(names(outcome.notTriedNames));
        } else if (!outcome.stoppedAt.isEmpty()) {
            text += QStringLiteral("%1the %2 stopped at %3 (%4) with %5 not sent")
                        .arg(joint, run, outcome.stoppedAt, outcome.stopReason, fileCount(outcome.notTried));
        } else if (!outcome.notTriedNames.isEmpty()) {
            text += QStringLiteral("%1not tried without a connection to the server: %2")
                        .arg(joint, names(outcome.notTriedNames));
        }
    }
    if (!outcome.skipped.isEmpty())
        text += QStringLiteral("; skipped %1 whose name can't be sent exactly: %2.")
                    .arg(outcome.skipped.size())
                    .arg(outcome.skipped.join(QStringLiteral(", ")));
    return text;
}

QCoro::Task<Publisher::SendOutcome> Publisher::putFolder(QString localPath, QString serverPath,
                                                        FileTransferClientPtr client) {
    QPointer<Publisher> self(this);
    const QPointer<ServerSession> session(&m_session);
    co_await makeServerFolder(client, serverPath);
    QFuture<QList<PutEntry>> collecting = QtConcurrent::run(collectPutEntries, localPath);
    const QList<PutEntry> entries = co_await collecting;
    if (!self) throw TransferError::notConnected();
    const QString prefix = localPath.endsWith(QLatin1Char('/')) ? localPath : localPath + QLatin1Char('/');
    const auto below = [&prefix](const QString &path) { return path.startsWith(prefix) ? path.mid(prefix.size()) : path; };
    // Folders whose contents are not put: skipped names, and folders the server refused.
    QStringList skippedFolders;
    QHash<QString, qsizetype> refusedFolders; // "path/" -> its refusal
    SendOutcome outcome;
    for (const PutEntry &entry : entries) {
        const QString path = entry.url.toLocalFile();
        // Below a skipped folder: named by the folder already.
        if (std::any_of(skippedFolders.cbegin(), skippedFolders.cend(),
                        [&](const QString &folder) { return path.startsWith(folder); }))
            continue;
        bool underRefused = false;
        for (auto it = refusedFolders.cbegin(); it != refusedFolders.cend(); ++it)
            if (path.startsWith(it.key())) {
                if (!entry.isDirectory) ++outcome.refused[it.value()].filesBelow;
                underRefused = true;
                break;
            }
        if (underRefused) continue;
        if (!nameSendsExactly(path)) {
            TransferLog::shared().append(QStringLiteral("✗ %1: skipped, a name that can't be sent exactly").arg(path));
            outcome.skipped.append(below(path));
            if (entry.isDirectory) skippedFolders.append(path + QLatin1Char('/'));
            continue;
        }
        if (!entry.isDirectory && linkLeavesProject(projectFolder(), path)) continue;
        const auto server = m_badges.remotePathForLocal(path);
        if (!server) continue;
        if (outcome.stoppedBy) {
            if (!entry.isDirectory) ++outcome.notTried;
            continue;
        }
        std::exception_ptr failure;
        if (entry.isDirectory) {
            co_await captureFailure(makeServerFolder(client, *server), failure);
        } else {
            const QString name = QFileInfo(path).fileName();
            const QString serverPath = *server;
            co_await captureFailure(uploadLocalFile(session, name, serverPath, entry.size, path), failure);
            if (self && !failure) {
                markInSync(path, *server);
                ++outcome.sent;
            }
        }
        if (!self) throw TransferError::notConnected();
        if (!failure) continue;
        const QString reason = listedReason(failure);
        TransferLog::shared().append(QStringLiteral("✗ Put %1: %2").arg(below(path), userErrorText(failure)));
        if (stopsThePut(failure)) {
            outcome.stoppedBy = failure;
            outcome.stoppedAt = below(path);
            outcome.stopReason = reason;
            if (!entry.isDirectory) ++outcome.notTried;
            continue;
        }
        if (entry.isDirectory) {
            refusedFolders.insert(path + QLatin1Char('/'), outcome.refused.size());
            outcome.refused.append({below(path), reason, 0, true});
        } else {
            outcome.refused.append({below(path), reason, 0, false});
        }
    }
    co_return outcome;
}

QCoro::Task<> Publisher::uploadSavedFile(QString name, QString serverPath, QByteArray bytes) {
    QPointer<Publisher> self(this);
    const QString folder = parentServerPath(serverPath);
    // A folder the server tree has listed is there; others may still have to be made.
    if (!m_trees.children().contains(folder)) {
        if (const FileTransferClientPtr client = m_session.client()) {
            co_await ensureRemoteFolders(serverPath, client);
            if (!self) throw TransferError::notConnected();
        }
    }
    const TRVUploadData data = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
    co_await upload(name, serverPath, bytes.size(), data);
    if (!self) co_return;
    co_await showNewServerEntry(serverPath);
}

QCoro::Task<> Publisher::uploadPendingFile(QString localPath, QString serverPath) {
    // Where the path leads now: a link put on the way since the save may lead out of the project.
    const std::optional<QUrl> project = projectFolder();
    if (!project || !isInsideFolder(project->toLocalFile(), localPath)) throw TRVFileOpError::outsideProject(localPath);
    QPointer<Publisher> self(this);
    const QPointer<ServerSession> session(&m_session);
    if (!m_trees.children().contains(parentServerPath(serverPath))) {
        if (const FileTransferClientPtr client = m_session.client()) {
            co_await ensureRemoteFolders(serverPath, client);
            if (!self) throw TransferError::notConnected();
        }
    }
    const QFileInfo info(localPath);
    co_await uploadLocalFile(session, info.fileName(), serverPath, info.size(), localPath);
    if (!self) co_return;
    markInSync(localPath, serverPath);
    co_await showNewServerEntry(serverPath);
}

QCoro::Task<> Publisher::showNewServerEntry(QString serverPath) {
    if (!m_steps.serverTree) co_return;
    // Up from the file to the first folder the tree has listed: the step
    // below it is the entry it may not show yet.
    QString entry = serverPath;
    for (QString folder = parentServerPath(entry);; entry = folder, folder = parentServerPath(folder)) {
        const auto listed = m_trees.children().constFind(folder);
        if (listed != m_trees.children().cend()) {
            const bool shown = std::any_of(listed->cbegin(), listed->cend(),
                                           [&](const RemoteFile &child) { return child.path == entry; });
            if (!shown) co_await m_steps.serverTree->loadRemoteFolder(folder);
            co_return;
        }
        if (folder == QStringLiteral("/") || folder == entry) co_return;
    }
}

QCoro::Task<> Publisher::put(RemoteFile item) {
    if (const std::optional<QString> other = otherProjectsConnection()) {
        m_status.setErrorMessage(QStringLiteral("%1 wasn't put: the connection %2 belongs to another project. Connect "
                                                "to this project's server to put it.")
                                     .arg(item.name, *other));
        co_return;
    }
    if (!item.isDirectory && m_session.client() && linkLeavesProject(projectFolder(), item.path)) {
        m_status.setErrorMessage(
            QStringLiteral("%1 is a link to a file outside the project folder, so it isn't put.").arg(item.name));
        co_return;
    }
    const auto server = m_badges.remotePathForLocal(item.path);
    if (!m_session.client() || !server) {
        m_status.setErrorMessage(QStringLiteral("Connect to a server to put files."));
        co_return;
    }
    QPointer<Publisher> self(this);
    const QPointer<ServerSession> session(&m_session);
    m_status.setIsBusy(true);
    const FileTransferClientPtr client = m_session.client();
    std::optional<QString> incomplete;
    bool stopped = false;
    // Sends the folder or the file; a folder sent in part leaves its summary in `incomplete`.
    const auto send = [&]() -> QCoro::Task<> {
        if (item.isDirectory) {
            const SendOutcome outcome = co_await putFolder(item.path, *server, client);
            if (!self) co_return;
            // "files" whatever the count, as get and pull say it.
            const QString head = QStringLiteral("Put %1 (%2 files) to the server").arg(item.name).arg(outcome.sent);
            const QString summary = sendSummary(head, QStringLiteral("put"), outcome);
            if (outcome.notSent() > 0 || !outcome.refused.isEmpty()) {
                // The session's own report (it may have dropped), then what was and wasn't sent.
                if (outcome.stoppedBy) m_session.reportTransferError(QStringLiteral("Put stopped"), outcome.stoppedBy, true);
                stopped = outcome.stoppedBy != nullptr;
                TransferLog::shared().append(QStringLiteral("✗ ") + summary);
                incomplete = summary;
            } else {
                m_status.setStatusMessage(summary);
            }
        } else {
            const QFileInfo info(item.path);
            const qint64 size = info.exists() ? info.size() : 0;
            co_await ensureRemoteFolders(*server, client);
            const QString serverPath = *server;
            co_await uploadLocalFile(session, item.name, serverPath, size, item.path);
            if (!self) co_return;
            markInSync(item.path, *server);
            m_status.setStatusMessage(QStringLiteral("Put %1 to the server").arg(item.name));
        }
    };
    std::exception_ptr failure;
    co_await captureFailure(send(), failure);
    if (!self) co_return;
    if (failure) {
        m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Put failed"), failure, true));
    } else {
        if (incomplete) m_status.setErrorMessage(*incomplete);
        const bool wholeProject = m_session.activeConnection() && *server == m_session.activeConnection()->remotePath;
        const QString shown = wholeProject ? *server : parentServerPath(*server);
        if (!stopped && m_steps.serverTree) co_await m_steps.serverTree->loadRemoteFolder(shown);
        if (!self) co_return;
        m_badges.scheduleSyncRecompute(true);
    }
    m_status.setIsBusy(false);
}

// What a download of one item reports: `%1` stands for its name, `%2` for the
// count of files in a folder.
struct Publisher::DownloadTexts {
    QString folderDone;
    QString fileDone;
    QString failed;
};

QCoro::Task<> Publisher::downloadItem(RemoteFile item, QString serverPath, QString localPath, DownloadTexts texts) {
    const QPointer<Publisher> self(this);
    m_status.setIsBusy(true);
    const FileTransferClientPtr client = m_session.client();
    // Fetches the folder or the file and says what came.
    const auto fetch = [&]() -> QCoro::Task<> {
        if (item.isDirectory) {
            QList<std::pair<QString, QString>> skipped;
            const int count = co_await getFolder(serverPath, localPath, client, 0, &skipped);
            if (!self) co_return;
            QString message = texts.folderDone.arg(item.name).arg(count);
            if (!skipped.isEmpty()) {
                // Named from the folder fetched: "dangling", "sub/dlink".
                const QString prefix = serverPath.endsWith(QLatin1Char('/')) ? serverPath : serverPath + QLatin1Char('/');
                QStringList parts;
                for (const auto &[path, reason] : std::as_const(skipped)) {
                    const QString name = path.startsWith(prefix) ? path.mid(prefix.size()) : path;
                    parts << QStringLiteral("%1 (%2)").arg(name, reason);
                }
                message += QStringLiteral("; skipped %1 that the server couldn't send: %2.")
                               .arg(skipped.size())
                               .arg(parts.join(QStringLiteral(", ")));
            }
            m_status.setStatusMessage(message);
        } else {
            co_await downloadToFile(item.name, serverPath, localPath);
            if (!self) co_return;
            m_status.setStatusMessage(texts.fileDone.arg(item.name));
        }
    };
    std::exception_ptr failure;
    co_await captureFailure(fetch(), failure);
    if (!self) co_return;
    if (failure) {
        m_status.setErrorMessage(m_session.reportTransferError(texts.failed, failure, true));
        m_status.setIsBusy(false);
        co_return;
    }
    QCoro::Task<> listings = refreshAfterDownload(localPath, item.isDirectory);
    m_status.setIsBusy(false);
    co_await std::move(listings);
}

QCoro::Task<> Publisher::get(RemoteFile item) {
    const auto server = m_badges.remotePathForLocal(item.path);
    if (!m_session.client() || !server) {
        m_status.setErrorMessage(QStringLiteral("Connect to a server to get files."));
        co_return;
    }
    const QString serverPath = *server;
    const DownloadTexts texts{QStringLiteral("Got %1 (%2 files) from the server"),
                              QStringLiteral("Got %1 from the server"), QStringLiteral("Get failed")};
    co_await downloadItem(item, serverPath, item.path, texts);
}

QCoro::Task<> Publisher::pull(RemoteFile item) {
    const auto local = m_badges.localPathForRemote(item.path);
    if (!m_session.client() || !local) {
        m_status.setErrorMessage(QStringLiteral("Open a local project folder to pull files into."));
        co_return;
    }
    const QString localPath = *local;
    const DownloadTexts texts{QStringLiteral("Pulled %1 (%2 files) into the project"),
                              QStringLiteral("Pulled %1 into the project"), QStringLiteral("Pull failed")};
    co_await downloadItem(item, item.path, localPath, texts);
}

QCoro::Task<int> Publisher::getFolder(QString serverPath, QString localPath, FileTransferClientPtr client, int depth,
                                     QList<std::pair<QString, QString>> *skipped) {
    if (depth >= kMaxDownloadDepth)
        throw TRVFileOpError::failed(
            QStringLiteral("The server folder %1 lies more than %2 folders deep, so the download stopped there.")
                .arg(serverPath)
                .arg(kMaxDownloadDepth));
    QPointer<Publisher> self(this);
    QList<std::pair<QString, QString>> ownSkips;
    if (!skipped) skipped = &ownSkips;
    requireInsideProject(projectFolder(), localPath);
    makeLocalFolder(localPath);
    requireInsideProject(projectFolder(), localPath);
    const RemoteFileList entries = co_await client->list(serverPath);
    if (!self) throw TransferError::notConnected();
    // Only an SFTP server can say where a link leads; over FTP the get is tried.
    const bool canStat = m_session.activeConnection() && m_session.activeConnection()->proto == TransferProtocol::sftp;
    int count = 0;
    for (const RemoteFile &entry : entries) {
        if (!isSafeEntryName(entry.name)) {
            TransferLog::shared().append(
                QStringLiteral("✗ %1: skipped the entry “%2”, a name that can't be a file in the project")
                    .arg(serverPath, QString(entry.name).replace(QChar(0), QLatin1Char('?'))));
            continue;
        }
        const QString localChild = QDir(localPath).filePath(entry.name);
        const QString serverChild = joinRemotePath(serverPath, entry.name);
        const auto skip = [&](const QString &reason) {
            TransferLog::shared().append(QStringLiteral("✗ %1: skipped, %2").arg(serverChild, reason));
            skipped->append(std::make_pair(serverChild, reason));
        };
        if (!entry.nameIsExact) {
            skip(QStringLiteral("a name the server can't send exactly"));
            continue;
        }
        bool isDirectory = entry.isDirectory;
        if (entry.isLink && canStat) {
            std::exception_ptr failure;
            RemoteFile target;
            co_await captureFailure(client->stat(serverChild), target, failure);
            if (!self) throw TransferError::notConnected();
            if (failure) {
                if (endsTheWalk(failure)) std::rethrow_exception(failure);
                skip(QStringLiteral("a link to nothing"));
                continue;
            }
            isDirectory = target.isDirectory;
            if (isDirectory) {
                // Following it could loop, or leave the folder being fetched.
                skip(QStringLiteral("a link to a folder"));
                continue;
            }
        }
        if (isDirectory) {
            count += co_await getFolder(serverChild, localChild, client, depth + 1, skipped);
        } else {
            std::exception_ptr failure;
            co_await captureFailure(downloadToFile(entry.name, serverChild, localChild), failure);
            if (!self) throw TransferError::notConnected();
            if (failure) {
                if (endsTheWalk(failure)) std::rethrow_exception(failure);
                skip(skipReason(failure));
                continue;
            }
            ++count;
        }
        if (!self) throw TransferError::notConnected();
    }
    co_return count;
}

QCoro::Task<> Publisher::downloadToFile(QString name, QString serverPath, QString localPath) {
    QPointer<Publisher> self(this);
    TRVTransfer record = TRVTransfer::started(name, localPath, TRVTransfer::Direction::download);
    record.retry = [weak = QPointer<Publisher>(this), name, serverPath, localPath]() -> QCoro::Task<> {
        if (!weak) co_return;
        try {
            co_await weak->downloadToFile(name, serverPath, localPath);
        } catch (...) {
            // The new record tells the outcome.
        }
    };
    const QUuid id = record.id;
    m_session.beginTransfer(std::move(record));

    const auto fetch = [&]() -> QCoro::Task<> {
        const QString folder = QFileInfo(localPath).path();
        requireInsideProject(projectFolder(), localPath);
        makeLocalFolder(folder);
        requireInsideProject(projectFolder(), localPath);
        // Each attempt streams into a new temporary file beside the target;
        // only a finished one is renamed over it.
        std::function<QCoro::Task<>()> attempt = [this, self, serverPath, localPath]() -> QCoro::Task<> {
            if (!self || !m_session.client()) throw TransferError::notConnected();
            const FileTransferClientPtr client = m_session.client();
            QSaveFile file(localPath);
            if (!file.open(QIODevice::WriteOnly))
                throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2.").arg(localPath, file.errorString()));
            co_await client->downloadTo(serverPath, &file);
            if (!self) throw TransferError::notConnected();
            if (!file.commit())
                throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2.").arg(localPath, file.errorString()));
        };
        co_await m_session.withTransferRetry(attempt);
        if (!self) throw TransferError::notConnected();
    };
    std::exception_ptr failure;
    co_await captureFailure(fetch(), failure);
    closeTransferRecord(id, failure);
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> Publisher::refreshAfterDownload(const QString &localPath, bool isFolder) {
    m_badges.forgetAwaitingUpload(localPath);
    forgetPendingUploads(localPath);
    // Listed again off the main thread: the parent, and a folder with every
    // folder under it that the tree has listed.
    QStringList folders{QFileInfo(localPath).path()};
    if (isFolder) {
        folders.append(localPath);
        const QString prefix = localPath.endsWith(QLatin1Char('/')) ? localPath : localPath + QLatin1Char('/');
        for (const QString &listed : m_trees.localChildren().keys())
            if (listed != localPath && listed.startsWith(prefix)) folders.append(listed);
    }
    QCoro::Task<> listings = m_trees.loadLocalFolders(std::move(folders));
    m_badges.recomputeRemoteSyncStates();
    m_badges.scheduleSyncRecompute(true);
    return listings;
}

QCoro::Task<> Publisher::putProject() {
    const std::optional<QUrl> project = projectFolder();
    if (!project) co_return;
    const QString path = project->toLocalFile();
    RemoteFile item;
    item.name = QFileInfo(QDir::cleanPath(path)).fileName();
    item.path = path;
    item.isDirectory = true;
    co_await put(item);
}

bool Publisher::canPutProject() const {
    const std::optional<QUrl> project = projectFolder();
    return project && m_session.isConnected() && m_badges.remotePathForLocal(project->toLocalFile()).has_value();
}

QCoro::Task<> Publisher::forEachItem(RemoteFileList items, QCoro::Task<> (Publisher::*single)(RemoteFile),
                                     QString summary) {
    if (items.isEmpty()) co_return;
    if (items.size() == 1) {
        co_await (this->*single)(items.first());
        co_return;
    }
    const QPointer<Publisher> self(this);
    m_status.setErrorMessage(std::nullopt);
    for (const RemoteFile &item : std::as_const(items)) {
        co_await (this->*single)(item);
        if (!self || m_status.errorMessage()) co_return;
    }
    m_status.setStatusMessage(summary.arg(items.size()));
}

// (Arguments of a coroutine awaited here are named locals: GCC 12 destroys
// temporaries made inside a co_await expression twice.)
QCoro::Task<> Publisher::putItems(RemoteFileList items) {
    const QString summary = QStringLiteral("Put %1 items to the server");
    co_await forEachItem(items, &Publisher::put, summary);
}

QCoro::Task<> Publisher::getItems(RemoteFileList items) {
    const QString summary = QStringLiteral("Got %1 items from the server");
    co_await forEachItem(items, &Publisher::get, summary);
}

QCoro::Task<> Publisher::pullItems(RemoteFileList items) {
    const QString summary = QStringLiteral("Pulled %1 items into the project");
    co_await forEachItem(items, &Publisher::pull, summary);
}
