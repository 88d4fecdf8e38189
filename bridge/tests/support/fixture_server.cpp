/*
 * Serves HTTP on the loopback address, keeps a record of what it was asked, and lets a handler
 * function decide each reply. listen() binds a port and writes a token file named after it.
 * onConnection() gives each socket a buffer, onData() fills it until one request is complete, and
 * respond() carries out the reply, at once or after a delay. The buffer table doubles as the list
 * of open connections, so each path that drops a socket must also take it out of there.
 */
#include "fixture_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <unistd.h>

namespace {

// Both ends belong to the range, which makes 20 ports.
constexpr int kFirstFallbackPort = 51700;
constexpr int kLastFallbackPort = 51719;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// The HTTP status is separate from the error code: the handler also sends this envelope with
// status 200.
FixtureReply errorEnvelope(int status, const QString &code, const QString &message) {
    return FixtureReply::json(
        status, {{"ok", false}, {"error", QJsonObject{{"code", code}, {"message", message}}}});
}

} // namespace

FixtureReply FixtureReply::json(int status, const QJsonObject &body) {
    // Mode and delay keep their defaults, an immediate normal answer, and callers may change them
    // afterwards.
    FixtureReply reply;
    reply.status = status;
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return reply;
}

QJsonObject fixtureCatalog() {
    // The list differs from what automationHandler() carries out: "files.delete" is listed but
    // answered with unknown_tool, while "text", "slow" and "respond" work unlisted.
    const QJsonArray tools{
        QJsonObject{{"name", "echo"}, {"description", "Returns its arguments."},
                    {"inputSchema", QJsonObject{{"type", "object"}}}},
        QJsonObject{{"name", "files.delete"}, {"description", "Deletes a file of the project."},
                    {"inputSchema", QJsonObject{{"type", "object"},
                                                {"properties", QJsonObject{{"path", QJsonObject{{"type", "string"}}}}}}}},
    };
    return {{"tools", tools}};
}

FixtureHandler automationHandler() {
    return [](const FixtureRequest &request) -> FixtureReply {
        // These checks come before the routing, so an unknown path without the right headers gets
        // 403, not 404.
        for (const char *header : {"origin", "sec-fetch-site", "sec-fetch-mode"})
            if (request.headers.contains(header))
                return errorEnvelope(403, "forbidden",
                                     QStringLiteral("Requests coming from a web page aren't accepted (%1 header present).")
                                         .arg(QLatin1String(header)));
        if (request.headers.value("x-trv-mcp") != "c")
            return errorEnvelope(403, "forbidden", "The X-TRV-MCP header is missing or wrong.");
        // A missing header reads as empty and would equal an empty token, hence the separate test
        // for that.
        if (request.serverToken.isEmpty() || request.headers.value("x-trv-mcp-token") != request.serverToken)
            return errorEnvelope(403, "forbidden", "The x-trv-mcp-token header is missing or wrong.");
        // Matching the start lets "application/json; charset=utf-8" through as well.
        if (request.method == "POST" && !request.headers.value("content-type").toLower().startsWith("application/json"))
            return errorEnvelope(403, "forbidden", "The body must be sent as Content-Type: application/json.");

        if (request.method == "GET" && request.path == "/mcp/tools") return FixtureReply::json(200, fixtureCatalog());
        if (request.method != "POST" || request.path != "/mcp/call")
            return errorEnvelope(404, "not_found", "Unknown route.");

        // A body that is not a JSON object turns into an empty object and so ends in the
        // bad_request reply below.
        const QJsonObject call = QJsonDocument::fromJson(request.body).object();
        const QString tool = call.value("tool").toString();
        if (tool.isEmpty())
            return errorEnvelope(200, "bad_request", "The body must be a JSON object with a \"tool\" field.");
        const QJsonObject arguments = call.value("arguments").toObject();

        if (tool == "echo") return FixtureReply::json(200, {{"ok", true}, {"result", arguments}});
        if (tool == "text") return FixtureReply::json(200, {{"ok", true}, {"result", "a/b text"}});
        if (tool == "slow") {
            FixtureReply reply = FixtureReply::json(200, {{"ok", true}, {"result", "slow"}});
            reply.delayMs = arguments.value("delayMs").toInt();
            return reply;
        }
        if (tool == "respond") {
            FixtureReply reply;
            // The 200 applies when the status is absent or not a number.
            reply.status = arguments.value("status").toInt(200);
            reply.body = arguments.value("body").toString().toUtf8();
            reply.delayMs = arguments.value("delayMs").toInt();
            const QString mode = arguments.value("mode").toString();
            // Any other mode, "answer" and a missing one included, leaves the normal answer in
            // place.
            if (mode == "raw") reply.mode = FixtureReply::Mode::raw;
            else if (mode == "silent") reply.mode = FixtureReply::Mode::silent;
            else if (mode == "close") reply.mode = FixtureReply::Mode::closeAtOnce;
            else if (mode == "hold") reply.mode = FixtureReply::Mode::hold;
            return reply;
        }
        return errorEnvelope(200, "unknown_tool", QStringLiteral("There is no tool named \"%1\".").arg(tool));
    };
}

FixtureServer::FixtureServer(FixtureHandler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler)) {
    connect(&m_server, &QTcpServer::newConnection, this, &FixtureServer::onConnection);
}

