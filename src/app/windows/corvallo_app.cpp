#include "app/windows/corvallo_app.h"

#include "app/dialogs/dialogs.h"

#include "account/lumora_account.h"
#include "account/lumora_signup.h"
#include "app/account/lumora_updates_card.h"
#include "app/ai/svg_web_rasteriser.h"
#include "app/windows/app_delegate.h"
#include "app/windows/main_window.h"
#include "app/windows/main_window_close_guard.h"
#include "app/common/main_window_tracker.h"
#include "app/windows/project_window_controller.h"
#include "app/windows/termination.h"
#include "app/settings/settings_view.h"
#include "app/welcome/welcome_window.h"
#include "app/common/window_fit.h"
#include "app/windows/window_services.h"
#include "app/common/theme.h"
#include "palettes/palette_manager.h"
#include "palettes/snippet_store.h"
#include "platform/hand_off.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"
#include "platform/single_instance.h"
#include "settings/settings_request.h"
#include "state/app_state.h"
#include "transfer/transfer_log.h"
#include "workspace/tabs.h"
#include "welcome/welcome_values.h"
#include "welcome/welcome_window_access.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace {
QPointer<CorvalloApp> currentApp;
Q_LOGGING_CATEGORY(lcLaunch, "ferrowick.app")

// A problem with the settings file is told in the session log and in the
// status line of every window.
void reportSettingsProblem(const QString &message) {
    TransferLog::shared().append(QStringLiteral("✗ ") + message);
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<MainWindow *>(widget)) window->state().status().setErrorMessage(message);
}

// What the start moved aside (a settings file that couldn't be read, an
// instance lock that couldn't be used) is told once, over the first window.
void tellSetAside(QWidget *window, const QString &title, const std::optional<QString> &notice) {
    if (!notice) return;
    reportSettingsProblem(*notice);
    const TRVAlert alert{title, *notice, {{QStringLiteral("OK"), QKeySequence(Qt::Key_Return), false}}};
    QPointer<QWidget> parent(window);
    startDetached([alert, parent]() -> QCoro::Task<> {
        TRVAlert shown = alert;
        co_await TRVDialogs::askAlert(std::move(shown), parent);
    });
}
} // namespace

CorvalloApp::CorvalloApp(QObject *parent) : QObject(parent) {
    currentApp = this;
    // A large snippet library is read on a worker while the window comes up,
    // not at its first use (a Tab, the palette, an agent).
    TRVSnippetStore::preload();
    m_delegate = new TRVAppDelegate(this);
    m_termination = new TRVTermination(this);
    m_termination->windowSteps = [this] {
        // Every window's model once: the main model, shown or not, and each
        // other window's.
        QList<AppState *> models;
        if (m_state) models.append(m_state.get());
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<MainWindow *>(widget))
                if (!models.contains(&window->state())) models.append(&window->state());
        for (AppState *model : models) runWindowTerminationSteps(*model);
    };
    m_termination->stopAutomation = [this] {
        if (services.stopAutomation) services.stopAutomation();
    };
    connect(m_termination, &TRVTermination::finished, this, &CorvalloApp::terminated);
    connect(&TRVSettingsRequests::shared(), &TRVSettingsRequests::openRequested, this, [this] { openSettings(); });
    TRVWelcomeWindow::shared().mainWindowIsVisible = [] {
        QWidget *window = frontmostMainWindow();
        return window && window->isVisible() && !window->isMinimized();
    };
    // The account tools reach the welcome window through the access below the views.
    TRVWelcomeWindowAccess &welcomeAccess = TRVWelcomeWindowAccess::shared();
    welcomeAccess.show = [](bool revealAccountCard) { TRVWelcomeWindow::shared().show(revealAccountCard); };
    welcomeAccess.isShown = [] { return TRVWelcomeWindow::shared().isPresented(); };
    // The account card lives in the welcome card's slot for the whole run.
    if (!TRVWelcomeWindow::shared().hasAccountCard())
        TRVWelcomeWindow::shared().setAccountCard(new TRVLumoraUpdatesCard(
            TRVLumoraAccount::shared(), TRVLumoraSignup::shared(), welcomeAccent(TRVTheme::isDark(QApplication::palette()))));
    // A file, folder or address nothing could open is reported by the front
    // window (its status line and an alert).
    // The assistant's pictures are drawn by the web engine.
    SvgRasteriser::install(std::make_shared<TRVWebSvgRasteriser>());
    TRVHandOff::install([](const QString &sentence) {
        if (auto *window = qobject_cast<MainWindow *>(frontmostMainWindow()))
            window->state().status().setErrorMessage(sentence);
    });
    connect(&Preferences::standard(), &Preferences::saveFailed, this, &reportSettingsProblem);
}

CorvalloApp::~CorvalloApp() {
    TRVHandOff::uninstall();
    SvgRasteriser::install(nullptr);
    // What the launch handed to process-wide services points at this object and its model.
    TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
    if (welcome.state == m_state) welcome.state.reset();
    welcome.openSettings = nullptr;
    TRVWelcomeWindowAccess::shared() = {};
    openMainWindowHook() = nullptr;
    // Listed first: a window takes the top-level widgets it owns (popup menus) with it.
    QList<QPointer<QWidget>> mainWindows;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (qobject_cast<MainWindow *>(widget)) mainWindows.append(widget);
    for (const QPointer<QWidget> &window : std::as_const(mainWindows)) delete window.data();
    delete m_settings;
}

CorvalloApp *CorvalloApp::instance() { return currentApp; }

const std::shared_ptr<AppState> &CorvalloApp::state() {
    if (!m_state) m_state = AppState::create();
    return m_state;
}

