/*
 * Brings a new main window's surroundings to life in a fixed order, through a table of replaceable
 * functions. The standard table binds each step to the real process-wide service, and the sequence
 * only decides order and conditions. Shared services receive the model and the window callbacks
 * first, then waiting files are opened, the last project and palettes come back, and the welcome
 * window, automation and feedback follow. It runs again for each further main window, so its steps
 * meet services that are already set up.
 */
#include "app/windows/launch_sequence.h"

#include "account/lumora_account.h"
#include "app/windows/app_delegate.h"
#include "app/welcome/welcome_window.h"
#include "automation/command_server.h"
#include "feedback/crash_reporter.h"
#include "feedback/feedback_chat_vm.h"
#include "feedback/feedback_queue.h"
#include "palettes/palette_manager.h"
#include "platform/detached_task.h"
#include "state/app_state.h"
#include "state/open_dropped_folders.h"
#include "state/project_lifecycle.h"
#include "workspace/launch_preferences.h"

#include <QWidget>

LaunchServices LaunchServices::standard() {
    LaunchServices s;
    s.installCrashCapture = [] { CrashReporter::install(); };
    s.loadAccount = [] { startDetached([] { return TRVLumoraAccount::shared().load(); }); };
    s.setOpenMainWindowHook = [](std::function<void()> action) { openMainWindowHook() = std::move(action); };
    s.setWelcomeState = [](std::shared_ptr<AppState> state) { TRVWelcomeWindow::shared().state = std::move(state); };
    s.setWelcomeOpenSettings = [](std::function<void()> action) {
        TRVWelcomeWindow::shared().openSettings = std::move(action);
    };
    s.openDroppedFolders = [](const QList<QUrl> &urls, AppState &state) { ::openDroppedFolders(urls, state); };
    s.reopenLastProject = [](AppState &state) { state.lifecycle().reopenLastProject(); };
    s.restorePalettes = [](AppState &state, QWidget *window) {
        // The manager keeps a plain pointer, which doesn't extend the model's life, and it is set
        // before the restore so that the palettes have their model.
        TRVPaletteManager::shared().app_state = &state;
        TRVPaletteManager::shared().restoreVisiblePalettes(window ? window->windowHandle() : nullptr);
    };
    s.welcomeShowsAtLaunch = [] { return ::welcomeShowsAtLaunch(); };
    s.welcomeDidShowAtLaunch = [] { return TRVWelcomeWindow::shared().didShowAtLaunch; };
    s.showWelcomeAtLaunch = [] {
        // The flag is raised before the window is asked to show, so launch sequences of later main
        // windows pass over this step.
        TRVWelcomeWindow::shared().didShowAtLaunch = true;
        TRVWelcomeWindow::shared().showAtLaunchIfNeeded();
    };
    // Local automation answers for the main window's model, when the
    // preference turns it on.
    s.startAutomation = [](AppState &state) {
        TRVCommandServer &automation = TRVCommandServer::shared();
        // The model is set before the server may start, so the server has it from its first
        // request.
        automation.setMainState(&state);
        automation.startIfEnabled();
    };
    s.stopAutomation = [] { TRVCommandServer::shared().stop(); };
    // The conversation loads its history first, so it follows every outcome.
    s.startFeedbackQueue = [] {
        TRVFeedbackChatVM &chat = TRVFeedbackChatVM::shared();
        startDetached([&chat]() -> QCoro::Task<> { co_await chat.settleOrphans(TRVFeedbackQueue::shared()); });
        TRVFeedbackQueue::shared().start();
    };
    s.sendPendingCrashReports = [] { CrashReporter::sendPendingReports(); };
    return s;
}

void runLaunchSequence(const LaunchServices &services, const std::shared_ptr<AppState> &state,
                       TRVAppDelegate &delegate, QWidget *mainWindow, std::function<void()> openMainWindow,
                       std::function<void()> openSettings) {
    // The steps are called without a test for emptiness, and calling an empty std::function
    // throws, so a replacement table must fill in every function used here.
    services.installCrashCapture();
    services.loadAccount();
    services.setOpenMainWindowHook(std::move(openMainWindow));
    services.setWelcomeState(state);
    services.setWelcomeOpenSettings(std::move(openSettings));
    // From here openURLs opens files itself instead of queueing them, so the list drained next
    // gets no new entries.
    delegate.appState = state;
    if (!delegate.pending.isEmpty()) {
        // The list is emptied before its files are opened, so the next window's sequence doesn't
        // open them a second time.
        const QList<QUrl> pending = std::exchange(delegate.pending, {});
        services.openDroppedFolders(pending, *state);
    }
    services.reopenLastProject(*state);
    services.restorePalettes(*state, mainWindow);
    // With the preference on, the first window finds the flag false and shows the welcome window;
    // a second one finds it true and skips it.
    if (services.welcomeShowsAtLaunch() && !services.welcomeDidShowAtLaunch()) services.showWelcomeAtLaunch();
    services.startAutomation(*state);
    services.startFeedbackQueue();
    services.sendPendingCrashReports();
}
