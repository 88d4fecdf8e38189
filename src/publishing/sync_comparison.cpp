/*
 * Compares the folders of one walk with their server listings and keeps what has to be remembered
 * between them. For each folder the caller first asks whether a listing is needed, reports success
 * or failure, then passes the listing to the comparison, parents before children. File states
 * collect in one map, from which the states of the folder and its walked ancestors are derived at
 * once for early display. finish() then rebuilds the folder states from the complete set of files
 * and fills gaps with earlier badges.
 */
#include "publishing/sync_comparison.h"

#include "publishing/sync_rules.h"
#include "tree/tree_paths.h"

TRVSyncComparison::TRVSyncComparison(TRVLocalSyncWalk walk, QString root, SyncStateMap previous,
                                     AwaitsUpload awaitsUpload)
    : m_walk(std::move(walk)), m_root(std::move(root)), m_previous(std::move(previous)),
      m_awaitsUpload(std::move(awaitsUpload)) {
    while (m_root.size() > 1 && m_root.endsWith(QLatin1Char('/'))) m_root.chop(1);
    // A root of "/" already ends in a slash; adding another would give "//", which no path starts
    // with.
    m_rootPrefix = m_root.endsWith(QLatin1Char('/')) ? m_root : m_root + QLatin1Char('/');
    m_walked = QSet<QString>(m_walk.directories.cbegin(), m_walk.directories.cend());
    for (const QString &folder : std::as_const(m_walk.directories))
        for (const RemoteFile &entry : entriesOf(folder))
            if (!entry.isDirectory) ++m_fileCount;
    m_fileStates.reserve(m_fileCount);
}

// The reference points into the walk or to a shared empty list, so a folder without recorded
// entries reads as empty.
const RemoteFileList &TRVSyncComparison::entriesOf(const QString &folder) const {
    static const RemoteFileList none;
    const auto it = m_walk.entries.constFind(folder);
    return it != m_walk.entries.cend() ? *it : none;
}

SyncStateMap TRVSyncComparison::placeholderFiles() const {
    SyncStateMap files;
    files.reserve(m_fileCount);
    for (const QString &folder : m_walk.directories)
        for (const RemoteFile &entry : entriesOf(folder))
            if (!entry.isDirectory) files.insert(entry.path, TRVSyncState::unknown);
    return files;
}

SyncStateMap TRVSyncComparison::placeholderFolders() const {
    SyncStateMap folders;
    for (const QString &folder : m_walk.directories) {
        folders.insert(folder, TRVSyncState::unknown);
        for (const RemoteFile &entry : entriesOf(folder))
            if (entry.isDirectory) folders.insert(entry.path, TRVSyncState::unknown);
    }
    return folders;
}

bool TRVSyncComparison::needsListing(const QString &folder) {
    // The mark is handed down a level at a time: with /a missing, /a/b is marked when it is asked
    // about, and /a/b/c then finds its parent marked.
    if (m_missing.contains(parentPath(folder))) m_missing.insert(folder);
    return !m_missing.contains(folder);
}

void TRVSyncComparison::listingSucceeded() {
    m_consecutiveFailures = 0;
    m_failedStreak.clear();
    m_allMissing = true;
}

bool TRVSyncComparison::listingFailed(const QString &folder, bool noSuchFile) {
    ++m_consecutiveFailures;
    m_failedStreak.append(folder);
    // One failure of another kind makes this false for the rest of the streak; a successful
    // listing resets it to true.
    m_allMissing = m_allMissing && noSuchFile;
    return m_consecutiveFailures >= maxFailedListings;
}

void TRVSyncComparison::dropFailedStreak() {
    // Failed folders before the last one were still compared, against no listing, so their files
    // hold states. Removing those makes finish() fall back to the earlier badges.
    for (const QString &failed : std::as_const(m_failedStreak))
        for (const RemoteFile &entry : entriesOf(failed))
            if (!entry.isDirectory) m_fileStates.remove(entry.path);
}

