#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>

class AppState;
class CodeEditorView;
class HTMLBreadcrumbBar;
class TRVFindBar;
class QLabel;
class QStackedWidget;
class QTabBar;

// The main window: the window model's title, a strip of its tabs, the selected
// tab's editor (or what stands in for a tab that is not text) and the status line.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppState &state() const { return *m_state; }
    QTabBar *tabBar() const { return m_tabs; }
    // The editor of the selected text tab; none while another kind of tab or no tab is selected.
    CodeEditorView *editor() const;
    // The find bar above the editor (shown while the find state is visible) and
    // the element path below it.
    TRVFindBar *findBar() const { return m_findBar; }
    HTMLBreadcrumbBar *breadcrumbBar() const { return m_breadcrumb; }

private:
    void updateTitle();
    void updateTabs();
    void updatePane();
    void updateStatus();

    std::shared_ptr<AppState> m_state;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pane = nullptr;
    QLabel *m_placeholder = nullptr;
    QPointer<CodeEditorView> m_editor;
    TRVFindBar *m_findBar = nullptr;
    HTMLBreadcrumbBar *m_breadcrumb = nullptr;
    QLabel *m_status = nullptr;
    bool m_updatingTabs = false;
};
