/*
 * Duplicates or deletes a tree selection one item after another, with all the items either local
 * or on the server. A delete run first drops items that lie under another selected folder, then
 * takes the rest in order and stops at the first error text. A local item goes to the Trash; when
 * that is refused, the user is asked between two attempts, and a yes carries over to the remaining
 * items. The window may be gone after a co_await, so both runs go on through a QPointer and return
 * once it is null.
 */
#include "state/item_delete.h"

#include "platform/capture_failure.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "state/item_duplicate.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QPointer>

#include <exception>

namespace {

// Rethrows the captured exception to find its type. The handlers are tried in order, so a file
// error gives its own user text before the general what() text is considered.
std::optional<QString> failureText(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const TRVFileOpError &error) {
        return error.userText();
    } catch (const std::exception &error) {
        return QString::fromLocal8Bit(error.what());
    } catch (...) {
        return QStringLiteral("The item couldn't be deleted.");
    }
}

WindowServices &askingServices(const AppState &window) {
    return window.windowServices() ? *window.windowServices() : WindowServices::fallback();
}

// The status line after local deletes that all went.
QString localDeletesText(qsizetype trashed, qsizetype permanent, const QString &onlyName) {
    // With 3 trashed and 1 permanent, n is 4 and the last return gives "Deleted 4 items: 3 moved
    // to the Trash, 1 deleted permanently".
    const qsizetype n = trashed + permanent;
    if (permanent == 0)
        return n == 1 ? QStringLiteral("Moved %1 to the Trash").arg(onlyName) : QStringLiteral("Moved %1 items to the Trash").arg(n);
    // permanent is above zero from here on, so n == 1 means the only item was the one deleted for
    // good.
    if (n == 1) return QStringLiteral("Deleted %1 permanently (the Trash refused it)").arg(onlyName);
    return QStringLiteral("Deleted %1 items: %2 moved to the Trash, %3 deleted permanently").arg(n).arg(trashed).arg(permanent);
}

} // namespace

TRVAlert trashRefusedAlert(const QString &name, const QString &reason) {
    TRVAlert alert;
    alert.message = QChar(0x201C) + name + QChar(0x201D) + QStringLiteral(" can't be moved to the Trash");
    alert.informativeText = reason + QStringLiteral(" Delete it permanently? This can't be undone.");
    // deleteItems compares the answer with index 0, so the permanent delete has to stay the first
    // button. Return is bound to Cancel, so that key doesn't delete.
    alert.buttons = {{QStringLiteral("Delete Permanently"), {}, true},
                     {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Return), false}};
    return alert;
}

QCoro::Task<> duplicateItems(AppState &window, RemoteFileList items, bool isLocal) {
    if (items.isEmpty()) co_return;
    if (items.size() == 1) {
        co_await duplicateItem(window, items.first(), isLocal);
        co_return;
    }
    QPointer<AppState> self(&window);
    // Cleared before the loop because the loop reads the error text as its stop signal: a leftover
    // text would end the run after the first item.
    window.status().setErrorMessage(std::nullopt);
    for (const RemoteFile &item : std::as_const(items)) {
        const QString parent = parentPath(item.path);
        std::optional<QString> name;
        if (isLocal) {
            bool stopped = false;
            name = co_await duplicateLocal(*self, item, parent, &stopped);
            if (!self) co_return;
            if (name) co_await self->trees().loadLocalFolder(parent);
            if (!self) co_return;
            // Stopped: the items before it stay duplicated, the rest are not begun.
            if (stopped) {
                // The pointer difference is the index of the current item, which equals the number
                // of items before it. A stop during the third of five gives "Stopped after
                // duplicating 2 of 5 items", replacing the text duplicateLocal set for that one
                // item.
                self->status().setStatusMessage(QStringLiteral("Stopped after duplicating %1 of %2 items")
                                                    .arg(&item - items.constData())
                                                    .arg(items.size()));
                co_return;
            }
        } else {
            name = co_await duplicateRemote(*self, item, parent);
            if (!self) co_return;
            if (name) co_await self->serverTree().loadRemoteFolder(parent);
            if (!self) co_return;
        }
        if (name) self->status().setStatusMessage(QStringLiteral("Duplicated %1 as %2").arg(item.name, *name));
        // The duplicate functions report a failure by setting the error text and returning no
        // name, so the text is what tells this loop to end.
        if (self->status().errorMessage()) co_return;
    }
    self->status().setStatusMessage(QStringLiteral("Duplicated %1 items").arg(items.size()));
}

