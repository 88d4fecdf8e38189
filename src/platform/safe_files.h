#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

struct stat;

// Removes a file, a symbolic link or a folder with everything in it, never
// following a link: a link inside the tree is removed, what it points to stays.
// True when nothing is left at the path (also when nothing was there).
bool removeTreeNoFollow(const QString &path);
// The same for the entry `name` of the folder open as `folderFd`.
bool removeTreeNoFollowAt(int folderFd, const QByteArray &name);

// The mode argument of writeFileAtomically that keeps an existing file's mode
// and gives a new file 0666 less the umask, as a plain create would.
inline constexpr int kKeepFileMode = -1;

// True when a regular file is the entry `name` of the folder open as
// `folderFd` (links not followed) that the user can't write, or that has no
// write bit at all (root still honours that).
bool isReadOnlyFileAt(int folderFd, const QByteArray &name);

// "<name> is read-only.", the refusal to write such a file.
QString readOnlyFileText(const QString &name);

// What an atomic write does to a file with more than one hard link.
enum class TRVHardLinks {
    // Written in place, so every link sees the new bytes: the user's own
    // saves (the user chose the link).
    writeThrough,
    // Replaced like any other file: the link is broken and the other names
    // keep the old bytes. Writes by automation and the assistant, which must
    // not reach a file outside the project through a link into it.
    replace,
};

// Writes bytes to a file atomically, giving the file the mode `mode`: a
// temporary file with a short name in the same folder replaces the target,
// and takes over its owner, extended attributes and ACLs; the folder is
// synced after the rename. A file with more than one hard link is written in
// place instead (unless `links` says replace), so every link sees the new
// bytes; so is one whose attributes can't be carried over, except a
// hard-linked one to be replaced, which is refused. A link at the path is
// replaced, not followed. A read-only file is refused with "<name> is
// read-only.". On failure returns false and sets `error` to the reason.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode, QString *error = nullptr,
                         TRVHardLinks links = TRVHardLinks::writeThrough);
// The same for the entry `name` of the folder open as `folderFd` (opened for
// reading, so it can be synced).
bool writeFileAtomicallyAt(int folderFd, const QByteArray &name, const QByteArray &bytes, int mode,
                           QString *error = nullptr, TRVHardLinks links = TRVHardLinks::writeThrough);

// Whether the name is one writeFileAtomically gives its temporaries:
// ".corvallo-" and eight letters or digits.
bool isAtomicWriteTemporaryName(const QByteArray &name);

// A file as it was when read: which file it was, its size, modification and
// change times (with nanoseconds).
struct TRVFileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    static TRVFileIdentity of(const struct stat &info);
    bool operator==(const TRVFileIdentity &) const = default;
};

// How a guarded write ended.
enum class TRVGuardedWrite { written, readOnly, changedMeanwhile, failed };

// writeFileAtomicallyAt for a file that was read as `expected`: right before
// its entry is replaced (the rename, or a write in place), the entry is looked
// at again without following a link, and when it is no longer that file with
// that size and those times nothing is written. `errorNumber` gets the errno
// of a failed call, `error` its text.
TRVGuardedWrite writeFileAtomicallyIfUnchangedAt(int folderFd, const QByteArray &name, const QByteArray &bytes,
                                                 int mode, const TRVFileIdentity &expected, int *errorNumber = nullptr,
                                                 QString *error = nullptr,
                                                 TRVHardLinks links = TRVHardLinks::writeThrough);
