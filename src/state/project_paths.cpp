#include "state/project_paths.h"

#include "platform/path_containment.h"
#include "state/app_state.h"
#include "workspace/open_file.h"

#include <QDir>

std::optional<QUrl> resolveRelativePath(const QString &path, const QUrl &root) {
    const QString p = path.trimmed();
    if (p.isEmpty() || p.startsWith(QLatin1Char('/')) || p.contains(QChar(0))) return std::nullopt;
    const QString rootPath = standardizedPath(root);
    if (rootPath.isEmpty()) return std::nullopt;
    QString joined = rootPath;
    for (const QString &piece : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
        joined += piece;
    }
    const QString result = QDir::cleanPath(joined);
    if (!isInsideResolvedFolder(rootPath, result)) return std::nullopt;
    return QUrl::fromLocalFile(result);
}

QUrl resolveProjectPath(const std::optional<QUrl> &projectFolder, const QString &path) {
    if (!projectFolder) throw TRVFileOpError::noProject();
    const QString rootPath = standardizedPath(*projectFolder);
    const QString p = path.trimmed();
    // A system call would cut the path at the NUL, and name something else.
    if (p.contains(QChar(0))) throw TRVFileOpError::outsideProject(p);
    const QUrl root = QUrl::fromLocalFile(rootPath);
    if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("/")) return root;

    QUrl candidate;
    if (p.startsWith(QLatin1Char('/'))) {
        candidate = QUrl::fromLocalFile(QDir::cleanPath(p));
    } else {
        const auto relative = resolveRelativePath(p, root);
        if (!relative) throw TRVFileOpError::outsideProject(p);
        candidate = *relative;
    }
    if (!isInsideFolder(rootPath, candidate.toLocalFile(), true)) throw TRVFileOpError::outsideProject(p);
    return candidate;
}

QUrl resolveProjectPath(const AppState &window, const QString &path) {
    return resolveProjectPath(window.localFolder(), path);
}
