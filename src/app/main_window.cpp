#include "app/main_window.h"

#include "app/dialogs.h"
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
#include "workspace/app_state.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

const QString &noText() {
    static const QString empty;
    return empty;
}

} // namespace

MainWindow::MainWindow(std::shared_ptr<AppState> state, QWidget *parent)
    : QMainWindow(parent), m_state(std::move(state)) {
    resize(1200, 760);
    setMinimumSize(1100, 700);
    new WindowHost(*m_state, this);
    connectWelcomeWindow(*m_state);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs = new QTabBar(central);
    m_tabs->setDocumentMode(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setExpanding(false);
    m_tabs->setElideMode(Qt::ElideMiddle);
    layout->addWidget(m_tabs);
    m_findBar = new TRVFindBar(m_state->find(), central);
    m_findBar->setVisible(m_state->find().isVisible());
    connect(&m_state->find(), &TRVFindState::isVisibleChanged, m_findBar,
            [this] { m_findBar->setVisible(m_state->find().isVisible()); });
    layout->addWidget(m_findBar);
    m_pane = new QStackedWidget(central);
    m_placeholder = new QLabel(m_pane);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setAutoFillBackground(true);
    QPalette dark = m_placeholder->palette();
    dark.setColor(QPalette::Window, TRVTheme::editorBackground());
    dark.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    m_placeholder->setPalette(dark);
    m_pane->addWidget(m_placeholder);
    layout->addWidget(m_pane, 1);
    m_breadcrumb = new HTMLBreadcrumbBar(*m_state, central);
    layout->addWidget(m_breadcrumb);
    setCentralWidget(central);
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_updatingTabs || index < 0 || index >= m_state->openFiles().size()) return;
        m_state->selectTab(m_state->openFiles().at(index).id);
    });
    connect(m_tabs, &QTabBar::tabCloseRequested, this, [this](int index) {
        if (index >= 0 && index < m_state->openFiles().size()) closeTab(m_state->openFiles().at(index).id);
    });
    connect(m_state.get(), &AppState::openFilesChanged, this, [this] {
        updateTabs();
        // Typing changes the list on every keystroke; the pane only follows
        // which tabs exist and what the selected one is.
        if (!m_state->isApplyingTextEdit() || paneSignature() != m_paneSignature) updatePane();
    });
    connect(m_state.get(), &AppState::selectedFileIDChanged, this, [this] {
        updateTabs();
        updatePane();
    });
    connect(m_state.get(), &AppState::editorRangeRequested, this, &MainWindow::selectEditorRange);
    connect(&m_state->status(), &WindowStatus::statusMessageChanged, this, &MainWindow::updateStatus);
    connect(&m_state->status(), &WindowStatus::errorMessageChanged, this, &MainWindow::updateStatus);
    auto *save = new QAction(this);
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WindowShortcut);
    connect(save, &QAction::triggered, this, &MainWindow::saveSelectedTab);
    addAction(save);

    m_state->updateWindowTitle();
    updateTabs();
    updatePane();
    updateStatus();
}

MainWindow::~MainWindow() {
    m_state->stopWatching();
    // The editor's bindings reach into the model: it goes first.
    delete m_editor;
}

void MainWindow::selectEditorRange(qsizetype location, qsizetype length) {
    CodeTextView *view = m_state->find().textView();
    // A view that is not on screen (another kind of tab is shown) is left alone.
    if (!view || !view->codeDocument() || !view->window() || !view->isVisibleTo(view->window())) return;
    const qsizetype n = view->codeDocument()->exactText().size();
    const qsizetype start = std::clamp<qsizetype>(location, 0, n);
    view->selectExactRange({start, std::clamp<qsizetype>(length, 0, n - start)});
    view->ensureCursorVisible();
    view->setFocus(Qt::OtherFocusReason);
}

CodeEditorView *MainWindow::editor() const {
    if (!m_editor || m_pane->currentWidget() != m_editor) return nullptr;
    return m_editor;
}

void MainWindow::updateTabs() {
    // Reads the model's list in place: copying it would make the next
    // keystroke copy the edited text.
    const OpenFileList &files = m_state->openFiles();
    m_updatingTabs = true;
    while (m_tabs->count() > files.size()) m_tabs->removeTab(m_tabs->count() - 1);
    while (m_tabs->count() < files.size()) m_tabs->addTab(QString());
    int selected = -1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const OpenFile &file = files.at(i);
        const QString label = file.isModified() ? QStringLiteral("● ") + file.name : file.name;
        if (m_tabs->tabText(int(i)) != label) m_tabs->setTabText(int(i), label);
        if (m_state->selectedFileID() == file.id) selected = int(i);
    }
    if (selected >= 0 && m_tabs->currentIndex() != selected) m_tabs->setCurrentIndex(selected);
    m_updatingTabs = false;
}

QString MainWindow::paneSignature() const {
    QString signature;
    const auto index = m_state->selectedFileIndex();
    if (index) {
        const OpenFile &file = m_state->openFiles().at(*index);
        signature = file.id.toString() + QLatin1Char(int(file.kind) + '0') + QString::number(file.imageDataURI.size());
    }
    for (const OpenFile &tab : m_state->openFiles()) signature += tab.id.toString(QUuid::Id128);
    return signature;
}

