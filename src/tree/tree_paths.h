#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Path helpers of the trees. They work on the text alone, never on the disk,
// so they serve local paths and server paths alike.

// The last path component; trailing "/" are ignored ("/a/b/" gives "b"), and
// "/" gives "/".
QString lastPathComponent(QStringView path);
// The text after the last "." of the last path component, when that dot is
// not its first character: "archive.tar.gz" gives "gz", ".htaccess" and
// "notes." give "". Not lower-cased.
QString pathExtension(QStringView name);
// The path without its last component: "/a/b.html" gives "/a", "/a.html"
// gives "/", "a" gives "".
QString parentPath(QStringView path);
// True when the path equals the folder or lies under it: it begins with the
// folder followed by "/" (not added when the folder ends with one). Text
// only: "ab.html" is not under "a".
bool isSameOrDescendantPath(QStringView path, QStringView folder);
// The path of `name` inside `parent` ("/a" and "b" give "/a/b", "/" and "b"
// give "/b"); an empty parent gives the name.
QString childPath(const QString &parent, const QString &name);
// base + "/" + relative, without doubled slashes ("/" + relative for a base
// of "/"): the server path of a path relative to a server folder.
QString joinRemotePath(const QString &base, const QString &relative);
// The path moved from under `from` to under `to` (`from` itself gives `to`);
// none when the path is not at or under `from`.
std::optional<QString> rebasedPath(const QString &path, const QString &from, const QString &to);
