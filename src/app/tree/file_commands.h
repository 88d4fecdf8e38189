#pragma once

#include "transfer/remote_file.h"

#include <qcoro/qcorotask.h>

class AppState;

// The file commands as the menus, the context menu and the sidebar run them:
// the question first (cancelled: nothing happens), then the operation.

// Asks for the new name and renames the item.
QCoro::Task<> renameWithPrompt(AppState &window, RemoteFile item, bool isLocal);
// Picks the receiving folder (none: nothing happens), proposes a free
// untitled name, asks for the name and creates the item.
QCoro::Task<> newFolderCommand(AppState &window);
QCoro::Task<> newFileCommand(AppState &window);
// The same in a given folder (the context menu's clicked folder).
QCoro::Task<> newFolderIn(AppState &window, QString folder, bool isLocal);
QCoro::Task<> newFileIn(AppState &window, QString folder);
// Deletes the items after the confirmation; when they can't be deleted, says
// why on the status line and asks nothing.
QCoro::Task<> deleteItemsCommand(AppState &window, RemoteFileList items, bool isLocal);
