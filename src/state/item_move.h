#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class AppState;

// Moving and copying one item of the project folder into another of its
// folders, on disk; nothing is ever replaced. Outcomes go to the window's
// status line (success) or error text (refusal or failure); a refusal or
// failure changes nothing else. An item already in the destination, or the
// destination itself, does nothing.

// Moves the item at `source` into the folder `destination` (across devices
// by copying first), then tabs, open folders, selection, badges, thumbnails
// and listings follow it; records the session and says "Moved <name> to
// <destination name>".
void moveItems(AppState &window, const QString &source, const QString &destination);
// Copies the item (links as links, folders with everything in them) into the
// folder, opens and lists the folder and says "Copied <name> to <destination
// name>"; true when it was copied. The copy runs on a worker, its progress
// shown and Stop offered by the window's status; a stopped copy leaves
// nothing behind, says so in the status line and sets `stopped`.
QCoro::Task<bool> copyItems(AppState &window, QString source, QString destination, bool *stopped = nullptr);

// Whether the folder, links followed, is the window's project folder or lies
// inside it. False without a project folder.
bool isInProjectFolder(const AppState &window, const QString &folder);
// Whether `destination`, links followed, is the item at `source` (the entry
// itself: a link there is not followed) or lies inside it.
bool isInsideItem(const QString &source, const QString &destination);
