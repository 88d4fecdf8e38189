/*
 * Finds the front main window, asks about unsaved changes and runs a follow-up step after a
 * successful save.
 */
#include "app/window_services.h"

#include "app/dialogs.h"
#include "app/main_window.h"
#include "workspace/app_state.h"

#include <QApplication>

QWidget *frontmostMainWindow() {
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *window = qobject_cast<MainWindow *>(widget);
        if (window && (window->isVisible() || window->isMinimized())) return window;
    }
    return nullptr;
}

int askToSaveChanges() {
    const TRVAlert alert{
        QStringLiteral("Do you want to save the changes you made in this project?"),
        QStringLiteral("Your changes will be lost if you don't save them."),
        {{QStringLiteral("Save"), {}, false},
         {QStringLiteral("Cancel"), {}, false},
         {QStringLiteral("Don't Save"), QKeySequence(Qt::CTRL | Qt::Key_D), true}},
    };
    // The answer is the index of the chosen button, so the order of the buttons above fixes what 0
    // and 2 mean.
    const int answer = TRVDialogs::runAlert(alert);
    if (answer == 0) return 0;
    if (answer == 2) return 2;
    return 1;
}

QCoro::Task<> saveThenCloseWindow(AppState *state, std::function<void()> action) {
    // The model can be destroyed while the save is suspended; the weak pointer is tested again
    // afterwards, so the action doesn't run for a dead model.
    const QPointer<AppState> guard(state);
    if (!guard) co_return;
    const bool saved = co_await state->saveAllBeforeClose();
    if (saved && guard && action) action();
}
