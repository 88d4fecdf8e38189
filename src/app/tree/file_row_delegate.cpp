/*
 * Paints the rows of a sidebar tree and answers tooltips for their badge and unsaved dot. For each
 * row, paint and toolTip fetch fresh facts through the callback given to the constructor, and both
 * get the badge from fileRowBadge, so picture and text agree. Painting walks from left to right
 * through fixed slots, and the static rectangle functions repeat that arithmetic for hit tests.
 * Painting is const yet keeps mutable state: the badge each path last showed, the laid-out names,
 * and one pending timer. While a badge fades, each paint asks for another frame through fadeFrame,
 * so the animation advances only as rows are painted again.
 */
#include "app/tree/file_row_delegate.h"

#include "app/common/symbol_button.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "tree/file_icon.h"
#include "tree/tree_paths.h"
#include "tree/tree_row_model.h"

#include <QAbstractItemView>
#include <QEasingCurve>
#include <QTimer>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <QToolTip>

#include <algorithm>

namespace {

// A marker, not a drawable symbol: drawBadge compares against it and draws a plain dot instead of
// asking for a pixmap.
const QString kPending = QStringLiteral("trv.sync.pending");
constexpr int kBadgeWidth = 12;
constexpr int kChevronWidth = 8;
constexpr int kDotWidth = 7;
constexpr int kIconWidth = 14;
constexpr int kRowGap = 6;

// The name's font and its metrics, made once.
struct FileRowFont {
    // Must stay declared before metrics and lineHeight, which are built from it; members are
    // initialised in declaration order.
    QFont font;
    QFontMetrics metrics;
    // The height of a line of text, as a text layout makes it.
    qreal lineHeight;
    explicit FileRowFont(bool semibold)
        : font(makeFont(semibold)), metrics(font), lineHeight(QFontMetricsF(font).height()) {}
    static QFont makeFont(bool semibold) {
        QFont font = TRVTheme::bodyFont();
        font.setPixelSize(12);
        if (semibold) font.setWeight(QFont::DemiBold);
        return font;
    }
};

// The function-local statics delay building the fonts until a row first needs them, since font
// metrics require a running application object.
const FileRowFont &fileRowFont(bool semibold) {
    static const FileRowFont regular(false);
    static const FileRowFont bold(true);
    return semibold ? bold : regular;
}

// A slot takes the row's full height, so a hit test on one ignores how far up or down in the row
// the pointer is.
QRect rowSlot(const QRect &row, int left, int width) { return QRect(row.left() + left, row.top(), width, row.height()); }

// The symbols rows draw, made once per symbol, tint, size and pixel ratio.
struct SymbolKey {
    QString symbol;
    QRgb tint;
    int size;
    qreal dpr;
    bool operator==(const SymbolKey &) const = default;
};

size_t qHash(const SymbolKey &key, size_t seed = 0) {
    return qHashMulti(seed, key.symbol, key.tint, key.size, key.dpr);
}

// The returned reference points into the hash, and a later call that inserts may move the entries,
// so use it before asking for another symbol. The pixel ratio is part of the key, so a row moved
// to a screen with another scale gets its own pixmap.
const QPixmap &symbolPixmap(const QString &symbol, const QColor &tint, int size, qreal dpr) {
    static QHash<SymbolKey, QPixmap> cache;
    const SymbolKey key{symbol, tint.rgba(), size, dpr};
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, TRVIcons::pixmap(symbol, tint, size, dpr));
    return *it;
}

} // namespace

