/*
 * Shows the linked projects as a custom-painted list with a footer of buttons and context menus.
 * The palette model holds the data and the selection; the list model keeps a copy of its items,
 * which refresh renews whenever the palette model reports a change. Clicks, buttons and menu
 * actions call the palette model and don't touch the rows themselves, so what is on screen follows
 * from its next change signal. Painting and tooltips share a single row layout function, which
 * keeps the hover areas where the pieces are drawn.
 */
#include "app/palettes/links_palette_view.h"

#include "app/palettes/palette_chrome.h"
#include "app/common/main_windows.h"
#include "app/common/role_menu.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "state/links_palette_binding.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const QColor &linksOrange() {
    static const QColor orange(0xFF, 0x95, 0x00);
    return orange;
}

// Starts from the view's font, so the family stays and only size and weight change.
QFont linksFont(const QFont &base, qreal points, bool bold = false) {
    QFont font = base;
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The pieces of a row, laid out in its rectangle.
struct LinksRowLayout {
    QRect folder;
    QRect text;
    QRect globe;
    QRect badge;
    // Stays a null rectangle when the row has no status icon.
    QRect statusIcon;
    QString statusSymbol;
    // Zero means no icon; the layout and the painting both test this rather than the symbol.
    int statusSize = 0;
};

QString linksStatusSymbol(const TRVLinkItem &item, int *size) {
    // A warning wins over a badge: an item with both shows the triangle, though its badge is still
    // drawn.
    if (item.warning) {
        *size = 11;
        return QStringLiteral("exclamationmark.triangle.fill");
    }
    if (item.badge) {
        *size = 10;
        return QStringLiteral("checkmark");
    }
    *size = 0;
    return {};
}

// Places the folder at the left, then works inwards from the right edge through status icon, badge
// and globe, with 8 between them; the text gets what is left. For a row 270 wide at x 0 with
// neither warning nor badge, the inner area runs from 8 to 262, the globe starts at 250 and the
// text spans 46 to 242, so 196. With a warning but no badge, the icon takes 11 and a gap of 8,
// which leaves 177.
LinksRowLayout linksLayoutRow(const QRect &rect, const TRVLinkItem &item, const QFont &base) {
    LinksRowLayout out;
    const QRect inner = rect.adjusted(8, 4, -8, -4);
    const int middle = inner.center().y();
    out.folder = QRect(inner.left(), middle - 15, 30, 30);
    // QRect::right() is the last pixel inside the rectangle; adding 1 gives the edge just past it,
    // so widths can be subtracted directly.
    int right = inner.right() + 1;
    out.statusSymbol = linksStatusSymbol(item, &out.statusSize);
    if (out.statusSize > 0) {
        out.statusIcon = QRect(right - out.statusSize, middle - out.statusSize / 2, out.statusSize, out.statusSize);
        right = out.statusIcon.left() - 8;
    }
    if (item.badge) {
        const QFontMetrics metrics(linksFont(base, 8));
        // The 8 extra pixels leave 4 on each side of the centred badge text.
        const int width = metrics.horizontalAdvance(*item.badge) + 8;
        const int height = metrics.height() + 2;
        out.badge = QRect(right - width, middle - height / 2, width, height);
        right = out.badge.left() - 8;
    }
    // The globe's place is kept even when the item has no connection, so the text width doesn't
    // depend on it.
    out.globe = QRect(right - 12, middle - 6, 12, 12);
    right = out.globe.left() - 8;
    const int left = out.folder.right() + 1 + 8;
    // In a very narrow row the left end can pass the right one; the width then stays at 0 instead
    // of going negative.
    out.text = QRect(left, inner.top(), std::max(0, right - left), inner.height());
    return out;
}

int linksTextHeight(const TRVLinkItem &item, const QFont &base) {
    // Must add up the same lines and 1-pixel gaps that paint steps through, or the block is no
    // longer centred. The name is measured in bold for an open project, as it is drawn.
    int height = QFontMetrics(linksFont(base, 12, item.isOpen)).height() + 1 + QFontMetrics(linksFont(base, 9)).height();
    if (!item.path.isEmpty()) height += 1 + QFontMetrics(linksFont(base, 9)).height();
    return height;
}

QToolButton *linksFooterButton(const QString &symbol, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(TRVIcons::icon(symbol, TRVTheme::secondaryText(), 14));
    button->setObjectName(QStringLiteral("linksButton.") + symbol);
    return button;
}

const QString kLinksNewConnectionHelp = QStringLiteral("Open a project folder first: a connection belongs to a project.");

} // namespace

