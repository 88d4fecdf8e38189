#include "state/server_operations.h"

#include "preview/php_preview_staging.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "transfer/connection_config.h"

#include <QPointer>

namespace {

// The staging folders of the window's PHP preview leave the server before its session ends.
SessionClosing stagingTeardown(TRVPHPPreviewStaging &staging) {
    return [weak = QPointer<TRVPHPPreviewStaging>(&staging)](FileTransferClientPtr client) -> QCoro::Task<> {
        if (weak) co_await weak->teardown(std::move(client));
    };
}

} // namespace

ServerOperations::ServerOperations(ServerSession &session, ServerTree &serverTree, TRVPHPPreviewStaging &staging,
                                   QObject *parent)
    : QObject(parent), m_session(session), m_serverTree(serverTree), m_staging(staging) {}

QCoro::Task<> ServerOperations::connectServer(ConnectionConfig config) {
    QPointer<ServerOperations> self(this);
    QCoro::Task<bool> login = m_session.connect(std::move(config), stagingTeardown(m_staging));
    const bool published = co_await std::move(login);
    if (!self || !published) co_return;
    // Nothing ran between the login's publishing and here: the session is this login's.
    const ConnectionConfig connection = *m_session.activeConnection();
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
    co_await disconnectServer(false);
    if (!self) co_return;
    co_await connectServer(std::move(edited));
}
