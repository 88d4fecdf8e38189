#pragma once

#include <QList>
#include <QUrl>

// The desktop's file manager.
namespace TRVFileManager {

// Shows the items selected in a file manager window, through the session
// bus's org.freedesktop.FileManager1; when no file manager answers there,
// opens the folder of the first item instead. False when nothing could be shown.
bool showItems(const QList<QUrl> &items);
// Opens a folder with the desktop's handler for folders.
bool openFolder(const QUrl &folder);

} // namespace TRVFileManager