// ---- Rows ----

TRVLinksListModel::TRVLinksListModel(TRVLinksPaletteModel &palette, QObject *parent)
    : QAbstractListModel(parent), m_palette(palette), m_items(palette.items()) {}

// A flat list: rows have no children, so a valid parent gives 0.
int TRVLinksListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_items.size()); }

QVariant TRVLinksListModel::data(const QModelIndex &index, int role) const {
    const TRVLinkItem *row = item(index);
    if (!row) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row->name;
    return {};
}

// The pointer leads into m_items and is good only until the next reload. Null for an invalid or
// outdated index, which the callers check.
const TRVLinkItem *TRVLinksListModel::item(const QModelIndex &index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size()) return nullptr;
    return &m_items[index.row()];
}

void TRVLinksListModel::reload() {
    QList<TRVLinkItem> items = m_palette.items();
    // Only the counts are compared. Other items in the same number still reach the screen, because
    // the whole range is announced as changed.
    if (items.size() == m_items.size()) {
        // Same number of rows: the rows are redrawn in place, keeping the scroll position.
        m_items = std::move(items);
        // With no rows there is no last index to name, and nothing to redraw.
        if (!m_items.isEmpty()) emit dataChanged(index(0), index(int(m_items.size()) - 1));
        return;
    }
    // The items are swapped between the two reset calls, so the view drops its old indexes before
    // it reads the new rows.
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
}

TRVLinksRowDelegate::TRVLinksRowDelegate(TRVLinksListModel &rows, QObject *parent)
    : QStyledItemDelegate(parent), m_rows(rows) {}

QSize TRVLinksRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const TRVLinkItem *item = m_rows.item(index);
    if (!item) return {};
    // Before the view has a width, 270 stands in, the same width the palette root asks for. The
    // height is at least the 30 of the folder tile, plus 4 above and below: a text block of 20
    // gives 38, one of 40 gives 48.
    return QSize(option.rect.width() > 0 ? option.rect.width() : 270,
                 std::max(30, linksTextHeight(*item, option.font)) + 8);
}

QRect TRVLinksRowDelegate::globeRect(const QRect &rect, const TRVLinkItem &item, const QFont &font) {
    return linksLayoutRow(rect, item, font).globe;
}

QRect TRVLinksRowDelegate::statusIconRect(const QRect &rect, const TRVLinkItem &item, const QFont &font) {
    return linksLayoutRow(rect, item, font).statusIcon;
}

void TRVLinksRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const TRVLinkItem *item = m_rows.item(index);
    if (!item) return;
    const QFont &base = option.font;
    const LinksRowLayout row = linksLayoutRow(option.rect, *item, base);
    // Icons are rendered for the device's pixel ratio so that they stay sharp on scaled screens.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The list's own selection is switched off, so the highlight comes from the palette model's
    // selected ID.
    if (m_rows.palette().selectedID() == item->id) painter->fillRect(option.rect, TRVTheme::accent25());

    const int folderSize = 18;
    // QRect::center() rounds down for even sizes, hence the + 1. In a tile from 8 to 37 the centre
    // is 22, and the 18-pixel icon starts at 14, which leaves 6 on both sides.
    painter->drawPixmap(QRect(row.folder.center().x() - folderSize / 2 + 1, row.folder.center().y() - folderSize / 2 + 1,
                              folderSize, folderSize),
                        TRVIcons::pixmap(QStringLiteral("folder"), TRVTheme::accent(), folderSize, ratio));

    // The text column, centred as a block.
    const QFont nameFont = linksFont(base, 12, item->isOpen);
    const QFont smallFont = linksFont(base, 9);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);
    // Centred with the height of this item's own lines, so a row without a path has its two lines
    // in the middle.
    int y = row.text.center().y() - linksTextHeight(*item, base) / 2;
    const QColor primary = option.palette.color(QPalette::Text);
    const QColor secondary = TRVTheme::secondaryText();
    painter->setFont(nameFont);
    painter->setPen(primary);
    painter->drawText(QRect(row.text.left(), y, row.text.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(item->name, Qt::ElideRight, row.text.width()));
    y += nameMetrics.height() + 1;
    painter->setFont(smallFont);
    painter->setPen(item->warning ? linksOrange() : secondary);
    painter->drawText(QRect(row.text.left(), y, row.text.width(), smallMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(item->status, Qt::ElideRight, row.text.width()));
    y += smallMetrics.height() + 1;
    if (!item->path.isEmpty()) {
        painter->setPen(secondary);
        // Cut on the left, unlike the name, so the last folders of a long path stay readable.
        painter->drawText(QRect(row.text.left(), y, row.text.width(), smallMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, smallMetrics.elidedText(item->path, Qt::ElideLeft, row.text.width()));
    }

    // The slot is 12 wide and the icon 11, so the rectangle is trimmed by 1 to avoid stretching
    // it.
    if (item->hasConnection)
        painter->drawPixmap(row.globe.adjusted(0, 0, -1, -1),
                            TRVIcons::pixmap(QStringLiteral("globe"), secondary, 11, ratio));
    if (item->badge) {
        QColor fill = secondary;
        fill.setAlphaF(0.18f);
        QPainterPath capsule;
        // A radius of half the height turns the short sides into half circles.
        capsule.addRoundedRect(QRectF(row.badge), row.badge.height() / 2.0, row.badge.height() / 2.0);
        painter->fillPath(capsule, fill);
        painter->setFont(linksFont(base, 8));
        painter->setPen(secondary);
        painter->drawText(row.badge, Qt::AlignCenter, *item->badge);
    }
    if (row.statusSize > 0)
        painter->drawPixmap(row.statusIcon, TRVIcons::pixmap(row.statusSymbol, item->warning ? linksOrange() : secondary,
                                                             row.statusSize, ratio));
    // The view uses the same painter for the rows that follow, so pen, font and render hint must
    // not leak out.
    painter->restore();
}

// Tries the globe first, then text that was cut off; elsewhere it hides an open tooltip and
// ignores the event. The pointer position and the row rectangle are both in viewport coordinates,
// so they compare directly.
bool TRVLinksRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                    const QModelIndex &index) {
    const TRVLinkItem *item = m_rows.item(index);
    if (event && item && item->hasConnection && linksLayoutRow(option.rect, *item, option.font).globe.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("This project has an FTP connection"), view);
        return true;
    }
    // A name or path cut in its row is whole here.
    if (event && item && event->type() == QEvent::ToolTip) {
        const LinksRowLayout row = linksLayoutRow(option.rect, *item, option.font);
        // Measured with the fonts paint uses; with other fonts the tooltip would appear for text
        // that fits, or stay away for text that was cut.
        const QFontMetrics names(linksFont(option.font, 12, item->isOpen));
        const QFontMetrics small(linksFont(option.font, 9));
        if (row.text.contains(event->pos()) && (names.horizontalAdvance(item->name) > row.text.width() ||
                                                small.horizontalAdvance(item->path) > row.text.width())) {
            // The rectangle makes the tooltip vanish once the pointer leaves this row's text.
            QToolTip::showText(event->globalPos(), plainToolTip(item->name + QLatin1Char('\n') + item->path), view,
                               row.text);
            return true;
        }
    }
    QToolTip::hideText();
    if (event) event->ignore();
    return false;
}

// ---- The palette ----

