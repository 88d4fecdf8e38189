/*
 * Runs a floating welcome card as an overlay over the application's main windows. A showing,
 * whether asked for or owed at launch, goes through show(), which builds the panel and content for
 * the current model, waits if the application is in the background, and then installs an
 * application-wide event filter and an activation watch. Those decide when the card hides, returns
 * or closes, and closePanel() removes them together with any pending showing. Buttons in the
 * content emit signals whose work is put off to a later turn and then acts on the model, asking
 * for a project folder first where needed. Until `state` is set, show() does nothing.
 */
#include "app/welcome/welcome_window.h"

#include "account/lumora_signup.h"
#include "app/common/main_loop_deferrer.h"
#include "app/common/main_window_tracker.h"
#include "app/common/main_windows.h"
#include "app/search/find_in_project.h"
#include "app/welcome/welcome_content_view.h"
#include "palettes/palette_manager.h"
#include "platform/clock.h"
#include "platform/detached_task.h"
#include "platform/json_coding.h"
#include "preview/site_preview.h"
#include "publishing/server_session.h"
#include "search/project_search.h"
#include "search/validation_state.h"
#include "state/app_state.h"
#include "settings/settings_request.h"
#include "state/project_lifecycle.h"
#include "state/project_search_window.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How long the card takes to build and show; info is off unless the logging rules turn it on.
Q_LOGGING_CATEGORY(lcWelcome, "ferrowick.welcome", QtWarningMsg)

constexpr QSize welcomePanelSize{880, 650};

// Esc counts with no modifier or just the keypad one, so Shift+Esc is refused. Ctrl+W has to match
// exactly: Ctrl+Shift+W is left for other shortcuts.
bool welcomeIsCloseKey(const QKeyEvent *key) {
    if (key->key() == Qt::Key_Escape && !(key->modifiers() & ~Qt::KeypadModifier)) return true;
    return key->key() == Qt::Key_W && key->modifiers() == Qt::ControlModifier;
}

// A read-only line edit doesn't count as a place to type, so a key pressed there closes the card
// like one on a button. The two multi-line editors count whether or not they are read-only.
bool welcomeFocusIsTextField(QWidget *focus) {
    if (!focus) return false;
    if (auto *line = qobject_cast<QLineEdit *>(focus)) return !line->isReadOnly();
    return qobject_cast<QTextEdit *>(focus) || qobject_cast<QPlainTextEdit *>(focus);
}

