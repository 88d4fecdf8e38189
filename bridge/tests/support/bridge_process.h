#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>

// Spins the event loop until `done` holds or the time is up; returns `done()`.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Writes the application's preferences file with trv.mcpServerPort under
// `configHome` (the folder XDG_CONFIG_HOME names); `tagged` is the stored
// entry, e.g. {"type": "integer", "value": 51700}.
void writePreferencePort(const QString &configHome, const QJsonObject &tagged);
void writePreferencePort(const QString &configHome, int port);

// The real corvallo-mcp binary as a child process, with a private
// XDG_CONFIG_HOME and neither TRV_MCP_PORT nor TRV_MCP_DEBUG unless set.
class BridgeProcess {
public:
    BridgeProcess();
    ~BridgeProcess();

    QString configHome() const { return m_config.path(); }
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    void setPort(quint16 port) { setEnv(QStringLiteral("TRV_MCP_PORT"), QString::number(port)); }
    void setDebug() { setEnv(QStringLiteral("TRV_MCP_DEBUG"), QStringLiteral("1")); }

    bool start();
    // Writes raw bytes to the bridge's standard input.
    void write(const QByteArray &bytes);
    // Writes one compact JSON message and a line feed.
    void send(const QJsonObject &message);
    void closeInput();
    // Starts the bridge with a standard output whose reading end is closed,
    // so every write fails with a broken pipe.
    void breakOutput();
    // Starts the bridge with its standard input in non-blocking mode.
    void makeInputNonBlocking();

    // Waits for a response with this id (compared as JSON values).
    std::optional<QJsonObject> waitForResponse(const QJsonValue &id,
                                               std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Sends a request and waits for its response.
    std::optional<QJsonObject> call(const QJsonObject &request,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Closes standard input and waits for the process to end; true when it
    // ended by itself with status 0.
    bool finish(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Every line written to standard output so far, and their parsed objects.
    const QList<QByteArray> &outputLines() const { return m_lines; }
    QList<QJsonObject> responses() const;
    // A failure message for the first output line that is not exactly one
    // JSON-RPC 2.0 response; empty when every line is one.
    QString checkOutputIsJsonRpc() const;
    QByteArray standardError();

    QProcess &process() { return m_process; }

private:
    void readOutput();

    QTemporaryDir m_config;
    QProcessEnvironment m_env;
    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
    QByteArray m_stderr;
};

// A tools/call request for `tool` with `arguments`.
QJsonObject toolCall(const QJsonValue &id, const QString &tool, const QJsonObject &arguments = {});
// The text and error flag of a tools/call result.
QString toolText(const QJsonObject &response);
bool toolIsError(const QJsonObject &response);
