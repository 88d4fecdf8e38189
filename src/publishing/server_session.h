#pragma once

#include "platform/observed_value.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/remote_file.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ConnectionStore;
class TRVClock;
struct TRVTransfer;
class WindowStatus;
struct TRVReconnectLatch;

// A window's link to its server.
class ConnectionState {
public:
    enum class Case { disconnected, connecting, connected, failed };

    ConnectionState() = default;
    static ConnectionState disconnected() { return ConnectionState(Case::disconnected, {}); }
    static ConnectionState connecting() { return ConnectionState(Case::connecting, {}); }
    static ConnectionState connected() { return ConnectionState(Case::connected, {}); }
    static ConnectionState failed(QString message) { return ConnectionState(Case::failed, std::move(message)); }

    Case kind() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    // The failure text of a failed state; empty otherwise.
    const QString &message() const { return m_message; }
    bool operator==(const ConnectionState &) const = default;

private:
    ConnectionState(Case c, QString message) : m_case(c), m_message(std::move(message)) {}
    Case m_case = Case::disconnected;
    QString m_message;
};

// What the window does around a session that is not the session's own: the
// owner supplies them; either may be left empty.
struct ServerSessionSteps {
    // The window that answers questions (its services, else the fallback).
    std::function<WindowServices &()> window;
};

// What the window ends on a session's client before the client logs out (its
// PHP preview's staging folders): given with each connect, disconnect or
// removal by the window's own operation, kept by none.
using SessionClosing = std::function<QCoro::Task<>(FileTransferClientPtr client)>;

// The question about a server's unknown host key, with the key's type and
// fingerprint as `ssh` shows them: "Trust and Connect" (0) or "Cancel" (1).
TRVAlert hostKeyAlert(const TRVHostKey &key);
// Asks the window about the key; true when the user chose "Trust and Connect".
QCoro::Task<bool> askToTrustHostKey(WindowServices &window, TRVHostKey key);

// A window's session with its server: the connection state, the active
// connection, the client, the session generation, the retry latch and the
// clock of the back-offs, with connect and disconnect, the transfer retries
// and the reporting of transfer errors. Main thread only.
//
// Invariants: the generation grows with every connect, disconnect and lost
// session, and an attempt that finds it changed publishes nothing; the
// session identity changes with them but for the retry routine's reconnect,
// and a retry loop ends with its last error once it has changed; a client
// is set only while the state is connected (tests may set both by hand); a
// dropped session ends through handleSessionLost, which announces
// sessionEnding before anything is cleared. A change is announced only when
// the assigned value differs (client: every assignment). None of the
// coroutines keeps the session alive: each ends quietly when it has gone.
class ServerSession : public QObject, public TabsServer {
    Q_OBJECT
    Q_PROPERTY(ConnectionState connectionState READ connectionState WRITE setConnectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(std::optional<ConnectionConfig> activeConnection READ activeConnection WRITE setActiveConnection NOTIFY activeConnectionChanged)
    Q_PROPERTY(std::optional<QUuid> pendingAutoConnectID READ pendingAutoConnectID WRITE setPendingAutoConnectID NOTIFY pendingAutoConnectIDChanged)
    Q_PROPERTY(FileTransferClientPtr client READ client WRITE setClient NOTIFY clientChanged)
public:
    ServerSession(WindowStatus &status, ConnectionStore &connections, ServerSessionSteps steps = {},
                  QObject *parent = nullptr);
    ~ServerSession() override;

    const ConnectionState &connectionState() const { return m_connectionState.get(); }
    void setConnectionState(ConnectionState value) { m_connectionState.set(std::move(value)); }
    bool isConnected() const { return connectionState().is(ConnectionState::Case::connected); }
    const std::optional<ConnectionConfig> &activeConnection() const { return m_activeConnection.get(); }
    void setActiveConnection(std::optional<ConnectionConfig> value) { m_activeConnection.set(std::move(value)); }
    // The connection an automatic connect at launch is logging in to.
    const std::optional<QUuid> &pendingAutoConnectID() const { return m_pendingAutoConnectID.get(); }
    void setPendingAutoConnectID(std::optional<QUuid> value) { m_pendingAutoConnectID.set(std::move(value)); }
    const FileTransferClientPtr &client() const override { return m_client.get(); }
    void setClient(FileTransferClientPtr value) { m_client.set(std::move(value)); }
    // Counts connects, disconnects and lost sessions.
    quint64 generation() const { return m_generation; }
    // Names the user's session: changes with a connect, a disconnect, a
    // connection switch and a lost session, but not with the retry routine's
    // reconnect, whose work still belongs to the session it resumes.
    quint64 sessionIdentity() const { return m_sessionIdentity; }

    // The clock of the back-offs, the poll and the debounce (tests move their own).
    std::shared_ptr<TRVClock> clock() const;
    void setClock(std::shared_ptr<TRVClock> clock);
    // Makes the client of a new session; the FTP or SFTP client when unset.
    std::function<FileTransferClientPtr(TransferProtocol)> transferClientFactory;

    // Connects to a saved connection: reads its password, ends a session
    // still open as disconnect does, and logs in; true when this login was
    // published (state connected, client set). Never throws: failures land in
    // the state and the window's status. A newer connect or disconnect
    // supersedes an attempt still logging in, which then closes its own client
    // and publishes nothing. The window's connect lists the server's folder
    // after a published login.
    QCoro::Task<bool> connect(ConnectionConfig config, SessionClosing closing = {});
    // Ends the session: announces sessionEnding, runs `closing` on the client,
    // logs out, clears the state and announces sessionEnded.
    QCoro::Task<> disconnect(bool forgetLastConnection, SessionClosing closing = {});
    // Ends the session after a dropped connection ("Connection lost").
    void handleSessionLost();
    // Forgets a saved connection (disconnecting first when it is active).
    QCoro::Task<> removeConnection(QUuid id, SessionClosing closing = {});
    // The project's connection: the active one when it is the project's, else
    // the first saved one given to the project.
    std::optional<ConnectionConfig> preferredConnection(const QUuid &projectID) const;
    // Gives a saved connection to a project (none: to no project); the active
    // connection follows when it is that one.
    void assignConnection(const ConnectionConfig &connection, const std::optional<QUuid> &projectID);

    // "trv.lastConnectedConnectionID" as a UUID, or none.
    std::optional<QUuid> lastConnectedConnectionID() const;
    void storeLastConnectedConnectionID(const std::optional<QUuid> &id);

    // Logs "✗ <title>: <error>", ends the session when the error means it
    // dropped (a refused connection too when refusedMeansLost), and returns
    // "<title>. <text>".
    QString reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedMeansLost) override;

