#include "tree/tree_row_model.h"

#include "platform/plain_text.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

// The positions (into `values`) of a longest strictly increasing subsequence.
std::vector<qsizetype> longestIncreasingRun(const std::vector<qsizetype> &values) {
    std::vector<qsizetype> tails;        // index into values of the tail of each length
    std::vector<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < qsizetype(values.size()); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&](qsizetype tail, qsizetype v) { return values[tail] < v; });
        if (at != tails.begin()) previous[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    std::vector<qsizetype> result(tails.size());
    qsizetype k = tails.empty() ? -1 : tails.back();
    for (qsizetype n = qsizetype(tails.size()) - 1; n >= 0; --n) {
        result[n] = k;
        k = previous[k];
    }
    return result;
}

} // namespace

TRVTreeRowModel::TRVTreeRowModel(ProjectTrees &trees, bool isLocal, QObject *parent)
    : QAbstractListModel(parent), m_trees(trees), m_isLocal(isLocal) {
    connect(&trees, &ProjectTrees::expandedChanged, this, &TRVTreeRowModel::scheduleUpdate);
    if (isLocal) {
        connect(&trees, &ProjectTrees::localChildrenChanged, this, &TRVTreeRowModel::scheduleUpdate);
        const auto reorder = [this] {
            m_orderChanged = true;
            scheduleUpdate();
        };
        connect(&trees, &ProjectTrees::localFilterChanged, this, reorder);
        connect(&trees, &ProjectTrees::localSortChanged, this, [this, reorder] {
            m_sortChanged = true;
            reorder();
        });
        connect(&trees, &ProjectTrees::localRootChanged, this, &TRVTreeRowModel::scheduleUpdate);
    } else {
        connect(&trees, &ProjectTrees::childrenChanged, this, &TRVTreeRowModel::scheduleUpdate);
        connect(&trees, &ProjectTrees::remoteRootChanged, this, &TRVTreeRowModel::scheduleUpdate);
    }
    m_root = isLocal ? trees.localRoot() : trees.remoteRoot();
    m_rows = rowsNow(m_sources);
}

int TRVTreeRowModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant TRVTreeRowModel::data(const QModelIndex &index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row &row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole: return visibleName(row.file->name);
    case FileRole: return QVariant::fromValue(*row.file);
    case DepthRole: return row.depth;
    case PathRole: return row.file->path;
    case ScrollIdRole: return scrollId(row.file->path);
    case IsFolderRole: return row.file->isDirectory;
    case IsExpandedRole: return row.expanded;
    default: return {};
    }
}

QHash<int, QByteArray> TRVTreeRowModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(FileRole, "file");
    names.insert(DepthRole, "depth");
    names.insert(PathRole, "path");
    names.insert(ScrollIdRole, "scrollId");
    names.insert(IsFolderRole, "isFolder");
    names.insert(IsExpandedRole, "isExpanded");
    return names;
}

int TRVTreeRowModel::rowOfPath(const QString &path) const {
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].file->path == path) return i;
    return -1;
}

QString TRVTreeRowModel::scrollId(const QString &path) const {
    return (m_isLocal ? QStringLiteral("l:") : QStringLiteral("r:")) + path;
}

void TRVTreeRowModel::scheduleUpdate() {
    if (m_pending) return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this, [this] { if (m_pending) update(); }, Qt::QueuedConnection);
}

void TRVTreeRowModel::applyPendingChanges() {
    if (m_pending) update();
}

QList<TRVTreeRowModel::Row> TRVTreeRowModel::rowsNow(QList<RemoteFileList> &sources) const {
    const QSet<QString> &open = m_trees.expanded();
    // Room for every listed entry (the rows are some of them): a large
    // folder's rows are not moved again and again as they are added.
    qsizetype listed = 0;
    for (const RemoteFileList &listing : m_isLocal ? m_trees.localChildren() : m_trees.children()) listed += listing.size();
    QList<Row> next;
    next.reserve(std::max(listed, m_rows.size()));
    m_trees.visitRows(m_isLocal, [&](const RemoteFileList &listing, qsizetype index, qint64 depth) {
        if (sources.isEmpty() || sources.constLast().constData() != listing.constData()) sources.append(listing);
        const RemoteFile &file = sources.constLast()[index];
        next.append(Row{&file, depth, file.isDirectory && open.contains(file.path)});
    });
    return next;
}

void TRVTreeRowModel::update() {
    m_pending = false;
    const std::optional<QString> root = m_isLocal ? m_trees.localRoot() : m_trees.remoteRoot();
    QList<RemoteFileList> sources;
    const QList<Row> next = rowsNow(sources);
    const bool reordered = m_orderChanged, resorted = m_sortChanged;
    m_orderChanged = m_sortChanged = false;
    if (root != m_root) {
        beginResetModel();
        m_root = root;
        m_rows = next;
        m_sources = std::move(sources);
        endResetModel();
        return;
    }
    // A new sort moves rows all over: no need to look for the ones that stay.
    if (resorted)
        relayout(next);
    else
        applyDiff(next, reordered);
    // Rows the update kept still point into the old listings: the same rows
    // from the new ones, then the old listings go.
    m_rows = next;
    m_sources = std::move(sources);
}

