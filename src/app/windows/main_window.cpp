#include "app/windows/main_window.h"

#include "app/common/main_windows.h"
#include "state/project_lifecycle.h"

#include "app/dialogs/connection_sheet_presenter.h"
#include "app/workspace/content_view.h"
#include "app/dialogs/dialogs.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_bar.h"
#include "app/editor/find_state.h"
#include "app/editor/html_breadcrumb_bar.h"
#include "app/workspace/editor_pane_view.h"
#include "app/windows/project_window_controller.h"
#include "app/search/validation_sheet.h"
#include "app/windows/termination.h"
#include "app/tree/sidebar_view.h"
#include "app/welcome/welcome_window.h"
#include "app/common/window_fit.h"
#include "app/windows/window_services.h"
#include "editor/code_document.h"
#include "app/common/theme.h"
#include "platform/plain_text.h"
#include "platform/detached_task.h"
#include "publishing/publisher.h"
#include "state/app_state.h"
#include "transfer/connection_config.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

#include <QVBoxLayout>

namespace {


} // namespace

namespace {

constinit MainWindowMenuBarBuilder menuBarBuilder = nullptr;

} // namespace

void setMainWindowMenuBarBuilder(MainWindowMenuBarBuilder builder) { menuBarBuilder = builder; }

MainWindow::MainWindow(std::shared_ptr<AppState> state, QWidget *parent)
    : QMainWindow(parent), m_state(std::move(state)) {
    setWindowModel(this, m_state.get());
    resize(1200, 760);
    TRVWindowFit::keep(this, QSize(1100, 700));
    new WindowHost(*m_state, this);
    m_connectionSheet = new ConnectionSheetPresenter(m_state->serverOperations(), m_state->status(), m_state->project(),
                                                     m_state->connections(), m_state->projects(), this);
    m_validationSheet = new TRVValidationSheetPresenter(*m_state, this);
    connectWelcomeWindow(*m_state);

    m_content = new ContentView(*m_state, this);
    setCentralWidget(m_content);
    // The sidebar and the menu ask for the connection sheet: the connection first, then the flag.
    connect(m_content, &ContentView::connectionSheetRequested, this,
            [sheet = m_connectionSheet](const std::optional<ConnectionConfig> &connection) {
                sheet->setEditingConnection(connection);
                sheet->setIsPresentingConnectionSheet(true);
            });
    m_status = new QLabel(this);
    // Messages name files and folders: never read as markup.
    m_status->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_status, 1);
    connect(&m_state->status(), &WindowStatus::statusMessageChanged, this, &MainWindow::updateStatus);
    connect(&m_state->status(), &WindowStatus::errorMessageChanged, this, &MainWindow::updateStatus);
    // File copies on workers: how far they got, and Stop.
    m_copyProgress = new QLabel(this);
    m_copyProgress->setTextFormat(Qt::PlainText);
    m_copying = new QProgressBar(this);
    m_copying->setRange(0, 0);
    m_copying->setTextVisible(false);
    m_copying->setFixedSize(48, 8);
    m_stopCopies = new QPushButton(QStringLiteral("Stop"), this);
    m_stopCopies->setToolTip(QStringLiteral("Stop copying; what was half copied is removed"));
    m_stopCopies->setAutoDefault(false);
    statusBar()->addPermanentWidget(m_copyProgress);
    statusBar()->addPermanentWidget(m_copying);
    statusBar()->addPermanentWidget(m_stopCopies);
    connect(m_stopCopies, &QPushButton::clicked, this, [this] { m_state->status().stopCopies(); });
    connect(&m_state->status(), &WindowStatus::copyProgressChanged, this, &MainWindow::updateCopyProgress);
    if (menuBarBuilder) setMenuBar(menuBarBuilder(*this, *m_state));

    m_state->updateWindowTitle();
    updateStatus();
    updateCopyProgress();
}

void MainWindow::updateCopyProgress() {
    const std::optional<QString> &progress = m_state->status().copyProgress();
    m_copyProgress->setText(progress.value_or(QString()));
    m_copyProgress->setVisible(progress.has_value());
    m_copying->setVisible(progress.has_value());
    m_stopCopies->setVisible(progress.has_value());
}

MainWindow::~MainWindow() {
    m_state->lifecycle().stopWatching();
    // The views' bindings reach into the model: they go first.
    delete m_content;
}

EditorTabStrip *MainWindow::tabBar() const { return m_content->editorPane()->tabStrip(); }
CodeEditorView *MainWindow::editor() const { return m_content->editorPane()->editor(); }
TRVFindBar *MainWindow::findBar() const { return m_content->editorPane()->findBar(); }
HTMLBreadcrumbBar *MainWindow::breadcrumbBar() const { return m_content->editorPane()->breadcrumbBar(); }







void MainWindow::closeEvent(QCloseEvent *event) {
    // The main window's guard or the project window's controller decides and
    // tears the model down; a window without either still asks.
    const bool allowed = closePolicy ? closePolicy() : closeGuard(this, *m_state);
    if (allowed) QMainWindow::closeEvent(event);
    else event->ignore();
}

void MainWindow::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    // A welcome window owed at launch shows once the main window is active.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) TRVWelcomeWindow::shared().mainWindowBecameKey();
}


namespace {

// The status line holds one line: a longer text (a reply's summary may name
// thousands of files) is cut, so laying the line out stays cheap, and the
// names in it show their control, line-break and format characters as
// symbols, so none of them can break or reverse the line.
QString statusLineText(const QString &message) {
    constexpr qsizetype kLongest = 500;
    const QString text = visibleName(message);
    if (text.size() <= kLongest) return text;
    qsizetype end = kLongest;
    if (text.at(end - 1).isHighSurrogate()) --end;
    return text.left(end) + QStringLiteral("…");
}

} // namespace

void MainWindow::updateStatus() {
    if (const auto &error = m_state->status().errorMessage()) {
        m_status->setStyleSheet(QStringLiteral("color: #b3261e;"));
        m_status->setText(statusLineText(*error));
        return;
    }
    m_status->setStyleSheet({});
    m_status->setText(statusLineText(m_state->status().statusMessage().value_or(QString())));
}
