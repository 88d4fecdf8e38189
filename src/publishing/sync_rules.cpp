/*
 * Holds the rules that turn entries into badges and the path checks used around them. A file is
 * judged from its two copies; a folder is judged from the states of its entries, so subfolders
 * need their state before their parent. The aggregate gets that order by reading the walk's list
 * backwards.
 */
#include "publishing/sync_rules.h"

void TRVSyncClasses::note(TRVSyncState state) {
    switch (state) {
    case TRVSyncState::inSync: inSync = true; break;
    case TRVSyncState::localNewer:
    case TRVSyncState::localOnly: upload = true; break;
    case TRVSyncState::remoteNewer:
    case TRVSyncState::remoteOnly: download = true; break;
    case TRVSyncState::mixed:
        upload = true;
        download = true;
        break;
    case TRVSyncState::unknown: break;
    }
}

TRVSyncState fileSyncState(const RemoteFile *local, const RemoteFile *server) {
    // This test comes first, so two absent copies also give remoteOnly.
    if (!local || local->isDirectory) return TRVSyncState::remoteOnly;
    if (!server || server->isDirectory) return TRVSyncState::localOnly;
    if (local->size == server->size) return TRVSyncState::inSync;
    if (!local->modified || !server->modified) return TRVSyncState::unknown;
    // Positive when the local copy is later. With sizes 10 and 12, a local date 121 s later gives
    // 121000 ms and localNewer; exactly 120 s gives unknown.
    const qint64 ms = server->modified->msecsTo(*local->modified);
    if (ms > kSyncDateToleranceSeconds * 1000) return TRVSyncState::localNewer;
    if (ms < -kSyncDateToleranceSeconds * 1000) return TRVSyncState::remoteNewer;
    return TRVSyncState::unknown;
}

TRVSyncState folderSyncState(const RemoteFileList &entries, const SyncStateMap &files, const SyncStateMap &folders) {
    if (entries.isEmpty()) return TRVSyncState::unknown;
    TRVSyncClasses classes;
    for (const RemoteFile &entry : entries) {
        const SyncStateMap &states = entry.isDirectory ? folders : files;
        const auto it = states.constFind(entry.path);
        if (it != states.cend()) classes.note(*it);
    }
    // Mixed needs two different classes. One file in sync beside one to upload gives mixed, while
    // a folder whose files are all localOnly becomes localNewer, as the folder rule itself never
    // yields localOnly.
    if ((classes.inSync && (classes.upload || classes.download)) || (classes.upload && classes.download))
        return TRVSyncState::mixed;
    if (classes.upload) return TRVSyncState::localNewer;
    if (classes.download) return TRVSyncState::remoteNewer;
    if (classes.inSync) return TRVSyncState::inSync;
    return TRVSyncState::unknown;
}

SyncStateMap aggregateFolderSyncStates(const QStringList &directories, const QHash<QString, RemoteFileList> &entries,
                                       const SyncStateMap &files, const SyncStateMap &overrides) {
    SyncStateMap result;
    result.reserve(directories.size());
    static const RemoteFileList none;
    // The list has parents before children, so going backwards puts a subfolder's state into
    // `result` before its parent looks it up there.
    for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
        const auto fixed = overrides.constFind(*it);
        if (fixed != overrides.cend()) {
            result.insert(*it, *fixed);
            continue;
        }
        const auto listed = entries.constFind(*it);
        result.insert(*it, folderSyncState(listed != entries.cend() ? *listed : none, files, result));
    }
    return result;
}

std::optional<QString> remoteRelativePath(const QString &path, const QString &root) {
    QString base = root;
    while (base.size() >= 2 && base.endsWith(QLatin1Char('/'))) base.chop(1);
    if (path == base) return QString();
    // The slash keeps siblings out: for root /srv/site, /srv/site/css/a.css gives "css/a.css", but
    // /srv/site2/a.css gives none.
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    if (path.startsWith(prefix)) return path.mid(prefix.size());
    return std::nullopt;
}

bool isSafeEntryName(const QString &name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

bool isSafeRelativePath(const QString &path) {
    if (path.contains(QChar(0))) return false;
    // Whole segments are compared, so a name such as "a..b" passes, and so do empty segments.
    for (const QStringView segment : QStringView(path).split(QLatin1Char('/')))
        if (segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    return true;
}
