/*
 * Lists local folders breadth first from a queue, root first, and returns them sorted with their
 * entries.
 */
#include "publishing/local_sync_walk.h"

#include "workspace/open_file.h"

#include <algorithm>
#include <utility>

TRVLocalSyncWalk walkLocalFolderForSync(const QString &root, const QStringList &extraFolders) {
    TRVLocalSyncWalk walk;
    QList<std::pair<QString, int>> queue{{root, 0}};
    qsizetype position = 0;
    bool extrasAdded = false;
    bool firstPass = true;
    while (firstPass || walk.directories.size() < kSyncWalkFolderCap) {
        firstPass = false;
        // The extra folders join only once the root's queue has run dry, so they get what is left
        // of the folder cap.
        if (position >= queue.size()) {
            if (extrasAdded) break;
            extrasAdded = true;
            for (const QString &extra : extraFolders)
                if (!walk.entries.contains(extra)) queue.append({extra, 0});
            continue;
        }
        // The pair is copied, since appending to the queue below may move its storage.
        const auto [path, depth] = queue.at(position++);
        if (walk.entries.contains(path)) continue;
        RemoteFileList listing;
        try {
            listing = listLocalFolder(path);
        } catch (const TRVFileOpError &) {
            continue;
        }
        // Folders at depth 4 are listed, but their subfolders are not queued.
        if (depth < kSyncWalkMaxDepth)
            for (const RemoteFile &entry : std::as_const(listing))
                if (entry.isDirectory) queue.append({entry.path, depth + 1});
        walk.entries.insert(path, std::move(listing));
        walk.directories.append(path);
    }
    std::sort(walk.directories.begin(), walk.directories.end());
    return walk;
}
