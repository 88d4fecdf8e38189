/*
 * Translates between site keys and the saved connections or project bookmarks they name. A key is
 * never parsed: each lookup rebuilds the key of every stored entry until one equals it, so an
 * unknown key simply finds nothing. Nothing is cached, and the answers follow the window's models
 * and the stores as they are at the call. The one change made here, linking a connection to a
 * project, goes through the server session.
 */
#include "state/window_sites.h"

#include "platform/json_coding.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_ref.h"
#include "transfer/connection_config.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"

#include <QFileInfo>
#include <QSet>

namespace {

// Lookups compare whole strings, so keys must be built by these two functions; the prefix keeps a
// connection and a project apart even with equal ids.
QString connectionKey(const ConnectionConfig &c) { return QStringLiteral("c:") + json::uuidText(c.id); }
QString projectKey(const QUuid &id) { return QStringLiteral("p:") + json::uuidText(id); }

} // namespace

WindowSites::WindowSites(const WindowProject &project, const Tabs &tabs, ServerSession &session,
                         const ConnectionStore &connections, const ProjectBookmarkStore &projects)
    : m_project(project), m_tabs(tabs), m_session(session), m_connections(connections), m_projects(projects) {}

std::optional<QString> WindowSites::currentSiteKey() const {
    const std::optional<QUuid> &projectID = m_project.activeProjectID();
    const std::optional<ConnectionConfig> &connection = m_session.activeConnection();
    // The selected tab decides only when its own side exists. A server tab gives the "c:" key
    // while a connection is active; without one it falls through to the project's key.
    if (const auto index = m_tabs.selectedFileIndex()) {
        const OpenFile &file = m_tabs.openFiles().at(*index);
        if (file.source.isLocal() && projectID) return projectKey(*projectID);
        if (file.source.isRemote() && connection) return connectionKey(*connection);
    }
    if (projectID) return projectKey(*projectID);
    if (connection) return connectionKey(*connection);
    return std::nullopt;
}

std::optional<TRVSiteRef> WindowSites::site(const QString &key) const {
    for (const ConnectionConfig &c : m_connections.connections()) {
        if (connectionKey(c) != key) continue;
        return TRVSiteRef{key, c.name.isEmpty() ? c.host : c.name, c.username + QLatin1Char('@') + c.host + c.remotePath};
    }
    for (const ProjectBookmark &p : m_projects.projects()) {
        if (projectKey(p.id) != key) continue;
        return TRVSiteRef{key, p.name, p.path};
    }
    return std::nullopt;
}

QList<ConnectionConfig> WindowSites::connectionsForActiveProject() const {
    const std::optional<ConnectionConfig> &active = m_session.activeConnection();
    // Without a local folder only the active connection is offered, not the whole store.
    if (!m_project.localFolder()) {
        if (active) return {*active};
        return {};
    }
    const QList<ConnectionConfig> &all = m_connections.connections();
    const std::optional<QUuid> &projectID = m_project.activeProjectID();
    if (!projectID) return all;
    // Only projects still in the store count as owners. With A active, a connection of B is left
    // out unless it is the active one, while one whose project was removed is offered again.
    QSet<QUuid> linked;
    for (const ProjectBookmark &p : m_projects.projects()) linked.insert(p.id);
    QList<ConnectionConfig> result;
    for (const ConnectionConfig &c : all) {
        const bool keep = !c.projectID || !linked.contains(*c.projectID) || *c.projectID == *projectID ||
                          (active && active->id == c.id);
        if (keep) result.append(c);
    }
    return result;
}

std::optional<QUuid> WindowSites::projectID(const QString &siteKey) const {
    for (const ConnectionConfig &c : m_connections.connections()) {
        if (connectionKey(c) != siteKey) continue;
        if (!c.projectID) return std::nullopt;
        for (const ProjectBookmark &p : m_projects.projects())
            if (p.id == *c.projectID) return p.id;
        // The connection names a project that is no longer stored, so it counts as having none.
        return std::nullopt;
    }
    for (const ProjectBookmark &p : m_projects.projects())
        if (projectKey(p.id) == siteKey) return p.id;
    return std::nullopt;
}

void WindowSites::assignConnection(const QString &siteKey, const std::optional<QUuid> &projectID) {
    for (const ConnectionConfig &c : m_connections.connections()) {
        if (connectionKey(c) == siteKey) {
            const ConnectionConfig match = c; // the list is replaced by the update
            m_session.assignConnection(match, projectID);
            return;
        }
    }
}
