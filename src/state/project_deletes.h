#pragma once

#include "platform/trash.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class AppState;

// Deleting project and server items, and closing the tabs that showed them.
// Failures throw TRVFileOpError; after a failure the window is as it was.

// Asked when the Trash refuses an item (the path as the caller gave it): true
// removes it for good.
using TrashRefusalAnswer = std::function<bool(const QString &path)>;
// Automation's answer: remove it for good.
inline bool deleteForGoodWhenTrashRefuses(const QString &) { return true; }
// The Trash the deletes use (tests put a refusing one in its place).
using TrashMover = std::function<TrashOutcome(const QString &path)>;

// Moves the project item at the path (a link itself, never its target) to
// the Trash; when the Trash refuses it and `whenTrashRefuses` agrees, removes
// it for good without following links and logs "⚠ <path> couldn't be moved
// to the Trash; it was deleted for good.". Then closes its tabs, forgets its
// listings, expansion marks and thumbnails, lists its folder again, records
// the session and says "Deleted <name>". The project folder itself is never
// deleted (outsideProject); a missing item is notFound. False when the item
// was kept because the answer said so.
bool deleteProjectItem(AppState &window, const QString &path,
                       const TrashRefusalAnswer &whenTrashRefuses = deleteForGoodWhenTrashRefuses,
                       const TrashMover &trash = moveToTrash);

// Deletes a server file (or an empty folder) with one call on the window's
// client, then closes its tabs, forgets its listings and expansion marks,
// lists its folder again and says "Deleted <name>". notConnected without a
// client; the connection's root folder is refused. The window closing while
// the server works fails the operation and skips the clean-up.
QCoro::Task<> deleteRemoteItem(AppState &window, QString path, bool isFolder);

// Closes the tabs of local files at or under the standardized path (or of
// server files at or under the server path), removing their mirror copies,
// in one change of the tabs. A selected tab that closes gives the selection
// to the first remaining tab, or to none. Nothing changes when no tab matches.
void closeTabsForDeletedLocalItem(AppState &window, const QString &path);
void closeTabsForDeletedRemoteItem(AppState &window, const QString &path);
