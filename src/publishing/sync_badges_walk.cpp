/*
 * Works out a project's sync badges: the local folder is walked on a worker thread, then the
 * matching server folders are listed one after another. A TRVSyncComparison holds the walk's
 * working state; badges are merged into the window as folders are compared and replaced as a whole
 * at the end. The server tree's badges come last, because they reuse the walk's verdicts. One walk
 * runs at a time, and a request made meanwhile is kept in pending flags. After each wait the walk
 * checks that its object and session are still the ones it began with.
 */
#include "publishing/sync_badges.h"

#include "platform/capture_failure.h"
#include "publishing/local_sync_walk.h"
#include "publishing/server_session.h"
#include "publishing/sync_comparison.h"
#include "publishing/sync_rules.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/window_project.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace {

constexpr int kMaxFailedListings = TRVSyncComparison::maxFailedListings;

// The connection's remote folder as the walk's log lines name it.
QString walkedServerRoot(const ServerSession &session) {
    return session.activeConnection() ? session.activeConnection()->remotePath : QStringLiteral("the remote folder");
}

// `checkingLogged` belongs to one walk and comes in by reference, so the line appears at most once
// per walk, however many folders report a change.
void logSyncCheckOnce(const ServerSession &session, bool &checkingLogged) {
    if (checkingLogged) return;
    checkingLogged = true;
    TransferLog::shared().append(QStringLiteral("⟳ Checking sync status under %1…").arg(walkedServerRoot(session)));
}

