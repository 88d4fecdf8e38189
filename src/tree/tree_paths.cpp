/*
 * Cuts, joins and compares slash-separated paths as plain text. The functions that take a path
 * apart drop its trailing slashes first, so "/a/b/" and "/a/b" give the same result. The
 * comparison drops nothing, and rebasedPath relies on it before it cuts off the old prefix.
 */
#include "tree/tree_paths.h"

namespace {

// Stops at one character, so "/" and "//" both end as "/" and not as empty text.
QStringView withoutTrailingSlashes(QStringView path) {
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    return path;
}

} // namespace

QString lastPathComponent(QStringView path) {
    path = withoutTrailingSlashes(path);
    if (path == u"/") return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/');
    // Without a slash the index is -1, so the whole text is taken.
    return path.mid(slash + 1).toString();
}

QString pathExtension(QStringView name) {
    name = withoutTrailingSlashes(name);
    const qsizetype slash = name.lastIndexOf(u'/');
    const QStringView component = name.mid(slash + 1);
    const qsizetype dot = component.lastIndexOf(u'.');
    // Covers both no dot (-1) and a leading dot (0).
    if (dot <= 0) return {};
    return component.mid(dot + 1).toString();
}

QString parentPath(QStringView path) {
    path = withoutTrailingSlashes(path);
    if (path == u"/") return QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0) return {};
    if (slash == 0) return QStringLiteral("/");
    // A doubled slash leaves one behind: "/a//b" is cut to "/a/", then trimmed to "/a".
    return withoutTrailingSlashes(path.left(slash)).toString();
}

bool isSameOrDescendantPath(QStringView path, QStringView folder) {
    if (path == folder) return true;
    if (folder.endsWith(u'/')) return path.startsWith(folder);
    // The size test comes first, which keeps the index in range.
    return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/';
}

QString childPath(const QString &parent, const QString &name) {
    if (parent.isEmpty()) return name;
    return parent.endsWith(u'/') ? parent + name : parent + u'/' + name;
}

std::optional<QString> rebasedPath(const QString &path, const QString &from, const QString &to) {
    if (path == from) return to;
    if (!isSameOrDescendantPath(path, from)) return std::nullopt;
    // Skips the separator too: "/a/b/c" from "/a/b" to "/x" leaves "c" and gives "/x/c".
    const QStringView rest = QStringView(path).mid(from.endsWith(u'/') ? from.size() : from.size() + 1);
    if (to.endsWith(u'/')) return to + rest.toString();
    return to + u'/' + rest.toString();
}

QString joinRemotePath(const QString &base, const QString &relative) {
    qsizetype end = base.size();
    while (end > 0 && base.at(end - 1) == QLatin1Char('/')) --end;
    qsizetype start = 0;
    while (start < relative.size() && relative.at(start) == QLatin1Char('/')) ++start;
    return base.left(end) + QLatin1Char('/') + relative.mid(start);
}
