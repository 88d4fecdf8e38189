/*
 * Lets the Projects palette work on one window through an interface, without keeping that window
 * alive. The getters hand out the stores picked up at construction, while requests that act go
 * through a weak pointer to the window's lifecycle, session or preview. Once the window's model is
 * gone those requests do nothing, or answer false or no value.
 */
#include "state/links_palette_binding.h"

#include "preview/site_preview.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/project_folder_access.h"
#include "workspace/window_services.h"

#include <QPointer>

namespace {

// A window's model as the Projects palette sees it. The stores are taken
// when it is made; the window is held weakly.
class AppStateLinksWindow final : public TRVLinksPaletteWindow {
public:
    explicit AppStateLinksWindow(AppState &state)
        : m_state(&state), m_projects(&state.projects()), m_connections(&state.connections()),
          m_project(&state.project()), m_folderAccess(&state.folderAccess()), m_session(&state.session()) {}

    ProjectBookmarkStore *projects() override { return m_projects; }
    ConnectionStore *connections() override { return m_connections; }
    WindowProject *project() override { return m_project; }
    ProjectFolderAccess *folderAccess() override { return m_folderAccess; }
    ServerSession *session() override { return m_session; }

    std::optional<ConnectionConfig> preferredConnection(const QUuid &projectID) override {
        // No value stands both for a window that is gone and for a project without a preferred
        // connection; the palette can't tell them apart.
        return m_state ? m_state->session().preferredConnection(projectID) : std::nullopt;
    }
    bool hasProjectWindow(const QString &siteKey) override {
        return m_state && m_state->projectWindows().projectWindowState(siteKey) != nullptr;
    }
    void openSiteInNewWindow(const QString &siteKey) override {
        if (m_state) m_state->lifecycle().openSiteInNewWindow(siteKey);
    }
    QCoro::Task<> openSiteInWindow(QString siteKey) override {
        // The pointer is copied into the coroutine, so this object's own members aren't needed
        // once the wait has begun.
        const QPointer<AppState> weak = m_state;
        if (weak) co_await weak->sitePreview().openSiteInWindow(std::move(siteKey));
    }
    QCoro::Task<> openSiteInBrowser(QString siteKey) override {
        const QPointer<AppState> weak = m_state;
        if (weak) co_await weak->sitePreview().openSiteInBrowser(std::move(siteKey));
    }
    void openProjectConfiguration(const QString &siteKey) override {
        if (m_state) m_state->lifecycle().openProjectConfiguration(siteKey, false);
    }
    void openLinkedProject(const ProjectBookmark &bookmark) override {
        if (m_state) m_state->lifecycle().openLinkedProject(bookmark);
    }
    void forgetProject(const QUuid &projectID) override {
        if (m_state) m_state->lifecycle().forgetProject(projectID);
    }
    QCoro::Task<std::optional<QUrl>> chooseLocalFolder() override {
        const QPointer<AppState> weak = m_state;
        // A closed window gives the same answer as having no folder to return.
        if (!weak) co_return std::nullopt;
        // A window without services of its own asks through the shared fallback, so the folder
        // question can be put either way.
        WindowServices &services = weak->windowServices() ? *weak->windowServices() : WindowServices::fallback();
        co_return co_await services.askFolder(ProjectLifecycle::localFolderPanel());
    }
    void openLocalFolder(const QUrl &folder) override {
        if (m_state) m_state->lifecycle().openLocalFolder(folder);
    }

private:
    QPointer<AppState> m_state;
    ProjectBookmarkStore *m_projects;
    ConnectionStore *m_connections;
    WindowProject *m_project;
    ProjectFolderAccess *m_folderAccess;
    ServerSession *m_session;
};

} // namespace

// Each call makes a new object, owned by whoever holds the result; several may refer to the same
// window.
std::shared_ptr<TRVLinksPaletteWindow> linksPaletteWindow(AppState &state) {
    return std::make_shared<AppStateLinksWindow>(state);
}
