#pragma once

#include "transfer/remote_file.h"

#include <QHash>
#include <QString>
#include <QStringList>

// What the sync walk found in the project folder: the folders it listed,
// sorted (so a folder comes before its subfolders), and each one's entries.
struct TRVLocalSyncWalk {
    QStringList directories;
    QHash<QString, RemoteFileList> entries;
};

// The sync walk never lists more local folders than this.
inline constexpr int kSyncWalkFolderCap = 64;
// Nor goes deeper than this below the root or an extra folder.
inline constexpr int kSyncWalkMaxDepth = 4;

// Lists the root breadth first, down to four levels below it, then the extra
// folders (those the local tree has loaded) with four levels below each, while
// fewer than 64 folders are listed. Hidden entries are skipped and links are
// not followed. Unreadable folders are left out. Reads the file system only;
// meant for a background thread.
TRVLocalSyncWalk walkLocalFolderForSync(const QString &root, const QStringList &extraFolders);
