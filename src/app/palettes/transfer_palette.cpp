/*
 * Shows the transfers of a registry as a list with a status symbol per row, a footer with the
 * count and buttons, and a menu to cancel or retry. The registry holds the truth and the model
 * follows it on demand: when it reports that it has fallen behind, the list view brings it up to
 * date at most at a limited pace, then refreshes the footer and the spinner from the registry. Two
 * timers drive this, one spacing out updates and one turning the spinner. The delegate paints the
 * rows with an angle shared by all running ones, and the root fixes the palette's width.
 */
#include "app/palettes/transfer_palette.h"

#include "app/palettes/palette_chrome.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"

#include <QAction>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QToolButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Painting, row height, the status square and the tooltip areas are all computed from these, so a
// change here moves them together.
constexpr int kTransferRowPadX = 8;
constexpr int kTransferRowPadY = 5;
constexpr int kTransferRowSpacing = 8;
constexpr int kTransferDirectionSide = 14;
constexpr int kTransferStatusSide = 14;

// Sizes in points of the palette's design, drawn as that many pixels, as the
// theme's fonts are.
QFont transferPaletteFont(int points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(points);
    font.setWeight(weight);
    return font;
}

// A footer button: plain, 11 pt, accent green when enabled and grey when not.
QToolButton *makeTransferFooterButton(const QString &title, const QString &tip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setText(title);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setFont(transferPaletteFont(11));
    QPalette colours = button->palette();
    // Active and inactive are set alike, so the button keeps its colour when its window loses
    // focus; the disabled group gets its own grey below.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::ButtonText, TRVTheme::deepGreen());
        colours.setColor(group, QPalette::WindowText, TRVTheme::deepGreen());
    }
    colours.setColor(QPalette::Disabled, QPalette::ButtonText, TRVTheme::inkTertiary());
    colours.setColor(QPalette::Disabled, QPalette::WindowText, TRVTheme::inkTertiary());
    button->setPalette(colours);
    return button;
}

// The row symbols, drawn once per symbol, colour and pixel ratio.
const QPixmap &transferRowSymbol(const QString &symbol, const QColor &tint, int side, qreal dpr) {
    // The size and pixel ratio are part of the key, so moving to a screen with another ratio draws
    // a new pixmap instead of scaling the old one. The returned reference points into the hash and
    // a later insert may move its entries, so use it before the next call.
    static QHash<QString, QPixmap> drawn;
    const QString key = symbol + QLatin1Char('|') + tint.name() + QLatin1Char('|') + QString::number(side) +
                        QLatin1Char('|') + QString::number(dpr);
    auto found = drawn.find(key);
    if (found == drawn.end()) found = drawn.insert(key, TRVIcons::pixmap(symbol, tint, side, dpr));
    return *found;
}

// The widest printable ASCII character of the font, plus a pixel for kerning.
int widestASCII(const QFont &font) {
    // Measuring 95 characters, 0x20 to 0x7e, is done once per font; the font's key tells fonts
    // apart by their attributes, so equal fonts built anew at each paint share one entry.
    static QHash<QString, int> measured;
    const QString key = font.key();
    auto found = measured.constFind(key);
    if (found != measured.cend()) return *found;
    const QFontMetrics metrics(font);
    int widest = 0;
    for (char16_t c = 0x20; c < 0x7f; ++c) widest = std::max(widest, metrics.horizontalAdvance(QChar(c)));
    return *measured.insert(key, widest + 1);
}

// The text cut in the middle to `width`; an ASCII text surely narrower is
// not laid out to be measured.
QString elidedToWidth(const QFont &font, const QString &text, int width) {
    // With a widest character of 9 pixels, 20 characters take at most 180 and are returned as they
    // are for a width of 200. With 30 characters the bound is 270, so the text is measured
    // properly and may still turn out to fit. Text with other characters always takes the measured
    // path, as the bound does not cover them. The product is 64-bit so that a very long text
    // cannot overflow it.
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (ascii && qint64(text.size()) * widestASCII(font) <= width) return text;
    return QFontMetrics(font).elidedText(text, Qt::ElideMiddle, width);
}

