/*
 * Serves JSON-RPC requests from standard input by relaying tool listings and tool calls to the
 * application and writing the replies to standard output. A reader thread cuts the input into
 * lines and queues them for the main thread, where each non-blank line becomes a coroutine.
 * Several can be waiting for the application at once, so replies may leave in a different order
 * from the requests. A count of lines in flight and an end-of-input flag decide together when the
 * event loop stops. They have no lock, so the code that changes them must stay on the main thread.
 */
#include "mcp_server.h"

#include "bridge_error.h"
#include "bridge_log.h"
#include "large_pages.h"
#include "line_splitter.h"
#include "raw_arguments.h"
#include "tool_reply.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include <poll.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr auto kDrainLimit = 65s; // the longest tool call (60 s) and a margin
constexpr double kCatalogTimeout = 15.0;

// The order matters: initializeResult() offers the first entry when the client asks for a version
// that isn't listed.
const QStringList &supportedProtocolVersions() {
    static const QStringList versions{QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                      QStringLiteral("2024-11-05")};
    return versions;
}

// Application error codes that callTool() turns into a JSON-RPC error; other codes become a tool
// result marked as an error.
const QStringList &toolNotFoundCodes() {
    static const QStringList codes{QStringLiteral("unknown_tool"), QStringLiteral("tool_not_found"),
                                   QStringLiteral("unknownTool"), QStringLiteral("no_such_tool")};
    return codes;
}

// An empty line counts as blank too. The carriage return is in the set because LineSplitter leaves
// it on lines that end in CR LF.
bool isBlank(const QByteArray &line) {
    for (const char c : line)
        if (c != ' ' && c != '\t' && c != '\r') return false;
    return true;
}

} // namespace

// When the drain timer fires, it leaves the event loop without setting m_allAnswered, so run()
// returns false and main() ends the process at once.
MCPServer::MCPServer(QObject *parent) : QObject(parent) {
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, [] { QCoreApplication::exit(0); });
}

bool MCPServer::run() {
    // Standard input is read on a thread of its own with blocking reads;
    // complete lines go to the main thread, where they are handled.
    std::unique_ptr<QThread> reader(QThread::create([this] {
        LineSplitter splitter;
        constexpr qsizetype readSize = 256 * 1024;
        for (;;) {
            // Read straight into the splitter's buffer: a long line is not copied.
            const ssize_t n = ::read(STDIN_FILENO, splitter.space(readSize), static_cast<size_t>(readSize));
            if (n < 0 && errno == EINTR) {
                // No bytes came, but the room taken with space() is still settled by a commit
                // before the next round asks for room again.
                splitter.commit(0);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                splitter.commit(0);
                // A non-blocking input with nothing in it yet: wait for bytes.
                pollfd pfd{STDIN_FILENO, POLLIN, 0};
                if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) break;
                continue;
            }
            // Zero is the end of the input. Other read errors end the loop the same way, so lines
            // already handed over still get their time to finish.
            if (n <= 0) break;
            QList<QByteArray> lines = splitter.commit(n);
            if (lines.isEmpty()) continue;
            // Queued calls to one object run in the order they were posted, so lines start in
            // input order and endOfInput() comes after all of them.
            QMetaObject::invokeMethod(
                this, [this, lines = std::move(lines)] {
                    for (const QByteArray &line : lines) submitLine(line);
                },
                Qt::QueuedConnection);
        }
        // The rest is submitted before endOfInput(), which would otherwise see a count of zero and
        // stop the loop with this last line unhandled. Queuing matters as well: an exit requested
        // before exec() has started would have no effect.
        QMetaObject::invokeMethod(
            this, [this, rest = splitter.takeRest()] {
                if (!rest.isEmpty()) submitLine(rest);
                endOfInput();
            },
            Qt::QueuedConnection);
    }));
    reader->setObjectName(QStringLiteral("corvallo-mcp.stdin"));
    reader->start();
    QCoreApplication::exec();
    // The thread's lambda uses `this`, so it must be over before run() returns. The exits in this
    // class follow endOfInput(), which the reader posts as its last step, so the wait is short.
    reader->wait();
    return m_allAnswered;
}

// The count goes up first because runLine() starts at once and may reach lineFinished() before it
// returns, as a ping does. The task it returns is dropped; the coroutine carries on without it.
void MCPServer::submitLine(const QByteArray &line) {
    if (isBlank(line)) return;
    ++m_inFlight;
    runLine(line);
}

