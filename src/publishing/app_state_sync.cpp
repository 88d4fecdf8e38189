/*
 * Works out the sync badges by comparing the project folder with the server. computeSyncStates
 * lists the local folders on a worker thread, then asks the server for one folder at a time and
 * merges partial badges as it goes, until a full result replaces them. Only one computation runs
 * at once: a request made meanwhile sets a pending flag, which becomes a new scheduled run once
 * the result is published or the session was replaced. After each wait it checks that the window
 * and session it began with still stand. recomputeRemoteSyncStates then derives the server tree's
 * badges from listings already loaded.
 */
#include "workspace/app_state.h"

#include "publishing/local_sync_walk.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing/sync_comparison.h"
#include "publishing/sync_rules.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>

namespace {

constexpr int kMaxFailedListings = TRVSyncComparison::maxFailedListings;

} // namespace

// The flag belongs to one computation, so the line appears at most once per run, and a poll that
// finds nothing changed leaves the log alone.
void AppState::logSyncCheckOnce(bool &checkingLogged) {
    if (checkingLogged) return;
    checkingLogged = true;
    const QString root = session().activeConnection() ? session().activeConnection()->remotePath : QStringLiteral("the remote folder");
    TransferLog::shared().append(QStringLiteral("⟳ Checking sync status under %1…").arg(root));
}

