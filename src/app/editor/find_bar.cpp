/*
 * Shows a find and replace bar that mirrors a TRVFindState and holds no search settings of its
 * own. Typing and clicks go out through lambdas that call the find state, while its change signals
 * come back into syncFields, which refreshes the inputs and switches, and syncMatches, which
 * refreshes the status text and the enabled buttons. The two directions don't loop, because the
 * slots listen to user edits and clicks and not to changes made by code. Slots and sync methods do
 * nothing when m_find is null.
 */
#include "app/editor/find_bar.h"

#include "app/editor/find_state.h"
#include "app/common/symbol_button.h"
#include "app/common/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A small switch with a short monospaced label, green while it is on.
class Chip : public QAbstractButton {
public:
    Chip(const QString &label, const QString &tooltip, QWidget *parent) : QAbstractButton(parent) {
        setText(label);
        setToolTip(tooltip);
        setCheckable(true);
        // A click on the switch leaves the keyboard focus where it is, so typing in the field can
        // go on.
        setFocusPolicy(Qt::NoFocus);
        QFont font = TRVTheme::monoCaptionFont();
        font.setWeight(QFont::DemiBold);
        setFont(font);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The text is drawn centred, so this leaves 6 pixels at each side and 3 above and below: a
        // label 14 wide and 15 high gives 26 by 21.
        return {metrics.horizontalAdvance(text()) + 12, metrics.height() + 6};
    }

protected:
    // QAbstractButton draws nothing itself, so the checked state is visible only through the fill
    // and text colours chosen here.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, isChecked() ? TRVTheme::panelGreen() : QColor(255, 255, 255, 20));
        painter.setPen(isChecked() ? QColor(Qt::white) : TRVTheme::secondaryText());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

QLineEdit *makeField(const QString &placeholder, QWidget *parent) {
    auto *field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setFont(TRVTheme::monoFont());
    field->setMinimumWidth(120);
    field->setFrame(false);
    // The theme colour is inserted as #rrggbb, the form name() returns, so an alpha value in it
    // would not reach the style sheet.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: white; border: 1px solid rgba(255, 255, "
                                        "255, 36); border-radius: 5px; padding: 4px 7px; }")
                             .arg(TRVTheme::editorBackground().name()));
    return field;
}

TRVSymbolButton *makeArrow(const QString &symbol, const QString &tooltip, QWidget *parent) {
    auto *button = new TRVSymbolButton(symbol, QSize(18, 16), 1.6, parent);
    button->setToolTip(tooltip);
    button->setColors(Qt::white, TRVTheme::editorMuted());
    return button;
}

} // namespace

