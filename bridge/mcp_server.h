#pragma once

#include "app_bridge.h"
#include "output_writer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <optional>

// The MCP side of the bridge: reads JSON-RPC lines from standard input,
// answers them on standard output, and relays tool listings and calls to
// the application.
class MCPServer : public QObject {
public:
    explicit MCPServer(QObject *parent = nullptr);

    // Reads standard input to its end, then waits at most 65 s for the
    // requests still in flight. Returns true when every one was answered.
    bool run();

    // Handles one input line (without its line feed); blank lines are dropped.
    void submitLine(const QByteArray &line);
    // Standard input has ended: finish once the lines in flight are done.
    void endOfInput();

    QCoro::Task<> handleLine(QByteArray line);

    void sendResult(const std::optional<QJsonValue> &id, const QJsonObject &result);
    void sendError(const std::optional<QJsonValue> &id, int code, const QString &message);

    static QJsonObject initializeResult(const QJsonObject &params);
    void recordClientInfo(const QJsonObject &params);
    QCoro::Task<> listTools(std::optional<QJsonValue> id);
    // `argumentsJson`, when given, is params.arguments as the client wrote
    // it, sent on to the application as it is.
    QCoro::Task<> callTool(std::optional<QJsonValue> id, QJsonObject params,
                           std::optional<QByteArrayView> argumentsJson = std::nullopt);
    static QJsonObject resultMessage(const std::optional<QJsonValue> &id, const QJsonObject &result);
    // The whole reply to a tools/call the application answered with success,
    // made from the answer's bytes; nullopt when it must be parsed instead.
    static std::optional<QByteArray> splicedSuccess(const std::optional<QJsonValue> &id, const QByteArray &answer);
    static QString resultText(const std::optional<QJsonValue> &result);
    static QJsonObject toolContent(const QString &text, bool isError);

private:
    QCoro::Task<> runLine(QByteArray line);
    void send(const QJsonObject &message);
    void lineFinished();

    AppBridge m_bridge;
    OutputWriter m_output;
    int m_inFlight = 0;
    bool m_inputEnded = false;
    bool m_allAnswered = false;
    QTimer m_drainTimer;
};

// The client label built from initialize's clientInfo: "name version",
// printable ASCII only, at most 80 characters; nothing when clientInfo has
// no usable name.
std::optional<QString> clientLabelFrom(const QJsonObject &params);
