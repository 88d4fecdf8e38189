/*
 * Writes files into a project folder and makes the project tree show them. Writes are layered:
 * agentTabWrite calls writeAgentBytesInProject, which gets a verdict from agentWritePlace and then
 * calls writeBytesInProject, which checks the place again itself. The tree is updated in one of
 * two ways: revealWrittenFile does it directly for one item, while listFoldersToReveal gathers
 * listings without touching a window and revealListedFolders applies them later.
 */
#include "state/project_file_writes.h"

#include "platform/path_containment.h"
#include "platform/project_walk_names.h"
#include "platform/safe_files.h"
#include "platform/unique_fd.h"
#include "state/app_state.h"
#include "state/project_paths.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>

void writeBytesInProject(const QUrl &projectFolder, const QUrl &target, const QByteArray &bytes,
                         const QString &givenPath) {
    const auto root = resolvedLocalPath(standardizedPath(projectFolder));
    const auto physical = resolvedLocalPath(standardizedPath(target));
    if (!root || !physical || !isInsideResolvedFolder(*root, *physical)) throw TRVFileOpError::outsideProject(givenPath);
    // Folder and name come from the resolved path, so a target that is a link has the file it
    // leads to replaced, and the link stays.
    const QFileInfo place(*physical);
    const UniqueFd folder(openProjectFolderBeneath(projectFolder, place.path(), true, givenPath));
    // Reads the errno left by the opening, so no other call may come between.
    if (!folder) throw std::runtime_error(std::strerror(errno));
    const QByteArray name = QFile::encodeName(place.fileName());
    if (isReadOnlyFileAt(folder.get(), name)) throw std::runtime_error(readOnlyFileText(place.fileName()).toStdString());
    struct stat st {};
    // Only a regular file hands on its mode, and a link that has appeared at the name isn't
    // followed. The mask drops the file type bits: 0100755 becomes 0755.
    const bool replacing = ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    QString reason;
    if (!writeFileAtomicallyAt(folder.get(), name, bytes, replacing ? int(st.st_mode & 07777) : 0644, &reason,
                               TRVHardLinks::replace))
        throw std::runtime_error(reason.toStdString());
}

