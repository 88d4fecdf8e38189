/*
 * Runs a window's server operations so that a dropped session or a time-out costs a pause and a
 * new attempt before it becomes an error. The retrying operations wrap one request in a closure
 * for withTransferRetry, which runs it, sorts the failure, logs in again through reconnectForRetry
 * where that can help, sleeps and loops. Loops of one window share m_reconnect, so one login
 * serves them together. The window can close during a suspension, so the loop tests self before it
 * touches members again.
 */
#include "workspace/app_state.h"

#include "platform/detached_task.h"
#include "platform/keychain.h"
#include "platform/scope_exit.h"
#include "publishing/clock.h"
#include "publishing/connection_store.h"
#include "publishing/reconnect_latch.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

#include <QPointer>

#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;

// Pauses before retries 1, 2 and 3; the size is also the limit. A request that keeps failing runs
// four times, with 3.5 s of pauses in between. The retry message spells out the 3, so change both
// together.
constexpr std::array<std::chrono::milliseconds, 3> kBackOff{500ms, 1000ms, 2000ms};

bool isDroppedSession(TransferError::Case kind) {
    return kind == TransferError::Case::connectionRefused || kind == TransferError::Case::connectionLost ||
           kind == TransferError::Case::notConnected;
}

} // namespace

QCoro::Task<> AppState::withTransferRetry(std::function<QCoro::Task<>()> attempt) {
    QPointer<AppState> self(this);
    const std::shared_ptr<TRVClock> clock = this->clock();
    for (std::size_t counter = 0;; ++counter) {
        if (!self) throw TransferError::notConnected();
        // The session this attempt runs on (it reads the client when it starts).
        const FileTransferClientPtr used = m_client.get();
        std::exception_ptr failure;
        try {
            co_await attempt();
            co_return;
        } catch (...) {
            // Kept for later because co_await isn't allowed inside a catch block, and the recovery
            // below has to await.
            failure = std::current_exception();
        }
        if (!self) std::rethrow_exception(failure);
        const auto classified = TransferError::from(failure);
        if (!classified) std::rethrow_exception(failure);
        const auto kind = classified->errorCase();
        if (!isDroppedSession(kind) && kind != TransferError::Case::timeout) std::rethrow_exception(failure);
        if (counter == kBackOff.size()) std::rethrow_exception(failure);

        // A time-out leaves the session out of step, and the clients end it:
        // log in again as for a dropped session when the window can, else
        // retry on the same session.
        const bool timedOut = kind == TransferError::Case::timeout;
        const bool canLogIn = m_activeConnection.get() &&
                              !keychainRead(ConnectionStore::passwordAccount(m_activeConnection.get()->id)).value_or(QString()).isEmpty();
        if (isDroppedSession(kind) || (timedOut && canLogIn)) {
            // Another loop may have finished a login while this attempt was failing. A connected
            // client other than used shows that, and this loop then goes straight to its pause
            // instead of logging in a second time.
            const bool connected = m_connectionState.get().is(ConnectionState::Case::connected);
            if (m_reconnect) {
                // Another loop of this window is logging in again: share its outcome.
                const std::shared_ptr<TRVReconnectLatch> latch = m_reconnect;
                co_await latch->wait();
                if (!self) std::rethrow_exception(failure);
            } else if (!(m_client.get() && m_client.get() != used && connected)) {
                if (!m_activeConnection.get()) std::rethrow_exception(failure);
                if (!keychainRead(ConnectionStore::passwordAccount(m_activeConnection.get()->id)))
                    std::rethrow_exception(failure);
                const ConnectionConfig connection = *m_activeConnection.get();
                TransferLog::shared().append(
                    (timedOut ? QStringLiteral("↺ The connection timed out, reconnecting to %1…")
                              : QStringLiteral("↺ Session dropped mid-transfer, reconnecting to %1…"))
                        .arg(connection.host));
                const auto latch = std::make_shared<TRVReconnectLatch>();
                // No co_await stands between the test of m_reconnect and this line, so a second
                // loop on the same thread finds the latch and waits instead of starting its own
                // login.
                m_reconnect = latch;
                {
                    // Released however the reconnect ends, so no other loop waits forever.
                    const ScopeExit releaseLatch([&] {
                        latch->release();
                        if (self && m_reconnect == latch) m_reconnect.reset();
                    });
                    co_await reconnectForRetry(connection);
                }
                if (!self) std::rethrow_exception(failure);
            }
            // Covers a login, own or shared, that ended without a session: the caller gets the
            // original transfer error.
            if (!m_connectionState.get().is(ConnectionState::Case::connected) || !m_client.get()) std::rethrow_exception(failure);
        }

        TransferLog::shared().append(QStringLiteral("↻ Transfer error (%1); retry %2/3…")
                                         .arg(classified->userText())
                                         .arg(counter + 1));
        const std::stop_token never;
        co_await clock->sleep(kBackOff[counter], never);
    }
}

QCoro::Task<> AppState::reconnectForRetry(ConnectionConfig connection) {
    const FileTransferClientPtr old = m_client.get();
    // Cleared before the login, so an operation started meanwhile fails with notConnected instead
    // of using the old session. The old client is closed detached, so a slow disconnect doesn't
    // hold up the login.
    setClient(nullptr);
    if (old) startDetached([old]() -> QCoro::Task<> { co_await old->disconnect(); });
    co_await connect(std::move(connection));
}

QCoro::Task<RemoteFileList> AppState::listOperation(QString path) {
    if (!m_client.get()) throw TransferError::notConnected();
    const FileTransferClientPtr client = m_client.get();
    co_return co_await client->list(std::move(path));
}

QCoro::Task<RemoteFileList> AppState::retryingList(QString path) {
    RemoteFileList result;
    // result can be captured by reference because this coroutine's frame outlives the loop it
    // awaits. path is copied, so a retry starts from the full value again.
    std::function<QCoro::Task<>()> attempt = [this, path, &result]() -> QCoro::Task<> {
        result = co_await listOperation(path);
    };
    co_await withTransferRetry(attempt);
    co_return result;
}

QCoro::Task<> AppState::retryingMakeDirectory(QString path) {
    std::function<QCoro::Task<>()> attempt = [this, path]() -> QCoro::Task<> {
        if (!m_client.get()) throw TransferError::notConnected();
        // Read inside the attempt, so a retry after a reconnect picks up the new client.
        const FileTransferClientPtr client = m_client.get();
        co_await client->makeDirectory(path);
    };
    co_await withTransferRetry(attempt);
}

QCoro::Task<> AppState::retryingUpload(TRVUploadData data, QString path) {
    std::function<QCoro::Task<>()> attempt = [this, data, path]() -> QCoro::Task<> {
        co_await uploadOperation(data, path);
    };
    co_await withTransferRetry(attempt);
}

QCoro::Task<QByteArray> AppState::retryingDownload(QString path) {
    QByteArray result;
    std::function<QCoro::Task<>()> attempt = [this, path, &result]() -> QCoro::Task<> {
        result = co_await downloadOperation(path);
    };
    co_await withTransferRetry(attempt);
    co_return result;
}

QCoro::Task<QByteArray> AppState::retryingGetDownload(QString path) {
    co_return co_await retryingDownload(std::move(path));
}
