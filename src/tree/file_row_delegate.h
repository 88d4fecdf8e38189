#pragma once

#include "publishing/sync_state.h"
#include "tree/tree_row.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

// What a tree row shows besides its entry; the sidebar works it out per row.
struct FileRowFacts {
    bool isSelected = false;
    bool isExpanded = false;
    bool isDirty = false;
    TRVSyncState syncState = TRVSyncState::unknown;
    // The window is connected to its server.
    bool showsSyncStatus = false;
    // The badge is a button that pulls the entry.
    bool hasSyncAction = false;
    // A transfer of this path is running: the spinning badge.
    bool isTransferRunning = false;
};

// A sync badge: a symbol (or "trv.sync.pending", a small dot), its colour and its tooltip.
struct FileRowBadge {
    QString symbol;
    QColor color;
    QString tooltip;
    bool operator==(const FileRowBadge &) const = default;
};

// The badge of a file or a folder in a sync state; `unknown` shows only while connected.
std::optional<FileRowBadge> fileRowBadge(bool isFolder, TRVSyncState state, bool showsSyncStatus);

// Draws the rows of a sidebar tree: from the left a sync badge, a folder's
// chevron, the unsaved dot, the icon and the name, on a green rounded fill
// when selected. Only the rows asked for are painted; the facts of a row are
// read from the sidebar when it is painted.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    using FactsSource = std::function<FileRowFacts(const TreeRow &row)>;
    explicit FileRowDelegate(FactsSource facts, QObject *parent = nullptr);

    // The rotation of spinning badges, in degrees.
    void setSpinnerAngle(qreal degrees) { m_spinnerAngle = degrees; }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the parts of a row at `depth` lie inside the row's rectangle.
    static int contentLeft(qint64 depth) { return 14 + 16 * int(depth); }
    static QRect badgeRect(const QRect &row, qint64 depth);
    static QRect dotRect(const QRect &row, qint64 depth);
    // The tooltip at a point of the row, or none.
    std::optional<QString> toolTip(const TreeRow &row, const QRect &rowRect, const QPoint &at) const;

private:
    FactsSource m_facts;
    qreal m_spinnerAngle = 0;
};
