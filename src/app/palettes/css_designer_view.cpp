/*
 * Shows a style sheet's rules as a list and the selected rule's declarations as editable rows.
 * User input goes to CSSDesignerModel, whose plans CSSDesignerEdits runs on the tab's text; the
 * model's signals then bring the result back. rulesChanged updates the list first and then the
 * rows, which are either refreshed in place through stored closures or built anew when the rule,
 * the tab or the number of rows differs. Refreshing keeps the focus and an unfinished draft, so
 * widgets are replaced only where their structure no longer fits.
 */
#include "app/palettes/css_designer_view.h"

#include "app/palettes/css_designer_edits.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "workspace/tabs.h"

#include <QAbstractListModel>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using Model = CSSDesignerModel;

const QColor contextGreen(123, 227, 168);

// With monospaced set, the platform's fixed-pitch font is the base; otherwise it is the
// application's default font.
QFont sizedFont(qreal points, bool monospaced = false, QFont::Weight weight = QFont::Normal) {
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// The opacity comes from the second argument and the colour's own alpha is ignored, so a caller
// that wants it passes alphaF() itself, as divider does.
QString rgba(const QColor &color, qreal opacity) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

QLabel *secondaryLabel(const QString &text, qreal points) {
    auto *label = new QLabel(text);
    // Texts from the page (a selector, "<style>") are never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(sizedFont(points));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    label->setPalette(colours);
    return label;
}

// One column for the property names of every tab: at least 92, as wide as
// the widest name.
int propertyLabelWidth(const QFontMetrics &metrics) {
    // The All tab is left out because its rows have name fields of a fixed width instead of
    // labels.
    int widest = 92;
    for (const auto tab : {CSSDesignerModel::Tab::text, CSSDesignerModel::Tab::decoration, CSSDesignerModel::Tab::layout})
        for (const CSSDesignerModel::PropertyRow &row : CSSDesignerModel::propertyRows(tab))
            widest = std::max(widest, metrics.horizontalAdvance(row.label) + 1);
    return widest;
}

QFrame *divider(const QColor &colour) {
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    // Alpha becomes a fraction here: 40 of 255 gives about 0.157.
    line->setStyleSheet(QStringLiteral("background: %1;").arg(rgba(colour, colour.alphaF())));
    return line;
}

QColor toQColor(const CSSColor &color) {
    // Channels out of range are clamped first, so 1.2 becomes 1.0 and -0.1 becomes 0.0.
    return QColor::fromRgbF(float(std::clamp(color.red, 0.0, 1.0)), float(std::clamp(color.green, 0.0, 1.0)),
                            float(std::clamp(color.blue, 0.0, 1.0)), float(std::clamp(color.alpha, 0.0, 1.0)));
}

CSSColor fromQColor(const QColor &color) {
    // Converted first so that the four channels are read from one RGB colour, even if the picker
    // worked in HSV.
    const QColor rgb = color.toRgb();
    return CSSColor{rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

// The colour well's face: the colour (over a checkerboard when translucent) in a rounded outline.
QIcon swatch(const QColor &colour, const QSize &size) {
    QPixmap face(size);
    face.fill(Qt::transparent);
    QPainter painter(&face);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the 1-pixel pen on pixel centres, so the outline is sharp
    // and not cut off at the edge.
    const QRectF box = QRectF(face.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (colour.alpha() < 255) {
        // Squares of 4 pixels, grey where column plus row is odd: (0, 0) stays clear, (4, 0) is
        // grey, (4, 4) is clear again. The translucent colour painted afterwards lets them show
        // through.
        for (int y = 0; y < size.height(); y += 4)
            for (int x = 0; x < size.width(); x += 4)
                if ((x / 4 + y / 4) % 2) painter.fillRect(x, y, 4, 4, QColor(200, 200, 200));
    }
    painter.setPen(QPen(QColor(128, 128, 128, 128), 1));
    painter.setBrush(colour);
    painter.drawRoundedRect(box, 3, 3);
    return QIcon(face);
}

// The dash is for display only. The menus keep the real choice, an empty string, as item or action
// data and send that to the model.
QString shownChoice(const QString &choice) { return choice.isEmpty() ? QStringLiteral("—") : choice; }

// A row shows one line of its text: no more of it than a row can hold is
// laid out, however long the selector (a list of thousands is one line).
QString rowLine(const QString &text) {
    constexpr qsizetype kRowLineUnits = 400;
    // Cut before simplified(), so the whitespace pass also runs over at most 400 units.
    return QStringView(text).left(kRowLineUnits).toString().simplified();
}

} // namespace

// The rules as rows of the list: selector, context, and whether it is the selected one.
class CSSRuleListModel : public QAbstractListModel {
public:
    enum Role { contextRole = Qt::UserRole + 1, selectedRole };

    explicit CSSRuleListModel(const CSSDesignerModel &model, QObject *parent) : QAbstractListModel(parent), m_model(model) {}

    int rowCount(const QModelIndex &parent = {}) const override {
        // Reports the count stored by rulesRead, not the model's present one, so the list sees a
        // new length only through the reset that announces it.
        return parent.isValid() ? 0 : m_rows;
    }
    QVariant data(const QModelIndex &index, int role) const override {
        // Tested against the live rules, which may already be fewer than m_rows before rulesRead
        // has run.
        if (!index.isValid() || size_t(index.row()) >= m_model.rules().size()) return {};
        const TRVCSSRule &rule = m_model.rules()[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole: return rule.selector;
        case contextRole: return rule.context ? QVariant(*rule.context) : QVariant();
        // With nothing selected the optional is empty and equals no row.
        case selectedRole: return m_model.selectedIndex() == index.row();
        // A selector cut in its row is whole here.
        case Qt::ToolTipRole:
            return plainToolTip(rule.context ? rule.context->simplified() + QLatin1Char('\n') + rule.selector.simplified()
                                             : rule.selector.simplified());
        default: return {};
        }
    }
    // The list was read again: same length, the rows whose selector,
    // context or selection changed change in place (the scroll position
    // stays, and rows that show the same are neither measured nor drawn
    // again); else the list starts over.
    void rulesRead() {
        const CSSDesignerModel::Rules &rules = m_model.rules();
        const int rows = int(rules.size());
        const std::optional<qsizetype> selected = m_model.selectedIndex();
        if (rows != m_rows) {
            // The count and the shown copies change together inside the reset; the rules
            // themselves were replaced by the model before this ran.
            beginResetModel();
            m_rows = rows;
            m_shown.clear();
            m_shown.reserve(rows);
            for (const TRVCSSRule &rule : rules) m_shown.append({rule.selector, rule.context});
            m_selected = selected;
            endResetModel();
            return;
        }
        int first = -1;
        // Neighbouring changed rows are gathered into one signal, and the loop goes one past the
        // end to close a run that reaches the last row. With 5 rows of which 1, 2 and 4 changed,
        // it emits 1 to 2 at row 3 and 4 to 4 at row 5.
        for (int row = 0; row <= rows; ++row) {
            bool changed = false;
            if (row < rows) {
                const TRVCSSRule &rule = rules[size_t(row)];
                Shown &shown = m_shown[row];
                // The last test is true for the rows the selection left and entered: moving it
                // from 1 to 3 marks just those two. It needs the old m_selected, which is
                // therefore stored after the loop.
                changed = rule.selector != shown.selector || rule.context != shown.context ||
                          (row == selected) != (row == m_selected);
                if (changed) shown = {rule.selector, rule.context};
            }
            if (changed && first < 0) first = row;
            if (!changed && first >= 0) {
                emit dataChanged(index(first), index(row - 1));
                first = -1;
            }
        }
        m_selected = selected;
    }

private:
    // What the list last showed for a row. The model has replaced its rules by the time rulesRead
    // runs, so the old texts must be kept as copies to be compared.
    struct Shown {
        QString selector;
        std::optional<QString> context;
    };
    const CSSDesignerModel &m_model;
    int m_rows = 0;
    // Has m_rows entries, one per row, so rulesRead may index it by row once the lengths match.
    QList<Shown> m_shown;
    std::optional<qsizetype> m_selected;
};

namespace {

// A rule's row: its context in green above its selector, both monospaced.
class RuleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
        // Must add up to what paint uses: 3 above and below, the selector's line, and with a
        // context its line plus a gap of 1. If the two drift apart, rows are clipped or leave a
        // gap.
        int height = 3 + QFontMetrics(m_selectorFont).height() + 3;
        if (index.data(CSSRuleListModel::contextRole).isValid()) height += QFontMetrics(m_contextFont).height() + 1;
        return {200, height};
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        painter->save();
        // The selection is read from the model's role, because the list itself runs with
        // NoSelection and has no selected state to offer.
        if (index.data(CSSRuleListModel::selectedRole).toBool()) {
            QColor accent = option.palette.color(QPalette::Highlight);
            accent.setAlphaF(0.25f);
            painter->fillRect(option.rect, accent);
        }
        const QRect area = option.rect.adjusted(12, 3, -12, -3);
        int top = area.top();
        const QVariant context = index.data(CSSRuleListModel::contextRole);
        // A rule without a context gives an invalid variant, and the selector then starts at the
        // top of the row.
        if (context.isValid()) {
            const QFontMetrics metrics(m_contextFont);
            painter->setFont(m_contextFont);
            painter->setPen(contextGreen);
            painter->drawText(QRect(area.left(), top, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              metrics.elidedText(rowLine(context.toString()), Qt::ElideRight, area.width()));
            top += metrics.height() + 1;
        }
        const QFontMetrics metrics(m_selectorFont);
        painter->setFont(m_selectorFont);
        painter->setPen(option.palette.color(QPalette::WindowText));
        painter->drawText(QRect(area.left(), top, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(rowLine(index.data().toString()), Qt::ElideRight, area.width()));
        painter->restore();
    }

private:
    // Made once per delegate, since rows are measured and painted often.
    QFont m_contextFont = sizedFont(9.5, true);
    QFont m_selectorFont = sizedFont(11.5, true);
};

} // namespace

// Commits on Return, and on leaving the field if the text differs from m_value. A width fixes the
// field; without one it expands to fill its row. The starting value goes into m_value as well as
// the text, so leaving an untouched field commits nothing.
CSSTextField::CSSTextField(const QString &placeholder, const QString &value, std::optional<int> width,
                           std::function<void(const QString &)> onCommit, QWidget *parent)
    : QLineEdit(parent), m_value(value), m_onCommit(std::move(onCommit)) {
    setPlaceholderText(placeholder);
    setText(value);
    // setText leaves the cursor at the end, which would scroll the beginning of a long value out
    // of sight.
    setCursorPosition(0);
    setFont(sizedFont(11, true));
    if (width) setFixedWidth(*width);
    else setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Drawn by paintEvent: a rounded fill and outline under a frameless field.
    setFrame(false);
    // Keeps the text clear of the rounded outline.
    setTextMargins(6, 3, 6, 3);
    QPalette colours = palette();
    // QLineEdit paints after the fill has been laid down, so an opaque base would cover it.
    colours.setColor(QPalette::Base, Qt::transparent);
    setPalette(colours);
    // Return only: editingFinished would also fire on focus-out and commit twice.
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // Not compared with m_value, so Return commits an unchanged text too.
        if (m_onCommit) m_onCommit(text());
    });
}

// Turns the field into a live one: its text goes out as it is typed, and focusOutEvent no longer
// commits. textEdited fires for the user's typing and not for setText, so setLiveText does not
// feed back into the callback. A further call would connect again, so bind a field once.
void CSSTextField::bindLive(std::function<void(const QString &)> edited) {
    m_live = std::move(edited);
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_live) m_live(text);
    });
}

