/*
 * Decides when sync states are computed and answers questions about them. syncPollLoop computes,
 * sleeps and repeats until its handle is cancelled, while scheduleSyncRecompute gathers bursts of
 * requests into one delayed computation; both end in computeSyncStates. The path functions
 * translate between the project folder and the connection's remote folder and refuse whatever lies
 * outside. The folder badges and pending counts are read from the stored states through those
 * translations, without asking the server.
 */
#include "workspace/app_state.h"

#include "platform/detached_task.h"
#include "preview/php_preview_staging.h"
#include "publishing/clock.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing/sync_rules.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QPointer>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Counted from the end of one computation, so a slow server stretches the cycle instead of making
// polls overlap.
constexpr auto kSyncPollInterval = 60s;
constexpr auto kSyncRecomputeDelay = 400ms;

// Whether a path has "." or ".." segments (or NUL): such paths are refused, not resolved.
bool hasDotSegments(const QString &path) { return !isSafeRelativePath(path); }

} // namespace

QCoro::Task<> AppState::syncPollLoop(TaskHandlePtr handle) {
    QPointer<AppState> self(this);
    // Held by the coroutine itself, so the sleep doesn't depend on a window that may close during
    // the computation.
    const std::shared_ptr<TRVClock> clock = session().clock();
    while (!handle->isCancelled()) {
        // A closed window's loop has nothing left to do.
        if (!self) co_return;
        // Passing false leaves a suspension in place: the loop keeps ticking, but each computation
        // returns early until the user refreshes.
        co_await self->computeSyncStates(false);
        if (handle->isCancelled()) co_return;
        const std::stop_token stop = handle->token();
        if (!co_await clock->sleep(kSyncPollInterval, stop)) co_return;
    }
}

void AppState::scheduleSyncRecompute(bool userInitiated) {
    // Cancelling only cuts the wait short. Requests at 0, 100 and 200 ms give one computation at
    // about 600 ms, but a computation already running goes on and takes the new request as
    // pending.
    if (badges().syncRecomputeTask()) badges().syncRecomputeTask()->cancel();
    auto handle = std::make_shared<TaskHandle>();
    badges().setSyncRecomputeTask(handle);
    startDetached([self = QPointer<AppState>(this), handle, userInitiated]() -> QCoro::Task<> {
        if (self) co_await self->syncRecomputeDebounceTask(handle, userInitiated);
    });
}

QCoro::Task<> AppState::syncRecomputeDebounceTask(TaskHandlePtr handle, bool userInitiated) {
    QPointer<AppState> self(this);
    const std::shared_ptr<TRVClock> clock = session().clock();
    const std::stop_token stop = handle->token();
    if (!co_await clock->sleep(kSyncRecomputeDelay, stop)) co_return;
    if (!self) co_return;
    co_await computeSyncStates(userInitiated);
}

std::optional<QString> AppState::remotePathForLocal(const QString &localPath) const {
    if (!m_localFolder.get() || !session().activeConnection()) return std::nullopt;
    if (hasDotSegments(localPath)) return std::nullopt;
    const QUrl url = QUrl::fromLocalFile(localPath);
    // The project folder itself is allowed besides what lies inside it. With the project at
    // /home/me/site and the remote folder /www, css/a.css is joined to /www, and the project
    // folder maps to /www itself.
    if (standardizedPath(url) != standardizedPath(*m_localFolder.get()) && !urlIsInside(*m_localFolder.get(), url))
        return std::nullopt;
    const QString relative = projectRelativePath(url, *m_localFolder.get());
    if (relative.isEmpty()) return session().activeConnection()->remotePath;
    return TRVPHPPreviewStaging::joinRemotePath(session().activeConnection()->remotePath, relative);
}

std::optional<QString> AppState::localPathForRemote(const QString &serverPath) const {
    if (!m_localFolder.get() || !session().activeConnection()) return std::nullopt;
    const auto relative = remoteRelativePath(serverPath, session().activeConnection()->remotePath);
    if (!relative || hasDotSegments(*relative)) return std::nullopt;
    const QString folder = m_localFolder.get()->toLocalFile();
    if (relative->isEmpty()) return folder;
    // Cleaning removes the doubled slash that appears when the project folder's path already ends
    // in one.
    return QDir::cleanPath(folder + QLatin1Char('/') + *relative);
}

TRVSyncState AppState::localFolderSyncState(const QString &path) const {
    if (!session().isConnected()) return TRVSyncState::unknown;
    const TRVSyncState own = badges().folderSyncStates().value(path, TRVSyncState::unknown);
    if (own != TRVSyncState::unknown) return own;
    // The server side may know a folder that the local walk didn't reach, because of its depth or
    // folder limit.
    if (const auto server = remotePathForLocal(path)) {
        const TRVSyncState remote = remoteFolderSyncState(*server);
        if (remote != TRVSyncState::unknown) return remote;
    }
    return TRVSyncState::unknown;
}

TRVSyncState AppState::remoteFolderSyncState(const QString &path) const {
    if (!session().isConnected()) return TRVSyncState::unknown;
    if (!badges().remoteSyncStates().isEmpty()) {
        const TRVSyncState own = badges().remoteSyncStates().value(path, TRVSyncState::unknown);
        if (own != TRVSyncState::unknown) return own;
        // The closing slash keeps /www/css from taking in the states of /www/css-old.
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        TRVSyncClasses classes;
        for (auto it = badges().remoteSyncStates().cbegin(); it != badges().remoteSyncStates().cend(); ++it)
            if (it.key().startsWith(prefix)) classes.note(it.value());
        // Each kind counts once however many files have it: ten files in sync and one to upload
        // give 2, so the folder is mixed. Below this test at most one kind is set.
        const int kinds = int(classes.inSync) + int(classes.upload) + int(classes.download);
        if (kinds >= 2) return TRVSyncState::mixed;
        if (classes.upload) return TRVSyncState::localNewer;
        if (classes.download) return TRVSyncState::remoteNewer;
        if (classes.inSync) return TRVSyncState::inSync;
    }
    // Reads the stored local state directly; calling localFolderSyncState here could send the two
    // methods round in circles.
    if (const auto local = localPathForRemote(path)) {
        const TRVSyncState state = badges().folderSyncStates().value(*local, TRVSyncState::unknown);
        if (state != TRVSyncState::unknown) return state;
    }
    return TRVSyncState::unknown;
}

int AppState::pendingUploadCount() const {
    if (!session().isConnected()) return 0;
    int count = 0;
    for (const TRVSyncState state : badges().syncStates())
        if (state == TRVSyncState::localNewer || state == TRVSyncState::localOnly) ++count;
    return count;
}

int AppState::pendingDownloadCount() const {
    if (!session().isConnected()) return 0;
    int count = 0;
    // Folders missing locally are stored among these states too, so such a folder adds one itself,
    // whatever it holds.
    for (const TRVSyncState state : badges().remoteSyncStates())
        if (state == TRVSyncState::remoteNewer || state == TRVSyncState::remoteOnly) ++count;
    return count;
}
