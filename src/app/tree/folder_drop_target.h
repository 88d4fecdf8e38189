#pragma once

#include <QObject>
#include <QWidget>

class QMimeData;
class SidebarView;

// Folders dragged from other programs onto a sidebar become its window's
// project (openDroppedFolders); files dropped there open in a tab. Tree rows
// dragged over it are refused. While a drag it takes hovers, an overlay
// invites the drop.
class TRVFolderDropTarget : public QObject {
    Q_OBJECT
public:
    explicit TRVFolderDropTarget(SidebarView &sidebar);

    // The overlay; shown only while a drop it takes hovers.
    QWidget *overlay() const { return m_overlay; }
    // Whether the drop is taken: file URLs that are no tree item. A taken
    // drop opens them on a later turn of the event loop.
    bool handleDrop(const QMimeData *data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setTargeted(bool on);

    SidebarView &m_sidebar;
    QWidget *m_overlay = nullptr;
};

// The green dashed panel with "Drop to open the project", inset 6 from its
// parent's edges.
class TRVFolderDropOverlay : public QWidget {
public:
    explicit TRVFolderDropOverlay(QWidget *parent);
    static QString text() { return QStringLiteral("Drop to open the project"); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Puts the folder drop target on the sidebar's scroll area.
TRVFolderDropTarget *attachFolderDropTarget(SidebarView &sidebar);
