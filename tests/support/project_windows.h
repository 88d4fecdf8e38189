#pragma once

#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "support/async_helpers.h"
#include "support/scripted_dialogs.h"

#include <QCoreApplication>
#include <QEvent>

// Closes every project window a test left open, answering "Don't Save", and
// lets the closed windows and their teardown go.
inline void closeProjectWindowsDroppingEdits(ScriptedDialogs &dialogs) {
    TRVProjectWindowController &windows = TRVProjectWindowController::shared();
    for (const QString &key : windows.keys()) {
        dialogs.alertAnswers = {2};
        windows.window(key)->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runPostedWork();
}
