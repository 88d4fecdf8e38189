/*
 * Sequences connecting, disconnecting and automatic connecting over the session and the server
 * tree. Each path that ends a session hands it stagingTeardown, so the preview's folders are
 * removed while the client still works. The automatic paths choose a connection and meet in
 * startAutoConnect, which fetches the password and then uses connectServer like a manual connect.
 * Coroutines that touch this object after a wait hold a QPointer to it and test it first, because
 * the window may close meanwhile.
 */
#include "state/server_operations.h"

#include "platform/detached_task.h"
#include "preview/php_preview_staging.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "transfer/connection_config.h"
#include "workspace/window_project.h"
#include "workspace/window_status.h"

#include <QPointer>

#include <algorithm>

namespace {

// The staging folders of the window's PHP preview leave the server before its session ends.
SessionClosing stagingTeardown(TRVPHPPreviewStaging &staging) {
    // The closure may outlive the staging object, hence the weak pointer; the client is passed in
    // by the session that is ending.
    return [weak = QPointer<TRVPHPPreviewStaging>(&staging)](FileTransferClientPtr client) -> QCoro::Task<> {
        if (weak) co_await weak->teardown(std::move(client));
    };
}

} // namespace

ServerOperations::ServerOperations(ServerSession &session, ServerTree &serverTree, TRVPHPPreviewStaging &staging,
                                   WindowStatus &status, ConnectionStore &connections, WindowProject &project,
                                   QObject *parent)
    : QObject(parent), m_session(session), m_serverTree(serverTree), m_staging(staging), m_status(status),
      m_connections(connections), m_project(project) {}

QCoro::Task<> ServerOperations::connectServer(ConnectionConfig config) {
    QPointer<ServerOperations> self(this);
    QCoro::Task<bool> login = m_session.connect(std::move(config), stagingTeardown(m_staging));
    const bool published = co_await std::move(login);
    if (!self || !published) co_return;
    // Nothing ran between the login's publishing and here: the session is this login's.
    const ConnectionConfig connection = *m_session.activeConnection();
    // `connection` is a copy held by this coroutine, so a session that changes while the folder
    // opens doesn't alter it.
    co_await m_serverTree.openSession(connection, m_session.client());
}

QCoro::Task<> ServerOperations::disconnectServer(bool forgetLastConnection) {
    return m_session.disconnect(forgetLastConnection, stagingTeardown(m_staging));
}

QCoro::Task<> ServerOperations::removeConnection(QUuid id) {
    return m_session.removeConnection(id, stagingTeardown(m_staging));
}

QCoro::Task<> ServerOperations::applyConnectionEdit(ConnectionConfig edited, bool passwordChanged) {
    QPointer<ServerOperations> self(this);
    if (!m_serverTree.editNeedsNewLogin(edited, passwordChanged)) {
        co_await m_serverTree.applyConnectionEdit(std::move(edited));
        co_return;
    }
    // `edited` was moved from only in the branch that returned, so it is still whole for the new
    // login.
    co_await disconnectServer(false);
    if (!self) co_return;
    co_await connectServer(std::move(edited));
}

void ServerOperations::autoConnectAtLaunch() {
    if (m_session.activeConnection()) return;
    const auto id = m_session.lastConnectedConnectionID();
    if (!id) return;
    const QList<ConnectionConfig> &saved = m_connections.connections();
    const auto it = std::find_if(saved.begin(), saved.end(), [&](const ConnectionConfig &c) { return c.id == *id; });
    if (it == saved.end()) return;
    // Refused only when both sides name a project and the two differ; a window without a project,
    // or a connection without one, goes ahead.
    if (m_project.activeProjectID() && it->projectID && *it->projectID != *m_project.activeProjectID()) return;
    startAutoConnect(*it);
}

void ServerOperations::autoConnect(const std::optional<QUuid> &projectID) {
    if (!projectID) return;
    const auto preferred = m_session.preferredConnection(*projectID);
    if (!preferred) return;
    if (!m_session.activeConnection()) {
        startAutoConnect(*preferred);
        return;
    }
    // Connected to project A while B opens, this goes on, and the new login ends A's session.
    if (!m_session.activeConnection()->projectID || *m_session.activeConnection()->projectID == *projectID) return;
    startAutoConnect(*preferred);
}

void ServerOperations::projectChanged(const std::optional<QUuid> &projectID) {
    const std::optional<ConnectionConfig> &active = m_session.activeConnection();
    // With no project now open, an active connection that has one differs from the empty id and is
    // disconnected; autoConnect then returns at once.
    if (!active || !active->projectID || active->projectID == projectID) {
        autoConnect(projectID);
        return;
    }
    // Copied because `active` refers to the session's own state, which the disconnect changes.
    const QString name = active->name;
    startDetached([weak = QPointer<ServerOperations>(this), name, projectID]() -> QCoro::Task<> {
        if (!weak) co_return;
        co_await weak->disconnectServer(false);
        if (!weak) co_return;
        weak->m_status.setStatusMessage(
            QStringLiteral("Disconnected from %1: that connection belongs to another project.").arg(name));
        // Unless yet another project has opened meanwhile and seen to its own.
        if (weak->m_project.activeProjectID() == projectID) weak->autoConnect(projectID);
    });
}

void ServerOperations::startAutoConnect(const ConnectionConfig &connection) {
    // One automatic connect at a time: a request made while another is pending is dropped, not
    // queued. The id is set before the task is scheduled, so two calls in the same turn of the
    // event loop start one login.
    if (m_session.pendingAutoConnectID()) return;
    m_session.setPendingAutoConnectID(connection.id);
    // The keyring is asked off the main thread: it may be starting or asking to unlock.
    startDetachedLater([weak = QPointer<ServerOperations>(this), connection]() -> QCoro::Task<> {
        if (!weak) co_return;
        const std::optional<QString> password = co_await weak->m_connections.password(connection.id);
        if (!weak) co_return;
        if (!password) {
            weak->m_status.setStatusMessage(connection.name + QStringLiteral(" needs its password before it can connect."));
            weak->m_session.setPendingAutoConnectID(std::nullopt);
            co_return;
        }
        // The exception stops here so that the pending id below is cleared after a failed login
        // too; left set, it would block later automatic connects.
        try {
            co_await weak->connectServer(connection);
        } catch (...) {
            // connect reports its own failures.
        }
        if (weak) weak->m_session.setPendingAutoConnectID(std::nullopt);
    });
}