// Takes the line by value, since the caller's reference may be gone once the coroutine suspends.
// Exceptions stop here so that lineFinished() still runs; without it the count would never return
// to zero and shutdown would wait for the drain timer.
QCoro::Task<> MCPServer::runLine(QByteArray line) {
    try {
        co_await handleLine(line);
    } catch (const std::exception &error) {
        if (isDebugEnabled()) logToStderr(QStringLiteral("a request failed: ") + QString::fromUtf8(error.what()));
    }
    // A long line's buffer serves the next one.
    keepLargeBuffer(std::move(line));
    lineFinished();
}

// Zero lines in flight is normal between requests, so it ends the program only after the input has
// ended. With two calls running at that point, the first to finish leaves the count at 1 and the
// second brings it to 0 and exits.
void MCPServer::lineFinished() {
    --m_inFlight;
    if (m_inputEnded && m_inFlight == 0) {
        m_allAnswered = true;
        m_drainTimer.stop();
        QCoreApplication::exit(0);
    }
}

void MCPServer::endOfInput() {
    m_inputEnded = true;
    // With nothing in flight no later lineFinished() would stop the loop, so it is stopped here.
    if (m_inFlight == 0) {
        m_allAnswered = true;
        QCoreApplication::exit(0);
        return;
    }
    m_drainTimer.start(kDrainLimit);
}

// The compact form has no line feeds of its own, which keeps each message on the one line that
// OutputWriter ends.
void MCPServer::send(const QJsonObject &message) {
    m_output.write(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QJsonObject MCPServer::resultMessage(const std::optional<QJsonValue> &id, const QJsonObject &result) {
    return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), id.value_or(QJsonValue::Null)},
            {QStringLiteral("result"), result}};
}

void MCPServer::sendResult(const std::optional<QJsonValue> &id, const QJsonObject &result) {
    send(resultMessage(id, result));
}

// Builds the reply around an empty text and lets the answer's bytes fill the gap. For id 7 the
// front part is {"id":7,"jsonrpc":"2.0","result":{"content":[{"text":" and the back part starts
// with the closing quote, then ,"type":"text". The last match is the right one even if the id is
// itself an object with an empty "text" member.
std::optional<QByteArray> MCPServer::splicedSuccess(const std::optional<QJsonValue> &id, const QByteArray &answer) {
    // The reply with an empty text, cut where the text goes: the last such
    // member, as the id comes before the result.
    const QByteArray empty =
        QJsonDocument(resultMessage(id, toolContent(QStringLiteral(""), false))).toJson(QJsonDocument::Compact);
    const qsizetype at = empty.lastIndexOf(R"("text":"")");
    if (at < 0) return std::nullopt;
    const qsizetype cut = at + 8; // after the opening quote of the text
    return splicedToolReply(answer, empty.left(cut), empty.mid(cut));
}

// For failures of the protocol itself; a tool that ran and failed is reported through
// toolContent() instead. An absent id is written as null.
void MCPServer::sendError(const std::optional<QJsonValue> &id, int code, const QString &message) {
    send({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
          {QStringLiteral("id"), id.value_or(QJsonValue::Null)},
          {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}});
}

