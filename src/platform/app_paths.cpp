/*
 * Builds the application's folder paths. Only the temporary folder is created here, through
 * makePrivateFolder(); the config and data paths are returned whether or not the folders exist.
 */
#include "platform/app_paths.h"

#include <QDir>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kFolderName = QStringLiteral("Ferrowick");

} // namespace

bool makePrivateFolder(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // lstat doesn't follow links, so a symlink fails the S_ISDIR test below even when it leads to
    // a folder.
    if (::lstat(native.constData(), &st) != 0) {
        if (::mkdir(native.constData(), 0700) != 0) return false;
        if (::lstat(native.constData(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    // A folder of ours with mode 0755 is tightened to 0700 rather than refused.
    if ((st.st_mode & 0777) != 0700 && ::chmod(native.constData(), 0700) != 0) return false;
    return true;
}

QString appConfigFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(kFolderName);
}

QString appDataFolder() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(kFolderName);
}

QString appTempFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) {
        const QString runtimeDir = QFile::decodeName(runtime);
        QFileInfo info(runtimeDir);
        if (info.isDir() && info.isAbsolute()) {
            const QString path = QDir(runtimeDir).filePath(kFolderName);
            if (makePrivateFolder(path)) return path;
        }
    }
    // The uid keeps users apart where they share one temporary path.
    const QString path = QDir(QDir::tempPath()).filePath(kFolderName + QLatin1Char('-') + QString::number(::geteuid()));
    if (makePrivateFolder(path)) return path;
    return {};
}