// What choosing a tool does, once the card is closed.
void runWelcomeTool(AppState &state, const std::function<void()> &openSettings, TRVWelcomeTool tool) {
    showMainWindow(frontmostMainWindow());
    // The tracker's window is preferred; the frontmost main window stands in when it has none. The
    // target can still be null here, as a widget without a native window has no handle.
    QWindow *target = TRVMainWindowTracker::shared().windowHandle();
    if (!target)
        if (QWidget *window = frontmostMainWindow()) target = window->windowHandle();
    switch (tool) {
    case TRVWelcomeTool::findInFiles:
        state.projectSearch().showBar(state.searchWindow());
        return;
    case TRVWelcomeTool::findAndReplaceInFiles:
        TRVFindInProjectController::shared().show(state);
        return;
    case TRVWelcomeTool::validateW3C: {
        // The text is copied before the task starts, so edits made while the validation runs don't
        // change what is checked.
        const std::optional<OpenFile> selected = state.tabs().selectedFile();
        const QString html = selected ? selected->text : QString();
        // Both callbacks can run after the model has gone, so they hold a weak pointer and test it
        // instead of keeping the reference.
        startDetached([weak = QPointer<AppState>(&state), html]() -> QCoro::Task<> {
            if (weak) co_await weak->validation().validateWithNu(html);
        }, [weak = QPointer<AppState>(&state)](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
        return;
    }
    case TRVWelcomeTool::previewInBrowser:
        state.sitePreview().openInBrowser();
        return;
    case TRVWelcomeTool::aiSettings:
        // The pane is named before the settings window is opened, so code that runs while it opens
        // can already read it. The request afterwards goes out even when no openSettings is set.
        pendingSettingsPane() = QStringLiteral("AI");
        if (openSettings) openSettings();
        requestSettingsPane(QStringLiteral("AI"));
        return;
    // Every tool without a case above is taken for a palette and looked up by name, so a new tool
    // that isn't one needs its own case.
    default:
        TRVPaletteManager::shared().show(TRVWelcomeTools::paletteName(tool), target);
        return;
    }
}

} // namespace

// Wider than welcomeIsCloseKey: Esc counts with any modifier. Shift+Esc in a field therefore
// passes the shortcut stage and closes the card at the key press, in handleKey().
bool welcomeIsDismissKey(int key, Qt::KeyboardModifiers modifiers) {
    if (key == Qt::Key_Escape) return true;
    if (!(modifiers & Qt::ControlModifier)) return false;
    switch (key) {
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z:
        return false;
    default:
        return true;
    }
}

// ---- Panel ----

TRVWelcomePanel::TRVWelcomePanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("corvallo.welcome"));
    setWindowTitle(QStringLiteral("Welcome to Corvallo Pro"));
    // Leaves the corners outside the rounded shape see-through; paintEvent() fills just the inside
    // of that shape.
    setAttribute(Qt::WA_TranslucentBackground);
    // Closing must not destroy the panel: it is hidden and used again for the next showing.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Like a window of its own, it keeps the application running while it is
    // up (a tool window wouldn't).
    setAttribute(Qt::WA_QuitOnClose, true);
    // Lets the panel itself take the focus, so keys still arrive when none of its children has it.
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(welcomePanelSize);
}

bool TRVWelcomePanel::event(QEvent *event) {
    // Caught before any application shortcut takes the key.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (welcomeIsCloseKey(key)) {
            // Accepting the override makes Qt deliver the key as a plain key press instead of
            // matching shortcuts. This happens even when onDismiss declines to close, so Ctrl+W
            // doesn't set off an application shortcut from here.
            event->accept();
            if (onDismiss) onDismiss();
            return true;
        }
    }
    return QWidget::event(event);
}

void TRVWelcomePanel::keyPressEvent(QKeyEvent *event) {
    // An accepted override is followed by this key press, so onDismiss can be called twice for one
    // key. It has to tolerate that, as closePanel() does.
    if (welcomeIsCloseKey(event)) {
        if (onDismiss) onDismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TRVWelcomePanel::mousePressEvent(QMouseEvent *event) { event->accept(); }

void TRVWelcomePanel::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, palette().color(QPalette::Window));
}

// ---- Controller ----

TRVWelcomeWindow::Environment TRVWelcomeWindow::Environment::standard() {
    Environment environment;
    // Until the application has once been active it counts as active: the
    // offscreen platform has no application state, and without a window
    // manager no window of ours is ever given the focus.
    static bool everActive = false;
    // Being static, the watch is connected once, however many environments are made. It catches an
    // activation that comes and goes before anyone calls applicationIsActive.
    static const QMetaObject::Connection activeWatch =
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive) everActive = true;
        });
    Q_UNUSED(activeWatch);
    environment.applicationIsActive = [] {
        if (QGuiApplication::applicationState() == Qt::ApplicationActive) everActive = true;
        // Before the first activation the answer is true; from then on it is the real state.
        // Without this latch, show() would wait for an activation that may not come on such
        // platforms.
        return everActive ? QGuiApplication::applicationState() == Qt::ApplicationActive : true;
    };
    environment.hasModalWindow = [] { return QApplication::activeModalWidget() != nullptr; };
    environment.isAuthorizing = [] { return TRVLumoraSignup::shared().isAuthorizing(); };
    environment.mainWindow = [] { return frontmostMainWindow(); };
    return environment;
}

TRVWelcomeWindow::TRVWelcomeWindow(QObject *parent)
    : QObject(parent), m_environment(Environment::standard()), m_clock(TRVClock::system()) {}