// The widgets must all exist before the two sync calls at the end, which use them without null
// checks.
TRVFindBar::TRVFindBar(TRVFindState &find, QWidget *parent) : QWidget(parent), m_find(&find) {
    setAttribute(Qt::WA_StyledBackground, false);
    auto *rows = new QVBoxLayout(this);
    rows->setContentsMargins(10, 7, 10, 7);
    rows->setSpacing(6);

    // The find row.
    auto *findRow = new QHBoxLayout;
    findRow->setSpacing(6);
    auto *disclosure = new TRVSymbolButton(QStringLiteral("chevron.right"), QSize(14, 14), 1.6, this);
    disclosure->setToolTip(QStringLiteral("Show or hide the replace row"));
    disclosure->setColors(TRVTheme::secondaryText(), TRVTheme::secondaryText());
    m_disclosure = disclosure;
    findRow->addWidget(m_disclosure);
    m_query = makeField(QStringLiteral("Find"), this);
    findRow->addWidget(m_query, 1);
    m_status = new QLabel(this);
    // Keeps characters such as < in the status from being read as rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(TRVTheme::captionFont());
    m_status->setMinimumWidth(96);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    findRow->addWidget(m_status);
    m_previous = makeArrow(QStringLiteral("chevron.up"), QStringLiteral("Previous match (Ctrl+Shift+G)"), this);
    m_next = makeArrow(QStringLiteral("chevron.down"), QStringLiteral("Next match (Ctrl+G)"), this);
    findRow->addWidget(m_previous);
    findRow->addWidget(m_next);
    m_case = new Chip(QStringLiteral("Aa"), QStringLiteral("Match case"), this);
    m_wholeWord = new Chip(QStringLiteral("Word"), QStringLiteral("Whole words only"), this);
    m_regex = new Chip(QStringLiteral(".*"), QStringLiteral("Regular expressions"), this);
    findRow->addWidget(m_case);
    findRow->addWidget(m_wholeWord);
    findRow->addWidget(m_regex);
    // This gap and the find field both have stretch 1, so they share the spare width of the row.
    findRow->addStretch(1);
    auto *close = new TRVSymbolButton(QStringLiteral("xmark"), QSize(14, 14), 1.8, this);
    close->setToolTip(QStringLiteral("Close (Esc)"));
    close->setColors(TRVTheme::secondaryText(), TRVTheme::secondaryText());
    m_close = close;
    findRow->addWidget(m_close);
    rows->addLayout(findRow);

    // The replace row.
    m_replaceRow = new QWidget(this);
    auto *replaceRow = new QHBoxLayout(m_replaceRow);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceRow->setSpacing(6);
    // Indents the row by 14, the width given to the disclosure button in the row above.
    replaceRow->addSpacing(14);
    m_replacement = makeField(QStringLiteral("Replace with"), m_replaceRow);
    replaceRow->addWidget(m_replacement, 1);
    m_replaceOne = new QPushButton(QStringLiteral("Replace"), m_replaceRow);
    m_replaceAll = new QPushButton(QStringLiteral("Replace All"), m_replaceRow);
    for (QPushButton *button : {m_replaceOne, m_replaceAll}) {
        button->setFont(TRVTheme::captionFont());
        // In a dialog, push buttons are auto-default, and Return in a field could press one of
        // these as well as move to the next match.
        button->setAutoDefault(false);
        replaceRow->addWidget(button);
    }
    replaceRow->addStretch(1);
    rows->addWidget(m_replaceRow);

    // Input goes straight into the find state.
    connect(m_disclosure, &QAbstractButton::clicked, this, [this] {
        if (m_find) m_find->setShowsReplace(!m_find->showsReplace());
    });
    // textEdited fires for user input only, so the setText calls in syncFields don't come back
    // here. The query is set first because the refresh has to search for the new text.
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!m_find) return;
        m_find->setQuery(text);
        m_find->refreshMatches(true);
    });
    connect(m_query, &QLineEdit::returnPressed, this, [this] {
        if (m_find) m_find->moveToMatch(+1);
    });
    connect(m_replacement, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_find) m_find->setReplacement(text);
    });
    connect(m_previous, &QAbstractButton::clicked, this, [this] {
        if (m_find) m_find->moveToMatch(-1);
    });
    connect(m_next, &QAbstractButton::clicked, this, [this] {
        if (m_find) m_find->moveToMatch(+1);
    });
    // Makes the click slot for one switch from its setter and getter. The new value is the inverse
    // of the find state's, not the button's, which has already toggled itself when clicked
    // arrives: with the state at false, a click calls the setter with true and then refreshes the
    // matches. The returned lambda copies what it captures, so it outlives this function.
    const auto flip = [this](void (TRVFindState::*setter)(bool), bool (TRVFindState::*getter)() const) {
        return [this, setter, getter] {
            if (!m_find) return;
            (m_find->*setter)(!(m_find->*getter)());
            m_find->refreshMatches(true);
        };
    };
    connect(m_case, &QAbstractButton::clicked, this, flip(&TRVFindState::setIsCaseSensitive, &TRVFindState::isCaseSensitive));
    connect(m_wholeWord, &QAbstractButton::clicked, this, flip(&TRVFindState::setIsWholeWord, &TRVFindState::isWholeWord));
    connect(m_regex, &QAbstractButton::clicked, this, flip(&TRVFindState::setIsRegex, &TRVFindState::isRegex));
    connect(m_replaceOne, &QPushButton::clicked, this, [this] {
        if (m_find) m_find->replaceCurrent();
    });
    connect(m_replaceAll, &QPushButton::clicked, this, [this] {
        if (m_find) m_find->replaceAll();
    });
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_find) m_find->close();
    });
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape closes the bar only while the focus is in the bar or one of its children; elsewhere
    // in the window the key keeps its other uses.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (m_find) m_find->close();
    });

    // The find state's fields, shown.
    for (auto signal : {&TRVFindState::queryChanged, &TRVFindState::replacementChanged, &TRVFindState::showsReplaceChanged,
                        &TRVFindState::isCaseSensitiveChanged, &TRVFindState::isWholeWordChanged,
                        &TRVFindState::isRegexChanged})
        connect(&find, signal, this, &TRVFindBar::syncFields);
    // queryChanged is in both loops, so a new query updates the status as well as the field.
    for (auto signal : {&TRVFindState::resultsChanged, &TRVFindState::currentIndexChanged,
                        &TRVFindState::patternErrorChanged, &TRVFindState::queryChanged})
        connect(&find, signal, this, &TRVFindBar::syncMatches);
    connect(&find, &TRVFindState::focusTokenChanged, this, &TRVFindBar::focusQueryLater);
    // Signals report later changes only, so the values the find state already holds are fetched
    // once here.
    syncFields();
    syncMatches();
}

