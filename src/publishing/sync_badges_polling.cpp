/*
 * Schedules the sync walks and answers questions about paths and badges. The poll and the
 * debounced recompute each run as a detached coroutine with its own cancellable handle, and both
 * end up in computeSyncStates. Path mapping swaps the project folder for the connection's remote
 * folder and back, giving none without a project or an active connection. The folder states and
 * pending counts read the published maps and report unknown or zero while disconnected.
 */
#include "publishing/sync_badges.h"

#include "platform/detached_task.h"
#include "platform/clock.h"
#include "publishing/server_session.h"
#include "publishing/sync_rules.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/window_project.h"

#include <QDir>
#include <QPointer>

#include <chrono>

namespace {

using namespace std::chrono_literals;

constexpr auto kSyncPollInterval = 60s;
constexpr auto kSyncRecomputeDelay = 400ms;

// Whether a path has "." or ".." segments (or NUL): such paths are refused, not resolved.
bool hasDotSegments(const QString &path) { return !isSafeRelativePath(path); }

} // namespace

void SyncBadges::startSyncPolling() {
    setIsSyncPollSuspended(false);
    // The old loop is cancelled before its handle is replaced, so restarting leaves just one loop
    // polling.
    if (syncPollTask()) syncPollTask()->cancel();
    auto handle = std::make_shared<TaskHandle>();
    setSyncPollTask(handle);
    startDetached([self = QPointer<SyncBadges>(this), handle]() -> QCoro::Task<> {
        if (self) co_await self->syncPollLoop(handle);
    });
}

void SyncBadges::stopSyncPolling() {
    if (syncPollTask()) {
        syncPollTask()->cancel();
        setSyncPollTask(nullptr);
    }
    setIsSyncPollSuspended(false);
    if (syncRecomputeTask()) {
        syncRecomputeTask()->cancel();
        setSyncRecomputeTask(nullptr);
    }
    // A request that waited behind a running walk is dropped as well, so it can't start a walk
    // after the stop. m_scheduledRecomputes is left alone, because a cancelled wait counts itself
    // down when it resumes.
    setSyncRecomputePending(false);
    setSyncRecomputePendingUserInitiated(false);
    m_awaitingUpload.clear();
    if (!syncStates().isEmpty()) setSyncStates({});
    if (!remoteSyncStates().isEmpty()) setRemoteSyncStates({});
    if (!folderSyncStates().isEmpty()) setFolderSyncStates({});
}

QCoro::Task<> SyncBadges::syncPollLoop(TaskHandlePtr handle) {
    QPointer<SyncBadges> self(this);
    // Held in the coroutine's own frame: the model may be destroyed during a suspension, after
    // which only locals such as the handle and the clock may be touched.
    const std::shared_ptr<TRVClock> clock = m_session.clock();
    while (!handle->isCancelled()) {
        // A closed window's loop has nothing left to do.
        if (!self) co_return;
        co_await self->computeSyncStates(false);
        if (handle->isCancelled()) co_return;
        const std::stop_token stop = handle->token();
        // The interval starts when the walk ends, so a walk of 5 s makes the next one start 65 s
        // after it began. A cancelled sleep ends the loop.
        if (!co_await clock->sleep(kSyncPollInterval, stop)) co_return;
    }
}

void SyncBadges::scheduleSyncRecompute(bool userInitiated) {
    // Each request restarts the delay: requests at 0 and 300 ms lead to one walk at about 700 ms.
    if (syncRecomputeTask()) syncRecomputeTask()->cancel();
    auto handle = std::make_shared<TaskHandle>();
    setSyncRecomputeTask(handle);
    startDetached([self = QPointer<SyncBadges>(this), handle, userInitiated]() -> QCoro::Task<> {
        if (self) co_await self->syncRecomputeDebounceTask(handle, userInitiated);
    });
}

QCoro::Task<> SyncBadges::syncRecomputeDebounceTask(TaskHandlePtr handle, bool userInitiated) {
    QPointer<SyncBadges> self(this);
    const std::shared_ptr<TRVClock> clock = m_session.clock();
    const std::stop_token stop = handle->token();
    // A count rather than a flag, since a new wait can begin before the cancelled one has resumed;
    // the two then overlap for a moment.
    ++m_scheduledRecomputes;
    const bool waited = co_await clock->sleep(kSyncRecomputeDelay, stop);
    if (!self) co_return;
    // Counted down before looking at the result, so cancelled waits are balanced too, but after
    // the check on self, since the counter is a member.
    --m_scheduledRecomputes;
    if (!waited) co_return;
    co_await computeSyncStates(userInitiated);
}

