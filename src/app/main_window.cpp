#include "app/main_window.h"

#include "workspace/app_state.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>
#include <QVBoxLayout>

MainWindow::MainWindow(std::shared_ptr<AppState> state, QWidget *parent)
    : QMainWindow(parent), m_state(std::move(state)) {
    resize(1200, 760);
    setMinimumSize(1100, 700);
    m_state->hostWindow = this;

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs = new QTabBar(central);
    m_tabs->setDocumentMode(true);
    m_tabs->setExpanding(false);
    m_text = new QPlainTextEdit(central);
    m_text->setReadOnly(true);
    m_text->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_tabs);
    layout->addWidget(m_text, 1);
    setCentralWidget(central);
    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    AppState *model = m_state.get();
    connect(model, &AppState::openFilesChanged, this, [this] {
        showTabs();
        showSelectedText();
    });
    connect(model, &AppState::selectedFileIDChanged, this, [this] {
        showTabs();
        showSelectedText();
    });
    connect(model, &AppState::statusMessageChanged, this, &MainWindow::showStatus);
    connect(model, &AppState::errorMessageChanged, this, &MainWindow::showStatus);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        if (m_updatingTabs || index < 0 || index >= m_state->openFiles().size()) return;
        m_state->selectTab(m_state->openFiles().at(index).id);
    });
    m_state->updateWindowTitle();
}

MainWindow::~MainWindow() { m_state->stopWatching(); }

void MainWindow::launch() { m_state->reopenLastProject(); }

void MainWindow::showTabs() {
    m_updatingTabs = true;
    const OpenFileList &files = m_state->openFiles();
    while (m_tabs->count() > files.size()) m_tabs->removeTab(m_tabs->count() - 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString label = files[i].isModified() ? files[i].name + QStringLiteral(" •") : files[i].name;
        if (i < m_tabs->count())
            m_tabs->setTabText(int(i), label);
        else
            m_tabs->addTab(label);
    }
    const auto index = m_state->selectedFileIndex();
    m_tabs->setCurrentIndex(index ? int(*index) : -1);
    m_updatingTabs = false;
}

void MainWindow::showSelectedText() {
    const auto file = m_state->selectedFile();
    const QString text = file ? (file->kind == TRVFileKind::text ? file->text : file->placeholderText()) : QString();
    if (m_text->toPlainText() != text) m_text->setPlainText(text);
}

void MainWindow::showStatus() {
    if (const auto &error = m_state->errorMessage()) {
        m_status->setStyleSheet(QStringLiteral("color: #b3261e;"));
        m_status->setText(*error);
        return;
    }
    m_status->setStyleSheet({});
    m_status->setText(m_state->statusMessage().value_or(QString()));
}
