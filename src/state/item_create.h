#pragma once

#include "tree/tree_row.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AppState;

// New folders (local or on the server) and new empty files (in the project
// folder), with the free names proposed for them. Outcomes go to the window's
// status line or error text.

// The folder a new folder goes into: the selected tab's folder (a server tab
// only while connected), else the project folder, else the connection's root.
std::optional<TRVFolderSelection> newFolderTarget(const AppState &window);
// The folder a new file goes into: the selected local tab's folder, else the
// project folder.
std::optional<QString> newFileTarget(const AppState &window);

// "untitled folder", "untitled folder 2", …: the first name not in the
// folder's cached listing nor, for a local folder, on disk.
QString uniqueFolderName(const AppState &window, const QString &folder, bool isLocal);
// "untitled.html", "untitled 2.html", …: the first name not in the cached
// listing nor on disk.
QString uniqueFileName(const AppState &window, const QString &folder);

// Checks the typed name, creates the folder, opens and lists its parent and
// says "Created folder <name> in <parent>".
QCoro::Task<> newFolder(AppState &window, QString parent, bool isLocal, QString typedName);
bool createLocalFolder(AppState &window, const QString &path);
QCoro::Task<bool> createRemoteFolder(AppState &window, QString path, QString parent, QString name);

// Checks the typed name, creates an empty file inside the project folder
// (never over anything, a dangling link included), lists and opens its
// folder, opens the file in a tab of its own and says "Created file <name> in
// <folder>".
QCoro::Task<> newFile(AppState &window, QString typedName, QString folder);
