#pragma once

#include <QString>

// Moving an item to the freedesktop Trash (over QFile::moveToTrash).

struct TrashOutcome {
    // True when the item now lies in a trash's files/ folder.
    bool moved = false;
    // Where it went, when moved.
    QString pathInTrash;
    // Why the Trash refused it, when not moved (a whole sentence).
    QString reason;
};

// Moves the file, folder or link at `path` (a link itself, never its target)
// to the Trash. The user's data folder is made first (0700) when missing, so
// the home trash has somewhere to live; a move that didn't end in a trash's
// files/ folder is undone and reported as refused.
TrashOutcome moveToTrash(const QString &path);
