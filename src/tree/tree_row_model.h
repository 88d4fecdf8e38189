#pragma once

#include "tree/tree_row.h"

#include <QAbstractListModel>
#include <QString>

#include <optional>

class ProjectTrees;

// The rows of one of a window's trees as a list model for its view. It
// follows the fields the rows are made from and brings itself up to date at
// most once per turn of the event loop, as row insertions, removals and data
// changes, so a view keeps its per-row state across expansion, collapse,
// filtering and renames; only a new root resets it. A row keeps its place
// when its path stays; a row renamed where it stood changes in place. When
// rows change at many places at once (a new sort), the update is one layout
// change in which persistent indexes follow their rows by path.
class TRVTreeRowModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        FileRole = Qt::UserRole + 1, // RemoteFile
        DepthRole,                   // qint64
        PathRole,                    // QString
        ScrollIdRole,                // "l:" or "r:" and the path
        IsFolderRole,                // bool
        IsExpandedRole,              // bool
    };

    TRVTreeRowModel(ProjectTrees &trees, bool isLocal, QObject *parent = nullptr);

    bool isLocal() const { return m_isLocal; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    TreeRow treeRow(int row) const { return TreeRow{*m_rows[row].file, m_rows[row].depth}; }
    // The index of the row with the path, or -1.
    int rowOfPath(const QString &path) const;
    // "l:<path>" or "r:<path>".
    QString scrollId(const QString &path) const;
    // Brings the rows up to date now instead of on the next turn.
    void applyPendingChanges();

private:
    // A row's entry lives in one of the trees' listings, kept here as shared
    // copies (m_sources, or the new ones while an update runs) and never
    // changed: a change of a large tree copies no entry.
    struct Row {
        const RemoteFile *file = nullptr;
        qint64 depth = 0;
        bool expanded = false;
    };
    // The rows of the trees now, with the listings they point into.
    QList<Row> rowsNow(QList<RemoteFileList> &sources) const;
    void scheduleUpdate();
    void update();
    static bool sameRow(const Row &a, const Row &b);
    void applyDiff(const QList<Row> &next, bool reordered);
    void relayout(const QList<Row> &next);
    // More places changed than this: one layout change instead.
    static constexpr qsizetype kMaxStructuralChanges = 16;

    ProjectTrees &m_trees;
    const bool m_isLocal;
    QList<Row> m_rows;
    QList<RemoteFileList> m_sources;
    std::optional<QString> m_root;
    bool m_pending = false;
    // The filter or the sort changed since the last update.
    bool m_orderChanged = false;
    bool m_sortChanged = false;
};