void CSSTextField::setLiveText(const QString &text) {
    // setText moves the cursor and drops the selection, so the echo of what the user just typed
    // must not reach it. There is no focus test as in setValue: the add row has to be emptied
    // while one of its fields still has the focus.
    if (this->text() != text) setText(text);
}

void CSSTextField::setValue(const QString &value) {
    // Updated even while the field has the focus, so that focusOutEvent compares with the latest
    // value. After Return has turned red into blue and a refresh has brought blue back, leaving
    // the field does not commit it again.
    m_value = value;
    // Never over what is being typed.
    if (!hasFocus() && text() != value) {
        setText(value);
        setCursorPosition(0);
    }
}

void CSSTextField::paintEvent(QPaintEvent *event) {
    {
        // The inner scope ends this painter before QLineEdit opens its own on the same widget, as
        // only one may be active at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Fill and outline are tints of the text colour, which suits them to a light or a dark
        // palette.
        QColor fill = palette().color(QPalette::WindowText);
        QColor edge = fill;
        fill.setAlphaF(0.06f);
        edge.setAlphaF(0.12f);
        painter.setPen(QPen(edge, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
    QLineEdit::paintEvent(event);
}

void CSSTextField::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    // Live fields have handed on their text already. For the others this is the commit for a user
    // who moves elsewhere without pressing Return.
    if (!m_live && text() != m_value && m_onCommit) m_onCommit(text());
}

// Both results carry the same object name, so the root can be found by it either way. The widget
// comes back without a parent, for the caller to place.
QWidget *makeCSSDesignerRoot(QPointer<Tabs> tabs) {
    if (!tabs) {
        QLabel *label = secondaryLabel(QStringLiteral("App state unavailable"), 11);
        label->setObjectName(QStringLiteral("cssDesignerRoot"));
        label->setAlignment(Qt::AlignCenter);
        label->setMinimumHeight(220);
        return label;
    }
    return new CSSDesignerView(*tabs);
}

CSSDesignerView::CSSDesignerView(Tabs &tabs, QWidget *parent)
    : QWidget(parent), m_edits(std::make_unique<CSSDesignerEdits>(tabs)) {
    setObjectName(QStringLiteral("cssDesignerRoot"));
    // 360 × 480 ideally (sizeHint); the palette's saved frame may be narrower.
    setMinimumHeight(220);
    // The model plans and the closure below carries the plan out, returning the tab's new text.
    // The pointer belongs to m_edits, so no edit may start after that member is destroyed.
    CSSDesignerEdits *edits = m_edits.get();
    m_model = new CSSDesignerModel(tabs, [edits](const std::optional<QString> &key, const Model::Plan &plan) {
        return edits->run(key, plan);
    }, this);
    const QColor primary = palette().color(QPalette::WindowText);
    const bool dark = TRVTheme::isDark(palette());

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("cssListHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    // Scoped by object name so that the tint is not laid a second time behind the labels inside.
    header->setStyleSheet(QStringLiteral("#cssListHeader { background: %1; }").arg(rgba(primary, 0.06)));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 6, 12, 6);
    headerRow->setSpacing(6);
    QLabel *title = secondaryLabel(QStringLiteral("Selectors"), 10);
    QFont titleFont = sizedFont(10, false, QFont::DemiBold);
    titleFont.setCapitalization(QFont::AllUppercase);
    title->setFont(titleFont);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    m_headerCount = secondaryLabel(QString(), 10);
    m_headerCount->setObjectName(QStringLiteral("cssHeaderCount"));
    headerRow->addWidget(m_headerCount);
    column->addWidget(header);

    // Rule list, or its empty state.
    m_listStack = new QStackedWidget;
    m_listModel = new CSSRuleListModel(*m_model, this);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("cssRuleList"));
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new RuleDelegate(m_list));
    // The model holds the selection and RuleDelegate draws it; a second one in the list could
    // disagree with it after a read. The clicked signal still fires in this mode.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral("QListView { padding-top: 4px; padding-bottom: 4px; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setMinimumHeight(110);
    m_list->setMaximumHeight(190);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Selected by the rule's key rather than its row, as the same row may stand for another
        // rule after the text changes.
        if (size_t(index.row()) < m_model->rules().size()) m_model->selectRule(m_model->rules()[size_t(index.row())].key());
    });
    auto *empty = new QWidget;
    empty->setMinimumHeight(120);
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(18, 14, 18, 14);
    emptyColumn->setSpacing(6);
    emptyColumn->addStretch(1);
    auto *brush = new QLabel;
    brush->setPixmap(TRVIcons::pixmap(QStringLiteral("paintbrush.pointed"), TRVTheme::secondaryText(), 22,
                                      devicePixelRatioF()));
    brush->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(brush);
    m_emptyMessage = secondaryLabel(QString(), 11.5);
    m_emptyMessage->setObjectName(QStringLiteral("cssEmptyListMessage"));
    m_emptyMessage->setAlignment(Qt::AlignCenter);
    m_emptyMessage->setWordWrap(true);
    emptyColumn->addWidget(m_emptyMessage);
    emptyColumn->addStretch(1);
    // While the first rules of a sheet are read off the main thread.
    auto *loading = new QWidget;
    loading->setObjectName(QStringLiteral("cssRulesLoading"));
    loading->setMinimumHeight(120);
    auto *loadingColumn = new QVBoxLayout(loading);
    loadingColumn->setContentsMargins(18, 14, 18, 14);
    auto *busy = new QProgressBar;
    // An empty range turns the bar into a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 6);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(busy, 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    // The order fixes the page numbers: 0 list, 1 empty message, 2 loading. showListOrItsState and
    // isShowingLoading use them as literals.
    m_listStack->addWidget(m_list);
    m_listStack->addWidget(empty);
    m_listStack->addWidget(loading);
    // Maximum keeps the stack from growing past its size hint, so spare height goes to the editor
    // below, which is added with a stretch of 1.
    m_listStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    column->addWidget(m_listStack);
    column->addWidget(divider(QColor(primary.red(), primary.green(), primary.blue(), 40)));

    // Editor area.
    m_editorStack = new QStackedWidget;
    auto *noRule = secondaryLabel(QStringLiteral("Select a selector to edit its properties."), 11.5);
    noRule->setObjectName(QStringLiteral("cssNoRuleMessage"));
    noRule->setAlignment(Qt::AlignCenter);
    noRule->setWordWrap(true);
    noRule->setContentsMargins(20, 20, 20, 20);
    auto *editor = new QWidget;
    auto *editorColumn = new QVBoxLayout(editor);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    editorColumn->setSpacing(0);
    auto *tabBar = new QWidget;
    tabBar->setObjectName(QStringLiteral("cssTabBar"));
    tabBar->setAttribute(Qt::WA_StyledBackground);
    tabBar->setStyleSheet(QStringLiteral("#cssTabBar { background: %1; }").arg(rgba(primary, 0.04)));
    auto *tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(10, 6, 10, 6);
    tabRow->setSpacing(0);
    m_tabButtons = new QButtonGroup(this);
    m_tabButtons->setExclusive(true);
    for (Model::Tab tab : {Model::Tab::text, Model::Tab::decoration, Model::Tab::layout, Model::Tab::all}) {
        auto *button = new QToolButton;
        button->setText(Model::tabLabel(tab));
        button->setCheckable(true);
        button->setChecked(tab == m_model->tab());
        button->setFont(sizedFont(11));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The tab's enum value is the button's id: the click handler turns it back into a tab, and
        // tabChanged looks the button up by it.
        m_tabButtons->addButton(button, int(tab));
        tabRow->addWidget(button);
    }
    // idClicked answers clicks and not setChecked, so the update in tabChanged does not come back
    // here.
    connect(m_tabButtons, &QButtonGroup::idClicked, this, [this](int id) { m_model->setTab(Model::Tab(id)); });
    editorColumn->addWidget(tabBar);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("cssRowsScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    editorColumn->addWidget(m_scroll, 1);
    // Page 0 is the hint and page 1 the editor, the numbers updateRows switches between.
    m_editorStack->addWidget(noRule);
    m_editorStack->addWidget(editor);
    column->addWidget(m_editorStack, 1);

    // Footer.
    column->addWidget(divider(dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 20)));
    auto *footer = new QWidget;
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(12, 4, 12, 4);
    footerRow->addStretch(1);
    m_footerCount = secondaryLabel(QString(), 10);
    m_footerCount->setObjectName(QStringLiteral("cssFooterCount"));
    footerRow->addWidget(m_footerCount);
    column->addWidget(footer);

    connect(m_model, &Model::rulesChanged, this, &CSSDesignerView::rulesChanged);
    connect(m_model, &Model::tabChanged, this, &CSSDesignerView::tabChanged);
    connect(m_model, &Model::addRowChanged, this, &CSSDesignerView::addRowChanged);
    connect(m_model, &Model::loadingChanged, this, &CSSDesignerView::showListOrItsState);
    // The empty list's message follows the selected tab even while the list stays empty.
    connect(&tabs, &Tabs::selectedFileIDChanged, this, [this] { m_emptyMessage->setText(m_model->emptyListMessage()); });
    connect(&tabs, &Tabs::openFilesChanged, this, [this] { m_emptyMessage->setText(m_model->emptyListMessage()); });
    // The model was made before these connections, so whatever it already holds is shown by this
    // first call.
    rulesChanged();
}

