#pragma once

#include "app/welcome/welcome_content_view.h"
#include "welcome/welcome_tool.h"
#include "workspace/project_bookmark.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

#include <qcoro/qcorotask.h>

class AppState;
class QTimer;
class TRVClock;


// The floating card's window: borderless, rounded, above the application's
// windows; it never takes main-window status and can't be dragged by its
// background. Esc and exactly Ctrl+W ask it to go (onDismiss).
class TRVWelcomePanel : public QWidget {
    Q_OBJECT
public:
    explicit TRVWelcomePanel(QWidget *parent = nullptr);
    std::function<void()> onDismiss;

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The welcome card: one for the application, made on first use. It greets
// the user at launch, serves as the About box and holds the account card. It
// behaves like an overlay: a click in another window of the application, any
// menu, a key that isn't typing in its own field, Esc or Ctrl+W closes it; it
// hides while the application is in the background and comes back with it.
// Its start actions and tools run on a later turn of the outermost event loop.
// Main thread only.
class TRVWelcomeWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
public:
    // What the card asks of the application; tests put fakes in.
    struct Environment {
        std::function<bool()> applicationIsActive;
        std::function<bool()> hasModalWindow;
        std::function<bool()> isAuthorizing;
        // The main window in front, or none.
        std::function<QWidget *()> mainWindow;
        static Environment standard();
    };

    static TRVWelcomeWindow &shared();

    // Shows the card in front (built on first use, once the model is given);
    // with `revealUpdates` it also scrolls the account card into view. While
    // the application is in the background it shows when it comes back.
    void show(bool revealUpdates);
    // Closes the card and drops any pending showing; harmless when nothing is
    // showing or pending.
    void dismiss();

    bool isPresented() const { return m_presented; }

    // The model the window acts on (the main window's).
    std::shared_ptr<AppState> state;
    // Opens the settings window.
    std::function<void()> openSettings;
    // Set by the launch once it has shown the window.
    bool didShowAtLaunch = false;
    // Tells whether a main window is on screen; set by the application.
    std::function<bool()> mainWindowIsVisible;

    // Shows the window on the next turn when the main window is visible; else
    // it is owed and shows when the main window becomes active, or after 1.5 s.
    void showAtLaunchIfNeeded();
    // The main window became the active window: an owed showing happens now.
    void mainWindowBecameKey();
    bool isOwed() const { return m_owed; }
    // Counts as shown at launch: no showing is owed any more.
    void markShownAtLaunch();

    // Puts the account card in the card's slot (made on the first showing
    // when given earlier).
    void setAccountCard(QWidget *card);
    bool hasAccountCard() const { return !m_accountCard.isNull(); }

    // Closes the card and removes every watch.
    void closePanel();

    // How long a showing owed at launch waits for the main window.
    static constexpr std::chrono::milliseconds launchDeadline{1500};

    // For tests and the application's wiring.
    void setEnvironment(Environment environment) { m_environment = std::move(environment); }
    // The clock the launch deadline is waited on (tests move one by hand).
    void setClock(std::shared_ptr<TRVClock> clock);
    TRVWelcomePanel *panel() const { return m_panel; }
    TRVWelcomeContentView *contentView() const { return m_content; }
    // The application became active or inactive (the watches act only while installed).
    void applicationActivationChanged(bool active);
    // Watches installed now: the event filter, the activation watch (show
    // waiting for the application), the deactivation watch.
    int installedWatchCount() const;
    bool isHiddenForDeactivation() const { return m_hiddenForDeactivate; }

signals:
    void isPresentedChanged();
    // "TRVWelcomeRevealUpdates"
    void revealUpdatesRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit TRVWelcomeWindow(QObject *parent = nullptr);
    void setPresented(bool presented);
    bool buildIfNeeded();
    void placePanel();
    void dropMainWindowWatch();
    // The launch's showing: none over a window's open question.
    void showAtLaunch();
    void handleKey(QObject *watched, QKeyEvent *key);
    // Triggers the main window's enabled menu action with this key, if any.
    void forwardKeyToMainMenu(const QKeySequence &sequence);
    // The start actions and tools.
    QCoro::Task<bool> askForProjectFolder();
    void openFolderAction();
    void newConnectionAction();
    void openSampleAction();
    void openRecentAction(const ProjectBookmark &project);
    void removeRecentAction(const ProjectBookmark &project);
    void openInOwnWindow(const ProjectBookmark &project);
    void handleTool(TRVWelcomeTool tool);
    // Runs on a later turn of the outermost loop.
    void defer(std::function<void()> action);

    Environment m_environment;
    QPointer<TRVWelcomePanel> m_panel;
    QPointer<TRVWelcomeContentView> m_content;
    QPointer<QWidget> m_accountCard;
    QPointer<AppState> m_builtFor;
    std::shared_ptr<TRVClock> m_clock;
    // Ends the launch deadline's wait under way.
    std::stop_source m_owedWait;
    bool m_presented = false;
    bool m_owed = false;
    bool m_filterInstalled = false;
    bool m_hiddenForDeactivate = false;
    bool m_hiddenWasKey = false;
    QMetaObject::Connection m_activationWatch;
    QMetaObject::Connection m_deactivationWatch;
};

// Whether a key typed in the card's field closes the card: Esc does; a key
// without Ctrl doesn't; Ctrl with A, C, V, X or Z (with or without Shift)
// doesn't; any other Ctrl key does.
bool welcomeIsDismissKey(int key, Qt::KeyboardModifiers modifiers);
