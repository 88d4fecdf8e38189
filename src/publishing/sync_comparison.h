#pragma once

#include "publishing/local_sync_walk.h"
#include "publishing/sync_state.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// Badges of several entries, in the order they were found.
using TRVSyncBadgeList = QList<std::pair<QString, TRVSyncState>>;

// The working state of one sync walk, between the local walk and the final
// badges: the walk lists the server folder of each walked local folder in
// turn and hands each listing (or its failure) to this object, which compares
// entries and keeps the missing folders, the failure streak and the folder
// overrides. No I/O: the window model does the listing and the publishing.
class TRVSyncComparison {
public:
    // The walk stops after this many failed server listings in a row.
    static constexpr int maxFailedListings = 3;

    // Whether a local file was saved since its last upload failed (asked as
    // the walk goes, so a failure during the walk counts): such a file stays
    // to upload while the comparison finds it equal or can't tell.
    using AwaitsUpload = std::function<bool(const QString &localPath)>;

    TRVSyncComparison(TRVLocalSyncWalk walk, QString root, SyncStateMap previous, AwaitsUpload awaitsUpload = {});

    const TRVLocalSyncWalk &walk() const { return m_walk; }
    const RemoteFileList &entriesOf(const QString &folder) const;

    // The first picture of a walk: every walked folder and entry unknown.
    SyncStateMap placeholderFiles() const;
    SyncStateMap placeholderFolders() const;

    // Whether the folder's server counterpart must be listed: not when it, or
    // its parent, is known to be missing on the server.
    bool needsListing(const QString &folder);
    void listingSucceeded();
    // Counts a failed listing; true when the walk must stop now.
    bool listingFailed(const QString &folder, bool noSuchFile);
    // Whether every failure of the current run said the folder doesn't exist.
    bool allMissing() const { return m_allMissing; }
    // After a stop: the files of the failed run keep their earlier badges.
    void dropFailedStreak();

    // What one folder's comparison gives to publish.
    struct FolderUpdate {
        bool publish = false;      // its listing was read, or its server folder is missing
        bool changed = false;      // a file's badge differs from the walk's start
        TRVSyncBadgeList files;    // its files' badges
        SyncStateMap folders;      // it and its walked ancestors
    };
    // Compares a folder's local entries with its server listing (none when
    // it was not read).
    FolderUpdate compareFolder(const QString &folder, const RemoteFileList *serverListing);

    struct Result {
        SyncStateMap files;
        SyncStateMap folders;
        int upToDate = 0;
        int toUpload = 0;
        int toDownload = 0;
    };
    // The final badges: computed ones, else the earlier ones, else unknown.
    Result finish() const;

private:
    // The state a file's comparison gave, or "to upload" for a file that awaits its upload.
    TRVSyncState withPendingUpload(const QString &path, TRVSyncState state) const;

    TRVLocalSyncWalk m_walk;
    QString m_root;
    QString m_rootPrefix;
    SyncStateMap m_previous;
    AwaitsUpload m_awaitsUpload;
    QSet<QString> m_walked;
    SyncStateMap m_fileStates;
    SyncStateMap m_accumulator;
    SyncStateMap m_overrides;
    QSet<QString> m_missing;
    QStringList m_failedStreak;
    qsizetype m_fileCount = 0; // files in the walked folders
    int m_consecutiveFailures = 0;
    bool m_allMissing = true;
};