CSSDesignerView::~CSSDesignerView() {
    // The rows go first, while the edits are there: closing the window moves
    // the focus, and a field that still had it would commit its draft.
    delete m_scroll->takeWidget();
}

void CSSDesignerView::showListOrItsState() {
    // Rules win over the loading state: a list that has rows stays visible while it is read again,
    // and the busy bar appears just for an empty one.
    m_listStack->setCurrentIndex(!m_model->rules().empty() ? 0 : m_model->isLoading() ? 2 : 1);
}

bool CSSDesignerView::isShowingLoading() const { return m_listStack->currentIndex() == 2; }

void CSSDesignerView::rulesChanged() {
    // Comes first because the scrolling below asks the list model for its new row count and index.
    m_listModel->rulesRead();
    const bool hasRules = !m_model->rules().empty();
    showListOrItsState();
    m_emptyMessage->setText(m_model->emptyListMessage());
    m_headerCount->setText(hasRules ? QString::number(m_model->rules().size()) : QString());
    m_headerCount->setVisible(hasRules);
    m_footerCount->setText(m_model->selectorCountText().value_or(QString()));
    // Brought into view when another rule (or list) is selected, not at every read.
    const std::optional<qsizetype> selected = m_model->selectedIndex();
    // With rule 4 of 10 selected, editing a value changes neither number and the user's scroll
    // position stays; a rule added after it makes 11 rows and scrolls back to the selection.
    if (selected && (selected != m_scrolledTo || m_listModel->rowCount() != m_scrolledRows))
        m_list->scrollTo(m_listModel->index(int(*selected)));
    m_scrolledTo = selected;
    m_scrolledRows = m_listModel->rowCount();
    updateRows();
}

