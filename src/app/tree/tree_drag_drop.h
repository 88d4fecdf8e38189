#pragma once

#include "transfer/remote_file.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

class AppState;
class QDropEvent;
class QMimeData;
class QWidget;
class SidebarView;

// Dragging rows of the project tree onto its folders (move, or copy with
// Ctrl) and dropping files from other programs onto it (imported there).

// The format a dragged tree item carries: its path in UTF-8.
inline constexpr char kTreeItemMimeType[] = "application/x-it.ferrowick.tree-item";

// The path of the tree item whose drag began last in this process; never cleared.
const std::optional<QString> &activeTreeDragPath();
void setActiveTreeDragPath(const QString &path);

// What a drag of one row carries: the file's URL and the tree-item path.
QMimeData *makeTreeItemMimeData(const RemoteFile &item);
// Whether the drag's data carries a tree item.
bool isTreeItemDragActive(const QMimeData *data);
// Whether the last tree drag may land in `targetDir`: not into its own
// folder, onto itself or into its own subtree.
bool acceptsActiveDrag(const QString &targetDir);

// Carries out a drop into `targetDir` on a later turn of the event loop; false
// when the drop is refused. A tree item counts only when `fromThisApplication`
// (another program may offer the same format naming any file): it is moved,
// or copied with Ctrl. Anything else is an outside drop: its local files are
// imported (moved, copied with Ctrl); folders alone open as the project.
bool performTreeDrop(AppState &state, const QString &targetDir, const QMimeData *data, bool fromThisApplication,
                     Qt::KeyboardModifiers modifiers);

// Answers a hovering drag or a drop: taken with the copy action (the source
// never deletes anything; a move is the target's own to make), else refused.
void answerDropEvent(QDropEvent *event, bool taken);

// The drag source and drop targets of a sidebar's project tree: its rows,
// and their background, the project folder: the rest of the tree's section
// (its header, the empty-folder text) and the filler below it.
class TRVTreeDragDrop : public QObject {
    Q_OBJECT
public:
    explicit TRVTreeDragDrop(SidebarView &sidebar);

    // The object that started the drag of a drop event, or null for a drag
    // from another program (Qt's source(); tests stand in for a drag of ours).
    std::function<QObject *(const QDropEvent &)> dragSource;

    // The folder a drop at a point of the project tree's viewport lands in:
    // a folder row's own path, a file row's folder, else the project folder.
    std::optional<QString> targetDirAt(const QPoint &viewportPos) const;
    // Whether a background widget shows the highlight.
    bool isBackgroundTargeted(QWidget *background) const { return m_targeted.contains(background); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleTreeEvent(QEvent *event);
    bool handleBackgroundEvent(QWidget *background, QEvent *event);
    // The drag and drop events of a target: the folder a point drops into,
    // and the highlight shown at a point (none hides it).
    bool handleDropEvent(QEvent *event, const std::function<std::optional<QString>(const QPoint &)> &dirAt,
                         const std::function<void(const std::optional<QPoint> &)> &highlight);
    void startDrag(const RemoteFile &file);
    void setRowHighlight(std::optional<QString> path);
    void setBackgroundHighlight(QWidget *background, bool on);

    SidebarView &m_sidebar;
    std::optional<QPoint> m_pressAt;
    std::optional<RemoteFile> m_pressed;
    QList<QWidget *> m_backgrounds;
    QSet<QWidget *> m_targeted;
};

// Puts the drag source and the drop targets on the sidebar's project tree.
TRVTreeDragDrop *attachTreeDragDrop(SidebarView &sidebar);
