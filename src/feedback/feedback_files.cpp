/*
 * Lists, reads, removes and locks down files in folders whose contents may have been put there by
 * something else. Listing and reading start from a descriptor of the folder itself, and names are
 * then looked up relative to it, so swapping the folder's path midway doesn't redirect the work.
 * Each file is checked by name first and again once it is open, because it can change between the
 * two. A read reports its outcome as a value, which `feedbackFileProblem` turns into the reason
 * that `removeFeedbackFile` logs.
 */
#include "feedback/feedback_files.h"

#include "platform/app_paths.h"
#include "platform/byte_format.h"
#include "platform/regular_file.h"
#include "platform/unique_fd.h"
#include "transfer/transfer_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

UniqueFd openFolder(const QString &folder) {
    // O_NOFOLLOW makes the open fail when the folder itself is a link. Links higher up in the path
    // are still followed.
    return UniqueFd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

QString systemError(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

// Every name in the open folder but "." and "..", with whether it is a folder.
QList<std::pair<QByteArray, bool>> folderNames(int folderFd) {
    QList<std::pair<QByteArray, bool>> names;
    // fdopendir takes over the descriptor it gets and closedir closes it, so it works on a
    // duplicate and the caller's stays open. The two share one read position: list a folder
    // descriptor once only, or the second listing starts where the first ended.
    const int listing = ::dup(folderFd);
    if (listing < 0) return names;
    DIR *dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return names;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems don't tell the type while listing, so it is looked up. If that fails
        // too, the name counts as not a folder and stays in the list.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        names.append({name, isFolder});
    }
    ::closedir(dir);
    return names;
}

} // namespace

QStringList feedbackFolderEntries(const QString &folder, const QString &suffix) {
    const UniqueFd dir = openFolder(folder);
    if (!dir) return {};
    // Suffix and names are compared and sorted as raw bytes, and decoded only at the end, so the
    // order doesn't depend on the locale.
    const QByteArray ending = QFile::encodeName(suffix);
    QList<QByteArray> kept;
    for (const auto &[name, isFolder] : folderNames(dir.get()))
        if (!isFolder && name.endsWith(ending)) kept.append(name);
    std::sort(kept.begin(), kept.end());
    QStringList names;
    for (const QByteArray &name : kept) names.append(QFile::decodeName(name));
    return names;
}

