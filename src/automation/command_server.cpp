/*
 * Answers tool calls that arrive over local HTTP: the work is done on the main thread, while a
 * listener object on its own thread handles the connections. A request is queued from the listener
 * to handleRequest(), passes the checks in respond() and checkRequest(), is matched by route(),
 * and its answer is queued back to the listener. start() binds a port, writes a fresh token and
 * only then opens the gate; stop() shuts the gate before it undoes the rest. The gate is shared
 * with the listener, and start() also compares it to notice a stop that came in between.
 */
#include "automation/command_server.h"

#include "platform/command_error.h"
#include "automation/command_listener.h"
#include "automation/tool_catalog_entry.h"
#include "automation/tool_group.h"
#include "automation/tool_table.h"
#include "platform/app_paths.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"
#include "transfer/transfer_log.h"
#include "workspace/open_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TRVCommandResponse forbidden(const QString &message) {
    return TRVCommandResponse::error(403, QStringLiteral("forbidden"), message);
}

// Compares without stopping at the first difference, so the time taken tells nothing.
bool sameToken(const QByteArray &given, const QByteArray &expected) {
    // An empty expected token refuses everything, so nothing passes before publishRunToken() has
    // filled it or after withdrawRunToken(). The sizes must match because the loop reads both
    // arrays up to the size of one.
    if (expected.isEmpty() || given.size() != expected.size()) return false;
    unsigned char difference = 0;
    // A differing bit stays set through the OR: 0x61 against 0x63 gives 0x02, and no later byte
    // can take it away.
    for (qsizetype i = 0; i < given.size(); ++i) difference |= uchar(given[i]) ^ uchar(expected[i]);
    return difference == 0;
}

// Writes the bytes to a new file of mode 0600 and renames it over `path`.
bool writePrivateFile(const QString &path, const QByteArray &bytes) {
    const QByteArray target = QFile::encodeName(path);
    // The temporary file sits in the target's own folder, so rename() stays within one file system
    // and swaps it in as one step: a reader finds the old content or all of the new.
    const QByteArray temporary = target + ".new";
    ::unlink(temporary.constData());
    // O_EXCL makes the call fail when the name exists, which is why a leftover from an interrupted
    // run is unlinked just before.
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open() is narrowed by the process's umask; this sets exactly 0600 whatever
    // the umask is.
    bool ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // An interrupted write is tried again from the same offset. A short write moves the offset
        // by what was taken and the loop sends the rest; a result of 0 counts as failure, so the
        // loop can't spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += n;
    }
    // close() stands first so that the descriptor is released even when ok is already false. An
    // error it reports counts as a failed write, and the old file then stays in place.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temporary.constData(), target.constData()) == 0;
    if (!ok) ::unlink(temporary.constData());
    return ok;
}

