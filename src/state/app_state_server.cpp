/*
 * Starts, ends and replaces the window's server session, then has the server tree opened on a new
 * login. Each call that can end a session hands it the staging teardown, which gets the client
 * while it can still be used. The coroutines that touch the window after a wait check first that
 * it still exists.
 */
#include "state/app_state.h"

#include "preview/php_preview_staging.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "transfer/connection_config.h"

#include <QPointer>

namespace {

// The staging folders of the window's PHP preview leave the server before its session ends.
SessionClosing stagingTeardown(AppState &state) {
    return [weak = QPointer<AppState>(&state)](FileTransferClientPtr client) -> QCoro::Task<> {
        if (weak) co_await weak->phpStaging().teardown(std::move(client));
    };
}

} // namespace

QCoro::Task<> AppState::connectServer(ConnectionConfig config) {
    QPointer<AppState> self(this);
    QCoro::Task<bool> login = session().connect(std::move(config), stagingTeardown(*this));
    const bool published = co_await std::move(login);
    // The session's connection may be dereferenced below only because the login reported success.
    if (!self || !published) co_return;
    // Nothing ran between the login's publishing and here: the session is this login's.
    const ConnectionConfig connection = *session().activeConnection();
    co_await serverTree().openSession(connection, session().client());
}

QCoro::Task<> AppState::disconnectServer(bool forgetLastConnection) {
    return session().disconnect(forgetLastConnection, stagingTeardown(*this));
}

QCoro::Task<> AppState::removeConnection(QUuid id) {
    return session().removeConnection(id, stagingTeardown(*this));
}

QCoro::Task<> AppState::applyConnectionEdit(ConnectionConfig edited, bool passwordChanged) {
    QPointer<AppState> self(this);
    if (!serverTree().editNeedsNewLogin(edited, passwordChanged)) {
        co_await serverTree().applyConnectionEdit(std::move(edited));
        co_return;
    }
    // The old session has to end before the edited settings log in.
    co_await disconnectServer(false);
    if (!self) co_return;
    co_await connectServer(std::move(edited));
}
