/*
 * Builds the Insert Table dialog and turns what is typed into it into table markup. Nearly every
 * control writes its value into m_options as it changes, so the form's state lives there and not
 * in the widgets; cell padding and spacing are the exception and stay as text until
 * specForInsertion() parses them. OK runs insert(), which takes that completed copy, renders it as
 * HTML, hands it to the editor or the clipboard and then closes the dialog. Cancel rejects without
 * touching either.
 */
#include "app/palettes/table_builder_sheet.h"
#include "app/palettes/element_insertion.h"
#include "app/common/theme.h"
#include "state/app_state.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>

namespace {

// QLabel paints its text with the WindowText role, so that is the one colour replaced; the rest of
// the palette stays the inherited one.
QLabel *tableSheetSecondaryText(const QString &text, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    label->setPalette(colours);
    return label;
}

// A row of the form: a field then, when given, its unit after it.
QWidget *tableSheetFieldRow(QWidget *field, QWidget *after, QWidget *parent) {
    // The stretch comes before the field, so the field and its unit are pushed to the right edge
    // and line up from row to row.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(field);
    if (after) layout->addWidget(after);
    return row;
}

// The returned form is installed on the group box, so widgets added to it become children of the
// box even though the callers create them with the sheet as parent. The 8 pixels after the box are
// the gap between sections, as the sheet's own stack has a spacing of 0.
QFormLayout *tableSheetSection(const QString &title, QVBoxLayout *stack, QWidget *parent) {
    auto *box = new QGroupBox(title, parent);
    auto *form = new QFormLayout(box);
    form->setContentsMargins(10, 8, 10, 8);
    stack->addWidget(box);
    stack->addSpacing(8);
    return form;
}

} // namespace

// Controls get their starting value from m_options before their change signal is connected, so
// filling the form does not write back into the options.
TableBuilderSheet::TableBuilderSheet(AppState &state, QWidget *parent) : QDialog(parent), m_state(&state) {
    setObjectName(QStringLiteral("tableBuilderSheet"));
    setWindowTitle(QStringLiteral("Insert Table"));
    setFixedWidth(sheetWidth);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(0);

    auto *title = new QLabel(QStringLiteral("Insert Table"), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() + 1);
    title->setFont(headline);
    stack->addWidget(title);
    stack->addSpacing(12);

    QFormLayout *size = tableSheetSection(QStringLiteral("Table size"), stack, this);
    // The range is set before the value because a spin box clamps what it is given: it starts with
    // 0 to 99, so a value of 100 set first would become 99.
    m_rows = new QSpinBox(this);
    m_rows->setRange(1, 100);
    m_rows->setValue(m_options.rows);
    connect(m_rows, &QSpinBox::valueChanged, this, [this](int value) { m_options.rows = value; });
    size->addRow(QStringLiteral("Rows"), m_rows);
    m_columns = new QSpinBox(this);
    m_columns->setRange(1, 100);
    m_columns->setValue(m_options.columns);
    connect(m_columns, &QSpinBox::valueChanged, this, [this](int value) { m_options.columns = value; });
    size->addRow(QStringLiteral("Columns"), m_columns);

    m_width = makeIntegerField(&m_options.width);
    m_unit = new QComboBox(this);
    m_unit->addItem(TRVTableOptions::rawValue(TRVTableWidthUnit::pixels));
    m_unit->addItem(TRVTableOptions::rawValue(TRVTableWidthUnit::percent));
    // The handler depends on the order of the two addItem() calls: index 1 is percent and whatever
    // else is pixels. An item added or moved needs a change here too.
    connect(m_unit, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_options.widthUnit = index == 1 ? TRVTableWidthUnit::percent : TRVTableWidthUnit::pixels;
    });
    size->addRow(QStringLiteral("Table width"), tableSheetFieldRow(m_width, m_unit, this));
    m_border = makeIntegerField(&m_options.border);
    size->addRow(QStringLiteral("Border thickness"),
                 tableSheetFieldRow(m_border, tableSheetSecondaryText(QStringLiteral("pixels"), this), this));
    m_padding = new QLineEdit(this);
    m_spacing = new QLineEdit(this);
    // These two have no handler that stores their text. An empty field shows "auto", a state that
    // a plain number could not express, so the text is kept and parsed when OK asks for it.
    for (QLineEdit *field : {m_padding, m_spacing}) {
        field->setPlaceholderText(QStringLiteral("auto"));
        field->setFixedWidth(70);
        field->setAlignment(Qt::AlignRight);
    }
    size->addRow(QStringLiteral("Cell padding"),
                 tableSheetFieldRow(m_padding, tableSheetSecondaryText(QStringLiteral("pixels"), this), this));
    size->addRow(QStringLiteral("Cell spacing"),
                 tableSheetFieldRow(m_spacing, tableSheetSecondaryText(QStringLiteral("pixels"), this), this));

    QFormLayout *header = tableSheetSection(QStringLiteral("Header"), stack, this);
    auto *segments = new QWidget(this);
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    auto *group = new QButtonGroup(this);
    const std::array<TRVTableHeader, 4> headers{TRVTableHeader::none, TRVTableHeader::left, TRVTableHeader::top,
                                                TRVTableHeader::both};
    for (TRVTableHeader kind : headers) {
        // Push buttons in a dialog are auto-default, which would let a focused segment take
        // Return. With that turned off here and on Cancel, Return stays with OK.
        auto *button = new QPushButton(TRVTableOptions::rawValue(kind), segments);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setChecked(kind == m_options.header);
        group->addButton(button);
        segmentRow->addWidget(button);
        m_headerButtons.append(button);
        // Choosing another segment toggles two buttons, the old one off and the new one on. Only
        // the one going on may store its kind, otherwise the result would hang on the order of the
        // two signals.
        connect(button, &QPushButton::toggled, this, [this, kind](bool on) {
            if (on) m_options.header = kind;
        });
    }
    group->setExclusive(true);
    header->addRow(QStringLiteral("Header cells"), segments);

    QFormLayout *access = tableSheetSection(QStringLiteral("Accessibility"), stack, this);
    m_caption = new QLineEdit(this);
    m_caption->setPlaceholderText(QStringLiteral("Optional table caption"));
    connect(m_caption, &QLineEdit::textChanged, this, [this](const QString &text) { m_options.caption = text; });
    access->addRow(QStringLiteral("Caption"), m_caption);
    m_summary = new QLineEdit(this);
    m_summary->setPlaceholderText(QStringLiteral("Optional description"));
    connect(m_summary, &QLineEdit::textChanged, this, [this](const QString &text) { m_options.summary = text; });
    access->addRow(QStringLiteral("Summary"), m_summary);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setAutoDefault(false);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    stack->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_ok, &QPushButton::clicked, this, &TableBuilderSheet::insert);
}

