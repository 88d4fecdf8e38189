#include "workspace/app_state.h"

#include "publishing/local_sync_walk.h"
#include "publishing/sync_rules.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// The walk stops after this many failed server listings in a row.
constexpr int kMaxFailedListings = 3;

QString parentPath(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

QString withoutTrailingSlashes(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

void mergeInto(SyncStateMap &target, const SyncStateMap &batch) {
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) target.insert(it.key(), it.value());
}

} // namespace

void AppState::logSyncCheckOnce(bool &checkingLogged) {
    if (checkingLogged) return;
    checkingLogged = true;
    const QString root = m_activeConnection ? m_activeConnection->remotePath : QStringLiteral("the remote folder");
    TransferLog::shared().append(QStringLiteral("⟳ Checking sync status under %1…").arg(root));
}

void AppState::reportSyncWalkStop(bool allMissing) {
    const QString root = m_activeConnection ? m_activeConnection->remotePath : QStringLiteral("the remote folder");
    if (allMissing) {
        setIsSyncPollSuspended(true);
        TransferLog::shared().append(
            QStringLiteral("⏸ Stopped checking sync status: %1 folders in a row don't exist under %2 on this server. "
                           "Check the connection's remote folder, then use Refresh.")
                .arg(kMaxFailedListings)
                .arg(root));
    } else {
        TransferLog::shared().append(QStringLiteral("⚠ Paused sync status check after %1 failed folder listings in a "
                                                    "row; will retry on the next poll.")
                                         .arg(kMaxFailedListings));
    }
}

QCoro::Task<> AppState::computeSyncStates(bool userInitiated) {
    if (userInitiated) setIsSyncPollSuspended(false);
    if (!m_connectionState.is(ConnectionState::Case::connected) || !m_client || !m_localFolder) {
        if (!m_syncStates.isEmpty()) setSyncStates({});
        if (!m_folderSyncStates.isEmpty()) setFolderSyncStates({});
        co_return;
    }
    if (m_isSyncPollSuspended) co_return;
    if (m_isComputingSync) {
        setSyncRecomputePending(true);
        setSyncRecomputePendingUserInitiated(m_syncRecomputePendingUserInitiated || userInitiated);
        co_return;
    }
    setIsComputingSync(true);
    QPointer<AppState> self(this);
    const SyncStateMap previous = m_syncStates;
    const QString root = withoutTrailingSlashes(m_localFolder->toLocalFile());
    const QStringList extras = m_localChildren.keys();
    const FileTransferClientPtr client = m_client;

    QFuture<TRVLocalSyncWalk> walking = QtConcurrent::run(walkLocalFolderForSync, root, extras);
    const TRVLocalSyncWalk walk = co_await walking;
    if (!self) co_return;
    const QSet<QString> walked(walk.directories.cbegin(), walk.directories.cend());
    static const RemoteFileList noEntries;
    auto entriesOf = [&walk](const QString &folder) -> const RemoteFileList & {
        const auto it = walk.entries.constFind(folder);
        return it != walk.entries.cend() ? *it : noEntries;
    };

    // The first walk after connecting shows every walked entry as unknown at once.
    if (m_syncStates.isEmpty()) {
        SyncStateMap files;
        SyncStateMap folders;
        for (const QString &folder : walk.directories) {
            folders.insert(folder, TRVSyncState::unknown);
            for (const RemoteFile &entry : entriesOf(folder))
                (entry.isDirectory ? folders : files).insert(entry.path, TRVSyncState::unknown);
        }
        if (!folders.isEmpty()) setFolderSyncStates(folders);
        if (!files.isEmpty()) setSyncStates(files);
    }

    SyncStateMap fileStates;
    SyncStateMap accumulator;
    SyncStateMap overrides;
    QSet<QString> missing;
    QStringList failedStreak;
    int consecutiveFailures = 0;
    bool allMissing = true;
    bool checkingLogged = false;
    bool stopped = false;
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');

    for (const QString &folder : walk.directories) {
        const RemoteFileList &localEntries = entriesOf(folder);
        const auto serverFolder = remotePathForLocal(folder);
        if (!serverFolder) continue;
        if (missing.contains(parentPath(folder))) missing.insert(folder);

        bool read = false;
        RemoteFileList serverListing;
        if (!missing.contains(folder)) {
            try {
                serverListing = co_await client->list(*serverFolder);
                read = true;
            } catch (...) {
                ++consecutiveFailures;
                failedStreak.append(folder);
                allMissing = allMissing && isNoSuchFileError(std::current_exception());
            }
            if (!self) co_return;
            if (read) {
                consecutiveFailures = 0;
                failedStreak.clear();
                allMissing = true;
            }
            if (!m_connectionState.is(ConnectionState::Case::connected)) {
                setIsComputingSync(false);
                co_return;
            }
            if (consecutiveFailures >= kMaxFailedListings) {
                reportSyncWalkStop(allMissing);
                for (const QString &failed : std::as_const(failedStreak))
                    for (const RemoteFile &entry : entriesOf(failed))
                        if (!entry.isDirectory) fileStates.remove(entry.path);
                stopped = true;
                break;
            }
        }
        QHash<QString, const RemoteFile *> serverIndex;
        serverIndex.reserve(serverListing.size());
        for (const RemoteFile &entry : std::as_const(serverListing)) serverIndex.insert(entry.name, &entry);

        for (const RemoteFile &entry : localEntries) {
            const RemoteFile *server = serverIndex.value(entry.name, nullptr);
            if (entry.isDirectory) {
                if (read && (!server || !server->isDirectory)) missing.insert(entry.path);
            } else {
                fileStates.insert(entry.path, fileSyncState(&entry, server));
            }
        }

        if (!read && !missing.contains(folder)) continue;
        SyncStateMap batch;
        bool changed = false;
        for (const RemoteFile &entry : localEntries) {
            if (entry.isDirectory) continue;
            const TRVSyncState state = fileStates.value(entry.path);
            batch.insert(entry.path, state);
            const auto before = previous.constFind(entry.path);
            if (before == previous.cend() || *before != state) changed = true;
        }
        if (changed) logSyncCheckOnce(checkingLogged);
        if (!batch.isEmpty()) {
            SyncStateMap merged = m_syncStates;
            mergeInto(merged, batch);
            setSyncStates(std::move(merged));
        }
        if (localEntries.isEmpty()) {
            if (missing.contains(folder))
                overrides.insert(folder, TRVSyncState::localOnly);
            else if (read)
                overrides.insert(folder, serverListing.isEmpty() ? TRVSyncState::inSync : TRVSyncState::remoteNewer);
        }
        SyncStateMap folderBatch;
        QString current = folder;
        while (walked.contains(current) && (current == root || current.startsWith(rootPrefix))) {
            const auto fixed = overrides.constFind(current);
            const TRVSyncState state =
                fixed != overrides.cend() ? *fixed : folderSyncState(entriesOf(current), fileStates, accumulator);
            accumulator.insert(current, state);
            folderBatch.insert(current, state);
            if (current == root) break;
            current = parentPath(current);
        }
        if (!folderBatch.isEmpty()) {
            SyncStateMap merged = m_folderSyncStates;
            mergeInto(merged, folderBatch);
            setFolderSyncStates(std::move(merged));
        }
    }

    SyncStateMap finalMap;
    for (const QString &folder : walk.directories)
        for (const RemoteFile &entry : entriesOf(folder)) {
            if (entry.isDirectory) continue;
            const auto computed = fileStates.constFind(entry.path);
            finalMap.insert(entry.path, computed != fileStates.cend() ? *computed
                                                                      : previous.value(entry.path, TRVSyncState::unknown));
        }
    setSyncStates(finalMap);
    setFolderSyncStates(aggregateFolderSyncStates(walk.directories, walk.entries, finalMap, overrides));
    recomputeRemoteSyncStates();

    if (!stopped && !m_isSyncPollSuspended && finalMap != previous) {
        logSyncCheckOnce(checkingLogged);
        int upToDate = 0;
        int toUpload = 0;
        int toDownload = 0;
        for (const TRVSyncState state : std::as_const(finalMap)) {
            if (state == TRVSyncState::inSync) ++upToDate;
            if (state == TRVSyncState::localNewer || state == TRVSyncState::localOnly) ++toUpload;
            if (state == TRVSyncState::remoteNewer || state == TRVSyncState::remoteOnly) ++toDownload;
        }
        TransferLog::shared().append(QStringLiteral("✓ Sync status: %1 up to date, %2 to upload, %3 to download")
                                         .arg(upToDate)
                                         .arg(toUpload)
                                         .arg(toDownload));
    }
    if (m_syncRecomputePending) {
        const bool pendingUserInitiated = m_syncRecomputePendingUserInitiated;
        setSyncRecomputePending(false);
        setSyncRecomputePendingUserInitiated(false);
        scheduleSyncRecompute(pendingUserInitiated);
    }
    setIsComputingSync(false);
}

