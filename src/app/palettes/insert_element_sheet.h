#pragma once

#include "palettes/element_markup.h"

#include <QDialog>
#include <QPointer>

#include <optional>
#include <utility>

class AppState;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The window-modal sheet that inserts one element of the library with an
// optional class and id, at the insertion point or around the selected text.
// It writes only through the window's find state; without an editable editor
// the markup goes to the clipboard. Nothing is kept once it closes.
class InsertElementSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 460;

    InsertElementSheet(AppState &state, const TRVElement &element, QWidget *parent = nullptr);

    static QString buildAttributes(const QString &className, const QString &idName) {
        return TRVElementMarkup::buildAttributes(className, idName);
    }
    // The open and close tags for the element's tag and the current fields.
    std::pair<QString, QString> wrapTags() const;
    // The OK action: inserts (or copies), then closes the sheet.
    void insert();

    const TRVElement &element() const { return m_element; }
    // The selected text when the sheet opened; none without one.
    const std::optional<QString> &selection() const { return m_selection; }
    TRVInsertPosition position() const;
    void setPosition(TRVInsertPosition position);

    QLabel *titleLabel() const { return m_title; }
    QLabel *hintLabel() const { return m_hint; }
    QLineEdit *classField() const { return m_class; }
    QLineEdit *idField() const { return m_id; }
    QPushButton *newRuleButton() const { return m_newRule; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *okButton() const { return m_ok; }

private:
    void captureSelection();
    void updateHint();

    QPointer<AppState> m_state;
    TRVElement m_element;
    std::optional<QString> m_selection;
    QLabel *m_title;
    QComboBox *m_position;
    QLabel *m_hint;
    QLineEdit *m_class;
    QLineEdit *m_id;
    QPushButton *m_newRule;
    QPushButton *m_cancel;
    QPushButton *m_ok;
};