// Checks go from the whole line inwards, and the first three failures answer with a null id
// because the id hasn't been read yet. The line is held by value: the raw arguments passed to
// callTool() may point into it, and awaiting that call keeps it alive.
QCoro::Task<> MCPServer::handleLine(QByteArray line) {
    const ParsedLine parsed = parseLine(line);
    const QJsonDocument &doc = parsed.document;
    if (parsed.error.error != QJsonParseError::NoError) {
        sendError(QJsonValue::Null, -32700, QStringLiteral("Parse error: the message is not valid JSON."));
        co_return;
    }
    if (!doc.isObject()) {
        sendError(QJsonValue::Null, -32600, QStringLiteral("Invalid Request: expected a single JSON-RPC object per line."));
        co_return;
    }
    // Readers of JSON keep different ones of two equal keys: such a line reaches nobody.
    if (const std::optional<QString> key = repeatedKey(line)) {
        sendError(QJsonValue::Null, -32600,
                  QStringLiteral("Invalid Request: the key \"%1\" appears twice in one object.").arg(key->left(200)));
        co_return;
    }
    const QJsonObject message = doc.object();
    const auto idIt = message.constFind(QStringLiteral("id"));
    // Presence of the key decides, so an id of null still makes a request. A message without an id
    // is a notification and gets no reply from here on.
    const bool isRequest = idIt != message.constEnd();
    const std::optional<QJsonValue> id = isRequest ? std::optional<QJsonValue>(idIt.value()) : std::nullopt;

    const QJsonValue methodValue = message.value(QStringLiteral("method"));
    if (!methodValue.isString()) {
        if (isRequest) sendError(id, -32600, QStringLiteral("Invalid Request: \"method\" is missing."));
        co_return;
    }
    const QString method = methodValue.toString();
    // Params that are missing or not an object become an empty object, so a tools/call then fails
    // on its missing name.
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (isDebugEnabled()) logToStderr(QStringLiteral("\u2192 ") + method);

    if (method == QLatin1String("initialize")) {
        if (!isRequest) co_return;
        recordClientInfo(params);
        sendResult(id, initializeResult(params));
    } else if (method == QLatin1String("ping")) {
        if (isRequest) sendResult(id, QJsonObject());
    } else if (method == QLatin1String("tools/list")) {
        if (isRequest) co_await listTools(id);
    } else if (method == QLatin1String("tools/call")) {
        // The arguments go on as they came, not parsed and written again.
        if (isRequest) co_await callTool(id, params, parsed.arguments ? parsed.arguments : rawToolArguments(line));
    } else if (isRequest && !method.startsWith(QLatin1String("notifications/"))) {
        sendError(id, -32601, QStringLiteral("Method not found: ") + method);
    }
}

// A supported version is echoed back; a missing, non-string or unknown one is answered with the
// first in the list.
QJsonObject MCPServer::initializeResult(const QJsonObject &params) {
    const QJsonValue asked = params.value(QStringLiteral("protocolVersion"));
    QString version = supportedProtocolVersions().first();
    if (asked.isString() && supportedProtocolVersions().contains(asked.toString())) version = asked.toString();
    return {
        {QStringLiteral("protocolVersion"), version},
        {QStringLiteral("capabilities"),
         QJsonObject{{QStringLiteral("tools"), QJsonObject{{QStringLiteral("listChanged"), false}}}}},
        {QStringLiteral("serverInfo"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("corvallo")}, {QStringLiteral("version"), QStringLiteral("0.2.0")}}},
        {QStringLiteral("instructions"),
         QStringLiteral("Tools are provided by the Corvallo app running on this computer. They are only available "
                        "while the app is open with its automation server enabled in Settings \u25B8 Automation.")},
    };
}

std::optional<QString> clientLabelFrom(const QJsonObject &params) {
    const QJsonValue info = params.value(QStringLiteral("clientInfo"));
    if (!info.isObject()) return std::nullopt;
    const QJsonValue name = info.toObject().value(QStringLiteral("name"));
    if (!name.isString() || name.toString().isEmpty()) return std::nullopt;
    QString label = name.toString();
    const QJsonValue version = info.toObject().value(QStringLiteral("version"));
    if (version.isString()) label += QLatin1Char(' ') + version.toString();

    // Printable ASCII only: the label goes into an HTTP header.
    QString printable;
    printable.reserve(80);
    for (const QChar c : label) {
        // Other characters are dropped, not replaced: "Tést" with version "1.2" becomes "Tst 1.2".
        // Line breaks go too, as they would end the header early. The limit of 80 counts the
        // characters kept.
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) continue;
        printable.append(c);
        if (printable.size() == 80) break;
    }
    return printable;
}

void MCPServer::recordClientInfo(const QJsonObject &params) {
    if (const auto label = clientLabelFrom(params)) m_bridge.storeClientLabel(*label);
}

