/*
 * Deletes trees and replaces files relative to an open folder descriptor, so the folder can't
 * change underfoot between steps. The path versions open the parent folder and pass the last name
 * component on to the versions that take a descriptor. Both kinds of atomic write end in
 * writeGuarded, which refuses read-only files, then chooses between overwriting the file itself
 * and filling a temporary that is renamed over it. The helpers report failure through errno, so
 * callers take its value before any cleanup call can change it.
 */
#include "platform/safe_files.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Removes one entry relative to its open parent and recurses into folders. An entry already gone
// when it is looked at or unlinked counts as removed. One descriptor stays open for each folder
// level, so the depth it can reach depends on the process's descriptor limit.
bool removeAt(int parentFd, const char *name) {
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;

    // O_NOFOLLOW makes the open fail if the folder was swapped for a link after fstatat looked at
    // it, so the walk can't be led elsewhere.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *dir = ::fdopendir(fd);
    // On success the DIR owns fd and closedir closes it; after a failure fd still has to be closed
    // here.
    if (!dir) {
        ::close(fd);
        return false;
    }
    // The names are collected before anything is deleted, because what readdir returns for a
    // folder that changes during the walk is unspecified.
    QByteArrayList names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.append(QByteArray(entry->d_name));
    }
    bool ok = true;
    // The call stands to the left of `&& ok`, so the remaining children are still removed after
    // one of them fails.
    for (const QByteArray &child : names) ok = removeAt(::dirfd(dir), child.constData()) && ok;
    ::closedir(dir);
    if (!ok) return false;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool removeTreeNoFollow(const QString &path) {
    if (path.isEmpty()) return false;
    // "/tmp/work" splits into "/tmp" and "work". "/tmp/work/" has an empty file name and is
    // refused below.
    const QFileInfo info(path);
    const QByteArray parent = QFile::encodeName(info.path());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") return false;
    // Links in the parent part are followed as usual; O_NOFOLLOW protection starts at the last
    // component.
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a parent folder nothing can be at the path, which is the result the caller wants.
    if (parentFd < 0) return errno == ENOENT;
    const bool ok = removeTreeNoFollowAt(parentFd, name);
    ::close(parentFd);
    return ok;
}

bool removeTreeNoFollowAt(int folderFd, const QByteArray &name) {
    // A name with a slash could reach outside the folder, and "." or ".." would name the folder
    // itself or its parent.
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) return false;
    return removeAt(folderFd, name.constData());
}

bool isReadOnlyFileAt(int folderFd, const QByteArray &name) {
    struct stat st {};
    // A missing entry, a link or a folder is not a read-only file, so a write may go on to create
    // or replace it.
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    // The mode bits are tested first because faccessat lets root write even a file of mode 0444.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    // AT_EACCESS asks for the effective user, the one a later open is judged by. Other errors
    // don't count as read-only and are left for the write itself to meet.
    return ::faccessat(folderFd, name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
           (errno == EACCES || errno == EROFS);
}

QString readOnlyFileText(const QString &name) { return QStringLiteral("%1 is read-only.").arg(name); }

namespace {

QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Writes from the descriptor's current position, going on after short writes and interrupted
// calls. On false, errno still holds the reason.
bool writeAll(int fd, const QByteArray &bytes) {
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

// The process's umask, read without changing it (umask() would, for every thread).
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The value is octal text: "0022" is read as 022, which gives a new file 0666 &
                // ~022 = 0644.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(mask & 0777);
            }
    // The usual default, for when /proc can't be read or has no such line.
    return 022;
}

// Copies the extended attributes of the open file `from` (ACLs are among
// them) onto the open file `to`. Attributes of the security and trusted
// namespaces need privileges and are copied where allowed; false when
// another one can't be.
bool copyExtendedAttributes(int from, int to) {
    ssize_t size = ::flistxattr(from, nullptr, 0);
    // A file system without extended attributes has nothing to carry over, so that counts as
    // success.
    if (size < 0) return errno == ENOTSUP;
    QByteArray names(size, Qt::Uninitialized);
    size = ::flistxattr(from, names.data(), size_t(names.size()));
    if (size < 0) return false;
    names.truncate(size);
    // Each name in the list ends with a NUL, so the split leaves an empty last piece, skipped
    // below.
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty()) continue;
        const bool privileged = name.startsWith("security.") || name.startsWith("trusted.");
        ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(length, 0), Qt::Uninitialized);
        if (length >= 0) length = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        // An attribute that disappears between the two reads fails here just like one that can't
        // be set on the target.
        if (length < 0 || ::fsetxattr(to, name.constData(), value.constData(), size_t(length), 0) != 0) {
            if (privileged) continue;
            return false;
        }
    }
    return true;
}

