#include "automation/automation_file_writes.h"

#include "platform/path_containment.h"
#include "platform/safe_files.h"
#include "state/app_state.h"
#include "state/project_paths.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

QString systemReason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

bool somethingExistsAt(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Makes the folder and every missing one above it; an existing folder is no
// failure. False with the system's reason otherwise.
bool makeFolders(const QString &path, QString *reason) {
    QString current;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        current += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(current);
        if (::mkdir(native.constData(), 0777) == 0) continue;
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        *reason = systemReason(err == EEXIST ? ENOTDIR : err);
        return false;
    }
    return true;
}

// The physical place of a resolved project URL: where its links lead. The
// containment check has just accepted it, so it resolves.
QString physicalPath(const QUrl &url, const QString &givenPath) {
    const auto resolved = resolvedLocalPath(url.toLocalFile());
    if (!resolved) throw TRVFileOpError::outsideProject(givenPath.trimmed());
    return *resolved;
}

QUrl projectRoot(const AppState &window) {
    const auto &folder = window.localFolder();
    if (!folder) throw TRVFileOpError::noProject();
    return QUrl::fromLocalFile(standardizedPath(*folder));
}

} // namespace

QUrl writeProjectFile(AppState &window, const QString &path, const QString &text) {
    const QUrl url = resolveProjectPath(window, path);
    const QUrl root = projectRoot(window);
    const QString target = physicalPath(url, path);
    const auto fail = [&](const QString &reason) {
        return TRVFileOpError::failed(QStringLiteral("Couldn't write %1: %2").arg(path, reason));
    };
    QString reason;
    if (!makeFolders(QFileInfo(target).path(), &reason)) throw fail(reason);
    struct stat st {};
    const bool replacing = ::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode);
    const int mode = replacing ? int(st.st_mode & 07777) : 0644;
    if (!writeFileAtomically(target, text.toUtf8(), mode, &reason)) throw fail(reason);

    refreshOpenTabAfterWrite(window, url, text);
    const QString written = standardizedPath(url);
    if (window.trees().thumbnails().contains(written)) {
        ThumbnailMap thumbnails = window.trees().thumbnails();
        thumbnails.remove(written);
        window.trees().setThumbnails(std::move(thumbnails));
    }
    revealWrittenFile(window, url, root);
    window.tabs().recordSession();
    return url;
}

QUrl createProjectFile(AppState &window, const QString &path, const QString &text) {
    const QUrl url = resolveProjectPath(window, path);
    if (somethingExistsAt(url.toLocalFile())) throw TRVFileOpError::alreadyExists(path);
    return writeProjectFile(window, path, text);
}

QUrl createProjectFolder(AppState &window, const QString &path) {
    const QUrl url = resolveProjectPath(window, path);
    const QUrl root = projectRoot(window);
    if (somethingExistsAt(url.toLocalFile())) throw TRVFileOpError::alreadyExists(path);
    QString reason;
    if (!makeFolders(physicalPath(url, path), &reason))
        throw TRVFileOpError::failed(QStringLiteral("Couldn't create %1: %2").arg(path, reason));
    revealWrittenFile(window, url, root);
    const QString folder = standardizedPath(url);
    QSet<QString> expanded = window.trees().expanded();
    expanded.insert(folder);
    window.trees().setExpanded(std::move(expanded));
    window.trees().loadLocalFolder(folder);
    return url;
}

void refreshOpenTabAfterWrite(AppState &window, const QUrl &url, const QString &text) {
    const QString written = standardizedPath(url);
    OpenFileList tabs = window.tabs().openFiles();
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        const OpenFile &tab = tabs.at(i);
        if (!tab.source.isLocal() || standardizedPath(tab.source.url()) != written) continue;
        if (tab.kind != TRVFileKind::text) return;
        tabs[i].text = text;
        window.tabs().setOpenFiles(tabs);
        tabs[i].savedText = text;
        tabs[i].encoding = TRVTextEncoding::utf8;
        tabs[i].diskStamp = fileStamp(url);
        window.tabs().setOpenFiles(std::move(tabs));
        return;
    }
}

void revealWrittenFile(AppState &window, const QUrl &item, const QUrl &projectFolder) {
    const QString rootPath = standardizedPath(projectFolder);
    QString folder = QFileInfo(standardizedPath(item)).path();
    // Whole components: a sibling whose name extends the project's is not in it.
    QStringList folders;
    while (isInsideResolvedFolder(rootPath, folder, true)) {
        folders.append(folder);
        if (folder == rootPath) break;
        folder = QFileInfo(folder).path();
    }
    QSet<QString> expanded = window.trees().expanded();
    for (const QString &f : folders) expanded.insert(f);
    window.trees().setExpanded(std::move(expanded));
    // Each folder from the project down gets only its entry on the way to the item.
    QString child = standardizedPath(item);
    for (const QString &f : folders) {
        window.trees().refreshLocalEntry(f, child);
        child = f;
    }
}
