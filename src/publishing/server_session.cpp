/*
 * Logs a window in to and out of its server, ends the session when the connection is lost, and
 * repeats operations that fail because it dropped or timed out. Connecting, disconnecting and the
 * retry loop's reconnect go through logIn and logOut. These coroutines can be overtaken while
 * suspended, so they note a counter before waiting and compare it afterwards: the generation shows
 * whether a login or logout is still the latest, the identity whether a retry loop still serves
 * the user's session. Operations read the client when an attempt starts, so a repeat uses the
 * client a reconnect has published.
 */
#include "publishing/server_session.h"

#include "platform/detached_task.h"
#include "platform/capture_failure.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "platform/scope_exit.h"
#include "platform/clock.h"
#include "publishing/connection_store.h"
#include "publishing/reconnect_latch.h"
#include "publishing/recorded_upload.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QPointer>

#include <algorithm>
#include <array>
#include <chrono>

namespace {

using namespace std::chrono_literals;

const QString kLastConnectedKey = QStringLiteral("trv.lastConnectedConnectionID");

// The pauses before the first, second and third retry. Their number is also the retry limit, so
// three entries allow four attempts; the log text in withTransferRetry has a fixed “/3” that must
// change with them.
constexpr std::array<std::chrono::milliseconds, 3> kBackOff{500ms, 1000ms, 2000ms};

bool isDroppedSession(TransferError::Case kind) {
    return kind == TransferError::Case::connectionRefused || kind == TransferError::Case::connectionLost ||
           kind == TransferError::Case::notConnected;
}

// Ends a client's session in a task of its own.
void closeDetached(FileTransferClientPtr client) {
    if (!client) return;
    startDetached([client]() -> QCoro::Task<> { co_await client->disconnect(); });
}

} // namespace

TRVAlert hostKeyAlert(const TRVHostKey &key) {
    // The order of the buttons matters, because askToTrustHostKey compares the index of the
    // pressed one with 0.
    return {
        QStringLiteral("The authenticity of host “%1” can’t be established.").arg(key.host),
        QStringLiteral("%1 key fingerprint is %2.\nConnect only if this is the server’s key: it is then recorded in %3, "
                       "and a different key from this server will be refused.")
            .arg(key.type, key.fingerprint, QDir::toNativeSeparators(SFTPSession::knownHostsPath())),
        {{QStringLiteral("Trust and Connect"), {}, false}, {QStringLiteral("Cancel"), {}, false}},
    };
}

QCoro::Task<bool> askToTrustHostKey(WindowServices &window, TRVHostKey key) {
    const int button = co_await window.askAlert(hostKeyAlert(key));
    co_return button == 0;
}

ServerSession::ServerSession(WindowStatus &status, ConnectionStore &connections, ServerSessionSteps steps,
                             QObject *parent)
    : QObject(parent), m_status(status), m_connections(connections), m_steps(std::move(steps)) {}

ServerSession::~ServerSession() = default;

std::shared_ptr<TRVClock> ServerSession::clock() const { return m_clock ? m_clock : TRVClock::system(); }

void ServerSession::setClock(std::shared_ptr<TRVClock> clock) { m_clock = std::move(clock); }

FileTransferClientPtr ServerSession::makeTransferClient(TransferProtocol protocol) const {
    if (transferClientFactory) return transferClientFactory(protocol);
    if (protocol == TransferProtocol::sftp) return std::make_shared<SFTPClient>();
    return std::make_shared<FTPClient>();
}

HostKeyQuestion ServerSession::hostKeyQuestion() {
    // The closure is handed to the client, which may outlive the session object, so it holds a
    // guarded pointer. With the session gone, or no window step supplied, the fallback services
    // ask.
    return [self = QPointer<ServerSession>(this)](TRVHostKey key) {
        WindowServices &window = self && self->m_steps.window ? self->m_steps.window() : WindowServices::fallback();
        return askToTrustHostKey(window, std::move(key));
    };
}

QCoro::Task<bool> ServerSession::connect(ConnectionConfig config, SessionClosing closing) {
    return logIn(std::move(config), false, std::move(closing));
}