QString jsonString(const QString &text) {
    // A one-element array's compact form is ["..."]: the string between the brackets.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts one byte off each end: ["x"] has 5 bytes, so mid(1, 3) leaves "x" with its quotes.
    // Escapes made by the JSON writer are kept.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The tool and its arguments of a call body; none when the body is not a
// JSON object with a non-empty "tool" string. Absent or null arguments count
// as an empty object; any other value that is not an object is none too, as
// the second member. (Kept out of the coroutine: temporaries in a co_await
// expression are a hazard for some compilers.)
std::optional<std::pair<QString, std::optional<QJsonObject>>> toolCall(const TRVCommandRequest &request) {
    // Text that doesn't parse gives a null document, so the object test below turns away malformed
    // JSON as well as arrays.
    const QJsonDocument document = request.json ? *request.json : QJsonDocument::fromJson(request.body);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue tool = object.value(QStringLiteral("tool"));
    if (!tool.isString() || tool.toString().isEmpty()) return std::nullopt;
    const QJsonValue arguments = object.value(QStringLiteral("arguments"));
    if (arguments.isObject()) return std::make_pair(tool.toString(), std::optional(arguments.toObject()));
    if (arguments.isUndefined() || arguments.isNull()) return std::make_pair(tool.toString(), std::optional(QJsonObject()));
    // The tool is known but the inner optional is empty, as for "arguments": [1]. route() tells
    // this apart from a missing tool and answers invalid_arguments.
    return std::make_pair(tool.toString(), std::optional<QJsonObject>());
}

QString fileOpCode(TRVFileOpError::Case kind) {
    using C = TRVFileOpError::Case;
    // There is no default, so a compiler can warn when a new case is left out. The return after
    // the switch covers a value outside the listed ones.
    switch (kind) {
    case C::outsideProject: return QStringLiteral("outside_project");
    case C::notFound: return QStringLiteral("not_found");
    case C::alreadyExists: return QStringLiteral("already_exists");
    case C::notText: return QStringLiteral("not_text");
    case C::tooLarge: return QStringLiteral("too_large");
    case C::failed: return QStringLiteral("failed");
    case C::noProject: return QStringLiteral("no_project");
    case C::notConnected: return QStringLiteral("not_connected");
    }
    return QStringLiteral("failed");
}

} // namespace

