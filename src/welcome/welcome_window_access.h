#pragma once

#include <functional>

// The welcome window as the layers below the views reach it: the application
// installs the two calls when it starts; until then the window is never
// shown and counts as not on screen. Main thread only.
struct TRVWelcomeWindowAccess {
    // TRVWelcomeWindow::show: shows the window, with `revealAccountCard`
    // asking for the account card.
    std::function<void(bool revealAccountCard)> show;
    // Whether the welcome window exists and is on screen now.
    std::function<bool()> isShown;

    static TRVWelcomeWindowAccess &shared();
};
