#pragma once

#include "platform/observed_value.h"
#include "platform/task_handle.h"
#include "publishing/sync_state.h"

#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class ProjectTrees;
class WindowProject;
class ServerSession;

// The sync badges of a window's two trees and the walk and the poll that
// compute them: badges by local path (files and folders) and by server path,
// the poll and debounce tasks, and whether a walk runs, is suspended or has a
// request waiting; with the mapping between project and server paths the
// badges are keyed by. Main thread only. A change is announced only when the
// assigned value differs; the merges edit the maps in place and announce
// every non-empty batch. Badges exist only while the session is connected and
// a project is open; a walk that resumes after its session ended (the session
// generation moved on) publishes nothing. None of the coroutines keeps the
// model alive.
class SyncBadges : public QObject {
    Q_OBJECT
    Q_PROPERTY(SyncStateMap syncStates READ syncStates WRITE setSyncStates NOTIFY syncStatesChanged)
    Q_PROPERTY(SyncStateMap remoteSyncStates READ remoteSyncStates WRITE setRemoteSyncStates NOTIFY remoteSyncStatesChanged)
    Q_PROPERTY(SyncStateMap folderSyncStates READ folderSyncStates WRITE setFolderSyncStates NOTIFY folderSyncStatesChanged)
    Q_PROPERTY(TaskHandlePtr syncPollTask READ syncPollTask WRITE setSyncPollTask NOTIFY syncPollTaskChanged)
    Q_PROPERTY(bool isComputingSync READ isComputingSync WRITE setIsComputingSync NOTIFY isComputingSyncChanged)
    Q_PROPERTY(bool isSyncPollSuspended READ isSyncPollSuspended WRITE setIsSyncPollSuspended NOTIFY isSyncPollSuspendedChanged)
    Q_PROPERTY(TaskHandlePtr syncRecomputeTask READ syncRecomputeTask WRITE setSyncRecomputeTask NOTIFY syncRecomputeTaskChanged)
    Q_PROPERTY(bool syncRecomputePending READ syncRecomputePending WRITE setSyncRecomputePending NOTIFY syncRecomputePendingChanged)
    Q_PROPERTY(bool syncRecomputePendingUserInitiated READ syncRecomputePendingUserInitiated WRITE setSyncRecomputePendingUserInitiated NOTIFY syncRecomputePendingUserInitiatedChanged)
public:
    // The badges of the session's server and the project folder, which the
    // owner names (none: no project open); the walk reads the trees' listings.
    SyncBadges(ServerSession &session, const ProjectTrees &trees, const WindowProject &project,
               QObject *parent = nullptr);

    const SyncStateMap &syncStates() const { return m_syncStates.get(); }
    void setSyncStates(SyncStateMap value) { m_syncStates.set(std::move(value)); }
    const SyncStateMap &remoteSyncStates() const { return m_remoteSyncStates.get(); }
    void setRemoteSyncStates(SyncStateMap value) { m_remoteSyncStates.set(std::move(value)); }
    const SyncStateMap &folderSyncStates() const { return m_folderSyncStates.get(); }
    void setFolderSyncStates(SyncStateMap value) { m_folderSyncStates.set(std::move(value)); }
    const TaskHandlePtr &syncPollTask() const { return m_syncPollTask.get(); }
    void setSyncPollTask(TaskHandlePtr value) { m_syncPollTask.set(std::move(value)); }
    bool isComputingSync() const { return m_isComputingSync.get(); }
    void setIsComputingSync(bool value) { m_isComputingSync.set(value); }
    bool isSyncPollSuspended() const { return m_isSyncPollSuspended.get(); }
    void setIsSyncPollSuspended(bool value) { m_isSyncPollSuspended.set(value); }
    const TaskHandlePtr &syncRecomputeTask() const { return m_syncRecomputeTask.get(); }
    void setSyncRecomputeTask(TaskHandlePtr value) { m_syncRecomputeTask.set(std::move(value)); }
    bool syncRecomputePending() const { return m_syncRecomputePending.get(); }
    void setSyncRecomputePending(bool value) { m_syncRecomputePending.set(value); }
    bool syncRecomputePendingUserInitiated() const { return m_syncRecomputePendingUserInitiated.get(); }
    void setSyncRecomputePendingUserInitiated(bool value) { m_syncRecomputePendingUserInitiated.set(value); }

