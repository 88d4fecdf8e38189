/*
 * Opens project windows, holds one session per key, and decides whether and how each window
 * closes. A close runs the window's closePolicy: closeGuard() asks the questions, then the session
 * leaves the map and its model is torn down. Choosing to save refuses that close and starts a
 * task, which closes the window a second time with an approval set on it. TRVCloseSaves lists the
 * windows in that state. Frames are restored before the first show and then written by an event
 * filter that belongs to the window.
 */
#include "app/windows/project_window_controller.h"

#include "app/dialogs/dialogs.h"
#include "app/windows/main_window.h"
#include "app/windows/termination.h"
#include "app/common/window_fit.h"
#include "app/windows/window_services.h"
#include "editor/undo_manager.h"
#include "platform/detached_task.h"
#include "platform/frame_text.h"
#include "platform/preferences.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/server_operations.h"
#include "state/window_closing.h"
#include "transfer/file_transfer_client.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace {

// Set on a window whose close was already decided (after "Save").
constexpr char kCloseApproved[] = "trvCloseApproved";

// Saves every modified tab, then closes the window once all were saved.
QCoro::Task<> saveThenClose(QPointer<QWidget> target, QPointer<AppState> model) {
    // Kept as a plain address because `target` turns null when the window dies, while end() still
    // has to name the window it ends.
    QWidget *const window = target.data();
    TRVCloseSaves &saves = TRVCloseSaves::shared();
    saves.begin(window);
    bool saved = false;
    if (model) saved = co_await model->closing().saveAllBeforeClose();
    // The window went during the save. Its destroyed signal has normally called end() already, and
    // this second call then finds nothing to remove.
    if (!target) {
        saves.end(window, true);
        co_return;
    }
    if (!saved) {
        saves.end(window, false);
        co_return;
    }
    target->setProperty(kCloseApproved, true);
    // Not from inside the close event under way: a nested close is refused.
    QTimer::singleShot(0, target.data(), [target, window] {
        // This runs closeGuard() again, which sees the approval and asks nothing. If the window
        // dies before the timer fires, the timer is dropped and the destroyed signal ends the
        // save.
        const bool closed = target->close();
        TRVCloseSaves::shared().end(window, closed);
    });
}

bool meetsAScreen(const QRect &frame) {
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Any overlap is enough: on a free area 1920 wide, a frame starting at x = 1900 is kept, while
    // one at x = 2000 counts as off that screen.
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen *screen) { return screen->availableGeometry().intersects(frame); });
}

// Keeps a window's frame under its name: written 0.5 s after the last move or
// resize and when the window hides; the first show fits a screen-filling frame
// with its decorations, which are known only then.
class WindowFrameKeeper : public QObject {
public:
    WindowFrameKeeper(QWidget *window, QString name, bool fillOnShow)
        : QObject(window), m_window(window), m_name(std::move(name)), m_fillOnShow(fillOnShow) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(500);
        connect(&m_timer, &QTimer::timeout, this, &WindowFrameKeeper::save);
        window->installEventFilter(this);
    }

    void save() {
        m_timer.stop();
        // For a maximized or full-screen window this is the geometry it returns to, so the filled
        // size isn't saved. Like setGeometry() in restoreFrame(), it leaves out the title bar, so
        // a saved frame doesn't drift.
        const QRect frame = m_window->normalGeometry();
        if (!frame.isValid()) return;
        Preferences::standard().setString(m_name, windowFrameText(frame));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != m_window) return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // start() restarts a running timer: moves at 0, 200 and 400 ms lead to one write at
            // 900 ms.
            if (m_window->isVisible()) m_timer.start();
            break;
        case QEvent::Show:
            if (m_fillOnShow) {
                // Cleared at the first show, so hiding and showing the window later keeps the size
                // the user gave it.
                m_fillOnShow = false;
                QTimer::singleShot(0, this, [this] { fitToScreen(); });
            }
            break;
        case QEvent::Hide: save(); break;
        default: break;
        }
        return false;
    }

private:
    void fitToScreen() { TRVWindowFit::fillScreen(m_window); }

    QWidget *m_window;
    QString m_name;
    bool m_fillOnShow;
    QTimer m_timer;
};

} // namespace

TRVProjectWindowController &TRVProjectWindowController::shared() {
    // The static initializer runs once, so the list is registered and the signal connected a
    // single time. The application object must exist by then, since it becomes the owner.
    static TRVProjectWindowController *controller = [] {
        auto *made = new TRVProjectWindowController(qApp);
        automation_windows::setWindowList(made);
        QObject::connect(made, &TRVProjectWindowController::windowsChanged, &TRVProjectWindowsNotice::shared(),
                         &TRVProjectWindowsNotice::windowsChanged);
        return made;
    }();
    return *controller;
}

void TRVProjectWindowController::open(std::shared_ptr<AppState> state, const QString &name, const QString &key) {
    if (hasWindow(key)) {
        focus(key);
        return;
    }
    auto *window = new MainWindow(state);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(key);
    window->setWindowTitle(windowTitle(name));
    window->closePolicy = [this, key] {
        // The order matters: the question needs the session, and windowWillClose() removes it.
        if (!windowShouldClose(key)) return false;
        windowWillClose(key);
        return true;
    };
    restoreFrame(window, QStringLiteral("project:") + key);
    // A window deleted without closing (the application going) takes its session along.
    connect(window, &QObject::destroyed, this, [this, key, window] {
        const auto it = m_sessions.find(key);
        // After a normal close the session is already gone, and the key may have been opened
        // again; a live window other than this one keeps its session. The pointer to a dying
        // window is already null here, hence the null test.
        if (it != m_sessions.end() && (it->second.window.isNull() || it->second.window == window)) m_sessions.erase(it);
    });
    // Stored before show() and before the signal, so that lookups by key or window made from
    // either find the session.
    m_sessions[key] = TRVProjectWindowSession{window, std::move(state), TRVUndoManager::create()};
    window->show();
    window->raise();
    window->activateWindow();
    emit windowsChanged();
}

