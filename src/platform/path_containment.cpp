#include "platform/path_containment.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the kernel follows for one path before giving up (ELOOP).
constexpr int kMaxLinks = 40;

QString joinedPath(const QStringList &parts) { return QLatin1Char('/') + parts.join(QLatin1Char('/')); }

// The text a link holds; none when it can't be read.
std::optional<QString> linkTarget(const QByteArray &native) {
    QByteArray buffer(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t n = ::readlink(native.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    if (n <= 0 || n >= buffer.size()) return std::nullopt;
    buffer.truncate(n);
    return QFile::decodeName(buffer);
}

} // namespace

std::optional<QString> resolvedLocalPath(const QString &path) {
    if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path)) return std::nullopt;
    if (QFile::encodeName(path).size() >= PATH_MAX) return std::nullopt; // no system call can reach it
    // Walked one component at a time, as the kernel would: "." stays, ".."
    // climbs from what has been resolved so far, and a link puts its target's
    // components in front of what is left.
    QStringList pending = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList resolved;
    int links = 0;
    while (!pending.isEmpty()) {
        const QString part = pending.takeFirst();
        if (part == QLatin1String(".")) continue;
        if (part == QLatin1String("..")) {
            if (!resolved.isEmpty()) resolved.removeLast();
            continue;
        }
        resolved.append(part);
        const QByteArray native = QFile::encodeName(joinedPath(resolved));
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
            // The rest doesn't exist yet: it goes where its names say, as
            // long as it doesn't climb back out of itself.
            resolved.removeLast();
            const QString rest = QDir::cleanPath(part + QLatin1Char('/') + pending.join(QLatin1Char('/')));
            if (rest == QLatin1String("..") || rest.startsWith(QLatin1String("../"))) return std::nullopt;
            if (rest == QLatin1String(".")) return joinedPath(resolved);
            return resolved.isEmpty() ? QLatin1Char('/') + rest : joinedPath(resolved) + QLatin1Char('/') + rest;
        }
        if (!S_ISLNK(st.st_mode)) continue;
        if (++links > kMaxLinks) return std::nullopt;
        // A link to nowhere: writing there would land wherever it points.
        struct stat target {};
        if (::stat(native.constData(), &target) != 0) return std::nullopt;
        const auto text = linkTarget(native);
        if (!text || text->isEmpty() || text->contains(QChar(0))) return std::nullopt;
        resolved.removeLast();
        if (text->startsWith(QLatin1Char('/'))) resolved.clear();
        pending = text->split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
    }
    return joinedPath(resolved);
}

bool isInsideFolder(const QString &folder, const QString &path, bool folderCounts) {
    const auto root = resolvedLocalPath(folder);
    const auto target = resolvedLocalPath(path);
    if (!root || !target) return false;
    return isInsideResolvedFolder(*root, *target, folderCounts);
}

bool isInsideResolvedFolder(const QString &resolvedFolder, const QString &resolvedPath, bool folderCounts) {
    if (resolvedFolder.isEmpty() || resolvedPath.isEmpty()) return false;
    if (resolvedPath == resolvedFolder) return folderCounts;
    const QString prefix = resolvedFolder.endsWith(QLatin1Char('/')) ? resolvedFolder : resolvedFolder + QLatin1Char('/');
    return resolvedPath.startsWith(prefix);
}
