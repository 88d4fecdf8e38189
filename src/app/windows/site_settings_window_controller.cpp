/*
 * Opens the settings form as a single window and ties it to the application state. open() looks
 * the site up, fills the form's inputs with stores and callbacks, closes the window shown before
 * and shows the new one; Save and Cancel in the form come back through the close callback. The
 * callbacks hold guarded pointers, so they do nothing, or pass null on, once their target is gone.
 */
#include "app/windows/site_settings_window_controller.h"

#include "app/dialogs/connection_sheet_presenter.h"
#include "app/windows/site_settings_view.h"
#include "app/common/window_fit.h"
#include "preview/preview_server.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/server_operations.h"
#include "state/window_sites.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>

// Allocated once and never deleted, so no destructor runs for it during static destruction at
// exit.
TRVSiteSettingsWindowController &TRVSiteSettingsWindowController::shared() {
    static TRVSiteSettingsWindowController *instance = new TRVSiteSettingsWindowController;
    return *instance;
}

bool TRVSiteSettingsWindowController::open(AppState &state, const QString &siteKey, bool focusBaseURL) {
    const auto site = state.windowSites().site(siteKey);
    if (!site) return false;
    const QPointer<AppState> model(&state);

    SiteSettingsView::Inputs inputs;
    // The three stores go in as plain pointers, so they have to outlive the window; the server is
    // held through a QPointer.
    inputs.store = &state.sites();
    inputs.site = *site;
    inputs.server = &state.previewServer();
    inputs.connections = &state.connections();
    inputs.projectStore = &state.projects();
    inputs.siteProjectID = state.windowSites().projectID(siteKey);
    if (!siteKey.startsWith(QLatin1String("p:"))) {
        inputs.assignProject = [model, siteKey](const std::optional<QUuid> &projectID) {
            if (model) model->windowSites().assignConnection(siteKey, projectID);
        };
    }
    inputs.didPickProjectFolder = [model](const TRVFolderImport &outcome) {
        if (model) model->lifecycle().openImportedFolder(outcome);
    };
    inputs.focusBaseURL = focusBaseURL;
    const QPointer<ServerOperations> operations(&state.serverOperations());
    const QPointer<WindowStatus> status(&state.status());
    inputs.onConnectionSaved = [operations, status](const ConnectionConfig &edited, bool passwordChanged) {
        applyEditAfterSheet(operations.data(), status.data(), edited, passwordChanged);
    };
    inputs.onConnectionCreated = [operations, status](const ConnectionConfig &created) {
        connectAfterSheet(operations.data(), status.data(), created);
    };
    inputs.close = [controller = QPointer<TRVSiteSettingsWindowController>(this)] {
        if (controller) controller->close();
    };

    // The old window goes only after the lookup has succeeded, so an unknown key leaves it open.
    close();
    auto *window = new SiteSettingsView(std::move(inputs));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Project Configuration — ") + site->name);
    window->setFixedSize(460, 480);
    // Centres the window on the usable part of the screen: an area of 1920 by 1040 at (0, 0) has
    // its centre at (959, 519), which puts the top left corner at (730, 280).
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window->size());
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    TRVWindowFit::keep(window, window->minimumSize());
    m_window = window;
    window->show();
    window->raise();
    window->activateWindow();
    // Posted to the event loop, so the focus is set after showing and activation have been
    // requested. The guard covers a window deleted before then.
    if (focusBaseURL) {
        QMetaObject::invokeMethod(
            window,
            [guard = QPointer<SiteSettingsView>(window)] {
                if (!guard) return;
                guard->activateWindow();
                guard->baseURLField()->setFocus(Qt::OtherFocusReason);
            },
            Qt::QueuedConnection);
    }
    return true;
}

SiteSettingsView *TRVSiteSettingsWindowController::window() const { return m_window; }

void TRVSiteSettingsWindowController::close() {
    if (SiteSettingsView *window = m_window) {
        // Cleared first, so window() answers null at once, although the closed window is deleted
        // later by the event loop.
        m_window.clear();
        window->close();
    }
}