// The field writes through target for as long as it lives, so target must outlive it; the callers
// pass members of m_options, which belongs to the same sheet.
QLineEdit *TableBuilderSheet::makeIntegerField(int *target) {
    auto *field = new QLineEdit(QLocale().toString(*target), this);
    field->setFixedWidth(70);
    field->setAlignment(Qt::AlignRight);
    // textEdited fires for typing but not for setText(), so the rewrite on editingFinished does
    // not come back here. Each valid step is stored: deleting "100" one character at a time stores
    // 10, then 1, and the empty text fails to parse, so leaving the field shows 1. Selecting all
    // and deleting keeps 100.
    connect(field, &QLineEdit::textEdited, this, [target](const QString &text) {
        bool ok = false;
        const int value = QLocale().toInt(text.trimmed(), &ok);
        if (ok) *target = value;
    });
    // Text that is not a number gives way to the last valid value.
    connect(field, &QLineEdit::editingFinished, this, [field, target] { field->setText(QLocale().toString(*target)); });
    return field;
}

// Works on a copy, so m_options, and with it options(), does not take on the parsed padding and
// spacing. Calling this repeatedly has no side effect.
TRVTableOptions TableBuilderSheet::specForInsertion() const {
    TRVTableOptions options = m_options;
    options.cellPadding = parseLength(m_padding->text());
    options.cellSpacing = parseLength(m_spacing->text());
    return options;
}

// m_state is a QPointer and turns null if the AppState is destroyed while the sheet is open; the
// table then goes to the clipboard instead of being lost. The sheet closes as accepted in both
// cases.
void TableBuilderSheet::insert() {
    const QString markup = specForInsertion().html();
    if (m_state)
        TRVElementInsertion::intoEditorOrClipboard(*m_state, markup);
    else
        TRVElementInsertion::copyToClipboard(markup);
    accept();
}
