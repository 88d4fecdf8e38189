/*
 * Shows a floating search bar over an editor area and ties it to a shared search object. Input
 * goes one way: typing, option buttons, arrows and clicks on results call the search. State comes
 * back the other way, as the search's changed signal runs update(), which copies everything into
 * the widgets and lets rebuildResults() refill the list if it differs. The list items carry
 * positions into the search's results, which the row painter and the click handler both read. The
 * host creates the bar when the search says it is visible, keeps it centred at the top of the area
 * and discards it on closing.
 */
#include "app/search/project_find_bar.h"

#include "app/common/icons.h"
#include "search/project_search.h"
#include "tree/file_icon.h"
#include "tree/tree_paths.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTimer>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const QColor kBarBackground(42, 42, 45);
const QColor kCapsuleFill(30, 30, 32);
const QColor kSecondary(142, 142, 147);
const QColor kDim(90, 90, 95);
const QColor kError(208, 52, 44);
const QColor kAccent(23, 132, 64);

// The data each list item carries. File and match positions are those at the time the row was
// made, and a match position of -1 marks a header.
constexpr int kFileRole = Qt::UserRole;
constexpr int kMatchRole = Qt::UserRole + 1;
constexpr int kLineRole = Qt::UserRole + 2;
constexpr int kMatchStartRole = Qt::UserRole + 3;
constexpr int kMatchLengthRole = Qt::UserRole + 4;

// Writes a colour for a style sheet. The colour's own alpha is ignored and only the second
// argument counts: kSecondary by itself gives rgba(142,142,147,1).
QString rgba(const QColor &color, qreal alpha = 1.0) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

QFont pixelFont(qreal size, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // Pixel sizes are whole numbers, so a requested 10.5 becomes 11.
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    return font;
}

QToolButton *symbolButton(const QString &symbol, const QString &tooltip, QSize box, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(box);
    button->setIcon(TRVIcons::icon(symbol, Qt::white, 10));
    button->setIconSize(QSize(10, 10));
    button->setToolTip(tooltip);
    // A click on the button leaves the keyboard focus in the query field.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QToolButton *optionButton(const QString &label, const QString &tooltip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setText(label);
    button->setToolTip(tooltip);
    // A checkable button changes its state before clicked is emitted, so the handler reads the new
    // value from isChecked().
    button->setCheckable(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(pixelFont(10.5, QFont::DemiBold, true));
    button->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 4px;"
                                         " padding: 3px 6px; }"
                                         "QToolButton:checked { color: white; background: %3; }")
                              .arg(rgba(kSecondary), rgba(Qt::white, 0.08), rgba(kAccent)));
    return button;
}

// A match row: its line number, dim and right-aligned, then the excerpt with
// the match in bold white between the line's other text in the secondary
// colour, cut at the right edge. A range that doesn't fit shows the line whole.
class MatchRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        // Headers are left to the base class. Matches are painted by hand, because the default
        // painting draws an item's text in a single font and colour.
        if (index.data(kMatchRole).toLongLong() < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        painter->save();
        const QVariant background = index.data(Qt::BackgroundRole);
        // Only the current match is given a background; for the others the variant is empty and
        // can't become a brush.
        if (background.canConvert<QBrush>()) painter->fillRect(option.rect, background.value<QBrush>());
        QFont font = index.data(Qt::FontRole).value<QFont>();
        const QString line = index.data(kLineRole).toString();
        const QString text = index.data(Qt::DisplayRole).toString();
        const qsizetype start = index.data(kMatchStartRole).toLongLong();
        const qsizetype length = index.data(kMatchLengthRole).toLongLong();
        QRect area = option.rect.adjusted(0, 0, -10, 0);
        QFont numberFont = font;
        numberFont.setPixelSize(10);
        painter->setFont(numberFont);
        painter->setPen(kDim);
        // The number ends 44 from the left and the excerpt starts at 52 in each match row, which
        // keeps the excerpts aligned.
        painter->drawText(QRect(area.left(), area.top(), 44, area.height()), Qt::AlignRight | Qt::AlignVCenter, line);
        area.setLeft(area.left() + 52);
        struct Piece {
            QString text;
            bool isMatch;
        };
        QList<Piece> pieces;
        // In "let a = b", start 4 and length 1 give "let ", "a" and " = b". A match at the very
        // start gives an empty first piece, which takes no width. Without a usable range the whole
        // line counts as the match, so it is bold and white.
        if (start >= 0 && length > 0 && start + length <= text.size())
            pieces = {{text.left(start), false}, {text.mid(start, length), true}, {text.mid(start + length), false}};
        else
            pieces = {{text, true}};
        int x = area.left();
        for (const Piece &piece : pieces) {
            QFont pieceFont = font;
            pieceFont.setBold(piece.isMatch);
            // Bold text can be wider than regular text, so each piece is measured in its own font
            // before x moves on.
            const QFontMetrics metrics(pieceFont);
            const int room = area.right() - x;
            if (room <= 0) break;
            const QString shown = metrics.elidedText(piece.text, Qt::ElideRight, room);
            painter->setFont(pieceFont);
            painter->setPen(piece.isMatch ? QColor(Qt::white) : kSecondary);
            painter->drawText(QRect(x, area.top(), room, area.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            x += metrics.horizontalAdvance(shown);
            // Once a piece has been shortened the row is full, and the pieces after it are
            // dropped.
            if (shown != piece.text) break;
        }
        painter->restore();
    }
};

} // namespace