// Works in two phases. Until the password is read, an open session is left untouched; after that
// the old session is logged out, the generation moves on and the new client connects.
QCoro::Task<bool> ServerSession::logIn(ConnectionConfig config, bool keepIdentity, SessionClosing closing) {
    QPointer<ServerSession> self(this);
    ConnectionConfig connection = config;
    connection.host = ConnectionConfig::normalizedHost(config.host).host;

    // The password comes from the keyring off the main thread, which may take
    // a while (it starts, or asks to unlock). An idle window shows the
    // connection as connecting meanwhile; a window with a session keeps it
    // until the password is there. A newer connect or disconnect supersedes
    // this attempt.
    const bool hadSession = m_activeConnection.get() || m_client.get();
    const quint64 generationAtRead = m_generation;
    // The generation does not change while a password is being read, so it can't tell two waiting
    // connects apart. This count does: if request 4 is waiting when request 5 arrives, 4 finds 5
    // in the member and gives up.
    const quint64 request = ++m_connectRequests;
    const ConnectionState stateBefore = connectionState();
    if (!hadSession) {
        setConnectionState(ConnectionState::connecting());
        setActiveConnection(connection);
    }
    // The TLS library loads meanwhile, off the main thread.
    if (connection.proto != TransferProtocol::sftp) FTPClient::prepareTLS();
    const std::optional<QString> password = co_await m_connections.password(config.id);
    if (!self || m_generation != generationAtRead || m_connectRequests != request) co_return false;
    if (!password) {
        if (!hadSession) {
            setActiveConnection(std::nullopt);
            setConnectionState(stateBefore);
        }
        m_status.setErrorMessage(QStringLiteral("Password missing for %1. Edit the connection and enter it again.").arg(config.name));
        co_return false;
    }

    if (hadSession) {
        // The stored last connection is kept during a switch. logOut advances the generation
        // itself, so this login must take its number afterwards: from generation 5, logOut makes
        // it 6 and the login runs as 7. A retry's reconnect counts the same way but leaves the
        // identity alone.
        co_await logOut(false, keepIdentity, std::move(closing));
        if (!self) co_return false;
    }
    const quint64 generation = ++m_generation;
    if (!keepIdentity) ++m_sessionIdentity;
    setConnectionState(ConnectionState::connecting());
    setActiveConnection(connection);
    if (m_status.errorMessage()) m_status.setErrorMessage(std::nullopt);

    FileTransferClientPtr client = makeTransferClient(connection.proto);
    client->setHostKeyQuestion(hostKeyQuestion());
    std::exception_ptr failure;
    // The exception is stored and not thrown, so the check for a newer attempt comes first. An
    // overtaken login must not write its error over the state of its successor.
    co_await captureFailure(client->connect(connection, *password), failure);
    if (!self || m_generation != generation) {
        // A newer connect or disconnect took over: this attempt publishes nothing.
        if (!failure) closeDetached(client);
        co_return false;
    }
    if (failure) {
        setClient(nullptr);
        const QString text = userErrorText(failure);
        TransferLog::shared().append(QStringLiteral("✗ connection failed: ") + text);
        setConnectionState(ConnectionState::failed(text));
        m_status.setErrorMessage(text);
        co_return false;
    }

    setClient(client);
    setConnectionState(ConnectionState::connected());
    m_status.setStatusMessage(QStringLiteral("Connected to ") + connection.host);
    storeLastConnectedConnectionID(connection.id);
    co_return true;
}

QCoro::Task<> ServerSession::disconnect(bool forgetLastConnection, SessionClosing closing) {
    return logOut(forgetLastConnection, false, std::move(closing));
}

// The generation moves first, so a login still in flight finds itself overtaken and publishes
// nothing. The client and the active connection are cleared only after the logout, so listeners of
// sessionEnding can still read them.
QCoro::Task<> ServerSession::logOut(bool forgetLastConnection, bool keepIdentity, SessionClosing closing) {
    QPointer<ServerSession> self(this);
    const quint64 generation = ++m_generation;
    if (!keepIdentity) ++m_sessionIdentity;
    emit sessionEnding();
    const FileTransferClientPtr client = m_client.get();
    if (closing) co_await closing(client);
    if (!self) {
        closeDetached(client);
        co_return;
    }
    if (client) co_await client->disconnect();
    // A newer connect or disconnect has begun meanwhile and finishes the job.
    if (!self || m_generation != generation) co_return;

    setClient(nullptr);
    setConnectionState(ConnectionState::disconnected());
    setActiveConnection(std::nullopt);
    emit sessionEnded(false);
    m_status.setStatusMessage(QStringLiteral("Disconnected"));
    if (forgetLastConnection) storeLastConnectedConnectionID(std::nullopt);
}

