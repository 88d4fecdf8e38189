#pragma once

#include <QMainWindow>

#include <memory>

class AppState;
class QLabel;
class QPlainTextEdit;
class QTabBar;

// The main window: shows its model's project in the title, the open tabs with
// the selected one's text, and the status and error texts in its status line.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppState &state() const { return *m_state; }

    // The launch task: reopens the last project with its tabs, or the sample site.
    void launch();

private:
    void showTabs();
    void showSelectedText();
    void showStatus();

    std::shared_ptr<AppState> m_state;
    QTabBar *m_tabs = nullptr;
    QPlainTextEdit *m_text = nullptr;
    QLabel *m_status = nullptr;
    bool m_updatingTabs = false;
};
