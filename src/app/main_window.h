#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class AppState;
class CodeEditorView;
class ConnectionSheetPresenter;
class ContentView;
class HTMLBreadcrumbBar;
class TRVFindBar;
class QLabel;
class EditorTabStrip;

// The main window: its model's project in the title (set by the model), the
// window's ContentView and a status line where the error text wins.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppState &state() const { return *m_state; }
    const std::shared_ptr<AppState> &sharedState() const { return m_state; }
    ContentView *contentView() const { return m_content; }
    // The editor column's parts (see EditorPaneView).
    EditorTabStrip *tabBar() const;
    CodeEditorView *editor() const;
    TRVFindBar *findBar() const;
    HTMLBreadcrumbBar *breadcrumbBar() const;
    // Shows the connection sheet while its flag is set.
    ConnectionSheetPresenter *connectionSheet() const { return m_connectionSheet; }

    // Decides whether the window may close, in place of the question below;
    // project windows get theirs from their controller.
    std::function<bool()> closePolicy;

protected:
    // With unsaved tabs, asks whether to save them first; a server session is
    // ended (and its staging folder removed) before the window goes.
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateStatus();

    std::shared_ptr<AppState> m_state;
    ContentView *m_content = nullptr;
    QLabel *m_status = nullptr;
    ConnectionSheetPresenter *m_connectionSheet = nullptr;
    bool m_closeConfirmed = false;
    bool m_sessionEnded = false;
};
