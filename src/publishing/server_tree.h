#pragma once

#include "platform/observed_value.h"
#include "transfer/remote_file.h"
#include "tree/tree_row.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class FileTransferClient;
class ProjectTrees;
class ServerSession;
class SyncBadges;
class WindowStatus;
struct ConnectionConfig;
using FileTransferClientPtr = std::shared_ptr<FileTransferClient>;

// The server tree's side of a session: lists the server's folder when a
// session opens, lists folders into the trees' server listings, reloads them,
// applies an edit of the active connection, and clears the server tree when
// the session ends; isLoadingTree is set while a listing runs. Main thread only.
//
// Invariants: a listing is stored only with the names that can't leave their
// folder, folders first; a step that resumes after a newer connect or
// disconnect (the session generation moved on) stores nothing and clears the
// loading flag, as does a folder listing whose session has ended (the session
// identity moved on; the retry routine's reconnect keeps it); every failure
// clears it too. None of the coroutines keeps the
// model alive: each ends quietly when it has gone while suspended. The owner
// wires the session's opened step to openSession, sessionEnding to
// stopSessionWork and sessionEnded to clearServerTree.
class ServerTree : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoadingTree READ isLoadingTree WRITE setIsLoadingTree NOTIFY isLoadingTreeChanged)
public:
    ServerTree(WindowStatus &status, ServerSession &session, ProjectTrees &trees, SyncBadges &badges,
               QObject *parent = nullptr);

    bool isLoadingTree() const { return m_isLoadingTree.get(); }
    void setIsLoadingTree(bool value) { m_isLoadingTree.set(value); }

    // Whether an edit of the active connection needs a new login: the server,
    // the login or the password changed (the window's applyConnectionEdit).
    bool editNeedsNewLogin(const ConnectionConfig &edited, bool passwordChanged) const;
    // Applies an edit of the active connection that needs no new login: a
    // reload for a new remote folder, else the new name and settings.
    QCoro::Task<> applyConnectionEdit(ConnectionConfig edited);
    // Opens or closes a server folder of the tree, listing it when it has no listing yet.
    QCoro::Task<> loadExpandedFolder(RemoteFile folder);
    // Right in the trees (ProjectTrees::expandOrSelectFirstChild), listing a
    // server folder it opens. The folder opened is returned even when the
    // selection changed while its listing loaded.
    QCoro::Task<std::optional<TRVTreeMove>> expandOrSelectFirstChild();
    // Lists a server folder into the server tree (with retries).
    QCoro::Task<> loadRemoteFolder(QString path);
    // Reloads the root and the expanded server folders, then the sync badges.
    QCoro::Task<> refresh();

    // ---- The session's steps ----
    // Lists the server's root into the tree, makes it the active connection's
    // folder and starts the poll.
    QCoro::Task<> openSession(ConnectionConfig connection, FileTransferClientPtr client);
    // Stops what runs on a session that is ending.
    void stopSessionWork();
    // Empties the server tree; the selection is cleared too when it was the
    // server tree's and the session was not lost.
    void clearServerTree(bool lost);

signals:
    void isLoadingTreeChanged();
    // A session's root was listed: what else waits for an open session (the
    // PHP preview's leftover staging folders) starts now.
    void sessionOpened(const QString &root, FileTransferClientPtr client);

private:
    // The configured remote folder, else the server's current folder, else "/":
    // the first one that lists.
    QCoro::Task<QString> resolveRemoteRoot(ConnectionConfig connection, FileTransferClientPtr client);

    WindowStatus &m_status;
    ServerSession &m_session;
    ProjectTrees &m_trees;
    SyncBadges &m_badges;
    ObservedValue<bool> m_isLoadingTree{false, [this] { emit isLoadingTreeChanged(); }};
};