void CSSDesignerView::tabChanged() {
    // Also covers a tab changed other than by its button; the exclusive group then unchecks the
    // old one.
    if (QAbstractButton *button = m_tabButtons->button(int(m_model->tab()))) button->setChecked(true);
    updateRows();
}

// Chooses between refreshing the rows and building them anew. Refreshing keeps the widgets, and
// with them the focus and cursor, so it is used when the rule, tab and row structure are those of
// the last build.
void CSSDesignerView::updateRows() {
    const TRVCSSRule *rule = m_model->selectedRule();
    m_editorStack->setCurrentIndex(rule ? 1 : 0);
    if (!rule) {
        // Forgetting the key forces a build for the next rule selected, even if it is the same one
        // again.
        m_builtKey.reset();
        return;
    }
    // The number matters on the All tab alone, where a row is bound to a declaration's index.
    // Elsewhere it is -1, so on the Text tab going from 3 to 4 declarations compares -1 with -1
    // and merely refreshes.
    const qsizetype declarations = m_model->tab() == Model::Tab::all ? qsizetype(rule->declarations.size()) : -1;
    if (m_rows && m_builtKey == m_model->selectedKey() && m_builtTab == m_model->tab() &&
        m_builtDeclarations == declarations)
        refreshRows();
    else
        buildRows();
}

