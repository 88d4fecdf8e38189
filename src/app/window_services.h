#pragma once

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <functional>

class AppState;
class QWidget;

// The first main window, in the application's window order, that is visible
// or minimised; none when there is none.
QWidget *frontmostMainWindow();

// Asks "Do you want to save the changes you made in this project?": 0 for
// "Save", 2 for "Don't Save" (Ctrl+D), 1 for "Cancel" or any other ending.
int askToSaveChanges();

// Saves every modified tab of the model and runs `action` only when all of
// them were saved. Ends quietly when the model goes away meanwhile.
QCoro::Task<> saveThenCloseWindow(AppState *state, std::function<void()> action);
