#pragma once

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class AppState;
class QWidget;
class TRVAppDelegate;

// The services the launch sequence and the termination path call, one entry
// per call, so a test can put recorders in their place. standard() gives the
// real ones.
struct LaunchServices {
    // 1. Crash capture (acts once per process by its own flag).
    std::function<void()> installCrashCapture;
    // 1a. The account model, and its keyring items read once (acts once per
    // process), before anything asks whether a session is stored.
    std::function<void()> loadAccount;
    // 2. The action that opens a main window.
    std::function<void(std::function<void()>)> setOpenMainWindowHook;
    // 3, 4. The welcome window's model and its way to the settings.
    std::function<void(std::shared_ptr<AppState>)> setWelcomeState;
    std::function<void(std::function<void()>)> setWelcomeOpenSettings;
    // 5. Folders handed to the application before the model existed.
    std::function<void(const QList<QUrl> &, AppState &)> openDroppedFolders;
    // 6.
    std::function<void(AppState &)> reopenLastProject;
    // 7. Palettes, placed for the main window (which may be none).
    std::function<void(AppState &, QWidget *)> restorePalettes;
    // 8. The welcome window at launch: the preference, its once-only flag,
    // and the showing (which sets the flag).
    std::function<bool()> welcomeShowsAtLaunch;
    std::function<bool()> welcomeDidShowAtLaunch;
    std::function<void()> showWelcomeAtLaunch;
    // 9. The automation server: the main model, then its start when enabled
    // and not running. The automation server installs its own calls here.
    std::function<void(AppState &)> startAutomation;
    // 10. The feedback queue (acts once per process by its own flag).
    std::function<void()> startFeedbackQueue;
    // 11.
    std::function<void()> sendPendingCrashReports;
    // At termination, after every window's steps: the automation server's
    // stop (installed with startAutomation).
    std::function<void()> stopAutomation;

    static LaunchServices standard();
};

// The launch sequence, run every time a main window's content comes on
// screen, in this order, without waiting: crash capture; the account's
// keyring items; the open-main-window
// hook; the welcome window's model and settings action; the delegate's model
// and its pending folders; the last project; the palettes; the welcome window
// at launch (once); automation; the feedback queue; earlier crash reports.
void runLaunchSequence(const LaunchServices &services, const std::shared_ptr<AppState> &state,
                       TRVAppDelegate &delegate, QWidget *mainWindow, std::function<void()> openMainWindow,
                       std::function<void()> openSettings);
