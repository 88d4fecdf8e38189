/*
 * Answers questions about the current workspace by combining the open tabs, the local folder, the
 * active project, the saved connections and the live session. Sites are passed around as string
 * keys. currentSiteKey builds one, and site, projectID and the key form of assignConnection
 * resolve one by rebuilding the key of each stored item and comparing. Nothing is cached, so an
 * answer reflects the stores at the moment of the call. Only the assignConnection overloads change
 * state, and the keyed one ends in the other.
 */
#include "workspace/app_state.h"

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

#include <QFileInfo>
#include <QSet>

namespace {

// The "c:" and "p:" prefixes keep the two kinds of site apart, so a key made here can't match a
// project even if the ids were equal.
QString connectionKey(const ConnectionConfig &c) { return QStringLiteral("c:") + json::uuidText(c.id); }
QString projectKey(const QUuid &id) { return QStringLiteral("p:") + json::uuidText(id); }

} // namespace

// The selected tab decides first: with a project open and a server tab in front, the result is the
// connection's key. The project, then the connection, is the fallback when no tab is selected or
// the tab's own side has nothing active.
std::optional<QString> AppState::currentSiteKey() const {
    if (const auto index = tabs().selectedFileIndex()) {
        const OpenFile &file = tabs().openFiles().at(*index);
        if (file.source.isLocal() && m_activeProjectID.get()) return projectKey(*m_activeProjectID.get());
        if (file.source.isRemote() && session().activeConnection()) return connectionKey(*session().activeConnection());
    }
    if (m_activeProjectID.get()) return projectKey(*m_activeProjectID.get());
    if (session().activeConnection()) return connectionKey(*session().activeConnection());
    return std::nullopt;
}

std::optional<TRVLocalPreviewContext> AppState::previewContext() const {
    const auto index = tabs().selectedFileIndex();
    if (!index) return std::nullopt;
    const OpenFile &file = tabs().openFiles().at(*index);
    if (file.kind != TRVFileKind::text || !file.source.isLocal()) return std::nullopt;
    const QString filePath = standardizedPath(file.source.url());
    QUrl root;
    // A file outside the open folder, or with no folder open, is previewed with its own directory
    // as the root.
    if (m_localFolder.get() && urlIsInside(*m_localFolder.get(), file.source.url()))
        root = QUrl::fromLocalFile(standardizedPath(*m_localFolder.get()));
    else
        root = QUrl::fromLocalFile(QFileInfo(filePath).path());
    QString prefix = standardizedPath(root);
    // The trailing slash makes the match stop at a folder boundary: "/w/site/" doesn't match
    // "/w/site2/a.html", while "/w/site/css/a.html" yields "css/a.html". A root of "/" already
    // ends in one and isn't doubled.
    if (!prefix.endsWith(QLatin1Char('/'))) prefix += QLatin1Char('/');
    if (!filePath.startsWith(prefix)) return std::nullopt;
    const QString documentPath = filePath.mid(prefix.size());
    if (documentPath.isEmpty()) return std::nullopt;
    return TRVLocalPreviewContext{root, documentPath};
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
    if (!m_activeProjectID.get()) return all;
    QSet<QUuid> linked;
    // Holds the ids of all stored projects, so a connection whose project no longer exists counts
    // as unassigned below and stays reachable.
    for (const ProjectBookmark &p : projects().projects()) linked.insert(p.id);
    QList<ConnectionConfig> result;
    for (const ConnectionConfig &c : all) {
        // Only a connection that belongs to another existing project is hidden, and even that one
        // is kept while it is the active connection.
        const bool keep = !c.projectID || !linked.contains(*c.projectID) || *c.projectID == *m_activeProjectID.get() ||
                          (session().activeConnection() && session().activeConnection()->id == c.id);
        if (keep) result.append(c);
    }
    return result;
}

std::optional<ConnectionConfig> AppState::preferredConnection(const QUuid &projectID) const {
    // The live connection wins over list order; otherwise the first stored match is returned.
    if (session().activeConnection() && session().activeConnection()->projectID == projectID) return session().activeConnection();
    for (const ConnectionConfig &c : connections().connections())
        if (c.projectID == projectID) return c;
    return std::nullopt;
}

bool AppState::isIdle() const {
    return !m_localFolder.get() && tabs().openFiles().isEmpty() && session().connectionState().is(ConnectionState::Case::disconnected);
}

void AppState::assignConnection(const ConnectionConfig &connection, const std::optional<QUuid> &projectID) {
    if (connection.projectID == projectID) return;
    ConnectionConfig updated = connection;
    updated.projectID = projectID;
    connections().update(updated);
    // The session holds its own copy of the connection, so it has to be refreshed along with the
    // store.
    if (session().activeConnection() && session().activeConnection()->id == updated.id) session().setActiveConnection(updated);
}

std::optional<QUuid> AppState::projectID(const QString &siteKey) const {
    for (const ConnectionConfig &c : connections().connections()) {
        if (connectionKey(c) != siteKey) continue;
        // A connection key gives the linked project only while that project is still stored; a
        // dangling link gives nullopt.
        if (!c.projectID) return std::nullopt;
        for (const ProjectBookmark &p : projects().projects())
            if (p.id == *c.projectID) return p.id;
        return std::nullopt;
    }
    for (const ProjectBookmark &p : projects().projects())
        if (projectKey(p.id) == siteKey) return p.id;
    return std::nullopt;
}

void AppState::assignConnection(const QString &siteKey, const std::optional<QUuid> &projectID) {
    for (const ConnectionConfig &c : connections().connections()) {
        if (connectionKey(c) == siteKey) {
            const ConnectionConfig match = c; // the list is replaced by the update
            assignConnection(match, projectID);
            return;
        }
    }
}

QString windowTitle(const std::optional<QString> &projectName) {
    const QString app = QStringLiteral("Corvallo Pro");
    if (!projectName || projectName->isEmpty()) return app;
    return *projectName + QStringLiteral(" — ") + app;
}
