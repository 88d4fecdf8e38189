#pragma once

#include "app/common/main_windows.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AppState;
class MainWindow;
class QWidget;
class TRVUndoManager;

// Stands between the main window and its close: asks as project windows do
// (running work, unsaved tabs), then tears the main model down once the
// window has closed; the application keeps the detached model for the next
// main window. Keeps the main window's own undo history. One per process,
// main thread only.
class TRVMainWindowCloseGuard : public QObject {
    Q_OBJECT
public:
    static TRVMainWindowCloseGuard &shared();

    // Guards the window for the model and enters it in the registry. Attached
    // again to the same window the undo history stays; attached to another
    // window it starts a new one.
    void attach(MainWindow *window, const std::shared_ptr<AppState> &state);

    QWidget *guarded() const { return m_guarded; }
    TRVUndoManager *windowUndo() const { return m_windowUndo.get(); }

    // Whether the window may close now (it may ask, and start a save).
    bool windowShouldClose(QWidget *window);
    // The guarded window closes: its model is torn down and the window forgotten.
    void windowWillClose(QWidget *window);

private:
    using QObject::QObject;

    QPointer<QWidget> m_guarded;
    std::weak_ptr<AppState> m_state;
    std::shared_ptr<TRVUndoManager> m_windowUndo;
};

// The undo history a window's Edit commands act on: a project window's own,
// else the guarded main window's; none for any other window.
TRVUndoManager *undoManagerForWindow(QWidget *window);

// Brings the front main window forward (restored when minimised), or opens a
// new one through openMainWindowHook when there is none.
void showMainWindow();