void TRVWelcomeWindow::setClock(std::shared_ptr<TRVClock> clock) { m_clock = std::move(clock); }

TRVWelcomeWindow &TRVWelcomeWindow::shared() {
    // Held by a plain pointer, so no static destructor runs at exit. When an application object
    // exists at first use it becomes the parent and deletes the window with itself; shared() must
    // not be used after that.
    static TRVWelcomeWindow *instance = [] {
        auto *window = new TRVWelcomeWindow;
        if (QCoreApplication *app = QCoreApplication::instance()) window->setParent(app);
        return window;
    }();
    return *instance;
}

void TRVWelcomeWindow::defer(std::function<void()> action) { MainLoopDeferrer::run(this, std::move(action)); }

// Both halves are needed: clearing the flag stops mainWindowBecameKey() from showing the card, and
// the stop request ends the sleeping deadline.
void TRVWelcomeWindow::dropMainWindowWatch() {
    m_owed = false;
    m_owedWait.request_stop();
}

void TRVWelcomeWindow::showAtLaunchIfNeeded() {
    // An unset callback counts as no visible window, so the showing becomes owed.
    if (mainWindowIsVisible && mainWindowIsVisible()) {
        // From a turn of the outermost loop (the launch's own), at once: a
        // later turn would come after the main window's first frame, which
        // takes a while when it first shows the web preview.
        if (MainLoopDeferrer::canRunNow()) {
            showAtLaunch();
            return;
        }
        defer([this] { showAtLaunch(); });
        return;
    }
    m_owed = true;
    // A deadline under way starts again.
    m_owedWait.request_stop();
    // A stop source that has been asked to stop stays stopped, so each new wait needs a fresh one;
    // with the old one the new deadline would end at once.
    m_owedWait = std::stop_source();
    startDetached([self = QPointer(this), clock = m_clock, stop = m_owedWait.get_token()]() -> QCoro::Task<> {
        // Control returns here up to launchDeadline later, so the window may be gone or the
        // showing already settled. Any of these ends the task without showing.
        if (!co_await clock->sleep(launchDeadline, stop) || !self || !self->m_owed) co_return;
        // Cleared before the showing is queued; otherwise a main window becoming active in between
        // would queue a second one.
        self->dropMainWindowWatch();
        self->defer([window = self.data()] { window->showAtLaunch(); });
    });
}

void TRVWelcomeWindow::mainWindowBecameKey() {
    // An owed showing is used up by the first activation, so later ones return here.
    if (!m_owed) return;
    dropMainWindowWatch();
    defer([this] { showAtLaunch(); });
}

void TRVWelcomeWindow::showAtLaunch() {
    // Never over a question the user has to answer first.
    if (m_environment.hasModalWindow()) return;
    show(false);
}

void TRVWelcomeWindow::markShownAtLaunch() {
    didShowAtLaunch = true;
    dropMainWindowWatch();
}

void TRVWelcomeWindow::setPresented(bool presented) {
    if (m_presented == presented) return;
    m_presented = presented;
    emit isPresentedChanged();
}