// Whether a draw of `rect` (in the painter's coordinates) can show: the
// painter's device draws only the region being repainted.
bool isExposed(QPainter *painter, const QRect &rect) {
    // The system clip is in device coordinates, so the rectangle is mapped there before the test.
    // No engine or an empty clip means that no limit is known, and the answer is then to draw.
    const QPaintEngine *engine = painter->paintEngine();
    const QRegion painted = engine ? engine->systemClip() : QRegion();
    return painted.isEmpty() || painted.intersects(painter->deviceTransform().mapRect(rect));
}

} // namespace

// ---- Row ----

TRVTransferRowDelegate::TRVTransferRowDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QFont TRVTransferRowDelegate::nameFont() { return transferPaletteFont(11, QFont::Medium); }

QFont TRVTransferRowDelegate::detailFont() { return transferPaletteFont(9); }

// Shared by paint(), the tooltip and the spinner's repaint, which must agree on the square.
// QRect::right() is the last pixel inside, hence the + 1: a row at 0 that is 320 wide gives 320 -
// 8 - 14 = 298, which leaves 8 pixels free at the right.
QRect TRVTransferRowDelegate::statusRect(const QRect &row) {
    const int height = row.height() - 1; // the divider
    return QRect(row.right() + 1 - kTransferRowPadX - kTransferStatusSide,
                 row.top() + (height - kTransferStatusSide) / 2, kTransferStatusSide, kTransferStatusSide);
}

// The height depends on the fonts and constants and not on the index, which the view's uniform
// item sizes rely on. Lines of 14 and 12 pixels give 14 + 1 + 12 = 27, and with 5 above, 5 below
// and 1 for the divider the row is 38 high.
QSize TRVTransferRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    const int lines = QFontMetrics(nameFont()).height() + 1 + QFontMetrics(detailFont()).height();
    return {option.rect.width(), kTransferRowPadY + std::max(lines, kTransferStatusSide) + kTransferRowPadY + 1};
}

void TRVTransferRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    // The last pixel line belongs to the divider, so everything is centred in the height without
    // it, as in statusRect().
    const int height = row.height() - 1;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;

    const bool upload = index.data(TRVTransferListModel::directionRole).toInt() == int(TRVTransfer::Direction::upload);
    const QRect direction(row.left() + kTransferRowPadX, row.top() + (height - kTransferDirectionSide) / 2,
                          kTransferDirectionSide, kTransferDirectionSide);
    painter->drawPixmap(direction.topLeft(),
                        transferRowSymbol(upload ? QStringLiteral("arrow.up.circle.fill")
                                                : QStringLiteral("arrow.down.circle.fill"),
                                         upload ? TRVTheme::deepGreen() : TRVTheme::inkSecondary(),
                                         kTransferDirectionSide, dpr));

    const QRect status = statusRect(row);
    // In a row 320 wide the arrow covers 8 to 21, so the text starts at 21 + 1 + 8 = 30, and its
    // width is 298 - 8 - 30 = 260. In a very narrow row the width stops at 0 instead of going
    // negative.
    const int textLeft = direction.right() + 1 + kTransferRowSpacing;
    // At least 6 before the state, and the row's spacing of 8.
    const int textWidth = std::max(0, status.left() - kTransferRowSpacing - textLeft);
    const QFontMetrics nameMetrics(nameFont());
    const QFontMetrics detailMetrics(detailFont());
    const int textTop = row.top() + (height - (nameMetrics.height() + 1 + detailMetrics.height())) / 2;
    // A turn of the spinner redraws its square alone: the texts, laid out
    // again at each draw, are left as they are.
    if (isExposed(painter, QRect(textLeft, textTop, textWidth, nameMetrics.height() + 1 + detailMetrics.height()))) {
        // Each line from its baseline: the texts are cut to fit, so no layout in a box is needed.
        painter->setFont(nameFont());
        painter->setPen(TRVTheme::ink());
        painter->drawText(QPoint(textLeft, textTop + nameMetrics.ascent()),
                          elidedToWidth(nameFont(), index.data(Qt::DisplayRole).toString(), textWidth));
        painter->setFont(detailFont());
        painter->setPen(TRVTheme::inkSecondary());
        painter->drawText(QPoint(textLeft, textTop + nameMetrics.height() + 1 + detailMetrics.ascent()),
                          elidedToWidth(detailFont(), index.data(TRVTransferListModel::detailRole).toString(), textWidth));
    }

    switch (TRVTransfer::Status(index.data(TRVTransferListModel::statusRole).toInt())) {
    case TRVTransfer::Status::running:
        painter->save();
        // QRectF gives the true middle of the square, 305 for one from 298 to 311, where
        // QRect::center() would round to 304 and make the arc wobble as it turns.
        painter->translate(QRectF(status).center());
        painter->rotate(m_angle);
        painter->setPen(QPen(TRVTheme::inkSecondary(), 1.6, Qt::SolidLine, Qt::RoundCap));
        // Arc angles are in sixteenths of a degree, so this is three quarters of a circle. Its
        // radius of 5.5 and half the pen's 1.6 reach 6.3 from the centre, inside the 7 of the
        // status square; a larger arc would leave traces, since a turn repaints that square alone.
        painter->drawArc(QRectF(-5.5, -5.5, 11, 11), 0, 270 * 16);
        // Undoes the shift and rotation before the divider is drawn in row coordinates.
        painter->restore();
        break;
    case TRVTransfer::Status::done:
        painter->drawPixmap(status.topLeft(), transferRowSymbol(QStringLiteral("checkmark.circle.fill"),
                                                               TRVTheme::grassGreen(), kTransferStatusSide, dpr));
        break;
    case TRVTransfer::Status::failed:
        painter->drawPixmap(status.topLeft(), transferRowSymbol(QStringLiteral("exclamationmark.triangle.fill"),
                                                               TRVTheme::red(), kTransferStatusSide, dpr));
        break;
    }

    // Smoothing is off for the divider, a single pixel line that should stay sharp at the row's
    // bottom edge.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), TRVTheme::paperEdge());
    painter->restore();
}

