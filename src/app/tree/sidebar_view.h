#pragma once

#include "app/tree/file_row_delegate.h"
#include "transfer/connection_config.h"
#include "tree/project_trees.h"
#include "tree/tree_row.h"

#include <QPointer>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class ConnectionRow;
class QLabel;
class QListView;
class QMenu;
class QScrollArea;
class QToolButton;
class QVariantAnimation;
class QVBoxLayout;
class SectionHeader;
class TRVTreeRowModel;

// The left column of a project window, drawn from the window's model: the
// project header, the saved connections, the server tree while a connection
// is active, the local tree with its new, filter and connection controls,
// "Open Local Folder…" without a project, and the filler below. Rows are
// selected and opened by clicks; the arrow keys, Return and Delete act while
// the column holds the focus. It keeps no model of its own.
//
// Hooks for the tree's context menu and drag and drop, which their own files
// attach when the view is made: rowContextMenuRequested per row of either
// tree (app/tree/file_context_menu); the drag source and drop targets on
// treeView(true)->viewport() (the row under the pointer by rowAt) and on
// filler() (app/tree/tree_drag_drop); the folder drop on scrollArea()->viewport()
// (app/tree/folder_drop_target).
class SidebarView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarView(AppState &state, QWidget *parent = nullptr);
    ~SidebarView() override;

    AppState &state() const { return m_state; }
    QScrollArea *scrollArea() const { return m_scroll; }
    QListView *treeView(bool isLocal) const { return isLocal ? m_localTree : m_serverTree; }
    TRVTreeRowModel *rowModel(bool isLocal) const { return isLocal ? m_localRows : m_serverRows; }
    QWidget *filler() const { return m_filler; }
    // The project tree's section: its header, the empty-folder text and the rows.
    QWidget *localSection() const { return m_local; }
    QWidget *projectHeader() const { return m_header; }
    SectionHeader *connectionsHeader() const { return m_connectionsHeader; }
    SectionHeader *serverHeader() const { return m_serverHeader; }
    SectionHeader *localHeader() const { return m_localHeader; }
    QToolButton *newConnectionButton() const { return m_newConnection; }
    QToolButton *filterButton() const { return m_filterButton; }
    QToolButton *connectionButton() const { return m_connectionButton; }
    QLabel *portLabel() const { return m_portLabel; }
    QWidget *openFolderButton() const { return m_openFolder; }
    QList<ConnectionRow *> connectionRows() const;
    // Whether the column holds the keyboard focus.
    bool isTreeFocused() const;

    // The row at a point of a tree's viewport, or none.
    std::optional<TreeRow> rowAt(bool isLocal, const QPoint &viewportPos) const;
    // What a row shows besides its entry.
    FileRowFacts rowFacts(const TreeRow &row, bool isLocal) const;
    bool isRowSelected(const RemoteFile &file, bool isLocal) const;

    // A click on a row (Ctrl toggles, Shift extends, else selects and opens;
    // Alt or the middle button opens in a new tab).
    void clickRow(const RemoteFile &file, bool isLocal, Qt::KeyboardModifiers modifiers, bool middleButton = false);
    // Scrolls the row of the move into view, as little as it takes.
    void reveal(const TRVTreeMove &move);
    // The key handlers; true when the key was handled.
    bool handleKey(int key);

    // The header's path: the folder's path without a leading "/home/".
    static QString shownProjectPath(const QString &path);

    // Menus as they open now.
    // The New menu's items, into the folder given or else the new-file target.
    void fillNewMenu(QMenu *menu, const std::optional<QString> &folder);
    void fillFilterMenu(QMenu *menu);
    QMenu *makeBackgroundMenu(QWidget *parent);
    QMenu *makeConnectionMenu(const ConnectionConfig &connection, QWidget *parent);

    // What a local row remembers of its hover preview while it stays in the
    // tree: the picture (loaded at most once), the loading flag, why no
    // picture can be shown, and the token that owns the shared preview window.
    struct HoverState {
        std::optional<QImage> thumbnail;
        bool isLoadingThumbnail = false;
        std::optional<QString> unavailableReason;
        bool showPreview = false;
        QUuid previewToken = QUuid::createUuid();
        // Set to cancel the running load.
        std::shared_ptr<bool> hoverTaskCancelled;
    };
    const QHash<QString, HoverState> &hoverStates() const { return m_hover; }
    // Makes a local row's picture (the trees' thumbnail loader unless a test puts in its own).
    std::function<QCoro::Task<ProjectTrees::ThumbnailResult>(RemoteFile)> thumbnailLoader;
    // The pointer entered or left a local row.
    void handleHover(const RemoteFile &file, bool entering);

signals:
    // The connection sheet, for a connection or for a new one.
    void connectionSheetRequested(const std::optional<ConnectionConfig> &connection);
    // A right-click on a row.
    void rowContextMenuRequested(const RemoteFile &file, bool isLocal, const QPoint &globalPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListView *makeTree(bool isLocal);
    // Runs an action of the window in a task that nobody awaits; its failure
    // goes to the window's error text, and it never runs once the window has gone.
    void startTask(std::function<QCoro::Task<>(AppState &)> action);
    void updateSections();
    void updateConnections();
    void updateTreeHeight(bool isLocal);
    void updateRunningTransfers();
    void repaintRows();
    void repaintSpinningRows();
    void openAfterMove(const TRVTreeMove &move);
    void startOpen(const RemoteFile &file, bool isLocal, bool newTab);
    void connectTo(const ConnectionConfig &connection);
    void runNewFile(const QString &folder);
    void runNewFolder(const QString &folder);
    void openProjectFolder(bool reveal);
    bool handleRowPress(bool isLocal, QMouseEvent *event);
    void updateDirtyPaths();
    void updatePreview(const RemoteFile &file);
    void hoverAt(const std::optional<TreeRow> &row);
    void forgetHoverStatesOfGoneRows();

    AppState &m_state;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_header = nullptr;
    QWidget *m_connections = nullptr;
    SectionHeader *m_connectionsHeader = nullptr;
    QToolButton *m_newConnection = nullptr;
    QLabel *m_noConnections = nullptr;
    QWidget *m_connectionList = nullptr;
    QVBoxLayout *m_connectionLayout = nullptr;
    QWidget *m_server = nullptr;
    SectionHeader *m_serverHeader = nullptr;
    QToolButton *m_refresh = nullptr;
    QWidget *m_busy = nullptr;
    QListView *m_serverTree = nullptr;
    TRVTreeRowModel *m_serverRows = nullptr;
    QWidget *m_local = nullptr;
    SectionHeader *m_localHeader = nullptr;
    QLabel *m_portLabel = nullptr;
    QToolButton *m_newMenu = nullptr;
    QToolButton *m_filterButton = nullptr;
    QToolButton *m_connectionButton = nullptr;
    QLabel *m_emptyFolder = nullptr;
    QListView *m_localTree = nullptr;
    TRVTreeRowModel *m_localRows = nullptr;
    QWidget *m_openFolder = nullptr;
    QWidget *m_filler = nullptr;
    FileRowDelegate *m_delegate[2] = {nullptr, nullptr};
    QSet<QString> m_runningPaths;
    QSet<QString> m_dirtyLocal;
    QSet<QString> m_dirtyRemote;
    QVariantAnimation *m_spinner = nullptr;
    QHash<QString, HoverState> m_hover;
    std::optional<RemoteFile> m_hovered;
};
