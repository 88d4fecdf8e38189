#pragma once

#include "tree/tree_paths.h"

#include <QSet>
#include <QString>

// Forgetting what a map or set holds on an item and everything under it.

// Erases every key at or under `path`; true when any went.
template <typename Map>
bool eraseKeysAtOrUnder(Map &map, const QString &path) {
    bool removed = false;
    for (auto it = map.begin(); it != map.end();) {
        if (isSameOrDescendantPath(it.key(), path)) {
            it = map.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

// Erases every path at or under `path`; true when any went.
inline bool erasePathsAtOrUnder(QSet<QString> &paths, const QString &path) {
    return paths.removeIf([&](const QString &p) { return isSameOrDescendantPath(p, path); }) > 0;
}
