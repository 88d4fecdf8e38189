#pragma once

#include "transfer/remote_file.h"

#include <QList>
#include <QMetaType>

// One visible row of a tree: an entry and its nesting level (0 directly
// inside the tree's root). A row's identity is its entry's path.
struct TreeRow {
    RemoteFile file;
    qint64 depth = 0;
    bool operator==(const TreeRow &) const = default;
};

inline size_t qHash(const TreeRow &row, size_t seed = 0) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, row.file);
    return combine(seed, row.depth);
}

using TreeRowList = QList<TreeRow>;

// The item a keyboard operation moved to or acted on, for the view to reveal.
struct TRVTreeMove {
    RemoteFile file;
    bool isLocal = true;
    bool operator==(const TRVTreeMove &) const = default;
};

// The rows of one tree and its current row, as the keyboard operations see them.
struct TRVTreeNavigation {
    TreeRowList rows;
    bool isLocal = true;
    // The first row whose path is the current path; 0 when there is none.
    qsizetype index = 0;
    bool hasNoCurrentRow = true;
};

// The folder last selected in one of the trees.
struct TRVFolderSelection {
    QString path;
    bool isLocal = true;
    bool operator==(const TRVFolderSelection &) const = default;
};