void CSSDesignerView::refreshRows() {
    // The closures hold plain pointers to the current rows' widgets, so they may run only while
    // those rows are in place; buildRows clears them before it replaces the rows.
    for (const std::function<void()> &refresh : m_refreshers) refresh();
}

// Replaces the whole row area and records what it was built for, which updateRows compares next
// time. A rule must be selected, as updateRows makes sure: the All tab reads it unchecked.
void CSSDesignerView::buildRows() {
    ++m_rowBuilds;
    m_refreshers.clear();
    // These point into the old rows. They are cleared first because makeAllRows alone sets them
    // again, and addRowChanged must not reach widgets that await deletion.
    m_newProperty = m_newValue = nullptr;
    m_addButton = nullptr;
    const TRVCSSRule *rule = m_model->selectedRule();
    m_builtKey = m_model->selectedKey();
    m_builtTab = m_model->tab();
    m_builtDeclarations = m_builtTab == Model::Tab::all ? qsizetype(rule->declarations.size()) : -1;

    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("cssRows"));
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    if (m_builtTab == Model::Tab::all) {
        layout->addWidget(makeAllRows());
    } else {
        for (const Model::PropertyRow &property : Model::propertyRows(m_builtTab)) layout->addWidget(makePropertyRow(property));
    }
    layout->addStretch(1);
    // The old rows may be inside the signal that got here.
    if (QWidget *old = m_scroll->takeWidget()) {
        // setWidget would delete the previous widget at once, so it was taken out beforehand;
        // hiding it covers the time until its deletion.
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(rows);
    m_rows = rows;
}

