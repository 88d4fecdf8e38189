/*
 * Walks a folder tree depth first with POSIX calls, gathering file contents into one map that the
 * recursion hands down by reference.
 */
#include "support/raw_files.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void collectRawFiles(const QByteArray &folder, QMap<QByteArray, QByteArray> &files) {
    DIR *dir = ::opendir(folder.constData());
    // A folder that can't be opened adds nothing, so a missing root gives an empty map.
    if (!dir) return;
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        // lstat describes a link itself, so links are neither folder nor regular file below and
        // drop out.
        if (::lstat(path.constData(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            collectRawFiles(path, files);
        } else if (S_ISREG(st.st_mode)) {
            QByteArray bytes;
            const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW);
            char buffer[4096];
            // A file that can't be opened skips this loop and is still listed, with empty bytes.
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
            if (fd >= 0) ::close(fd);
            files.insert(path, bytes);
        }
    }
    ::closedir(dir);
}

} // namespace

QMap<QByteArray, QByteArray> rawFilesUnder(const QString &folder) {
    QMap<QByteArray, QByteArray> files;
    collectRawFiles(QFile::encodeName(folder), files);
    return files;
}
