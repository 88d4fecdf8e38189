#pragma once

#include <QHash>
#include <QString>

// The sync badge of one file or folder.
enum class TRVSyncState { inSync, localNewer, remoteNewer, localOnly, remoteOnly, mixed, unknown };

// Badges by path (a local path, or a server path).
using SyncStateMap = QHash<QString, TRVSyncState>;
