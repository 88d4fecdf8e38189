/*
 * Manages two kinds of folder on disk: a private folder per run for local copies of remote files,
 * and the installed sample site. A copy lives under root, run and tab folder; writeRemoteEditCopy
 * gets the run folder from remoteEditsRunFolder, which makes and locks it once, purges what
 * earlier runs left, and then reuses it. A mutex guards the cached paths and the lock descriptor
 * within the process, while flock on the lock files keeps separate processes apart. The sample
 * site uses none of this state.
 */
#include "workspace/work_folders.h"

#include "platform/app_paths.h"
#include "platform/json_coding.h"
#include "platform/path_containment.h"
#include "platform/safe_files.h"
#include "transfer/transfer_log.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kRemoteEdits = QStringLiteral("RemoteEdits");
// The lock file of a run folder, and of the RemoteEdits folder itself (held
// while a run folder is made and earlier ones are purged).
const QString kLockName = QStringLiteral(".lock");
constexpr int kPrivateFileMode = 0600;

// Shared by the whole process; the other fields are read and written only with the mutex held. An
// open runLockFd is what marks the run folder as in use.
struct RunState {
    QMutex mutex;
    bool rootComputed = false;
    QString root;
    QString runFolder;
    int runLockFd = -1;
};

RunState &runState() {
    static RunState state;
    return state;
}

QString systemError(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A real folder (not a link) at the path, made with mode 0700 when missing.
bool ensurePrivateFolder(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // mkdir also reports EEXIST for a file or a link, so the type is checked here; lstat doesn't
    // follow a link, which is therefore refused even when it points to a folder.
    return ::lstat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns -1 on failure, including when the path itself is a link. Close-on-exec keeps a started
// program from inheriting the descriptor and holding the lock after this process has ended.
int openLockFile(const QString &path, bool create) {
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0);
    return ::open(QFile::encodeName(path).constData(), flags, kPrivateFileMode);
}

// Deletes every entry of the root but this run's folder and the root's lock
// file. A folder whose lock file another process holds is in use and stays.
void purgeOldRemoteEdits(const QString &root, const QString &keep) {
    const QByteArray nativeRoot = QFile::encodeName(root);
    DIR *dir = ::opendir(nativeRoot.constData());
    if (!dir) return;
    // Names are collected first and deleted after closedir, since changing a folder while readdir
    // walks it makes the listing unreliable.
    QStringList names;
    while (const dirent *entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name == QLatin1String(".") || name == QLatin1String("..") || name == keep || name == kLockName) continue;
        names.append(name);
    }
    ::closedir(dir);
    for (const QString &name : names) {
        const QString path = QDir(root).filePath(name);
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            removeTreeNoFollow(path);
            continue;
        }
        // Opened without creating, so a folder that has no lock file gives -1 and is removed below
        // like one whose lock is free.
        const int fd = openLockFile(QDir(path).filePath(kLockName), false);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd); // another running instance uses it
            continue;
        }
        // The lock is still held during the removal and released by the close after it.
        removeTreeNoFollow(path);
        if (fd >= 0) ::close(fd);
    }
}

// The caller must hold the mutex. The first answer is kept even when it is empty, so a missing
// temporary folder is not looked up again until the state is reset.
QString rootLocked(RunState &s) {
    if (!s.rootComputed) {
        const QString temp = appTempFolder();
        s.root = temp.isEmpty() ? QString() : QDir(temp).filePath(kRemoteEdits);
        s.rootComputed = true;
    }
    return s.root;
}

bool isInsideRemoteEdits(const QString &path) {
    const QString root = remoteEditsRoot();
    return !root.isEmpty() && isInsideFolder(root, path);
}

// On failure it returns at once and leaves what was copied so far; the caller removes it. Each
// file is read whole into memory.
bool copyResourceFolder(const QString &from, const QString &to) {
    if (!QDir().mkpath(to)) return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(from).relativeFilePath(info.filePath());
        const QString target = QDir(to).filePath(relative);
        if (info.isDir()) {
            if (!QDir().mkpath(target)) return false;
            continue;
        }
        QFile source(info.filePath());
        if (!source.open(QIODevice::ReadOnly)) return false;
        // The parent is made here too, so the copy doesn't depend on the iterator giving a folder
        // before its contents.
        if (!QDir().mkpath(QFileInfo(target).path())) return false;
        if (!writeFileAtomically(target, source.readAll(), 0644)) return false;
    }
    return true;
}

} // namespace

