#pragma once

#include <QObject>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class ConnectionStore;
class ServerSession;
class ServerTree;
class TRVPHPPreviewStaging;
class WindowProject;
class WindowStatus;
struct ConnectionConfig;

// The window's operations on its server connection: each sequences the
// session, the server tree and the PHP preview's staging folders, which know
// nothing of each other. Main thread.
class ServerOperations : public QObject {
    Q_OBJECT
public:
    ServerOperations(ServerSession &session, ServerTree &serverTree, TRVPHPPreviewStaging &staging,
                     WindowStatus &status, ConnectionStore &connections, WindowProject &project,
                     QObject *parent = nullptr);

    // The window's connect: the session logs in (a session still open ends
    // first, its PHP preview's staging folders leaving the server), then the
    // server tree opens the server's folder and starts what runs on the session.
    QCoro::Task<> connectServer(ConnectionConfig config);
    // The window's disconnect: the staging folders leave the server, then the
    // session logs out.
    QCoro::Task<> disconnectServer(bool forgetLastConnection);
    // Forgets a saved connection, disconnecting first when it is the active one.
    QCoro::Task<> removeConnection(QUuid id);
    // Applies an edit of the active connection: a new login when the server,
    // the login or the password changed, else the server tree follows.
    QCoro::Task<> applyConnectionEdit(ConnectionConfig edited, bool passwordChanged);

    // At launch: connects to the connection used last, unless the window has
    // a connection already or the connection belongs to another project.
    void autoConnectAtLaunch();
    // A project that opens: connects to its preferred connection, unless the
    // window is connected to one of the project or of no project.
    void autoConnect(const std::optional<QUuid> &projectID);
    // A folder became the window's project: a connection that belongs to
    // another project ends first (it never takes this project's files), and
    // the status says so; then the project's own automatic connect follows.
    // A connection of no project stays.
    void projectChanged(const std::optional<QUuid> &projectID);

private:
    // Connects once the event loop runs, when the keyring (asked off the main
    // thread) holds the password; without it, the status says the connection needs it.
    void startAutoConnect(const ConnectionConfig &connection);

    ServerSession &m_session;
    ServerTree &m_serverTree;
    TRVPHPPreviewStaging &m_staging;
    WindowStatus &m_status;
    ConnectionStore &m_connections;
    WindowProject &m_project;
};