// The texts end without a full stop because toolTip may append a further sentence to them.
std::optional<FileRowBadge> fileRowBadge(bool isFolder, TRVSyncState state, bool showsSyncStatus, bool isCheckingSync) {
    const QColor &up = TRVTheme::badgeOrange();
    const QColor &down = TRVTheme::badgeBlue();
    const QString upSymbol = QStringLiteral("arrow.up.circle.fill");
    const QString downSymbol = QStringLiteral("arrow.down.circle.fill");
    switch (state) {
    case TRVSyncState::inSync: return std::nullopt;
    case TRVSyncState::localNewer:
        return FileRowBadge{upSymbol, up,
                            isFolder ? QStringLiteral("Contains local changes — upload to update the server")
                                     : QStringLiteral("Local file is newer — upload to update the server")};
    case TRVSyncState::remoteNewer:
        return FileRowBadge{
            downSymbol, down,
            isFolder ? QStringLiteral("Contains files with a newer version on the server — download to update")
                     : QStringLiteral("A newer version is on the server — download to update your copy")};
    case TRVSyncState::localOnly:
        return FileRowBadge{upSymbol, up,
                            isFolder ? QStringLiteral("Contains local changes — upload to update the server")
                                     : QStringLiteral("Not on the server yet — upload to publish it")};
    case TRVSyncState::remoteOnly:
        return FileRowBadge{downSymbol, down,
                            isFolder ? QStringLiteral("Only on the server — download to get a local copy of the folder")
                                     : QStringLiteral("Only on the server — download to get a local copy")};
    case TRVSyncState::mixed:
        // Only a folder can show this badge; a file in this state gets none.
        if (!isFolder) return std::nullopt;
        return FileRowBadge{QStringLiteral("circle.lefthalf.filled"), TRVTheme::badgePurple(),
                            QStringLiteral("Not fully in sync — its contents are in different states; open the "
                                           "folder to see which")};
    case TRVSyncState::unknown:
        // The order matters: without a connection there is nothing to report, and only then does a
        // running check decide between the two texts. Both cases use the same grey dot and differ
        // only in the tooltip.
        if (!showsSyncStatus) return std::nullopt;
        if (!isCheckingSync)
            return FileRowBadge{kPending, TRVTheme::badgeGrey(),
                                isFolder ? QStringLiteral("The sync status of the folder contents couldn't be told "
                                                          "— use Refresh to check again")
                                         : QStringLiteral("The sync status couldn't be told — use Refresh to check again")};
        return FileRowBadge{kPending, TRVTheme::badgeGrey(),
                            isFolder ? QStringLiteral("Checking sync status of the folder contents…")
                                     : QStringLiteral("Checking sync status…")};
    }
    return std::nullopt;
}

FileRowDelegate::FileRowDelegate(FactsSource facts, QObject *parent)
    : QStyledItemDelegate(parent), m_facts(std::move(facts)) {}

QRect FileRowDelegate::badgeRect(const QRect &row, qint64 depth) {
    return rowSlot(row, contentLeft(depth), kBadgeWidth);
}

// Repeats the steps by which paint advances x, so change both together. At depth 0 the dot starts
// at 14 + 12 + 6 + 8 + 6 = 46, and each further level adds 16.
QRect FileRowDelegate::dotRect(const QRect &row, qint64 depth) {
    return rowSlot(row, contentLeft(depth) + kBadgeWidth + kRowGap + kChevronWidth + kRowGap, kDotWidth);
}

QSize FileRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return QSize(option.rect.width(), rowHeight);
}

void FileRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = qobject_cast<const TRVTreeRowModel *>(index.model());
    if (!model) return;
    const TreeRow &row = model->treeRow(index.row());
    // Without a callback the row is drawn from default facts: not selected, not connected, and in
    // an unknown state, hence with no badge.
    const FileRowFacts facts = m_facts ? m_facts(row) : FileRowFacts{};
    const QRect r = option.rect;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (facts.isSelected) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(r.left() + 8, r.top(), r.width() - 16, r.height()), 6, 6);
        painter->fillPath(fill, TRVTheme::green());
    }
    const bool isFolder = row.file.isDirectory;
    // On the green fill of a selected row the text, chevron, badge and icon turn white; the
    // unsaved dot stays amber.
    const QColor foreground = facts.isSelected ? QColor(Qt::white)
                              : isFolder       ? TRVTheme::ink()
                                               : TRVTheme::inkSecondary();
    int x = contentLeft(row.depth);

    // Sync badge: the spinner wins over any badge.
    const QRect badge = rowSlot(r, x, kBadgeWidth);
    if (facts.isTransferRunning) {
        const QColor color = facts.isSelected ? QColor(Qt::white) : TRVTheme::badgeBlue();
        const QPixmap &symbol = symbolPixmap(QStringLiteral("arrow.triangle.2.circlepath"), color, 10, dpr);
        painter->save();
        // Moving the origin to the slot's middle before rotating makes the symbol, 10 wide and
        // drawn from -5, turn about its own centre.
        painter->translate(badge.center() + QPointF(0.5, 0.5));
        painter->rotate(m_spinnerAngle);
        painter->drawPixmap(QPointF(-5, -5), symbol);
        painter->restore();
    } else {
        // This branch is skipped during a transfer, so the remembered badge stays as it was. If
        // the state differs once the transfer ends, the new badge fades in from the one shown
        // before it.
        const auto description = fileRowBadge(isFolder, facts.syncState, facts.showsSyncStatus, facts.isCheckingSync);
        std::optional<FileRowBadge> previous;
        const qreal progress = fadeProgress(row.file.path, description, previous);
        // Either side may be missing: with no previous badge the new one only fades in, and with
        // no new badge the old one only fades out.
        if (previous && progress < 1) {
            painter->setOpacity(1 - progress);
            drawBadge(painter, badge, *previous, facts.isSelected, dpr);
        }
        if (description) {
            painter->setOpacity(progress);
            drawBadge(painter, badge, *description, facts.isSelected, dpr);
        }
        // Opacity is painter state; left at the fade's value, it would also dim the chevron, icon
        // and name.
        painter->setOpacity(1);
    }
    // Each slot's width is added even when nothing was drawn in it, so files and folders of the
    // same depth keep their icons and names aligned. At depth 0 the chevron starts at 32, the dot
    // at 46, the icon at 59 and the name at 79.
    x += kBadgeWidth + kRowGap;

    if (isFolder)
        TRVSymbolButton::drawSymbol(*painter, facts.isExpanded ? QStringLiteral("chevron.down")
                                                               : QStringLiteral("chevron.right"),
                                    rowSlot(r, x, kChevronWidth), foreground, 1.4);
    x += kChevronWidth + kRowGap;

    if (facts.isDirty) {
        const QRect dot = rowSlot(r, x, kDotWidth);
        painter->setPen(Qt::NoPen);
        painter->setBrush(TRVTheme::amber());
        painter->drawEllipse(QRectF(dot.left(), dot.center().y() - 3.0, 7, 7));
    }
    x += kDotWidth + kRowGap;

    TRVFileIcon icon{QStringLiteral("folder.fill"), TRVTheme::skyBlue()};
    if (!isFolder) icon = fileIcon(pathExtension(row.file.name).toLower());
    const QColor tint = facts.isSelected ? QColor(Qt::white) : icon.tint;
    const QRect iconSlot = rowSlot(r, x, kIconWidth);
    painter->drawPixmap(QPointF(iconSlot.left() + 1.5, iconSlot.center().y() - 5.0),
                        symbolPixmap(icon.symbol, tint, 11, dpr));
    x += kIconWidth + kRowGap;

    const FileRowFont &font = fileRowFont(facts.isSelected);
    painter->setFont(font.font);
    painter->setPen(foreground);
    // Leaves a margin at the right end. In a row 300 wide starting at 0, right() is 299, so a name
    // at depth 0 gets 299 - 10 - 79 = 210 pixels.
    const QRect nameRect(r.left() + x, r.top(), r.right() - 10 - (r.left() + x), r.height());
    const QStaticText *kept =
        m_cachesNames ? shownName(row.file.name, nameRect.width(), facts.isSelected) : nullptr;
    if (kept) {
        // Static text is placed by its top left corner and not by alignment flags, so the vertical
        // centring is worked out here from the line height.
        painter->drawStaticText(QPointF(nameRect.left(), nameRect.top() + (nameRect.height() - font.lineHeight) / 2),
                                *kept);
    } else {
        const QString shown = font.metrics.elidedText(visibleName(row.file.name), Qt::ElideMiddle, nameRect.width());
        painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    }
    // Drawn last so that the outline lies over the selection fill and the row's contents.
    if (m_dropTarget && *m_dropTarget == row.file.path) paintDropHighlight(painter, r);
    painter->restore();
}

// The result points into m_names and holds only until the next insert or clear; paint uses it at
// once. The width is part of the key, so each new width of the column adds entries for the same
// names, which the size limit keeps in bounds.
const QStaticText *FileRowDelegate::shownName(const QString &name, int width, bool semibold) const {
    const NameKey key{name, width, semibold};
    auto it = m_names.find(key);
    if (it != m_names.end()) return it->has_value() ? &**it : nullptr;
    // Names of rows long gone are dropped all at once rather than counted.
    if (m_names.size() >= kMaxCachedNames) m_names.clear();
    const FileRowFont &font = fileRowFont(semibold);
    // Control, line-break and format characters are shown as symbols.
    QStaticText text(font.metrics.elidedText(visibleName(name), Qt::ElideMiddle, width));
    // Without this the text format is detected automatically, and a file name that looks like
    // markup could be rendered as rich text.
    text.setTextFormat(Qt::PlainText);
    // Does the layout now, with the font paint sets on the painter; a different font or transform
    // when drawing would force a new layout.
    text.prepare(QTransform(), font.font);
    return &**m_names.insert(key, std::move(text));
}