// Reduces a remote name to one path component, so a copy can't land outside its folder:
// "docs/a.txt" gives "a.txt", "docs/" gives "docs", "///" shrinks to "/" and gives "_", and "" or
// ".." gives "untitled".
QString sanitizedFileName(const QString &name) {
    QString last = name;
    while (last.size() > 1 && last.endsWith(QLatin1Char('/'))) last.chop(1);
    // A text of slashes alone stands for the root, "/".
    if (last != QLatin1String("/")) last = last.mid(last.lastIndexOf(QLatin1Char('/')) + 1);
    last.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")) return QStringLiteral("untitled");
    return last;
}

QString remoteEditsRoot() {
    RunState &s = runState();
    QMutexLocker lock(&s.mutex);
    return rootLocked(s);
}

QString remoteEditsRunFolder() {
    RunState &s = runState();
    QMutexLocker lock(&s.mutex);
    if (!s.runFolder.isEmpty()) return s.runFolder;
    // Uses rootLocked because the mutex is already held and isn't recursive; remoteEditsRoot would
    // deadlock here.
    const QString root = rootLocked(s);
    if (root.isEmpty() || !ensurePrivateFolder(root)) return {};

    // Making a run folder and purging are done under the root's lock, so no
    // purge sees another run's folder before its own lock is taken.
    const int rootLock = openLockFile(QDir(root).filePath(kLockName), true);
    // Waits while another instance is making its folder or purging; the close at the end releases
    // it.
    if (rootLock >= 0) ::flock(rootLock, LOCK_EX);
    const QString name = json::uuidText(QUuid::createUuid());
    const QString run = QDir(root).filePath(name);
    // When this fails, runFolder stays empty, so the caller gets an empty path and the next call
    // tries again.
    if (ensurePrivateFolder(run)) {
        const int fd = openLockFile(QDir(run).filePath(kLockName), true);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Kept open on purpose: closing it would drop the lock, and another instance's purge
            // would then delete this folder.
            s.runLockFd = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
        purgeOldRemoteEdits(root, name);
        s.runFolder = run;
    }
    if (rootLock >= 0) ::close(rootLock);
    return s.runFolder;
}

QUrl writeRemoteEditCopy(const QUuid &tabID, const QString &remoteName, const QByteArray &bytes) {
    const QString run = remoteEditsRunFolder();
    if (run.isEmpty())
        throw TRVFileOpError::failed(
            QStringLiteral("The local copy of %1 couldn't be made: the private folder for temporary copies can't be "
                           "created.")
                .arg(remoteName));
    // One folder per tab lets two tabs hold files of the same name, and lets removeRemoteEditCopy
    // delete the whole folder.
    const QString folder = QDir(run).filePath(json::uuidText(tabID));
    if (!QDir().mkpath(folder))
        throw TRVFileOpError::failed(
            QStringLiteral("The local copy of %1 couldn't be made: the folder %2 can't be created.").arg(remoteName, folder));
    // mkpath leaves the mode to the umask, so access is narrowed to the owner before any bytes are
    // written.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString file = QDir(folder).filePath(sanitizedFileName(remoteName));
    QString error;
    if (!writeFileAtomically(file, bytes, kPrivateFileMode, &error))
        throw TRVFileOpError::failed(QStringLiteral("The local copy of %1 couldn't be written: %2.").arg(remoteName, error));
    return QUrl::fromLocalFile(file);
}

