#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class TRVFindState;

// The compact find and replace bar above the code editor. It has no model of
// its own: it shows the window's find state, writes the user's input straight
// into it and calls its operations. The editor pane shows it while the find
// state is visible. Escape anywhere in the bar closes it; every open of the
// find state moves the keyboard focus into the query field.
class TRVFindBar : public QWidget {
    Q_OBJECT
public:
    explicit TRVFindBar(TRVFindState &find, QWidget *parent = nullptr);

    TRVFindState &find() const { return *m_find; }
    bool isQueryFocused() const;

    // The controls, for the editor pane and for tests.
    QLineEdit *queryField() const { return m_query; }
    QLineEdit *replacementField() const { return m_replacement; }
    QLabel *statusLabel() const { return m_status; }
    QAbstractButton *disclosureButton() const { return m_disclosure; }
    QAbstractButton *previousButton() const { return m_previous; }
    QAbstractButton *nextButton() const { return m_next; }
    QAbstractButton *caseSwitch() const { return m_case; }
    QAbstractButton *regexSwitch() const { return m_regex; }
    QAbstractButton *closeButton() const { return m_close; }
    QPushButton *replaceButton() const { return m_replaceOne; }
    QPushButton *replaceAllButton() const { return m_replaceAll; }
    QWidget *replaceRow() const { return m_replaceRow; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void focusQueryLater();
    void syncFields();
    void syncMatches();

    QPointer<TRVFindState> m_find;
    QLineEdit *m_query = nullptr;
    QLineEdit *m_replacement = nullptr;
    QLabel *m_status = nullptr;
    QAbstractButton *m_disclosure = nullptr;
    QAbstractButton *m_previous = nullptr;
    QAbstractButton *m_next = nullptr;
    QAbstractButton *m_case = nullptr;
    QAbstractButton *m_wholeWord = nullptr;
    QAbstractButton *m_regex = nullptr;
    QAbstractButton *m_close = nullptr;
    QPushButton *m_replaceOne = nullptr;
    QPushButton *m_replaceAll = nullptr;
    QWidget *m_replaceRow = nullptr;
};
