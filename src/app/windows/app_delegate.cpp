/*
 * Routes links, files and reopen requests to the code that serves them. Links go to their handler
 * at once, while file URLs collect in a list until a model is set, after which they are opened
 * directly. The handlers are replaceable functions that the constructor fills in, and each is
 * tested for emptiness before it is called. Reopening is also reachable from one shared menu
 * action that every menu bar can carry.
 */
#include "app/windows/app_delegate.h"

#include "app/windows/lumora_link_handler.h"
#include "app/windows/updater.h"
#include "app/welcome/welcome_window.h"
#include "app/windows/window_services.h"
#include "feedback/crash_reporter.h"
#include "platform/app_paths.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/leftover_temporaries.h"
#include "state/app_state.h"
#include "state/open_dropped_folders.h"
#include "transfer/transfer_log.h"

#include <QAction>
#include <QApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QMenuBar>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

Q_LOGGING_CATEGORY(lcApp, "ferrowick.app")

TRVAppDelegate::TRVAppDelegate(QObject *parent) : QObject(parent) {
    handleLink = [](const QUrl &url) { return handleLumoraLink(url); };
    openFolders = openDroppedFolders;
    showWelcomeAtLaunchIfNeeded = [] { TRVWelcomeWindow::shared().showAtLaunchIfNeeded(); };
}

void TRVAppDelegate::applicationWillFinishLaunching() {
    CrashReporter::install();
    // Window tabbing has no counterpart here.
}

void TRVAppDelegate::applicationDidFinishLaunching() {
    // The full-screen menu tidying and the menu-added observer have nothing
    // to act on here: every window builds its own menu bar and calls
    // installMainWindowMenuItem for it.
    TRVUpdater::shared().runLaunchCheck();
    // Temporaries of settings writes that an earlier run was killed inside.
    startDetached([]() -> QCoro::Task<> {
        // The removal runs on a pool thread, so the launch doesn't wait for the disk; a run that
        // removed nothing leaves no line in the log.
        const QStringList removed = co_await QtConcurrent::run(removeLeftoverSettingsTemporaries);
        if (!removed.isEmpty()) TransferLog::shared().append(removedLeftoversLogLine(appConfigFolder(), removed));
    });
}

void TRVAppDelegate::openURLs(const QList<QUrl> &urls) {
    QList<QUrl> files;
    for (const QUrl &url : urls) {
        if (url.isLocalFile()) {
            files.append(url);
            continue;
        }
        const bool handled = handleLink && handleLink(url);
        // Never the rest of a link: sign-in links carry one-time codes.
        qCInfo(lcApp).noquote() << "Opened a link with the scheme" << url.scheme()
                                << (handled ? "(handled)" : "(ignored)");
    }
    if (files.isEmpty()) return;
    if (!appState) {
        // Appending keeps the files of several early calls in arrival order: one call with a link
        // and two folders, then one with a third folder, leaves three entries here, the link
        // having been handled already.
        pending.append(files);
        return;
    }
    if (openFolders) openFolders(files, *appState);
}

void TRVAppDelegate::reopen() {
    if (QWidget *window = frontmostMainWindow()) {
        showMainWindow(window);
        return;
    }
    showMainWindow(nullptr);
    // A missing model counts as idle, so a reopen that comes before the launch sequence can still
    // bring up the welcome window.
    if ((!appState || appState->isIdle()) && showWelcomeAtLaunchIfNeeded) showWelcomeAtLaunchIfNeeded();
}

QAction *TRVAppDelegate::mainWindowAction() {
    // Made at first use and owned by this object, so it outlives the windows that show it. A
    // separate action per window with the same application-wide shortcut would make the shortcut
    // ambiguous in Qt.
    if (!m_mainWindowAction) {
        m_mainWindowAction = new QAction(TRVIcons::icon(QStringLiteral("macwindow"), QGuiApplication::palette().color(QPalette::WindowText), 16),
                                          QStringLiteral("Main Window"), this);
        m_mainWindowAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
        m_mainWindowAction->setShortcutContext(Qt::ApplicationShortcut);
        connect(m_mainWindowAction, &QAction::triggered, this, &TRVAppDelegate::reopen);
    }
    return m_mainWindowAction;
}

void TRVAppDelegate::installMainWindowMenuItem(QMenuBar *bar) {
    if (!bar) return;
    QMenu *windowMenu = nullptr;
    for (QAction *top : bar->actions()) {
        // The object name identifies the menu, not its visible title; a menu made below gets the
        // same name so that the next call finds it.
        if (top->menu() && top->menu()->objectName() == QLatin1String("windowMenu")) {
            windowMenu = top->menu();
            break;
        }
    }
    if (!windowMenu) {
        windowMenu = bar->addMenu(QStringLiteral("Window"));
        windowMenu->setObjectName(QStringLiteral("windowMenu"));
    }
    QAction *action = mainWindowAction();
    if (windowMenu->actions().contains(action)) return;
    const QList<QAction *> items = windowMenu->actions();
    // Inserting before a null action appends, which covers the menu that was just made and is
    // still empty.
    windowMenu->insertAction(items.isEmpty() ? nullptr : items.first(), action);
}
