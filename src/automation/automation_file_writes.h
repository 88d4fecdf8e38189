#pragma once

#include "state/project_file_writes.h"

#include <QString>
#include <QUrl>

class AppState;

// Writes and creates of project files for automation and the assistant:
// straight to disk, then the window's tab, thumbnail, tree and session follow.
// All of them run on the main thread and are done when they return. Failures
// throw TRVFileOpError and leave the window as it was (folders made before a
// failed write stay on disk).

// Writes the text as UTF-8 (no byte-order mark) at the project path,
// atomically, making the folders above it. A hard link is replaced by a file
// of its own: whatever it shared its bytes with, inside the project or not,
// keeps them. An open text tab of the file takes
// the text as written and saved; its thumbnail is dropped, the tree reveals
// it and the session is recorded. Gives the file's URL (standardized, its
// links kept). Fails with "Couldn't write <path>: <reason>", the path as given.
QUrl writeProjectFile(AppState &window, const QString &path, const QString &text);
// writeProjectFile for a path where nothing exists yet; alreadyExists (the
// path as given) otherwise.
QUrl createProjectFile(AppState &window, const QString &path, const QString &text);
// Makes the folder and those above it; reveals, expands and lists it.
// alreadyExists when anything is there; "Couldn't create <path>: <reason>".
QUrl createProjectFolder(AppState &window, const QString &path);

// The first tab of that local file takes the text, then the text as saved
// (two changes, in that order), when it is a text tab. Never fails.
void refreshOpenTabAfterWrite(AppState &window, const QUrl &url, const QString &text);