void CorvalloApp::start(SingleInstance *instance) {
    qApp->setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, m_termination, &TRVTermination::run);
    m_termination->handleSignals();
    if (instance) {
        setLockNotice(instance->setAsideNotice());
        connect(instance, &SingleInstance::urlsReceived, this, [this](const QList<QUrl> &urls) {
            m_delegate->openURLs(urls);
            // The folder shows in the main window, brought forward.
            bool hasFile = false;
            for (const QUrl &url : urls) hasFile = hasFile || url.isLocalFile();
            if (hasFile || frontmostMainWindow()) showMainWindow(frontmostMainWindow());
        });
        connect(instance, &SingleInstance::reopenRequested, m_delegate, &TRVAppDelegate::reopen);
    }
    m_delegate->applicationWillFinishLaunching();
    m_delegate->applicationDidFinishLaunching();
}

MainWindow *CorvalloApp::openMainWindow() {
    auto *window = new MainWindow(state());
    window->setAttribute(Qt::WA_DeleteOnClose);
    TRVMainWindowCloseGuard::shared().attach(window, state());
    window->addAction(m_delegate->mainWindowAction());
    window->addAction(quitAction());
    window->show();
    QTimer::singleShot(0, window, [this, window] { runLaunchSequence(window); });
    return window;
}

void CorvalloApp::runLaunchSequence(QWidget *mainWindow) {
    ::runLaunchSequence(services, state(), *m_delegate, mainWindow, [this] { openMainWindow(); },
                        [this] { openSettings(); });
    tellSetAside(mainWindow, QStringLiteral("Your settings couldn't be read"),
                 Preferences::standard().takeUnreadableFileNotice());
    tellSetAside(mainWindow, QStringLiteral("The instance lock was set aside"), std::exchange(m_lockNotice, std::nullopt));
    // The log says once when the first launch's work, and what it posted
    // (the welcome card's showing among it), has run.
    static bool told = false;
    if (!std::exchange(told, true)) QTimer::singleShot(0, this, [] { qCInfo(lcLaunch, "Launch finished."); });
}

QWidget *CorvalloApp::openSettings() {
    if (!m_settings) {
        // The window the request came from; a palette or the welcome card stands for the window it floats over.
        QWidget *origin = QApplication::activeWindow();
        while (origin && origin->parentWidget() && origin->windowType() != Qt::Window)
            origin = origin->parentWidget()->window();
        if (!origin) {
            const QList<QWidget *> mains = mainWindowRegistry().windows();
            if (!mains.isEmpty()) origin = mains.first();
        }
        m_settings = new SettingsView(state());
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
        m_settings->addAction(m_delegate->mainWindowAction());
        m_settings->resize(760, 620);
        TRVWindowFit::keep(m_settings, m_settings->minimumSize());
        if (origin && origin->isVisible()) TRVWindowFit::centreOver(m_settings, origin);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    return m_settings;
}

void CorvalloApp::quit() {
    // The quit goes on when the save it waits for has closed its window.
    if (m_quitWaitsFor) return;
    // Project windows first, then the main windows, then the rest. A window
    // that stays open (Cancel, a failed save) stops the quit and the others
    // stay open; one saving before it closes is waited for.
    QList<QPointer<QWidget>> windows;
    TRVProjectWindowController &projects = TRVProjectWindowController::shared();
    for (const QString &key : projects.keys()) windows.append(projects.window(key));
    for (QWidget *window : mainWindowRegistry().windows()) windows.append(window);
    for (const QPointer<QWidget> &window : std::as_const(windows)) {
        if (!window || !window->isVisible() || window->close()) continue;
        if (TRVCloseSaves::shared().isSaving(window)) waitForSaveToQuit(window);
        return;
    }
    QApplication::closeAllWindows();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->testAttribute(Qt::WA_QuitOnClose)) return;
    // Every window went without announcing the last closing (none was shown).
    m_termination->run();
}

void CorvalloApp::waitForSaveToQuit(QWidget *window) {
    m_quitWaitsFor = window;
    m_quitWait = connect(&TRVCloseSaves::shared(), &TRVCloseSaves::ended, this, [this](QWidget *saved, bool closed) {
        if (saved != m_quitWaitsFor) return;
        disconnect(m_quitWait);
        m_quitWaitsFor = nullptr;
        if (closed) quit();
    });
}

QAction *CorvalloApp::quitAction() {
    if (!m_quitAction) {
        m_quitAction = new QAction(QStringLiteral("Quit Corvallo Pro"), this);
        m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        m_quitAction->setShortcutContext(Qt::ApplicationShortcut);
        connect(m_quitAction, &QAction::triggered, this, &CorvalloApp::quit);
    }
    return m_quitAction;
}

void CorvalloApp::stepTab(AppState &state, int step) {
    Tabs &tabs = state.tabs();
    const qsizetype count = tabs.openFiles().size();
    if (count < 2) return;
    const std::optional<qsizetype> index = tabs.selectedFileIndex();
    if (!index) return;
    const qsizetype target = ((*index + step % count) + count) % count;
    tabs.selectTab(tabs.openFiles().at(target).id);
}

void CorvalloApp::showBottomTab(AppState &state, BottomTab tab) {
    TRVPaletteManager::shared().hide(tab == BottomTab::log ? QStringLiteral("Log") : QStringLiteral("Chat"));
    WindowLayout &layout = state.layout();
    if (layout.bottomTab() != tab) layout.setBottomTab(tab);
    if (!layout.isBottomPanelVisible()) layout.setIsBottomPanelVisible(true);
}

void CorvalloApp::togglePalette(const QString &name) { ::togglePalette(name); }