std::optional<QString> deleteBlockedReason(const AppState &window, const RemoteFileList &items, bool isLocal) {
    if (items.isEmpty()) return QStringLiteral("Select a file or folder to delete.");
    if (isLocal) return std::nullopt;
    if (!window.session().isConnected()) return QStringLiteral("Connect to the server to delete files on it.");
    const RemoteListing &listings = window.trees().children();
    for (const RemoteFile &item : items) {
        if (!item.isDirectory) continue;
        // Only the cached listings are consulted, with no request to the server. A folder that was
        // never listed counts as not empty, since nothing shows that it is.
        const auto listing = listings.constFind(item.path);
        if (listing == listings.constEnd() || !listing->isEmpty())
            return QStringLiteral("Only empty folders can be deleted from the server: expand the folder and delete its contents first.");
    }
    return std::nullopt;
}

bool isTopmostSelectedItem(const RemoteFile &item, const QList<QString> &paths) {
    for (const QString &path : paths) {
        if (path == item.path) continue;
        // The added slash keeps the match to whole path parts: "/a" covers "/a/b" but not "/ab". A
        // path that already ends in a slash, such as the root, gets no second one.
        const QString folder = path.endsWith(u'/') ? path : path + u'/';
        if (item.path.startsWith(folder)) return false;
    }
    return true;
}

QCoro::Task<> deleteItems(AppState &window, RemoteFileList items, bool isLocal, TrashMover trash) {
    if (items.isEmpty()) co_return;
    QList<QString> paths;
    for (const RemoteFile &item : std::as_const(items)) paths.append(item.path);
    RemoteFileList kept;
    // A path is dropped only for a shorter one that holds it, so the shortest path stays. With a
    // non-empty selection, kept therefore has at least one item, which kept.first() below relies
    // on.
    for (const RemoteFile &item : std::as_const(items))
        if (isTopmostSelectedItem(item, paths)) kept.append(item);

    QPointer<AppState> self(&window);
    window.status().setErrorMessage(std::nullopt);
    qsizetype deleted = 0;
    qsizetype permanent = 0;
    bool deleteForGood = false; // the answer holds for the rest of the run
    std::optional<QString> error;
    for (const RemoteFile &item : std::as_const(kept)) {
        std::exception_ptr failure;
        if (isLocal) {
            QString refusal;
            bool wentForGood = false;
            // Wraps the given mover to remember why the Trash refused, since the reason is needed
            // later for the question.
            const TrashMover mover = [&](const QString &path) {
                TrashOutcome outcome = trash(path);
                if (!outcome.moved) refusal = outcome.reason;
                return outcome;
            };
            // The question is asked between two attempts, never from inside one.
            bool asked = false;
            const TrashRefusalAnswer answer = [&](const QString &) {
                // Before a yes, this notes that a question is due and declines for now. After a
                // yes, it agrees at once and marks the item as deleted for good.
                asked = !deleteForGood;
                wentForGood = deleteForGood;
                return deleteForGood;
            };
            // Captures deleteForGood by reference through the answer, so calling the same lambda
            // again after a yes takes the permanent route.
            const auto attempt = [&] { return deleteProjectItem(*self, item.path, answer, mover); };
            bool done = false;
            captureFailure(attempt, done, failure);
            if (!failure && !done && asked) {
                const int choice = co_await askingServices(*self).askAlert(trashRefusedAlert(item.name, refusal));
                if (!self) co_return;
                // Index 0 is "Delete Permanently". With another choice there is no second attempt,
                // done stays false, and the run ends with the text below.
                deleteForGood = choice == 0;
                if (deleteForGood) captureFailure(attempt, done, failure);
            }
            if (!failure && !done)
                error = QStringLiteral("%1 wasn't deleted: it can't be moved to the Trash.").arg(item.name);
            if (wentForGood && !failure && !error) ++permanent;
        } else {
            co_await captureFailure(deleteRemoteItem(*self, item.path, item.isDirectory), failure);
            if (!self) co_return;
        }
        if (failure) error = failureText(failure);
        // Leaves before the count goes up, so deleted holds just the items that went.
        if (error) break;
        ++deleted;
    }
    // Done before the error is shown too: after a partial run, the selection could still name
    // items that are gone.
    if (deleted > 0) self->selection().clearTreeSelection();
    if (error) {
        self->status().setErrorMessage(error);
        co_return;
    }
    // All kept items went if this is reached. With 5 deleted, 2 of them permanently, the text gets
    // 3 and 2. A single server item sets no text here.
    if (isLocal)
        self->status().setStatusMessage(localDeletesText(deleted - permanent, permanent, kept.first().name));
    else if (kept.size() >= 2)
        self->status().setStatusMessage(QStringLiteral("Deleted %1 items from the server").arg(kept.size()));
}