// Closing here cuts the socket signals while the members their handlers use still exist.
FixtureServer::~FixtureServer() { close(); }

bool FixtureServer::listen(quint16 port) {
    if (port != 0) {
        // Another process may hold the port for a moment (an outgoing
        // connection's local port, say): give it a few seconds to let go.
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (m_server.listen(QHostAddress::LocalHost, port)) return publishToken();
            // Only a port in use is worth waiting for; other errors end the attempt at once.
            if (m_server.serverError() != QAbstractSocket::AddressInUseError) return false;
            // With 100 tries this blocks the thread for about 10 seconds at most.
            QThread::msleep(100);
        }
        return false;
    }
    // Keep clear of the application's fallback range, which other tests probe.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!m_server.listen(QHostAddress::LocalHost, 0)) return false;
        // Port 51705, for instance, is given back and the system is asked for another, up to 50
        // times.
        if (m_server.serverPort() < kFirstFallbackPort || m_server.serverPort() > kLastFallbackPort) return publishToken();
        m_server.close();
    }
    return false;
}

bool FixtureServer::publishToken() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With XDG_RUNTIME_DIR set the folder is Ferrowick inside it, otherwise one in the temporary
    // folder that carries the user id.
    const QString folder = runtime.isEmpty()
                               ? QDir::temp().filePath(QStringLiteral("Ferrowick-%1").arg(::geteuid()))
                               : QDir(runtime).filePath(QStringLiteral("Ferrowick"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_token = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    // The server must be listening by now, since its port names the file: port 40123 gives
    // automation-40123.token.
    m_tokenFile = QDir(folder).filePath(QStringLiteral("automation-%1.token").arg(m_server.serverPort()));
    QFile file(m_tokenFile);
    // Access is narrowed to the owner before the token is written, and the first step that fails
    // makes the result false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) && file.write(m_token) == m_token.size();
}

void FixtureServer::close() {
    m_server.close();
    if (!m_tokenFile.isEmpty()) QFile::remove(m_tokenFile);
    m_tokenFile.clear();
    const auto sockets = m_buffers.keys();
    for (QTcpSocket *socket : sockets) {
        // The signals are cut first because abort() can emit disconnected, whose handler changes
        // m_buffers and deletes the socket too. The recorded requests stay readable after closing.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_buffers.clear();
    m_held.clear();
}

int FixtureServer::countRequests(const QByteArray &method) const {
    int n = 0;
    for (const FixtureRequest &request : m_requests) n += request.method == method;
    return n;
}

int FixtureServer::openConnections() const { return static_cast<int>(m_buffers.size()); }

void FixtureServer::releaseHeld() {
    // The list is emptied before answering, so heldCount() drops to zero; a socket deleted in the
    // meantime is a null pointer and is skipped.
    const auto held = std::exchange(m_held, {});
    for (const QPointer<QTcpSocket> &socket : held)
        if (socket) respond(socket, FixtureReply::json(200, {{"ok", true}, {"result", "released"}}));
}

void FixtureServer::onConnection() {
    // One signal can stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        m_buffers.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FixtureServer::onData(QTcpSocket *socket) {
    // A request may come in pieces, so bytes collect here across calls until the blank line and
    // then the whole body are in.
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return;

    FixtureRequest request;
    // Splitting at the line feed leaves a carriage return, which trimmed() removes. "GET
    // /mcp/tools HTTP/1.1" gives the method GET and the path /mcp/tools.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    request.method = start.value(0);
    request.path = start.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0) request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const qsizetype length = request.headers.value("content-length", "0").toLongLong();
    // The 4 is the blank line's length: a head of 100 bytes and a body of 20 need 124. Until then
    // the next arrival parses the head again.
    if (buffer.size() < headEnd + 4 + length) return;
    request.body = buffer.mid(headEnd + 4, length);
    buffer.clear();
    // Each connection serves one request, and later bytes are ignored. The emptied buffer stays in
    // the table, so the connection still counts as open.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

    request.serverToken = m_token;
    // Recorded before the handler runs, so requests that are delayed, held or never answered are
    // counted too.
    m_requests.append(request);
    const FixtureReply reply = m_handler(request);
    if (reply.delayMs > 0) {
        // The client may leave during the delay; the guarded pointer turns null once the socket is
        // deleted, and the reply is dropped.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(reply.delayMs, this, [this, guard, reply] {
            if (guard) respond(guard, reply);
        });
    } else {
        respond(socket, reply);
    }
}

void FixtureServer::respond(QTcpSocket *socket, const FixtureReply &reply) {
    switch (reply.mode) {
    case FixtureReply::Mode::silent:
        return;
    case FixtureReply::Mode::hold:
        m_held.append(socket);
        return;
    case FixtureReply::Mode::closeAtOnce:
        // The entry is removed by hand because the next line cuts off the handler that would do
        // it.
        m_buffers.remove(socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        return;
    case FixtureReply::Mode::raw:
        // No header is added, so the body must bring its own status line if the client is to see
        // HTTP.
        socket->write(reply.body);
        socket->disconnectFromHost();
        return;
    case FixtureReply::Mode::answer:
        break;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    out += "Content-Type: application/json; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\nCache-Control: no-store\r\n\r\n";
    out += reply.body;
    socket->write(out);
    // Closing this way lets the queued bytes go out first, unlike abort().
    socket->disconnectFromHost();
}
