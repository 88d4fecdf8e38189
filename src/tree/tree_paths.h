#pragma once

#include <QString>

// Whether `path` equals `ancestor` or lies below it, compared as text without
// cleaning either: "a/b" is under "a", "ab.html" is not.
inline bool isSameOrDescendantPath(const QString &path, const QString &ancestor) {
    if (path == ancestor) return true;
    if (ancestor.isEmpty()) return false;
    if (ancestor.endsWith(QLatin1Char('/'))) return path.startsWith(ancestor);
    return path.size() > ancestor.size() && path.startsWith(ancestor) && path.at(ancestor.size()) == QLatin1Char('/');
}