void MainWindow::saveSelectedTab() {
    startDetached([weak = QPointer<AppState>(m_state.get())]() -> QCoro::Task<> {
        if (weak) co_await weak->save();
    }, [weak = QPointer<AppState>(m_state.get())](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    });
}

void MainWindow::closeTab(const QUuid &id) {
    const auto index = m_state->tabIndex(id);
    if (!index) return;
    const OpenFile &tab = m_state->openFiles().at(*index);
    if (tab.kind != TRVFileKind::text || !tab.isModified()) {
        m_state->closeFile(id);
        return;
    }
    // Closing a tab with unsaved edits asks first, so they are never lost silently.
    const TRVAlert alert{QStringLiteral("Do you want to save the changes you made to %1?").arg(tab.name),
                         QStringLiteral("Your changes will be lost if you don't save them."),
                         {{QStringLiteral("Save"), {}, false},
                          {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false},
                          {QStringLiteral("Don't Save"), QKeySequence(Qt::CTRL | Qt::Key_D), true}}};
    switch (TRVDialogs::runAlert(alert)) {
    case 0:
        startDetached([weak = QPointer<AppState>(m_state.get()), id]() -> QCoro::Task<> {
            if (!weak) co_return;
            weak->selectTab(id);
            co_await weak->save();
            if (!weak) co_return;
            const auto i = weak->tabIndex(id);
            if (i && !weak->openFiles().at(*i).isModified()) weak->closeFile(id);
        }, [weak = QPointer<AppState>(m_state.get())](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
        return;
    case 2:
        m_state->closeFile(id);
        return;
    default:
        return;
    }
}

void MainWindow::closeEvent(QCloseEvent *event) {
    const auto &tabs = m_state->openFiles();
    const bool unsaved = std::any_of(tabs.begin(), tabs.end(), [](const OpenFile &tab) {
        return tab.kind == TRVFileKind::text && tab.isModified();
    });
    if (m_closeConfirmed || !unsaved) {
        if (m_sessionEnded || (!m_state->client() && !m_state->activeConnection())) {
            QMainWindow::closeEvent(event);
            return;
        }
        event->ignore();
        startDetached([self = QPointer<MainWindow>(this)]() -> QCoro::Task<> {
            if (!self) co_return;
            const std::shared_ptr<AppState> state = self->m_state;
            // The process waits for it when it ends meanwhile.
            ShutdownWork::Token token;
            co_await state->disconnect(false);
            if (!self) co_return;
            self->m_sessionEnded = true;
            QMetaObject::invokeMethod(self.data(), &QWidget::close, Qt::QueuedConnection);
        });
        return;
    }
    event->ignore();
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

void MainWindow::updatePane() {
    m_paneSignature = paneSignature();
    const auto index = m_state->selectedFileIndex();
    if (!index) {
        m_placeholder->setPixmap({});
        m_placeholder->setText(m_state->openFiles().isEmpty() ? QString() : QStringLiteral("No file selected"));
        m_pane->setCurrentWidget(m_placeholder);
        return;
    }
    const OpenFile &file = m_state->openFiles().at(*index);
    if (file.kind != TRVFileKind::text) {
        m_placeholder->setPixmap({});
        m_placeholder->setText(file.placeholderText());
        if (file.kind == TRVFileKind::image) {
            const qsizetype comma = file.imageDataURI.indexOf(QLatin1Char(','));
            QPixmap picture;
            if (comma > 0 && picture.loadFromData(QByteArray::fromBase64(file.imageDataURI.mid(comma + 1).toLatin1())))
                m_placeholder->setPixmap(picture.width() > 800 || picture.height() > 600
                                             ? picture.scaled(800, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                             : picture);
        }
        m_pane->setCurrentWidget(m_placeholder);
        return;
    }
    const QUuid id = file.id;
    CodeEditorView::Value value;
    AppState *state = m_state.get();
    value.text.get = [state, id]() -> const QString & {
        const auto i = state->tabIndex(id);
        return i ? state->openFiles().at(*i).text : noText();
    };
    value.text.replace = [state, id](qsizetype position, qsizetype length, const QString &replacement) {
        state->editTabText(id, position, length, replacement);
    };
    value.isEditable = true;
    value.find = &state->find();
    value.onSelectionChange = [guard = QPointer<AppState>(state)](qsizetype location) {
        if (guard && guard->cursorOffset() != int(location)) guard->setCursorOffset(int(location));
    };
    value.previewContext = state->previewContext();
    value.language = file.language();
    value.undoKey = id;
    QSet<QUuid> live;
    for (const OpenFile &tab : state->openFiles()) live.insert(tab.id);
    value.liveUndoKeys = std::move(live);
    if (!m_editor) {
        m_editor = new CodeEditorView(std::move(value), m_pane);
        m_pane->addWidget(m_editor);
    } else {
        m_editor->setValue(std::move(value));
    }
    m_pane->setCurrentWidget(m_editor);
}

void MainWindow::updateStatus() {
    if (const auto &error = m_state->status().errorMessage()) {
        m_status->setStyleSheet(QStringLiteral("color: #b3261e;"));
        m_status->setText(*error);
        return;
    }
    m_status->setStyleSheet({});
    m_status->setText(m_state->status().statusMessage().value_or(QString()));
}
