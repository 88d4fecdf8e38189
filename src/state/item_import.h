#pragma once

#include <QList>
#include <QString>
#include <QUrl>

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
// are reported. One file that arrived opens in a tab.
void importDroppedFiles(AppState &window, const QList<QUrl> &urls, const QString &destination, bool copy);
