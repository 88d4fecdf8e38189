#include "support/scripted_http_server.h"

#include "support/test_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {

bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a word, so the status line keeps its three parts.
    default: return "Status";
    }
}

// The body of a chunked request, once all of it is there.
std::optional<QByteArray> dechunk(const QByteArray &data) {
    // `at` steps from one size line to the next. With "5\r\nhello\r\n0\r\n\r\n" the first size
    // line ends at 1, the data starts at 3 and the next size line at 10; its size is 0, and the
    // line end at 13 completes the body.
    QByteArray body;
    qsizetype at = 0;
    while (true) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0) return std::nullopt;
        bool ok = false;
        // Sizes are hexadecimal, and what follows a semicolon is a chunk extension: "1a;x=1" gives
        // 26.
        const qsizetype size = data.mid(at, lineEnd - at).split(';').first().trimmed().toLongLong(&ok, 16);
        // No value means "wait for more bytes", so an unreadable size yields an empty body
        // instead: more bytes wouldn't mend it.
        if (!ok) return QByteArray();
        at = lineEnd + 2;
        if (size == 0) return data.indexOf("\r\n", at) >= 0 ? std::optional<QByteArray>(body) : std::nullopt;
        // The 2 is the line end that follows each chunk's data.
        if (data.size() < at + size + 2) return std::nullopt;
        body += data.mid(at, size);
        at += size + 2;
    }
}

// A whole request at the front of the data, and how many bytes it took.
std::optional<std::pair<ScriptedHttpRequest, qsizetype>> parseRequest(const QByteArray &data) {
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    ScriptedHttpRequest request;
    // value() gives empty bytes for a missing part, where at() would assert on a malformed request
    // line.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    const qsizetype question = request.target.indexOf('?');
    request.path = question < 0 ? request.target : request.target.left(question);
    request.query = question < 0 ? QByteArray() : request.target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // A body still arriving is not copied at every read.
    const qsizetype length = request.header("Content-Length").toLongLong();
    const bool chunked = sameName(request.header("Transfer-Encoding"), "chunked");
    // The body starts 4 bytes past headEnd, after the blank line: with headEnd 100 and a length of
    // 20, the request is whole at 124 bytes. A missing Content-Length reads as 0, so such a
    // request is whole once its head is.
    if (!chunked && data.size() - (headEnd + 4) < length) return std::nullopt;
    const QByteArray rest = data.mid(headEnd + 4);
    if (chunked) {
        const std::optional<QByteArray> body = dechunk(rest);
        if (!body) return std::nullopt;
        request.body = *body;
        // Counts everything received as used, including anything after the last chunk.
        return std::make_pair(request, data.size());
    }
    if (rest.size() < length) return std::nullopt;
    request.body = rest.left(length);
    return std::make_pair(request, headEnd + 4 + length);
}

// A value that isn't a string becomes an empty piece, which in an array still takes its turn in
// the pauses and in closeAfterPieces.
QByteArray jsonPiece(const QJsonValue &value) {
    return value.isString() ? value.toString().toUtf8() : QByteArray();
}

} // namespace

// The first match wins. An absent header and an empty one look alike here; hasHeader() tells them
// apart.
QByteArray ScriptedHttpRequest::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers)
        if (sameName(key, name)) return value;
    return {};
}

bool ScriptedHttpRequest::hasHeader(QByteArrayView name) const {
    for (const auto &pair : headers)
        if (sameName(pair.first, name)) return true;
    return false;
}

// Adds without replacing, so a name given twice is sent twice. Returns itself for chaining.
ScriptedHttpAnswer &ScriptedHttpAnswer::header(QByteArray name, QByteArray value) {
    headers.append({std::move(name), std::move(value)});
    return *this;
}

ScriptedHttpAnswer ScriptedHttpAnswer::text(int status, QByteArray body, QByteArray contentType) {
    ScriptedHttpAnswer a;
    a.status = status;
    a.header("Content-Type", std::move(contentType));
    // An empty body becomes no pieces at all, so the connection closes right after the head.
    if (!body.isEmpty()) a.body = {std::move(body)};
    return a;
}

ScriptedHttpAnswer ScriptedHttpAnswer::json(QByteArray body, int status) {
    return text(status, std::move(body), "application/json; charset=utf-8");
}

