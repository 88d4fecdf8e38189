/*
 * Renames, copies and moves entries without following links or replacing what is at the target. A
 * move tries the no-replace rename first and turns to a copy when the kernel answers EXDEV. The
 * no-replace copies build the whole tree under a staging name in the target folder, then put it in
 * place with that same rename, and remove the staging tree if anything fails. Work inside folders
 * goes through open descriptors, and an optional control object carries progress out and a stop
 * request in.
 */
#include "platform/fs_ops.h"

#include "platform/safe_files.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <functional>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

// A taken name is a result of its own, not a failure, so `error` stays untouched for it. ENOTEMPTY
// counts too, since rename() may report a non-empty target folder that way.
NoReplaceRename fail(int code, QString *error) {
    if (code == EEXIST || code == ENOTEMPTY) return NoReplaceRename::targetExists;
    if (error) *error = reason(code);
    return NoReplaceRename::failed;
}

} // namespace

bool existsNoFollow(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isSameFileNoFollow(const QString &a, const QString &b) {
    struct stat sa {}, sb {};
    if (::lstat(QFile::encodeName(a).constData(), &sa) != 0) return false;
    if (::lstat(QFile::encodeName(b).constData(), &sb) != 0) return false;
    // Inode numbers repeat across file systems, so the device has to match as well.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The no-replace rename of `src` in the folder `fromDir` to `dst` in `toDir`
// (AT_FDCWD for paths); `code` gets the errno of a failure.
NoReplaceRename renameNoReplaceIn(int fromDir, const QByteArray &src, int toDir, const QByteArray &dst, int &code,
                                  QString *error) {
    // Hands the raw errno to the caller beside the result, because moveNoReplaceAt must tell EXDEV
    // from other failures.
    const auto failWith = [&](int failure) {
        code = failure;
        return fail(failure, error);
    };
    if (::renameat2(fromDir, src.constData(), toDir, dst.constData(), RENAME_NOREPLACE) == 0)
        return NoReplaceRename::renamed;
    // These two mean that the flag isn't supported here. EINVAL also answers a folder moved into
    // itself; the plain rename below then fails with the same code.
    if (errno != EINVAL && errno != ENOSYS) return failWith(errno);

    // No RENAME_NOREPLACE here.
    struct stat st {};
    if (::fstatat(fromDir, src.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failWith(errno);
    if (S_ISDIR(st.st_mode)) {
        // rename() can't replace a non-empty folder, and the check covers the rest.
        struct stat target {};
        if (::fstatat(toDir, dst.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0) return NoReplaceRename::targetExists;
        if (::renameat(fromDir, src.constData(), toDir, dst.constData()) != 0) return failWith(errno);
        return NoReplaceRename::renamed;
    }
    // linkat() fails with EEXIST when the name is taken, so check and creation are one step. Flag
    // 0 links a symbolic link itself, not what it points to.
    if (::linkat(fromDir, src.constData(), toDir, dst.constData(), 0) != 0) return failWith(errno);
    // When the old name can't be removed, the new one is taken back so the file doesn't stay under
    // both. The errno is saved first, as the second unlinkat() may overwrite it.
    if (::unlinkat(fromDir, src.constData(), 0) != 0) {
        const int unlinkCode = errno;
        ::unlinkat(toDir, dst.constData(), 0);
        return failWith(unlinkCode);
    }
    return NoReplaceRename::renamed;
}

NoReplaceRename renameNoReplaceCode(const QString &from, const QString &to, int &code, QString *error) {
    return renameNoReplaceIn(AT_FDCWD, QFile::encodeName(from), AT_FDCWD, QFile::encodeName(to), code, error);
}

} // namespace

NoReplaceRename renameNoReplace(const QString &from, const QString &to, QString *error) {
    int code = 0;
    return renameNoReplaceCode(from, to, code, error);
}

NoReplaceRename renameNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                                  QString *error) {
    int code = 0;
    return renameNoReplaceIn(fromDir, from, toDir, to, code, error);
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    // Negative means nothing is held. Don't copy a holder: both would close the same descriptor.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Kept in a function-local static, so it exists from its first use. No lock guards it, so set it
// while no copy is running.
std::function<void()> &beforeCopyEntryHook() {
    static std::function<void()> hook;
    return hook;
}

// Whether the copy was asked to stop; says so in `error` when it was.
bool stopped(TRVCopyControl *control, QString *error) {
    // Without a control a copy can't be stopped. Relaxed order is enough because the flag
    // publishes no other data.
    if (!control || !control->stop.load(std::memory_order_relaxed)) return false;
    if (error) *error = copyStoppedReason();
    return true;
}

// Copies from `in`'s offset to its end. copy_file_range first; reads and
// writes take over where it isn't supported between the two files, and after
// it answers 0, since some file systems answer 0 for a file that isn't empty
// (at the real end the first read answers 0 as well). A stop is heard
// between chunks.
bool copyFileContents(int in, int out, QString *error, TRVCopyControl *control) {
    for (;;) {
        if (stopped(control, error)) return false;
        // Asks for at most 16 MiB a call, which bounds how long a stop waits. The null offsets
        // make the call advance both descriptors' own positions, so the loop below continues
        // exactly where this one ends.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 16 << 20, 0);
        if (n > 0) {
            if (control) control->bytes += n;
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        // These codes mean the call can't serve this pair of files, and plain reads may still
        // work; others, such as ENOSPC, are real failures.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            if (error) *error = reason(errno);
            return false;
        }
        break;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stopped(control, error)) return false;
        const ssize_t got = ::read(in, buffer.data(), size_t(buffer.size()));
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            if (error) *error = reason(errno);
            return false;
        }
        // write() may take less than it was given: of 1000 bytes read, a first write of 600 leaves
        // 400 to write from position 600.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.constData() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                if (error) *error = reason(errno);
                return false;
            }
            done += put;
        }
        if (control) control->bytes += got;
    }
}

