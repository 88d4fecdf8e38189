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
class TRVValidationSheetPresenter;
class ContentView;
class HTMLBreadcrumbBar;
class TRVFindBar;
class QLabel;
class QProgressBar;
class QPushButton;
class EditorTabStrip;
class QMenuBar;

// Makes the menu bar of a main or project window. The menus, above the
// windows, set it once as the program starts; until then a window has none.
using MainWindowMenuBarBuilder = QMenuBar *(*)(QMainWindow &window, AppState &state);
void setMainWindowMenuBarBuilder(MainWindowMenuBarBuilder builder);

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
    TRVValidationSheetPresenter *validationSheet() const { return m_validationSheet; }
    // While file copies run: how far they got, and their Stop button.
    QLabel *copyProgressLabel() const { return m_copyProgress; }
    QPushButton *stopCopiesButton() const { return m_stopCopies; }

    // Decides whether the window may close (and what follows the close): the
    // main window's close guard or the project window's controller sets it.
    std::function<bool()> closePolicy;

protected:
    // Asks closePolicy; without one, closeGuard's questions alone.
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateStatus();
    void updateCopyProgress();

    std::shared_ptr<AppState> m_state;
    ContentView *m_content = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_copyProgress = nullptr;
    QProgressBar *m_copying = nullptr;
    QPushButton *m_stopCopies = nullptr;
    ConnectionSheetPresenter *m_connectionSheet = nullptr;
    TRVValidationSheetPresenter *m_validationSheet = nullptr;
};
