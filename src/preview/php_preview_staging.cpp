#include "preview/php_preview_staging.h"

#include "transfer/transfer_log.h"

namespace {

// A server that reports a link loop as folders would otherwise keep the walk going.
constexpr int kMaxRemovalDepth = 64;

// Deletes the folder's access file, its files and subfolders depth first, then
// the folder itself, one request at a time; every failure is ignored.
QCoro::Task<> removeRemoteTree(QString path, FileTransferClientPtr client, int depth) {
    try {
        const QString accessFile = TRVPHPPreviewStaging::joinRemotePath(path, QStringLiteral(".htaccess"));
        co_await client->deleteFile(accessFile);
    } catch (...) {
    }
    RemoteFileList entries;
    try {
        entries = co_await client->list(path);
    } catch (...) {
    }
    for (const RemoteFile &entry : std::as_const(entries)) {
        if (entry.name.isEmpty() || entry.name == QLatin1String(".") || entry.name == QLatin1String("..") ||
            entry.name.contains(QLatin1Char('/')))
            continue;
        const QString child = TRVPHPPreviewStaging::joinRemotePath(path, entry.name);
        if (entry.isDirectory) {
            if (depth < kMaxRemovalDepth) co_await removeRemoteTree(child, client, depth + 1);
            continue;
        }
        try {
            co_await client->deleteFile(child);
        } catch (...) {
        }
    }
    try {
        co_await client->removeDirectory(path);
    } catch (...) {
    }
}

} // namespace

TRVPHPPreviewStaging::TRVPHPPreviewStaging(QObject *parent) : QObject(parent) {}

std::optional<QString> TRVPHPPreviewStaging::stagingFolderPath() const {
    if (!documentRoot || !stagingFolderName) return std::nullopt;
    return joinRemotePath(*documentRoot, *stagingFolderName);
}

QCoro::Task<> TRVPHPPreviewStaging::teardown(FileTransferClientPtr client) {
    const auto path = stagingFolderPath();
    stagingFolderName.reset();
    documentRoot.reset();
    baseURL.reset();
    previewURL.reset();
    servingDocument.reset();
    desiredDocument.reset();
    uploadedFingerprints.clear();
    createdFolders.clear();
    if (!path || !client) co_return;
    // Nothing of this object is touched from here on: the window may close meanwhile.
    co_await removeRemoteTree(*path, client, 0);
    TransferLog::log(QStringLiteral("PHP preview staging removed: ") + *path);
}

QCoro::Task<> TRVPHPPreviewStaging::removeOrphans(QString folder, FileTransferClientPtr client) {
    if (!client) co_return;
    RemoteFileList entries;
    try {
        entries = co_await client->list(folder);
    } catch (...) {
        co_return;
    }
    for (const RemoteFile &entry : std::as_const(entries)) {
        if (!entry.isDirectory || !entry.name.startsWith(QLatin1String(folderPrefix)) ||
            entry.name.contains(QLatin1Char('/')))
            continue;
        const QString path = joinRemotePath(folder, entry.name);
        co_await removeRemoteTree(path, client, 0);
        TransferLog::log(QStringLiteral("Removed orphan PHP preview staging: ") + path);
    }
}

QString TRVPHPPreviewStaging::joinRemotePath(const QString &base, const QString &relative) {
    qsizetype end = base.size();
    while (end > 0 && base.at(end - 1) == QLatin1Char('/')) --end;
    qsizetype start = 0;
    while (start < relative.size() && relative.at(start) == QLatin1Char('/')) ++start;
    return base.left(end) + QLatin1Char('/') + relative.mid(start);
}