// Binds rows to declarations by index, not by property name, so a rule with two display
// declarations has two rows that are edited separately. A change in their number makes updateRows
// build the rows again with new indexes.
QWidget *CSSDesignerView::makeAllRows() {
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const TRVCSSRule *rule = m_model->selectedRule();
    QPointer<Model> model = m_model;
    // A rule without declarations gets just this message. The add-row pointers stay null then,
    // which addRowChanged allows for.
    if (rule->declarations.empty()) {
        QLabel *none = secondaryLabel(QStringLiteral("No declarations in this rule."), 11);
        none->setObjectName(QStringLiteral("cssNoDeclarations"));
        column->addWidget(none);
        return box;
    }
    // Makes a new label per call, as a widget can sit in one place only.
    const auto colon = [] { return secondaryLabel(QStringLiteral(":"), 11); };
    for (qsizetype index = 0; index < qsizetype(rule->declarations.size()); ++index) {
        const TRVCSSDeclaration &declaration = rule->declarations[size_t(index)];
        auto *row = new QHBoxLayout;
        row->setSpacing(6);
        // The index is copied and the model held by a QPointer, since the closure lives on after
        // this loop.
        auto *name = new CSSTextField(QStringLiteral("property"), declaration.property, 96, [model, index](const QString &text) {
            if (model) model->setDeclarationName(index, text);
        });
        name->setObjectName(QStringLiteral("cssDeclarationName"));
        auto *value = new CSSTextField(QStringLiteral("value"), declaration.value, std::nullopt, [model, index](const QString &text) {
            if (model) model->setDeclarationValue(index, text);
        });
        value->setObjectName(QStringLiteral("cssDeclarationValue"));
        auto *trash = new QToolButton;
        trash->setObjectName(QStringLiteral("cssRemoveDeclaration"));
        trash->setAutoRaise(true);
        trash->setIcon(TRVIcons::icon(QStringLiteral("trash"), TRVTheme::secondaryText(), 10));
        trash->setToolTip(QStringLiteral("Remove declaration"));
        connect(trash, &QToolButton::clicked, this, [model, index] {
            if (model) model->removeDeclaration(index);
        });
        row->addWidget(name);
        row->addWidget(colon());
        row->addWidget(value, 1);
        row->addWidget(trash);
        column->addLayout(row);
        // Looks the rule up again at each refresh, because the declaration reference above may not
        // outlive the model's next read. The bounds test covers a rule that has become shorter.
        m_refreshers.push_back([this, name, value, index] {
            const TRVCSSRule *now = m_model->selectedRule();
            if (!now || size_t(index) >= now->declarations.size()) return;
            name->setValue(now->declarations[size_t(index)].property);
            value->setValue(now->declarations[size_t(index)].value);
        });
    }
    auto *line = divider(TRVTheme::isDark(palette()) ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 20));
    // A negative spacer narrows the layout's own gap: 10 of spacing plus (2 - 10) leaves 2 on this
    // side of the line.
    column->addSpacing(2 - column->spacing());
    column->addWidget(line);
    column->addSpacing(2 - column->spacing());

    auto *add = new QHBoxLayout;
    add->setSpacing(6);
    // The commit ignores its text because bindLive has already sent it to the model as it was
    // typed. Starting from the model's drafts lets a half-typed declaration survive a rebuild of
    // the rows.
    m_newProperty = new CSSTextField(QStringLiteral("property"), m_model->newProperty(), 96, [model](const QString &) {
        if (model) model->addDeclaration();
    });
    m_newProperty->setObjectName(QStringLiteral("cssNewProperty"));
    m_newProperty->bindLive([model](const QString &text) {
        if (model) model->setNewProperty(text);
    });
    m_newValue = new CSSTextField(QStringLiteral("value"), m_model->newValue(), std::nullopt, [model](const QString &) {
        if (model) model->addDeclaration();
    });
    m_newValue->setObjectName(QStringLiteral("cssNewValue"));
    m_newValue->bindLive([model](const QString &text) {
        if (model) model->setNewValue(text);
    });
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("cssAddDeclaration"));
    button->setAutoRaise(true);
    button->setIcon(TRVIcons::icon(QStringLiteral("plus.circle"), contextGreen, 12));
    button->setToolTip(QStringLiteral("Add declaration"));
    // Sets the state for this build; addRowChanged keeps it current afterwards.
    button->setEnabled(m_model->canAddDeclaration());
    connect(button, &QToolButton::clicked, this, [model] {
        if (model) model->addDeclaration();
    });
    m_addButton = button;
    add->addWidget(m_newProperty);
    add->addWidget(colon());
    add->addWidget(m_newValue, 1);
    add->addWidget(button);
    column->addLayout(add);
    return box;
}

