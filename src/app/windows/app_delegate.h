#pragma once

#include "app/common/main_windows.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class AppState;
class QAction;
class QMenuBar;
class QWidget;

// The application's delegate: crash capture before launch ends, the updater's
// launch check after, the routing of URLs and folders handed to the
// application, reopening the main window, and the "Main Window" action.
// Main thread only.
class TRVAppDelegate : public QObject {
    Q_OBJECT
public:
    explicit TRVAppDelegate(QObject *parent = nullptr);

    // File URLs that arrived before the launch sequence gave the delegate its model.
    QList<QUrl> pending;
    // The main window's model; set by the launch sequence, never cleared.
    std::shared_ptr<AppState> appState;

    // Where links and files go (the real handlers by default; tests record).
    std::function<bool(const QUrl &)> handleLink;
    std::function<void(const QList<QUrl> &, AppState &)> openFolders;
    // Shows the welcome window once a new main window is visible.
    std::function<void()> showWelcomeAtLaunchIfNeeded;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // Links (any URL that is not a file URL) first, in order; then the file
    // URLs, opened at once or kept in `pending` until the model exists.
    void openURLs(const QList<QUrl> &urls);
    // Brings the main window back, or opens a new one (with the welcome
    // window when the model has nothing open).
    void reopen();

    // "Main Window" (Ctrl+0), one action for the whole application.
    QAction *mainWindowAction();
    // Puts the action at the top of the bar's Window menu (made when the bar
    // has none); a second call for the same bar adds nothing.
    void installMainWindowMenuItem(QMenuBar *bar);

private:
    QAction *m_mainWindowAction = nullptr;
};
