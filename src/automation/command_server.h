#pragma once

#include "automation/command_request.h"
#include "automation/command_response.h"
#include "automation/tool_windows.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AppState;
class Preferences;
class QThread;
class TRVCommandGate;
class TRVCommandListener;
class TRVToolTable;

// The automation server: while on, it listens on 127.0.0.1 only and answers
// the tool catalogue and tool calls of local AI agents. Its fields live on the
// main thread; the listener and the connections live on the thread
// "trv.command.server" (see TRVCommandListener). Requests are answered on the
// main thread, where every tool runs: the server looks a call's tool up in its
// tool table, made of the tool groups (tool_group.h), which hold the handlers.
class TRVCommandServer : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 firstPort = 51700;
    static constexpr int portCount = 20;
    static constexpr const char *enabledKey = "trv.mcpServerEnabled";
    static constexpr const char *portKey = "trv.mcpServerPort";
    // The handshake header's value; corvallo-mcp sends the same.
    static constexpr const char *handshakeToken = "c";
    // The header carrying this run's access token, which the server writes to
    // runTokenPath() while it listens (mode 0600, in the user's private folder).
    static constexpr const char *runTokenHeader = "x-trv-mcp-token";

    // A server over the given preferences (none: the standard ones).
    explicit TRVCommandServer(Preferences *preferences = nullptr, QObject *parent = nullptr);
    ~TRVCommandServer() override;

    // The process-wide server, made on first use.
    static TRVCommandServer &shared();

    std::optional<quint16> activePort() const { return m_activePort; }
    std::optional<QString> lastError() const { return m_lastError; }
    const QHash<QString, QDateTime> &clientsSeen() const { return m_clientsSeen; }

    // The window the tools act on when a call names none.
    AppState *mainState() const { return m_windows.mainState(); }
    void setMainState(AppState *state) { m_windows.setMainState(state); }
    // The windows the tools act on.
    const TRVToolWindows &windows() const { return m_windows; }

    // Starts the server on a later turn of the event loop when the preference
    // turns it on and it is off; returns at once.
    void startIfEnabled();
    // Binds the first free candidate port; a failure ends in lastError and a log line.
    void start();
    // Stops listening; connections already accepted get "Local automation is off.".
    void stop();

    // This run's access token while the server listens; empty otherwise.
    const QByteArray &runToken() const { return m_runToken; }
    // Where the token of the server on `port` is kept: automation-<port>.token
    // in the user's private temporary folder; empty when there is none.
    static QString runTokenPath(quint16 port);

    std::optional<quint16> preferredPort() const;
    // The preferred port, then 51700-51719, each once.
    QList<quint16> candidatePorts() const;

    // The clients whose last request lies at most `seconds` before `now`, newest first.
    QStringList clientsSeenList(const QDateTime &now, qint64 seconds) const;

    // corvallo-mcp beside the running program, when it is an executable file.
    std::optional<QString> bridgeExecutablePath() const;
    static std::optional<QString> bridgeExecutablePath(const QString &folder);
    // The MCP configuration text for the bridge found, or the placeholder.
    QString mcpConfigSnippet() const;
    static QString mcpConfigSnippet(const std::optional<QString> &bridgePath);

    // The answer to one complete request. Main thread.
    QCoro::Task<TRVCommandResponse> respond(TRVCommandRequest request);
    // The 403 answer of the first failing check, or none.
    std::optional<TRVCommandResponse> checkRequest(const TRVCommandRequest &request) const;

    // The tool table: every group's handlers (see tool_group.h).
    TRVToolTable &tools() { return *m_tools; }
    const TRVToolTable &tools() const { return *m_tools; }
    // Runs a tool on the main thread; its value, or a failure.
    QCoro::Task<QJsonValue> runTool(QString name, QJsonObject arguments);
    // The error answer's "code" and "message" for a failure of a tool.
    static QJsonObject errorObject(std::exception_ptr error);

    // Test seams.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setIdleTimeout(std::chrono::milliseconds timeout);
    void setHeadDeadline(std::chrono::milliseconds deadline);
    // Whether to serve the peer of an accepted socket (by its descriptor).
    void setPeerCheck(std::function<bool(qintptr)> check);
    // Cuts a client header to its first 80 user-perceived characters; empty gives "MCP client".
    static QString clientName(const std::optional<QString> &header);

signals:
    void activePortChanged();
    void lastErrorChanged();
    void clientsSeenChanged();
    // A request answered by the responder, by its method and status (never its content).
    void requestAnswered(const QString &method, int status);
    // A complete request handed to the responder: its method, body size and
    // the time from its first byte to its last (never its content).
    void requestRead(const QString &method, qint64 bodyBytes, qint64 readNanoseconds);

private:
    using BindResult = std::variant<quint16, QString>;
    BindResult bind(quint16 port, const std::shared_ptr<TRVCommandGate> &gate);
    void handleRequest(quint64 connection, TRVCommandRequest request);
    QCoro::Task<TRVCommandResponse> route(const TRVCommandRequest &request);
    // The answer of GET /mcp/tools.
    const TRVCommandResponse &catalogResponse() const;
    void setActivePort(std::optional<quint16> port);
    // Makes a new token and writes its file; false when the file can't be written.
    bool publishRunToken(quint16 port);
    void withdrawRunToken();
    void setLastError(std::optional<QString> error);
    Preferences &preferences() const;
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

    Preferences *m_preferences;
    std::optional<quint16> m_activePort;
    std::optional<QString> m_lastError;
    QHash<QString, QDateTime> m_clientsSeen;
    mutable TRVCommandResponse m_catalogResponse;
    TRVToolWindows m_windows;
    std::unique_ptr<TRVToolTable> m_tools;
    std::shared_ptr<TRVCommandGate> m_gate;
    QByteArray m_runToken;
    QString m_runTokenFile;
    QThread *m_thread;
    TRVCommandListener *m_listener;
    std::function<QDateTime()> m_now;
};