// The search is kept by reference and must outlive the bar. The widgets are built first and
// connected next; update() comes after both because it writes to nearly all of them.
TRVProjectFindBar::TRVProjectFindBar(TRVProjectSearch &search, QWidget *parent) : QFrame(parent), m_search(search) {
    setObjectName(QStringLiteral("ProjectFindBar"));
    setFixedWidth(barWidth);
    setAttribute(Qt::WA_StyledBackground);
    // The selector names this one object; a bare rule would also give the child widgets the border
    // and background.
    setStyleSheet(QStringLiteral("#ProjectFindBar { background: %1; border: 1px solid %2; border-radius: 10px; }")
                      .arg(rgba(kBarBackground), rgba(Qt::white, 0.14)));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 115));
    shadow->setBlurRadius(14);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(8);
    column->addLayout(row);

    auto *capsule = new QFrame(this);
    capsule->setObjectName(QStringLiteral("QueryCapsule"));
    capsule->setMinimumWidth(150);
    capsule->setStyleSheet(QStringLiteral("#QueryCapsule { background: %1; border: 1px solid %2; border-radius: 12px; }")
                               .arg(rgba(kCapsuleFill), rgba(Qt::white, 0.16)));
    auto *capsuleRow = new QHBoxLayout(capsule);
    capsuleRow->setContentsMargins(9, 4, 9, 4);
    capsuleRow->setSpacing(6);
    auto *glass = new QLabel(capsule);
    glass->setPixmap(TRVIcons::pixmap(QStringLiteral("magnifyingglass"), kSecondary, 11, devicePixelRatioF()));
    capsuleRow->addWidget(glass);
    m_query = new QLineEdit(capsule);
    m_query->setFrame(false);
    m_query->setPlaceholderText(QStringLiteral("Find in Project"));
    m_query->setFont(pixelFont(12, QFont::Normal, true));
    m_query->setStyleSheet(QStringLiteral("QLineEdit { color: white; background: transparent; border: none; }"));
    m_query->setText(m_search.query());
    capsuleRow->addWidget(m_query, 1);
    auto *busy = new QProgressBar(capsule);
    // Equal limits of 0 make the progress bar show activity instead of a share of work done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(12, 12);
    m_busy = busy;
    capsuleRow->addWidget(m_busy);
    row->addWidget(capsule, 1);

    m_counter = new QLabel(this);
    // The counter's text is shown as it is, without reading markup in it.
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setFont(pixelFont(10.5));
    m_counter->setMinimumWidth(74);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_counter);
    m_previous = symbolButton(QStringLiteral("chevron.up"), QStringLiteral("Previous match"), {18, 16}, this);
    m_next = symbolButton(QStringLiteral("chevron.down"), QStringLiteral("Next match"), {18, 16}, this);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    m_case = optionButton(QStringLiteral("Aa"), QStringLiteral("Match case"), this);
    m_word = optionButton(QStringLiteral("Word"), QStringLiteral("Whole words only"), this);
    m_regex = optionButton(QStringLiteral(".*"), QStringLiteral("Regular expressions"), this);
    row->addWidget(m_case);
    row->addWidget(m_word);
    row->addWidget(m_regex);
    m_close = symbolButton(QStringLiteral("xmark"), QStringLiteral("Close (Esc)"), {16, 16}, this);
    m_close->setIcon(TRVIcons::icon(QStringLiteral("xmark"), kSecondary, 9));
    row->addWidget(m_close);

    m_rule = new QFrame(this);
    m_rule->setFixedHeight(1);
    m_rule->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(rgba(Qt::white, 0.12)));
    column->addWidget(m_rule);
    m_results = new QTreeWidget(this);
    m_results->setHeaderHidden(true);
    // Headers and matches are all top-level items, so there are no branches to decorate or indent.
    m_results->setRootIsDecorated(false);
    m_results->setIndentation(0);
    m_results->setFocusPolicy(Qt::NoFocus);
    // Gives all rows one height, which lets rebuildResults() measure the first and multiply by the
    // number of rows.
    m_results->setUniformRowHeights(true);
    m_results->setMaximumHeight(listMaxHeight);
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setTextElideMode(Qt::ElideRight);
    m_results->setItemDelegate(new MatchRowDelegate(m_results));
    m_results->setStyleSheet(QStringLiteral("QTreeWidget { background: transparent; color: white; padding: 4px 0; }"));
    column->addWidget(m_results);

    // textEdited is sent for the user's own edits and not for setText(), so update() can write the
    // field without starting another search.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_search.setQuery(text);
        m_search.queryChanged();
    });
    connect(m_query, &QLineEdit::returnPressed, this, [this] { m_search.stepMatch(1); });
    connect(m_previous, &QToolButton::clicked, this, [this] { m_search.stepMatch(-1); });
    connect(m_next, &QToolButton::clicked, this, [this] { m_search.stepMatch(1); });
    // The button and the setter are captured by value, since the click comes after this helper has
    // returned. The new flag is stored before optionsChanged() is called.
    const auto option = [this](QToolButton *button, void (TRVProjectSearch::*set)(bool)) {
        connect(button, &QToolButton::clicked, this, [this, button, set] {
            (m_search.*set)(button->isChecked());
            m_search.optionsChanged();
        });
    };
    option(m_case, &TRVProjectSearch::setIsCaseSensitive);
    option(m_word, &TRVProjectSearch::setIsWholeWord);
    option(m_regex, &TRVProjectSearch::setIsRegex);
    connect(m_close, &QToolButton::clicked, this, [this] { m_search.hideBar(); });
    // Escape anywhere in the bar closes it (only the field takes the focus).
    m_query->installEventFilter(this);
    connect(m_results, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) {
        const qsizetype fileIndex = item->data(0, kFileRole).toLongLong();
        const qsizetype matchIndex = item->data(0, kMatchRole).toLongLong();
        // The item's positions date from the last rebuild of the list, so they are checked against
        // the present results before use.
        if (fileIndex < 0 || fileIndex >= m_search.fileHits().size()) return;
        // Copies: choosing a match may change the results under them.
        const TRVProjectFileHits file = m_search.fileHits().at(fileIndex);
        if (matchIndex < 0) {
            m_search.toggleCollapsed(file.id);
            return;
        }
        if (matchIndex < file.matches.size()) m_search.selectMatch(file, file.matches.at(matchIndex));
    });
    connect(&m_search, &TRVProjectSearch::changed, this, &TRVProjectFindBar::update);
    // The delay leaves 120 milliseconds between the request and the change of focus.
    connect(&m_search, &TRVProjectSearch::focusRequested, this, [this] { focusQuery(120); });
    update();
    // Even with a delay of 0 the focus is set only when control is back in the event loop, and by
    // then the host has shown the bar.
    focusQuery(0);
}

