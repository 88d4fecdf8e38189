/*
 * Fills the window's server tree: it finds a root folder when a session opens, lists folders as
 * they are expanded or refreshed, and carries connection edits over to the rows. A listing is
 * filtered and sorted, stored under its folder's path, and followed by a new computation of the
 * sync badges. Opening works directly on the given client and gives up when the session generation
 * changes; later listings use the session's retry and are discarded only when its identity
 * changes.
 */
#include "publishing/server_tree.h"

#include "platform/capture_failure.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing/sync_rules.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/window_status.h"

#include <QPointer>
#include <QSet>

#include <algorithm>
#include <deque>
#include <exception>

namespace {

// A server listing as the tree keeps it: names that could leave their folder
// dropped, folders first, then by name.
RemoteFileList treeListing(RemoteFileList entries) {
    entries.removeIf([](const RemoteFile &entry) { return !isSafeEntryName(entry.name); });
    sortFoldersFirstByName(entries);
    return entries;
}

} // namespace

ServerTree::ServerTree(WindowStatus &status, ServerSession &session, ProjectTrees &trees, SyncBadges &badges,
                       QObject *parent)
    : QObject(parent), m_status(status), m_session(session), m_trees(trees), m_badges(badges) {}

QCoro::Task<> ServerTree::openSession(ConnectionConfig connection, FileTransferClientPtr client) {
    QPointer<ServerTree> self(this);
    const quint64 generation = m_session.generation();
    m_trees.setChildren({});
    m_trees.setExpanded({});

    // The configured folder also comes back when the search failed, so the session can open
    // without a readable root. If the failure ended the session, the generation has moved, and the
    // check below keeps the ended connection from becoming active again.
    const QString root = co_await resolveRemoteRoot(connection, client);
    if (!self || m_session.generation() != generation) co_return;
    ConnectionConfig rooted = connection;
    rooted.remotePath = root;
    m_session.setActiveConnection(rooted);
    QSet<QString> expanded = m_trees.expanded();
    expanded.insert(root);
    m_trees.setExpanded(expanded);
    m_badges.startSyncPolling();
    emit sessionOpened(root, client);
}

void ServerTree::stopSessionWork() { m_badges.stopSyncPolling(); }

void ServerTree::clearServerTree(bool lost) {
    m_trees.setChildren({});
    m_trees.setExpanded({});
    // A dropped connection keeps the selection on a server row, while a normal end clears it; a
    // selection in the local tree stays in both cases.
    if (!lost && !m_trees.selection().treeSelectionIsLocal()) m_trees.selection().clearTreeSelection();
}