// Makes sure the panel and a content for the current model exist, and returns false without a
// model. The panel is kept for good, while the content is replaced when the model changes.
bool TRVWelcomeWindow::buildIfNeeded() {
    if (!state) return false;
    if (!m_panel) {
        m_panel = new TRVWelcomePanel;
        m_panel->onDismiss = [] {
            TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
            // While an authorization runs, Esc and Ctrl+W leave the card up.
            if (!welcome.m_environment.isAuthorizing()) welcome.closePanel();
        };
        auto *layout = new QVBoxLayout(m_panel);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    // m_builtFor is a guarded pointer that turns null when its model is destroyed, so a new model
    // that happens to get the same address isn't mistaken for the old one.
    if (m_content && m_builtFor == state.get()) return true;
    // Built once per model: a new model (another launch in the same
    // process) gets a content of its own.
    if (m_content) {
        // The account card is a child of the content once placed there. It has to be detached
        // first, or deleting the content would delete it too.
        if (m_accountCard && m_accountCard->parent()) m_accountCard->setParent(nullptr);
        delete m_content;
    }
    m_builtFor = state.get();
    QElapsedTimer clock;
    clock.start();
    auto *content = new TRVWelcomeContentView(*state, m_panel);
    qCInfo(lcWelcome, "Welcome card built in %.1f ms", double(clock.nsecsElapsed()) / 1e6);
    m_panel->layout()->addWidget(content);
    m_content = content;
    if (m_accountCard) content->setAccountCard(m_accountCard);
    connect(content, &TRVWelcomeContentView::closeRequested, this, &TRVWelcomeWindow::closePanel);
    // Start actions are deferred so that the button's signal has returned before a dialog opens or
    // the card closes. Arguments are captured by value because the originals may be gone by then.
    connect(content, &TRVWelcomeContentView::openFolderRequested, this, [this] { defer([this] { openFolderAction(); }); });
    connect(content, &TRVWelcomeContentView::newConnectionRequested, this,
            [this] { defer([this] { newConnectionAction(); }); });
    connect(content, &TRVWelcomeContentView::openSampleRequested, this, [this] { defer([this] { openSampleAction(); }); });
    connect(content, &TRVWelcomeContentView::openRecentRequested, this,
            [this](const ProjectBookmark &project) { defer([this, project] { openRecentAction(project); }); });
    connect(content, &TRVWelcomeContentView::removeRecentRequested, this,
            [this](const ProjectBookmark &project) { defer([this, project] { removeRecentAction(project); }); });
    connect(content, &TRVWelcomeContentView::toolRequested, this,
            [this](TRVWelcomeTool tool) { defer([this, tool] { handleTool(tool); }); });
    connect(content, &TRVWelcomeContentView::linkRequested, this, [this](const QUrl &url) {
        closePanel();
        // Any link closes the card, but just https addresses are handed to the desktop.
        if (url.scheme() != QLatin1String("https")) return;
        defer([url] { QDesktopServices::openUrl(url); });
    });
    // With the content as receiver, the connection ends when the content is deleted, so a rebuild
    // doesn't leave two of them.
    connect(this, &TRVWelcomeWindow::revealUpdatesRequested, content, &TRVWelcomeContentView::revealAccountCard);
    return true;
}

// The pointer is kept even before there is a content; buildIfNeeded() puts the card into each
// content it makes.
void TRVWelcomeWindow::setAccountCard(QWidget *card) {
    m_accountCard = card;
    if (m_content && card) m_content->setAccountCard(card);
}

void TRVWelcomeWindow::placePanel() {
    QScreen *screen = nullptr;
    // The screen is chosen in order: the main window's, the one under the cursor, then the primary
    // one.
    if (QWidget *window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr) screen = window->screen();
    if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // With an available area of 1920 by 1040 at the origin, QRect's centre is (959, 519); taking
    // off half of 880 by 650 puts the card's corner at (519, 194).
    m_panel->move(area.center() - QPoint(welcomePanelSize.width() / 2, welcomePanelSize.height() / 2));
}

void TRVWelcomeWindow::show(bool revealUpdates) {
    if (!buildIfNeeded()) return;
    dropMainWindowWatch();
    TRVLumoraSignup::shared().shouldShowAccountCard(revealUpdates);
    // In the background nothing is presented yet: a single watch is left, and repeated calls don't
    // add more. The activation then calls show() again through applicationActivationChanged().
    if (!m_environment.applicationIsActive()) {
        if (!m_activationWatch)
            m_activationWatch = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                        [this](Qt::ApplicationState) {
                                            if (m_environment.applicationIsActive()) applicationActivationChanged(true);
                                        });
        return;
    }
    // A card already on screen stays where it is when show() is called again.
    if (!m_panel->isVisible()) placePanel();
    setPresented(true);
    m_hiddenForDeactivate = false;
    QElapsedTimer clock;
    clock.start();
    m_panel->show();
    qCInfo(lcWelcome, "Welcome card shown in %.1f ms", double(clock.nsecsElapsed()) / 1e6);
    m_panel->raise();
    m_panel->activateWindow();
    if (!m_filterInstalled) {
        qApp->installEventFilter(this);
        m_filterInstalled = true;
    }
    // Connected once per presentation. It hides the card and brings it back until closePanel()
    // disconnects it.
    if (!m_deactivationWatch)
        m_deactivationWatch = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState) {
                                          applicationActivationChanged(m_environment.applicationIsActive());
                                      });
    if (revealUpdates) emit revealUpdatesRequested();
}