// Sees the query field's events before the field does. Returning true ends the handling of Escape
// here, while other events go on as usual.
bool TRVProjectFindBar::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        m_search.hideBar();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

// Takes the Escape presses that arrive at the bar itself and not at the field.
void TRVProjectFindBar::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        m_search.hideBar();
        return;
    }
    QFrame::keyPressEvent(event);
}

void TRVProjectFindBar::focusQuery(int delayMilliseconds) {
    // With the bar as its context, the timer makes no call if the bar is deleted before the delay
    // is over.
    QTimer::singleShot(delayMilliseconds, this, [this] { m_query->setFocus(Qt::OtherFocusReason); });
}

// Hides QWidget::update(): calling it on a bar copies the search's state into the widgets and is
// not a request to repaint.
void TRVProjectFindBar::update() {
    // setText() moves the caret to the end, so it is skipped when the text is the same. Otherwise
    // each change signal would disturb someone typing in the middle of the query.
    if (m_query->text() != m_search.query()) m_query->setText(m_search.query());
    m_busy->setVisible(m_search.isSearching());
    m_counter->setText(m_search.counterText());
    m_counter->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(m_search.patternError() ? kError : kSecondary)));
    const bool hasHits = !m_search.fileHits().isEmpty();
    for (QToolButton *arrow : {m_previous, m_next}) {
        arrow->setEnabled(hasHits);
        const QString symbol = arrow == m_previous ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
        arrow->setIcon(TRVIcons::icon(symbol, hasHits ? QColor(Qt::white) : kDim, 10));
    }
    // setChecked() doesn't emit clicked, so showing the search's flags here doesn't set them
    // again.
    m_case->setChecked(m_search.isCaseSensitive());
    m_word->setChecked(m_search.isWholeWord());
    m_regex->setChecked(m_search.isRegex());
    m_rule->setVisible(hasHits);
    m_results->setVisible(hasHits);
    rebuildResults();
    // Comes last, because the height depends on whether the list is visible and how many rows it
    // has. The resize that follows reaches the host, which places the bar again.
    adjustSize();
}