ScriptedHttpAnswer ScriptedHttpAnswer::pieces(QList<QByteArray> pieces, std::chrono::milliseconds pause,
                                              QByteArray contentType) {
    // text() with an empty body supplies the status and Content-Type; the pieces are put in
    // afterwards.
    ScriptedHttpAnswer a = text(200, {}, std::move(contentType));
    a.body = std::move(pieces);
    a.pause = pause;
    return a;
}

ScriptedHttpAnswer ScriptedHttpAnswer::redirect(int status, QByteArray location) {
    ScriptedHttpAnswer a;
    a.status = status;
    a.header("Location", std::move(location));
    return a;
}

ScriptedHttpAnswer ScriptedHttpAnswer::silence() {
    ScriptedHttpAnswer a;
    a.hang = true;
    return a;
}

// Absent fields fall back to a plain answer: an empty object is a 200 with no body and no delay.
ScriptedHttpAnswer ScriptedHttpAnswer::fromJson(const QJsonObject &o) {
    ScriptedHttpAnswer a;
    a.status = o.value("status").toInt(200);
    const QJsonObject headers = o.value("headers").toObject();
    for (auto it = headers.begin(); it != headers.end(); ++it) a.header(it.key().toUtf8(), it.value().toString().toUtf8());
    const QJsonValue body = o.value("body");
    if (body.isArray()) {
        for (const QJsonValue &piece : body.toArray()) a.body.append(jsonPiece(piece));
    } else if (body.isString() && !body.toString().isEmpty()) {
        a.body = {jsonPiece(body)};
    }
    // Comes after "body", so it replaces that one when both are given.
    if (o.contains("bodyBase64")) a.body = {QByteArray::fromBase64(o.value("bodyBase64").toString().toLatin1())};
    // Adds the header only; the status stays the one given, or 200 without one.
    if (o.contains("redirect")) a.header("Location", o.value("redirect").toString().toUtf8());
    a.delay = std::chrono::milliseconds(o.value("delayMs").toInt());
    a.pause = std::chrono::milliseconds(o.value("pauseMs").toInt());
    // Left unset when absent, which sends every piece; 0 differs, closing after the head.
    if (o.contains("closeAfterPieces")) a.closeAfterPieces = o.value("closeAfterPieces").toInt();
    a.hang = o.value("hang").toBool();
    return a;
}

// Runs openssl in a temporary folder and loads what it wrote. Any failure stores its reason in
// m_error and returns before m_valid is set.
TestCertificateAuthority::TestCertificateAuthority() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("No temporary folder for the certificates.");
        return;
    }
    const QString d = m_dir.path();
    QFile extensions(QDir(d).filePath("server.ext"));
    // Clients match the address they dialled against subjectAltName, so the loopback address has
    // to be listed there.
    if (extensions.open(QIODevice::WriteOnly))
        extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                         "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
    extensions.close();
    // The order matters: the last step signs the second step's request with the authority made by
    // the first. -nodes leaves the keys unencrypted, so they load without a passphrase.
    const QList<QStringList> steps{
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key",
         "-out", "ca.pem", "-days", "2", "-subj", "/CN=Corvallo Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out",
         "server.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
    };
    for (const QStringList &arguments : steps) {
        QProcess openssl;
        openssl.setWorkingDirectory(d);
        // openssl complains on standard error; merging the channels brings that text into m_error.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() is also false when openssl couldn't be started or took over 30
        // seconds.
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
            m_error = QStringLiteral("openssl %1 failed: %2").arg(arguments.first(), QString::fromLocal8Bit(openssl.readAll()));
            return;
        }
    }
    const QList<QSslCertificate> ca = QSslCertificate::fromPath(caPath());
    const QList<QSslCertificate> server = QSslCertificate::fromPath(certificatePath());
    QFile key(keyPath());
    if (ca.isEmpty() || server.isEmpty() || !key.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("The certificates openssl made could not be read.");
        return;
    }
    m_ca = ca.first();
    m_certificate = server.first();
    // QSslKey has to be told the algorithm; Ec matches the keys requested above.
    m_key = QSslKey(key.readAll(), QSsl::Ec);
    m_valid = !m_key.isNull();
    if (!m_valid) m_error = QStringLiteral("The server key openssl made could not be read.");
}

// Port 0 lets the system pick a free port, so servers running side by side don't collide. A failed
// listen shows only through isListening().
ScriptedHttpServer::ScriptedHttpServer(QObject *parent) : QTcpServer(parent) { listen(QHostAddress::LocalHost, 0); }

