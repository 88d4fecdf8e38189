#pragma once

#include <QObject>
#include <QPointer>

class QString;
class QWidget;
class QWindow;

// The application's main window: the last activated top-level window that is
// not a palette, a dialog or a tool window (project windows count); held
// weakly. Before any such window was activated, the front main window.
// Main thread only.
class TRVMainWindowTracker : public QObject {
    Q_OBJECT
public:
    static TRVMainWindowTracker &shared();

    QWidget *window() const;
    // Its native window, none before it is shown.
    QWindow *windowHandle() const;

    // Whether activating the widget makes it the main window.
    static bool counts(const QWidget *window);

private:
    TRVMainWindowTracker();
    void focusWindowChanged(QWindow *focused);

    QPointer<QWidget> m_window;
};

// Hides the palette when it is visible, else shows it beside the
// application's main window.
void togglePalette(const QString &name);