// Builds a text from the current match, the collapsed files and each file's id and match count,
// and leaves the list alone while that text stays the same. This spares the items and the scroll
// position when a change signal brings nothing new for them.
void TRVProjectFindBar::rebuildResults() {
    const QList<TRVProjectFileHits> &files = m_search.fileHits();
    QString signature = m_search.currentMatchID() ? m_search.currentMatchID()->toString() : QString();
    QStringList collapsed(m_search.collapsed().begin(), m_search.collapsed().end());
    // A set has no fixed order, so without sorting the same collapsed files could give two
    // different signatures.
    collapsed.sort();
    signature += QLatin1Char('|') + collapsed.join(QLatin1Char('\n'));
    // With no current match and nothing collapsed, a single file with id "a" and 3 matches gives
    // "||a3".
    for (const TRVProjectFileHits &file : files) signature += QLatin1Char('|') + file.id + QString::number(file.matches.size());
    if (signature == m_shownSignature) return;
    m_shownSignature = signature;
    m_results->clear();
    const QFont headerFont = pixelFont(11, QFont::Medium);
    const QFont matchFont = pixelFont(11, QFont::Normal, true);
    // One flat list in display order: each header is followed by its matches, or directly by the
    // next header if the file is collapsed.
    QList<QTreeWidgetItem *> rows;
    for (qsizetype f = 0; f < files.size(); ++f) {
        const TRVProjectFileHits &file = files.at(f);
        const bool isCollapsed = m_search.collapsed().contains(file.id);
        auto *header = new QTreeWidgetItem;
        const TRVFileIcon icon = fileIcon(pathExtension(lastPathComponent(file.name)).toLower());
        header->setIcon(0, TRVIcons::icon(icon.symbol, icon.tint, 12));
        header->setText(0, QStringLiteral("%1 %2  (%3)")
                               .arg(isCollapsed ? QStringLiteral("\u25b8") : QStringLiteral("\u25be"), file.displayPath)
                               .arg(file.matches.size()));
        header->setFont(0, headerFont);
        header->setData(0, kFileRole, qlonglong(f));
        // The -1 makes the delegate use its default painting and makes a click fold the file
        // instead of opening a match.
        header->setData(0, kMatchRole, qlonglong(-1));
        rows.append(header);
        if (isCollapsed) continue;
        const QString tooltip = file.isCurrentProject
                                    ? QStringLiteral("Open this match in the editor")
                                    : QStringLiteral("Open this match in a window for ") + file.projectName;
        for (qsizetype m = 0; m < file.matches.size(); ++m) {
            const TRVProjectMatch &match = file.matches.at(m);
            auto *item = new QTreeWidgetItem;
            item->setText(0, match.lineText);
            item->setData(0, kLineRole, QString::number(match.line));
            item->setData(0, kMatchStartRole, qlonglong(match.matchInLine.location));
            item->setData(0, kMatchLengthRole, qlonglong(match.matchInLine.length));
            item->setFont(0, matchFont);
            item->setForeground(0, kSecondary);
            item->setToolTip(0, tooltip);
            item->setData(0, kFileRole, qlonglong(f));
            item->setData(0, kMatchRole, qlonglong(m));
            // Without a current match the comparison is false for each row, and none is tinted.
            if (m_search.currentMatchID() == match.id) {
                QColor current = kAccent;
                current.setAlphaF(0.35f);
                item->setBackground(0, current);
                item->setForeground(0, QColor(Qt::white));
            }
            rows.append(item);
        }
    }
    // Hands the items to the tree, which owns them from here on; the next clear() deletes them.
    m_results->addTopLevelItems(rows);
    // An empty list has no first row and reports -1, which the lower bound turns into 18.
    const int rowHeight = std::max(18, m_results->sizeHintForRow(0));
    // The extra 8 makes up for the list's padding of 4 above and below. Ten rows of 18 need 188,
    // and anything beyond listMaxHeight is reached by scrolling.
    m_results->setFixedHeight(std::min(listMaxHeight, int(rows.size()) * rowHeight + 8));
}