void TRVTreeRowModel::relayout(const QList<Row> &next) {
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    if (!before.isEmpty()) {
        QHash<QString, int> rowOf;
        rowOf.reserve(next.size());
        for (int j = int(next.size()) - 1; j >= 0; --j) rowOf.insert(next[j].file->path, j);
        after.reserve(before.size());
        for (const QModelIndex &index : before) {
            const auto it = rowOf.constFind(m_rows[index.row()].file->path);
            after.append(it == rowOf.cend() ? QModelIndex() : this->index(*it));
        }
    }
    m_rows = next;
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {
// Strings copied from one another share their data: equal without a look.
inline bool sameText(const QString &a, const QString &b) { return a.isSharedWith(b) || a == b; }
} // namespace

bool TRVTreeRowModel::sameRow(const Row &a, const Row &b) {
    if (a.expanded != b.expanded || a.depth != b.depth) return false;
    if (a.file == b.file) return true;
    const RemoteFile &x = *a.file, &y = *b.file;
    return x.isDirectory == y.isDirectory &&
           x.size == y.size && x.nameIsExact == y.nameIsExact && x.isLink == y.isLink && sameText(x.path, y.path) &&
           sameText(x.name, y.name) && x.modified == y.modified;
}

void TRVTreeRowModel::applyDiff(const QList<Row> &next, bool reordered) {
    const qsizetype n = m_rows.size(), m = next.size();
    qsizetype prefix = 0;
    while (prefix < n && prefix < m && sameText(m_rows[prefix].file->path, next[prefix].file->path)) ++prefix;
    qsizetype suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           sameText(m_rows[n - 1 - suffix].file->path, next[m - 1 - suffix].file->path))
        ++suffix;

    // Rows of the middle that keep their place: the longest run, in both
    // orders, of rows whose path stays.
    std::vector<std::pair<qsizetype, qsizetype>> kept; // (old, new)
    qsizetype matched = 0;
    if (n - prefix - suffix > 0 && m - prefix - suffix > 0) {
        QHash<QString, qsizetype> newIndex;
        newIndex.reserve(m - prefix - suffix);
        for (qsizetype j = prefix; j < m - suffix; ++j) newIndex.insert(next[j].file->path, j);
        std::vector<qsizetype> olds, news;
        for (qsizetype i = prefix; i < n - suffix; ++i) {
            const auto it = newIndex.constFind(m_rows[i].file->path);
            if (it == newIndex.cend()) continue;
            olds.push_back(i);
            news.push_back(*it);
        }
        for (qsizetype k : longestIncreasingRun(news)) kept.emplace_back(olds[k], news[k]);
        matched = qsizetype(olds.size());
    }
    // Rows that stay but change places (a new sort) are moved in one layout
    // change, so they keep their indexes.
    if (matched > qsizetype(kept.size())) {
        relayout(next);
        return;
    }
    kept.insert(kept.begin(), std::make_pair(prefix - 1, prefix - 1));
    kept.emplace_back(n - suffix, m - suffix);
    // Rows moved or shown all over the tree (a new sort, a filter change of a
    // large tree): one layout change, rows followed by their paths, instead
    // of a removal and an insertion per place, each moving every row below.
    qsizetype gaps = 0;
    for (size_t g = 0; g + 1 < kept.size(); ++g)
        if (kept[g + 1].first - kept[g].first > 1 || kept[g + 1].second - kept[g].second > 1) ++gaps;
    if (gaps > kMaxStructuralChanges) {
        relayout(next);
        return;
    }
    // The gaps between kept rows, bottom up: removals, insertions, and rows
    // replaced where they stood (same depth and folder: a rename).
    for (qsizetype g = qsizetype(kept.size()) - 2; g >= 0; --g) {
        const qsizetype oldStart = kept[g].first + 1, removed = kept[g + 1].first - oldStart;
        const qsizetype newStart = kept[g].second + 1, inserted = kept[g + 1].second - newStart;
        if (removed == 0 && inserted == 0) continue;
        // (Only a new listing renames; a filter or sort change never does.)
        qsizetype replaced = 0;
        while (!reordered && replaced < removed && replaced < inserted) {
            const Row &was = m_rows[oldStart + replaced], &is = next[newStart + replaced];
            if (was.depth != is.depth || parentPath(was.file->path) != parentPath(is.file->path)) break;
            ++replaced;
        }
        if (replaced > 0) {
            for (qsizetype k = 0; k < replaced; ++k) m_rows[oldStart + k] = next[newStart + k];
            emit dataChanged(index(int(oldStart)), index(int(oldStart + replaced - 1)));
        }
        if (removed > replaced) {
            beginRemoveRows({}, int(oldStart + replaced), int(oldStart + removed - 1));
            m_rows.remove(oldStart + replaced, removed - replaced);
            endRemoveRows();
        }
        if (inserted > replaced) {
            beginInsertRows({}, int(oldStart + replaced), int(oldStart + inserted - 1));
            m_rows.insert(oldStart + replaced, inserted - replaced, Row{});
            for (qsizetype k = replaced; k < inserted; ++k) m_rows[oldStart + k] = next[newStart + k];
            endInsertRows();
        }
    }
    // Rows that kept their place but changed (an open folder, a new size or date).
    qsizetype runStart = -1;
    for (qsizetype j = 0; j <= m; ++j) {
        const bool differs = j < m && !sameRow(m_rows[j], next[j]);
        if (differs) {
            m_rows[j] = next[j];
            if (runStart < 0) runStart = j;
        } else if (runStart >= 0) {
            emit dataChanged(index(int(runStart)), index(int(j - 1)));
            runStart = -1;
        }
    }
}
