#pragma once

#include "publishing/sync_state.h"
#include "transfer/remote_file.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The comparison rules behind the sync badges. Pure functions: no state, no
// file system, no server; callable from any thread.

// Two copies whose modification dates lie this close together (either way,
// inclusive) count as the same moment when their sizes differ.
inline constexpr qint64 kSyncDateToleranceSeconds = 120;

// Which kinds of badge occur among several entries.
struct TRVSyncClasses {
    bool inSync = false;
    bool upload = false;
    bool download = false;

    // Notes one state: mixed counts as upload and download, unknown as nothing.
    void note(TRVSyncState state);
    bool any() const { return inSync || upload || download; }
};

// The badge of one file from its local and its server entry (either may be
// absent): folders count as absent; equal sizes are in sync whatever the
// dates; otherwise the dates decide, with ±120 s counting as unknown.
TRVSyncState fileSyncState(const RemoteFile *local, const RemoteFile *server);

// The badge of a folder from its entries' states (files from `files`, folders
// from `folders`, by path; entries without a state are skipped).
TRVSyncState folderSyncState(const RemoteFileList &entries, const SyncStateMap &files, const SyncStateMap &folders);

// The folder rule over a whole walk: deepest folders first, an override
// (fixed for empty folders) winning over the rule.
SyncStateMap aggregateFolderSyncStates(const QStringList &directories, const QHash<QString, RemoteFileList> &entries,
                                       const SyncStateMap &files, const SyncStateMap &overrides);

// The part of `path` below `root` ("" for the root itself), or none when the
// path lies elsewhere. Trailing slashes of the root are ignored; "/" stays "/".
std::optional<QString> remoteRelativePath(const QString &path, const QString &root);

// Whether a name that came from a server or a caller may name one entry of a
// folder: not empty, not "." or "..", no "/" and no NUL.
bool isSafeEntryName(const QString &name);

// Whether a relative path is free of "." and ".." segments and NUL.
bool isSafeRelativePath(const QString &path);