void CSSDesignerView::addRowChanged() {
    // The three pointers are null unless the All tab's add row is built. Once the model empties
    // its drafts, this is what empties the fields.
    if (m_newProperty) m_newProperty->setLiveText(m_model->newProperty());
    if (m_newValue) m_newValue->setLiveText(m_model->newValue());
    if (m_addButton) m_addButton->setEnabled(m_model->canAddDeclaration());
}

// Builds one property's row: a label and the control its kind asks for. Each case also stores a
// refresher that reads the value again and updates that control, so a change in the text shows up
// without new widgets.
QWidget *CSSDesignerView::makePropertyRow(const Model::PropertyRow &property) {
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("cssProperty:") + property.name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel *label = secondaryLabel(property.label, 11);
    label->setFixedWidth(propertyLabelWidth(label->fontMetrics()));
    layout->addWidget(label);
    QPointer<Model> model = m_model;
    // Copied because the closures outlive the property reference, which ends with the loop in
    // buildRows.
    const QString name = property.name;
    // A missing value reads as an empty string, so the controls need no case of their own for it.
    const auto current = [this, name] { return m_model->currentValue(name).value_or(QString()); };

    switch (property.control) {
    case Model::Ctrl::keyword: {
        auto *menu = new QComboBox;
        menu->setObjectName(QStringLiteral("cssKeyword"));
        menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        menu->setFont(sizedFont(11));
        // Only the user's choice writes; filling the menu never does.
        connect(menu, &QComboBox::activated, this, [model, name, menu](int index) {
            // Takes the item's data, not its text, so choosing the dash sends an empty string.
            if (model) model->setProperty(name, menu->itemData(index).toString());
        });
        const auto refresh = [menu, property, current] {
            const QString value = current();
            const QStringList choices = Model::keywordChoices(property, value);
            QStringList shown;
            for (int i = 0; i < menu->count(); ++i) shown.append(menu->itemData(i).toString());
            // The items are made again only when the choices differ; a mere change of value just
            // moves the current index.
            if (shown != choices) {
                const QSignalBlocker blocker(menu);
                menu->clear();
                for (const QString &choice : choices) menu->addItem(shownChoice(choice), choice);
            }
            // A value missing from the choices gives -1, which leaves the box without a current
            // item.
            menu->setCurrentIndex(int(choices.indexOf(value)));
        };
        refresh();
        m_refreshers.push_back(refresh);
        layout->addWidget(menu);
        layout->addStretch(1);
        break;
    }
    case Model::Ctrl::color: {
        auto *well = new QToolButton;
        well->setObjectName(QStringLiteral("cssColorWell"));
        well->setFixedSize(34, 20);
        well->setIconSize(QSize(26, 12));
        auto *field = new CSSTextField(QStringLiteral("e.g. #e3b196"), current(), std::nullopt, [model, name](const QString &text) {
            if (model) model->setProperty(name, text);
        });
        connect(well, &QToolButton::clicked, this, [this, model, name] {
            // Starts from the colour the model reports at the moment of the click. open() does not
            // block, so the dialog deletes itself on closing and answers through a signal.
            auto *dialog = new QColorDialog(toQColor(m_model->pickerColor(name)), this);
            dialog->setObjectName(QStringLiteral("cssColorDialog"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setOptions(QColorDialog::ShowAlphaChannel | QColorDialog::DontUseNativeDialog);
            // The picked colour, not every colour passed while dragging: one pick, one undo step.
            connect(dialog, &QColorDialog::colorSelected, this, [model, name](const QColor &colour) {
                if (model) model->pickColor(name, fromQColor(colour));
            });
            dialog->open();
        });
        const auto refresh = [this, well, field, name, current] {
            const QColor colour = toQColor(m_model->pickerColor(name));
            // The drawn colour is remembered in a dynamic property, so the swatch is painted again
            // only when it changes. The null-icon test covers the first run, when no property has
            // been set.
            if (well->property("colour").value<QColor>() != colour || well->icon().isNull()) {
                well->setProperty("colour", colour);
                well->setIcon(swatch(colour, well->iconSize()));
            }
            field->setValue(current());
        };
        refresh();
        m_refreshers.push_back(refresh);
        layout->addWidget(well);
        // 8 of spacing plus (6 - 8) leaves 6 between the well and its field.
        layout->addSpacing(6 - layout->spacing());
        layout->addWidget(field, 1);
        break;
    }
    case Model::Ctrl::length: {
        // The number and unit while the value splits, else a free field.
        auto *box = new QWidget;
        auto *boxRow = new QHBoxLayout(box);
        boxRow->setContentsMargins(0, 0, 0, 0);
        boxRow->setSpacing(6);
        // State shared by the refresher and the callbacks of the widgets it makes. The callbacks
        // read number and unit from here when they run, so they see the latest refresh and not the
        // values from when they were connected.
        struct Length {
            // Empty until the first refresh. An empty optional differs from both true and false,
            // so that run builds the widgets whichever way the value falls.
            std::optional<bool> splits;
            QString number;
            QString unit;
            CSSTextField *free = nullptr;
            CSSTextField *numberField = nullptr;
            QToolButton *unitButton = nullptr;
        };
        auto length = std::make_shared<Length>();
        const auto refresh = [this, box, boxRow, length, model, name, current] {
            const QString value = current();
            const auto split = splitCSSLength(value);
            // Widgets change only when the value starts or stops splitting. If 12px and 14px split
            // and auto does not, going from 12px to 14px keeps the number field, and going on to
            // auto swaps it for the free one.
            if (length->splits != split.has_value()) {
                while (QLayoutItem *item = boxRow->takeAt(0)) {
                    if (QWidget *widget = item->widget()) {
                        // The field going away may be the one whose commit led here, so its
                        // deletion is deferred; the layout item is in nobody's use and goes at
                        // once.
                        widget->hide();
                        widget->deleteLater();
                    }
                    delete item;
                }
                // The discarded widgets must not be reached through these again; the branch below
                // sets the ones that apply.
                length->free = length->numberField = nullptr;
                length->unitButton = nullptr;
                length->splits = split.has_value();
                if (!split) {
                    length->free = new CSSTextField(QStringLiteral("value"), value, std::nullopt, [model, name](const QString &text) {
                        if (model) model->setProperty(name, text);
                    });
                    boxRow->addWidget(length->free, 1);
                } else {
                    length->numberField = new CSSTextField(QStringLiteral("0"), split->first, 64, [model, name, length](const QString &text) {
                        // With 12px split into 12 and px, typing 14 sends 14 together with px, the
                        // unit of the last refresh.
                        if (model) model->commitLengthNumber(name, text, length->unit);
                    });
                    length->numberField->setObjectName(QStringLiteral("cssLengthNumber"));
                    auto *unit = new QToolButton;
                    unit->setObjectName(QStringLiteral("cssLengthUnit"));
                    unit->setAutoRaise(true);
                    unit->setPopupMode(QToolButton::InstantPopup);
                    unit->setToolButtonStyle(Qt::ToolButtonTextOnly);
                    unit->setFont(sizedFont(11));
                    unit->setMinimumWidth(34);
                    auto *menu = new QMenu(unit);
                    // Filled as it opens, so no entry goes while its own signal runs.
                    connect(menu, &QMenu::aboutToShow, menu, [this, menu, model, name, length] {
                        menu->clear();
                        for (const QString &choice : lengthUnitChoices(length->unit)) {
                            QAction *action = menu->addAction(shownChoice(choice));
                            action->setData(choice);
                            connect(action, &QAction::triggered, this, [model, name, choice, length] {
                                // The new unit goes out with the number of the last refresh.
                                if (model) model->chooseLengthUnit(name, choice, length->number);
                            });
                        }
                    });
                    // setMenu takes no ownership; the menu goes with the button because the button
                    // is its parent.
                    unit->setMenu(menu);
                    length->unitButton = unit;
                    boxRow->addWidget(length->numberField);
                    boxRow->addWidget(unit);
                    boxRow->addStretch(1);
                }
            }
            if (!split) {
                // The free field exists here: splits now agrees with split, so this run or an
                // earlier one has built the widgets for this case.
                length->free->setValue(value);
                return;
            }
            // Number and unit follow the document even while the number field has the focus and
            // keeps its draft.
            length->number = split->first;
            length->unit = split->second;
            length->numberField->setValue(split->first);
            length->unitButton->setText(shownChoice(split->second));
        };
        refresh();
        m_refreshers.push_back(refresh);
        layout->addWidget(box, 1);
        break;
    }
    case Model::Ctrl::text: {
        auto *field = new CSSTextField(QStringLiteral("value"), current(), std::nullopt, [model, name](const QString &text) {
            if (model) model->setProperty(name, text);
        });
        // Needs no first refresh as in the other cases, since the constructor was given the
        // current value.
        m_refreshers.push_back([field, current] { field->setValue(current()); });
        layout->addWidget(field, 1);
        break;
    }
    }
    return row;
}
