#pragma once

#include "app/common/main_windows.h"

#include "state/project_window_services.h"
#include "workspace/window_services.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class AppState;
class QWidget;

// Asks "Do you want to save the changes you made in this project?": 0 for
// "Save", 2 for "Don't Save" (Ctrl+D), 1 for "Cancel" or any other ending.
// With several windows open, the question names the project of `window` and
// its changed files.
int askToSaveChanges(const QWidget *window = nullptr, const QStringList &changedFiles = {});

// What a window does for its model: answers its questions through the
// standard dialogs (TRVDialogs), takes the title the model announces and fills
// the screen's free area when the model activates a project while it owns the
// main window. A child of the window; it leaves the model when it goes.
class WindowHost : public QObject, public WindowServices, public ProjectWindowServices {
    Q_OBJECT
public:
    WindowHost(AppState &state, QWidget *window);
    ~WindowHost() override;

    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override;
    int runAlert(const TRVAlert &alert) override;
    QCoro::Task<int> askAlert(TRVAlert alert) override;
    QCoro::Task<std::optional<QUrl>> askFolder(TRVFolderPanel panel) override;
    void openProjectConfiguration(AppState &state, const QString &siteKey, bool focusBaseURL) override;
    AppState *projectWindowState(const QString &siteKey) override;
    void focusProjectWindow(const QString &siteKey) override;
    void openProjectWindow(std::shared_ptr<AppState> state, const QString &name, const QString &siteKey) override;

private:
    void fillScreen();

    QPointer<AppState> m_state;
    QWidget *m_window;
};

// Shows the welcome window when the model asks for it and takes it off the
// screen when the model activates a project.
void connectWelcomeWindow(AppState &state);
