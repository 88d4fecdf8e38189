/*
 * Opens and closes the server session, and fills the server tree from it. Connecting ends any
 * earlier session, logs in, finds a folder that can be listed and makes it the root, then starts
 * the sync polling. Connect, disconnect and a lost session each raise m_sessionGeneration; after a
 * wait, connect, the root lookup and disconnect compare it with the number they hold and stop
 * publishing if it moved on. Coroutines that use the object after a wait hold a QPointer to it,
 * which has to be tested before any member, because the object may be gone by then.
 */
#include "workspace/app_state.h"

#include "platform/detached_task.h"
#include "platform/json_coding.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "preview/php_preview_staging.h"
#include "publishing/clock.h"
#include "publishing/connection_store.h"
#include "publishing/sync_rules.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

#include <QPointer>

#include <algorithm>
#include <deque>

namespace {

const QString kLastConnectedKey = QStringLiteral("trv.lastConnectedConnectionID");

// The plain description of an error: a TransferError's case with its values.
QString plainDescription(const std::exception_ptr &error) {
    // Rethrowing is the way to look inside an exception_ptr, so the pointer must not be null.
    // Something thrown that is no std::exception ends in the fixed sentence below.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorDescription(e);
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

// A server listing as the tree keeps it: names that could leave their folder
// dropped, folders first, then by name.
RemoteFileList treeListing(RemoteFileList entries) {
    entries.removeIf([](const RemoteFile &entry) { return !isSafeEntryName(entry.name); });
    AppState::sortLocalEntries(entries);
    return entries;
}

// Ends a client's session in a task of its own.
void closeDetached(FileTransferClientPtr client) {
    // Null is allowed: a lost session hands over whatever client it had, which may be none.
    if (!client) return;
    // The lambda's own copy of the pointer holds the client after the caller has dropped its copy,
    // so the caller needn't wait for the goodbye.
    startDetached([client]() -> QCoro::Task<> { co_await client->disconnect(); });
}

} // namespace

// Until a clock is set, and again after setting a null one, the system clock answers.
std::shared_ptr<TRVClock> AppState::clock() const { return m_clock ? m_clock : TRVClock::system(); }

void AppState::setClock(std::shared_ptr<TRVClock> clock) { m_clock = std::move(clock); }

// An installed factory decides for both protocols. Without one, sftp gets its own client and any
// other value the FTP client.
FileTransferClientPtr AppState::makeTransferClient(TransferProtocol protocol) const {
    if (transferClientFactory) return transferClientFactory(protocol);
    if (protocol == TransferProtocol::sftp) return std::make_shared<SFTPClient>();
    return std::make_shared<FTPClient>();
}

// The password is read before anything else changes, so a missing one leaves a running session as
// it is. Only then is the old session closed and the new attempt published as connecting.
QCoro::Task<> AppState::connect(ConnectionConfig config) {
    QPointer<AppState> self(this);
    const auto password = keychainRead(ConnectionStore::passwordAccount(config.id));
    if (!password) {
        status().setErrorMessage(QStringLiteral("Password missing for %1. Edit the connection and enter it again.").arg(config.name));
        co_return;
    }
    ConnectionConfig connection = config;
    connection.host = ConnectionConfig::normalizedHost(config.host).host;

    // An attempt still under way has an active connection but no client yet, so either one means
    // there is something to end. Passing false keeps the remembered last connection.
    if (m_activeConnection.get() || m_client.get()) {
        co_await disconnect(false);
        if (!self) co_return;
    }
    const quint64 generation = ++m_sessionGeneration;
    setConnectionState(ConnectionState::connecting());
    setActiveConnection(connection);
    if (status().errorMessage()) status().setErrorMessage(std::nullopt);

    FileTransferClientPtr client = makeTransferClient(connection.proto);
    std::exception_ptr failure;
    try {
        co_await client->connect(connection, *password);
    } catch (...) {
        failure = std::current_exception();
    }
    // The pointer is tested first, since the counter is a member of the object that may be gone.
    // This also comes before the failure is looked at, so an outdated attempt shows no error.
    if (!self || m_sessionGeneration != generation) {
        // A newer connect or disconnect took over: this attempt publishes nothing.
        if (!failure) closeDetached(client);
        co_return;
    }
    if (failure) {
        setClient(nullptr);
        TransferLog::shared().append(QStringLiteral("✗ connection failed: ") + plainDescription(failure));
        const QString text = localizedDescription(failure);
        setConnectionState(ConnectionState::failed(text));
        status().setErrorMessage(text);
        co_return;
    }

    // The client is set before the state, so code that reacts to the connected state finds a
    // client to use.
    setClient(client);
    setConnectionState(ConnectionState::connected());
    status().setStatusMessage(QStringLiteral("Connected to ") + connection.host);
    // Stored only after a successful login; a failed attempt leaves the earlier id in place.
    storeLastConnectedConnectionID(connection.id);
    // Emptied before the root lookup, which adds its listing to the children; clearing later would
    // throw that listing away.
    m_trees->setChildren({});
    m_trees->setExpanded({});

    const QString root = co_await resolveRemoteRoot(connection, client);
    if (!self || m_sessionGeneration != generation) co_return;
    // The root that was really opened replaces the configured one, because refresh and
    // ensureRemoteFolders take remotePath as the top of the tree. If /www is missing and /home/web
    // was listed, remotePath becomes /home/web.
    ConnectionConfig rooted = connection;
    rooted.remotePath = root;
    setActiveConnection(rooted);
    // The root is added to the set as it stands now, so folders expanded during the lookup stay
    // expanded.
    QSet<QString> expanded = m_trees->expanded();
    expanded.insert(root);
    m_trees->setExpanded(expanded);
    startSyncPolling();
    startDetached([root, client]() -> QCoro::Task<> { co_await TRVPHPPreviewStaging::removeOrphans(root, client); });
}

// Tries the configured folder, then the server's current directory, then "/", and returns the
// first that can be listed, with its listing already in the tree. With /www missing and a current
// directory of /home/web, the order is /www, /home/web, "/". If none opens, the configured path
// comes back and the error line is set.
QCoro::Task<QString> AppState::resolveRemoteRoot(ConnectionConfig connection, FileTransferClientPtr client) {
    QPointer<AppState> self(this);
    // Read, not raised: the lookup belongs to the session that connect has just opened.
    const quint64 generation = m_sessionGeneration;
    // The folder was typed by the user: spaces at its ends are not part of it.
    const QString configured = normalizeTypedRemotePath(connection.remotePath);
    // A newer session change took over: leave the tree to it.
    auto superseded = [&] {
        if (!self) return true;
        if (m_sessionGeneration == generation) return false;
        setIsLoadingTree(false);
        return true;
    };

    setIsLoadingTree(true);
    std::deque<QString> candidates{configured};
    QSet<QString> tried;
    std::exception_ptr lastError = std::make_exception_ptr(TransferError::notConnected());
    bool askedCurrentDirectory = false;
    for (;;) {
        // The current directory is asked for only once the configured folder has failed. The flag
        // allows one such round, so a second empty queue ends the loop.
        if (candidates.empty()) {
            if (askedCurrentDirectory) break;
            askedCurrentDirectory = true;
            // A server that can't name its current directory is no reason to give up; "/" is still
            // tried.
            try {
                const QString current = co_await client->currentDirectory();
                candidates.push_back(current);
            } catch (...) {
            }
            if (superseded()) co_return configured;
            candidates.push_back(QStringLiteral("/"));
            continue;
        }
        const QString path = candidates.front();
        candidates.pop_front();
        // The current directory may well be the configured folder or "/", and listing the same
        // path twice would only repeat the failure.
        if (tried.contains(path)) continue;
        tried.insert(path);

        RemoteFileList listing;
        std::exception_ptr failure;
        try {
            listing = co_await client->list(path);
        } catch (...) {
            failure = std::current_exception();
        }
        if (superseded()) co_return configured;
        if (!failure) {
            RemoteListing children = m_trees->children();
            children.insert(path, treeListing(std::move(listing)));
            m_trees->setChildren(children);
            recomputeRemoteSyncStates();
            if (path != configured)
                TransferLog::shared().append(QStringLiteral("↪ %1 doesn't exist for %2@%3: opened %4 instead")
                                                 .arg(configured, connection.username, connection.host, path));
            setIsLoadingTree(false);
            co_return path;
        }
        // Only a missing folder moves on to the next candidate. Any other failure, such as a lost
        // connection, ends the search and is reported.
        if (isNoSuchFileError(failure)) {
            TransferLog::shared().append(QStringLiteral("✗ %1: no such folder on this server").arg(path));
            lastError = failure;
            continue;
        }
        status().setErrorMessage(reportTransferError(QStringLiteral("Can't read ") + configured, failure, false));
        setIsLoadingTree(false);
        co_return configured;
    }
    status().setErrorMessage(reportTransferError(QStringLiteral("Can't read ") + configured, lastError, false));
    setIsLoadingTree(false);
    co_return configured;
}

// Raising the counter first makes a connect that is still waiting give up. The debounce task and
// the polling stop next, then the staging is torn down with the client while the session is still
// open, and only then is the session closed.
QCoro::Task<> AppState::disconnect(bool forgetLastConnection) {
    QPointer<AppState> self(this);
    const quint64 generation = ++m_sessionGeneration;
    if (m_phpDebounceTask.get()) {
        m_phpDebounceTask.get()->cancel();
        setPhpDebounceTask(nullptr);
    }
    stopSyncPolling();
    const FileTransferClientPtr client = m_client.get();
    co_await phpStaging().teardown(client);
    if (!self) {
        // The local pointer still holds the client, so the session is ended even though the
        // window's state is gone.
        closeDetached(client);
        co_return;
    }
    if (client) co_await client->disconnect();
    // A newer connect or disconnect has begun meanwhile and finishes the job.
    if (!self || m_sessionGeneration != generation) co_return;

    setClient(nullptr);
    setConnectionState(ConnectionState::disconnected());
    setActiveConnection(std::nullopt);
    m_trees->setChildren({});
    m_trees->setExpanded({});
    // A selection in the server tree would point at rows just removed; one in the local tree stays
    // valid.
    if (!selection().treeSelectionIsLocal()) selection().clearTreeSelection();
    status().setStatusMessage(QStringLiteral("Disconnected"));
    if (forgetLastConnection) storeLastConnectedConnectionID(std::nullopt);
}

// An earlier loop is cancelled first, so that two don't poll side by side. The new handle is
// stored before the task starts, which lets stopSyncPolling cancel it from the beginning.
void AppState::startSyncPolling() {
    badges().setIsSyncPollSuspended(false);
    if (badges().syncPollTask()) badges().syncPollTask()->cancel();
    auto handle = std::make_shared<TaskHandle>();
    badges().setSyncPollTask(handle);
    startDetached([self = QPointer<AppState>(this), handle]() -> QCoro::Task<> {
        if (self) co_await self->syncPollLoop(handle);
    });
}

void AppState::stopSyncPolling() {
    if (badges().syncPollTask()) {
        badges().syncPollTask()->cancel();
        badges().setSyncPollTask(nullptr);
    }
    badges().setIsSyncPollSuspended(false);
    if (badges().syncRecomputeTask()) {
        badges().syncRecomputeTask()->cancel();
        badges().setSyncRecomputeTask(nullptr);
    }
    badges().setSyncRecomputePending(false);
    badges().setSyncRecomputePendingUserInitiated(false);
    if (!badges().syncStates().isEmpty()) badges().setSyncStates({});
    if (!badges().remoteSyncStates().isEmpty()) badges().setRemoteSyncStates({});
    if (!badges().folderSyncStates().isEmpty()) badges().setFolderSyncStates({});
}

// Unlike disconnect this waits for nothing and tears down no staging: the state changes at once
// and the old client is closed in the background. With no client and no connected state it
// returns, so a second report of the same loss does nothing.
void AppState::handleSessionLost() {
    if (!m_client.get() && !m_connectionState.get().is(ConnectionState::Case::connected)) return;
    // Whatever was under way for the old session stops publishing.
    ++m_sessionGeneration;
    if (m_phpDebounceTask.get()) {
        m_phpDebounceTask.get()->cancel();
        setPhpDebounceTask(nullptr);
    }
    stopSyncPolling();
    const FileTransferClientPtr old = m_client.get();
    setClient(nullptr);
    setConnectionState(ConnectionState::disconnected());
    setActiveConnection(std::nullopt);
    m_trees->setChildren({});
    m_trees->setExpanded({});
    status().setStatusMessage(QStringLiteral("Connection lost"));
    closeDetached(old);
}

// Replaces the listing of one folder and leaves the others alone. On failure the folder keeps its
// earlier listing and the error line tells why.
QCoro::Task<> AppState::loadRemoteFolder(QString path) {
    if (!m_client.get()) co_return;
    QPointer<AppState> self(this);
    setIsLoadingTree(true);
    RemoteFileList listing;
    std::exception_ptr failure;
    try {
        listing = co_await retryingList(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure) {
        status().setErrorMessage(reportTransferError(QStringLiteral("Can't read ") + path, failure, true));
        setIsLoadingTree(false);
        co_return;
    }
    // Copied after the wait, so listings that arrived meanwhile are not overwritten.
    RemoteListing children = m_trees->children();
    children.insert(path, treeListing(std::move(listing)));
    m_trees->setChildren(children);
    recomputeRemoteSyncStates();
    setIsLoadingTree(false);
}

// Fetches again the root and the expanded folders that already have a listing. The paths are
// collected beforehand because loadRemoteFolder replaces the map being walked.
QCoro::Task<> AppState::refresh() {
    if (!m_activeConnection.get()) co_return;
    QPointer<AppState> self(this);
    const QString root = m_activeConnection.get()->remotePath;
    QStringList folders;
    for (auto it = m_trees->children().cbegin(); it != m_trees->children().cend(); ++it)
        if (it.key() == root || m_trees->expanded().contains(it.key())) folders.append(it.key());
    // Sorting puts a parent before its children, /www before /www/img.
    std::sort(folders.begin(), folders.end());
    for (const QString &folder : std::as_const(folders)) {
        co_await loadRemoteFolder(folder);
        if (!self) co_return;
    }
    co_await computeSyncStates(true);
}

// Acts only on the connected connection. A change to the login or the transfer mode needs a new
// session, a change of folder only reloads the tree within the running one, and any other edit,
// such as the name, is just stored.
QCoro::Task<> AppState::applyConnectionEdit(ConnectionConfig edited, bool passwordChanged) {
    if (!m_connectionState.get().is(ConnectionState::Case::connected) || !m_activeConnection.get() ||
        m_activeConnection.get()->id != edited.id)
        co_return;
    QPointer<AppState> self(this);
    const ConnectionConfig &active = *m_activeConnection.get();
    if (active.host != edited.host || active.port != edited.port || active.proto != edited.proto ||
        active.username != edited.username || active.passive != edited.passive || passwordChanged) {
        co_await disconnect(false);
        if (!self) co_return;
        co_await connect(edited);
        co_return;
    }
    if (active.remotePath != edited.remotePath) {
        setActiveConnection(edited);
        m_trees->setChildren({});
        m_trees->setExpanded({edited.remotePath});
        co_await loadRemoteFolder(edited.remotePath);
        if (!self) co_return;
        co_await computeSyncStates(true);
        co_return;
    }
    setActiveConnection(edited);
}

// Removing the active connection disconnects first and forgets it as the last one. An inactive
// connection is forgotten only if it was the last one used.
QCoro::Task<> AppState::removeConnection(QUuid id) {
    QPointer<AppState> self(this);
    if (m_activeConnection.get() && m_activeConnection.get()->id == id) {
        co_await disconnect(true);
        if (!self) co_return;
    } else if (lastConnectedConnectionID() == id) {
        storeLastConnectedConnectionID(std::nullopt);
    }
    connections().remove(id);
}

std::optional<QUuid> AppState::lastConnectedConnectionID() const {
    const auto text = Preferences::standard().stringValue(kLastConnectedKey);
    if (!text) return std::nullopt;
    return json::readUuid(*text);
}

// None removes the entry, so the next lastConnectedConnectionID finds no text and returns none.
void AppState::storeLastConnectedConnectionID(const std::optional<QUuid> &id) {
    if (id)
        Preferences::standard().setString(kLastConnectedKey, json::uuidText(*id));
    else
        Preferences::standard().remove(kLastConnectedKey);
}