void AppState::recomputeRemoteSyncStates() {
    if (!m_connectionState.is(ConnectionState::Case::connected) || !m_localFolder) {
        if (!m_remoteSyncStates.isEmpty()) setRemoteSyncStates({});
        return;
    }
    SyncStateMap states;
    for (auto it = m_children.cbegin(); it != m_children.cend(); ++it) {
        const auto localFolder = localPathForRemote(it.key());
        if (!localFolder) continue;
        bool hasFiles = false;
        for (const RemoteFile &entry : it.value()) {
            if (!entry.isDirectory) {
                hasFiles = true;
                continue;
            }
            if (!isSafeEntryName(entry.name)) continue;
            const QFileInfo local(*localFolder + QLatin1Char('/') + entry.name);
            if (!local.exists() && !local.isSymLink()) states.insert(entry.path, TRVSyncState::remoteOnly);
        }
        if (!hasFiles) continue;
        RemoteFileList listed;
        const RemoteFileList *localListing = nullptr;
        const auto cached = m_localChildren.constFind(*localFolder);
        if (cached != m_localChildren.cend()) {
            localListing = &*cached;
        } else {
            try {
                listed = listLocalFolder(*localFolder);
            } catch (const TRVFileOpError &) {
            }
            localListing = &listed;
        }
        QHash<QString, const RemoteFile *> index;
        index.reserve(localListing->size());
        for (const RemoteFile &entry : *localListing) index.insert(entry.name, &entry);
        for (const RemoteFile &entry : it.value())
            if (!entry.isDirectory) states.insert(entry.path, fileSyncState(index.value(entry.name, nullptr), &entry));
    }
    setRemoteSyncStates(std::move(states));
}
