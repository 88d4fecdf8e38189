#include "app/main_window.h"

#include "workspace/app_state.h"
#include "workspace/project_bookmark_store.h"

MainWindow::MainWindow(std::shared_ptr<AppState> state, QWidget *parent)
    : QMainWindow(parent), m_state(std::move(state)) {
    resize(1200, 760);
    setMinimumSize(1100, 700);
    m_state->hostWindow = this;
    connect(m_state.get(), &AppState::activeProjectIDChanged, this, &MainWindow::updateTitle);
    connect(&m_state->projects(), &ProjectBookmarkStore::projectsChanged, this, &MainWindow::updateTitle);
    updateTitle();
}

MainWindow::~MainWindow() = default;

void MainWindow::updateTitle() {
    std::optional<QString> name;
    if (const auto id = m_state->activeProjectID()) {
        for (const ProjectBookmark &p : m_state->projects().projects())
            if (p.id == *id) name = p.name;
    }
    setWindowTitle(::windowTitle(name));
}
