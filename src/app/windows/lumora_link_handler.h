#pragma once

#include <QUrl>

#include <chrono>
#include <functional>

// What the application's own links act on. The defaults reach the real
// windows, the updater and the sign-in controller; tests put in their own.
struct LumoraLinkServices {
    // Activates the application and brings a main window forward when one is
    // shown or can be opened.
    std::function<void()> bringForward;
    std::function<void()> markWelcomeShownAtLaunch;
    // Whether the launch has wired the settings (the welcome window's action).
    std::function<bool()> settingsReady;
    // The Account step: the welcome window closed, the settings window on the
    // Account pane.
    std::function<void()> showAccountPane;
    // The user's check for updates.
    std::function<void()> checkForUpdates;
    // Offers a sign-in return to a pending web sign-in; true when it took it.
    std::function<bool(const QUrl &)> offerSignInReturn;
    // Runs the step after the delay on the main thread.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> schedule;

    static LumoraLinkServices standard();
};

// The deferred step: waits (tries of 0.25 s, at most 40) until the settings
// can be opened, then runs `step` 0.3 s later, once.
void runLumoraLinkStepWhenReady(const LumoraLinkServices &services, std::function<void()> step, int attempt = 0);

// Acts on one of the application's own links; false (nothing done) for any
// other link. Logs the scheme's word only, never the link's query.
bool handleLumoraLink(const QUrl &url, const LumoraLinkServices &services);
bool handleLumoraLink(const QUrl &url);
