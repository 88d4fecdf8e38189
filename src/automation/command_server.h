#pragma once

#include "automation/command_request.h"
#include "automation/command_response.h"
#include "transfer/connection_config.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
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

// The automation server: while on, it listens on 127.0.0.1 only and answers
// the tool catalogue and tool calls of local AI agents. Its fields live on the
// main thread; the listener and the connections live on the thread
// "trv.command.server" (see TRVCommandListener). Requests are answered on the
// main thread, where every tool runs.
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

    AppState *mainState() const;
    void setMainState(AppState *state);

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

    // The 57 core tools' catalogue entries, in catalogue order (views of the
    // one tool table, see tool_catalog_entry.h).
    QJsonArray toolCatalog() const;
    // The group tools' entries: the groups' catalogues joined in listing order.
    QJsonArray extraToolCatalogs() const;
    static QJsonArray editorToolCatalog();
    static QJsonArray findToolCatalog();
    static QJsonArray snippetToolCatalog();
    static QJsonArray assistantToolCatalog();
    static QJsonArray viewToolCatalog();
    static QJsonArray remoteToolCatalog();
    static QJsonArray accountToolCatalog();
    // The schema of a string argument with a fixed list of values.
    static QJsonObject stringEnumSchema(const QString &description, const QStringList &values);
    // The values of the snippet tools' "category", in order.
    static const QStringList &snippetCategoryNames();

    // Runs a tool on the main thread; its value, or a failure.
    QCoro::Task<QJsonValue> runTool(QString name, QJsonObject arguments);
    // What a successful call answers: the tool's value, or, for a tool that
    // writes its answer itself, the whole body {"ok":true,"result":…}.
    struct ToolAnswer {
        QJsonValue value;
        QByteArray body;
    };
    // runTool, with the body of a tool that writes its own answer; `raw`
    // holds the arguments the call left in its body (see takesRawArgument).
    QCoro::Task<ToolAnswer> answerTool(QString name, QJsonObject arguments, QList<TRVRawArgument> raw = {});
    // Whether the tool reads that argument straight from the request's body.
    static bool takesRawArgument(QStringView tool, QStringView member);
    // The tool table's row of that name (its arguments checked first), else the test group.
    QCoro::Task<QJsonValue> dispatchTool(QString name, QJsonObject arguments);
    // The error answer's "code" and "message" for a failure of a tool.
    static QJsonObject errorObject(std::exception_ptr error);

    // The 57 core tool names in dispatch order, and the group tools in group order.
    static const QStringList &coreToolNames();
    static const QStringList &groupToolNames();
    // Catalogued tools whose handlers have not landed yet; they answer
    // "failed" instead of "unknown_tool".
    static const QStringList &toolsNotYetAvailable();

    // Argument readers and lookups shared by the tool handlers.
    static QString requiredString(const QJsonObject &arguments, const QString &key, bool allowEmpty = false);
    // A JSON string, else nothing (never fails).
    static std::optional<QString> optionalString(const QJsonObject &arguments, const QString &key);
    // A whole number (wholeNumberArgument); absent or null gives nothing.
    static std::optional<qint64> optionalInt(const QJsonObject &arguments, const QString &key);
    // JSON true or false; absent or null gives nothing.
    static std::optional<bool> optionalBool(const QJsonObject &arguments, const QString &key);
    AppState *resolveWindow(const QJsonObject &arguments) const;
    // resolveWindow, for a window with a project folder (else noProject).
    AppState *projectWindow(const QJsonObject &arguments) const;
    // Fails with not_connected unless the window's session is connected.
    static void requireConnected(const AppState &window);
    static ConnectionConfig connectionArgument(const QJsonObject &arguments);
    static ProjectBookmark projectArgument(const QJsonObject &arguments, const AppState &window);
    static OpenFile tabArgument(const QJsonObject &arguments, const AppState &window);
    // A local tab's file path, or a server tab's path on the server.
    static QString tabPath(const OpenFile &tab);
    // The identifier in the 8-4-4-4-12 form (either case, no braces), else none.
    static std::optional<QUuid> parseIdentifier(const QString &text);
    // Result forms: identifiers in upper case, dates as UTC with whole seconds and "Z".
    static QString identifierText(const QUuid &id);
    static QString dateText(const QDateTime &date);

    // Window and project tools.
    QCoro::Task<QJsonValue> listWindows(QJsonObject arguments);
    QCoro::Task<QJsonValue> openProjectWindow(QJsonObject arguments);
    QCoro::Task<QJsonValue> listProjects(QJsonObject arguments);
    QCoro::Task<QJsonValue> currentProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> attachProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> openProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> forgetProject(QJsonObject arguments);
    // Connection tools.
    QCoro::Task<QJsonValue> listConnections(QJsonObject arguments);
    QCoro::Task<QJsonValue> createConnection(QJsonObject arguments);
    QCoro::Task<QJsonValue> updateConnection(QJsonObject arguments);
    QCoro::Task<QJsonValue> setConnectionPassword(QJsonObject arguments);
    QCoro::Task<QJsonValue> connectWindow(QJsonObject arguments);
    QCoro::Task<QJsonValue> connectionStatus(QJsonObject arguments);
    // Server file tools.
    QCoro::Task<QJsonValue> listRemoteFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> refreshRemote(QJsonObject arguments);
    QCoro::Task<QJsonValue> downloadRemote(QJsonObject arguments);
    // remote.download's whole answer body, written once.
    QCoro::Task<QByteArray> writeDownloadAnswer(QJsonObject arguments);
    // The body answering a download of `bytes` from `path`: the Base64 written
    // straight into it, the same bytes compactAnswerJson writes for the result.
    static QByteArray downloadAnswer(QByteArray bytes, const QString &path);
    // remote.upload and remote.createFile; `contentBase64` is that argument
    // as the body holds it, when the call left it there.
    QCoro::Task<QJsonValue> uploadRemote(QJsonObject arguments, std::optional<QByteArrayView> contentBase64);
    QCoro::Task<QJsonValue> createRemote(QJsonObject arguments, std::optional<QByteArrayView> contentBase64);
    QCoro::Task<QJsonValue> makeRemoteFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> removeRemoteFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> deleteRemoteFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> deleteRemote(QJsonObject arguments, bool isFolder);
    QCoro::Task<QJsonValue> renameRemote(QJsonObject arguments);
    // Publishing tools, the remote group.
    QCoro::Task<std::optional<QJsonValue>> dispatchRemoteTool(QString name, QJsonObject arguments);
    QCoro::Task<QJsonValue> uploadProjectTool(QJsonObject arguments);
    QCoro::Task<QJsonValue> putOrGetTool(QJsonObject arguments, bool put);
    QCoro::Task<QJsonValue> pullTool(QJsonObject arguments);
    QCoro::Task<QJsonValue> clearPHPStagingTool(QJsonObject arguments);
    // Local file tools.
    QCoro::Task<QJsonValue> listLocalFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> readFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> writeFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> createFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> createFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> renameFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> duplicateFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> moveFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> copyFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> moveOrCopyItem(QJsonObject arguments, bool move);
    QCoro::Task<QJsonValue> deleteFile(QJsonObject arguments);
    // Tab and document tools.
    enum class TabAction { select, close };
    QCoro::Task<QJsonValue> listTabs(QJsonObject arguments);
    QCoro::Task<QJsonValue> openTab(QJsonObject arguments);
    QCoro::Task<QJsonValue> actOnTab(QJsonObject arguments, TabAction action);
    QCoro::Task<QJsonValue> saveTab(QJsonObject arguments);
    QCoro::Task<QJsonValue> publishAllTabs(QJsonObject arguments);
    QCoro::Task<QJsonValue> reindentTab(QJsonObject arguments);
    QCoro::Task<QJsonValue> validateTab(QJsonObject arguments);
    // Project search tools.
    QCoro::Task<QJsonValue> findInProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> replaceInProject(QJsonObject arguments);
    // Site, preview and log tools.
    QCoro::Task<QJsonValue> getSite(QJsonObject arguments);
    QCoro::Task<QJsonValue> setSite(QJsonObject arguments);
    QCoro::Task<QJsonValue> startPreview(QJsonObject arguments);
    QCoro::Task<QJsonValue> stopPreview(QJsonObject arguments);
    QCoro::Task<QJsonValue> previewStatus(QJsonObject arguments);
    QCoro::Task<QJsonValue> openPreviewInBrowser(QJsonObject arguments);
    QCoro::Task<QJsonValue> readLog(QJsonObject arguments);
    QCoro::Task<QJsonValue> getPrefs(QJsonObject arguments);
    QCoro::Task<QJsonValue> setPrefs(QJsonObject arguments);
    // AI engine keys: stored or removed, never read back.
    QCoro::Task<QJsonValue> hasAIKey(QJsonObject arguments);
    QCoro::Task<QJsonValue> setAIKey(QJsonObject arguments);
    QCoro::Task<QJsonValue> clearAIKey(QJsonObject arguments);
    // The editor group and the find group: the value of the tool of that name,
    // none when the group has no such tool (through the installed TRVEditorTools).
    QCoro::Task<std::optional<QJsonValue>> dispatchEditorTool(QString name, QJsonObject arguments);
    QCoro::Task<std::optional<QJsonValue>> dispatchFindTool(QString name, QJsonObject arguments);
    // The view group: panels, the window's layout, the live view and the sample site.
    QCoro::Task<std::optional<QJsonValue>> dispatchViewTool(QString name, QJsonObject arguments);
    // The assistant group: assistant.send, .status, .stop and .clear.
    QCoro::Task<std::optional<QJsonValue>> dispatchAssistantTool(QString name, QJsonObject arguments);
    QCoro::Task<QJsonValue> assistantSend(QJsonObject arguments);
    QJsonObject assistantStatus(const QJsonObject &arguments);
    QJsonObject assistantStop(const QJsonObject &arguments);
    // The account group: account.status, .showAccountCard and .openSettings.
    QCoro::Task<std::optional<QJsonValue>> dispatchAccountTool(QString name, QJsonObject arguments);
    // The account state object; `refresh` true starts a profile read first.
    static QJsonObject accountStatus(const QJsonObject &arguments);
    // The snippets group: snippets.list, editor.insertSnippet and snippets.add.
    QCoro::Task<std::optional<QJsonValue>> dispatchSnippetTool(QString name, QJsonObject arguments);
    // The text over the selection of the window's active editor as one
    // undoable edit, as typing puts it; answers the editor state. Fails as the
    // editor tools do without an editable editor on screen.
    QJsonObject insertIntoActiveEditor(const QJsonObject &arguments, const QString &text) const;

    // Test seams.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    void setIdleTimeout(std::chrono::milliseconds timeout);
    void setHeadDeadline(std::chrono::milliseconds deadline);
    // Whether to serve the peer of an accepted socket (by its descriptor).
    void setPeerCheck(std::function<bool(qintptr)> check);
    using GroupHandler =
        std::function<QCoro::Task<std::optional<QJsonValue>>(const QString &name, const QJsonObject &arguments)>;
    // A group offered after the real ones.
    void setTestGroup(GroupHandler group) { m_testGroup = std::move(group); }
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
    QPointer<AppState> m_mainState;
    std::shared_ptr<TRVCommandGate> m_gate;
    QByteArray m_runToken;
    QString m_runTokenFile;
    QThread *m_thread;
    TRVCommandListener *m_listener;
    std::function<QDateTime()> m_now;
    GroupHandler m_testGroup;
};