void TRVWelcomeWindow::applicationActivationChanged(bool active) {
    if (active && m_activationWatch) {
        // The waiting watch is dropped before showing, so one activation leads to one showing.
        disconnect(m_activationWatch);
        m_activationWatch = {};
        show(false);
        return;
    }
    if (!m_deactivationWatch) return;
    if (!active) {
        if (m_presented && m_panel && m_panel->isVisible()) {
            // Read before hide(), since a hidden window can't be the active one. The answer
            // decides whether the card takes the focus when it returns.
            m_hiddenWasKey = m_panel->isActiveWindow();
            m_panel->hide();
            // m_presented stays true meanwhile, so going to the background emits no
            // isPresentedChanged. The flag lets the return branch tell this hiding from a real
            // close.
            m_hiddenForDeactivate = true;
        }
        return;
    }
    if (!m_hiddenForDeactivate) return;
    m_hiddenForDeactivate = false;
    if (m_presented && m_panel) {
        m_panel->show();
        m_panel->raise();
        if (m_hiddenWasKey) m_panel->activateWindow();
    }
    m_hiddenWasKey = false;
}

// An owed launch showing counts as a watch too. Owed alone gives 1, a card shown directly gives 2
// (filter and deactivation watch), and closePanel() brings the count to 0.
int TRVWelcomeWindow::installedWatchCount() const {
    return int(m_filterInstalled) + int(bool(m_activationWatch)) + int(bool(m_deactivationWatch)) +
           int(m_owed);
}

// Can be called at any time, also from inside the event filter and when nothing is up. Flags and
// connection handles are reset along with the watches because show() tests them before installing
// new ones.
void TRVWelcomeWindow::closePanel() {
    dropMainWindowWatch();
    if (m_activationWatch) disconnect(m_activationWatch);
    m_activationWatch = {};
    if (m_filterInstalled) qApp->removeEventFilter(this);
    m_filterInstalled = false;
    if (m_deactivationWatch) disconnect(m_deactivationWatch);
    m_deactivationWatch = {};
    m_hiddenForDeactivate = false;
    m_hiddenWasKey = false;
    setPresented(false);
    if (m_panel) m_panel->hide();
}

void TRVWelcomeWindow::dismiss() {
    // Any one of these means there is something to undo, including a showing that still waits for
    // the application.
    if (!m_presented && !m_owed && !m_hiddenForDeactivate && !m_activationWatch && (!m_panel || !m_panel->isVisible()))
        return;
    closePanel();
}

bool TRVWelcomeWindow::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Esc and Ctrl+W close the card even from a field of its own,
        // before any application shortcut takes them.
        auto *widget = qobject_cast<QWidget *>(watched);
        auto *key = static_cast<QKeyEvent *>(event);
        // The panel itself is left out because its own event() handles the key; here it would be
        // asked twice.
        if (widget && widget->window() == m_panel && widget != m_panel && welcomeIsCloseKey(key) &&
            !m_environment.isAuthorizing()) {
            event->accept();
            if (m_panel->onDismiss) m_panel->onDismiss();
        }
        break;
    }
    case QEvent::Show:
        // Any menu opening: the menu bar's and context menus alike.
        if (qobject_cast<QMenu *>(watched) && !m_environment.hasModalWindow()) closePanel();
        // A window's question: it needs the user, so the card makes way.
        if (auto *dialog = qobject_cast<QDialog *>(watched);
            dialog && dialog->isWindow() && dialog->isModal() && !m_environment.isAuthorizing())
            closePanel();
        break;
    case QEvent::MouseButtonPress: {
        auto *widget = qobject_cast<QWidget *>(watched);
        // Qt also delivers a press to the native window object, which isn't a widget and is passed
        // over here. While a modal window or an authorization is up, clicks elsewhere don't close
        // the card.
        if (!widget || m_environment.hasModalWindow() || m_environment.isAuthorizing()) break;
        if (widget->window() != m_panel) closePanel();
        break;
    }
    case QEvent::KeyPress:
        if (qobject_cast<QWidget *>(watched)) handleKey(watched, static_cast<QKeyEvent *>(event));
        break;
    default:
        break;
    }
    // The filter watches without swallowing anything: a click that closes the card still reaches
    // the widget it landed on.
    return false;
}

