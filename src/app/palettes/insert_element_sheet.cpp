/*
 * Lays out a small form for one element's markup and writes the result into the selected document
 * or onto the clipboard. The constructor builds the widgets, connects them, and then takes the
 * selected text once. That snapshot, together with the chosen position, decides both the hint
 * under the combo box and whether insert wraps the selection or writes a snippet. The class and ID
 * fields are read only when the markup is built.
 */
#include "app/palettes/insert_element_sheet.h"
#include "app/editor/find_state.h"
#include "app/palettes/element_insertion.h"
#include "app/common/theme.h"
#include "state/app_state.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A grouped form section: a framed box holding a form layout.
QFormLayout *addInsertSheetSection(QVBoxLayout *stack, QWidget *parent) {
    auto *box = new QFrame(parent);
    box->setFrameShape(QFrame::StyledPanel);
    auto *form = new QFormLayout(box);
    form->setContentsMargins(10, 8, 10, 8);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stack->addWidget(box);
    // The outer layout has a spacing of 0, so each section brings its own gap of 8 below it.
    stack->addSpacing(8);
    return form;
}

} // namespace

InsertElementSheet::InsertElementSheet(AppState &state, const TRVElement &element, QWidget *parent)
    : QDialog(parent), m_state(&state), m_element(element) {
    setObjectName(QStringLiteral("insertElementSheet"));
    setWindowTitle(QStringLiteral("Insert ") + element.name);
    setFixedWidth(sheetWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);

    m_title = new QLabel(QStringLiteral("Insert ") + element.name, this);
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() + 1);
    m_title->setFont(headline);
    stack->addWidget(m_title);
    stack->addSpacing(12);

    QFormLayout *first = addInsertSheetSection(stack, this);
    m_position = new QComboBox(this);
    // The rows follow the order of allPositions(). setPosition looks a position up in that list,
    // while position() tests for row 1, so wrapSelection has to stay second there.
    for (TRVInsertPosition position : TRVElementMarkup::allPositions())
        m_position->addItem(TRVElementMarkup::label(position), TRVElementMarkup::rawValue(position));
    first->addRow(QStringLiteral("Insert"), m_position);
    m_hint = new QLabel(this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    QFont caption = m_hint->font();
    caption.setPointSizeF(caption.pointSizeF() - 1);
    m_hint->setFont(caption);
    QPalette secondary = m_hint->palette();
    secondary.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    m_hint->setPalette(secondary);
    first->addRow(m_hint);

    QFormLayout *second = addInsertSheetSection(stack, this);
    m_class = new QLineEdit(this);
    m_class->setPlaceholderText(QStringLiteral("Optional"));
    second->addRow(QStringLiteral("Class"), m_class);
    m_id = new QLineEdit(this);
    m_id->setPlaceholderText(QStringLiteral("Optional"));
    second->addRow(QStringLiteral("ID"), m_id);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    m_newRule = new QPushButton(QStringLiteral("New CSS Rule"), this);
    m_newRule->setEnabled(false);
    m_newRule->setToolTip(QStringLiteral("Coming soon"));
    // Push buttons in a dialog are auto-default unless told otherwise. With that off here and on
    // Cancel, Enter in a text field goes to OK.
    m_newRule->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    buttons->addWidget(m_newRule);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    stack->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &InsertElementSheet::insert);
    // Connected after the combo box is filled: the first item added changes the current index, and
    // updateHint needs m_hint, which doesn't exist at that point.
    connect(m_position, &QComboBox::currentIndexChanged, this, &InsertElementSheet::updateHint);
    // Has to come before updateHint, which asks whether there is a selection.
    captureSelection();
    updateHint();
    m_class->setFocus(Qt::OtherFocusReason);
}

void InsertElementSheet::captureSelection() {
    // m_state is a weak pointer; once the state is gone there is simply no selection.
    m_selection = m_state ? TRVElementInsertion::selectedText(*m_state) : std::nullopt;
}

TRVInsertPosition InsertElementSheet::position() const {
    // Any row other than 1, including -1 for no current row, counts as the insertion point.
    return m_position->currentIndex() == 1 ? TRVInsertPosition::wrapSelection : TRVInsertPosition::atCursor;
}

void InsertElementSheet::setPosition(TRVInsertPosition position) {
    // A position that isn't in the list gives -1, which clears the combo box, and position() then
    // reports atCursor.
    m_position->setCurrentIndex(int(TRVElementMarkup::allPositions().indexOf(position)));
}

void InsertElementSheet::updateHint() {
    const std::optional<QString> hint = TRVElementMarkup::positionHint(position(), m_selection.has_value(), m_element);
    m_hint->setText(hint.value_or(QString()));
    // Without a hint the label is hidden as well as emptied.
    m_hint->setVisible(hint.has_value());
}

std::pair<QString, QString> InsertElementSheet::wrapTags() const {
    return TRVElementMarkup::wrapTags(m_element.tag, buildAttributes(m_class->text(), m_id->text()));
}

void InsertElementSheet::insert() {
    const QString attributes = buildAttributes(m_class->text(), m_id->text());
    // Goes by the selection taken when the sheet opened, not by what is selected now, so the
    // action agrees with the hint on display.
    if (TRVElementMarkup::wrapsSelection(position(), m_selection.has_value(), m_element)) {
        const auto [open, close] = wrapTags();
        // If the state is gone or the document doesn't take the wrap, the two tags are copied side
        // by side, without the selected text between them.
        if (!m_state || !TRVElementInsertion::wrapSelectionInSelectedDocument(*m_state, open, close))
            TRVElementInsertion::copyToClipboard(open + close);
    } else {
        const QString text = TRVElementMarkup::snippetWithAttributes(m_element, attributes);
        if (m_state)
            TRVElementInsertion::intoEditorOrClipboard(*m_state, text);
        else
            TRVElementInsertion::copyToClipboard(text);
    }
    // Reached on each path, so the sheet also closes when the markup went to the clipboard.
    accept();
}