// Several operations may report the same drop: the first call clears the client and the state, and
// later ones return at the guard. The stored last connection is kept, and no closing step runs on
// the client.
void ServerSession::handleSessionLost() {
    if (!m_client.get() && !isConnected()) return;
    // Whatever was under way for the old session stops publishing.
    ++m_generation;
    ++m_sessionIdentity;
    emit sessionEnding();
    const FileTransferClientPtr old = m_client.get();
    setClient(nullptr);
    setConnectionState(ConnectionState::disconnected());
    setActiveConnection(std::nullopt);
    emit sessionEnded(true);
    m_status.setStatusMessage(QStringLiteral("Connection lost"));
    closeDetached(old);
}

// For the active connection, disconnect(true) also clears the stored last id, so the other branch
// serves only connections not in use. The entry leaves the store last, once its session has ended.
QCoro::Task<> ServerSession::removeConnection(QUuid id, SessionClosing closing) {
    QPointer<ServerSession> self(this);
    if (m_activeConnection.get() && m_activeConnection.get()->id == id) {
        co_await disconnect(true, std::move(closing));
        if (!self) co_return;
    } else if (lastConnectedConnectionID() == id) {
        storeLastConnectedConnectionID(std::nullopt);
    }
    m_connections.remove(id);
}

std::optional<ConnectionConfig> ServerSession::preferredConnection(const QUuid &projectID) const {
    if (m_activeConnection.get() && m_activeConnection.get()->projectID == projectID) return m_activeConnection.get();
    for (const ConnectionConfig &c : m_connections.connections())
        if (c.projectID == projectID) return c;
    return std::nullopt;
}

void ServerSession::assignConnection(const ConnectionConfig &connection, const std::optional<QUuid> &projectID) {
    if (connection.projectID == projectID) return;
    ConnectionConfig updated = connection;
    updated.projectID = projectID;
    m_connections.update(updated);
    if (m_activeConnection.get() && m_activeConnection.get()->id == updated.id) setActiveConnection(updated);
}

std::optional<QUuid> ServerSession::lastConnectedConnectionID() const {
    const auto text = Preferences::standard().stringValue(kLastConnectedKey);
    if (!text) return std::nullopt;
    return json::readUuid(*text);
}

void ServerSession::storeLastConnectedConnectionID(const std::optional<QUuid> &id) {
    if (id)
        Preferences::standard().setString(kLastConnectedKey, json::uuidText(*id));
    else
        Preferences::standard().remove(kLastConnectedKey);
}