// False while the replacement field has the focus.
bool TRVFindBar::isQueryFocused() const { return m_query->hasFocus(); }

void TRVFindBar::focusQueryLater() {
    // On the next pass of the event loop, as the bar may only just have been shown.
    QTimer::singleShot(0, this, [this] {
        // Tested when the timer fires, since the bar may have been hidden again in the meantime.
        if (isVisible()) m_query->setFocus(Qt::OtherFocusReason);
    });
}

// Covers the bar being shown; focusTokenChanged covers a request for focus while it is already
// visible.
void TRVFindBar::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    focusQueryLater();
}

void TRVFindBar::syncFields() {
    if (!m_find) return;
    // setText moves the caret to the end, so equal text is left alone. After typing x between a
    // and b, field and state both hold "axb" and the caret stays behind the x.
    if (m_query->text() != m_find->query()) m_query->setText(m_find->query());
    if (m_replacement->text() != m_find->replacement()) m_replacement->setText(m_find->replacement());
    // The cast relies on the constructor having stored a TRVSymbolButton in m_disclosure.
    static_cast<TRVSymbolButton *>(m_disclosure)
        ->setSymbol(m_find->showsReplace() ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    m_replaceRow->setVisible(m_find->showsReplace());
    // setChecked emits toggled but not clicked, so these calls don't run the flip slots.
    m_case->setChecked(m_find->isCaseSensitive());
    m_wholeWord->setChecked(m_find->isWholeWord());
    m_regex->setChecked(m_find->isRegex());
}

void TRVFindBar::syncMatches() {
    if (!m_find) return;
    m_status->setText(m_find->statusText());
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::WindowText, m_find->patternError() ? TRVTheme::red() : TRVTheme::secondaryText());
    m_status->setPalette(palette);
    // The arrows and Replace All need at least one result, while Replace needs a current match:
    // with three results and none current, only Replace is disabled.
    const bool hasMatches = !m_find->results().empty();
    m_previous->setEnabled(hasMatches);
    m_next->setEnabled(hasMatches);
    m_replaceOne->setEnabled(m_find->hasCurrentMatch());
    m_replaceAll->setEnabled(hasMatches);
}

void TRVFindBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), TRVTheme::editorDivider());
    // Drawn after the fill, which would otherwise cover it: at a height of 40 the black line is
    // the pixel row 39.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Qt::black);
}