ScriptedHttpServer::ScriptedHttpServer(const TestCertificateAuthority &authority, QObject *parent)
    : QTcpServer(parent), m_tls(Tls{authority.serverCertificate(), authority.serverKey()}) {
    listen(QHostAddress::LocalHost, 0);
}

// Returns a server even on failure: `error` is then set, and the server has neither TLS nor
// scripts, so callers check the error first.
std::unique_ptr<ScriptedHttpServer> ScriptedHttpServer::fromScript(const QJsonObject &script, QString *error) {
    std::unique_ptr<ScriptedHttpServer> server;
    const QJsonObject tls = script.value("tls").toObject();
    if (!tls.isEmpty()) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(tls.value("certificate").toString());
        QFile keyFile(tls.value("key").toString());
        if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            if (error) *error = QStringLiteral("The script's TLS certificate or key could not be read.");
            return std::make_unique<ScriptedHttpServer>();
        }
        const QByteArray keyData = keyFile.readAll();
        QSslKey key(keyData, QSsl::Ec);
        // The script doesn't name the key's algorithm, so RSA is tried when reading it as EC
        // fails.
        if (key.isNull()) key = QSslKey(keyData, QSsl::Rsa);
        // Already listening here, but connections are handled only once the event loop runs, and
        // by then m_tls is set.
        server.reset(new ScriptedHttpServer());
        server->m_tls = Tls{certificates.first(), key};
    } else {
        server = std::make_unique<ScriptedHttpServer>();
    }
    const QJsonObject paths = script.value("paths").toObject();
    for (auto it = paths.begin(); it != paths.end(); ++it) {
        // A lone answer becomes a queue of one, which answerFor() repeats without end.
        const QJsonArray answers = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
        for (const QJsonValue &answer : answers) server->script(it.key().toUtf8(), ScriptedHttpAnswer::fromJson(answer.toObject()));
    }
    if (script.contains("fallback")) {
        const ScriptedHttpAnswer fallback = ScriptedHttpAnswer::fromJson(script.value("fallback").toObject());
        server->setFallback([fallback](const ScriptedHttpRequest &) { return fallback; });
    }
    return server;
}

QString ScriptedHttpServer::base() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? "https" : "http").arg(serverPort());
}

void ScriptedHttpServer::script(const QByteArray &target, ScriptedHttpAnswer answer) {
    m_scripts[target].push_back(std::move(answer));
}

// Compares without the query: a request for "/a?x=1" is found under "/a".
QList<ScriptedHttpRequest> ScriptedHttpServer::requestsTo(QByteArrayView path) const {
    QList<ScriptedHttpRequest> found;
    for (const ScriptedHttpRequest &r : m_requests)
        if (r.path == path) found.append(r);
    return found;
}

// Sockets are set up here and not queued for nextPendingConnection().
void ScriptedHttpServer::incomingConnection(qintptr descriptor) {
    if (!m_tls) {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        accept(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(m_tls->certificate);
    configuration.setPrivateKey(m_tls->key);
    // Client certificates are not asked for.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
    // A client that refuses the certificate just drops the connection.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
    // Signals are connected before the handshake starts; readyRead then reports decrypted bytes.
    accept(socket);
    socket->startServerEncryption();
}

void ScriptedHttpServer::accept(QTcpSocket *socket) {
    ++m_open;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    // Balances the count raised above and drops a half-read request. The socket is the sender of
    // this signal, so it is deleted later, not here.
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --m_open;
        m_pending.remove(socket);
        socket->deleteLater();
    });
}

void ScriptedHttpServer::readRequest(QTcpSocket *socket) {
    // One request per connection, as "Connection: close" tells the client; later bytes are drained
    // and dropped.
    if (socket->property("answered").toBool()) {
        socket->readAll();
        return;
    }
    QByteArray &data = m_pending[socket];
    data += socket->readAll();
    const auto parsed = parseRequest(data);
    if (!parsed) return;
    const ScriptedHttpRequest request = parsed->first;
    // `data` refers into m_pending and is dead after this; `request` is a copy of its own.
    m_pending.remove(socket);
    socket->setProperty("answered", true);
    // Kept and announced before the answer is chosen, so a directly connected slot finds it in the
    // list and can still script its answer.
    m_requests.append(request);
    emit requestReceived(request);
    send(socket, answerFor(request));
}

