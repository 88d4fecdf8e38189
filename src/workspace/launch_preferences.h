#pragma once

// "trv.reopenLastProject": on when the preference holds no value, else its
// Boolean value (the settings switch "Reopen the last project at launch");
// a value that is no Boolean counts as missing.
bool reopenLastProjectEnabled();

// "trv.showSplashAtLaunch" (the welcome window at launch), true when absent.
bool welcomeShowsAtLaunch();
