#include "state/links_palette_binding.h"

#include "preview/site_preview.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/project_folder_access.h"
#include "workspace/window_services.h"

#include <QPointer>

TRVLinksPaletteWindow linksPaletteWindow(AppState &state) {
    TRVLinksPaletteWindow window;
    window.projects = &state.projects();
    window.connections = &state.connections();
    window.project = &state.project();
    window.folderAccess = &state.folderAccess();
    window.session = &state.session();
    const QPointer<AppState> weak(&state);
    window.preferredConnection = [weak](const QUuid &projectID) -> std::optional<ConnectionConfig> {
        return weak ? weak->session().preferredConnection(projectID) : std::nullopt;
    };
    window.hasProjectWindow = [weak](const QString &siteKey) {
        return weak && weak->projectWindows().projectWindowState(siteKey) != nullptr;
    };
    window.openSiteInNewWindow = [weak](const QString &siteKey) {
        if (weak) weak->lifecycle().openSiteInNewWindow(siteKey);
    };
    window.openSiteInWindow = [weak](QString siteKey) -> QCoro::Task<> {
        if (weak) co_await weak->sitePreview().openSiteInWindow(std::move(siteKey));
    };
    window.openSiteInBrowser = [weak](QString siteKey) -> QCoro::Task<> {
        if (weak) co_await weak->sitePreview().openSiteInBrowser(std::move(siteKey));
    };
    window.openProjectConfiguration = [weak](const QString &siteKey) {
        if (weak) weak->lifecycle().openProjectConfiguration(siteKey, false);
    };
    window.openLinkedProject = [weak](const ProjectBookmark &bookmark) {
        if (weak) weak->lifecycle().openLinkedProject(bookmark);
    };
    window.forgetProject = [weak](const QUuid &projectID) {
        if (weak) weak->lifecycle().forgetProject(projectID);
    };
    window.chooseLocalFolder = [weak]() -> QCoro::Task<std::optional<QUrl>> {
        if (!weak) co_return std::nullopt;
        WindowServices &services = weak->windowServices() ? *weak->windowServices() : WindowServices::fallback();
        co_return co_await services.askFolder(ProjectLifecycle::localFolderPanel());
    };
    window.openLocalFolder = [weak](const QUrl &folder) {
        if (weak) weak->lifecycle().openLocalFolder(folder);
    };
    return window;
}