TRVLinksPaletteView::TRVLinksPaletteView(AppState &state, QWidget *parent)
    : QWidget(parent), m_model(new TRVLinksPaletteModel(linksPaletteWindow(state), this)) {
    setObjectName(QStringLiteral("linksPalette"));
    connect(&TRVProjectWindowsNotice::shared(), &TRVProjectWindowsNotice::windowsChanged, m_model,
            &TRVLinksPaletteModel::projectWindowsChanged);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Holds a reference to the palette model, and the delegate holds one to these rows, so the
    // three have to be created in this order.
    m_rows = new TRVLinksListModel(*m_model, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("linksList"));
    m_list->setModel(m_rows);
    m_list->setItemDelegate(new TRVLinksRowDelegate(*m_rows, m_list));
    // Clicks are still reported without a Qt selection; they go to the palette model, which holds
    // the selected item.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMouseTracking(true);
    m_list->setSpacing(0);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(m_list, 1);

    auto *buttons = new QWidget(this);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    m_newConnection = linksFooterButton(QStringLiteral("plus"), buttons);
    m_linkFolder = linksFooterButton(QStringLiteral("folder.badge.plus"), buttons);
    m_linkFolder->setToolTip(QStringLiteral("Open Local Folder…"));
    m_editConnection = linksFooterButton(QStringLiteral("gearshape"), buttons);
    for (QToolButton *button : {m_newConnection, m_linkFolder, m_editConnection}) row->addWidget(button);
    m_footer = new TRVPaletteFooter(buttons, this);
    column->addWidget(m_footer);

    connect(m_newConnection, &QToolButton::clicked, this, [this] { m_model->requestNewConnection(); });
    connect(m_linkFolder, &QToolButton::clicked, this, [this] { m_model->linkFolder(); });
    connect(m_editConnection, &QToolButton::clicked, this, [this] { m_model->editSelectedConnection(); });
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (const TRVLinkItem *item = m_rows->item(index)) m_model->select(*item);
    });
    connect(m_list, &QListView::doubleClicked, this, [this](const QModelIndex &index) {
        // A copy is passed, because a change signal during the call would make refresh replace the
        // items this pointer leads into.
        if (const TRVLinkItem *item = m_rows->item(index)) m_model->openInNewWindow(TRVLinkItem(*item));
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &TRVLinksPaletteView::showItemMenu);
    connect(m_model, &TRVLinksPaletteModel::changed, this, &TRVLinksPaletteView::refresh);
    // The first fill, once all widgets it touches exist.
    refresh();
}

TRVLinksPaletteView::~TRVLinksPaletteView() = default;

void TRVLinksPaletteView::refresh() {
    m_rows->reload();
    // The highlight depends on the palette model and not on the row data, so the whole viewport is
    // repainted whatever reload announced.
    m_list->viewport()->update();
    m_footer->setCount(m_model->countText());
    const bool canCreate = m_model->canRequestNewConnection();
    m_newConnection->setEnabled(canCreate);
    // While the button is disabled, its tooltip gives the reason instead of the command's name.
    m_newConnection->setToolTip(canCreate ? QStringLiteral("New Connection…") : kLinksNewConnectionHelp);
    m_editConnection->setEnabled(m_model->canEditConnection());
    m_editConnection->setToolTip(m_model->connectionHelp());
}

void TRVLinksPaletteView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Asked for at each showing, so the state isn't left as it was when the palette was last
    // visible.
    m_model->refreshReachability();
}