std::optional<QUrl> renameRemoteEditCopy(const std::optional<QUrl> &copyURL, const QString &newName) {
    if (!copyURL) return std::nullopt;
    const QString oldPath = copyURL->toLocalFile();
    const QString target = QDir(QFileInfo(oldPath).path()).filePath(sanitizedFileName(newName));
    const QUrl targetURL = QUrl::fromLocalFile(target);
    // Must come before the removal below, which would otherwise delete the copy itself when the
    // name hasn't changed.
    if (targetURL == *copyURL) return copyURL;
    removeTreeNoFollow(target);
    if (::rename(QFile::encodeName(oldPath).constData(), QFile::encodeName(target).constData()) == 0) return targetURL;
    TransferLog::shared().append(QStringLiteral("✗ Local copy %1: %2").arg(oldPath, systemError(errno)));
    // The file kept its old name, so the caller goes on with the old URL; the failure is only
    // logged.
    return copyURL;
}

void removeRemoteEditCopy(const std::optional<QUrl> &copyURL) {
    if (!copyURL) return;
    const QString folder = QFileInfo(copyURL->toLocalFile()).path();
    // The parent folder is deleted with everything in it, so a URL outside the RemoteEdits root,
    // such as a file in a user's project, must stop here.
    if (!isInsideRemoteEdits(folder)) return;
    removeTreeNoFollow(folder);
}

// Unlike writeRemoteEditCopy this doesn't throw: a failure goes to the transfer log and the caller
// isn't told.
void writeCreatingFolders(const QByteArray &bytes, const std::optional<QUrl> &target) {
    if (!target) return;
    const QString path = target->toLocalFile();
    const QString folder = QFileInfo(path).path();
    QString error;
    if (!QDir().mkpath(folder))
        error = QStringLiteral("The folder %1 can't be created.").arg(folder);
    else if (!writeFileAtomically(path, bytes, kPrivateFileMode, &error))
        error += QLatin1Char('.');
    else
        return;
    TransferLog::shared().append(QStringLiteral("✗ Local copy %1: %2").arg(path, error));
}

// Gives the place of the site whether or not it is installed; none only when there is no data
// folder.
std::optional<QUrl> sampleSiteURL() {
    const QString data = appDataFolder();
    if (data.isEmpty()) return std::nullopt;
    return QUrl::fromLocalFile(QDir(data).filePath(QStringLiteral("Sample Sites/Divov Ovevo")));
}

std::optional<QUrl> installSampleSite() {
    const QString resource = QString::fromLatin1(kSampleSiteResource);
    if (!QFileInfo(resource).isDir()) return std::nullopt;
    const auto url = sampleSiteURL();
    if (!url) return std::nullopt;
    const QString target = url->toLocalFile();
    struct stat st {};
    // Whatever already stands there counts as installed, so changes made to the sample are never
    // overwritten.
    if (::lstat(QFile::encodeName(target).constData(), &st) == 0) return url;

    // Copied beside its place first and then renamed, so a copy that fails
    // halfway is never taken for an installed site.
    const QString parent = QFileInfo(target).path();
    if (!QDir().mkpath(parent)) return std::nullopt;
    // Staging in the same parent keeps the rename within one folder, and the fresh identifier
    // keeps two instances from sharing a staging folder.
    const QString staging = QDir(parent).filePath(QStringLiteral(".Divov Ovevo.") + json::uuidText(QUuid::createUuid()));
    if (!copyResourceFolder(resource, staging)) {
        removeTreeNoFollow(staging);
        return std::nullopt;
    }
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(target).constData()) != 0) {
        removeTreeNoFollow(staging);
        // Another instance may have installed it meanwhile.
        if (::lstat(QFile::encodeName(target).constData(), &st) == 0) return url;
        return std::nullopt;
    }
    return url;
}

// True when the site can be installed or already is, so an installed copy is enough without the
// resource.
bool isSampleSiteAvailable() {
    if (QFileInfo(QString::fromLatin1(kSampleSiteResource)).isDir()) return true;
    const auto url = sampleSiteURL();
    if (!url) return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(url->toLocalFile()).constData(), &st) == 0;
}

void resetWorkFoldersForTesting() {
    RunState &s = runState();
    QMutexLocker lock(&s.mutex);
    // Closing releases the run folder's lock, so the next remoteEditsRunFolder call makes a new
    // folder and may purge this one.
    if (s.runLockFd >= 0) ::close(s.runLockFd);
    s.runLockFd = -1;
    s.runFolder.clear();
    s.root.clear();
    s.rootComputed = false;
}