AppState *TRVProjectWindowController::state(const QString &key) const {
    const auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second.state.get();
}

void TRVProjectWindowController::focus(const QString &key) {
    MainWindow *target = window(key);
    if (!target) return;
    if (target->isMinimized()) target->showNormal();
    target->raise();
    target->activateWindow();
}

bool TRVProjectWindowController::hasWindow(const QString &key) const { return window(key) != nullptr; }

MainWindow *TRVProjectWindowController::window(const QString &key) const {
    const auto it = m_sessions.find(key);
    return it == m_sessions.end() ? nullptr : it->second.window.data();
}

QStringList TRVProjectWindowController::keys() const {
    QStringList result;
    for (const auto &[key, session] : m_sessions)
        if (session.window) result.append(key);
    return result;
}

TRVUndoManager *TRVProjectWindowController::undoManager(const QWidget *window) const {
    // A session whose window was destroyed holds a null pointer, so without the test of `window` a
    // null argument would match it.
    for (const auto &[key, session] : m_sessions)
        if (window && session.window == window) return session.undo.get();
    return nullptr;
}

bool TRVProjectWindowController::windowShouldClose(const QString &key) {
    const auto it = m_sessions.find(key);
    if (it == m_sessions.end() || !it->second.window) return true;
    return closeGuard(it->second.window, *it->second.state);
}

void TRVProjectWindowController::windowWillClose(const QString &key) {
    const auto it = m_sessions.find(key);
    if (it == m_sessions.end()) return;
    // Moved out before the erase: lookups during the teardown no longer find the key, while the
    // model and undo history live until this method returns.
    const TRVProjectWindowSession session = std::move(it->second);
    m_sessions.erase(it);
    tearDownClosedWindow(session.state);
    emit windowsChanged();
}

bool closeGuard(QWidget *window, AppState &state) {
    // The approval after "Save" is spent by the close it was given for.
    if (window->property(kCloseApproved).toBool()) {
        window->setProperty(kCloseApproved, false);
        return true;
    }
    // A save before closing is under way: it closes the window when it ends.
    if (TRVCloseSaves::shared().isSaving(window)) return false;
    if (state.session().hasRunningTransfers() || state.status().isBusy()) {
        const TRVAlert alert{
            QStringLiteral("Transfers are still running in this window."),
            QStringLiteral("If you close it now, they stop, and a file being uploaded may be left incomplete on the server."),
            {{QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false},
             {QStringLiteral("Close Anyway"), {}, true}},
        };
        // The result is the button's index in the list above: 1 is "Close Anyway", and everything
        // else keeps the window. Going on still leads to the question about unsaved tabs.
        if (TRVDialogs::runAlert(alert) != 1) return false;
    }
    if (!state.tabs().hasUnsavedTabs()) return true;
    QStringList changed;
    for (const OpenFile &tab : state.tabs().openFiles())
        if (tab.isModified()) changed.append(tab.name);
    switch (askToSaveChanges(window, changed)) {
    case 0: {
        const QPointer<QWidget> target(window);
        const QPointer<AppState> model(&state);
        startDetached([target, model] { return saveThenClose(target, model); });
        // This close is refused even though the user agreed to it; the task closes the window once
        // the tabs are saved.
        return false;
    }
    case 2: return true;
    default: return false;
    }
}

TRVCloseSaves &TRVCloseSaves::shared() {
    static TRVCloseSaves *saves = new TRVCloseSaves(qApp);
    return *saves;
}

bool TRVCloseSaves::isSaving(const QWidget *window) const { return window && m_saving.contains(window); }

void TRVCloseSaves::begin(QWidget *window) {
    if (!window) return;
    m_saving.append(window);
    // Covers a window deleted in the middle of its save, which would otherwise stay listed.
    connect(window, &QObject::destroyed, this, [this, window] { end(window, true); });
}

void TRVCloseSaves::end(QWidget *window, bool closed) {
    // Several paths may end the same save; only the one that removes the entry emits the signal.
    if (!m_saving.removeOne(window)) return;
    emit ended(window, closed);
}

void tearDownClosedWindow(const std::shared_ptr<AppState> &state) {
    state->closing().tearDownForClose();
    // Either a connection or a client is enough to need the disconnect; with neither, no task is
    // started.
    if (!state->session().activeConnection() && !state->session().client()) return;
    // The process waits for the disconnect when it ends meanwhile.
    auto token = std::make_shared<ShutdownWork::Token>();
    startDetached([state, token]() -> QCoro::Task<> { co_await state->serverOperations().disconnectServer(false); });
}

void restoreFrame(QWidget *window, const QString &name) {
    const auto saved = Preferences::standard().stringValue(name);
    const auto frame = saved ? parseWindowFrameText(*saved) : std::nullopt;
    // Missing text, text that gives no frame and a frame off every screen all fall through to the
    // default placement.
    if (frame && meetsAScreen(*frame)) {
        window->setGeometry(*frame);
        new WindowFrameKeeper(window, name, false);
        return;
    }
    QScreen *screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    // Without a screen the window keeps the size it was made with. move()
    // places the frame, title bar included, at the area's corner.
    if (screen) {
        // resize() sets the size without decorations, so the whole frame is larger than the free
        // area until the keeper fits it at the first show.
        window->resize(screen->availableGeometry().size());
        window->move(screen->availableGeometry().topLeft());
    }
    new WindowFrameKeeper(window, name, screen != nullptr);
}
