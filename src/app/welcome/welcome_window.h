#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class AppState;
class QTimer;
class QWidget;

// The welcome window: one for the application, made on first use.
class TRVWelcomeWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented NOTIFY isPresentedChanged)
public:
    static TRVWelcomeWindow &shared();

    // Builds the window on first use and shows it in front; with
    // `revealUpdates` it also asks for the updates to be revealed.
    void show(bool revealUpdates);
    // Takes the window off the screen; harmless when it is not shown.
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

    // Shows the window now when the main window is visible; else it is owed
    // and shows when the main window becomes active, or after 1.5 s.
    void showAtLaunchIfNeeded();
    // The main window became the active window: an owed showing happens now.
    void mainWindowBecameKey();
    bool isOwed() const { return m_owed; }
    // Counts as shown at launch: no showing is owed any more.
    void markShownAtLaunch();

signals:
    void isPresentedChanged();
    // "TRVWelcomeRevealUpdates"
    void revealUpdatesRequested();

private:
    explicit TRVWelcomeWindow(QObject *parent = nullptr);
    void setPresented(bool presented);

    QPointer<QWidget> m_panel;
    QTimer *m_owedTimer = nullptr;
    bool m_presented = false;
    bool m_owed = false;
};
