#include "state/item_move.h"

#include "platform/fs_ops.h"
#include "platform/path_containment.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/item_rename.h"
#include "state/project_paths.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <optional>

namespace {

enum class Placing { move, copy };

// The checks both operations share; the target path when the item may go.
std::optional<QString> placingTarget(AppState &window, const QString &source, const QString &destination, Placing kind) {
    const QString name = lastPathComponent(source);
    const QString sourceParent = parentPath(source);
    if (sourceParent == destination || destination == source) return std::nullopt;
    WindowStatus &status = window.status();
    if (!isInProjectFolder(window, destination)) {
        status.setErrorMessage(QStringLiteral("The destination is outside the project folder."));
        return std::nullopt;
    }
    if (!isInProjectFolder(window, sourceParent)) {
        status.setErrorMessage(QStringLiteral("%1 is outside the project folder.").arg(name));
        return std::nullopt;
    }
    if (isSameOrDescendantPath(destination, source) || isInsideItem(source, destination)) {
        status.setErrorMessage((kind == Placing::move ? QStringLiteral("Can't move %1 into itself.")
                                                      : QStringLiteral("Can't copy %1 into itself."))
                                   .arg(name));
        return std::nullopt;
    }
    if (!QFileInfo(destination).isDir()) {
        status.setErrorMessage(QStringLiteral("The destination folder is no longer there."));
        return std::nullopt;
    }
    const QString target = childPath(destination, name);
    // The destination reached through a link to the item's own folder.
    if (kind == Placing::move && isSameFileNoFollow(source, target)) return std::nullopt;
    if (existsNoFollow(target)) {
        status.setErrorMessage(QStringLiteral("%1 already exists in %2.").arg(name, lastPathComponent(destination)));
        return std::nullopt;
    }
    return target;
}

// Whether the placing went; the error text is set when it didn't.
bool placed(AppState &window, NoReplaceRename outcome, const QString &reason, const QString &target, Placing kind) {
    switch (outcome) {
    case NoReplaceRename::renamed: return true;
    case NoReplaceRename::targetExists:
        window.status().setErrorMessage(QStringLiteral("%1 already exists in %2.")
                                            .arg(lastPathComponent(target), lastPathComponent(parentPath(target))));
        return false;
    case NoReplaceRename::failed: break;
    }
    const QString title = kind == Placing::move ? QStringLiteral("Move failed") : QStringLiteral("Copy failed");
    const auto error = std::make_exception_ptr(TRVFileOpError::failed(reason));
    window.status().setErrorMessage(window.session().reportTransferError(title, error, false));
    return false;
}

// Moves or copies the item after the checks; its new path when it went.
std::optional<QString> placeItem(AppState &window, const QString &source, const QString &destination, Placing kind) {
    const auto target = placingTarget(window, source, destination, kind);
    if (!target) return std::nullopt;
    QString reason;
    NoReplaceRename outcome = NoReplaceRename::failed;
    // In the project, placed by name between the folders opened beneath it.
    std::optional<UniqueFd> from, to;
    try {
        from = openTreeFolderBeneath(window.localFolder(), parentPath(source));
        to = openTreeFolderBeneath(window.localFolder(), destination);
    } catch (const TRVFileOpError &) {
        window.status().setErrorMessage(window.session().reportTransferError(
            kind == Placing::move ? QStringLiteral("Move failed") : QStringLiteral("Copy failed"), std::current_exception(), false));
        return std::nullopt;
    }
    if (!from || !to) {
        outcome = kind == Placing::move ? moveNoReplace(source, *target, &reason) : copyNoReplace(source, *target, &reason);
    } else if (!*from || !*to) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        const QByteArray name = QFile::encodeName(lastPathComponent(source));
        outcome = kind == Placing::move ? moveNoReplaceAt(from->get(), name, to->get(), name, source, *target, &reason)
                                        : copyNoReplaceAt(from->get(), name, to->get(), name, source, &reason);
    }
    if (!placed(window, outcome, reason, *target, kind)) return std::nullopt;
    return target;
}

void expandAndList(AppState &window, const QString &folder) {
    ProjectTrees &trees = window.trees();
    QSet<QString> expanded = trees.expanded();
    if (!expanded.contains(folder)) {
        expanded.insert(folder);
        trees.setExpanded(std::move(expanded));
    }
    trees.loadLocalFolder(folder);
}

} // namespace

bool isInProjectFolder(const AppState &window, const QString &folder) {
    const auto &project = window.localFolder();
    if (!project) return false;
    return isInsideFolder(standardizedPath(*project), folder, true);
}

bool isInsideItem(const QString &source, const QString &destination) {
    const auto parent = resolvedLocalPath(parentPath(source));
    const auto target = resolvedLocalPath(destination);
    if (!parent || !target) return false;
    return isInsideResolvedFolder(childPath(*parent, lastPathComponent(source)), *target, true);
}

void moveItems(AppState &window, const QString &sourcePath, const QString &destinationPath) {
    const QString source = QDir::cleanPath(sourcePath);
    const QString destination = QDir::cleanPath(destinationPath);
    const auto target = placeItem(window, source, destination, Placing::move);
    if (!target) return;
    followMovedItem(window, source, *target, true);
    window.trees().loadLocalFolder(parentPath(source));
    expandAndList(window, destination);
    listExpandedLocalFoldersUnder(window, *target);
    window.tabs().recordSession();
    window.status().setStatusMessage(
        QStringLiteral("Moved %1 to %2").arg(lastPathComponent(source), lastPathComponent(destination)));
}

void copyItems(AppState &window, const QString &sourcePath, const QString &destinationPath) {
    const QString source = QDir::cleanPath(sourcePath);
    const QString destination = QDir::cleanPath(destinationPath);
    if (!placeItem(window, source, destination, Placing::copy)) return;
    expandAndList(window, destination);
    window.status().setStatusMessage(
        QStringLiteral("Copied %1 to %2").arg(lastPathComponent(source), lastPathComponent(destination)));
}