    // Writes a walk's per-folder badges into syncStates and folderSyncStates in
    // place (no copy of the whole map); observers hear of every non-empty batch.
    void mergeSyncStates(const QList<std::pair<QString, TRVSyncState>> &batch);
    void mergeFolderSyncStates(const SyncStateMap &batch);
    // Marks a local file and its server copy in sync, in place; announces only
    // what changed. The file no longer waits for upload.
    void markInSync(const QString &localPath, const QString &serverPath);
    // Marks a local file saved but not uploaded (its upload failed), and its
    // server copy, as waiting for upload, in place; the walks keep it so
    // while they find the two equal or can't tell, until the file is
    // uploaded or downloaded, or the session ends.
    void markLocalNewer(const QString &localPath, const QString &serverPath);
    // A download replaced the local file or folder: what lies there waits for no upload.
    void forgetAwaitingUpload(const QString &localPath);

    // ---- The walk and the poll ----
    // Compares the project folder with the server folder by folder and
    // publishes the badges; a walk asked for while one runs follows it.
    QCoro::Task<> computeSyncStates(bool userInitiated);
    // The server tree's badges from its listings and the project's files.
    void recomputeRemoteSyncStates();
    // The sync walk 0.4 s after the last of a burst of requests.
    void scheduleSyncRecompute(bool userInitiated);
    // Whether a scheduled walk still waits out those 0.4 s.
    bool isSyncRecomputeScheduled() const { return m_scheduledRecomputes > 0; }
    // A walk now and every minute until stopped; stopping drops every badge.
    void startSyncPolling();
    void stopSyncPolling();

    // ---- Path mapping and row states ----
    // The server path of a path inside the project, or none.
    std::optional<QString> remotePathForLocal(const QString &localPath) const;
    // The project path of a server path under the connection's folder, or none.
    std::optional<QString> localPathForRemote(const QString &serverPath) const;
    TRVSyncState localFolderSyncState(const QString &path) const;
    TRVSyncState remoteFolderSyncState(const QString &path) const;
    int pendingUploadCount() const;
    int pendingDownloadCount() const;

signals:
    void syncStatesChanged();
    void remoteSyncStatesChanged();
    void folderSyncStatesChanged();
    void syncPollTaskChanged();
    void isComputingSyncChanged();
    void isSyncPollSuspendedChanged();
    void syncRecomputeTaskChanged();
    void syncRecomputePendingChanged();
    void syncRecomputePendingUserInitiatedChanged();

private:
    void markPair(const QString &localPath, const QString &serverPath, TRVSyncState state);
    QCoro::Task<> syncPollLoop(TaskHandlePtr handle);
    QCoro::Task<> syncRecomputeDebounceTask(TaskHandlePtr handle, bool userInitiated);
    // Runs the request that came in while a walk ran, if any.
    void runPendingRecompute();

    ServerSession &m_session;
    const ProjectTrees &m_trees;
    const WindowProject &m_project;
    // Local files saved since their upload failed.
    QSet<QString> m_awaitingUpload;
    int m_scheduledRecomputes = 0;
    ObservedValue<SyncStateMap> m_syncStates{SyncStateMap{}, [this] { emit syncStatesChanged(); }};
    ObservedValue<SyncStateMap> m_remoteSyncStates{SyncStateMap{}, [this] { emit remoteSyncStatesChanged(); }};
    ObservedValue<SyncStateMap> m_folderSyncStates{SyncStateMap{}, [this] { emit folderSyncStatesChanged(); }};
    ObservedValue<TaskHandlePtr> m_syncPollTask{TaskHandlePtr{}, [this] { emit syncPollTaskChanged(); }};
    ObservedValue<bool> m_isComputingSync{false, [this] { emit isComputingSyncChanged(); }};
    ObservedValue<bool> m_isSyncPollSuspended{false, [this] { emit isSyncPollSuspendedChanged(); }};
    ObservedValue<TaskHandlePtr> m_syncRecomputeTask{TaskHandlePtr{}, [this] { emit syncRecomputeTaskChanged(); }};
    ObservedValue<bool> m_syncRecomputePending{false, [this] { emit syncRecomputePendingChanged(); }};
    ObservedValue<bool> m_syncRecomputePendingUserInitiated{false,
                                                            [this] { emit syncRecomputePendingUserInitiatedChanged(); }};
};
