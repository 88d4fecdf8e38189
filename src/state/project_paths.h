#pragma once

#include <QString>
#include <QUrl>

#include <optional>

class AppState;

// Project paths that an agent or a model wrote, turned into file URLs inside
// a window's project folder, or refused.

// The text half: the trimmed path's "/"-separated pieces appended to `root`
// one by one ("." and ".." included, a backslash is part of a name) and the
// result standardized. None when the path is empty or absolute, holds NUL, or
// the result doesn't lie below `root` (root itself included). Reads no disk.
std::optional<QUrl> resolveRelativePath(const QString &path, const QUrl &root);

// The path as a file URL in the project folder `projectFolder`: "", ".", "/"
// (after trimming) give the folder itself, a path starting with "/" is taken
// as an absolute path, any other goes through resolveRelativePath. The result
// is standardized but keeps its links; it is accepted only when it is the
// folder or lies inside it with the links of both sides resolved. Throws
// TRVFileOpError: noProject without a folder, outsideProject (the trimmed
// path) for anything else. A path holding NUL is outside.
QUrl resolveProjectPath(const std::optional<QUrl> &projectFolder, const QString &path);
// The same in the window's project folder.
QUrl resolveProjectPath(const AppState &window, const QString &path);
