/*
 * Turns a folder into JSON that identifies it by path, device, inode and, where it can be read,
 * generation, and turns that JSON back into a URL. create() and resolve() get these numbers from
 * the same system calls, so the stored values can be compared directly. resolve() tries the
 * recorded path first and then scans its parent folder. Separately, a process-wide table counts
 * accesses by cleaned path, and one mutex is held for the whole of each read or change of it.
 */
#include "platform/bookmark.h"

#include "platform/json_coding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder's device and inode, and the inode's generation where the file
// system keeps one: a deleted folder's inode is often handed straight to the
// next folder made beside it, and only the generation tells the two apart.
struct FolderIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    std::optional<quint64> generation;
    bool matches(const FolderIdentity &other) const {
        if (device != other.device || inode != other.inode) return false;
        // A generation missing on either side counts as a match: 7 against none passes, 7 against
        // 8 doesn't.
        return !generation || !other.generation || *generation == *other.generation;
    }
};

std::optional<quint64> inodeGeneration(const QByteArray &native, bool followLinks) {
    // A folder we may search but not read can't be opened here; it then has no generation and is
    // compared by device and inode alone.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) return std::nullopt;
    // Some file systems write only an int although the request is declared with a long, so the
    // zero keeps the remaining bytes defined.
    long generation = 0;
    const int rc = ::ioctl(fd, FS_IOC_GETVERSION, &generation);
    ::close(fd);
    if (rc != 0) return std::nullopt;
    // Going through unsigned long avoids sign extension where long has 32 bits.
    return static_cast<quint64>(static_cast<unsigned long>(generation));
}

// The identity of the folder at a path (links followed); none when there is no
// folder. The generation is read only when `wanted` is none or shares the inode.
std::optional<FolderIdentity> folderIdentity(const QString &path, bool followLinks,
                                             const FolderIdentity *wanted = nullptr) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const int rc = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    FolderIdentity identity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino), std::nullopt};
    // Opening the folder is left until device and inode agree, so a scanned entry that differs
    // costs one lstat and no open.
    if (!wanted || (wanted->generation && wanted->device == identity.device && wanted->inode == identity.inode))
        identity.generation = inodeGeneration(native, followLinks);
    return identity;
}

bool isFolder(const QString &path, bool followLinks, const FolderIdentity &wanted) {
    const std::optional<FolderIdentity> found = folderIdentity(path, followLinks, &wanted);
    return found && found->matches(wanted);
}

std::optional<quint64> readNumber(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    // toULongLong alone would also take "+5" or " 5". The digits can still overflow:
    // 18446744073709551616 is one too many for 64 bits and gives none.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const quint64 n = text.toULongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

QMutex &accessMutex() {
    static QMutex mutex;
    return mutex;
}

QHash<QString, int> &accessCounts() {
    static QHash<QString, int> counts;
    return counts;
}

// "/a/b/" and "/a/x/../b" both count under "/a/b". Links aren't resolved, so a symlink to a folder
// has its own count.
QString accessKey(const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); }

} // namespace

// m_message is declared before m_what, so it is already filled when the bytes are made from it.
// The bytes are kept because what() returns a pointer into them.
BookmarkError::BookmarkError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

QByteArray Bookmark::create(const QUrl &folderURL) {
    // A URL that isn't a local file becomes empty text and meets the same refusal as a relative
    // path.
    const QString given = folderURL.isLocalFile() ? folderURL.toLocalFile() : QString();
    if (given.isEmpty() || !QDir::isAbsolutePath(given))
        throw BookmarkError(QStringLiteral("The app can't link %1: it is not a folder on this computer.")
                                .arg(folderURL.toDisplayString()));
    const QString path = QDir::cleanPath(given);
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        // errno is copied first because building the message could overwrite it.
        const int err = errno;
        throw BookmarkError(QStringLiteral("The app can't link %1: %2.")
                                .arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    if (!S_ISDIR(st.st_mode))
        throw BookmarkError(QStringLiteral("The app can't link %1: it is not a folder.").arg(path));
    json::Object data{
        {QStringLiteral("path"), path},
        {QStringLiteral("device"), QString::number(static_cast<quint64>(st.st_dev))},
        {QStringLiteral("inode"), QString::number(static_cast<quint64>(st.st_ino))},
    };
    // Without a generation the key is left out, which resolve() accepts; a placeholder number
    // would be compared as a real one.
    if (const std::optional<quint64> generation = inodeGeneration(native, true))
        data.push_back({QStringLiteral("generation"), QString::number(*generation)});
    return json::encode(data);
}

std::optional<Bookmark::Resolved> Bookmark::resolve(const QByteArray &data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue pathValue = o.value(QLatin1String("path"));
    const auto device = readNumber(o.value(QLatin1String("device")));
    const auto inode = readNumber(o.value(QLatin1String("inode")));
    if (!pathValue.isString() || !device || !inode) return std::nullopt;
    const QString path = pathValue.toString();
    if (!QDir::isAbsolutePath(path)) return std::nullopt;
    // Made before generations were kept, or on a file system without them.
    const QJsonValue generationValue = o.value(QLatin1String("generation"));
    const std::optional<quint64> generation = readNumber(generationValue);
    // A missing key is fine, but one that is present and unreadable, such as "12x", rejects the
    // whole data.
    if (!generationValue.isUndefined() && !generation) return std::nullopt;
    const FolderIdentity wanted{*device, *inode, generation};

    // Links are followed because create() followed them too: the recorded path may itself be a
    // link, while the numbers belong to its target.
    if (isFolder(path, true, wanted)) return Resolved{QUrl::fromLocalFile(path), false};

    // Renamed within its parent folder: look for the same folder there.
    const QString parent = QFileInfo(path).path();
    const QByteArray nativeParent = QFile::encodeName(parent);
    DIR *dir = ::opendir(nativeParent.constData());
    if (!dir) return std::nullopt;
    std::optional<Resolved> found;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const QString candidate = QDir(parent).filePath(QFile::decodeName(name));
        // A link to the folder is not the folder itself.
        if (isFolder(candidate, false, wanted)) {
            // If /w/old was renamed to /w/new, the scan of /w finds the same numbers under "new"
            // and returns that path marked stale. The break still passes through closedir.
            found = Resolved{QUrl::fromLocalFile(candidate), true};
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool Bookmark::startAccessing(const QUrl &url) {
    QMutexLocker lock(&accessMutex());
    ++accessCounts()[accessKey(url)];
    return true;
}

void Bookmark::stopAccessing(const QUrl &url) {
    QMutexLocker lock(&accessMutex());
    auto it = accessCounts().find(accessKey(url));
    if (it == accessCounts().end()) return;
    // After two starts, one stop leaves 1 and the next removes the entry, so the table holds only
    // paths in use.
    if (--it.value() <= 0) accessCounts().erase(it);
}

int Bookmark::accessCount(const QUrl &url) {
    QMutexLocker lock(&accessMutex());
    // value() with a default adds no entry for a path that was never started.
    return accessCounts().value(accessKey(url), 0);
}

int Bookmark::totalAccessCount() {
    QMutexLocker lock(&accessMutex());
    int total = 0;
    for (int n : std::as_const(accessCounts())) total += n;
    return total;
}
