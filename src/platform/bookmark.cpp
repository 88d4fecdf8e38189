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
#include <sys/stat.h>

namespace {

struct FolderIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FolderIdentity &) const = default;
};

// The identity of the folder at a path (links followed); none when there is no folder.
std::optional<FolderIdentity> folderIdentity(const QString &path, bool followLinks) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const int rc = followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return FolderIdentity{static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

std::optional<quint64> readNumber(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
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

QString accessKey(const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); }

} // namespace

BookmarkError::BookmarkError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}

QByteArray Bookmark::create(const QUrl &folderURL) {
    const QString given = folderURL.isLocalFile() ? folderURL.toLocalFile() : QString();
    if (given.isEmpty() || !QDir::isAbsolutePath(given))
        throw BookmarkError(QStringLiteral("The app can't link %1: it is not a folder on this computer.")
                                .arg(folderURL.toDisplayString()));
    const QString path = QDir::cleanPath(given);
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        const int err = errno;
        throw BookmarkError(QStringLiteral("The app can't link %1: %2.")
                                .arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    if (!S_ISDIR(st.st_mode))
        throw BookmarkError(QStringLiteral("The app can't link %1: it is not a folder.").arg(path));
    const json::Object data{
        {QStringLiteral("path"), path},
        {QStringLiteral("device"), QString::number(static_cast<quint64>(st.st_dev))},
        {QStringLiteral("inode"), QString::number(static_cast<quint64>(st.st_ino))},
    };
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
    const FolderIdentity wanted{*device, *inode};

    if (folderIdentity(path, true) == wanted) return Resolved{QUrl::fromLocalFile(path), false};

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
        if (folderIdentity(candidate, false) == wanted) {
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
    if (--it.value() <= 0) accessCounts().erase(it);
}

int Bookmark::accessCount(const QUrl &url) {
    QMutexLocker lock(&accessMutex());
    return accessCounts().value(accessKey(url), 0);
}

int Bookmark::totalAccessCount() {
    QMutexLocker lock(&accessMutex());
    int total = 0;
    for (int n : std::as_const(accessCounts())) total += n;
    return total;
}