void TRVWelcomeWindow::handleKey(QObject *watched, QKeyEvent *key) {
    if (m_environment.hasModalWindow() || m_environment.isAuthorizing()) return;
    // Modifiers alone are not a key press that closes.
    switch (key->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
    case Qt::Key_AltGr:
        return;
    default:
        break;
    }
    auto *widget = static_cast<QWidget *>(watched);
    const bool inPanel = widget->window() == m_panel;
    // A key goes to the focused widget first: the receiver is the field.
    if (inPanel && welcomeFocusIsTextField(widget) &&
        !welcomeIsDismissKey(key->key(), key->modifiers()))
        return;
    closePanel();
    // Menu shortcuts with the default window context don't fire from the card's own window, so the
    // key is passed on by hand. For example, Ctrl+O in a text field closes the card and then looks
    // for a menu action, while Ctrl+C stays with the field. A key from another window needs no
    // passing on, as it goes on to that window.
    if (inPanel) forwardKeyToMainMenu(QKeySequence(key->keyCombination()));
}

void TRVWelcomeWindow::forwardKeyToMainMenu(const QKeySequence &sequence) {
    QWidget *window = m_environment.mainWindow ? m_environment.mainWindow() : nullptr;
    QMenuBar *bar = window ? window->findChild<QMenuBar *>() : nullptr;
    if (!bar) return;
    // Searches depth first and takes the first exact match. It is a std::function so that the
    // lambda can call itself for submenus.
    std::function<QAction *(const QList<QAction *> &)> find = [&](const QList<QAction *> &actions) -> QAction * {
        for (QAction *action : actions) {
            if (QMenu *menu = action->menu()) {
                if (QAction *found = find(menu->actions())) return found;
                // An action that opens a submenu is just a container; its own shortcuts aren't
                // considered.
                continue;
            }
            for (const QKeySequence &shortcut : action->shortcuts())
                if (shortcut.matches(sequence) == QKeySequence::ExactMatch) return action;
        }
        return nullptr;
    };
    QAction *action = find(bar->actions());
    if (!action) return;
    // The menu refreshes its enabled states on show; ask it the same way.
    if (QMenu *menu = qobject_cast<QMenu *>(action->parent())) emit menu->aboutToShow();
    if (!action->isEnabled()) return;
    // The action runs after the key event is finished. It may have been deleted or disabled by
    // then, so both are tested again.
    defer([action = QPointer<QAction>(action)] {
        if (action && action->isEnabled()) action->trigger();
    });
}

// ---- Start actions and tools ----

QCoro::Task<bool> TRVWelcomeWindow::askForProjectFolder() {
    // The folder dialog can outlive the model; a guarded pointer notices that without keeping the
    // model alive.
    QPointer<AppState> model = state.get();
    if (!model) co_return false;
    // Compared at the end to tell whether the folder changed, so that a cancelled question doesn't
    // bring the main window forward.
    const std::optional<QUrl> before = model->localFolder();
    // The card would cover the folder dialog: it goes first.
    const bool wasPresented = m_presented;
    closePanel();
    WindowServices &services = model->windowServices() ? *model->windowServices() : WindowServices::fallback();
    const std::optional<QUrl> chosen = co_await services.askFolder(ProjectLifecycle::localFolderPanel());
    if (!model) co_return false;
    if (chosen) model->lifecycle().openLocalFolder(*chosen);
    // A cancelled question leaves the card as it was.
    else if (wasPresented) show(false);
    // The result says whether a folder is open, not whether one was chosen: cancelling with a
    // folder already open still gives true.
    if (!model->hasLocalFolder()) co_return false;
    if (model->localFolder() != before) showMainWindow(frontmostMainWindow());
    co_return true;
}