    // Runs the attempt; repeats it up to three times after a dropped session
    // (logging in again first) or a time-out, 0.5 s, 1 s and 2 s apart;
    // throws the last attempt's error. Concurrent loops of one window share
    // one reconnect.
    QCoro::Task<> withTransferRetry(std::function<QCoro::Task<>()> attempt);
    QCoro::Task<RemoteFileList> retryingList(QString path);
    QCoro::Task<> retryingMakeDirectory(QString path);
    QCoro::Task<QByteArray> retryingDownload(QString path);
    // One operation on the current client (notConnected without one).
    QCoro::Task<RemoteFileList> listOperation(QString path);
    QCoro::Task<> uploadOperation(TRVUploadData data, QString path);
    QCoro::Task<QByteArray> downloadOperation(QString path);

    // Enters a transfer this window starts in the process-wide registry and
    // keeps it as the window's own.
    void beginTransfer(TRVTransfer record) override;
    // One recorded upload under the transfer retry: a record that ends done
    // or failed, whose retry action uploads again (a new record) while the
    // session exists; the data closure runs once per attempt. Throws the last
    // attempt's error, marked serverFileTouched when any attempt got as far
    // as the server's file.
    QCoro::Task<> upload(QString name, QString path, qint64 bytes, TRVUploadData data) override;
    // Whether a transfer this window started is still running.
    bool hasRunningTransfers() const;
    // Cancels the window's transfers that are still running.
    void cancelRunningTransfers();

    // Asks the window to show its connection sheet: for the connection, or
    // for a new one (the window shows none without a project folder).
    void requestConnectionSheet(const std::optional<ConnectionConfig> &connection = std::nullopt) {
        emit connectionSheetRequested(connection);
    }

signals:
    void connectionStateChanged();
    void activeConnectionChanged();
    void pendingAutoConnectIDChanged();
    void clientChanged();
    // A session is about to end (disconnect or lost): stop what runs on it.
    void sessionEnding();
    // The session has ended and the state is cleared; `lost` when it dropped.
    void sessionEnded(bool lost);
    // The retry routine logged in again after a dropped session: the window
    // opens the server's folder on the new client.
    void sessionReopened(const ConnectionConfig &connection, const FileTransferClientPtr &client);
    void connectionSheetRequested(const std::optional<ConnectionConfig> &connection);

private:
    FileTransferClientPtr makeTransferClient(TransferProtocol protocol) const;
    // Asks the window about an unknown host key while the session lives; the fallback after.
    HostKeyQuestion hostKeyQuestion();
    // connect and disconnect; the retry routine's reconnect keeps the identity.
    QCoro::Task<bool> logIn(ConnectionConfig config, bool keepIdentity, SessionClosing closing);
    QCoro::Task<> logOut(bool forgetLastConnection, bool keepIdentity, SessionClosing closing);
    // Drops the current client and connects again with the connection.
    QCoro::Task<> reconnectForRetry(ConnectionConfig connection);

    WindowStatus &m_status;
    ConnectionStore &m_connections;
    ServerSessionSteps m_steps;

    ObservedValue<ConnectionState> m_connectionState{ConnectionState{}, [this] { emit connectionStateChanged(); }};
    ObservedValue<std::optional<ConnectionConfig>> m_activeConnection{std::optional<ConnectionConfig>{}, [this] { emit activeConnectionChanged(); }};
    ObservedValue<std::optional<QUuid>> m_pendingAutoConnectID{std::optional<QUuid>{}, [this] { emit pendingAutoConnectIDChanged(); }};
    ObservedValue<FileTransferClientPtr, AlwaysChanged> m_client{FileTransferClientPtr{}, [this] { emit clientChanged(); }};

    std::shared_ptr<TRVClock> m_clock;
    quint64 m_generation = 0;
    quint64 m_sessionIdentity = 0;
    // Counts connects; one still reading its password gives way to a newer one.
    quint64 m_connectRequests = 0;
    // The reconnect of a retry loop while it runs; other loops wait for it.
    std::shared_ptr<TRVReconnectLatch> m_reconnect;
    // The registry records of this window's transfers that may still run.
    QSet<QUuid> m_transferIDs;
};
