#pragma once

#include "publishing/sync_state.h"
#include "tree/tree_row.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QRect>
#include <QStaticText>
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
    // A sync walk is running: an unknown state is still being checked.
    bool isCheckingSync = false;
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

// The badge of a file or a folder in a sync state; `unknown` shows only while
// connected, and says it is being checked only while a walk runs.
std::optional<FileRowBadge> fileRowBadge(bool isFolder, TRVSyncState state, bool showsSyncStatus,
                                         bool isCheckingSync = true);

// Draws the rows of a sidebar tree: from the left a sync badge, a folder's
// chevron, the unsaved dot, the icon and the name, on a green rounded fill
// when selected. Only the rows asked for are painted; the facts of a row are
// read from the sidebar when it is painted. A row's changed badge cross-fades
// from the old one over 0.22 s, eased in and out.
class FileRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;

    using FactsSource = std::function<FileRowFacts(const TreeRow &row)>;
    explicit FileRowDelegate(FactsSource facts, QObject *parent = nullptr);

    // How long a changed badge takes to fade from the old one to the new one.
    static constexpr int badgeFadeMs = 220;
    // Whether a row's badge was still fading when it was last drawn.
    bool isFading() const;

    // The row a drag hovers over, which shows the drop highlight; none hides it.
    void setDropTarget(std::optional<QString> path) { m_dropTarget = std::move(path); }
    const std::optional<QString> &dropTarget() const { return m_dropTarget; }
    // The drop highlight over an area: a 2 px green rounded outline, radius 6,
    // inset 8 from the left and right.
    static void paintDropHighlight(QPainter *painter, const QRect &area);

    // The rotation of spinning badges, in degrees.
    void setSpinnerAngle(qreal degrees) { m_spinnerAngle = degrees; }

    // Whether names are elided and laid out once per name and width (the
    // default) or on every paint; both draw the same pixels.
    void setCachesNames(bool caches) { m_cachesNames = caches; }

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

signals:
    // A badge is fading: the rows want painting again.
    void fadeFrame();

private:
    // The badge a row last showed, and the one before it while it fades out.
    struct BadgeFade {
        std::optional<FileRowBadge> shown;
        std::optional<FileRowBadge> previous;
        QElapsedTimer since;
        bool isFading = false;
    };
    // The eased progress of the row's fade towards `badge`, noting a change.
    qreal fadeProgress(const QString &path, const std::optional<FileRowBadge> &badge,
                       std::optional<FileRowBadge> &previous) const;
    void drawBadge(QPainter *painter, const QRect &slot, const FileRowBadge &badge, bool isSelected, qreal dpr) const;

    void scheduleFadeFrame() const;

    // A row's name as shown in `width` pixels, elided in the middle and laid
    // out, or none for a name the painter must lay out itself.
    struct NameKey {
        QString name;
        int width;
        bool semibold;
        bool operator==(const NameKey &) const = default;
        friend size_t qHash(const NameKey &key, size_t seed = 0) {
            return qHashMulti(seed, key.name, key.width, key.semibold);
        }
    };
    static constexpr qsizetype kMaxCachedNames = 4096;
    const QStaticText *shownName(const QString &name, int width, bool semibold) const;

    FactsSource m_facts;
    mutable bool m_frameScheduled = false;
    mutable QHash<QString, BadgeFade> m_fades;
    mutable QHash<NameKey, std::optional<QStaticText>> m_names;
    bool m_cachesNames = true;
    qreal m_spinnerAngle = 0;
    std::optional<QString> m_dropTarget;
};
