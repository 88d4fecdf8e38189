#pragma once

#include <QString>

#include <optional>

// The absolute local path as the file system would reach it, walked one
// component at a time with lstat and readlink: every link on the way is
// followed (at most 40, as the kernel does), "." and ".." are taken where
// they stand, and the part that doesn't exist yet is appended by name. None
// for an empty or relative path, a path holding NUL, a link loop or a chain
// of more than 40 links, a link to nowhere (writing there would land wherever
// the link points), a ".." that climbs out of the missing part, or a path
// the system can't look up at all (too long, not searchable).
std::optional<QString> resolvedLocalPath(const QString &path);

// Whether `path` lies inside `folder`, both resolved as above and compared by
// whole components ("/a/bc" is not inside "/a/b"). The folder itself counts
// only when `folderCounts`. Anything that doesn't resolve is outside.
bool isInsideFolder(const QString &folder, const QString &path, bool folderCounts = false);

// The same test for two paths that are already resolved: string comparison by
// whole components, nothing read from disk. An empty folder holds nothing.
bool isInsideResolvedFolder(const QString &resolvedFolder, const QString &resolvedPath, bool folderCounts = false);
