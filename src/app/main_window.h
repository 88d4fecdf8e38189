#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <memory>

class AppState;
class CodeEditorView;
class HTMLBreadcrumbBar;
class TRVFindBar;
class QLabel;
class QStackedWidget;
class QTabBar;

// The main window: its model's project in the title (set by the model), a strip
// of the open tabs, the selected tab's editor (or what stands in for a tab that
// is not text) and a status line where the error text wins.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppState &state() const { return *m_state; }
    const std::shared_ptr<AppState> &sharedState() const { return m_state; }
    QTabBar *tabBar() const { return m_tabs; }
    // The editor of the selected text tab; none while another kind of tab or no tab is selected.
    CodeEditorView *editor() const;
    // The find bar above the editor (shown while the find state is visible) and
    // the element path below it.
    TRVFindBar *findBar() const { return m_findBar; }
    HTMLBreadcrumbBar *breadcrumbBar() const { return m_breadcrumb; }

protected:
    // With unsaved tabs, asks whether to save them first; a server session is
    // ended (and its staging folder removed) before the window goes.
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void saveSelectedTab();
    // Selects a range of the shown editor's text (clamped), scrolls it into
    // view and focuses the editor; nothing when no editor is shown.
    void selectEditorRange(qsizetype location, qsizetype length);
    // Closes a tab, asking first when it has unsaved edits.
    void closeTab(const QUuid &id);
    QString paneSignature() const;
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
    bool m_closeConfirmed = false;
    bool m_sessionEnded = false;
    QString m_paneSignature;
};
