#pragma once

#include <QString>

// Removes a file, a symbolic link or a folder with everything in it, never
// following a link: a link inside the tree is removed, what it points to stays.
// True when nothing is left at the path (also when nothing was there).
bool removeTreeNoFollow(const QString &path);

// Writes bytes to a file atomically (a temporary file in the same folder
// replaces the target), giving the file the mode `mode`. On failure returns
// false and sets `error` to the system's reason.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, int mode, QString *error = nullptr);
