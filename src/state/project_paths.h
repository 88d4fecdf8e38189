#pragma once

#include "platform/unique_fd.h"

#include <QString>
#include <QUrl>

#include <optional>

class AppState;
class TRVCommandError;

// Project paths that an agent or a model wrote, turned into file URLs inside
// a window's project folder, or refused.

// Whether the path ends in "/" or "/." (or is "."): it names a folder.
bool endsAsAFolder(const QString &path);
// The invalid_arguments failure of a path that ends like a folder but names a file.
TRVCommandError slashAfterAFile(const QString &path);

// The text half: the path's "/"-separated pieces appended to `root`
// one by one ("." and ".." included, a backslash is part of a name) and the
// result standardized. None when the path is blank or absolute, holds NUL, or
// the result doesn't lie below `root` (root itself included). Reads no disk.
std::optional<QUrl> resolveRelativePath(const QString &path, const QUrl &root);

// The path as a file URL in the project folder `projectFolder`, taken exactly
// as given (spaces at the ends are part of a name): a blank path, "." and "/"
// give the folder itself, a path starting with "/" is taken
// as an absolute path, any other goes through resolveRelativePath. The result
// is standardized but keeps its links; it is accepted only when it is the
// folder or lies inside it with the links of both sides resolved. Throws
// TRVFileOpError: noProject without a folder, outsideProject (the path) for
// anything else. A path holding NUL is outside. Throws
// TRVCommandError invalid_arguments for a path with another control character,
// and for one that ends like a folder (see endsAsAFolder) but names a file.
QUrl resolveProjectPath(const std::optional<QUrl> &projectFolder, const QString &path);
// The same in the window's project folder.
QUrl resolveProjectPath(const AppState &window, const QString &path);

// The folder at `physicalFolder` (a path with its links resolved, the
// project folder or inside it) opened beneath the project folder for reading,
// so that a folder swapped for a link meanwhile can't lead the use out of the
// project; with `make`, missing folders on the way are made (mode 0777 less
// the umask). Throws TRVFileOpError outsideProject (`givenPath` trimmed) when
// the way leads out; else -1 with errno for a failure.
int openProjectFolderBeneath(const QUrl &projectFolder, const QString &physicalFolder, bool make,
                             const QString &givenPath);

// For a tree operation in the local folder `folder`: the folder opened for
// reading beneath the project folder when its path, as written, lies in it
// (the folder itself included), so that acting by name in it can't be led out
// of the project by a folder swapped for a link; none when it lies elsewhere
// or there is no project, for the caller to act on the path. Throws
// TRVFileOpError outsideProject (`folder`) when the way leads out of the
// project; else an invalid descriptor with errno set for a failure.
std::optional<UniqueFd> openTreeFolderBeneath(const std::optional<QUrl> &projectFolder, const QString &folder);
