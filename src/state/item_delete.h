#pragma once

#include "platform/trash.h"
#include "state/project_deletes.h"
#include "transfer/remote_file.h"
#include "workspace/window_services.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

// Duplicating and deleting the items of a tree selection, all on one side
// (local or server), one after the other. Outcomes go to the window's status
// line or error text.

// One item: as duplicateItem. Several: each in turn, stopping at the first
// error or at a stop; "Duplicated <n> items" when all went.
QCoro::Task<> duplicateItems(AppState &window, RemoteFileList items, bool isLocal);

// Why the items can't be deleted, or none when they can: nothing selected,
// not connected (server), or a server folder not known to be empty.
std::optional<QString> deleteBlockedReason(const AppState &window, const RemoteFileList &items, bool isLocal);

// True when the item lies under no other path of the list (text only).
bool isTopmostSelectedItem(const RemoteFile &item, const QList<QString> &paths);

// Deletes the topmost items, in order, after the user confirmed: local items
// to the Trash (when the Trash refuses one, the window asks once per run
// whether to delete for good), server items on the server. Stops at the first
// failure with its text; clears the tree selection when anything went.
QCoro::Task<> deleteItems(AppState &window, RemoteFileList items, bool isLocal, TrashMover trash = moveToTrash);

// The question asked when the Trash refuses an item; "Delete Permanently"
// (index 0) deletes it for good.
TRVAlert trashRefusedAlert(const QString &name, const QString &reason);