// Tries the status square first, then the text. For a tooltip request on a valid row the result is
// true in every case, so the base class does not add a tip of its own.
bool TRVTransferRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) {
    if (event->type() != QEvent::ToolTip || !index.isValid()) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = index.data(TRVTransferListModel::statusToolTipRole).toString();
    if (!tip.isEmpty() && statusRect(option.rect).contains(event->pos())) {
        // The rectangle given to showText() bounds the tip: it goes away once the mouse leaves the
        // square, so the tip of the status does not linger over the text.
        QToolTip::showText(event->globalPos(), tip, view, statusRect(option.rect));
        return true;
    }
    // A name or detail cut in the row is whole in its tooltip.
    const QRect text = option.rect.adjusted(kTransferRowPadX + kTransferDirectionSide + kTransferRowSpacing, 0,
                                            -(kTransferRowPadX + kTransferStatusSide + kTransferRowSpacing), 0);
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString detail = index.data(TRVTransferListModel::detailRole).toString();
    const bool cut = QFontMetrics(nameFont()).horizontalAdvance(name) > text.width() ||
                     QFontMetrics(detailFont()).horizontalAdvance(detail) > text.width();
    if (cut && text.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), plainToolTip(name + QLatin1Char('\n') + detail), view, text);
        return true;
    }
    // Nothing to tell at this spot, so a tip still showing from another part of the list is taken
    // down.
    QToolTip::hideText();
    event->ignore();
    return true;
}

// ---- List ----

