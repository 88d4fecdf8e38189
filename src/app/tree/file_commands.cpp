/*
 * Puts a question or a check in front of each operation of the window's state, and ends the
 * coroutine there when the answer is no. The two commands without a folder only pick one and then
 * continue through the functions that take it. The window comes in by reference, which a coroutine
 * doesn't keep alive, so the caller has to see that it lives while the task runs.
 */
#include "app/tree/file_commands.h"

#include "app/dialogs/file_dialogs.h"
#include "state/app_state.h"
#include "state/item_create.h"
#include "state/item_delete.h"
#include "state/item_rename.h"
#include "workspace/window_status.h"

QCoro::Task<> renameWithPrompt(AppState &window, RemoteFile item, bool isLocal) {
    const auto typed = promptForRename(item);
    if (!typed) co_return;
    co_await renameItem(window, item, isLocal, *typed);
}

QCoro::Task<> newFolderIn(AppState &window, QString folder, bool isLocal) {
    const auto typed = promptForNewFolderName(folder, uniqueFolderName(window, folder, isLocal));
    if (!typed) co_return;
    co_await newFolder(window, folder, isLocal, *typed);
}

QCoro::Task<> newFileIn(AppState &window, QString folder) {
    const auto typed = promptForNewFileName(folder, uniqueFileName(window, folder));
    if (!typed) co_return;
    co_await newFile(window, *typed, folder);
}

QCoro::Task<> newFolderCommand(AppState &window) {
    const auto target = newFolderTarget(window);
    if (!target) co_return;
    co_await newFolderIn(window, target->path, target->isLocal);
}

QCoro::Task<> newFileCommand(AppState &window) {
    const auto target = newFileTarget(window);
    if (!target) co_return;
    co_await newFileIn(window, *target);
}

QCoro::Task<> deleteItemsCommand(AppState &window, RemoteFileList items, bool isLocal) {
    if (const auto reason = deleteBlockedReason(window, items, isLocal)) {
        window.status().setStatusMessage(*reason);
        co_return;
    }
    if (!confirmDeleteItems(items, isLocal)) co_return;
    // The list is the coroutine's own copy; it is moved only here, after the check and the
    // confirmation have read it.
    co_await deleteItems(window, std::move(items), isLocal);
}
