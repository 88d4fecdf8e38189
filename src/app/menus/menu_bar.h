#pragma once

#include <QList>

#include <functional>

class AppState;
class QMainWindow;
class QMenuBar;
class QWidget;
class TRVUndoManager;
struct TRVElementCategory;

// The undo history Edit ▸ Undo and Redo use when the focus widget keeps none
// of its own. For now the editor's history of the window's document; the
// window's own history takes this place once windows keep one.
TRVUndoManager *menuUndoManagerForWindow(QWidget *window);

struct TRVMenuBarOptions {
    // The element library, read when the bar is built (the Insert menu).
    std::function<QList<TRVElementCategory>()> elementLibrary;
};

// The menu bar of a main or project window: File, Edit, Find, Insert, View,
// Assistant, Tools, Window and Help, every command acting on this window's model. Enabled states follow
// the model's signals, so a shortcut works exactly when its item would.
QMenuBar *buildMenuBar(QMainWindow &window, AppState &state, TRVMenuBarOptions options = {});
