#pragma once

#include <QJsonObject>
#include <QPointer>

class AppState;

// The windows the tools act on: the main window, which the application
// sets, and the project windows, by their site key (window_registry.h).
class TRVToolWindows {
public:
    AppState *mainState() const;
    void setMainState(AppState *state);

    // The window the call's "window" argument names: the main window when it
    // is absent, empty, "main" or not a string; fails with not_found when
    // there is no such window.
    AppState *resolve(const QJsonObject &arguments) const;
    // resolve, for a window with a project folder (else no_project).
    AppState *withProject(const QJsonObject &arguments) const;
    // resolve, for a window connected to its server (else not_connected).
    AppState *connected(const QJsonObject &arguments) const;

private:
    QPointer<AppState> m_main;
};
