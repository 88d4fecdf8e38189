#include "platform/path_containment.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> resolvedLocalPath(const QString &path) {
    if (path.isEmpty() || path.contains(QChar(0)) || !QDir::isAbsolutePath(path)) return std::nullopt;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The longest leading part that exists decides where the rest would go.
    for (qsizetype n = parts.size(); n >= 0; --n) {
        const QString existing = QLatin1Char('/') + parts.mid(0, n).join(QLatin1Char('/'));
        const QFileInfo info(existing);
        if (!info.exists()) continue;
        const QString resolved = info.canonicalFilePath();
        if (resolved.isEmpty()) return std::nullopt;
        if (n == parts.size()) return resolved;
        const QString next = existing == QLatin1String("/") ? existing + parts.at(n) : existing + QLatin1Char('/') + parts.at(n);
        if (QFileInfo(next).isSymLink()) return std::nullopt; // a link to nowhere
        const QString rest = QDir::cleanPath(parts.mid(n).join(QLatin1Char('/')));
        if (rest == QLatin1String("..") || rest.startsWith(QLatin1String("../"))) return std::nullopt;
        if (rest == QLatin1String(".")) return resolved;
        return resolved == QLatin1String("/") ? resolved + rest : resolved + QLatin1Char('/') + rest;
    }
    return std::nullopt;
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