// The catalog's "tools" array is passed on unchanged. Failures of the request and a catalog
// without that array both end in one -32603 error carrying their description.
QCoro::Task<> MCPServer::listTools(std::optional<QJsonValue> id) {
    QString failure;
    try {
        const QJsonObject answer = AppBridge::answerObject(
            co_await m_bridge.requestWithRetry(QStringLiteral("/mcp/tools"), std::nullopt, kCatalogTimeout));
        const QJsonValue tools = answer.value(QStringLiteral("tools"));
        if (!tools.isArray())
            throw BridgeError::invalidResponse(QStringLiteral("\"tools\" is missing from the catalog"));
        sendResult(id, {{QStringLiteral("tools"), tools}});
        co_return;
    } catch (const BridgeError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    sendError(id, -32603, failure);
}

// `argumentsJson` is only a view, so its bytes must outlive the awaited call. A success that can
// be spliced is written directly; other answers are parsed and sorted into result, unknown tool or
// tool error.
QCoro::Task<> MCPServer::callTool(std::optional<QJsonValue> id, QJsonObject params,
                                  std::optional<QByteArrayView> argumentsJson) {
    const QJsonValue nameValue = params.value(QStringLiteral("name"));
    if (!nameValue.isString() || nameValue.toString().isEmpty()) {
        sendError(id, -32602, QStringLiteral("Invalid params: \"name\" is missing."));
        co_return;
    }
    const QString name = nameValue.toString();
    const QJsonObject arguments = params.value(QStringLiteral("arguments")).toObject();

    QJsonObject answer;
    QString failure;
    try {
        QByteArray body;
        // The arguments are read from the line, which lives until the reply.
        if (argumentsJson) body = co_await m_bridge.callTool(AppBridge::toolCallBodyParts(name, *argumentsJson));
        else body = co_await m_bridge.callTool(name, arguments);
        // A large answer goes out from its own bytes, not parsed and written again.
        if (std::optional<QByteArray> reply = splicedSuccess(id, body)) {
            keepLargeBuffer(std::exchange(body, QByteArray()));
            // Bypasses send(), as the reply is already serialized.
            m_output.write(std::move(*reply));
            co_return;
        }
        answer = AppBridge::answerObject(body);
    } catch (const BridgeError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // Null means nothing was thrown; an exception with an empty text still counts, because
    // fromUtf8() then gives an empty string that isn't null. Unlike in listTools(), the failure
    // goes out as a tool result.
    if (!failure.isNull()) {
        sendResult(id, toolContent(failure, true));
        co_return;
    }

    // Only the boolean true counts; a missing "ok", 1 or "true" leads to the error branch below.
    if (answer.value(QStringLiteral("ok")) == QJsonValue(true)) {
        const auto resultIt = answer.constFind(QStringLiteral("result"));
        const std::optional<QJsonValue> result =
            resultIt == answer.constEnd() ? std::nullopt : std::optional<QJsonValue>(resultIt.value());
        sendResult(id, toolContent(resultText(result), false));
        co_return;
    }

    // A missing or malformed error gives an empty object, and the fallbacks below then fill in
    // both code and message.
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    const QJsonValue codeValue = error.value(QStringLiteral("code"));
    const QJsonValue messageValue = error.value(QStringLiteral("message"));
    const QString code = codeValue.isString() ? codeValue.toString() : QStringLiteral("error");
    const QString message =
        messageValue.isString() ? messageValue.toString() : QStringLiteral("Corvallo did not say what went wrong.");
    if (toolNotFoundCodes().contains(code)) {
        sendError(id, -32602, QStringLiteral("Unknown tool \"") + name + QStringLiteral("\": ") + message);
        co_return;
    }
    // Code "busy" with message "Try later." reads "Try later. [busy]".
    sendResult(id, toolContent(message + QStringLiteral(" [") + code + QLatin1Char(']'), true));
}

// Strings pass through without quotes, and no result at all still gives the client some text.
// Objects and arrays are indented, and the line feed Qt puts after them is cut off at the end.
QString MCPServer::resultText(const std::optional<QJsonValue> &result) {
    if (!result || result->isNull() || result->isUndefined()) return QStringLiteral("Done.");
    if (result->isString()) return result->toString();
    QByteArray json;
    if (result->isObject()) {
        json = QJsonDocument(result->toObject()).toJson(QJsonDocument::Indented);
    } else if (result->isArray()) {
        json = QJsonDocument(result->toArray()).toJson(QJsonDocument::Indented);
    } else {
        // A bare number or boolean: written as the sole element of an array.
        json = QJsonDocument(QJsonArray{*result}).toJson(QJsonDocument::Compact);
        // Strips the brackets: 42 was written as [42], four bytes, and the two from index 1
        // remain.
        json = json.mid(1, json.size() - 2);
    }
    while (json.endsWith('\n')) json.chop(1);
    return QString::fromUtf8(json);
}

// splicedSuccess() searches the serialized form of this object for its empty "text" member, so a
// change of shape here must keep that member the last one of its kind.
QJsonObject MCPServer::toolContent(const QString &text, bool isError) {
    return {
        {QStringLiteral("content"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}}}},
        {QStringLiteral("isError"), isError},
    };
}
