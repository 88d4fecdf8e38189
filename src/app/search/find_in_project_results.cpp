/*
 * Feeds a list view with the results of a search and paints its rows. The model keeps m_starts,
 * the first row of each file with the total at the end, and finds a row's file and match by binary
 * search in it; texts and ranges are read from the search when the view asks. The model connects
 * to no signal, so its owner calls sync() after the search changes, and sync() chooses between
 * folding one file, appending files and a full reset. The delegate tells headers from matches by a
 * match index below zero.
 */
#include "app/search/find_in_project_results.h"

#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "search/project_search.h"
#include "tree/file_icon.h"
#include "tree/tree_paths.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

QFont resultFont(int size, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QColor secondaryOf(const QStyleOptionViewItem &option) { return option.palette.color(QPalette::PlaceholderText); }

} // namespace

TRVProjectResultsModel::TRVProjectResultsModel(QObject *parent) : QAbstractListModel(parent) {}

// The search is held through a QPointer and is not owned. Null is accepted and leaves an empty
// list, as rebuild() then stops at the single 0 in m_starts.
void TRVProjectResultsModel::setSearch(TRVProjectSearch *search) {
    m_search = search;
    rebuild();
}

// Reads the model's own copy of the collapsed set, so callers bring m_collapsed up to date first.
// A file with 4 matches takes 5 rows open and 1 collapsed.
int TRVProjectResultsModel::rowsOf(qsizetype file) const {
    const TRVProjectFileHits &hits = m_search->fileHits().at(file);
    return 1 + (m_collapsed.contains(hits.id) ? 0 : int(hits.matches.size()));
}

void TRVProjectResultsModel::rebuild() {
    beginResetModel();
    m_starts = {0};
    m_collapsed.clear();
    m_firstID.clear();
    m_lastID.clear();
    if (m_search) {
        const QList<TRVProjectFileHits> &files = m_search->fileHits();
        // Copied before the loop, because rowsOf() reads it. Files of 3, 1 and 2 rows then give
        // m_starts {0, 3, 4, 6}.
        m_collapsed = m_search->collapsed();
        m_starts.reserve(files.size() + 1);
        for (qsizetype f = 0; f < files.size(); ++f) m_starts.append(m_starts.last() + rowsOf(f));
        if (!files.isEmpty()) {
            m_firstID = files.first().id;
            m_lastID = files.last().id;
        }
    }
    endResetModel();
}

// Compares the model's record of what the view shows with the search's present state. A changed
// front is tested first, then a changed fold, then added files, and each case returns once it has
// told the view.
void TRVProjectResultsModel::sync() {
    if (!m_search) {
        // The search can be destroyed while its rows are shown; the pointer is then null and the
        // reset removes them.
        if (m_starts.size() > 1) rebuild();
        return;
    }
    const QList<TRVProjectFileHits> &files = m_search->fileHits();
    const qsizetype shown = m_starts.size() - 1;
    // With 3 files shown, the search must hold at least 3, with the same ids at positions 0 and 2.
    // Testing shown == 0 first keeps first() from being called on an empty list.
    const bool samePrefix = files.size() >= shown &&
                            (shown == 0 || (files.first().id == m_firstID && files.at(shown - 1).id == m_lastID));
    if (!samePrefix) {
        rebuild();
        return;
    }
    const QSet<QString> &collapsed = m_search->collapsed();
    if (collapsed != m_collapsed) {
        // One file folded or unfolded: only its rows change.
        const QSet<QString> added = collapsed - m_collapsed;
        const QSet<QString> removed = m_collapsed - collapsed;
        // A fold is reported by itself only: new files in the same step, or two changed ids, lead
        // to a reset.
        if (files.size() != shown || added.size() + removed.size() != 1) {
            rebuild();
            return;
        }
        const QString id = added.isEmpty() ? *removed.begin() : *added.begin();
        const auto it = std::find_if(files.begin(), files.end(), [&](const TRVProjectFileHits &f) { return f.id == id; });
        // The id belongs to no listed file, so no row changes and only the copy of the set is
        // renewed.
        if (it == files.end()) {
            m_collapsed = collapsed;
            return;
        }
        const qsizetype f = it - files.begin();
        const int count = int(it->matches.size());
        const int first = m_starts.at(f) + 1;
        // A file without matches has no rows to add or remove, and the begin calls don't accept an
        // empty range.
        if (count > 0) {
            if (!added.isEmpty())
                beginRemoveRows({}, first, first + count - 1);
            else
                beginInsertRows({}, first, first + count - 1);
        }
        m_collapsed = collapsed;
        // The starts after this file and the total move together, between the begin and end calls,
        // so the view sees the old count before and the new one after. Folding the first file of
        // {0, 3, 4, 6} removes 2 rows and leaves {0, 1, 2, 4}.
        const int delta = added.isEmpty() ? count : -count;
        for (qsizetype i = f + 1; i < m_starts.size(); ++i) m_starts[i] += delta;
        if (count > 0) {
            if (!added.isEmpty())
                endRemoveRows();
            else
                endInsertRows();
        }
        // The header keeps its row, but its chevron shows the fold and must be painted again.
        const QModelIndex header = index(m_starts.at(f));
        emit dataChanged(header, header);
        return;
    }
    if (files.size() == shown) return;
    // Files found since: their rows go at the end.
    int end = m_starts.last();
    // Gathered apart from m_starts, which has to keep the old total until beginInsertRows() has
    // run. With a total of 3 and one new open file of 2 matches, end becomes 6 and rows 3 to 5 are
    // inserted.
    QList<int> added;
    for (qsizetype f = shown; f < files.size(); ++f) {
        end += rowsOf(f);
        added.append(end);
    }
    beginInsertRows({}, m_starts.last(), end - 1);
    m_starts.append(added);
    m_firstID = files.first().id;
    m_lastID = files.last().id;
    endInsertRows();
}

int TRVProjectResultsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : m_starts.last();
}

std::pair<qsizetype, qsizetype> TRVProjectResultsModel::locate(int row) const {
    if (row < 0 || row >= m_starts.last()) return {-1, -1};
    // The first start above the row belongs to the next file. In {0, 3, 4, 6}, row 4 finds the 6
    // at position 3, so it lies in file 2 and 4 - 4 - 1 = -1 makes it the header; row 5 is that
    // file's match 0.
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), row);
    const qsizetype file = (after - m_starts.begin()) - 1;
    return {file, row - m_starts.at(file) - 1};
}

// The row is located with the starts of the last sync, while the contents come from the live
// search. Both positions are therefore checked against the present lists, and a row that no longer
// fits gives an empty value.
QVariant TRVProjectResultsModel::data(const QModelIndex &index, int role) const {
    if (!m_search || !index.isValid()) return {};
    const auto [f, m] = locate(index.row());
    if (f < 0 || f >= m_search->fileHits().size()) return {};
    const TRVProjectFileHits &file = m_search->fileHits().at(f);
    if (m >= file.matches.size()) return {};
    switch (role) {
    case fileIndexRole: return qlonglong(f);
    case matchIndexRole: return qlonglong(m);
    default: break;
    }
    if (m < 0) {
        switch (role) {
        case Qt::DisplayRole: return file.displayPath;
        case matchCountRole: return qlonglong(file.matches.size());
        case collapsedRole: return m_collapsed.contains(file.id);
        case extensionRole: return pathExtension(lastPathComponent(file.name)).toLower();
        default: return {};
        }
    }
    const TRVProjectMatch &match = file.matches.at(m);
    switch (role) {
    case Qt::DisplayRole: return match.lineText;
    case lineRole: return qlonglong(match.line);
    case matchStartRole: return qlonglong(match.matchInLine.location);
    case matchLengthRole: return qlonglong(match.matchInLine.length);
    case Qt::ToolTipRole:
        return file.isCurrentProject ? QStringLiteral("Open this match in the editor")
                                     : QStringLiteral("Open this match in a window for ") + file.projectName;
    default: return {};
    }
}

QSize TRVProjectResultsDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const {
    const bool header = index.data(TRVProjectResultsModel::matchIndexRole).toLongLong() < 0;
    return {100, header ? headerHeight : matchHeight};
}

void TRVProjectResultsDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const {
    painter->save();
    if (index.data(TRVProjectResultsModel::matchIndexRole).toLongLong() < 0)
        paintHeader(painter, option, index);
    else
        paintMatch(painter, option, index);
    painter->restore();
}

// The key holds all that shapes the picture, alpha and pixel ratio included, so a screen with
// another scale gets its own pixmaps. The reference points into the hash, where an insert can move
// entries: use it before the next call.
const QPixmap &TRVProjectResultsDelegate::symbol(const QString &name, const QColor &tint, int size, qreal ratio) const {
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name, tint.name(QColor::HexArgb)).arg(size).arg(ratio);
    auto it = m_symbols.find(key);
    if (it == m_symbols.end()) it = m_symbols.insert(key, TRVIcons::pixmap(name, tint, size, ratio));
    return *it;
}