// The log line of a walk stopped by failed listings; when every one said
// "no such folder", the poll is suspended until the user refreshes.
void reportSyncWalkStop(SyncBadges &badges, const ServerSession &session, bool allMissing) {
    const QString root = walkedServerRoot(session);
    if (allMissing) {
        badges.setIsSyncPollSuspended(true);
        // The count is filled in before the path: text in the path that looks like a place marker
        // can't be replaced by a later arg() call.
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

} // namespace

// The flags are read and cleared before the new run is scheduled, so anything that scheduling
// records in them isn't wiped afterwards.
void SyncBadges::runPendingRecompute() {
    if (!syncRecomputePending()) return;
    const bool pendingUserInitiated = syncRecomputePendingUserInitiated();
    setSyncRecomputePending(false);
    setSyncRecomputePendingUserInitiated(false);
    scheduleSyncRecompute(pendingUserInitiated);
}

QCoro::Task<> SyncBadges::computeSyncStates(bool userInitiated) {
    // Stands before the early returns, so a user's refresh lifts the suspension even when a walk
    // is already running and this request merely becomes pending.
    if (userInitiated) setIsSyncPollSuspended(false);
    const std::optional<QUrl> project = m_project.localFolder();
    if (!m_session.isConnected() || !m_session.client() || !project) {
        if (!syncStates().isEmpty()) setSyncStates({});
        if (!folderSyncStates().isEmpty()) setFolderSyncStates({});
        co_return;
    }
    if (isSyncPollSuspended()) co_return;
    if (isComputingSync()) {
        setSyncRecomputePending(true);
        // The OR keeps a later poll from downgrading a waiting user request: true followed by a
        // poll's false stays true.
        setSyncRecomputePendingUserInitiated(syncRecomputePendingUserInitiated() || userInitiated);
        co_return;
    }
    // From here on, each co_return that finds this object alive clears the flag again. Left set,
    // it would turn later requests into pending ones for good.
    setIsComputingSync(true);
    QPointer<SyncBadges> self(this);
    // Taken before anything is published: it is the fallback for files this walk doesn't compare,
    // and the measure of whether a badge changed.
    const SyncStateMap previous = syncStates();
    QString root = project->toLocalFile();
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    const QStringList extras = m_trees.localChildren().keys();
    const FileTransferClientPtr client = m_session.client();
    const quint64 generation = m_session.generation();
    // A disconnect or a new session while the walk was away: its badges
    // belong to a session that is gone.
    auto superseded = [&] {
        // The guard goes first, since the lambda reaches members through `this`, which may have
        // been destroyed during a wait. The lambda has to be called after a co_await and before a
        // member is used again.
        if (!self) return true;
        if (m_session.generation() == generation) return false;
        setIsComputingSync(false);
        // A request the new session made meanwhile still runs.
        runPendingRecompute();
        return true;
    };

    QFuture<TRVLocalSyncWalk> walking = QtConcurrent::run(walkLocalFolderForSync, root, extras);
    TRVLocalSyncWalk walked = co_await walking;
    if (superseded()) co_return;
    // The callback reaches members through `this`. compareFolder() and finish() call it, and both
    // run after a superseded() check with no wait in between.
    TRVSyncComparison comparison(std::move(walked), root, previous,
                                 [this](const QString &path) { return m_awaitingUpload.contains(path); });

    // The first walk after connecting shows every walked entry as unknown at once.
    if (syncStates().isEmpty()) {
        // `previous` was taken earlier, so these placeholders never count as earlier badges in the
        // comparison.
        SyncStateMap folders = comparison.placeholderFolders();
        SyncStateMap files = comparison.placeholderFiles();
        if (!folders.isEmpty()) setFolderSyncStates(std::move(folders));
        if (!files.isEmpty()) setSyncStates(std::move(files));
    }

    bool checkingLogged = false;
    bool stopped = false;
    // Parents have to come before their children here: comparing a parent is what reveals that a
    // child folder is missing on the server and needs no listing.
    for (const QString &folder : comparison.walk().directories) {
        const auto serverFolder = remotePathForLocal(folder);
        // The files of a folder without a server path are not compared; finish() gives them their
        // earlier badge, or unknown.
        if (!serverFolder) continue;
        RemoteFileList serverListing;
        bool read = false;
        if (comparison.needsListing(folder)) {
            bool stop = false;
            std::exception_ptr failure;
            co_await captureFailure(client->list(*serverFolder), serverListing, failure);
            // This touches just the comparison, which lives in the coroutine's frame, so it may
            // run before superseded() has confirmed that the object still exists.
            if (failure)
                stop = comparison.listingFailed(folder, isNoSuchFileError(failure));
            else
                read = true;
            if (superseded()) co_return;
            if (read) comparison.listingSucceeded();
            if (!m_session.isConnected()) {
                setIsComputingSync(false);
                co_return;
            }
            if (stop) {
                // The walk leaves the loop instead of returning, so the folders compared so far
                // still reach the final badges below.
                reportSyncWalkStop(*this, m_session, comparison.allMissing());
                comparison.dropFailedStreak();
                stopped = true;
                break;
            }
        }
        // A null listing stands for two cases, a folder known to be missing and one whose listing
        // failed; compareFolder() tells them apart by its own set of missing folders.
        const TRVSyncComparison::FolderUpdate update = comparison.compareFolder(folder, read ? &serverListing : nullptr);
        if (!update.publish) continue;
        // Logging waits for the first changed badge, so a poll that finds nothing new leaves the
        // log alone.
        if (update.changed) logSyncCheckOnce(m_session, checkingLogged);
        mergeSyncStates(update.files);
        mergeFolderSyncStates(update.folders);
    }

    TRVSyncComparison::Result result = comparison.finish();
    const bool changed = result.files != previous;
    // The final maps hold just what this walk found, so badges of files deleted since the last
    // walk disappear here, which merging alone would not achieve.
    setSyncStates(std::move(result.files));
    setFolderSyncStates(std::move(result.folders));
    // Has to follow setSyncStates(), whose verdicts it copies to the server paths.
    recomputeRemoteSyncStates();

    if (!stopped && !isSyncPollSuspended() && changed) {
        logSyncCheckOnce(m_session, checkingLogged);
        TransferLog::shared().append(QStringLiteral("✓ Sync status: %1 up to date, %2 to upload, %3 to download")
                                         .arg(result.upToDate)
                                         .arg(result.toUpload)
                                         .arg(result.toDownload));
    }
    runPendingRecompute();
    setIsComputingSync(false);
}

void SyncBadges::recomputeRemoteSyncStates() {
    if (!m_session.isConnected() || !m_project.localFolder()) {
        if (!remoteSyncStates().isEmpty()) setRemoteSyncStates({});
        return;
    }
    SyncStateMap states;
    for (auto it = m_trees.children().cbegin(); it != m_trees.children().cend(); ++it) {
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
            // exists() follows links and is false for a dangling one; the second test makes such a
            // link count as present locally.
            if (!local.exists() && !local.isSymLink()) states.insert(entry.path, TRVSyncState::remoteOnly);
        }
        if (!hasFiles) continue;
        // A file the last walk judged keeps that verdict, so the two trees and
        // the walk's summary agree; others (and a walk's placeholders) are
        // compared with the folder as it is on disk now (the tree's listing
        // may predate a get or a save).
        std::optional<RemoteFileList> listed;
        QHash<QString, const RemoteFile *> index;
        for (const RemoteFile &entry : it.value()) {
            if (entry.isDirectory) continue;
            const auto judged = syncStates().constFind(*localFolder + QLatin1Char('/') + entry.name);
            if (judged != syncStates().cend() && *judged != TRVSyncState::unknown) {
                states.insert(entry.path, *judged);
                continue;
            }
            // The local folder is read at most once per server folder, and not at all when the
            // walk judged each of its files. `index` points into `listed`, which therefore stays
            // unchanged while the index is in use.
            if (!listed) {
                try {
                    listed = listLocalFolder(*localFolder);
                } catch (const TRVFileOpError &) {
                    // An unreadable or absent local folder counts as empty, so its unjudged files
                    // come out as remoteOnly.
                    listed = RemoteFileList();
                }
                for (const RemoteFile &local : *listed) index.insert(local.name, &local);
            }
            states.insert(entry.path, fileSyncState(index.value(entry.name, nullptr), &entry));
        }
    }
    setRemoteSyncStates(std::move(states));
}
