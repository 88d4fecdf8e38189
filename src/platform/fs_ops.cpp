#include "platform/fs_ops.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int code) { return QString::fromLocal8Bit(std::strerror(code)); }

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
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

NoReplaceRename renameNoReplace(const QString &from, const QString &to, QString *error) {
    const QByteArray src = QFile::encodeName(from);
    const QByteArray dst = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return NoReplaceRename::renamed;
    const int code = errno;
    if (code != EINVAL && code != ENOSYS) return fail(code, error);

    // No RENAME_NOREPLACE here.
    struct stat st {};
    if (::lstat(src.constData(), &st) != 0) return fail(errno, error);
    if (S_ISDIR(st.st_mode)) {
        // rename() can't replace a non-empty folder, and the check covers the rest.
        if (existsNoFollow(to)) return NoReplaceRename::targetExists;
        if (::rename(src.constData(), dst.constData()) != 0) return fail(errno, error);
        return NoReplaceRename::renamed;
    }
    if (::link(src.constData(), dst.constData()) != 0) return fail(errno, error);
    if (::unlink(src.constData()) != 0) {
        const int unlinkCode = errno;
        ::unlink(dst.constData());
        return fail(unlinkCode, error);
    }
    return NoReplaceRename::renamed;
}