void TRVWelcomeWindow::openFolderAction() {
    if (!state) return;
    startDetached([this]() -> QCoro::Task<> { co_await askForProjectFolder(); });
}

void TRVWelcomeWindow::newConnectionAction() {
    if (!state) return;
    startDetached([this]() -> QCoro::Task<> {
        if (!state) co_return;
        if (!state->hasLocalFolder()) {
            const bool ready = co_await askForProjectFolder();
            if (!ready) co_return;
        }
        // With a folder already open no question was asked, so the card is still up at this point.
        closePanel();
        showMainWindow(frontmostMainWindow());
        // The sheet of the window the welcome window acts for.
        QTimer::singleShot(0, this, [model = std::weak_ptr<AppState>(state)] {
            if (const std::shared_ptr<AppState> locked = model.lock()) locked->session().requestConnectionSheet();
        });
    });
}

void TRVWelcomeWindow::openSampleAction() {
    if (!state) return;
    // A window that already has a folder keeps it: the sample goes through openInOwnWindow().
    // Otherwise it opens in this window.
    if (state->hasLocalFolder()) {
        if (std::optional<ProjectBookmark> sample = state->lifecycle().sampleSiteBookmark()) openInOwnWindow(*sample);
        else state->status().setErrorMessage(QStringLiteral("The sample site couldn't be copied out of the app."));
        return;
    }
    state->lifecycle().openSampleSite();
    if (state && state->hasLocalFolder()) showMainWindow(frontmostMainWindow());
}

void TRVWelcomeWindow::openRecentAction(const ProjectBookmark &project) {
    if (!state) return;
    if (state->hasLocalFolder()) {
        openInOwnWindow(project);
        return;
    }
    state->lifecycle().openLinkedProject(project);
    // The model is tested again after the call, and success is judged by a folder being open.
    if (state && state->hasLocalFolder()) showMainWindow(frontmostMainWindow());
}

// Callers must have checked `state`. A project that is already the active one is brought forward
// instead of being opened a second time.
void TRVWelcomeWindow::openInOwnWindow(const ProjectBookmark &project) {
    const std::optional<QUuid> id = project.id.isNull() ? std::nullopt : std::optional<QUuid>(project.id);
    if (id == state->activeProjectID()) {
        closePanel();
        showMainWindow(frontmostMainWindow());
        return;
    }
    state->lifecycle().openSiteInNewWindow(QStringLiteral("p:") + json::uuidText(project.id));
}

void TRVWelcomeWindow::removeRecentAction(const ProjectBookmark &project) {
    if (state) state->lifecycle().forgetProject(project.id);
}

void TRVWelcomeWindow::handleTool(TRVWelcomeTool tool) {
    if (!state) return;
    startDetached([this, tool]() -> QCoro::Task<> {
        if (!state) co_return;
        const bool projectTool =
            tool == TRVWelcomeTool::findInFiles || tool == TRVWelcomeTool::findAndReplaceInFiles;
        // Just the two file searches need a folder; the other tools go ahead without one.
        if (projectTool && !state->hasLocalFolder()) {
            const bool ready = co_await askForProjectFolder();
            if (!ready || !state) co_return;
        }
        // Tested when the tool is about to run, because the selected file may have changed since
        // the click or with the newly opened folder. If there is a reason against it, the tool
        // quietly doesn't start.
        if (TRVWelcomeTools::unavailableReason(state->tabs().selectedFile(), tool)) co_return;
        // The card stays on top of other windows, so it has to go before the tool shows anything.
        closePanel();
        runWelcomeTool(*state, openSettings, tool);
    });
}