TRVSyncComparison::FolderUpdate TRVSyncComparison::compareFolder(const QString &folder,
                                                                 const RemoteFileList *serverListing) {
    const RemoteFileList &localEntries = entriesOf(folder);
    const bool read = serverListing != nullptr;
    // The pointers refer to the caller's list and are used within this call. If a name occurs
    // twice in the listing, the later entry wins.
    QHash<QString, const RemoteFile *> serverIndex;
    if (read) {
        serverIndex.reserve(serverListing->size());
        for (const RemoteFile &entry : *serverListing) serverIndex.insert(entry.name, &entry);
    }
    for (const RemoteFile &entry : localEntries) {
        const RemoteFile *server = serverIndex.value(entry.name, nullptr);
        if (entry.isDirectory) {
            // A server file bearing the folder's name also counts as a missing folder. Without a
            // listing nothing can be concluded, so no mark is set.
            if (read && (!server || !server->isDirectory)) m_missing.insert(entry.path);
        } else {
            m_fileStates.insert(entry.path, withPendingUpload(entry.path, fileSyncState(&entry, server)));
        }
    }

    FolderUpdate update;
    update.publish = read || m_missing.contains(folder);
    if (!update.publish) return update;
    update.files.reserve(localEntries.size());
    for (const RemoteFile &entry : localEntries) {
        if (entry.isDirectory) continue;
        const TRVSyncState state = m_fileStates.value(entry.path);
        update.files.append({entry.path, state});
        const auto before = m_previous.constFind(entry.path);
        if (before == m_previous.cend() || *before != state) update.changed = true;
    }
    // A folder without entries gives folderSyncState() nothing to judge, so its badge is fixed
    // here: localOnly when missing on the server, inSync when empty there too, remoteNewer when
    // the server has entries.
    if (localEntries.isEmpty()) {
        if (m_missing.contains(folder))
            m_overrides.insert(folder, TRVSyncState::localOnly);
        else if (read)
            m_overrides.insert(folder, serverListing->isEmpty() ? TRVSyncState::inSync : TRVSyncState::remoteNewer);
    }
    QString current = folder;
    // Goes up from the folder to the root, refreshing each ancestor from the states known so far.
    // With root /p and folder /p/a/b, the order is /p/a/b, /p/a, /p. A folder outside the root or
    // the walk ends the climb.
    while (m_walked.contains(current) && (current == m_root || current.startsWith(m_rootPrefix))) {
        const auto fixed = m_overrides.constFind(current);
        const TRVSyncState state =
            fixed != m_overrides.cend() ? *fixed : folderSyncState(entriesOf(current), m_fileStates, m_accumulator);
        // Stored before moving up, because the parent's state is read from this map in the next
        // round.
        m_accumulator.insert(current, state);
        update.folders.insert(current, state);
        if (current == m_root) break;
        current = parentPath(current);
    }
    return update;
}

TRVSyncComparison::Result TRVSyncComparison::finish() const {
    Result result;
    if (m_fileStates.size() == m_fileCount) {
        // Every walked file was compared: the map is the result as it stands.
        result.files = m_fileStates;
    } else {
        result.files.reserve(m_fileCount);
        for (const QString &folder : m_walk.directories)
            for (const RemoteFile &entry : entriesOf(folder)) {
                if (entry.isDirectory) continue;
                const auto computed = m_fileStates.constFind(entry.path);
                result.files.insert(entry.path, computed != m_fileStates.cend()
                                                     ? *computed
                                                     : m_previous.value(entry.path, TRVSyncState::unknown));
            }
    }
    // A file whose upload failed while the walk ran.
    if (m_awaitsUpload)
        for (auto it = result.files.begin(); it != result.files.end(); ++it) it.value() = withPendingUpload(it.key(), it.value());
    // Files that are unknown or mixed enter none of the three counts, so the sum can be lower than
    // the number of files.
    for (const TRVSyncState state : std::as_const(result.files)) {
        if (state == TRVSyncState::inSync) ++result.upToDate;
        if (state == TRVSyncState::localNewer || state == TRVSyncState::localOnly) ++result.toUpload;
        if (state == TRVSyncState::remoteNewer || state == TRVSyncState::remoteOnly) ++result.toDownload;
    }
    // Recomputed from the final files rather than taken from m_accumulator, whose folder states
    // may predate restored badges or uploads that failed late.
    result.folders = aggregateFolderSyncStates(m_walk.directories, m_walk.entries, result.files, m_overrides);
    return result;
}

TRVSyncState TRVSyncComparison::withPendingUpload(const QString &path, TRVSyncState state) const {
    // A difference already found outranks the pending upload: remoteNewer, for instance, stays as
    // it is.
    if (state != TRVSyncState::inSync && state != TRVSyncState::unknown) return state;
    return m_awaitsUpload && m_awaitsUpload(path) ? TRVSyncState::localNewer : state;
}