bool mayAgentWriteRelativePath(QStringView relative) {
    // Skipping empty parts lets the path begin with a slash: "/css/a.css" gives "css" and "a.css".
    const QList<QStringView> parts = relative.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString part = parts.at(i).toString();
        if (std::any_of(part.cbegin(), part.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
            return false;
        // Every part but the last is judged as a folder, the last only as a name. So "src/build"
        // may be written, while "build/a.js" is refused for its folder.
        if (i + 1 < parts.size() ? ProjectWalkNames::isLeftOut(part) : ProjectWalkNames::isHidden(part)) return false;
    }
    // A path without parts, such as that of the project folder itself, is refused.
    return !parts.isEmpty();
}

TRVAgentPlace agentWritePlace(const QUrl &projectFolder, const QUrl &target) {
    const auto root = resolvedLocalPath(standardizedPath(projectFolder));
    const auto physical = resolvedLocalPath(standardizedPath(target));
    if (!root || !physical || !isInsideResolvedFolder(*root, *physical)) return TRVAgentPlace::outside;
    // The containment check must come first, as it ensures that the path is long enough to cut.
    // With the root /p/site, /p/site/css/a.css leaves "/css/a.css". The resolved path is judged,
    // so a harmless-looking link into .git is left out too.
    if (!mayAgentWriteRelativePath(QStringView(*physical).sliced(root->size()))) return TRVAgentPlace::leftOut;
    return TRVAgentPlace::allowed;
}

TRVAgentPlace writeAgentBytesInProject(const QUrl &projectFolder, const QUrl &target, const QByteArray &bytes,
                                       const QString &givenPath) {
    const TRVAgentPlace place = agentWritePlace(projectFolder, target);
    if (place != TRVAgentPlace::allowed) return place;
    try {
        writeBytesInProject(projectFolder, target, bytes, givenPath);
    } catch (const TRVFileOpError &e) {
        // The place can change between the verdict and the write. The write's own check then
        // throws, and this gives the caller the same answer as an early refusal; other failures
        // pass on.
        if (e.kind() == TRVFileOpError::Case::outsideProject) return TRVAgentPlace::outside;
        throw;
    }
    return TRVAgentPlace::allowed;
}

// The returned function has three outcomes: no value when the file was written, a text when the
// place was refused, and an exception when the write was tried and failed.
TRVConfinedWrite agentTabWrite(AppState &window) {
    return [weak = QPointer<AppState>(&window)](const QUrl &file, const QString &name,
                                                const QByteArray &bytes) -> std::optional<QString> {
        // Read at each call. A closed window, or one without a local folder, leaves the place at
        // `outside`, and nothing is written.
        const std::optional<QUrl> folder = weak ? weak->localFolder() : std::nullopt;
        TRVAgentPlace place = TRVAgentPlace::outside;
        if (folder) {
            try {
                place = writeAgentBytesInProject(*folder, file, bytes, name);
            } catch (const std::runtime_error &e) {
                QString reason = QString::fromLocal8Bit(e.what());
                // Ends the message in one full stop: "No space left on device" gets one, a reason
                // that already has it stays.
                if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
                throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2").arg(file.toLocalFile(), reason));
            }
        }
        switch (place) {
        case TRVAgentPlace::allowed: return std::nullopt;
        case TRVAgentPlace::outside:
            return QStringLiteral("%1 wasn't saved: its file leads outside the project folder, where agents don't "
                                  "write.")
                .arg(name);
        case TRVAgentPlace::leftOut:
            return QStringLiteral("%1 wasn't saved: its file leads into a hidden name or a tool's folder such as .git "
                                  "or node_modules, where agents don't write.")
                .arg(name);
        }
        return std::nullopt;
    };
}

void dropThumbnail(AppState &window, const QUrl &file) {
    const QString key = standardizedPath(file);
    // Without a thumbnail the map is neither copied nor set, so the tree sees no change.
    if (!window.trees().thumbnails().contains(key)) return;
    ThumbnailMap thumbnails = window.trees().thumbnails();
    thumbnails.remove(key);
    window.trees().setThumbnails(std::move(thumbnails));
}

namespace {

// The item's folder and those above it up to the project folder, nearest first.
QStringList foldersUpToProject(const QString &rootPath, const QUrl &item) {
    QString folder = QFileInfo(standardizedPath(item)).path();
    // Whole components: a sibling whose name extends the project's is not in it.
    QStringList folders;
    // With the project /p, the item /p/a/b/c.html gives /p/a/b, /p/a, /p. An item outside fails
    // the first test and gives an empty list.
    while (isInsideResolvedFolder(rootPath, folder, true)) {
        folders.append(folder);
        // The parent of "/" is "/" again, so for a project there the loop would never end without
        // this.
        if (folder == rootPath) break;
        folder = QFileInfo(folder).path();
    }
    return folders;
}

} // namespace

void revealWrittenFile(AppState &window, const QUrl &item, const QUrl &projectFolder) {
    const QString rootPath = standardizedPath(projectFolder);
    const QStringList folders = foldersUpToProject(rootPath, item);
    QSet<QString> expanded = window.trees().expanded();
    for (const QString &f : folders) expanded.insert(f);
    window.trees().setExpanded(std::move(expanded));
    // Each folder from the project down gets only its entry on the way to the item.
    QString child = standardizedPath(item);
    // Walks upwards, each folder becoming the next one's entry: /p/a/b takes c.html, /p/a takes
    // /p/a/b, and /p takes /p/a.
    for (const QString &f : folders) {
        window.trees().refreshLocalEntry(f, child);
        child = f;
    }
}

TRVRevealedFolders listFoldersToReveal(const QList<QUrl> &items, const QUrl &projectFolder) {
    const QString rootPath = standardizedPath(projectFolder);
    TRVRevealedFolders revealed;
    QSet<QString> seen;
    for (const QUrl &item : items) {
        const QStringList folders = foldersUpToProject(rootPath, item);
        // From the project folder down, each folder once.
        for (auto it = folders.crbegin(); it != folders.crend(); ++it) {
            // For /p/a/x and /p/b/y the order is /p, /p/a, /p/b, and /p is read from the disk
            // once.
            if (seen.contains(*it)) continue;
            seen.insert(*it);
            // Added before the listing is tried, so a folder that can't be read is still expanded.
            revealed.folders.append(*it);
            try {
                RemoteFileList entries = listLocalFolder(*it);
                sortFoldersFirstByName(entries);
                revealed.listings.insert(*it, std::move(entries));
            } catch (const TRVFileOpError &) {
                // The tree keeps what it had of this folder.
            }
        }
    }
    return revealed;
}

void revealListedFolders(AppState &window, const TRVRevealedFolders &revealed) {
    if (revealed.folders.isEmpty()) return;
    QSet<QString> expanded = window.trees().expanded();
    for (const QString &folder : revealed.folders) expanded.insert(folder);
    window.trees().setExpanded(std::move(expanded));
    if (revealed.listings.isEmpty()) return;
    // Starts from the tree's listings as they are now, so folders not in `revealed` keep changes
    // made since the disk was read.
    RemoteListing listings = window.trees().localChildren();
    for (auto it = revealed.listings.cbegin(); it != revealed.listings.cend(); ++it) listings.insert(it.key(), it.value());
    window.trees().setLocalChildren(std::move(listings));
}
