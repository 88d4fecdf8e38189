/*
 * Edits the badge maps in place and tracks which local files still wait for upload. Edits through
 * raw() bypass the setters, so each method emits the matching signal itself.
 */
#include "publishing/sync_badges.h"

SyncBadges::SyncBadges(ServerSession &session, const ProjectTrees &trees,
                       const WindowProject &project, QObject *parent)
    : QObject(parent), m_session(session), m_trees(trees), m_project(project) {
}

void SyncBadges::mergeSyncStates(const QList<std::pair<QString, TRVSyncState>> &batch) {
    // An empty batch stays silent; a non-empty one is announced once, after its last insert, even
    // if no value changed.
    if (batch.isEmpty()) return;
    for (const auto &[path, state] : batch) m_syncStates.raw().insert(path, state);
    emit syncStatesChanged();
}

void SyncBadges::mergeFolderSyncStates(const SyncStateMap &batch) {
    if (batch.isEmpty()) return;
    for (auto it = batch.cbegin(); it != batch.cend(); ++it) m_folderSyncStates.raw().insert(it.key(), it.value());
    emit folderSyncStatesChanged();
}

void SyncBadges::markInSync(const QString &localPath, const QString &serverPath) {
    m_awaitingUpload.remove(localPath);
    markPair(localPath, serverPath, TRVSyncState::inSync);
}

void SyncBadges::markLocalNewer(const QString &localPath, const QString &serverPath) {
    m_awaitingUpload.insert(localPath);
    markPair(localPath, serverPath, TRVSyncState::localNewer);
}

void SyncBadges::forgetAwaitingUpload(const QString &localPath) {
    // The added slash keeps siblings apart: forgetting "/site/img" drops "/site/img/a.png" but
    // leaves "/site/img2.png".
    const QString prefix = localPath.endsWith(QLatin1Char('/')) ? localPath : localPath + QLatin1Char('/');
    m_awaitingUpload.removeIf([&](const QString &path) { return path == localPath || path.startsWith(prefix); });
}

void SyncBadges::markPair(const QString &localPath, const QString &serverPath, TRVSyncState state) {
    const auto local = m_syncStates.get().constFind(localPath);
    // A missing key counts as a change, and each side is checked separately, so observers of an
    // unchanged tree hear nothing.
    if (local == m_syncStates.get().cend() || *local != state) {
        m_syncStates.raw().insert(localPath, state);
        emit syncStatesChanged();
    }
    const auto remote = m_remoteSyncStates.get().constFind(serverPath);
    if (remote == m_remoteSyncStates.get().cend() || *remote != state) {
        m_remoteSyncStates.raw().insert(serverPath, state);
        emit remoteSyncStatesChanged();
    }
}
