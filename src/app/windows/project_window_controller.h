#pragma once

#include "automation/window_registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <map>
#include <memory>

class AppState;
class MainWindow;
class QWidget;
class TRVUndoManager;

// One open project window: the window, its model and its undo history. The
// session is what keeps the model alive while the window is open.
struct TRVProjectWindowSession {
    QPointer<MainWindow> window;
    std::shared_ptr<AppState> state;
    std::shared_ptr<TRVUndoManager> undo;
};

// The windows that sites open in, one per site key ("p:…" or "c:…"). Each
// hosts the window body for a model of its own, asks before closing with
// unsaved tabs and ends its model once closed. Announces `windowsChanged`
// when a window is added or removed. Main thread only.
class TRVProjectWindowController : public QObject, public TRVProjectWindowList {
    Q_OBJECT
public:
    static TRVProjectWindowController &shared();

    // Opens a window for the model under the key, titled from the name; when
    // the key has a window, brings it forward instead (the model is not used).
    void open(std::shared_ptr<AppState> state, const QString &name, const QString &key);
    // The model of the key's window, or none.
    AppState *state(const QString &key) const override;
    // Activates the key's window and raises it; nothing when it has none.
    void focus(const QString &key);
    bool hasWindow(const QString &key) const;
    MainWindow *window(const QString &key) const;
    // The keys with a window, sorted.
    QStringList keys() const override;
    // The undo history of a project window; none for any other window.
    TRVUndoManager *undoManager(const QWidget *window) const;

signals:
    // A project window was opened or closed.
    void windowsChanged();

private:
    using QObject::QObject;
    bool windowShouldClose(const QString &key);
    void windowWillClose(const QString &key);

    std::map<QString, TRVProjectWindowSession> m_sessions;
};

// Whether the window may close now. While transfers the window started still
// run, or it is saving, publishing or putting, it first asks whether to stop
// them ("Cancel" keeps the window).
// With unsaved tabs it then asks whether to save them: "Save" saves them all
// and closes the window once every one was saved (without asking again; a
// failed save keeps it open with its error text), "Cancel" keeps it open,
// "Don't Save" lets it close.
bool closeGuard(QWidget *window, AppState &state);

// The saves that "Save" in a close question starts, while they run. Main
// thread only.
class TRVCloseSaves : public QObject {
    Q_OBJECT
public:
    static TRVCloseSaves &shared();

    // Whether the window is saving before it closes.
    bool isSaving(const QWidget *window) const;
    void begin(QWidget *window);
    void end(QWidget *window, bool closed);

signals:
    // The window's save before closing has ended; `closed` when the window
    // then closed (or went meanwhile). The pointer is for comparison only.
    void ended(QWidget *window, bool closed);

private:
    using QObject::QObject;
    QList<const QWidget *> m_saving;
};

// What a closed window's model goes through: tearDownForClose, then the end
// of its server session in a task that holds the model, and that the process
// waits for when it ends meanwhile.
void tearDownClosedWindow(const std::shared_ptr<AppState> &state);

// Gives the window the frame saved under the name, or the free area of its
// screen when none was saved or the saved one lies on no screen, and saves
// its frame under the name on every move and resize (at most every 0.5 s)
// and when it closes.
void restoreFrame(QWidget *window, const QString &name);