// Opens the entry `name` of the folder, never through a link, and only when
// it is still the file `before` describes.
int openSameFile(int folderFd, const QByteArray &name, int flags, const struct stat &before) {
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the name; it changes nothing for
    // a regular file.
    const int fd = ::openat(folderFd, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat now {};
    // Device and inode together identify the file. They are read from the open descriptor, so a
    // later swap of the name can't affect the answer.
    if (::fstat(fd, &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino || !S_ISREG(now.st_mode)) {
        ::close(fd);
        errno = EAGAIN; // swapped since it was looked at
        return -1;
    }
    return fd;
}

// Reads the whole file open as `fd` from its start.
bool readAll(int fd, qint64 size, QByteArray &out) {
    out.resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        // pread leaves the file position alone, so reading and writing can share the descriptor.
        const ssize_t n = ::pread(fd, out.data() + done, size_t(size - done), done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break; // shorter than it was: what there is
        done += n;
    }
    out.truncate(qsizetype(done));
    return true;
}

// Unlike writeAll it starts at offset 0 whatever the file position, so writeInPlace can call it a
// second time on the same descriptor to put the old bytes back.
bool writeAllAt(int fd, const QByteArray &bytes) {
    const char *data = bytes.constData();
    qint64 offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::pwrite(fd, data + offset, size_t(bytes.size() - offset), offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        offset += n;
    }
    return true;
}

// Writes over the file's own bytes: its links, attributes and owner stay.
// The room the new bytes need beyond the old ones is taken first, so a full
// disk refuses the write before a byte changes; a write that fails anyway
// puts the old bytes, kept in memory, back over the new ones.
bool writeInPlace(int folderFd, const QByteArray &name, const struct stat &before, const QByteArray &bytes, int mode,
                  int &err) {
    // Opened for reading too, and without O_TRUNC: the old bytes have to be in memory before the
    // first one is overwritten.
    const int fd = openSameFile(folderFd, name, O_RDWR, before);
    if (fd < 0) {
        err = errno;
        return false;
    }
    // The code arrives by value, so the close can't replace the errno being reported.
    const auto failWith = [&](int code) {
        err = code;
        ::close(fd);
        return false;
    };
    struct stat now {};
    // The size is taken again from the open file, since it may have changed after `before` was
    // filled in.
    if (::fstat(fd, &now) != 0) return failWith(errno);
    QByteArray old;
    if (!readAll(fd, now.st_size, old)) return failWith(errno);
    if (bytes.size() > old.size()) {
        int reserved = 0;
        // KEEP_SIZE reserves blocks without changing the visible length. When 100 bytes become
        // 5000, the file still reads as 100 bytes until the write extends it.
        do reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes.size());
        while (reserved != 0 && errno == EINTR);
        // Where the file system can't reserve, a failed write is undone below.
        if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return failWith(errno);
    }
    // The truncation follows the write and cuts off the tail of a longer old file: 5000 bytes
    // replaced by 100 would otherwise keep 4900 old ones.
    if (!writeAllAt(fd, bytes) || ::ftruncate(fd, bytes.size()) != 0 || ::fsync(fd) != 0) {
        // Saved first, because the calls that restore the old bytes can set errno themselves.
        const int failure = errno;
        // The old bytes fit where they were.
        if (writeAllAt(fd, old) && ::ftruncate(fd, old.size()) == 0) ::fsync(fd);
        return failWith(failure);
    }
    // 07777 drops the file type and leaves the permission, setuid, setgid and sticky bits. An
    // equal mode skips fchmod, which would fail for a user who may write the file but doesn't own
    // it.
    if (mode != kKeepFileMode && mode_t(mode) != (before.st_mode & 07777) &&
        (::fchmod(fd, mode_t(mode)) != 0 || ::fsync(fd) != 0))
        return failWith(errno);
    err = 0;
    ::close(fd);
    return true;
}

constexpr char kTemporaryPrefix[] = ".corvallo-";
constexpr int kTemporaryLetters = 8;
constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// A new empty file of mode 0600 under a short hidden name in the folder, so
// a target name of up to 255 bytes still has room beside it.
int createTemporary(int folderFd, QByteArray &name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = kTemporaryPrefix;
        // sizeof counts the closing NUL, so one is taken off: 62 characters, with indexes 0 to 61.
        for (int i = 0; i < kTemporaryLetters; ++i)
            name += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
        const int fd = ::openat(folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a name already taken is worth another try. Other errors return -1 at once with
        // errno set.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool isAtomicWriteTemporaryName(const QByteArray &name) {
    // The prefix is 10 bytes long, so a matching name has exactly 18. The constants are shared
    // with createTemporary, which keeps the two in step.
    const qsizetype prefix = qsizetype(sizeof kTemporaryPrefix - 1);
    if (name.size() != prefix + kTemporaryLetters || !name.startsWith(kTemporaryPrefix)) return false;
    // strchr also finds the terminating NUL of kLetters, so a NUL byte in the name has to be ruled
    // out separately.
    return std::all_of(name.begin() + prefix, name.end(),
                       [](char c) { return std::strchr(kLetters, c) != nullptr && c != '\0'; });
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode, QString *error, TRVHardLinks links) {
    const QFileInfo info(path);
    const int folderFd = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        if (error) *error = systemText(errno);
        return false;
    }
    const bool ok = writeFileAtomicallyAt(folderFd, QFile::encodeName(info.fileName()), bytes, mode, error, links);
    ::close(folderFd);
    return ok;
}

namespace {

// The atomic write; with `expected`, only while the entry is still that file.
TRVGuardedWrite writeGuarded(int folderFd, const QByteArray &name, const QByteArray &bytes, int mode,
                             const TRVFileIdentity *expected, int *errorNumber, QString *error,
                             TRVHardLinks links = TRVHardLinks::writeThrough) {
    const auto fail = [&](int err) {
        if (errorNumber) *errorNumber = err;
        if (error) *error = systemText(err);
        return TRVGuardedWrite::failed;
    };
    // The entry, not followed, is still the file that was read.
    const auto unchanged = [&] {
        if (!expected) return true;
        struct stat now {};
        return ::fstatat(folderFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(now.st_mode) &&
               TRVFileIdentity::of(now) == *expected;
    };
    const auto changed = [&] {
        // Zero tells the caller that no system call failed: the file was simply no longer the
        // expected one.
        if (errorNumber) *errorNumber = 0;
        if (error) *error = QStringLiteral("%1 changed on disk.").arg(QFile::decodeName(name));
        return TRVGuardedWrite::changedMeanwhile;
    };
    if (name.isEmpty() || name == "." || name == ".." || name.contains('/')) return fail(EINVAL);
    // The rename needs write permission on the folder, not on the file, so without this check a
    // read-only file would be replaced.
    if (isReadOnlyFileAt(folderFd, name)) {
        if (errorNumber) *errorNumber = EACCES;
        if (error) *error = readOnlyFileText(QFile::decodeName(name));
        return TRVGuardedWrite::readOnly;
    }
    struct stat existing {};
    // False for a link as well as for a missing entry: the rename then puts a new file in the
    // link's place, with nothing taken over from it.
    const bool replacing =
        ::fstatat(folderFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
    if (expected && (!replacing || !(TRVFileIdentity::of(existing) == *expected))) return changed();
    int err = 0;
    const auto inPlace = [&] {
        if (!unchanged()) return changed();
        return writeInPlace(folderFd, name, existing, bytes, mode, err) ? TRVGuardedWrite::written : fail(err);
    };
    // Only a file without other links may be written in place by a write that
    // must not reach them.
    const bool sharedButReplaced = replacing && existing.st_nlink > 1 && links == TRVHardLinks::replace;
    // A rename would give this name a new inode and leave the other links with the old bytes.
    if (replacing && existing.st_nlink > 1 && !sharedButReplaced) return inPlace();

    QByteArray temporary;
    const int fd = createTemporary(folderFd, temporary);
    if (fd < 0) return fail(errno);
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlinkat(folderFd, temporary.constData(), 0);
        return fail(code);
    };
    if (!writeAll(fd, bytes)) return abandon(errno);
    // An explicit mode wins. Otherwise an existing 0100640 gives 0640, and a new file under umask
    // 022 gets 0644.
    const mode_t finalMode = mode != kKeepFileMode ? mode_t(mode)
                             : replacing           ? existing.st_mode & 07777
                                                   : 0666 & ~currentUmask();
    // The owner is set before the mode, because changing the owner can clear the setuid and setgid
    // bits that fchmod sets next.
    if (replacing && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()))
        (void)::fchown(fd, existing.st_uid, existing.st_gid); // kept where allowed
    if (::fchmod(fd, finalMode) != 0) return abandon(errno);
    if (replacing) {
        const int original = openSameFile(folderFd, name, O_RDONLY, existing);
        const bool copied = original >= 0 && copyExtendedAttributes(original, fd);
        if (original >= 0) ::close(original);
        if (!copied) {
            // Attributes that can't be carried over stay with the file itself.
            ::close(fd);
            ::unlinkat(folderFd, temporary.constData(), 0);
            if (!sharedButReplaced) return inPlace();
            if (errorNumber) *errorNumber = ENOTSUP;
            if (error)
                *error = QStringLiteral("%1 shares its contents with another file through a hard link, and its "
                                        "extended attributes can't be carried over to a copy of its own.")
                             .arg(QFile::decodeName(name));
            return TRVGuardedWrite::failed;
        }
    }
    // The data must be on disk before the rename, or a crash could leave the target name on a file
    // without its contents.
    if (::fsync(fd) != 0) return abandon(errno);
    ::close(fd);
    // Checked as late as possible, to keep the gap before the rename short.
    if (!unchanged()) {
        ::unlinkat(folderFd, temporary.constData(), 0);
        return changed();
    }
    if (::renameat(folderFd, temporary.constData(), folderFd, name.constData()) != 0) {
        err = errno;
        ::unlinkat(folderFd, temporary.constData(), 0);
        return fail(err);
    }
    // The rename itself survives a crash only once the folder is synced.
    ::fsync(folderFd);
    return TRVGuardedWrite::written;
}

} // namespace

bool writeFileAtomicallyAt(int folderFd, const QByteArray &name, const QByteArray &bytes, int mode, QString *error,
                           TRVHardLinks links) {
    return writeGuarded(folderFd, name, bytes, mode, nullptr, nullptr, error, links) == TRVGuardedWrite::written;
}

TRVGuardedWrite writeFileAtomicallyIfUnchangedAt(int folderFd, const QByteArray &name, const QByteArray &bytes,
                                                 int mode, const TRVFileIdentity &expected, int *errorNumber,
                                                 QString *error, TRVHardLinks links) {
    return writeGuarded(folderFd, name, bytes, mode, &expected, errorNumber, error, links);
}

// The change time is included because programs can set the modification time back but not this
// one, so an edit of the same size with a restored modification time still compares as different.
TRVFileIdentity TRVFileIdentity::of(const struct stat &info) {
    return {quint64(info.st_dev),         quint64(info.st_ino),          qint64(info.st_size),
            qint64(info.st_mtim.tv_sec), qint64(info.st_mtim.tv_nsec), qint64(info.st_ctim.tv_sec),
            qint64(info.st_ctim.tv_nsec)};
}
