#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class ConnectionStore;
class ProjectBookmarkStore;
class ServerSession;
class Tabs;
class WindowProject;
struct ConnectionConfig;
struct TRVSiteRef;

// The sites a window works with, by their keys ("p:<uuid>" for a linked
// project folder, "c:<uuid>" for a saved connection): the one it shows, what
// a key names, and the connections that belong to its project. Reads the
// window's models and the process's stores; main thread.
class WindowSites {
public:
    WindowSites(const WindowProject &project, const Tabs &tabs, ServerSession &session,
                const ConnectionStore &connections, const ProjectBookmarkStore &projects);

    // The site of the selected tab (its project's, or its server's when it is
    // a server tab), else the project's, else the connection's.
    std::optional<QString> currentSiteKey() const;
    std::optional<TRVSiteRef> site(const QString &key) const;
    // The saved connections the window offers: all of them without a linked
    // project; with one, those of no other linked project (and the active one).
    QList<ConnectionConfig> connectionsForActiveProject() const;
    // The linked project of the site: a project's own, or the one its connection belongs to.
    std::optional<QUuid> projectID(const QString &siteKey) const;
    // Makes the connection of the key belong to the project (none: to no project).
    void assignConnection(const QString &siteKey, const std::optional<QUuid> &projectID);

private:
    const WindowProject &m_project;
    const Tabs &m_tabs;
    ServerSession &m_session;
    const ConnectionStore &m_connections;
    const ProjectBookmarkStore &m_projects;
};
