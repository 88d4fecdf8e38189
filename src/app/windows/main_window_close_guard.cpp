/*
 * Decides whether the main window may close and tears its model down when it does. Attaching
 * installs a close policy, which the window runs from its close event: first the question, then,
 * if the close is allowed, the teardown. The guard holds the model only weakly and follows one
 * window at a time.
 */
#include "app/windows/main_window_close_guard.h"

#include "app/windows/app_delegate.h"
#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "app/windows/window_services.h"
#include "editor/undo_manager.h"

#include <QApplication>
#include <QEvent>

namespace {

// Set on a window whose close policy is the guard's.
constexpr char kGuardedWindow[] = "trvMainWindowGuarded";

} // namespace

TRVMainWindowCloseGuard &TRVMainWindowCloseGuard::shared() {
    static TRVMainWindowCloseGuard *guard = [] {
        auto *made = new TRVMainWindowCloseGuard(qApp);
        made->m_windowUndo = TRVUndoManager::create();
        return made;
    }();
    return *guard;
}

void TRVMainWindowCloseGuard::attach(MainWindow *window, const std::shared_ptr<AppState> &state) {
    if (!window) return;
    m_state = state;
    mainWindowRegistry().add(window);
    // A window attached before keeps its close policy; only the model and the guarded window are
    // brought up to date.
    if (window->property(kGuardedWindow).toBool()) {
        m_guarded = window;
        return;
    }
    if (m_guarded != window) m_windowUndo = TRVUndoManager::create();
    m_guarded = window;
    window->setProperty(kGuardedWindow, true);
    window->closePolicy = [this, target = QPointer<MainWindow>(window)] {
        if (!windowShouldClose(target)) return false;
        windowWillClose(target);
        return true;
    };
}

bool TRVMainWindowCloseGuard::windowShouldClose(QWidget *window) {
    const std::shared_ptr<AppState> state = m_state.lock();
    // A window that isn't the guarded one, or whose model is already gone, closes without a
    // question.
    if (!window || window != m_guarded || !state) return true;
    return closeGuard(window, *state);
}

void TRVMainWindowCloseGuard::windowWillClose(QWidget *window) {
    if (!window || window != m_guarded) return;
    // Cleared before the teardown, so a second call for this window does nothing.
    m_guarded = nullptr;
    // The application keeps the detached model for the next main window.
    if (const std::shared_ptr<AppState> state = m_state.lock()) tearDownClosedWindow(state);
}

TRVUndoManager *undoManagerForWindow(QWidget *window) {
    if (!window) return nullptr;
    if (TRVUndoManager *project = TRVProjectWindowController::shared().undoManager(window)) return project;
    TRVMainWindowCloseGuard &guard = TRVMainWindowCloseGuard::shared();
    if (window == guard.guarded()) return guard.windowUndo();
    return nullptr;
}

void showMainWindow() { showMainWindow(frontmostMainWindow()); }