ScriptedHttpAnswer ScriptedHttpServer::answerFor(const ScriptedHttpRequest &request) {
    // The full target goes first, so a script for "/a?x=1" beats one for "/a".
    for (const QByteArray &key : {request.target, request.path}) {
        auto it = m_scripts.find(key);
        if (it == m_scripts.end() || it->empty()) continue;
        ScriptedHttpAnswer answer = it->front();
        // The last answer stays and repeats: a queue of 500, 200 gives 500, 200, 200.
        if (it->size() > 1) it->pop_front();
        return answer;
    }
    if (m_fallback) return m_fallback(request);
    return ScriptedHttpAnswer::text(404, "No answer is scripted for this path.\n");
}

void ScriptedHttpServer::send(QTcpSocket *socket, ScriptedHttpAnswer answer) {
    // Nothing is written, and the connection stays open until the client drops it.
    if (answer.hang) return;
    // Counts all pieces, even those closeAfterPieces holds back: "abc" and "de" declare 5 bytes,
    // and closing after one piece delivers 3.
    qsizetype length = 0;
    for (const QByteArray &piece : answer.body) length += piece.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status) + "\r\n";
    // A Content-Length in the script wins over the computed one.
    bool hasLength = false;
    for (const auto &[name, value] : answer.headers) {
        head += name + ": " + value + "\r\n";
        hasLength = hasLength || sameName(name, "Content-Length");
    }
    if (!hasLength) head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += "Connection: close\r\n\r\n";

    // Lives on the socket: sends the head, then the pieces with their pauses, then closes.
    auto *sender = new QTimer(socket);
    sender->setSingleShot(true);
    // Unset means all pieces, and a number above their count is held to it.
    const int limit = std::min(answer.closeAfterPieces.value_or(int(answer.body.size())), int(answer.body.size()));
    // -1 stands for the head, 0 and up for the pieces. It sits behind a pointer because the
    // lambda's own captures are const.
    auto next = std::make_shared<int>(-1);
    connect(sender, &QTimer::timeout, socket, [socket, sender, next, head, body = answer.body, limit, pause = answer.pause] {
        if (*next < 0) {
            socket->write(head);
        } else if (*next < limit) {
            socket->write(body.at(*next));
        }
        ++*next;
        // Hands each piece to the system now, so pieces don't pile up in Qt's buffer and leave
        // together.
        socket->flush();
        if (*next >= limit) {
            socket->disconnectFromHost();
            return;
        }
        // The first piece follows the head at once, and pauses fall only between pieces: with a
        // delay of 50, a pause of 20 and three pieces, the head is due at 50 ms, the pieces at
        // about 50, 70 and 90.
        sender->start(*next == 0 ? std::chrono::milliseconds(0) : pause);
    });
    sender->start(answer.delay);
}

// Starts the program on a script file and blocks until it prints its port. An early return leaves
// m_port as it was initialised.
ScriptedHttpServerProcess::ScriptedHttpServerProcess(const QJsonObject &script) {
    const QString path = m_dir.filePath(QStringLiteral("script.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(script).toJson());
    file.close();
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(programPath(), {path});
    if (!m_process.waitForStarted(10000)) return;
    const QDeadlineTimer deadline(20000);
    // The port line may arrive in parts. Short waits let the loop notice the deadline or a child
    // that has exited.
    while (!m_output.contains('\n') && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        m_output += m_process.readAllStandardOutput();
    }
    const qsizetype end = m_output.indexOf('\n');
    if (end < 0) return;
    m_port = quint16(QJsonDocument::fromJson(m_output.left(end)).object().value("port").toInt());
    // Drops the port line, leaving only request lines for requests().
    m_output.remove(0, end + 1);
}

ScriptedHttpServerProcess::~ScriptedHttpServerProcess() {
    if (m_process.state() == QProcess::NotRunning) return;
    // Asks the child to quit by SIGTERM first, and kills it if it is still there after 5 seconds.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

// m_output is never emptied here, so each call returns all requests since the start. It takes what
// has arrived and doesn't wait for more.
QList<QJsonObject> ScriptedHttpServerProcess::requests() {
    m_output += m_process.readAllStandardOutput();
    QList<QJsonObject> list;
    for (const QByteArray &line : m_output.split('\n'))
        if (!line.trimmed().isEmpty()) list.append(QJsonDocument::fromJson(line).object());
    return list;
}

QString ScriptedHttpServerProcess::programPath() {
    return QDir(testBinaryDir()).filePath(QStringLiteral("tests/scripted-http-server"));
}
