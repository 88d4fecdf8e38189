/*
 * Starts a program as a child process, sends it JSON messages one per line, and cuts its standard
 * output into lines that the waiting and checking methods read. Environment changes and the child
 * modifiers must come before start(). Output arrives through a QProcess signal, which waitUntil()
 * lets in by running an event loop. finish() closes the input, waits for the exit and takes in the
 * last bytes, so checks made after it see the final line too.
 */
#include "bridge_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QEventLoop>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    // The condition is tested before the deadline, so a limit of zero still gets one look.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Block in an event loop for a short tick, then look again.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void writePreferencePort(const QString &configHome, const QJsonObject &tagged) {
    QDir(configHome).mkpath(QStringLiteral("Ferrowick"));
    QFile file(configHome + QStringLiteral("/Ferrowick/preferences.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    // Port 51700 gives
    // {"format":1,"values":{"trv.mcpServerPort":{"type":"integer","value":51700}}}. The entry is
    // stored as passed in, so a caller can also write one of another type.
    const QJsonObject root{{"format", 1}, {"values", QJsonObject{{"trv.mcpServerPort", tagged}}}};
    file.write(QJsonDocument(root).toJson());
}

void writePreferencePort(const QString &configHome, int port) {
    writePreferencePort(configHome, QJsonObject{{"type", "integer"}, {"value", port}});
}

BridgeProcess::BridgeProcess() : m_env(QProcessEnvironment::systemEnvironment()) {
    m_env.remove(QStringLiteral("TRV_MCP_PORT"));
    m_env.remove(QStringLiteral("TRV_MCP_DEBUG"));
    m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
}

BridgeProcess::~BridgeProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

bool BridgeProcess::start() {
    // The environment is handed over here, so a later setEnv() does not reach the running child.
    m_process.setProcessEnvironment(m_env);
    m_process.start(QStringLiteral(CORVALLO_MCP_BINARY), {});
    return m_process.waitForStarted(5000);
}

void BridgeProcess::write(const QByteArray &bytes) {
    m_process.write(bytes);
    m_process.waitForBytesWritten(5000);
}

void BridgeProcess::send(const QJsonObject &message) {
    // Compact JSON escapes line breaks inside strings, so the added line feed is the only one and
    // ends the message.
    write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
}

void BridgeProcess::breakOutput() {
    // Runs in the child before the program is loaded. The pipe is made there, so closing its
    // reading end leaves no reader at all. QProcess holds one modifier: this and
    // makeInputNonBlocking() replace each other.
    m_process.setChildProcessModifier([] {
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::close(fds[0]);
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
    });
}

void BridgeProcess::makeInputNonBlocking() {
    m_process.setChildProcessModifier([] {
        const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
        // The flags already set are kept; a failed F_GETFL gives a negative value that must not be
        // written back.
        if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
    });
}

void BridgeProcess::closeInput() { m_process.closeWriteChannel(); }

void BridgeProcess::readOutput() {
    // A read can end in mid-line. "ab\ncd" yields the line "ab" and keeps "cd", which a later
    // "e\n" completes to "cde".
    m_pending += m_process.readAllStandardOutput();
    qsizetype lf;
    while ((lf = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(m_pending.left(lf));
        m_pending.remove(0, lf + 1);
    }
}

QList<QJsonObject> BridgeProcess::responses() const {
    QList<QJsonObject> out;
    // A line that is no JSON object becomes an empty one, so positions match outputLines().
    for (const QByteArray &line : m_lines) out.append(QJsonDocument::fromJson(line).object());
    return out;
}

std::optional<QJsonObject> BridgeProcess::waitForResponse(const QJsonValue &id, std::chrono::milliseconds limit) {
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (const QJsonObject &response : responses()) {
                // Without the contains() test, a request lacking an id would match any line
                // lacking one. The first match wins, so a reused id finds the older response.
                if (response.contains(QStringLiteral("id")) && response.value(QStringLiteral("id")) == id) {
                    found = response;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

std::optional<QJsonObject> BridgeProcess::call(const QJsonObject &request, std::chrono::milliseconds limit) {
    send(request);
    return waitForResponse(request.value(QStringLiteral("id")), limit);
}

bool BridgeProcess::finish(std::chrono::milliseconds limit) {
    closeInput();
    const bool ended = waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, limit);
    // Collects what was still unread at the exit; an unfinished last line is then kept as a line,
    // so the output check sees it.
    readOutput();
    if (!m_pending.isEmpty()) m_lines.append(std::exchange(m_pending, {}));
    return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}

QString BridgeProcess::checkOutputIsJsonRpc() const {
    for (const QByteArray &line : m_lines) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        const QJsonObject o = doc.object();
        // Comparing the two flags with != demands exactly one of result and error.
        const bool ok = error.error == QJsonParseError::NoError && doc.isObject() &&
                        o.value(QStringLiteral("jsonrpc")) == QStringLiteral("2.0") && o.contains(QStringLiteral("id")) &&
                        (o.contains(QStringLiteral("result")) != o.contains(QStringLiteral("error")));
        if (!ok) return QStringLiteral("not a JSON-RPC response: ") + QString::fromUtf8(line);
    }
    return {};
}

QByteArray BridgeProcess::standardError() {
    // Reading drains the channel, so the text is gathered here and each call returns all of it so
    // far.
    m_stderr += m_process.readAllStandardError();
    return m_stderr;
}

QJsonObject toolCall(const QJsonValue &id, const QString &tool, const QJsonObject &arguments) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
}

QString toolText(const QJsonObject &response) {
    // A missing level reads as undefined, so a response without this text gives an empty string.
    return response.value("result")["content"][0]["text"].toString();
}

bool toolIsError(const QJsonObject &response) { return response.value("result")["isError"].toBool(); }