// Builds the commands for one item. The owner is both the parent of the actions and the context of
// their connections, so its destruction removes them together. Each action holds its own copy of
// the item, so a reload while a menu is open doesn't change what the command acts on.
QList<QAction *> TRVLinksPaletteView::itemActions(const TRVLinkItem &item, QObject *owner) {
    QList<QAction *> out;
    // Weak, so an action that outlives the model does nothing when triggered.
    const QPointer<TRVLinksPaletteModel> model(m_model);
    // Takes the command as a member pointer, so one lambda serves all entries. It also returns the
    // action, which the last entry needs for its destructive mark.
    auto entry = [&](const QString &title, void (TRVLinksPaletteModel::*command)(const TRVLinkItem &)) {
        auto *action = new QAction(title, owner);
        QObject::connect(action, &QAction::triggered, owner, [model, command, item] {
            if (model) (model->*command)(item);
        });
        out.append(action);
        return action;
    };
    auto separator = [&] {
        auto *action = new QAction(owner);
        action->setSeparator(true);
        out.append(action);
    };
    entry(QStringLiteral("Open in New Window"), &TRVLinksPaletteModel::openInNewWindow);
    separator();
    entry(QStringLiteral("Open Site"), &TRVLinksPaletteModel::openSite);
    entry(QStringLiteral("Open in Browser"), &TRVLinksPaletteModel::openInBrowser);
    separator();
    entry(QStringLiteral("Configure Project…"), &TRVLinksPaletteModel::configureProject);
    separator();
    entry(QStringLiteral("Open Project"), &TRVLinksPaletteModel::openProject);
    entry(QStringLiteral("Show in File Manager"), &TRVLinksPaletteModel::showInFinder);
    separator();
    QAction *remove = entry(QStringLiteral("Remove from Projects"), &TRVLinksPaletteModel::removeProject);
    TRVRoleMenu::markDestructive(remove);
    return out;
}

QList<QAction *> TRVLinksPaletteView::paletteMenuActions() {
    // The previous call's actions are deleted here, so a list returned earlier must not be used
    // after the next call.
    qDeleteAll(m_menuActions);
    m_menuActions.clear();
    auto *newConnection = new QAction(QStringLiteral("New Connection…"), this);
    newConnection->setEnabled(m_model->canRequestNewConnection());
    newConnection->setToolTip(kLinksNewConnectionHelp);
    connect(newConnection, &QAction::triggered, m_model, &TRVLinksPaletteModel::requestNewConnection);
    auto *openFolder = new QAction(QStringLiteral("Open Local Folder…"), this);
    connect(openFolder, &QAction::triggered, m_model, &TRVLinksPaletteModel::linkFolder);
    m_menuActions = {newConnection, openFolder};
    // The item commands follow, after a separator, only while something is selected; otherwise the
    // menu holds the two general entries alone.
    if (const std::optional<TRVLinkItem> selected = m_model->selectedItem()) {
        auto *separator = new QAction(this);
        separator->setSeparator(true);
        m_menuActions.append(separator);
        m_menuActions.append(itemActions(*selected, this));
    }
    return m_menuActions;
}

QMenu *TRVLinksPaletteView::makeItemMenu(const QPoint &at) {
    // The position is in viewport coordinates, as the context menu signal of a scroll area gives
    // it. Below the last row there is no item and so no menu.
    const TRVLinkItem *item = m_rows->item(m_list->indexAt(at));
    if (!item) return nullptr;
    auto *menu = new TRVRoleMenu(this);
    menu->setObjectName(QStringLiteral("linksItemMenu"));
    // The menu deletes itself on closing and takes its actions with it, since they are created
    // with the menu as owner.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(itemActions(*item, menu));
    return menu;
}

void TRVLinksPaletteView::showItemMenu(const QPoint &at) {
    // popup returns at once, so the menu must outlive this call; that is why it is created on the
    // heap and left to delete itself.
    if (QMenu *menu = makeItemMenu(at)) menu->popup(m_list->viewport()->mapToGlobal(at));
}

// ---- Root ----

TRVLinksPaletteRoot::TRVLinksPaletteRoot(AppState *state, QWidget *parent)
    : TRVStatefulPaletteBody(
          state, [](AppState &model) -> QWidget * { return new TRVLinksPaletteView(model); },
          TRVPaletteBodySize{270, 180, 320}, parent) {
    setObjectName(QStringLiteral("linksPaletteRoot"));
}

// Null when the body's content is missing or is some other widget.
TRVLinksPaletteView *TRVLinksPaletteRoot::view() const { return qobject_cast<TRVLinksPaletteView *>(content()); }

// Created without a parent, so it is up to the caller to place or delete it.
QWidget *makeLinksPaletteRoot(AppState *state) { return new TRVLinksPaletteRoot(state); }
