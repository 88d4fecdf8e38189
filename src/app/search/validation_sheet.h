#pragma once

#include "search/validation_message.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>

class AppState;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

// The sheet of a window's last document check: the title and the count of
// errors and warnings, then a progress view while a W3C check runs, the
// failure text when the check produced no list, or one row per message; a row
// with a line selects that line in the editor. It keeps no state of its own:
// it redraws from the window's validation state as that changes. "Done"
// (Return) and Esc close it; closing only sets `isPresented` false.
class TRVValidationSheet : public QDialog {
    Q_OBJECT
public:
    TRVValidationSheet(AppState &state, QWidget *parent);

    // "2 errors, 1 warning"; infos are not counted; empty with nothing to count.
    static QString issueSummary(const QList<TRVValidationMessage> &messages);
    // Selects the message's line (up to, not including, its line feed) in the
    // selected tab's current text; does nothing without a line, without a
    // selected tab, or for a line below 1 or beyond the text.
    static void revealLine(AppState &state, const TRVValidationMessage &message);

    // The rows shown now, in order (for tests).
    QList<QWidget *> rows() const;
    QPushButton *doneButton() const { return m_done; }

private:
    void updateHeader();
    void updateBody();
    void fillRows();

    QPointer<AppState> m_state;
    QLabel *m_title = nullptr;
    QLabel *m_summary = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_progressPage = nullptr;
    QWidget *m_failurePage = nullptr;
    QLabel *m_failureText = nullptr;
    QWidget *m_listPage = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QPushButton *m_done = nullptr;
};

// Shows a window's validation sheet while its state's `isPresented` is true,
// window-modal over the window, and clears the flag when the sheet closes.
class TRVValidationSheetPresenter : public QObject {
    Q_OBJECT
public:
    TRVValidationSheetPresenter(AppState &state, QWidget *window);
    // The sheet while it is shown.
    TRVValidationSheet *sheet() const { return m_sheet; }

private:
    void follow();

    QPointer<AppState> m_state;
    QWidget *m_window;
    QPointer<TRVValidationSheet> m_sheet;
};
