/*
 * Assembles the main window around a shared model and decides when it may close. A close can take
 * several passes: an event that meets unsaved text or a live session is ignored, the work runs,
 * and a fresh close is queued. Two flags, m_closeConfirmed and m_sessionEnded, carry what is
 * already settled from one pass to the next.
 */
#include "app/main_window.h"

#include "app/menu_bar.h"

#include "app/connection_sheet_presenter.h"
#include "app/content_view.h"
#include "app/dialogs.h"
#include "app/editor_pane_view.h"
#include "app/termination.h"
#include "app/window_services.h"
#include "editor/code_document.h"
#include "editor/code_editor_view.h"
#include "editor/code_text_view.h"
#include "editor/find_bar.h"
#include "editor/find_state.h"
#include "editor/html_breadcrumb_bar.h"
#include "editor/theme.h"
#include "platform/detached_task.h"
#include "welcome/welcome_window.h"
#include "publishing/publisher.h"
#include "workspace/app_state.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>

#include <QVBoxLayout>

namespace {


} // namespace

MainWindow::MainWindow(std::shared_ptr<AppState> state, QWidget *parent)
    : QMainWindow(parent), m_state(std::move(state)) {
    resize(1200, 760);
    setMinimumSize(1100, 700);
    new WindowHost(*m_state, this);
    m_connectionSheet = new ConnectionSheetPresenter(*m_state, this);
    connectWelcomeWindow(*m_state);

    m_content = new ContentView(*m_state, this);
    setCentralWidget(m_content);
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);
    connect(&m_state->status(), &WindowStatus::statusMessageChanged, this, &MainWindow::updateStatus);
    connect(&m_state->status(), &WindowStatus::errorMessageChanged, this, &MainWindow::updateStatus);
    // Built after the content view, because the menus connect to the editor's find state only if
    // it already exists.
    setMenuBar(buildMenuBar(*this, *m_state));

    m_state->updateWindowTitle();
    // The signals report only later changes, so a message the model already holds is shown by
    // hand.
    updateStatus();
}

// Members are destroyed before QWidget deletes its children. Left to that, the views would go
// after this window's reference to the model, hence the explicit delete.
MainWindow::~MainWindow() {
    m_state->stopWatching();
    // The views' bindings reach into the model: they go first.
    delete m_content;
}

EditorTabStrip *MainWindow::tabBar() const { return m_content->editorPane()->tabStrip(); }
CodeEditorView *MainWindow::editor() const { return m_content->editorPane()->editor(); }
TRVFindBar *MainWindow::findBar() const { return m_content->editorPane()->findBar(); }
HTMLBreadcrumbBar *MainWindow::breadcrumbBar() const { return m_content->editorPane()->breadcrumbBar(); }







void MainWindow::closeEvent(QCloseEvent *event) {
    // A policy replaces everything below: neither the unsaved check nor the session's disconnect
    // runs.
    if (closePolicy) {
        if (closePolicy()) QMainWindow::closeEvent(event);
        else event->ignore();
        return;
    }
    const auto &tabs = m_state->tabs().openFiles();
    const bool unsaved = std::any_of(tabs.begin(), tabs.end(), [](const OpenFile &tab) {
        return tab.kind == TRVFileKind::text && tab.isModified();
    });
    if (m_closeConfirmed || !unsaved) {
        // m_sessionEnded lets the second pass through even if the session still reports a client
        // or connection.
        if (m_sessionEnded || (!m_state->session().client() && !m_state->session().activeConnection())) {
            QMainWindow::closeEvent(event);
            return;
        }
        event->ignore();
        startDetached([self = QPointer<MainWindow>(this)]() -> QCoro::Task<> {
            if (!self) co_return;
            // This copy keeps the model alive across the wait, while the window may be destroyed;
            // self is therefore tested again afterwards.
            const std::shared_ptr<AppState> state = self->m_state;
            // The process waits for it when it ends meanwhile.
            ShutdownWork::Token token;
            co_await state->session().disconnect(false);
            if (!self) co_return;
            self->m_sessionEnded = true;
            QMetaObject::invokeMethod(self.data(), &QWidget::close, Qt::QueuedConnection);
        });
        return;
    }
    event->ignore();
    // 0 saves and then closes, 2 closes without saving, and any other answer leaves the window
    // open, the event being already ignored.
    switch (askToSaveChanges()) {
    case 0:
        startDetached([self = QPointer<MainWindow>(this)]() -> QCoro::Task<> {
            if (!self) co_return;
            const bool saved = co_await self->m_state->saveAllBeforeClose();
            if (!self || !saved) co_return;
            self->m_closeConfirmed = true;
            // Not from inside this close event: a nested close is refused.
            QMetaObject::invokeMethod(self.data(), &QWidget::close, Qt::QueuedConnection);
        });
        return;
    case 2:
        m_closeConfirmed = true;
        // The queued close comes back through closeEvent, where a live session is still ended
        // first.
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
        return;
    default:
        return;
    }
}

void MainWindow::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    // A welcome window owed at launch shows once the main window is active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) TRVWelcomeWindow::shared().mainWindowBecameKey();
}


void MainWindow::updateStatus() {
    if (const auto &error = m_state->status().errorMessage()) {
        m_status->setStyleSheet(QStringLiteral("color: #b3261e;"));
        m_status->setText(*error);
        return;
    }
    // Clears the red that an earlier error may have left.
    m_status->setStyleSheet({});
    m_status->setText(m_state->status().statusMessage().value_or(QString()));
}
