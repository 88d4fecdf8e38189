#pragma once

#include "palettes/element_markup.h"

#include <QDialog>
#include <QList>
#include <QPointer>

class AppState;
class QAbstractButton;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The window-modal sheet that builds an empty HTML table from its form and
// puts it over the editor's selection, or on the clipboard without an
// editable editor. Every field starts from its default each time it opens.
class TableBuilderSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;

    explicit TableBuilderSheet(AppState &state, QWidget *parent = nullptr);

    static std::optional<qint64> parseLength(const QString &text) { return TRVTableOptions::parseLength(text); }
    // The form's options, padding and spacing not read yet.
    const TRVTableOptions &options() const { return m_options; }
    // The options as OK reads them, with padding and spacing parsed.
    TRVTableOptions specForInsertion() const;
    // The OK action: inserts (or copies), then closes the sheet.
    void insert();

    QSpinBox *rowsField() const { return m_rows; }
    QSpinBox *columnsField() const { return m_columns; }
    QLineEdit *widthField() const { return m_width; }
    QLineEdit *paddingField() const { return m_padding; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okButton() const { return m_ok; }

private:
    // A whole-number field over the int range that keeps its last valid value.
    QLineEdit *makeIntegerField(int *target);

    QPointer<AppState> m_state;
    TRVTableOptions m_options;
    QSpinBox *m_rows;
    QSpinBox *m_columns;
    QLineEdit *m_width;
    QComboBox *m_unit;
    QLineEdit *m_border;
    QLineEdit *m_padding;
    QLineEdit *m_spacing;
    QList<QAbstractButton *> m_headerButtons;
    QLineEdit *m_caption;
    QLineEdit *m_summary;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};
