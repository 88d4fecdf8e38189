#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class AppState;

// Files dropped on the project tree from outside the application, moved or
// copied into one of the project's folders. Nothing is ever replaced: a name
// already taken there is skipped.

// Puts every dropped file URL into the folder `destination` (copied when
// `copy`, else moved out of its old place, across devices by copying first),
// opens and lists the folder and says what arrived: "Moved <name> to
// <destination name>", "Copied <n> files to <destination name>", with
// ". Skipped …" for names already taken. A URL that names no single item
// ("", ".", "..", an encoded "/" or NUL, not a local file) counts as outside
// the project. When nothing arrived the last failure, else the outside items,
// are reported. One file that arrived opens in a tab. The items are copied
// or moved on a worker, one after the other, the progress shown and Stop
// offered by the window's status: a stop ends the item under way (its
// partial copy removed, a move's original kept) and begins no other; what
// arrived stays, and the status line says "Stopped: copied <n> of <m> items
// to <destination name>".
QCoro::Task<> importDroppedFiles(AppState &window, QList<QUrl> urls, QString destination, bool copy);
