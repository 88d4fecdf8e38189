#include "automation/automation_file_writes.h"

#include "platform/command_error.h"
#include "platform/path_containment.h"
#include "platform/safe_files.h"
#include "platform/unique_fd.h"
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

// The folder at the physical path opened beneath the project folder, with the
// missing folders on the way made; a failure as "<verb> <path>: <reason>".
UniqueFd makeFoldersBeneath(const QUrl &root, const QString &physicalFolder, const QString &givenPath,
                            const QString &verb) {
    UniqueFd folder(openProjectFolderBeneath(root, physicalFolder, true, givenPath));
    if (!folder)
        throw TRVFileOpError::failed(QStringLiteral("%1 %2: %3").arg(verb, givenPath, systemReason(errno)));
    return folder;
}

// The physical place of a resolved project URL: where its links lead. The
// containment check has just accepted it, so it resolves.
QString physicalPath(const QUrl &url, const QString &givenPath) {
    const auto resolved = resolvedLocalPath(url.toLocalFile());
    if (!resolved) throw TRVFileOpError::outsideProject(givenPath);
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
    // A file is written: "new.html/" would name it by cleaning the path.
    if (endsAsAFolder(path) && url != root) throw slashAfterAFile(path);
    const QString target = physicalPath(url, path);
    // Where agents don't write, wherever the path's links lead.
    if (agentWritePlace(root, QUrl::fromLocalFile(target)) == TRVAgentPlace::leftOut)
        throw TRVFileOpError::failed(QStringLiteral("%1 leads into a hidden name or a tool's folder such as .git or "
                                                    "node_modules, where agents don't write.")
                                         .arg(path));
    // Every step from here works in the folder opened beneath the project, so
    // a folder on the way swapped for a link can't send the bytes elsewhere.
    const UniqueFd folder = makeFoldersBeneath(root, QFileInfo(target).path(), path, QStringLiteral("Couldn't write"));
    const QByteArray name = QFile::encodeName(QFileInfo(target).fileName());
    // Refused as the window refuses saving it.
    if (isReadOnlyFileAt(folder.get(), name)) throw TRVFileOpError::failed(readOnlyFileText(url.fileName()));
    struct stat st {};
    const bool replacing = ::fstatat(folder.get(), name.constData(), &st, 0) == 0 && S_ISREG(st.st_mode);
    const int mode = replacing ? int(st.st_mode & 07777) : 0644;
    QString reason;
    // A hard link into the project is replaced, never written through: the
    // file it shares its bytes with may lie outside the project.
    if (!writeFileAtomicallyAt(folder.get(), name, text.toUtf8(), mode, &reason, TRVHardLinks::replace))
        throw TRVFileOpError::failed(QStringLiteral("Couldn't write %1: %2").arg(path, reason));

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
    if (endsAsAFolder(path) && url != projectRoot(window)) throw slashAfterAFile(path);
    if (somethingExistsAt(url.toLocalFile())) throw TRVFileOpError::alreadyExists(path);
    return writeProjectFile(window, path, text);
}

QUrl createProjectFolder(AppState &window, const QString &path) {
    const QUrl url = resolveProjectPath(window, path);
    const QUrl root = projectRoot(window);
    if (somethingExistsAt(url.toLocalFile())) throw TRVFileOpError::alreadyExists(path);
    makeFoldersBeneath(root, physicalPath(url, path), path, QStringLiteral("Couldn't create"));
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
    for (const OpenFile &tab : window.tabs().openFiles()) {
        if (!tab.source.isLocal() || standardizedPath(tab.source.url()) != written) continue;
        // One undo step brings back what the tab held, unsaved edits included.
        if (OpenDocument *document = window.tabs().document(tab.id); document && document->isText())
            document->reload(DecodedText{DecodedText::Outcome::text, text, TRVTextEncoding::utf8}, fileStamp(url));
        return;
    }
}