TRVTransferListView::TRVTransferListView(TRVTransferRegistry &registry, QWidget *parent)
    : QWidget(parent), m_registry(registry), m_model(new TRVTransferListModel(registry, this)),
      m_delegate(new TRVTransferRowDelegate(this)), m_spin(new QTimer(this)), m_settle(new QTimer(this)) {
    setObjectName(QStringLiteral("transferList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("transferRows"));
    m_list->setModel(m_model);
    // The view does not take ownership of its model or delegate; both are children of this widget
    // and are deleted with it.
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Lets the view measure one row and use that height for all, which saves asking the delegate
    // for each row of a long list.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->setAutoFillBackground(false);
    // The position comes in the viewport's coordinates, which is what indexAt() expects and why
    // the viewport maps it to the screen.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_list->indexAt(at);
        if (!index.isValid()) return;
        if (QMenu *menu = makeContextMenu(index.row(), this)) {
            // popup() returns at once, so the menu cannot be deleted here; it deletes itself on
            // closing instead of piling up under this widget.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_list->viewport()->mapToGlobal(at));
        }
    });
    column->addWidget(m_list, 1);

    m_empty = new QLabel(QStringLiteral("No transfers yet"), this);
    m_empty->setObjectName(QStringLiteral("transferEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(transferPaletteFont(11));
    QPalette muted = m_empty->palette();
    muted.setColor(QPalette::WindowText, TRVTheme::inkSecondary());
    m_empty->setPalette(muted);
    // The label and the list have the same stretch and refresh() shows one of them at a time, so
    // the footer stays at the bottom either way.
    column->addWidget(m_empty, 1);

    auto *actions = new QWidget(this);
    auto *buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    m_retryAll = makeTransferFooterButton(QStringLiteral("Retry All"), QStringLiteral("Retry all failed transfers"), actions);
    m_retryAll->setObjectName(QStringLiteral("transferRetryAll"));
    m_clear = makeTransferFooterButton(QStringLiteral("Clear"), QStringLiteral("Remove finished transfers"), actions);
    m_clear->setObjectName(QStringLiteral("transferClear"));
    buttons->addWidget(m_retryAll);
    buttons->addWidget(m_clear);
    connect(m_retryAll, &QToolButton::clicked, this, [this] { m_registry.retryAllFailed(); });
    connect(m_clear, &QToolButton::clicked, this, [this] { m_registry.clearFinished(); });
    m_footer = new TRVPaletteFooter(actions, this);
    column->addWidget(m_footer, 0);

    m_spin->setInterval(spinnerStepInterval);
    connect(m_spin, &QTimer::timeout, this, &TRVTransferListView::spinnerTurned);
    m_settle->setSingleShot(true);
    m_settle->setInterval(frameInterval);
    // If changes came in during the interval they are shown now and a new interval starts, so a
    // steady stream is shown once per interval. If none came the timer rests, and the next change
    // is shown without delay.
    connect(m_settle, &QTimer::timeout, this, [this] {
        if (!m_model->isBehind()) return;
        catchUp();
        m_settle->start();
    });
    // From here on the model waits for catchUp() instead of following each change of the registry.
    // The closing refresh() sets the footer, the buttons and the empty text for whatever the
    // registry already holds.
    m_model->setFollowsAtOnce(false);
    connect(m_model, &TRVTransferListModel::fallenBehind, this, &TRVTransferListView::registryChanged);
    refresh();
}

void TRVTransferListView::registryChanged() {
    // The first change of a burst shows at once, the rest when the interval is up.
    if (m_settle->isActive()) return;
    // A change arriving during the interval returns above without being lost: the model stays
    // behind, and the timer's handler finds that when the interval ends.
    catchUp();
    m_settle->start();
}

// The rows go first, because refresh() reads the registry directly; called alone while the model
// is behind, it would show a count that does not match the rows.
void TRVTransferListView::catchUp() {
    m_model->catchUp();
    refresh();
}

// Safe to repeat, as it derives everything anew from the registry and keeps nothing from the last
// call.
void TRVTransferListView::refresh() {
    const QList<TRVTransfer> &transfers = m_registry.transfers();
    const int running = m_registry.runningCount();
    m_footer->setCount(TRVTransferListModel::countText(transfers.size(), running));
    m_retryAll->setEnabled(TRVTransferListModel::hasFailed(transfers));
    m_clear->setEnabled(TRVTransferListModel::hasFinished(transfers));
    m_list->setVisible(!transfers.isEmpty());
    m_empty->setVisible(transfers.isEmpty());
    updateSpinner();
}

QMenu *TRVTransferListView::makeContextMenu(int row, QWidget *parent) {
    // The row as shown, in its latest state.
    const TRVTransfer *shown = m_model->transferAt(row);
    if (!shown) return nullptr;
    // The id is copied before catchUp(), which may move or remove rows; after it neither the row
    // number nor the shown pointer may be used, so the transfer is looked up again by id.
    const QUuid id = shown->id;
    if (m_model->isBehind()) catchUp();
    const TRVTransfer *t = m_model->transferAt(m_model->rowOf(id));
    if (!t) return nullptr;
    if (t->status == TRVTransfer::Status::running) {
        auto *menu = new QMenu(parent);
        // The action holds the id and not the row, since the list can change while the menu is
        // open.
        connect(menu->addAction(QStringLiteral("Cancel")), &QAction::triggered, this,
                [this, id] { m_registry.cancel(id); });
        return menu;
    }
    // A transfer that is no longer running gets a menu only if it can be retried. The null result
    // tells the caller to open nothing.
    if (!t->retry) return nullptr;
    auto *menu = new QMenu(parent);
    connect(menu->addAction(QStringLiteral("Retry")), &QAction::triggered, this, [this, id] { m_registry.retry(id); });
    return menu;
}

// Measures by putting the text into the real footer and then restoring the old one, so that the
// buttons, margins and font count in the width.
int TRVTransferListView::footerWidthFor(const QString &count) {
    const QString shown = m_footer->countLabel()->text();
    m_footer->setCount(count);
    const int width = m_footer->sizeHint().width();
    m_footer->setCount(shown);
    return width;
}

bool TRVTransferListView::isSpinning() const { return m_spin->isActive(); }

void TRVTransferListView::updateSpinner() {
    const bool run = isVisible() && m_registry.runningCount() > 0;
    // The timer is started only when idle, because start() on a running QTimer begins its interval
    // again; refreshes coming faster than the interval would then keep the spinner from ever
    // turning.
    if (run && !isSpinning()) m_spin->start();
    else if (!run && isSpinning()) m_spin->stop();
}

void TRVTransferListView::spinnerTurned() {
    // Waiting changes are shown along with this tick, and the settle interval starts again so that
    // another update does not follow right behind. This also makes the rows walked below current.
    if (m_model->isBehind()) {
        catchUp();
        m_settle->start();
    }
    // Twelve steps of 30 degrees make a turn: step 11 is 330 degrees, and the next goes back to 0
    // so that the angle does not grow.
    m_spinStep = (m_spinStep + 1) % 12;
    m_delegate->setSpinnerAngle(m_spinStep * 30.0);
    // Only the rows in view that run are drawn again.
    const QRect visible = m_list->viewport()->rect();
    // Rows run from top to bottom, so the first one below the viewport ends the walk, while those
    // scrolled off above are skipped. Updating the status square alone is what lets paint() leave
    // out the texts.
    for (int row = 0; row < m_model->rowCount(); ++row) {
        const QModelIndex index = m_model->index(row);
        const QRect rect = m_list->visualRect(index);
        if (rect.top() > visible.bottom()) break;
        if (rect.bottom() < visible.top()) continue;
        if (index.data(TRVTransferListModel::statusRole).toInt() == int(TRVTransfer::Status::running))
            m_list->viewport()->update(TRVTransferRowDelegate::statusRect(rect));
    }
}

// The widget already counts as visible when this event arrives, so updateSpinner() can start the
// timer for transfers that began while the list was hidden.
void TRVTransferListView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateSpinner();
}

// Stops the spinner's timer while nobody can see it. Changes still arrive through
// registryChanged(), so the rows are kept up to date for the next showing.
void TRVTransferListView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    updateSpinner();
}

// ---- Root ----

TRVTransferPaletteRoot::TRVTransferPaletteRoot(TRVTransferRegistry &registry, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transferPaletteRoot"));
    setMinimumHeight(240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The list must exist before the width is set, since its footer is what gets measured. The
    // count of 999 transfers with 99 running stands for a long text, so the width is settled once
    // and does not shift as transfers come and go.
    m_list = new TRVTransferListView(registry, this);
    layout->addWidget(m_list);
    // 320 wide, or wide enough for a long count beside the buttons.
    setFixedWidth(std::max(320, m_list->footerWidthFor(TRVTransferListModel::countText(999, 99))));
}
