/*
 * Walks a folder tree and unlinks regular files that carry an atomic write's temporary name and
 * were last changed before a cutoff. The public entry opens the top folder and converts the
 * cutoff; a recursive walk then works through directory descriptors and gathers the removed paths
 * in one list shared by all levels. The default cutoff rests on the process's start time, worked
 * out once from /proc. When the caller passes a second list, each folder's interrupted in-place
 * writes are restored as well, before its subfolders are entered.
 */
#include "platform/leftover_temporaries.h"

#include "platform/app_paths.h"
#include "platform/safe_files.h"

#include <QFile>
#include <QSet>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deeper folders than this (a pathological tree) are not looked into.
constexpr int kMaxDepth = 256;

// Strictly older: with a cutoff of 100 s and 0 ns, a file changed at 99 s and 999999999 ns
// qualifies, one changed at exactly 100 s doesn't.
bool changedBefore(const struct stat &st, const struct timespec &cutoff) {
    return st.st_mtim.tv_sec < cutoff.tv_sec ||
           (st.st_mtim.tv_sec == cutoff.tv_sec && st.st_mtim.tv_nsec < cutoff.tv_nsec);
}

// Takes over folderFd: the directory stream owns it after fdopendir and closedir closes it, so
// callers must not. `path` only builds the reported names; the lookups go through the descriptor.
void sweep(int folderFd, const QByteArray &path, const struct timespec &cutoff, int depth, QStringList &removed,
           QStringList *restored) {
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    QList<QByteArray> folders;
    QSet<QByteArray> backups;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // Some file systems leave d_type unknown; the fstatat below then decides.
        const bool maybeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
        const bool temporary = isAtomicWriteTemporaryName(QByteArray(name));
        if (restored && looksLikeInPlaceBackup(QByteArray(name))) backups.insert(QByteArray(name));
        if (!temporary && !maybeFolder) continue;
        struct stat st {};
        // A link is reported as itself here, so it is neither a folder nor a regular file and
        // stays untouched.
        if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            folders.append(QByteArray(name));
        } else if (temporary && S_ISREG(st.st_mode) && changedBefore(st, cutoff)) {
            if (::unlinkat(::dirfd(dir), name, 0) == 0) removed.append(QFile::decodeName(path + '/' + name));
        }
    }
    // The files whose backups are here: their writes in place were cut short.
    if (!backups.isEmpty()) {
        // Collected first, so that the listing is finished before a restore touches the folder.
        QList<QByteArray> targets;
        ::rewinddir(dir);
        while (const dirent *entry = ::readdir(dir))
            if (backups.contains(inPlaceBackupName(QByteArray(entry->d_name)))) targets.append(QByteArray(entry->d_name));
        for (const QByteArray &target : std::as_const(targets))
            if (restoreInterruptedWriteAt(::dirfd(dir), target) == TRVRestoredWrite::restored)
                restored->append(QFile::decodeName(path + '/' + target));
    }
    if (depth < kMaxDepth)
        for (const QByteArray &name : std::as_const(folders)) {
            // The folder may have been swapped for a link since it was listed; O_NOFOLLOW makes
            // that open fail and the name is skipped.
            const int child = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) sweep(child, path + '/' + name, cutoff, depth + 1, removed, restored);
        }
    ::closedir(dir);
}

} // namespace

QDateTime processStartTime() {
    static const QDateTime started = [] {
        // The process's start in clock ticks after boot, and the boot time.
        QFile stat(QStringLiteral("/proc/self/stat"));
        QFile system(QStringLiteral("/proc/stat"));
        if (stat.open(QIODevice::ReadOnly) && system.open(QIODevice::ReadOnly)) {
            // The command itself may hold spaces and parentheses, hence the last one. Skipping ")
            // " makes index 0 the third field, so the 22nd is at index 19.
            const QByteArray line = stat.readAll();
            // Fields after the command's closing parenthesis; the start is the 22nd field.
            const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
            qint64 bootSeconds = -1;
            for (const QByteArray &row : system.readAll().split('\n'))
                if (row.startsWith("btime ")) bootSeconds = row.mid(6).trimmed().toLongLong();
            const long ticks = ::sysconf(_SC_CLK_TCK);
            if (fields.size() > 19 && bootSeconds > 0 && ticks > 0) {
                // With a boot time of 1000 s, 100 ticks a second and a start at tick 250, 250 /
                // 100 gives 2 and the result is 1002 s.
                const qint64 start = fields.at(19).toLongLong();
                // Rounded down to the tick's second: a file of this run is never older.
                return QDateTime::fromSecsSinceEpoch(bootSeconds + start / ticks, Qt::UTC);
            }
        }
        return QDateTime::currentDateTimeUtc();
    }();
    return started;
}

QDateTime leftoverTemporaryCutoff() {
    // Ten seconds after the start, the time a minute ago is the earlier one and wins; after an
    // hour the start does.
    return std::min(processStartTime(), QDateTime::currentDateTimeUtc().addSecs(-60));
}

QStringList removeLeftoverTemporaries(const QString &folder, const QDateTime &olderThan, QStringList *restored) {
    QStringList removed;
    if (folder.isEmpty() || !olderThan.isValid()) return removed;
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return removed;
    const qint64 ms = olderThan.toMSecsSinceEpoch();
    // 1500 ms becomes 1 s and 500000000 ns.
    const struct timespec cutoff {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    sweep(fd, path.endsWith('/') && path.size() > 1 ? path.chopped(1) : path, cutoff, 0, removed, restored);
    return removed;
}

QStringList removeLeftoverSettingsTemporaries() { return removeLeftoverTemporaries(appConfigFolder()); }

QString removedLeftoversLogLine(const QString &folder, const QStringList &removed) {
    // One arg call fills all three places at once, so a "%1" inside a file name is not taken for a
    // placeholder.
    return QStringLiteral("✓ Removed %1 left in %2 by a write that was cut short: %3")
        .arg(removed.size() == 1 ? QStringLiteral("a temporary file") : QStringLiteral("%1 temporary files").arg(removed.size()),
             folder, removed.join(QStringLiteral(", ")));
}
