#pragma once

#include "transfer/remote_file.h"

#include <QString>

#include <qcoro/qcorotask.h>

class AppState;

// Renaming one item of the project tree (on disk) or of the server tree, and
// keeping every path the window holds on the item. Outcomes go to the
// window's status line (success) or error text (refusal or failure); a
// refusal or failure changes nothing else.

// Renames the item to the typed name (trimmed; an empty or unchanged name
// does nothing), then rewrites tabs, open folders, selection and caches,
// lists the affected folders again, records the session and says
// "Renamed <old name> to <new name>".
QCoro::Task<> renameItem(AppState &window, RemoteFile item, bool isLocal, QString typedName);

// Moves the item on disk without ever replacing another; a change of letter
// case only is allowed when the new spelling names the item itself. False
// with the window's error text set when it didn't move.
bool renameLocalItem(AppState &window, const QString &oldPath, const QString &newPath);

// Renames on the server after checking the parent's listing (the cached one,
// else one fetched for the purpose) for the name. False with the window's
// error text set when it didn't happen.
QCoro::Task<bool> renameOnServer(AppState &window, RemoteFile item, QString parentPath, QString name, QString newPath);

// The rewriting steps after an item moved from `oldPath` to `newPath`.
void rebaseOpenFiles(AppState &window, const QString &oldPath, const QString &newPath, bool isLocal);
void rebaseExpanded(AppState &window, const QString &oldPath, const QString &newPath);
void rebaseTreeSelection(AppState &window, const QString &oldPath, const QString &newPath, bool isLocal);
void forgetSyncStates(AppState &window, const QString &oldPath, bool isLocal);

// All of the above for an item that moved, and its thumbnails and cached
// listings (of its side) forgotten.
void followMovedItem(AppState &window, const QString &oldPath, const QString &newPath, bool isLocal);
// Lists again every expanded local folder at or under the path; the task
// ends when the listings have arrived.
QCoro::Task<> listExpandedLocalFoldersUnder(AppState &window, const QString &path);