QCoro::Task<QString> ServerTree::resolveRemoteRoot(ConnectionConfig connection, FileTransferClientPtr client) {
    QPointer<ServerTree> self(this);
    const quint64 generation = m_session.generation();
    // The folder was typed by the user: spaces at its ends are not part of it.
    const QString configured = normalizeTypedRemotePath(connection.remotePath);
    // A newer session change took over: leave the tree to it.
    auto superseded = [&] {
        if (!self) return true;
        if (m_session.generation() == generation) return false;
        setIsLoadingTree(false);
        return true;
    };

    setIsLoadingTree(true);
    // The queue starts with the configured folder and is refilled once, with the server's current
    // directory and then “/”. For a missing /www on an account that starts in /home/site, the
    // order is /www, /home/site, /. If the current directory is itself “/”, the tried set skips
    // the second one.
    std::deque<QString> candidates{configured};
    QSet<QString> tried;
    std::exception_ptr lastError = std::make_exception_ptr(TransferError::notConnected());
    bool askedCurrentDirectory = false;
    for (;;) {
        if (candidates.empty()) {
            if (askedCurrentDirectory) break;
            askedCurrentDirectory = true;
            // A failure here is dropped because “/” is still to be tried, and a dead connection
            // shows up in that listing.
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
        if (tried.contains(path)) continue;
        tried.insert(path);

        RemoteFileList listing;
        std::exception_ptr failure;
        co_await captureFailure(client->list(path), listing, failure);
        if (superseded()) co_return configured;
        if (!failure) {
            RemoteListing children = m_trees.children();
            children.insert(path, treeListing(std::move(listing)));
            m_trees.setChildren(children);
            m_badges.recomputeRemoteSyncStates();
            if (path != configured)
                TransferLog::shared().append(QStringLiteral("↪ %1 doesn't exist for %2@%3: opened %4 instead")
                                                 .arg(configured, connection.username, connection.host, path));
            setIsLoadingTree(false);
            co_return path;
        }
        if (isNoSuchFileError(failure)) {
            TransferLog::shared().append(QStringLiteral("✗ %1: no such folder on this server").arg(path));
            lastError = failure;
            continue;
        }
        // Only a missing folder leads to the next candidate; other errors end the search. The
        // message names the configured folder even when a fallback was the one that failed.
        m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Can't read ") + configured, failure, false));
        setIsLoadingTree(false);
        co_return configured;
    }
    m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Can't read ") + configured, lastError, false));
    setIsLoadingTree(false);
    co_return configured;
}

QCoro::Task<> ServerTree::loadExpandedFolder(RemoteFile folder) {
    if (m_trees.toggleServerFolderExpansion(folder)) co_await loadRemoteFolder(folder.path);
}

QCoro::Task<std::optional<TRVTreeMove>> ServerTree::expandOrSelectFirstChild() {
    std::optional<QString> unlisted;
    const std::optional<TRVTreeMove> move = m_trees.expandOrSelectFirstChild(&unlisted);
    // The move was worked out before this listing, so it is returned unchanged whatever the
    // listing brings.
    if (unlisted) co_await loadRemoteFolder(*unlisted);
    co_return move;
}

QCoro::Task<> ServerTree::loadRemoteFolder(QString path) {
    if (!m_session.client()) co_return;
    QPointer<ServerTree> self(this);
    // The session the listing belongs to; the retry routine's reconnect keeps it.
    const quint64 identity = m_session.sessionIdentity();
    setIsLoadingTree(true);
    RemoteFileList listing;
    std::exception_ptr failure;
    // The retry may log in again, which raises the generation but not the identity. Comparing
    // generations here would throw away a listing that a repeat had fetched.
    co_await captureFailure(m_session.retryingList(path), listing, failure);
    if (!self) co_return;
    if (m_session.sessionIdentity() != identity) {
        // That session has ended: its rows and its errors are no longer the tree's.
        setIsLoadingTree(false);
        co_return;
    }
    if (failure) {
        m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Can't read ") + path, failure, true));
        setIsLoadingTree(false);
        co_return;
    }
    // Read after the wait, so that rows stored by another listing in the meantime are kept.
    RemoteListing children = m_trees.children();
    children.insert(path, treeListing(std::move(listing)));
    m_trees.setChildren(children);
    m_badges.recomputeRemoteSyncStates();
    setIsLoadingTree(false);
}

QCoro::Task<> ServerTree::refresh() {
    if (!m_session.activeConnection()) co_return;
    QPointer<ServerTree> self(this);
    const QString root = m_session.activeConnection()->remotePath;
    QStringList folders;
    for (auto it = m_trees.children().cbegin(); it != m_trees.children().cend(); ++it)
        if (it.key() == root || m_trees.expanded().contains(it.key())) folders.append(it.key());
    // The paths are gathered first because loadRemoteFolder replaces the map being walked. Sorting
    // puts a parent before its subfolders, /www before /www/img. Collapsed folders other than the
    // root are not listed again.
    std::sort(folders.begin(), folders.end());
    for (const QString &folder : std::as_const(folders)) {
        co_await loadRemoteFolder(folder);
        if (!self) co_return;
    }
    co_await m_badges.computeSyncStates(true);
}

// Compares what the login depends on. A change of only the name, folder or project returns false,
// and so does an edit to a connection that isn't the active one.
bool ServerTree::editNeedsNewLogin(const ConnectionConfig &edited, bool passwordChanged) const {
    if (!m_session.isConnected() || !m_session.activeConnection() || m_session.activeConnection()->id != edited.id)
        return false;
    const ConnectionConfig &active = *m_session.activeConnection();
    return active.host != edited.host || active.port != edited.port || active.proto != edited.proto ||
           active.username != edited.username || active.passive != edited.passive || passwordChanged;
}

QCoro::Task<> ServerTree::applyConnectionEdit(ConnectionConfig edited) {
    if (!m_session.isConnected() || !m_session.activeConnection() ||
        m_session.activeConnection()->id != edited.id)
        co_return;
    QPointer<ServerTree> self(this);
    // This reference points at the value that setActiveConnection replaces, so the folders must be
    // compared before the edit is stored.
    const ConnectionConfig &active = *m_session.activeConnection();
    if (active.remotePath != edited.remotePath) {
        m_session.setActiveConnection(edited);
        // The old rows hang under the former root, so they are dropped before the new root is
        // expanded and listed.
        m_trees.setChildren({});
        m_trees.setExpanded({edited.remotePath});
        co_await loadRemoteFolder(edited.remotePath);
        if (!self) co_return;
        co_await m_badges.computeSyncStates(true);
        co_return;
    }
    m_session.setActiveConnection(edited);
}
