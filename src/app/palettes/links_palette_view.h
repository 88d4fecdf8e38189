#pragma once

#include "app/palettes/palette_roots.h"
#include "palettes/links_palette_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>
#include <QWidget>

class AppState;
class QAction;
class QListView;
class QMenu;
class QToolButton;
class TRVPaletteFooter;

// The rows of the Projects palette for its list view: a copy of the items,
// taken anew whenever the palette's model changes.
class TRVLinksListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit TRVLinksListModel(TRVLinksPaletteModel &palette, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QList<TRVLinkItem> &items() const { return m_items; }
    const TRVLinkItem *item(const QModelIndex &index) const;
    TRVLinksPaletteModel &palette() const { return m_palette; }
    void reload();

private:
    TRVLinksPaletteModel &m_palette;
    QList<TRVLinkItem> m_items;
};

// Draws one project row: the folder, the name, status and path, the globe,
// the "open" capsule and the status icon, on the accent colour when selected.
class TRVLinksRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TRVLinksRowDelegate(TRVLinksListModel &rows, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Where the globe and the status icon of a row drawn in `rect` with the
    // list's font sit (whether drawn or not).
    static QRect globeRect(const QRect &rect, const TRVLinkItem &item, const QFont &font);
    static QRect statusIconRect(const QRect &rect, const TRVLinkItem &item, const QFont &font);

private:
    TRVLinksListModel &m_rows;
};

// The Projects palette's content: the list of linked projects and the footer
// with the count and three buttons. Its options menu holds "New Connection…",
// "Open Local Folder…" and the selected project's entries.
class TRVLinksPaletteView : public QWidget, public TRVPaletteContent {
    Q_OBJECT
public:
    explicit TRVLinksPaletteView(AppState &state, QWidget *parent = nullptr);
    ~TRVLinksPaletteView() override;

    TRVLinksPaletteModel &model() const { return *m_model; }
    QListView *list() const { return m_list; }
    TRVPaletteFooter *footer() const { return m_footer; }
    QToolButton *newConnectionButton() const { return m_newConnection; }
    QToolButton *linkFolderButton() const { return m_linkFolder; }
    QToolButton *connectionButton() const { return m_editConnection; }

    QList<QAction *> paletteMenuActions() override;
    // The entries of a row's context menu, for that item, owned by `owner`.
    QList<QAction *> itemActions(const TRVLinkItem &item, QObject *owner);
    // The context menu of the row at the list's viewport point, filled; none off the rows.
    QMenu *makeItemMenu(const QPoint &at);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showItemMenu(const QPoint &at);

    TRVLinksPaletteModel *m_model;
    TRVLinksListModel *m_rows;
    QListView *m_list;
    TRVPaletteFooter *m_footer;
    QToolButton *m_newConnection;
    QToolButton *m_linkFolder;
    QToolButton *m_editConnection;
    QList<QAction *> m_menuActions;
};

// The root the palette manager shows for "Links": the list for the main
// window's model (270 wide, at least 180 and ideally 320 high), or
// "App state unavailable" without one.
class TRVLinksPaletteRoot : public TRVStatefulPaletteBody {
    Q_OBJECT
public:
    explicit TRVLinksPaletteRoot(AppState *state, QWidget *parent = nullptr);

    // The list, or none while the text shows.
    TRVLinksPaletteView *view() const;
};

QWidget *makeLinksPaletteRoot(AppState *state);