// Whether the copy has the original's size now that it is complete.
bool copyHasSourceSize(int in, int out, const QByteArray &from, QString *error) {
    // Asks the open descriptors, not the names, so it measures the very files that were copied. A
    // mismatch shows up when the original grew or shrank during the copy.
    struct stat source {}, copy {};
    if (::fstat(in, &source) != 0 || ::fstat(out, &copy) != 0) {
        if (error) *error = reason(errno);
        return false;
    }
    if (source.st_size == copy.st_size) return true;
    if (error)
        *error = QStringLiteral("The copy of %1 has %2 bytes where the original has %3.")
                     .arg(QFileInfo(QFile::decodeName(from)).fileName())
                     .arg(qint64(copy.st_size))
                     .arg(qint64(source.st_size));
    return false;
}

// Copies the entry `from` of the folder open as `fromDir` to the new entry
// `to` of the folder open as `toDir` (AT_FDCWD for paths); what lies inside a
// copied folder is reached from the folder's descriptor, never through a link.
// `shown` is the source's path, for messages.
bool copyEntry(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, const QByteArray &shown,
               QString *error, TRVCopyControl *control) {
    const auto failed = [&](int code) {
        if (error) *error = reason(code);
        return false;
    };
    // Runs before the stop check, so a stop requested while the hook holds the copy is heard for
    // this same entry.
    if (const std::function<void()> &hook = beforeCopyEntryHook()) hook();
    if (stopped(control, error)) return false;
    struct stat st {};
    if (::fstatat(fromDir, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    // Access time, then modification time, taken before the copy reads the entry, since reading
    // can change the access time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the reported length: a target of 10 bytes gets a buffer of 11, and an
        // answer that fills all 11 shows that the link has grown. Some file systems report length
        // 0 for links, hence the 4096.
        QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(fromDir, from.constData(), target.data(), size_t(target.size()));
        if (n < 0 || n >= target.size()) {
            if (n < 0) return failed(errno);
            if (error) *error = QStringLiteral("A link changed while it was copied.");
            return false;
        }
        // readlinkat() adds no terminator; cutting the array to length provides the one
        // symlinkat() needs.
        target.truncate(n);
        if (::symlinkat(target.constData(), toDir, to.constData()) != 0) return failed(errno);
        ::utimensat(toDir, to.constData(), times, AT_SYMLINK_NOFOLLOW);
        if (control) ++control->files;
        return true;
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW makes this fail if a link took the folder's place after the check above.
        const int source = ::openat(fromDir, from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (source < 0) return failed(errno);
        // On success the stream owns `source` and closedir() closes it; on failure it must be
        // closed by hand. The errno is saved before such cleanup calls, which may change it.
        DIR *dir = ::fdopendir(source);
        if (!dir) {
            const int code = errno;
            ::close(source);
            return failed(code);
        }
        // Owner-only at first: the copy must be writable while it is filled, even if the original
        // isn't, and others can't look in before the real mode is set.
        if (::mkdirat(toDir, to.constData(), 0700) != 0) {
            const int code = errno;
            ::closedir(dir);
            return failed(code);
        }
        const Fd copy{::openat(toDir, to.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (copy.fd < 0) {
            const int code = errno;
            ::closedir(dir);
            return failed(code);
        }
        bool ok = true;
        while (ok) {
            // readdir() returns null both at the end and on an error, and errno alone tells them
            // apart, so it is cleared before each call.
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) ok = failed(errno);
                break;
            }
            const QByteArray name(entry->d_name);
            // Following these two would recurse into the folder itself and its parent.
            if (name == "." || name == "..") continue;
            // Both sides are named relative to open folders, so renaming a parent during the copy
            // doesn't redirect it. `shown` grows only for messages.
            ok = copyEntry(::dirfd(dir), name, copy.fd, name, shown + '/' + name, error, control);
        }
        ::closedir(dir);
        // Mode and times wait until the entries are in: a mode such as 0555 could block creating
        // them, and each new entry would change the folder's modification time.
        if (!ok) return false;
        ::fchmod(copy.fd, st.st_mode & 07777);
        ::futimens(copy.fd, times);
        return true;
    }
    // Sockets, pipes and devices end the whole copy with an error, before an open that could block
    // on a pipe.
    if (!S_ISREG(st.st_mode)) {
        if (error) *error = QStringLiteral("%1 is not a file, folder or link.").arg(QFile::decodeName(shown));
        return false;
    }
    Fd in{::openat(fromDir, from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return failed(errno);
    // O_EXCL refuses a name that is already there, and 0600 keeps the contents private until the
    // original's mode is applied.
    Fd out{::openat(toDir, to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return failed(errno);
    // Mode and times are set after the last write, which would otherwise overwrite the
    // modification time. A partial file is left for the outermost caller to remove.
    if (!copyFileContents(in.fd, out.fd, error, control) || !copyHasSourceSize(in.fd, out.fd, shown, error))
        return false;
    ::fchmod(out.fd, st.st_mode & 07777);
    ::futimens(out.fd, times);
    if (control) ++control->files;
    return true;
}

} // namespace

QString copyStoppedReason() { return QStringLiteral("The copy was stopped."); }

void setBeforeCopyEntryHookForTesting(std::function<void()> hook) { beforeCopyEntryHook() = std::move(hook); }

bool copyTreeNoFollow(const QString &from, const QString &to, QString *error) {
    // Refused up front, because the cleanup after a failed copy removes whatever is at `to`.
    if (existsNoFollow(to)) {
        if (error) *error = reason(EEXIST);
        return false;
    }
    const QByteArray source = QFile::encodeName(from);
    if (copyEntry(AT_FDCWD, source, AT_FDCWD, QFile::encodeName(to), source, error, nullptr)) return true;
    removeTreeNoFollow(to);
    return false;
}

NoReplaceRename copyNoReplace(const QString &from, const QString &to, QString *error, TRVCopyControl *control) {
    // Made under a hidden name beside the target first, so a half-made copy
    // never shows under the new name.
    const QString folder = QFileInfo(to).path();
    // Staging in the target's own folder normally keeps the final rename within one file system;
    // the random part keeps simultaneous copies apart.
    const QString staging = folder + QStringLiteral("/.corvallo-copy-") + QUuid::createUuid().toString(QUuid::Id128);
    if (existsNoFollow(staging)) return fail(EEXIST, error);
    const QByteArray source = QFile::encodeName(from);
    if (!copyEntry(AT_FDCWD, source, AT_FDCWD, QFile::encodeName(staging), source, error, control)) {
        removeTreeNoFollow(staging);
        return NoReplaceRename::failed;
    }
    const NoReplaceRename placed = renameNoReplace(staging, to, error);
    // A name taken during the copy gives targetExists here, and the finished staging copy is
    // discarded.
    if (placed != NoReplaceRename::renamed) removeTreeNoFollow(staging);
    return placed;
}

NoReplaceRename copyNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                                const QString &fromPath, QString *error, TRVCopyControl *control) {
    // A bare name, resolved against `toDir` in the copy, the rename and the cleanup alike.
    const QByteArray staging = ".corvallo-copy-" + QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    if (!copyEntry(fromDir, from, toDir, staging, QFile::encodeName(fromPath), error, control)) {
        removeTreeNoFollowAt(toDir, staging);
        return NoReplaceRename::failed;
    }
    const NoReplaceRename placed = renameNoReplaceAt(toDir, staging, toDir, to, error);
    if (placed != NoReplaceRename::renamed) removeTreeNoFollowAt(toDir, staging);
    return placed;
}

// Splits both paths into an open folder and a name, so the rename, the copy and the removal all
// act on the same two folders. O_PATH lets a folder without read permission serve too.
NoReplaceRename moveNoReplace(const QString &from, const QString &to, QString *error, TRVCopyControl *control) {
    const QByteArray fromFolder = QFile::encodeName(QFileInfo(from).path());
    const QByteArray toFolder = QFile::encodeName(QFileInfo(to).path());
    const Fd fromDir{::open(fromFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (fromDir.fd < 0) return fail(errno, error);
    // Opened for reading when it can be, so it can be synced.
    Fd toDir{::open(toFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (toDir.fd < 0) toDir.fd = ::open(toFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (toDir.fd < 0) return fail(errno, error);
    return moveNoReplaceAt(fromDir.fd, QFile::encodeName(QFileInfo(from).fileName()), toDir.fd,
                           QFile::encodeName(QFileInfo(to).fileName()), from, to, error, control);
}

NoReplaceRename moveNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                                const QString &fromPath, const QString &toPath, QString *error,
                                TRVCopyControl *control) {
    int code = 0;
    const NoReplaceRename renamed = renameNoReplaceIn(fromDir, from, toDir, to, code, error);
    // Only EXDEV leads on to the copy; success, a taken name and other failures are returned as
    // they are.
    if (renamed != NoReplaceRename::failed || code != EXDEV) return renamed;
    // Another device: a complete copy first, and the original goes only then.
    if (error) error->clear();
    const NoReplaceRename copied = copyNoReplaceAt(fromDir, from, toDir, to, fromPath, error, control);
    if (copied != NoReplaceRename::renamed) return copied;
    // The copy reaches the disk before the original goes, so a crash between
    // the two can't lose both.
    ::syncfs(toDir);
    // Cleared so that a removal that fails without setting errno is reported as EIO, not with a
    // stale code.
    errno = 0;
    if (!removeTreeNoFollowAt(fromDir, from)) {
        if (error)
            *error = QStringLiteral("The item was copied to %1, but the original couldn't be removed: %2")
                         .arg(toPath, reason(errno ? errno : EIO));
        // The complete copy stays at the target in this case, and part of the original may be
        // gone, so a caller can't take this failure to mean that nothing changed.
        return NoReplaceRename::failed;
    }
    return NoReplaceRename::renamed;
}
