#include "platform/safe_files.h"

#include <QByteArrayList>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool removeAt(int parentFd, const char *name) {
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT;

    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    QByteArrayList names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.append(QByteArray(entry->d_name));
    }
    bool ok = true;
    for (const QByteArray &child : names) ok = removeAt(::dirfd(dir), child.constData()) && ok;
    ::closedir(dir);
    if (!ok) return false;
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

} // namespace

bool removeTreeNoFollow(const QString &path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    const QByteArray parent = QFile::encodeName(info.path());
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || name == "." || name == "..") return false;
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) return errno == ENOENT;
    const bool ok = removeAt(parentFd, name.constData());
    ::close(parentFd);
    return ok;
}

bool isReadOnlyFile(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
           (errno == EACCES || errno == EROFS);
}

QString readOnlyFileText(const QString &name) { return QStringLiteral("%1 is read-only.").arg(name); }

namespace {

QString systemText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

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
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok) return mode_t(mask & 0777);
            }
    return 022;
}

// Copies the extended attributes of the file at `from` (ACLs are among them)
// onto the open file. Attributes of the security and trusted namespaces need
// privileges and are copied where allowed; false when another one can't be.
bool copyExtendedAttributes(const QByteArray &from, int to) {
    ssize_t size = ::llistxattr(from.constData(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    QByteArray names(size, Qt::Uninitialized);
    size = ::llistxattr(from.constData(), names.data(), size_t(names.size()));
    if (size < 0) return false;
    names.truncate(size);
    for (const QByteArray &name : names.split('\0')) {
        if (name.isEmpty()) continue;
        const bool privileged = name.startsWith("security.") || name.startsWith("trusted.");
        ssize_t length = ::lgetxattr(from.constData(), name.constData(), nullptr, 0);
        QByteArray value(std::max<ssize_t>(length, 0), Qt::Uninitialized);
        if (length >= 0) length = ::lgetxattr(from.constData(), name.constData(), value.data(), size_t(value.size()));
        if (length < 0 || ::fsetxattr(to, name.constData(), value.constData(), size_t(length), 0) != 0) {
            if (privileged) continue;
            return false;
        }
    }
    return true;
}

// Writes over the file's own bytes: its links, attributes and owner stay.
bool writeInPlace(const QByteArray &target, const struct stat &before, const QByteArray &bytes, int mode, int &err) {
    const int fd = ::open(target.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return false;
    }
    struct stat now {};
    bool ok = ::fstat(fd, &now) == 0;
    if (ok && (now.st_dev != before.st_dev || now.st_ino != before.st_ino || !S_ISREG(now.st_mode))) {
        errno = EAGAIN; // swapped since it was looked at
        ok = false;
    }
    ok = ok && writeAll(fd, bytes) && ::ftruncate(fd, bytes.size()) == 0 &&
         (mode == kKeepFileMode || mode_t(mode) == (now.st_mode & 07777) || ::fchmod(fd, mode_t(mode)) == 0) &&
         ::fsync(fd) == 0;
    err = errno;
    ::close(fd);
    return ok;
}

} // namespace

bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode, QString *error) {
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const auto fail = [&](int err) {
        if (error) *error = systemText(err);
        return false;
    };
    if (isReadOnlyFile(info.absoluteFilePath())) {
        if (error) *error = readOnlyFileText(info.fileName());
        return false;
    }
    struct stat existing {};
    const bool replacing = ::lstat(target.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    int err = 0;
    if (replacing && existing.st_nlink > 1)
        return writeInPlace(target, existing, bytes, mode, err) || fail(err);

    // A short name, so a target name of up to 255 bytes still has room beside it.
    QByteArray temporary = folder + "/.corvallo-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return fail(errno);
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(code);
    };
    if (!writeAll(fd, bytes)) return abandon(errno);
    const mode_t finalMode = mode != kKeepFileMode ? mode_t(mode)
                             : replacing           ? existing.st_mode & 07777
                                                   : 0666 & ~currentUmask();
    if (replacing && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()))
        (void)::fchown(fd, existing.st_uid, existing.st_gid); // kept where allowed
    if (::fchmod(fd, finalMode) != 0) return abandon(errno);
    if (replacing && !copyExtendedAttributes(target, fd)) {
        // Attributes that can't be carried over stay with the file itself.
        ::close(fd);
        ::unlink(temporary.constData());
        return writeInPlace(target, existing, bytes, mode, err) || fail(err);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    ::close(fd);
    if (::rename(temporary.constData(), target.constData()) != 0) {
        err = errno;
        ::unlink(temporary.constData());
        return fail(err);
    }
    // The rename itself survives a crash only once the folder is synced.
    const int folderFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}