QString ServerSession::reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedMeansLost) {
    const QString text = userErrorText(error);
    TransferLog::shared().append(QStringLiteral("✗ %1: %2").arg(title, text));
    if (const auto classified = TransferError::from(error)) {
        const auto kind = classified->errorCase();
        if (kind == TransferError::Case::connectionLost || kind == TransferError::Case::notConnected ||
            (refusedMeansLost && kind == TransferError::Case::connectionRefused))
            handleSessionLost();
    }
    return title + QStringLiteral(". ") + text;
}
// If the session drops on each attempt, the order is attempt, login, 0.5 s, attempt, login, 1 s,
// attempt, login, 2 s, attempt, and then the fourth error is thrown. Errors of other kinds, and
// exceptions that are no TransferError, are thrown at once. The closure must read the current
// client on each run, since a reconnect replaces it.
QCoro::Task<> ServerSession::withTransferRetry(std::function<QCoro::Task<>()> attempt) {
    QPointer<ServerSession> self(this);
    const std::shared_ptr<TRVClock> clock = this->clock();
    // An attempt is never carried over into another session of the user's.
    const quint64 identity = m_sessionIdentity;
    for (std::size_t counter = 0;; ++counter) {
        if (!self) throw TransferError::notConnected();
        // The session this attempt runs on (it reads the client when it starts).
        const FileTransferClientPtr used = m_client.get();
        std::exception_ptr failure;
        co_await captureFailure(attempt(), failure);
        if (!failure) co_return;
        if (!self || m_sessionIdentity != identity) std::rethrow_exception(failure);
        const auto classified = TransferError::from(failure);
        if (!classified) std::rethrow_exception(failure);
        const auto kind = classified->errorCase();
        if (!isDroppedSession(kind) && kind != TransferError::Case::timeout) std::rethrow_exception(failure);
        if (counter == kBackOff.size()) std::rethrow_exception(failure);

        // A time-out leaves the session out of step, and the clients end it:
        // log in again as for a dropped session when the window can, else
        // retry on the same session.
        const bool timedOut = kind == TransferError::Case::timeout;
        // A time-out without a password is repeated on the same session, while a drop without one
        // can't start a login and ends the loop. The lookup suspends, so the identity is checked
        // again after it.
        bool hasPassword = false;
        if (m_activeConnection.get()) {
            hasPassword = (co_await m_connections.password(m_activeConnection.get()->id)).has_value();
            if (!self || m_sessionIdentity != identity) std::rethrow_exception(failure);
        }
        const bool canLogIn = m_activeConnection.get() && hasPassword;
        if (isDroppedSession(kind) || (timedOut && canLogIn)) {
            const bool connected = isConnected();
            if (m_reconnect) {
                // Another loop of this window is logging in again: share its outcome.
                const std::shared_ptr<TRVReconnectLatch> latch = m_reconnect;
                co_await latch->wait();
                if (!self) std::rethrow_exception(failure);
            } else if (!(m_client.get() && m_client.get() != used && connected)) {
                // Reached when the client is still the one the attempt used, or there is none, or
                // the state is not connected. If another loop has already put in a new client, the
                // login is skipped and the attempt repeats on that one. Holding the used client
                // alive keeps a new one from getting the same address.
                if (!m_activeConnection.get() || !hasPassword) std::rethrow_exception(failure);
                const ConnectionConfig connection = *m_activeConnection.get();
                TransferLog::shared().append(
                    (timedOut ? QStringLiteral("↺ The connection timed out, reconnecting to %1…")
                              : QStringLiteral("↺ Session dropped mid-transfer, reconnecting to %1…"))
                        .arg(connection.host));
                const auto latch = std::make_shared<TRVReconnectLatch>();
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
            // Covers the loop that logged in and those that waited for it. A login that found no
            // password leaves the state as it was, possibly connected, with the client already
            // removed, so both are tested.
            if (!isConnected() || !m_client.get() || m_sessionIdentity != identity) std::rethrow_exception(failure);
        }

        TransferLog::shared().append(QStringLiteral("↻ Transfer error (%1); retry %2/3…")
                                         .arg(classified->userText())
                                         .arg(counter + 1));
        const std::stop_token never;
        co_await clock->sleep(kBackOff[counter], never);
        if (!self || m_sessionIdentity != identity) std::rethrow_exception(failure);
    }
}

// The member is emptied before the login, so the logOut inside logIn finds no client to disconnect
// a second time. An operation that starts in this gap throws notConnected, which counts as a
// dropped session, so its retry loop can wait on the latch.
QCoro::Task<> ServerSession::reconnectForRetry(ConnectionConfig connection) {
    const FileTransferClientPtr old = m_client.get();
    setClient(nullptr);
    if (old) startDetached([old]() -> QCoro::Task<> { co_await old->disconnect(); });
    QPointer<ServerSession> self(this);
    // The old client is gone already: nothing to end on it.
    SessionClosing nothingToClose;
    // Keeping the identity lets the retry loops carry on, though the generation still moves. If
    // the password is found, sessionEnding and sessionEnded are announced on the way, because the
    // active connection is still set and logIn goes through logOut.
    QCoro::Task<bool> login = logIn(std::move(connection), true, std::move(nothingToClose));
    const bool published = co_await std::move(login);
    if (self && published && m_activeConnection.get()) emit sessionReopened(*m_activeConnection.get(), m_client.get());
}

QCoro::Task<RemoteFileList> ServerSession::listOperation(QString path) {
    if (!m_client.get()) throw TransferError::notConnected();
    const FileTransferClientPtr client = m_client.get();
    co_return co_await client->list(std::move(path));
}

QCoro::Task<RemoteFileList> ServerSession::retryingList(QString path) {
    RemoteFileList result;
    // A coroutine lambda reads its captures from the closure object, so that object must exist
    // until the attempt ends; withTransferRetry holds its own copy for the whole loop. The result
    // reference points into this coroutine's frame, which waits meanwhile.
    std::function<QCoro::Task<>()> attempt = [this, path, &result]() -> QCoro::Task<> {
        result = co_await listOperation(path);
    };
    co_await withTransferRetry(attempt);
    co_return result;
}

QCoro::Task<> ServerSession::retryingMakeDirectory(QString path) {
    std::function<QCoro::Task<>()> attempt = [this, path]() -> QCoro::Task<> {
        if (!m_client.get()) throw TransferError::notConnected();
        const FileTransferClientPtr client = m_client.get();
        co_await client->makeDirectory(path);
    };
    co_await withTransferRetry(attempt);
}

QCoro::Task<QByteArray> ServerSession::retryingDownload(QString path) {
    QByteArray result;
    std::function<QCoro::Task<>()> attempt = [this, path, &result]() -> QCoro::Task<> {
        result = co_await downloadOperation(path);
    };
    co_await withTransferRetry(attempt);
    co_return result;
}

QCoro::Task<> ServerSession::uploadOperation(TRVUploadData data, QString path) {
    if (!m_client.get()) throw TransferError::notConnected();
    const FileTransferClientPtr client = m_client.get();
    QPointer<ServerSession> self(this);
    // The client is chosen before the data is made, so the bytes go to that one even if the
    // session has moved to another. With the session gone, notConnected is thrown before the
    // upload starts.
    const QByteArray bytes = co_await data();
    if (!self) throw TransferError::notConnected();
    co_await client->upload(bytes, std::move(path));
}

QCoro::Task<> ServerSession::upload(QString name, QString path, qint64 bytes, TRVUploadData data) {
    TRVTransfer record = TRVTransfer::started(name, path, TRVTransfer::Direction::upload);
    record.bytes = bytes;
    // The registry is shared by the process and may hold the record longer than the session lives,
    // so the action then does nothing.
    record.retry = [weak = QPointer<ServerSession>(this), name, path, bytes, data]() -> QCoro::Task<> {
        if (!weak) co_return;
        try {
            co_await weak->upload(name, path, bytes, data);
        } catch (...) {
            // The new record tells the outcome.
        }
    };
    const QUuid id = record.id;
    beginTransfer(std::move(record));

    // Whether any attempt got as far as the server's file.
    auto touched = std::make_shared<bool>(false);
    // The flag is set but not reset: if the first attempt breaks off after touching the file and
    // the second fails with notConnected, it still says touched. The pointer lets
    // finishRecordedUpload see what the closure sets.
    std::function<QCoro::Task<>()> attempt = [this, data, path, touched]() -> QCoro::Task<> {
        try {
            co_await uploadOperation(data, path);
        } catch (const TransferError &error) {
            if (error.serverFileTouched()) *touched = true;
            throw;
        }
    };
    co_await finishRecordedUpload(*this, id, std::move(attempt), touched);
}

QCoro::Task<QByteArray> ServerSession::downloadOperation(QString path) {
    if (!m_client.get()) throw TransferError::notConnected();
    const FileTransferClientPtr client = m_client.get();
    co_return co_await client->download(std::move(path));
}

// Rebuilding the set on each start keeps finished transfers from piling up: of three ids with one
// still running, that one and the new one remain.
void ServerSession::beginTransfer(TRVTransfer record) {
    TRVTransferRegistry &registry = TRVTransferRegistry::shared();
    // Only records still running are worth keeping.
    QSet<QUuid> running;
    for (const TRVTransfer &transfer : registry.transfers())
        if (transfer.status == TRVTransfer::Status::running && m_transferIDs.contains(transfer.id)) running.insert(transfer.id);
    running.insert(record.id);
    m_transferIDs = std::move(running);
    registry.begin(std::move(record));
}

// Finished ids stay in the set until the next start, so an id alone proves nothing and the
// registry's status is checked too.
bool ServerSession::hasRunningTransfers() const {
    if (m_transferIDs.isEmpty()) return false;
    const QList<TRVTransfer> &transfers = TRVTransferRegistry::shared().transfers();
    return std::any_of(transfers.begin(), transfers.end(), [this](const TRVTransfer &transfer) {
        return transfer.status == TRVTransfer::Status::running && m_transferIDs.contains(transfer.id);
    });
}

void ServerSession::cancelRunningTransfers() {
    TRVTransferRegistry &registry = TRVTransferRegistry::shared();
    // Emptied before the loop, so hasRunningTransfers() answers false from here on, and a cancel
    // that leads back into this object can't change the set being walked.
    const QSet<QUuid> ids = std::exchange(m_transferIDs, {});
    for (const QUuid &id : ids) registry.cancel(id);
}