void AppState::reportSyncWalkStop(bool allMissing) {
    const QString root = session().activeConnection() ? session().activeConnection()->remotePath : QStringLiteral("the remote folder");
    // A streak made up of missing folders suggests a wrong remote path, so polling is suspended
    // until a user-initiated computation lifts it. Other failures are only logged, and the next
    // poll tries again.
    if (allMissing) {
        badges().setIsSyncPollSuspended(true);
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
    // Lifted before the connection check, so a refresh asked for while disconnected still ends the
    // suspension.
    if (userInitiated) badges().setIsSyncPollSuspended(false);
    if (!session().isConnected() || !session().client() || !m_localFolder.get()) {
        if (!badges().syncStates().isEmpty()) badges().setSyncStates({});
        if (!badges().folderSyncStates().isEmpty()) badges().setFolderSyncStates({});
        co_return;
    }
    if (badges().isSyncPollSuspended()) co_return;
    if (badges().isComputingSync()) {
        badges().setSyncRecomputePending(true);
        // The values are or-ed: when a user request and then a poll arrive during one run, the
        // follow-up still counts as user-initiated.
        badges().setSyncRecomputePendingUserInitiated(badges().syncRecomputePendingUserInitiated() || userInitiated);
        co_return;
    }
    badges().setIsComputingSync(true);
    QPointer<AppState> self(this);
    // A copy taken before placeholders and merges overwrite the badges; the test for changes at
    // the end needs the states from before this run.
    const SyncStateMap previous = badges().syncStates();
    // Trailing slashes go, so "/srv/site//" becomes "/srv/site", while a plain "/" is kept.
    QString root = m_localFolder.get()->toLocalFile();
    while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
    const QStringList extras = m_trees->localChildren().keys();
    const FileTransferClientPtr client = session().client();
    const quint64 generation = session().generation();
    // A disconnect or a new session while the walk was away: its badges
    // belong to a session that is gone.
    auto superseded = [&] {
        // Tested first, since the lines below reach through this object.
        if (!self) return true;
        if (session().generation() == generation) return false;
        // The flag was set for the old session; left on, it would turn each later request into a
        // pending one.
        badges().setIsComputingSync(false);
        // A request the new session made meanwhile still runs.
        if (badges().syncRecomputePending()) {
            const bool pendingUserInitiated = badges().syncRecomputePendingUserInitiated();
            badges().setSyncRecomputePending(false);
            badges().setSyncRecomputePendingUserInitiated(false);
            scheduleSyncRecompute(pendingUserInitiated);
        }
        return true;
    };

    // The walk gets its own copies of the root and the folder list, so the main thread may go on
    // changing the trees meanwhile.
    QFuture<TRVLocalSyncWalk> walking = QtConcurrent::run(walkLocalFolderForSync, root, extras);
    TRVLocalSyncWalk walked = co_await walking;
    if (superseded()) co_return;
    TRVSyncComparison comparison(std::move(walked), root, previous);

    // The first walk after connecting shows every walked entry as unknown at once.
    if (badges().syncStates().isEmpty()) {
        SyncStateMap folders = comparison.placeholderFolders();
        SyncStateMap files = comparison.placeholderFiles();
        if (!folders.isEmpty()) badges().setFolderSyncStates(std::move(folders));
        if (!files.isEmpty()) badges().setSyncStates(std::move(files));
    }

    bool checkingLogged = false;
    bool stopped = false;
    for (const QString &folder : comparison.walk().directories) {
        const auto serverFolder = remotePathForLocal(folder);
        if (!serverFolder) continue;
        RemoteFileList serverListing;
        // Keeps an empty listing apart from one that was not read: compareFolder gets a pointer
        // for the first and null for the second.
        bool read = false;
        if (comparison.needsListing(folder)) {
            bool stop = false;
            // A failed listing doesn't end the run by itself. Unless listingFailed asks to stop,
            // the folder is still compared, without server entries.
            try {
                serverListing = co_await client->list(*serverFolder);
                read = true;
            } catch (...) {
                stop = comparison.listingFailed(folder, isNoSuchFileError(std::current_exception()));
            }
            if (superseded()) co_return;
            if (read) comparison.listingSucceeded();
            if (!session().isConnected()) {
                badges().setIsComputingSync(false);
                co_return;
            }
            if (stop) {
                reportSyncWalkStop(comparison.allMissing());
                comparison.dropFailedStreak();
                // The remaining folders were not checked, so the totals line is left out at the
                // end.
                stopped = true;
                break;
            }
        }
        const TRVSyncComparison::FolderUpdate update = comparison.compareFolder(folder, read ? &serverListing : nullptr);
        if (!update.publish) continue;
        if (update.changed) logSyncCheckOnce(checkingLogged);
        badges().mergeSyncStates(update.files);
        badges().mergeFolderSyncStates(update.folders);
    }

    TRVSyncComparison::Result result = comparison.finish();
    // Has to come before the move below, which leaves result.files unspecified. The counts are not
    // moved and stay usable for the log.
    const bool changed = result.files != previous;
    badges().setSyncStates(std::move(result.files));
    badges().setFolderSyncStates(std::move(result.folders));
    recomputeRemoteSyncStates();

    if (!stopped && !badges().isSyncPollSuspended() && changed) {
        logSyncCheckOnce(checkingLogged);
        TransferLog::shared().append(QStringLiteral("✓ Sync status: %1 up to date, %2 to upload, %3 to download")
                                         .arg(result.upToDate)
                                         .arg(result.toUpload)
                                         .arg(result.toDownload));
    }
    if (badges().syncRecomputePending()) {
        const bool pendingUserInitiated = badges().syncRecomputePendingUserInitiated();
        badges().setSyncRecomputePending(false);
        badges().setSyncRecomputePendingUserInitiated(false);
        // The new run first waits out the debounce delay, and by then the computing flag below is
        // cleared.
        scheduleSyncRecompute(pendingUserInitiated);
    }
    badges().setIsComputingSync(false);
}

void AppState::recomputeRemoteSyncStates() {
    if (!session().isConnected() || !m_localFolder.get()) {
        if (!badges().remoteSyncStates().isEmpty()) badges().setRemoteSyncStates({});
        return;
    }
    SyncStateMap states;
    for (auto it = m_trees->children().cbegin(); it != m_trees->children().cend(); ++it) {
        const auto localFolder = localPathForRemote(it.key());
        if (!localFolder) continue;
        bool hasFiles = false;
        for (const RemoteFile &entry : it.value()) {
            // Files wait for the second loop. A server folder that holds only folders never needs
            // its local listing read.
            if (!entry.isDirectory) {
                hasFiles = true;
                continue;
            }
            if (!isSafeEntryName(entry.name)) continue;
            const QFileInfo local(*localFolder + QLatin1Char('/') + entry.name);
            // exists() follows links and is false for a dangling one, so isSymLink() keeps a
            // broken local link from being shown as missing here.
            if (!local.exists() && !local.isSymLink()) states.insert(entry.path, TRVSyncState::remoteOnly);
        }
        if (!hasFiles) continue;
        RemoteFileList listed;
        const RemoteFileList *localListing = nullptr;
        const auto cached = m_trees->localChildren().constFind(*localFolder);
        if (cached != m_trees->localChildren().cend()) {
            localListing = &*cached;
        } else {
            // A folder that can't be read leaves the listing empty, so its server files are
            // compared with no local entry.
            try {
                listed = listLocalFolder(*localFolder);
            } catch (const TRVFileOpError &) {
            }
            localListing = &listed;
        }
        // Points into the listing instead of copying entries, so the listing must outlive the loop
        // below; that is why "listed" is declared outside the else branch.
        QHash<QString, const RemoteFile *> index;
        index.reserve(localListing->size());
        for (const RemoteFile &entry : *localListing) index.insert(entry.name, &entry);
        for (const RemoteFile &entry : it.value())
            if (!entry.isDirectory) states.insert(entry.path, fileSyncState(index.value(entry.name, nullptr), &entry));
    }
    badges().setRemoteSyncStates(std::move(states));
}