void FileRowDelegate::paintDropHighlight(QPainter *painter, const QRect &area) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(TRVTheme::green(), 2));
    painter->setBrush(Qt::NoBrush);
    // Stroked inside the bounds: the pen's centre runs 1 px in.
    painter->drawRoundedRect(QRectF(area).adjusted(9, 1, -9, -1), 5, 5);
    painter->restore();
}

// Keeps at most one timer pending for the whole delegate, however many rows are fading. The flag
// is cleared before the signal is emitted, so a repaint made inside a handler can already schedule
// the next frame. Passing the delegate as context drops the timer if the delegate is destroyed
// first.
void FileRowDelegate::scheduleFadeFrame() const {
    if (m_frameScheduled) return;
    m_frameScheduled = true;
    auto *self = const_cast<FileRowDelegate *>(this);
    QTimer::singleShot(16, self, [self] {
        self->m_frameScheduled = false;
        emit self->fadeFrame();
    });
}

// The flags are cleared only in fadeProgress, so a fading row that is no longer painted still
// counts here after its time has run out.
bool FileRowDelegate::isFading() const {
    return std::any_of(m_fades.cbegin(), m_fades.cend(), [](const BadgeFade &fade) { return fade.isFading; });
}

qreal FileRowDelegate::fadeProgress(const QString &path, const std::optional<FileRowBadge> &badge,
                                    std::optional<FileRowBadge> &previous) const {
    auto it = m_fades.find(path);
    if (it == m_fades.end()) {
        // A row seen for the first time shows its badge at once.
        m_fades.insert(path, BadgeFade{badge, std::nullopt, {}, false});
        return 1;
    }
    // The comparison covers symbol, colour and tooltip, so a new text alone also starts a fade. A
    // change in the middle of a fade restarts the clock, with the badge that was fading in as the
    // new previous one.
    if (it->shown != badge) {
        it->previous = it->shown;
        it->shown = badge;
        it->since.start();
        if (!it->isFading) {
            it->isFading = true;
            scheduleFadeFrame();
        }
    }
    if (!it->isFading) return 1;
    // Capped at 1 because a paint may come long after the fade's end. After 55 of 220 ms t is
    // 0.25, which the easing turns into 0.125; after 110 ms both are 0.5.
    const qreal t = std::min<qreal>(1, qreal(it->since.elapsed()) / badgeFadeMs);
    if (t >= 1) {
        it->isFading = false;
        it->previous.reset();
        return 1;
    }
    scheduleFadeFrame();
    // Handed out only while the fade runs; the early returns leave the caller's value empty, so
    // just the current badge is drawn.
    previous = it->previous;
    return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
}

void FileRowDelegate::drawBadge(QPainter *painter, const QRect &slot, const FileRowBadge &badge, bool isSelected,
                                qreal dpr) const {
    const QColor color = isSelected ? QColor(Qt::white) : badge.color;
    if (badge.symbol == kPending) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(QRectF(slot.center().x() - 2.0, slot.center().y() - 2.0, 5, 5));
    } else {
        painter->drawPixmap(QPointF(slot.left() + 1, slot.center().y() - 4.5), symbolPixmap(badge.symbol, color, 10, dpr));
    }
}

std::optional<QString> FileRowDelegate::toolTip(const TreeRow &row, const QRect &rowRect, const QPoint &at) const {
    const FileRowFacts facts = m_facts ? m_facts(row) : FileRowFacts{};
    // The checks follow the order in paint: a running transfer hides the badge, so its text wins
    // as well. A point in the badge slot never falls through to the dot's text.
    if (badgeRect(rowRect, row.depth).contains(at)) {
        if (facts.isTransferRunning) return QStringLiteral("Syncing…");
        const auto description = fileRowBadge(row.file.isDirectory, facts.syncState, facts.showsSyncStatus, facts.isCheckingSync);
        if (!description) return std::nullopt;
        return facts.hasSyncAction ? description->tooltip + QStringLiteral(". Click to pull.") : description->tooltip;
    }
    if (facts.isDirty && dotRect(rowRect, row.depth).contains(at)) return QStringLiteral("Unsaved changes");
    return std::nullopt;
}

bool FileRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index) {
    // Other help events keep the base class's handling.
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    const auto *model = qobject_cast<const TRVTreeRowModel *>(index.model());
    if (!model) return false;
    const auto text = toolTip(model->treeRow(index.row()), option.rect, event->pos());
    if (!text) {
        // Moving from the badge to a part of the row without a tooltip must take down the one
        // still showing. Returning true marks the event as handled.
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), *text, view);
    return true;
}
