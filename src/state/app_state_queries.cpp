/*
 * Ties a window to its site through string keys: "c:" plus the id for a server connection, "p:"
 * plus the id for a project. Lookups never take a key apart; they rebuild the key of each stored
 * entry and compare, so a key whose entry has left the store simply finds nothing. The queries
 * hold no state of their own and read the tabs, the session and the two stores at each call.
 */
#include "state/app_state.h"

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
#include "platform/product.h"

#include <QFileInfo>
#include <QSet>

namespace {

QString connectionKey(const ConnectionConfig &c) { return QStringLiteral("c:") + json::uuidText(c.id); }
QString projectKey(const QUuid &id) { return QStringLiteral("p:") + json::uuidText(id); }

} // namespace

// The selected tab decides first, then the project, then the connection. With project P open and
// connection C active, a selected remote tab gives C's key, while a local tab or no tab gives P's.
// A tab whose own side is missing falls through to the same fallbacks.
std::optional<QString> AppState::currentSiteKey() const {
    if (const auto index = tabs().selectedFileIndex()) {
        const OpenFile &file = tabs().openFiles().at(*index);
        if (file.source.isLocal() && activeProjectID()) return projectKey(*activeProjectID());
        if (file.source.isRemote() && session().activeConnection()) return connectionKey(*session().activeConnection());
    }
    if (activeProjectID()) return projectKey(*activeProjectID());
    if (session().activeConnection()) return connectionKey(*session().activeConnection());
    return std::nullopt;
}

std::optional<TRVSiteRef> AppState::site(const QString &key) const {
    for (const ConnectionConfig &c : connections().connections()) {
        if (connectionKey(c) != key) continue;
        return TRVSiteRef{key, c.name.isEmpty() ? c.host : c.name, c.username + QLatin1Char('@') + c.host + c.remotePath};
    }
    for (const ProjectBookmark &p : projects().projects()) {
        if (projectKey(p.id) != key) continue;
        return TRVSiteRef{key, p.name, p.path};
    }
    return std::nullopt;
}

QList<ConnectionConfig> AppState::connectionsForActiveProject() const {
    if (!hasLocalFolder()) {
        if (session().activeConnection()) return {*session().activeConnection()};
        return {};
    }
    const QList<ConnectionConfig> &all = connections().connections();
    if (!activeProjectID()) return all;
    QSet<QUuid> linked;
    for (const ProjectBookmark &p : projects().projects()) linked.insert(p.id);
    QList<ConnectionConfig> result;
    for (const ConnectionConfig &c : all) {
        // Kept are connections with no project, with a project that is no longer stored (they
        // would otherwise show up nowhere), with the active project, and the one in session
        // whatever its link.
        const bool keep = !c.projectID || !linked.contains(*c.projectID) || *c.projectID == *activeProjectID() ||
                          (session().activeConnection() && session().activeConnection()->id == c.id);
        if (keep) result.append(c);
    }
    return result;
}

bool AppState::isIdle() const {
    return !localFolder() && tabs().openFiles().isEmpty() && session().connectionState().is(ConnectionState::Case::disconnected);
}

std::optional<QUuid> AppState::projectID(const QString &siteKey) const {
    for (const ConnectionConfig &c : connections().connections()) {
        if (connectionKey(c) != siteKey) continue;
        if (!c.projectID) return std::nullopt;
        for (const ProjectBookmark &p : projects().projects())
            if (p.id == *c.projectID) return p.id;
        // A link to a project that has left the store counts as no link.
        return std::nullopt;
    }
    for (const ProjectBookmark &p : projects().projects())
        if (projectKey(p.id) == siteKey) return p.id;
    return std::nullopt;
}

// A key that matches no connection, a project's key included, changes nothing.
void AppState::assignConnection(const QString &siteKey, const std::optional<QUuid> &projectID) {
    for (const ConnectionConfig &c : connections().connections()) {
        if (connectionKey(c) == siteKey) {
            const ConnectionConfig match = c; // the list is replaced by the update
            session().assignConnection(match, projectID);
            return;
        }
    }
}

QString windowTitle(const std::optional<QString> &projectName) {
    const QString app = productName();
    if (!projectName || projectName->isEmpty()) return app;
    return *projectName + QStringLiteral(" — ") + app;
}
