#pragma once

#include "app/windows/launch_sequence.h"
#include "workspace/window_layout.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AppState;
class MainWindow;
class QAction;
class SingleInstance;
class TRVAppDelegate;
class TRVTermination;
class QWidget;

// The application object: holds the main window's model (made on first
// read, never owned by a window), the delegate, the settings window and the
// termination path, and opens main windows. Every main window, the settings
// window and the launch sequence use the one model. Main thread only.
class CorvalloApp : public QObject {
    Q_OBJECT
public:
    explicit CorvalloApp(QObject *parent = nullptr);
    ~CorvalloApp() override;

    // The application object made by main() (or a test); none before.
    static CorvalloApp *instance();

    const std::shared_ptr<AppState> &state();
    TRVAppDelegate &appDelegate() const { return *m_delegate; }
    TRVTermination &termination() const { return *m_termination; }

    // The services the launch sequence and the termination path call.
    LaunchServices services = LaunchServices::standard();

    // Delegate hooks, the termination path (last window closed, Quit,
    // signals) and the hand-over from later starts. An instance lock the
    // start moved aside is told over the first window.
    void start(SingleInstance *instance = nullptr);
    // The sentence telling of an instance lock the start moved aside, for
    // the first window's launch sequence to tell.
    void setLockNotice(std::optional<QString> notice) { m_lockNotice = std::move(notice); }

    // Opens a new main window for the model and runs the launch sequence
    // once it is on screen.
    MainWindow *openMainWindow();
    void runLaunchSequence(QWidget *mainWindow);
    // The single "Settings" window, 760 × 620, brought forward when open.
    QWidget *openSettings();
    QWidget *settingsWindow() const { return m_settings; }

    // Closes every window (each may ask first); the last one closing ends the
    // process. A window that answered "Save" is waited for: once saved and
    // closed, the quit goes on with the others; a failed save ends it.
    void quit();
    // "Quit Corvallo Pro" (Ctrl+Q), one action for the whole application.
    QAction *quitAction();

    // Selects the tab `step` places from the selected one (+1 or -1), the
    // first following the last; nothing with fewer than two tabs or none selected.
    static void stepTab(AppState &state, int step);
    // The bottom panel shown with that tab in front; the tab's palette
    // closes first, giving the tab back.
    static void showBottomTab(AppState &state, BottomTab tab);
    // Hides the palette when it is visible, else shows it beside the
    // application's main window.
    static void togglePalette(const QString &name);

signals:
    // The termination path has finished: the event loop may end (main() ends it).
    void terminated();

private:
    void waitForSaveToQuit(QWidget *window);

    std::shared_ptr<AppState> m_state;
    TRVAppDelegate *m_delegate = nullptr;
    TRVTermination *m_termination = nullptr;
    QPointer<QWidget> m_settings;
    // What the start moved aside, to tell over the first window.
    std::optional<QString> m_lockNotice;
    QAction *m_quitAction = nullptr;
    // The window whose save before closing a quit waits for (compared only).
    QWidget *m_quitWaitsFor = nullptr;
    QMetaObject::Connection m_quitWait;
};