void TRVProjectResultsDelegate::paintHeader(QPainter *painter, const QStyleOptionViewItem &option,
                                            const QModelIndex &index) const {
    const QRect area = option.rect.adjusted(10, 5, -10, -5);
    const QColor secondary = secondaryOf(option);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    int x = area.left();
    // The division drops the half: a 24 pixel row leaves an area of 14, where a 9 pixel symbol
    // starts 2 below the top.
    const auto centred = [&](int size) { return area.top() + (area.height() - size) / 2; };

    const bool collapsed = index.data(TRVProjectResultsModel::collapsedRole).toBool();
    const QString chevron = collapsed ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down");
    painter->drawPixmap(x, centred(9), symbol(chevron, secondary, 9, ratio));
    x += 10 + 6;
    const TRVFileIcon icon = fileIcon(index.data(TRVProjectResultsModel::extensionRole).toString());
    painter->drawPixmap(x, centred(10), symbol(icon.symbol, icon.tint, 10, ratio));
    x += 10 + 6;

    // The capsule with the count sits right after the path, which gives way first.
    const QFont countFont = resultFont(10);
    const QString count = QString::number(index.data(TRVProjectResultsModel::matchCountRole).toLongLong());
    const QFontMetrics countMetrics(countFont);
    const int capsuleWidth = countMetrics.horizontalAdvance(count) + 10;
    const int capsuleHeight = countMetrics.height() + 2;
    const QFont pathFont = resultFont(11, QFont::Medium);
    const QFontMetrics pathMetrics(pathFont);
    // QRect::right() is left + width - 1, hence the + 1. In a row 300 wide starting at 0, x is 42
    // here, and a capsule of 20 leaves 290 - 42 - 6 - 20 = 222 for the path.
    const int room = std::max(0, area.right() + 1 - x - 6 - capsuleWidth);
    const QString path = pathMetrics.elidedText(visibleName(index.data(Qt::DisplayRole).toString()), Qt::ElideLeft, room);
    painter->setFont(pathFont);
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(QRect(x, area.top(), room, area.height()), Qt::AlignLeft | Qt::AlignVCenter, path);
    x += pathMetrics.horizontalAdvance(path) + 6;

    const QRectF capsule(x, centred(capsuleHeight), capsuleWidth, capsuleHeight);
    QColor fill = option.palette.color(QPalette::Text);
    fill.setAlphaF(0.1f);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(capsule, capsuleHeight / 2.0, capsuleHeight / 2.0);
    painter->setFont(countFont);
    painter->setPen(secondary);
    painter->drawText(capsule, Qt::AlignCenter, count);
}

void TRVProjectResultsDelegate::paintMatch(QPainter *painter, const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const {
    if (option.state & QStyle::State_MouseOver) {
        QColor hover = option.palette.color(QPalette::Highlight);
        hover.setAlphaF(0.12f);
        painter->fillRect(option.rect, hover);
    }
    // The left inset of 26 puts the number column under the header's file icon, which comes after
    // a margin of 10 and 16 for the chevron.
    QRect area = option.rect.adjusted(26, 2, -10, -2);
    const QColor secondary = secondaryOf(option);
    const QColor primary = option.palette.color(QPalette::Text);
    const QFont numberFont = resultFont(10, QFont::Normal, true);
    const QFontMetrics numberMetrics(numberFont);
    const QString line = QString::number(index.data(TRVProjectResultsModel::lineRole).toLongLong());
    // Short numbers share a column of 34 and end at the same edge; a longer one widens it for its
    // own row and moves the text right.
    const int numberWidth = std::max(34, numberMetrics.horizontalAdvance(line));
    painter->setFont(numberFont);
    painter->setPen(secondary);
    painter->drawText(QRect(area.left(), area.top(), numberWidth, area.height()), Qt::AlignRight | Qt::AlignVCenter, line);
    area.setLeft(area.left() + numberWidth + 8);

    const QString text = index.data(Qt::DisplayRole).toString();
    const qsizetype start = index.data(TRVProjectResultsModel::matchStartRole).toLongLong();
    const qsizetype length = index.data(TRVProjectResultsModel::matchLengthRole).toLongLong();
    struct Piece {
        QString text;
        bool bold;
        QColor colour;
    };
    QList<Piece> pieces;
    // The range is used only if it lies inside the text; otherwise the line is drawn whole and
    // without bold.
    if (start >= 0 && length > 0 && start + length <= text.size())
        pieces = {{text.left(start), false, secondary}, {text.mid(start, length), true, primary},
                  {text.mid(start + length), false, secondary}};
    else
        pieces = {{text, false, primary}};
    const QFont font = resultFont(11, QFont::Normal, true);
    int x = area.left();
    for (const Piece &piece : pieces) {
        QFont pieceFont = font;
        pieceFont.setBold(piece.bold);
        const QFontMetrics metrics(pieceFont);
        const int room = area.right() + 1 - x;
        if (room <= 0) break;
        const QString shown = metrics.elidedText(piece.text, Qt::ElideRight, room);
        painter->setFont(pieceFont);
        painter->setPen(piece.colour);
        painter->drawText(QRect(x, area.top(), room, area.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += metrics.horizontalAdvance(shown);
        // A shortened piece has used up the room, so the pieces after it are dropped.
        if (shown != piece.text) break;
    }
}