// Lives as a child of the overlay parent, which also becomes the bar's parent. The search must
// outlive the host.
TRVProjectFindBarHost::TRVProjectFindBarHost(QWidget *overlayParent, QWidget *editorArea, TRVProjectSearch &search)
    : QObject(overlayParent), m_parent(overlayParent), m_area(editorArea), m_search(search) {
    // Both widgets are watched, since a move or resize of either can change where the bar belongs.
    overlayParent->installEventFilter(this);
    editorArea->installEventFilter(this);
    connect(&search, &TRVProjectSearch::isBarVisibleChanged, this, &TRVProjectFindBarHost::updateVisibility);
    // Covers a search whose bar was already visible before the host connected to it.
    updateVisibility();
}

// Only watches: the result comes from the base class, so the widgets still get their events. The
// move made by place() comes back here as a Move event of the bar; the second call finds it at its
// target, and moving it there again sends nothing further.
bool TRVProjectFindBarHost::eventFilter(QObject *watched, QEvent *event) {
    if (m_bar && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                  event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest))
        place();
    return QObject::eventFilter(watched, event);
}

void TRVProjectFindBarHost::updateVisibility() {
    if (!m_search.isBarVisible()) {
        // Closed from inside its own key handling: it goes once that is done.
        if (m_bar) {
            m_bar->hide();
            m_bar->deleteLater();
            // Cleared at once and not when the deletion happens, so reopening in between creates a
            // fresh bar instead of reusing the one about to go.
            m_bar = nullptr;
        }
        return;
    }
    // A repeated signal for a visible bar keeps the existing one, with its focus and scroll
    // position.
    if (m_bar) return;
    m_bar = new TRVProjectFindBar(m_search, m_parent);
    // Installed before show(), so that later changes of the bar's own size, such as a growing
    // result list, also lead to place().
    m_bar->installEventFilter(this);
    m_bar->show();
    place();
}

void TRVProjectFindBarHost::place() {
    if (!m_bar || !m_area) return;
    // mapTo() needs m_parent to be an ancestor of the area; the result is the area's corner in the
    // coordinates the bar is moved in.
    const QPoint origin = m_area->mapTo(m_parent, QPoint(0, 0));
    // Centres the bar across the area, 10 below its top. For an area 900 wide at x 200 and a bar
    // 600 wide, x is 200 + 300 / 2 = 350. A bar wider than the area sticks out on both sides.
    m_bar->move(origin.x() + (m_area->width() - m_bar->width()) / 2, origin.y() + 10);
    // Puts the bar above its sibling widgets, which could otherwise cover it.
    m_bar->raise();
}
