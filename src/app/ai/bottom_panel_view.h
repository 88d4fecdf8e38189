#pragma once

#include <QStringList>
#include <QWidget>

class AppState;
class QAbstractButton;
class QPlainTextEdit;
class QStackedWidget;
class QPushButton;

// The window's chat and log panel: a strip with the "AI Chat" and "Log" tabs
// (following the window's bottom tab) and their detach buttons, over the
// chosen tab's page. The Log page shows the session log as lines arrive,
// read-only, and keeps to the end unless the user scrolled up.
class BottomPanelView : public QWidget {
    Q_OBJECT
public:
    explicit BottomPanelView(AppState &state, QWidget *parent = nullptr);

    QPushButton *chatTabButton() const { return m_chatTab; }
    QPushButton *logTabButton() const { return m_logTab; }
    QAbstractButton *chatDetachButton() const { return m_chatDetach; }
    QAbstractButton *logDetachButton() const { return m_logDetach; }
    QPlainTextEdit *logView() const { return m_log; }
    // The page shown now.
    QWidget *currentPage() const;

private:
    void updateTab();
    void updateLog();

    AppState &m_state;
    QPushButton *m_chatTab = nullptr;
    QPushButton *m_logTab = nullptr;
    QAbstractButton *m_chatDetach = nullptr;
    QAbstractButton *m_logDetach = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_chat = nullptr;
    QPlainTextEdit *m_log = nullptr;
    bool m_followsEnd = true;
    bool m_updatingLog = false;
    QStringList m_shownLines;
};