TRVCommandServer::TRVCommandServer(Preferences *preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_tools(std::make_unique<TRVToolTable>()), m_thread(new QThread(this)),
      m_listener(new TRVCommandListener) {
    for (const TRVToolGroupMaker make : toolGroupMakers()) m_tools->addGroup(make(m_windows));
    m_thread->setObjectName(QStringLiteral("trv.command.server"));
    // The listener is created without a parent because Qt doesn't move an object that has one to
    // another thread. Its deletion is therefore tied to the thread's finished signal below.
    m_listener->moveToThread(m_thread);
    // This hook and onRequest are both set before the thread starts, so the listener's thread
    // finds them filled and they need no lock.
    m_listener->keepsRaw = &TRVToolCatalog::takesRawArgument;
    connect(m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    // The queued call carries the request over to this object's thread. With the server as its
    // context, a call still waiting when the server is destroyed is dropped.
    m_listener->onRequest = [this](quint64 connection, TRVCommandRequest request) {
        QMetaObject::invokeMethod(
            this, [this, connection, request = std::move(request)]() mutable {
                handleRequest(connection, std::move(request));
            },
            Qt::QueuedConnection);
    };
    m_thread->start();
}

TRVCommandServer::~TRVCommandServer() {
    if (m_gate) m_gate->setOpened(false);
    withdrawRunToken();
    TRVCommandListener *listener = m_listener;
    // The blocking call is served by the listener's event loop, so it has to come before quit();
    // once that loop has ended, the call would wait forever.
    QMetaObject::invokeMethod(m_listener, [listener] { listener->close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    // The QThread is a child of this object and is deleted right after this body, and a QThread
    // must not be destroyed while it still runs.
    m_thread->wait();
}

TRVCommandServer &TRVCommandServer::shared() {
    // Belongs to the application object, so its thread ends before the process does.
    static QPointer<TRVCommandServer> instance;
    // The QPointer turns null when the application object deletes the server. That object has to
    // exist by the first call, or the server would have no parent to delete it.
    if (!instance) instance = new TRVCommandServer(nullptr, QCoreApplication::instance());
    return *instance;
}

Preferences &TRVCommandServer::preferences() const {
    return m_preferences ? *m_preferences : Preferences::standard();
}

void TRVCommandServer::setActivePort(std::optional<quint16> port) {
    // Setting the same value again emits nothing, so start() and stop() can call this freely. The
    // signal goes out after the new value is stored, so a slot reads the new one.
    if (m_activePort == port) return;
    m_activePort = port;
    emit activePortChanged();
}

void TRVCommandServer::setLastError(std::optional<QString> error) {
    if (m_lastError == error) return;
    m_lastError = std::move(error);
    emit lastErrorChanged();
}

void TRVCommandServer::setIdleTimeout(std::chrono::milliseconds timeout) {
    TRVCommandListener *listener = m_listener;
    const int ms = int(timeout.count());
    // Blocking, so the new timeout is in place on return. Such a call would deadlock if made from
    // the listener's own thread; the same holds for the other blocking calls here.
    QMetaObject::invokeMethod(m_listener, [listener, ms] { listener->setIdleTimeout(ms); },
                              Qt::BlockingQueuedConnection);
}

void TRVCommandServer::setHeadDeadline(std::chrono::milliseconds deadline) {
    TRVCommandListener *listener = m_listener;
    const int ms = int(deadline.count());
    QMetaObject::invokeMethod(m_listener, [listener, ms] { listener->setHeadDeadline(ms); },
                              Qt::BlockingQueuedConnection);
}

void TRVCommandServer::setPeerCheck(std::function<bool(qintptr)> check) {
    TRVCommandListener *listener = m_listener;
    QMetaObject::invokeMethod(
        m_listener, [listener, check = std::move(check)]() mutable { listener->setPeerCheck(std::move(check)); },
        Qt::BlockingQueuedConnection);
}

// MARK: lifecycle

QString TRVCommandServer::runTokenPath(quint16 port) {
    const QString folder = appTempFolder();
    if (folder.isEmpty()) return {};
    // Port 5000, for example, gives "automation-5000.token". The port in the name keeps servers on
    // different ports from overwriting each other's file.
    return QDir(folder).filePath(QStringLiteral("automation-%1.token").arg(port));
}

bool TRVCommandServer::publishRunToken(quint16 port) {
    // Only one token file is remembered, so the earlier one is removed before its path is
    // replaced; otherwise it would stay on disk.
    withdrawRunToken();
    // Eight words of 32 bits make 32 random bytes, which toHex() turns into 64 characters that fit
    // in a header as they are.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray token =
        QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof words)).toHex();
    const QString path = runTokenPath(port);
    if (path.isEmpty() || !writePrivateFile(path, token)) return false;
    // The members are filled only once the file is written. After a failure m_runToken stays
    // empty, and sameToken() refuses every request against an empty token.
    m_runToken = token;
    m_runTokenFile = path;
    return true;
}

void TRVCommandServer::withdrawRunToken() {
    // Does nothing when no token is out, so the failure path of start(), stop() and the destructor
    // can all call it without checking.
    if (!m_runTokenFile.isEmpty()) QFile::remove(m_runTokenFile);
    m_runTokenFile.clear();
    m_runToken.clear();
}

std::optional<quint16> TRVCommandServer::preferredPort() const {
    const qint64 port = preferences().integerValue(QString::fromLatin1(portKey)).value_or(0);
    // The range is tested before narrowing: 70000 cast to 16 bits would pass as port 4464. An
    // unset preference reads as 0 and falls out here too.
    if (port < 1024 || port > 65535) return std::nullopt;
    return quint16(port);
}

QList<quint16> TRVCommandServer::candidatePorts() const {
    QList<quint16> ports;
    // The remembered port is tried first, then the fixed range without repeating it. If it is
    // firstPort + 1, the order is firstPort + 1, firstPort, firstPort + 2 and so on.
    if (auto preferred = preferredPort()) ports.append(*preferred);
    for (int i = 0; i < portCount; ++i) {
        const quint16 port = quint16(firstPort + i);
        if (!ports.contains(port)) ports.append(port);
    }
    return ports;
}

void TRVCommandServer::startIfEnabled() {
    if (!preferences().boolValue(QString::fromLatin1(enabledKey)).value_or(false) || m_activePort) return;
    // Queued, so binding, which blocks this thread, starts only after the caller has returned to
    // the event loop. If two starts are queued, the second finds m_activePort set and returns.
    QMetaObject::invokeMethod(this, &TRVCommandServer::start, Qt::QueuedConnection);
}

TRVCommandServer::BindResult TRVCommandServer::bind(quint16 port, const std::shared_ptr<TRVCommandGate> &gate) {
    BindResult result;
    TRVCommandListener *listener = m_listener;
    // The lambda writes to a local through a reference. That holds only because the call blocks
    // until the lambda has run; a plain queued call would write to a dead variable.
    QMetaObject::invokeMethod(
        m_listener, [&result, listener, port, gate] { result = listener->bind(port, gate); },
        Qt::BlockingQueuedConnection);
    return result;
}

void TRVCommandServer::start() {
    if (m_activePort) return;
    setLastError(std::nullopt);
    auto gate = std::make_shared<TRVCommandGate>();
    // The local pointer keeps this gate alive even if m_gate is reset meanwhile, so the comparison
    // after the loop is between two live objects.
    m_gate = gate;

    std::optional<quint16> bound;
    QString failure;
    const QList<quint16> candidates = candidatePorts();
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        const BindResult result = bind(candidates[i], gate);
        if (const quint16 *port = std::get_if<quint16>(&result)) {
            bound = *port;
            break;
        }
        const QString detail = std::get<QString>(result);
        // A busy port is the one failure that moves on to the next candidate. Another error ends
        // the loop at once, with its detail in the message.
        if (detail == QLatin1String("port-in-use")) {
            if (i + 1 == candidates.size())
                failure = QStringLiteral("No free port between %1 and %2.").arg(firstPort).arg(firstPort + portCount - 1);
            continue;
        }
        failure = QStringLiteral("The command server didn't start: ") + detail;
        break;
    }
    // A stop while binding replaced the gate: the start was cancelled.
    if (bound && m_gate != gate) {
        // Emptying bound skips the token step and leads to the shared failure path, where stop()
        // closes the listener again.
        bound.reset();
        failure = QStringLiteral("The command server didn't start: cancelled");
    }
    // The token is on disk before the first request can be served.
    if (bound && !publishRunToken(*bound)) {
        bound.reset();
        failure = QStringLiteral("The command server didn't start: its access token couldn't be written.");
    }
    if (bound) {
        // The port that worked is stored, so preferredPort() offers it first at the next start and
        // clients are likely to find the server where it was.
        preferences().setInteger(QString::fromLatin1(portKey), *bound);
        setActivePort(*bound);
        // The gate opens last, when the token and the active port are both set; respond() refuses
        // requests while m_activePort is empty.
        gate->setOpened(true);
        TransferLog::shared().append(QStringLiteral("Command server listening on 127.0.0.1:") +
                                     QString::number(*bound));
        return;
    }
    // No active port has been set at this point, so stop() releases the gate and the listener
    // without logging that a server stopped.
    stop();
    setLastError(failure);
    TransferLog::shared().append(QStringLiteral("✗ command server: ") + failure);
}

void TRVCommandServer::stop() {
    if (m_gate) {
        // The listener may hold its own share of the gate, so it is shut before this side lets go
        // of it. The reset is what a start in progress notices.
        m_gate->setOpened(false);
        m_gate.reset();
    }
    TRVCommandListener *listener = m_listener;
    // Runs even when nothing was bound, since a failed start ends here too. It blocks, so the
    // listener's close() has finished before the token is withdrawn.
    QMetaObject::invokeMethod(m_listener, [listener] { listener->close(); }, Qt::BlockingQueuedConnection);
    withdrawRunToken();
    if (m_activePort) {
        TransferLog::shared().append(QStringLiteral("Command server stopped"));
        setActivePort(std::nullopt);
    }
    if (!m_clientsSeen.isEmpty()) {
        m_clientsSeen.clear();
        emit clientsSeenChanged();
    }
}

// MARK: clients, bridge

QString TRVCommandServer::clientName(const std::optional<QString> &header) {
    if (!header || header->isEmpty()) return QStringLiteral("MCP client");
    // Counts what a reader sees as characters, not UTF-16 units: a flag emoji takes four units but
    // counts as one, and a cut can't split it. A name of 100 plain letters keeps its first 80.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *header);
    int count = 0;
    qsizetype end = 0;
    while (count < 80 && finder.toNextBoundary() >= 0) {
        end = finder.position();
        ++count;
    }
    return header->left(end);
}

QStringList TRVCommandServer::clientsSeenList(const QDateTime &now, qint64 seconds) const {
    QList<std::pair<QDateTime, QString>> kept;
    // The limit is inclusive: for 60 seconds an entry 60000 ms old is kept and one of 60001 ms is
    // left out. A time later than now gives a negative age and is kept.
    for (auto it = m_clientsSeen.begin(); it != m_clientsSeen.end(); ++it)
        if (it.value().msecsTo(now) <= seconds * 1000) kept.append({it.value(), it.key()});
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        // Newest first; clients seen at the same millisecond are ordered by name, so the list
        // doesn't depend on how the container orders them.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList names;
    for (const auto &entry : kept) names.append(entry.second);
    return names;
}

std::optional<QString> TRVCommandServer::bridgeExecutablePath(const QString &folder) {
    const QFileInfo info(QDir(folder).filePath(QStringLiteral("corvallo-mcp")));
    // A folder usually has its execute bit set as well, so isExecutable() alone would accept one
    // with this name.
    if (!info.isFile() || !info.isExecutable()) return std::nullopt;
    return info.absoluteFilePath();
}

std::optional<QString> TRVCommandServer::bridgeExecutablePath() const {
    return bridgeExecutablePath(QCoreApplication::applicationDirPath());
}

QString TRVCommandServer::mcpConfigSnippet(const std::optional<QString> &bridgePath) {
    // A real path goes through jsonString(), which adds the quotes and escapes any quote or
    // backslash in it. The fallback text brings its own quotes, so both fit after "command"
    // unchanged.
    const QString command = bridgePath ? jsonString(*bridgePath)
                                       : QStringLiteral("\"<path to corvallo-mcp>\"");
    return QStringList{QStringLiteral("{"),
                       QStringLiteral("  \"mcpServers\": {"),
                       QStringLiteral("    \"corvallo\": {"),
                       QStringLiteral("      \"command\": ") + command,
                       QStringLiteral("    }"),
                       QStringLiteral("  }"),
                       QStringLiteral("}")}
        .join(u'\n');
}

QString TRVCommandServer::mcpConfigSnippet() const { return mcpConfigSnippet(bridgeExecutablePath()); }

// MARK: requests

QCoro::Task<QJsonValue> TRVCommandServer::runTool(QString name, QJsonObject arguments) {
    // Requests are answered on the main thread already; the tool runs there too.
    Q_ASSERT(QThread::currentThread() == thread());
    co_return co_await m_tools->call(std::move(name), std::move(arguments));
}

QJsonObject TRVCommandServer::errorObject(std::exception_ptr error) {
    auto make = [](const QString &code, const QString &message) {
        return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    };
    try {
        // Rethrowing lets the catch clauses sort the error by type. The specific ones must stay
        // ahead of std::exception, which would otherwise take types derived from it and lose their
        // code. The pointer must not be null.
        std::rethrow_exception(error);
    } catch (const TRVCommandError &e) {
        return make(e.code(), e.message());
    } catch (const TRVFileOpError &e) {
        const QString text = e.userText();
        return make(fileOpCode(e.kind()), text.isEmpty() ? QString::fromUtf8(e.what()) : text);
    } catch (const std::exception &e) {
        return make(QStringLiteral("failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        return make(QStringLiteral("failed"), QStringLiteral("The tool failed for an unknown reason."));
    }
}

void TRVCommandServer::handleRequest(quint64 connection, TRVCommandRequest request) {
    emit requestRead(request.method, request.body.size(), request.readNanoseconds);
    // The tool may suspend for a while and the server may be destroyed meanwhile; this pointer
    // then reads null, where a captured this would dangle.
    QPointer<TRVCommandServer> self(this);
    startDetached([self, connection, request = std::move(request)]() mutable -> QCoro::Task<> {
        // Copied out now because the request is moved into respond() and is no longer usable here
        // afterwards.
        const QString method = request.method;
        // Held until the answer goes to the server thread, where they are let
        // go: freeing a large body would stall the main thread. The body also
        // keeps the raw arguments' text alive while the tool runs.
        std::optional<QJsonDocument> json = request.json;
        QByteArray body = request.body;
        const TRVCommandResponse response = co_await self->respond(std::move(request));
        // With the server gone its listener is going too, so there is nobody left to send the
        // answer through.
        if (!self) co_return;
        emit self->requestAnswered(method, response.status);
        // The head and the body go out one after the other: a large body is not copied behind its head.
        const bool prebuilt = !response.wire.isEmpty();
        // A prebuilt answer carries its body inside wire, so it travels as the head with an empty
        // second part. Sending response.body as well would put the body on the connection twice.
        QByteArray head = prebuilt ? response.wire : response.serialized();
        QByteArray answer = prebuilt ? QByteArray() : response.body;
        TRVCommandListener *listener = self->m_listener;
        // json and body aren't used in the lambda; the capture alone is what moves them to the
        // listener's thread. Dropping them from it would free them on this thread.
        QMetaObject::invokeMethod(
            listener,
            [listener, connection, head = std::move(head), answer = std::move(answer), json = std::move(json),
             body = std::move(body)] { listener->send(connection, head, answer); },
            Qt::QueuedConnection);
    });
}

std::optional<TRVCommandResponse> TRVCommandServer::checkRequest(const TRVCommandRequest &request) const {
    // Browsers add these headers themselves. Their presence is enough, whatever the value, and the
    // names are in lower case because the header table is keyed that way.
    for (const char *name : {"origin", "sec-fetch-site", "sec-fetch-mode"}) {
        if (request.headers.contains(QString::fromLatin1(name)))
            return forbidden(QStringLiteral("Requests coming from a web page aren't accepted (") +
                             QString::fromLatin1(name) + QStringLiteral(" header present)."));
    }
    if (request.header(QStringLiteral("x-trv-mcp")) != QString::fromLatin1(handshakeToken))
        return forbidden(QStringLiteral("Missing the x-trv-mcp: ") + QString::fromLatin1(handshakeToken) +
                         QStringLiteral(" header."));
    // A missing header becomes an empty string, which sameToken() refuses. The token consists of
    // hex digits, so Latin-1 loses nothing of a right one.
    if (!sameToken(request.header(QString::fromLatin1(runTokenHeader)).value_or(QString()).toLatin1(), m_runToken))
        return forbidden(QStringLiteral("The x-trv-mcp-token header is missing or wrong."));
    // Compared by prefix and in lower case, so "Application/JSON; charset=utf-8" passes. Other
    // methods skip this test, as route() reads a body only for POST.
    if (request.method == QLatin1String("POST") &&
        !request.header(QStringLiteral("content-type"))
             .value_or(QString())
             .toLower()
             .startsWith(QLatin1String("application/json")))
        return forbidden(QStringLiteral("The body must be sent as Content-Type: application/json."));
    return std::nullopt;
}

// The request is taken by value so that it lives in this coroutine's frame: route() works on a
// reference to it, which has to last while a tool is suspended.
QCoro::Task<TRVCommandResponse> TRVCommandServer::respond(TRVCommandRequest request) {
    // A request already queued when stop() ran still arrives here afterwards, and is turned away
    // at this point.
    if (!m_activePort) co_return forbidden(QStringLiteral("Local automation is off."));
    // Only requests addressed to this server by name: a page that rebinds its
    // own host name to 127.0.0.1 sends its own name here.
    if (auto host = request.header(QStringLiteral("host"))) {
        const QString port = QString::number(*m_activePort);
        // Host names don't depend on case, but the port has to be there: with port 5000,
        // "LocalHost:5000" passes and plain "localhost" doesn't.
        const QString lower = host->toLower();
        if (lower != QStringLiteral("127.0.0.1:") + port && lower != QStringLiteral("localhost:") + port)
            co_return forbidden(QStringLiteral("Requests must be addressed to 127.0.0.1:%1 or localhost:%1.").arg(port));
    }
    if (auto refusal = checkRequest(request)) co_return *refusal;

    // Recorded only after the checks, so a refused request leaves no trace in the list. A name
    // seen before just gets its time renewed.
    m_clientsSeen.insert(clientName(request.header(QStringLiteral("x-trv-mcp-client"))), now());
    emit clientsSeenChanged();

    co_return co_await route(request);
}

// An empty wire means the answer isn't built yet; prebuilt() fills it with at least the head, so
// the listing is put together only on the first request.
const TRVCommandResponse &TRVCommandServer::catalogResponse() const {
    // The catalogue is fixed while the app runs: its answer is built once.
    if (m_catalogResponse.wire.isEmpty())
        m_catalogResponse = TRVCommandResponse::prebuilt(
            TRVCommandResponse::json(200, QJsonObject{{QStringLiteral("tools"), TRVToolCatalog::listing()}}));
    return m_catalogResponse;
}

QCoro::Task<TRVCommandResponse> TRVCommandServer::route(const TRVCommandRequest &request) {
    const bool get = request.method == QLatin1String("GET");
    const bool post = request.method == QLatin1String("POST");
    if (get && request.path == QLatin1String("/mcp/tools")) co_return catalogResponse();
    if (post && request.path == QLatin1String("/mcp/call")) {
        // From here on a failure is told inside the JSON with status 200 and "ok": false. Statuses
        // of 400 and up are left to refused requests and unmatched routes.
        std::optional<std::pair<QString, std::optional<QJsonObject>>> call = toolCall(request);
        if (!call)
            co_return TRVCommandResponse::error(200, QStringLiteral("bad_request"),
                                                QStringLiteral("The body must be a JSON object with a \"tool\" field."));
        // Nothing runs without its arguments.
        if (!call->second)
            co_return TRVCommandResponse::error(200, QStringLiteral("invalid_arguments"),
                                                QStringLiteral("\"arguments\" must be an object."));
        QJsonObject answer;
        // A copy is kept because the call's own arguments are moved into the tool table, while the
        // error path below still needs them to shorten the message.
        const QJsonObject arguments = *call->second;
        try {
            TRVToolTable::Answer result =
                co_await m_tools->answer(std::move(call->first), std::move(*call->second), request.rawArguments);
            // The table hands back either finished JSON text, which goes out as it is and so must
            // already be the whole answer, or a value that is wrapped below.
            if (!result.body.isEmpty()) co_return TRVCommandResponse::written(200, std::move(result.body));
            answer = QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("result"), result.value}};
        } catch (...) {
            QJsonObject error = errorObject(std::current_exception());
            // An error quotes at most the start of a long argument.
            error.insert(QStringLiteral("message"),
                         withArgumentExcerpts(error.value(QStringLiteral("message")).toString(), arguments));
            answer = QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
        }
        co_return TRVCommandResponse::json(200, answer);
    }
    // A known method on an unmatched path gives 404, so POST to /mcp/tools ends here. Another
    // method, such as DELETE, gets 405 whatever its path.
    if (get || post) co_return TRVCommandResponse::error(404, QStringLiteral("not_found"), QStringLiteral("Unknown route."));
    co_return TRVCommandResponse::error(405, QStringLiteral("not_allowed"), QStringLiteral("Method not allowed."));
}