FeedbackFileRead readFeedbackFile(const QString &folder, const QString &name, qint64 limit) {
    FeedbackFileRead result;
    const UniqueFd dir = openFolder(folder);
    if (!dir) {
        // ENOENT is told apart because a missing folder only means there is nothing to read. Other
        // causes, a link in the folder's place among them, count as failures.
        result.outcome = errno == ENOENT ? FeedbackFileRead::Outcome::gone : FeedbackFileRead::Outcome::failed;
        result.error = systemError(errno);
        return result;
    }
    const QByteArray native = QFile::encodeName(name);
    // Looked at before it is opened: a device node is never opened, a link never followed.
    struct stat st {};
    if (::fstatat(dir.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result.outcome = errno == ENOENT ? FeedbackFileRead::Outcome::gone : FeedbackFileRead::Outcome::failed;
        result.error = systemError(errno);
        return result;
    }
    // Set before the checks, so that a tooLarge result can say how large the file is.
    result.size = st.st_size;
    if (!S_ISREG(st.st_mode)) {
        result.outcome = FeedbackFileRead::Outcome::notRegular;
        return result;
    }
    // Another name of the same file may be anywhere: its bytes aren't ours to send.
    if (st.st_nlink > 1) {
        result.outcome = FeedbackFileRead::Outcome::hardLinked;
        return result;
    }
    // A file of exactly `limit` bytes passes: with 4 MiB, 4194304 bytes are read and 4194305 are
    // refused.
    if (st.st_size > limit) {
        result.outcome = FeedbackFileRead::Outcome::tooLarge;
        return result;
    }
    // Opened without following a link and without waiting, then kept only as a regular file.
    RegularFile file(dir.get(), native);
    if (!file.isOpen()) {
        // Swapped for something else meanwhile.
        result.outcome = file.isNotRegular() ? FeedbackFileRead::Outcome::notRegular : FeedbackFileRead::Outcome::failed;
        result.error = file.error();
        return result;
    }
    // Linked or swapped for a linked file meanwhile: the open file decides.
    if (::fstat(file.fd(), &st) != 0 || st.st_nlink > 1) {
        // If fstat fails the link count is unknown, and the file is refused the same way.
        result.outcome = FeedbackFileRead::Outcome::hardLinked;
        return result;
    }
    // The size is taken again from the open file, which may have grown since it was looked at.
    // This is the size that is checked and read.
    result.size = file.size();
    if (file.size() > limit) {
        result.outcome = FeedbackFileRead::Outcome::tooLarge;
        return result;
    }
    // The outcome is still its initial `failed` here. Clearing the bytes keeps half a file from
    // being taken for a whole one.
    if (!file.read(file.size(), result.bytes)) {
        result.bytes.clear();
        result.error = file.error();
        return result;
    }
    result.outcome = FeedbackFileRead::Outcome::read;
    return result;
}

QString feedbackFileProblem(const FeedbackFileRead &read, qint64 limit) {
    if (read.outcome == FeedbackFileRead::Outcome::tooLarge)
        return QStringLiteral("it holds %1, more than the %2 it may").arg(formatByteCount(read.size), formatByteCount(limit));
    if (read.outcome == FeedbackFileRead::Outcome::notRegular) return QStringLiteral("it isn't a regular file");
    if (read.outcome == FeedbackFileRead::Outcome::hardLinked)
        return QStringLiteral("it is a hard link to a file that may lie elsewhere, which is neither sent nor changed");
    // Reached for `failed`, the outcome whose `error` text is filled in.
    return QStringLiteral("it couldn't be read (%1)").arg(read.error);
}

void removeFeedbackFile(const QString &folder, const QString &name, const QString &what, const QString &reason) {
    // unlink never follows a link: only the entry goes.
    ::unlink(QFile::encodeName(QDir(folder).filePath(name)).constData());
    // One `arg` call with all three texts replaces them in a single pass, so a "%1" inside a file
    // name is logged as it stands.
    TransferLog::log(QStringLiteral("✗ %1 %2 was removed: %3.").arg(what, name, reason));
}

bool makeFeedbackFolder(const QString &folder, const QString &what) {
    // Makes only the folders above. The last one must wait until a link in its place is gone,
    // since mkpath would accept a link to a folder as the folder.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // lstat looks at the link itself; stat would report the folder it leads to.
    if (::lstat(native.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        ::unlink(native.constData());
        TransferLog::log(QStringLiteral("✗ The %1 folder was a link to another place: the link was removed and a "
                                        "folder made in its place.")
                             .arg(what));
    }
    return makePrivateFolder(folder);
}

void secureFeedbackFolder(const QString &folder, const QString &what) {
    struct stat before {};
    // Taken before makeFeedbackFolder, which sets the mode: afterwards nothing would show that the
    // folder had been open. A folder that is new isn't logged as changed.
    const bool existed = ::lstat(QFile::encodeName(folder).constData(), &before) == 0 && S_ISDIR(before.st_mode);
    if (!makeFeedbackFolder(folder, what)) return;
    // The mask takes in setuid, setgid and sticky bits, so both 0755 and 02700 count as changed,
    // and 0700 doesn't.
    bool changed = existed && (before.st_mode & 07777) != 0700;
    const UniqueFd dir = openFolder(folder);
    if (!dir) return;
    for (const auto &[name, isFolder] : folderNames(dir.get())) {
        struct stat st {};
        if (isFolder || ::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_nlink > 1 || (st.st_mode & 07777) == 0600)
            continue;
        // The mode is changed on the open file, never through a link, and only
        // while it has no other name that may lie outside the folder.
        // (O_PATH: a file we may not read yet is reached too.)
        const UniqueFd file(::openat(dir.get(), name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // The name may have been swapped since the check above, and O_PATH with O_NOFOLLOW opens a
        // link itself without failing. So type and link count are checked again on what was really
        // opened.
        if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) continue;
        // fchmod refuses an O_PATH descriptor. The /proc path leads to the very file that is open,
        // whatever its name now points to.
        const QByteArray opened = "/proc/self/fd/" + QByteArray::number(file.get());
        if (::chmod(opened.constData(), 0600) == 0) changed = true;
    }
    if (changed)
        TransferLog::log(QStringLiteral("The %1 folder and its files were open to others: only you can read them now.")
                             .arg(what));
}
