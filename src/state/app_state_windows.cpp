#include "state/app_state.h"

#include "platform/detached_task.h"
#include "platform/json_coding.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_ref.h"
#include "state/server_operations.h"
#include "state/window_sites.h"
#include "transfer/connection_config.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

void AppState::openSiteInNewWindow(const QString &siteKey) {
    const auto site = windowSites().site(siteKey);
    if (!site) return;
    ProjectWindowServices &windows = projectWindows();
    if (windows.projectWindowState(siteKey)) {
        windows.focusProjectWindow(siteKey);
    } else {
        // The new model shares the process's stores; it takes this model's
        // client factory, so a window made in a test talks to the same peer.
        std::shared_ptr<AppState> state = create();
        state->setOwnsMainWindow(false);
        state->session().transferClientFactory = session().transferClientFactory;
        bool opened = false;
        if (siteKey.startsWith(QLatin1String("p:"))) {
            for (const ProjectBookmark &bookmark : state->projects().projects()) {
                if (QStringLiteral("p:") + json::uuidText(bookmark.id) != siteKey) continue;
                state->openLinkedProject(bookmark);
                opened = true;
                break;
            }
        }
        if (!opened) {
            std::optional<ConnectionConfig> connection;
            for (const ConnectionConfig &c : state->connections().connections())
                if (QStringLiteral("c:") + json::uuidText(c.id) == siteKey) connection = c;
            if (!connection) return;
            // The window opens at once; the connect holds the model until it ends.
            startDetached([state, config = *connection]() -> QCoro::Task<> {
                co_await state->serverOperations().connectServer(config);
            });
        }
        windows.openProjectWindow(state, site->name, siteKey);
    }
    status().setStatusMessage(QStringLiteral("Opened %1 in a new window").arg(site->name));
}

void AppState::tearDownForClose() {
    // The project's recorded tabs stay as they were: they come back next time.
    // (A closed tab's remote-edit copy goes with it.)
    const bool restoring = tabs().isRestoringSession();
    tabs().setIsRestoringSession(true);
    QList<QUuid> ids;
    for (const OpenFile &tab : tabs().openFiles()) ids.append(tab.id);
    tabs().closeTabs(ids);
    tabs().setSelectedFileID(std::nullopt);
    tabs().setIsRestoringSession(restoring);
    detachProject();
    // The window's transfers stop with its session.
    session().cancelRunningTransfers();
}

bool AppState::hasUnsavedTabs() const { return tabs().hasUnsavedTabs(); }
