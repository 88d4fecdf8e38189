#pragma once

#include <QList>
#include <QUrl>

class AppState;

// Folders handed to a window from outside: the first folder among `urls`
// becomes the window's project ("Project <name>", or "Dropped <n> folders:
// opened <name>"); with no folder among them the first file opens in a new
// tab ("Dropped <n> files: opened <name>" when there were several). The other
// items are not opened. Main thread.
void openDroppedFolders(const QList<QUrl> &urls, AppState &state);
