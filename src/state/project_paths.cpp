/*
 * Turns written paths into file URLs in two stages, text checks first and then a containment test
 * with links resolved. resolveProjectPath deals with the folder's own spellings and absolute paths
 * itself and hands relative ones to resolveRelativePath. The two opening functions hold a
 * descriptor of the project folder and open the wanted folder relative to it through openBeneath,
 * because a path that passed a check could lead elsewhere by the time it is used. A way out of the
 * project is thrown; other system failures come back as an invalid descriptor with errno.
 */
#include "state/project_paths.h"

#include "platform/open_beneath.h"
#include "platform/path_containment.h"
#include "platform/unique_fd.h"
#include "state/app_state.h"
#include "platform/command_error.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool isBlank(const QString &path) { return path.trimmed().isEmpty(); }

// The first control character other than NUL (which is refused as leaving
// the project: a system call would cut the path there), or none.
std::optional<QChar> controlCharacter(const QString &path) {
    // A tab (0x09) and 0x7F are caught; a space (0x20) and everything from 0x80 up pass.
    for (const QChar c : path)
        if ((c.unicode() > 0 && c.unicode() < 0x20) || c.unicode() == 0x7F) return c;
    return std::nullopt;
}

} // namespace

bool endsAsAFolder(const QString &path) {
    // "docs/" and "docs/." count, "docs/.." and "docs." don't: the dot must be a piece of its own.
    return path.endsWith(QLatin1Char('/')) || path == QLatin1String(".") || path.endsWith(QLatin1String("/."));
}

std::optional<QUrl> resolveRelativePath(const QString &path, const QUrl &root) {
    const QString &p = path;
    if (isBlank(p) || p.startsWith(QLatin1Char('/')) || p.contains(QChar(0))) return std::nullopt;
    const QString rootPath = standardizedPath(root);
    if (rootPath.isEmpty()) return std::nullopt;
    QString joined = rootPath;
    // With root "/srv/site", "css//../a.css" is joined as "/srv/site/css/../a.css" and cleans to
    // "/srv/site/a.css".
    for (const QString &piece : p.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
        joined += piece;
    }
    // Cleaning folds ".." before the test below, so "../x" under "/srv/site" is judged as "/srv/x"
    // and refused.
    const QString result = QDir::cleanPath(joined);
    if (!isInsideResolvedFolder(rootPath, result)) return std::nullopt;
    return QUrl::fromLocalFile(result);
}

QUrl resolveProjectPath(const std::optional<QUrl> &projectFolder, const QString &path) {
    if (!projectFolder) throw TRVFileOpError::noProject();
    const QString rootPath = standardizedPath(*projectFolder);
    // Taken exactly as given: a name may begin or end with spaces.
    const QString &p = path;
    // A system call would cut the path at the NUL, and name something else.
    if (p.contains(QChar(0))) throw TRVFileOpError::outsideProject(p);
    const QUrl root = QUrl::fromLocalFile(rootPath);
    // Must come before the branches below: resolveRelativePath refuses a blank path, and "/" would
    // be taken as the root of the file system.
    if (isBlank(p) || p == QLatin1String(".") || p == QLatin1String("/")) return root;
    if (const std::optional<QChar> c = controlCharacter(p))
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("The path holds the control character U+%1, which no project path may hold.")
                                  .arg(QString::number(c->unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));

    QUrl candidate;
    if (p.startsWith(QLatin1Char('/'))) {
        candidate = QUrl::fromLocalFile(QDir::cleanPath(p));
    } else {
        const auto relative = resolveRelativePath(p, root);
        if (!relative) throw TRVFileOpError::outsideProject(p);
        candidate = *relative;
    }
    // resolveRelativePath compares text only, so a link inside the project that points elsewhere
    // gets this far and is stopped here.
    if (!isInsideFolder(rootPath, candidate.toLocalFile(), true)) throw TRVFileOpError::outsideProject(p);
    // "index.html/" and "index.html/." would name the file by cleaning the path.
    if (endsAsAFolder(p)) {
        // A name that doesn't exist yet passes, so "new/" can stand for a folder to be made.
        // QFileInfo follows links, so a link to a folder counts as a folder.
        const QFileInfo info(candidate.toLocalFile());
        if (info.exists() && !info.isDir()) throw slashAfterAFile(p);
    }
    return candidate;
}

QUrl resolveProjectPath(const AppState &window, const QString &path) {
    return resolveProjectPath(window.localFolder(), path);
}

int openProjectFolderBeneath(const QUrl &projectFolder, const QString &physicalFolder, bool make,
                             const QString &givenPath) {
    // The given folder has its links resolved, so the root must be resolved too before the two are
    // compared as text.
    const auto root = resolvedLocalPath(standardizedPath(projectFolder));
    if (!root || !isInsideResolvedFolder(*root, physicalFolder, true)) throw TRVFileOpError::outsideProject(givenPath);
    const UniqueFd rootFd(::open(QFile::encodeName(*root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return -1;
    // Cut by QString length before encoding, since a character may take several bytes:
    // "/srv/site/css/img" under "/srv/site" leaves "/css/img", then "css/img".
    QByteArray relative = QFile::encodeName(physicalFolder.mid(root->size()));
    if (relative.startsWith('/')) relative.remove(0, 1);
    // Reads errno straight after the open it wraps; a call in between could change it.
    const auto outside = [&](int fd) {
        if (fd < 0 && leadsOutOfFolder(errno)) throw TRVFileOpError::outsideProject(givenPath);
        return fd;
    };
    if (make) {
        // Each folder on the way is made inside the one before it, opened beneath the project.
        QByteArray done;
        // For "css/img" the first round makes css with `done` still empty, the second opens css
        // and makes img in it.
        for (const QByteArray &part : relative.split('/')) {
            if (part.isEmpty()) continue;
            const UniqueFd parent(outside(openBeneath(rootFd.get(), done, O_PATH | O_DIRECTORY)));
            if (!parent) return -1;
            // EEXIST is fine whatever holds the name: the next open asks for a directory and fails
            // if it isn't one.
            if (::mkdirat(parent.get(), part.constData(), 0777) != 0 && errno != EEXIST) return -1;
            done += (done.isEmpty() ? QByteArray() : QByteArray("/")) + part;
        }
    }
    return outside(openBeneath(rootFd.get(), relative, O_RDONLY | O_DIRECTORY));
}

std::optional<UniqueFd> openTreeFolderBeneath(const std::optional<QUrl> &projectFolder, const QString &folder) {
    if (!projectFolder) return std::nullopt;
    const QString root = standardizedPath(*projectFolder);
    const QString cleaned = QDir::cleanPath(folder);
    // The root is compared as written here, links unresolved, unlike in openProjectFolderBeneath.
    if (root.isEmpty() || !isInsideResolvedFolder(root, cleaned, true)) return std::nullopt;
    const UniqueFd rootFd(::open(QFile::encodeName(root).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // An invalid descriptor, not an empty optional: the caller must see a failure here and not
    // fall back to the path.
    if (!rootFd) return UniqueFd();
    QByteArray relative = QFile::encodeName(cleaned.mid(root.size()));
    while (relative.startsWith('/')) relative.remove(0, 1);
    UniqueFd fd(openBeneath(rootFd.get(), relative, O_RDONLY | O_DIRECTORY));
    if (!fd && leadsOutOfFolder(errno)) throw TRVFileOpError::outsideProject(folder);
    return fd;
}

TRVCommandError slashAfterAFile(const QString &path) {
    return TRVCommandError(QStringLiteral("invalid_arguments"),
                           QStringLiteral("\"%1\" ends like a folder, but it names a file.").arg(path));
}
