/*
 * Puts one item of the project into another of its folders, by move or by copy, without taking a
 * name already in use. Both ways start with placingTarget()'s checks, then open the item's parent
 * and the destination beneath the project folder and place the item by name between the two
 * descriptors, or by full path when no descriptors are given. placed() turns the outcome into
 * error text or lets the caller go on. A move finishes in one call and then has tabs, open
 * folders, selection and caches follow; a copy waits for a worker and must find the window still
 * alive before using it again.
 */
#include "state/item_move.h"

#include "platform/fs_ops.h"
#include "platform/path_containment.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/file_copy_work.h"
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
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace {

enum class Placing { move, copy };

// The checks both operations share; the target path when the item may go.
std::optional<QString> placingTarget(AppState &window, const QString &source, const QString &destination, Placing kind) {
    const QString name = lastPathComponent(source);
    const QString sourceParent = parentPath(source);
    // Nothing to do, so no message: for /p/css/a.css dropped on /p/css the parent equals the
    // destination. Callers get the same empty result as for a refusal. Both paths must already be
    // cleaned, as they are compared as plain text.
    if (sourceParent == destination || destination == source) return std::nullopt;
    WindowStatus &status = window.status();
    if (!isInProjectFolder(window, destination)) {
        status.setErrorMessage(QStringLiteral("The destination is outside the project folder."));
        return std::nullopt;
    }
    // The parent is tested, not the item, because the test follows links: a link inside the
    // project that points elsewhere is still an item of the project and may go.
    if (!isInProjectFolder(window, sourceParent)) {
        status.setErrorMessage(QStringLiteral("%1 is outside the project folder.").arg(name));
        return std::nullopt;
    }
    // The first test compares the paths as written and catches /p/a going into /p/a/b. The second
    // follows links and catches /p/link/b where link leads to /p/a.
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
    // An early answer only. The name can still be taken before the item is placed, and then the
    // placing itself reports targetExists and placed() gives the same message.
    if (existsNoFollow(target)) {
        status.setErrorMessage(QStringLiteral("%1 already exists in %2.").arg(name, lastPathComponent(destination)));
        return std::nullopt;
    }
    return target;
}

// Whether the placing went; the error text is set when it didn't.
bool placed(AppState &window, NoReplaceRename outcome, const QString &reason, const QString &target, Placing kind) {
    // Success sets no text here, as the caller still has trees to update before it writes the
    // status line. A finished copy also comes back as renamed.
    switch (outcome) {
    case NoReplaceRename::renamed: return true;
    case NoReplaceRename::targetExists:
        window.status().setErrorMessage(QStringLiteral("%1 already exists in %2.")
                                            .arg(lastPathComponent(target), lastPathComponent(parentPath(target))));
        return false;
    case NoReplaceRename::failed: break;
    }
    const QString title = kind == Placing::move ? QStringLiteral("Move failed") : QStringLiteral("Copy failed");
    // The reason is wrapped in an exception because reportTransferError() takes one, so these
    // failures are reported the same way as those caught from opening the folders.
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
        // Opening can end in three ways: an exception, no value at all, which means placing by
        // full path, or a value holding an empty descriptor, which means the open failed.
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
        // The outcome keeps its initial value, failed, so placed() below reports this reason.
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // The same encoded name serves both sides, so the item keeps its name in the new folder.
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
    // The set is written back only when the folder was closed; the listing is read again either
    // way, since the folder's contents have just changed.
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
    // The last argument lets the project folder itself count as inside, so items can be dropped on
    // its top level.
    return isInsideFolder(standardizedPath(*project), folder, true);
}

bool isInsideItem(const QString &source, const QString &destination) {
    // Only the parent is resolved and the item's own name is put back after it. For a link /p/link
    // to /p/a the comparison uses /p/link, so moving the link into /p/a is allowed.
    const auto parent = resolvedLocalPath(parentPath(source));
    const auto target = resolvedLocalPath(destination);
    // A path that can't be resolved counts as not inside; placingTarget() then still tests that
    // the destination is a folder.
    if (!parent || !target) return false;
    return isInsideResolvedFolder(childPath(*parent, lastPathComponent(source)), *target, true);
}

void moveItems(AppState &window, const QString &sourcePath, const QString &destinationPath) {
    // Cleaning drops a trailing slash, so "/p/css/" and "/p/css" compare equal in the checks.
    const QString source = QDir::cleanPath(sourcePath);
    const QString destination = QDir::cleanPath(destinationPath);
    const auto target = placeItem(window, source, destination, Placing::move);
    if (!target) return;
    // This comes before the listings because it rewrites the expanded folders. With /p/a moved
    // into /p/b, an open /p/a/img becomes /p/b/a/img, which is the path listed again below.
    followMovedItem(window, source, *target, true);
    window.trees().loadLocalFolder(parentPath(source));
    expandAndList(window, destination);
    listExpandedLocalFoldersUnder(window, *target);
    window.tabs().recordSession();
    window.status().setStatusMessage(
        QStringLiteral("Moved %1 to %2").arg(lastPathComponent(source), lastPathComponent(destination)));
}

// The paths are taken by value because the coroutine outlives the call. `stopped` is written after
// the wait, so the caller's bool must live until the task ends.
QCoro::Task<bool> copyItems(AppState &window, QString sourcePath, QString destinationPath, bool *stopped) {
    if (stopped) *stopped = false;
    const QString source = QDir::cleanPath(sourcePath);
    const QString destination = QDir::cleanPath(destinationPath);
    const auto target = placingTarget(window, source, destination, Placing::copy);
    if (!target) co_return false;
    // In the project, copied by name between the folders opened beneath it.
    struct Copy {
        std::optional<UniqueFd> from, to;
        NoReplaceRename copied = NoReplaceRename::failed;
        QString reason;
        bool stopped = false;
    };
    // The worker's function holds its own share, so this state survives even if the coroutine goes
    // first. The coroutine reads the results only after the wait.
    auto copy = std::make_shared<Copy>();
    try {
        copy->from = openTreeFolderBeneath(window.localFolder(), parentPath(source));
        copy->to = openTreeFolderBeneath(window.localFolder(), destination);
    } catch (const TRVFileOpError &) {
        window.status().setErrorMessage(
            window.session().reportTransferError(QStringLiteral("Copy failed"), std::current_exception(), false));
        co_return false;
    }
    if (copy->from && copy->to && (!*copy->from || !*copy->to)) {
        placed(window, NoReplaceRename::failed, QString::fromLocal8Bit(std::strerror(errno)), *target, Placing::copy);
        co_return false;
    }
    // The copy runs on a worker; the window shows its progress and can stop it.
    std::function<void(TRVCopyControl &)> work = [copy, source, to = *target](TRVCopyControl &control) {
        // Runs on the worker and uses only the captured copies and the shared state, not the
        // window.
        if (!copy->from || !copy->to) {
            copy->copied = copyNoReplace(source, to, &copy->reason, &control);
        } else {
            const QByteArray name = QFile::encodeName(lastPathComponent(source));
            copy->copied = copyNoReplaceAt(copy->from->get(), name, copy->to->get(), name, source, &copy->reason, &control);
        }
        // A stop that comes after the copy has landed doesn't count: the item is there, so it is
        // reported as copied.
        copy->stopped = copy->copied != NoReplaceRename::renamed && control.stop;
        // The descriptors are closed here, with the copy.
        copy->from.reset();
        copy->to.reset();
    };
    QPointer<AppState> self(&window);
    co_await runCopyWork(QPointer<WindowStatus>(&window.status()), std::move(work));
    // The window may have closed during the copy; from here on it is reached through `self` alone.
    if (!self) co_return false;
    if (copy->stopped) {
        if (stopped) *stopped = true;
        self->status().setStatusMessage(
            QStringLiteral("Stopped copying %1: nothing was copied").arg(lastPathComponent(source)));
        co_return false;
    }
    if (!placed(*self, copy->copied, copy->reason, *target, Placing::copy)) co_return false;
    // Only the destination needs listing: the original stays where it was, so tabs and selection
    // remain right.
    expandAndList(*self, destination);
    self->status().setStatusMessage(
        QStringLiteral("Copied %1 to %2").arg(lastPathComponent(source), lastPathComponent(destination)));
    co_return true;
}