std::optional<QString> SyncBadges::remotePathForLocal(const QString &localPath) const {
    const std::optional<QUrl> project = m_project.localFolder();
    if (!project || !m_session.activeConnection()) return std::nullopt;
    if (hasDotSegments(localPath)) return std::nullopt;
    const QUrl url = QUrl::fromLocalFile(localPath);
    // The project folder itself is accepted besides what lies inside it; it maps to the
    // connection's folder through the empty relative path below.
    if (standardizedPath(url) != standardizedPath(*project) && !urlIsInside(*project, url)) return std::nullopt;
    const QString relative = projectRelativePath(url, *project);
    if (relative.isEmpty()) return m_session.activeConnection()->remotePath;
    // With project "/work/site" and remote folder "/www", "/work/site/css/a.css" becomes
    // "/www/css/a.css".
    return joinRemotePath(m_session.activeConnection()->remotePath, relative);
}

std::optional<QString> SyncBadges::localPathForRemote(const QString &serverPath) const {
    const std::optional<QUrl> project = m_project.localFolder();
    if (!project || !m_session.activeConnection()) return std::nullopt;
    const auto relative = remoteRelativePath(serverPath, m_session.activeConnection()->remotePath);
    // A server path with dot segments is refused before it is joined, because cleanPath would
    // resolve ".." and could lead out of the project.
    if (!relative || hasDotSegments(*relative)) return std::nullopt;
    const QString folder = project->toLocalFile();
    if (relative->isEmpty()) return folder;
    return QDir::cleanPath(folder + QLatin1Char('/') + *relative);
}

TRVSyncState SyncBadges::localFolderSyncState(const QString &path) const {
    if (!m_session.isConnected()) return TRVSyncState::unknown;
    const TRVSyncState own = folderSyncStates().value(path, TRVSyncState::unknown);
    if (own != TRVSyncState::unknown) return own;
    if (const auto server = remotePathForLocal(path)) {
        // The fallback can't loop: remoteFolderSyncState reads folderSyncStates directly and never
        // calls back here.
        const TRVSyncState remote = remoteFolderSyncState(*server);
        if (remote != TRVSyncState::unknown) return remote;
    }
    return TRVSyncState::unknown;
}

TRVSyncState SyncBadges::remoteFolderSyncState(const QString &path) const {
    if (!m_session.isConnected()) return TRVSyncState::unknown;
    if (!remoteSyncStates().isEmpty()) {
        const TRVSyncState own = remoteSyncStates().value(path, TRVSyncState::unknown);
        if (own != TRVSyncState::unknown) return own;
        // The slash limits the scan to what lies below the folder, so "/www/img" ignores
        // "/www/img2/a.png".
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        TRVSyncClasses classes;
        for (auto it = remoteSyncStates().cbegin(); it != remoteSyncStates().cend(); ++it)
            if (it.key().startsWith(prefix)) classes.note(it.value());
        // Upload and inSync both set gives 2, hence mixed; a single class gives that class's
        // state, and none falls through to the project folder's badge.
        const int kinds = int(classes.inSync) + int(classes.upload) + int(classes.download);
        if (kinds >= 2) return TRVSyncState::mixed;
        if (classes.upload) return TRVSyncState::localNewer;
        if (classes.download) return TRVSyncState::remoteNewer;
        if (classes.inSync) return TRVSyncState::inSync;
    }
    if (const auto local = localPathForRemote(path)) {
        const TRVSyncState state = folderSyncStates().value(*local, TRVSyncState::unknown);
        if (state != TRVSyncState::unknown) return state;
    }
    return TRVSyncState::unknown;
}

int SyncBadges::pendingUploadCount() const {
    if (!m_session.isConnected()) return 0;
    int count = 0;
    // Files the server lacks count along with newer ones: localNewer, localOnly and inSync give 2.
    for (const TRVSyncState state : syncStates())
        if (state == TRVSyncState::localNewer || state == TRVSyncState::localOnly) ++count;
    return count;
}

int SyncBadges::pendingDownloadCount() const {
    if (!m_session.isConnected()) return 0;
    int count = 0;
    // Downloads are counted from the server tree's badges, so only paths present in that map can
    // add to the number.
    for (const TRVSyncState state : remoteSyncStates())
        if (state == TRVSyncState::remoteNewer || state == TRVSyncState::remoteOnly) ++count;
    return count;
}
