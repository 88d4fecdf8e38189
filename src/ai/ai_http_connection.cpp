/*
 * Sends one HTTP request over a fresh socket and turns the raw answer into status, headers and
 * decoded body bytes, driven by socket signals and two timers. Control runs from the checks in
 * start through connectSocket and sendRequest to readHead, which parses the head and picks how the
 * body is framed. After that the owner pulls the body with readBody, and checkEnd decides whether
 * the answer is whole. Bytes taken from the socket but not yet used wait in m_raw from m_rawPos
 * on, shared by the head and body stages. Both endings go through abort, which sets m_over before
 * the end or failure handler runs.
 */
#include "ai/ai_http_connection.h"

#include "ai/ai_network.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QSslSocket>
#include <QTcpSocket>

#include <optional>

namespace {

// What the socket buffers ahead of the reader; past it the peer waits.
constexpr qint64 kSocketBuffer = 1024 * 1024;
// A chunk-size line (with its extensions) may be no longer.
constexpr qsizetype kChunkLineLimit = 4096;

bool isHttps(const QUrl &url) { return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0; }

// A port written in the URL wins; otherwise 443 for https and 80 for anything else, which start
// has by then limited to http.
int portOf(const QUrl &url) { return url.port(isHttps(url) ? 443 : 80); }

// How the connection goes: straight, through a tunnelling proxy set on the
// socket, or to a web proxy that is asked for the whole URL.
struct Route {
    // Stays at NoProxy when webProxy is set, since the socket then connects to the proxy itself as
    // an ordinary host.
    QNetworkProxy socketProxy{QNetworkProxy::NoProxy};
    std::optional<QNetworkProxy> webProxy;
};

// The proxy the system gives for the URL, chosen as Qt's network client
// chooses it: the first that can carry the request.
std::optional<Route> routeFor(const QUrl &url) {
    const bool secure = isHttps(url);
    // The order of the list is the system's preference, so the first usable entry ends the search.
    // A caching web proxy takes plain http only; https needs an entry that can tunnel, because the
    // proxy can't read or forward an encrypted request by its URL. With no usable entry the result
    // is empty, which connectSocket reports as a failure rather than going direct.
    for (const QNetworkProxy &proxy : QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url))) {
        const bool web = proxy.type() == QNetworkProxy::HttpProxy || proxy.type() == QNetworkProxy::HttpCachingProxy;
        if (!secure && web && proxy.capabilities().testFlag(QNetworkProxy::CachingCapability)) {
            Route route;
            route.webProxy = proxy;
            return route;
        }
        if (proxy.type() == QNetworkProxy::NoProxy || proxy.type() == QNetworkProxy::DefaultProxy) return Route{};
        if (proxy.capabilities().testFlag(QNetworkProxy::TunnelingCapability)) {
            Route route;
            route.socketProxy = proxy;
            return route;
        }
    }
    return std::nullopt;
}

// A CR or LF inside a header would end its line early and let the rest be read as further headers
// or as the body.
bool sendable(QByteArrayView bytes) { return !bytes.contains('\r') && !bytes.contains('\n') && !bytes.contains('\0'); }

QByteArray hostHeader(const QUrl &url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1 && url.port() != (isHttps(url) ? 443 : 80)) host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

QByteArray AIHttpConnection::Head::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QString AIHttpConnection::headTooLargeText(qsizetype bound) {
    // The division is in whole numbers, so the default bound of 65536 bytes reads as 64 KiB and a
    // remainder is dropped.
    return QStringLiteral("The headers of the service's answer were longer than %1 KiB.").arg(bound / 1024);
}

QString AIHttpConnection::closedEarlyText() {
    return QStringLiteral("The connection closed before the whole answer had arrived.");
}

AIHttpConnection::AIHttpConnection(Request request, Limits limits, Handlers handlers)
    : m_request(std::move(request)), m_limits(limits), m_handlers(std::move(handlers)) {
    m_headTimer.setSingleShot(true);
    m_idleTimer.setSingleShot(true);
    // The timer is its own context object, so the connection to this lambda goes when the timer
    // does, as a member of this object.
    QObject::connect(&m_headTimer, &QTimer::timeout, &m_headTimer, [this] {
        if (!m_headDone)
            fail(Failure::headTimedOut, AINetwork::headTimedOutText(m_limits.headTime));
    });
    QObject::connect(&m_idleTimer, &QTimer::timeout, &m_idleTimer, [this] { fail(Failure::timedOut, AINetwork::timedOutText()); });
}

AIHttpConnection::~AIHttpConnection() {
    *m_alive = false;
    // Closes the socket without calling a handler, so an owner may destroy the exchange and hear
    // nothing more from it.
    abort();
}

void AIHttpConnection::post(std::function<void()> call) {
    // Runs the call on a later turn of the event loop, so that a handler doesn't run inside the
    // method that caused it. The idle timer serves as the context, which drops the call if this
    // object is destroyed first, and the alive flag is checked as well. A call posted before abort
    // can still run after it, which is why m_over matters in what is posted.
    QTimer::singleShot(0, &m_idleTimer, [alive = std::weak_ptr<bool>(m_alive), call = std::move(call)] {
        if (auto live = alive.lock(); live && *live) call();
    });
}

void AIHttpConnection::start() {
    // The head time counts from here, so it covers connecting, the TLS handshake and sending the
    // request too. The idle time starts here as well but is restarted whenever bytes move.
    m_headTimer.start(m_limits.headTime);
    m_idleTimer.start(m_limits.idleTime);
    for (const auto &[name, value] : m_request.headers) {
        if (!sendable(name) || !sendable(value) || name.isEmpty()) {
            // Posted, so the failure handler runs after start has returned to its caller.
            post([this] { fail(Failure::connection, QStringLiteral("The request holds a header that can't be sent.")); });
            return;
        }
    }
    const QUrl &url = m_request.url;
    if (!url.isValid() || url.host().isEmpty() ||
        (!isHttps(url) && url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)) {
        post([this] { fail(Failure::connection, QStringLiteral("The service's address isn't a web address.")); });
        return;
    }
    connectSocket();
}

void AIHttpConnection::connectSocket() {
    const QUrl &url = m_request.url;
    const std::optional<Route> route = routeFor(url);
    if (!route) {
        post([this] { fail(Failure::connection, QStringLiteral("No suitable proxy was found for the service.")); });
        return;
    }
    QSslSocket *secure = nullptr;
    if (isHttps(url)) {
        secure = new QSslSocket();
        QSslConfiguration tls = m_request.tls;
        // Only HTTP/1.1 is offered in the handshake, because parseHead and decode understand
        // nothing newer; a server that picked HTTP/2 would answer in binary frames.
        tls.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
        // Set after the request's own TLS settings are copied, so a weaker verify mode in them has
        // no effect.
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        secure->setSslConfiguration(tls);
        m_socket = secure;
    } else {
        m_socket = new QTcpSocket();
    }
    m_socket->setReadBufferSize(kSocketBuffer);
    m_socket->setProxy(route->socketProxy);
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { onReadyRead(); });
    // Bytes going out count as activity, so a large body sent slowly doesn't run into the idle
    // limit while it still moves.
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [this] {
        if (!m_over) m_idleTimer.start(m_limits.idleTime);
    });
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [this] { onDisconnected(); });
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, m_socket, [this](QAbstractSocket::SocketError error) {
        if (m_over) return;
        // The peer closing is seen by `disconnected`, which knows whether the answer was whole.
        if (error == QAbstractSocket::RemoteHostClosedError && m_socket->state() != QAbstractSocket::ConnectedState) {
            // The disconnected signal may report the same close; m_closed turns the second call of
            // onDisconnected into a no-op.
            if (m_socket->state() == QAbstractSocket::UnconnectedState) onDisconnected();
            return;
        }
        if (error == QAbstractSocket::RemoteHostClosedError) return;
        fail(Failure::connection, m_socket->errorString());
    });
    if (secure) {
        // For https the request waits for encrypted, not connected, since at connected the
        // handshake hasn't been done and nothing confidential may be written yet.
        QObject::connect(secure, &QSslSocket::encrypted, secure, [this] { sendRequest(); });
        QObject::connect(secure, &QSslSocket::sslErrors, secure, [this](const QList<QSslError> &errors) {
            if (m_over) return;
            const QString detail = errors.isEmpty() ? QString() : errors.first().errorString();
            fail(Failure::connection, QStringLiteral("The service's identity could not be verified: %1").arg(detail));
        });
        secure->connectToHostEncrypted(url.host(), quint16(portOf(url)));
    } else if (route->webProxy) {
        // Must be set before the connection is made, because sendRequest reads it to choose the
        // form of the request line and the proxy login.
        m_webProxy = route->webProxy;
        QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { sendRequest(); });
        m_socket->connectToHost(route->webProxy->hostName(), route->webProxy->port());
    } else {
        QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { sendRequest(); });
        m_socket->connectToHost(url.host(), quint16(portOf(url)));
    }
}

void AIHttpConnection::sendRequest() {
    if (m_over) return;
    const QUrl &url = m_request.url;
    QByteArray target;
    if (m_webProxy) {
        // A web proxy needs the absolute URL to know where to forward the request. User info and
        // fragment are removed, as neither belongs in a request line.
        target = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment).toEncoded();
    } else {
        target = url.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) target = "/";
        if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    }
    QByteArray out = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + hostHeader(url) + "\r\n";
    for (const auto &[name, value] : m_request.headers) out += name + ": " + value + "\r\n";
    // A POST states its length even when it is 0, so the server doesn't wait for or ask about a
    // body; a GET without a body sends no such header.
    if (!m_request.body.isEmpty() || m_request.method == "POST")
        out += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    if (m_webProxy && !m_webProxy->user().isEmpty())
        out += "Proxy-Authorization: Basic " +
               (m_webProxy->user() + u':' + m_webProxy->password()).toUtf8().toBase64() + "\r\n";
    // Asks the server to close after this answer, since the socket isn't reused for another
    // request.
    out += "Connection: close\r\n\r\n";
    out += m_request.body;
    m_socket->write(out);
}

void AIHttpConnection::onReadyRead() {
    if (m_over) return;
    m_idleTimer.start(m_limits.idleTime);
    if (!m_headDone) {
        readHead();
        return;
    }
    // New bytes may complete the chunk line that decode was waiting for, so hasBody may report the
    // buffered bytes again.
    m_stuck = false;
    if (m_handlers.body) m_handlers.body();
}

void AIHttpConnection::readHead() {
    while (!m_over && !m_headDone) {
        // Never more than one byte past the bound is taken.
        const qsizetype room = m_limits.headBytes + 1 - m_headSeen;
        // Leftovers in m_raw come before the socket's bytes; they exist here after an interim
        // answer or when onDisconnected has drained the socket.
        QByteArray bytes = rawSize() > 0 ? m_raw.mid(m_rawPos, room) : m_socket->read(room);
        if (rawSize() > 0) m_rawPos += bytes.size();
        if (bytes.isEmpty()) return;
        m_headBytes += bytes;
        m_headSeen += bytes.size();
        // The head ends at its first empty line (CR LF or LF alone).
        qsizetype end = -1;
        // Resumes at the first byte not yet scanned but looks back up to two bytes, so an empty
        // line split over two reads is still found. In "HTTP/1.1 200 OK" CR LF CR LF the last LF
        // is at index 18, with CR at 17 and LF at 16, so the head ends at 19.
        for (qsizetype i = qMax<qsizetype>(m_headScanned, 1); i < m_headBytes.size(); ++i) {
            if (m_headBytes.at(i) != '\n') continue;
            if (m_headBytes.at(i - 1) == '\n') end = i + 1;
            else if (i >= 2 && m_headBytes.at(i - 1) == '\r' && m_headBytes.at(i - 2) == '\n') end = i + 1;
            if (end != -1) break;
        }
        m_headScanned = m_headBytes.size();
        if (end == -1) {
            if (m_headSeen > m_limits.headBytes) fail(Failure::headTooLarge, headTooLargeText(m_limits.headBytes));
            continue;
        }
        // What follows the head is the body's (or the next head's) start.
        const QByteArray rest = m_headBytes.mid(end);
        // Bytes after the head don't count against its bound. The count isn't reset between heads,
        // so a run of interim answers uses up one shared allowance.
        m_headSeen -= rest.size();
        // The bytes just cut off came before whatever is still unread in m_raw, so they go in
        // front of it.
        m_raw = rest + m_raw.mid(m_rawPos);
        m_rawPos = 0;
        const QByteArray head = m_headBytes.left(end);
        m_headBytes.clear();
        m_headScanned = 0;
        if (!parseHead(head)) {
            fail(Failure::notHttp, QStringLiteral("The service's answer is not an HTTP answer."));
            return;
        }
        // An interim answer: the real one follows, within the same bounds.
        if (m_head.status >= 100 && m_head.status < 200 && m_head.status != 101) continue;
        // After 101 the connection would speak another protocol, which the body framing here can't
        // read.
        if (m_head.status == 101) {
            fail(Failure::notHttp, QStringLiteral("The service's answer is not an HTTP answer."));
            return;
        }
        m_headDone = true;
        m_headTimer.stop();
        chooseFraming();
        // Bytes that arrived along with the head may bring no further readyRead, so the body
        // handler is called for them here. The end is checked first, which lets an answer without
        // a body finish at once. The head handler may abort, hence the test of m_over after it.
        post([this] {
            if (m_handlers.head) m_handlers.head();
            if (m_over) return;
            checkEnd();
            if (!m_over && hasBody() && m_handlers.body) m_handlers.body();
        });
    }
}

bool AIHttpConnection::parseHead(QByteArrayView head) {
    // Starts afresh, so the headers of an interim answer don't mix with those of the final one.
    m_head = {};
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    bool first = true;
    for (QByteArray line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        if (first) {
            first = false;
            // "HTTP/1.1 200 OK"
            if (!line.startsWith("HTTP/1.") || line.size() < 12 || line.at(8) != ' ') return false;
            bool ok = false;
            const int status = line.mid(9, 3).toInt(&ok);
            // The code is the three characters at index 9 and must be followed by a space or the
            // line's end: "HTTP/1.1 200" passes, "HTTP/1.1 2000" doesn't.
            if (!ok || status < 100 || status > 999 || (line.size() > 12 && line.at(12) != ' ')) return false;
            m_head.status = status;
            continue;
        }
        if (line.isEmpty()) continue;
        // A folded line goes on the header before it.
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !m_head.headers.isEmpty()) {
            m_head.headers.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or with nothing before it, is skipped instead of failing the whole
        // answer.
        if (colon <= 0) continue;
        m_head.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return !first;
}

void AIHttpConnection::chooseFraming() {
    const int status = m_head.status;
    // These two statuses carry no body whatever their headers say, so a Content-Length on a 304
    // must not be waited for.
    if (status == 204 || status == 304) {
        m_framing = Framing::none;
        return;
    }
    // Looked at before Content-Length because a transfer coding overrides it in HTTP/1.1. If
    // chunked isn't the last coding, only the close marks the end.
    const QByteArray coding = m_head.header("transfer-encoding").trimmed().toLower();
    if (!coding.isEmpty()) {
        m_framing = coding.endsWith("chunked") ? Framing::chunked : Framing::untilClose;
        return;
    }
    const QByteArray length = m_head.header("content-length").trimmed();
    bool ok = false;
    const qint64 value = length.toLongLong(&ok);
    if (!length.isEmpty() && ok && value >= 0) {
        m_framing = Framing::length;
        m_remaining = value;
        return;
    }
    // Also reached when Content-Length is absent, negative or not a number.
    m_framing = Framing::untilClose;
}

void AIHttpConnection::pullRaw(qsizetype want) {
    // Used bytes are dropped only once they make up at least half of the buffer, which avoids
    // shifting the rest after each small read.
    if (m_rawPos > 0 && m_rawPos >= m_raw.size() / 2) {
        m_raw.remove(0, m_rawPos);
        m_rawPos = 0;
    }
    if (!m_socket || rawSize() >= want) return;
    // `want` is the total that should be unread in m_raw, not the number to add: with 100 bytes
    // waiting and 4096 wanted, up to 3996 are read.
    const QByteArray bytes = m_socket->read(want - rawSize());
    if (!bytes.isEmpty()) m_raw += bytes;
}

// Decodes what the bytes at hand allow; false when the framing is broken.
bool AIHttpConnection::decode(QByteArray &out, qsizetype max) {
    // Returning true may mean that `max` was reached, that the body is done or that more bytes are
    // needed; the framing state and m_stuck tell these apart. For "5", "hello", "0" and an empty
    // line, each ended by CR LF, the chunk state goes size, data with 5 remaining, dataEnd, size,
    // trailers, done.
    while (out.size() < max) {
        switch (m_framing) {
        case Framing::none: return true;
        case Framing::untilClose:
        case Framing::length: {
            qsizetype take = max - out.size();
            // Capped by what is left of the stated length, so bytes beyond it are not handed out
            // as body.
            if (m_framing == Framing::length) take = qsizetype(qMin<qint64>(take, m_remaining));
            if (take == 0) return true;
            pullRaw(take);
            const qsizetype got = qMin(take, rawSize());
            if (got == 0) return true;
            out += QByteArrayView(m_raw).sliced(m_rawPos, got);
            m_rawPos += got;
            if (m_framing == Framing::length) m_remaining -= got;
            break;
        }
        case Framing::chunked:
            switch (m_chunk) {
            case Chunk::done: return true;
            case Chunk::data: {
                const qsizetype take = qsizetype(qMin<qint64>(max - out.size(), m_remaining));
                pullRaw(take);
                const qsizetype got = qMin(take, rawSize());
                if (got == 0) return true;
                out += QByteArrayView(m_raw).sliced(m_rawPos, got);
                m_rawPos += got;
                m_remaining -= got;
                if (m_remaining == 0) m_chunk = Chunk::dataEnd;
                break;
            }
            case Chunk::size:
            case Chunk::dataEnd:
            case Chunk::trailers: {
                pullRaw(kChunkLineLimit);
                const qsizetype newline = m_raw.indexOf('\n', m_rawPos);
                if (newline == -1) {
                    if (rawSize() >= kChunkLineLimit) return false;
                    // Part of a line is in m_raw but can't be used yet. Without this mark hasBody
                    // would stay true and a caller looping on it would spin.
                    m_stuck = rawSize() > 0;
                    return true;
                }
                QByteArray line = m_raw.mid(m_rawPos, newline - m_rawPos);
                m_rawPos = newline + 1;
                if (line.endsWith('\r')) line.chop(1);
                if (m_chunk == Chunk::dataEnd) {
                    if (!line.isEmpty()) return false;
                    m_chunk = Chunk::size;
                } else if (m_chunk == Chunk::trailers) {
                    // The two added bytes stand for the line ending. Trailers are read past and
                    // dropped, but their total is held to the same bound as the head.
                    m_trailerBytes += line.size() + 2;
                    if (m_trailerBytes > m_limits.headBytes) return false;
                    if (line.isEmpty()) m_chunk = Chunk::done;
                } else {
                    const qsizetype semicolon = line.indexOf(';');
                    // Anything after a semicolon is a chunk extension and is ignored: "1A;x=y"
                    // gives a chunk of 26 bytes.
                    const QByteArray digits = (semicolon == -1 ? line : line.left(semicolon)).trimmed();
                    bool ok = false;
                    const qint64 size = digits.toLongLong(&ok, 16);
                    // Fifteen hex digits are 60 bits, which fit a qint64.
                    if (!ok || size < 0 || digits.size() > 15) return false;
                    m_remaining = size;
                    m_chunk = size == 0 ? Chunk::trailers : Chunk::data;
                }
                break;
            }
            }
            break;
        }
    }
    return true;
}

QByteArray AIHttpConnection::readBody(qsizetype max) {
    QByteArray out;
    if (m_over || !m_headDone) return out;
    const qsizetype before = rawSize() + (m_socket ? qsizetype(m_socket->bytesAvailable()) : 0);
    m_stuck = false;
    if (!decode(out, max)) {
        // This runs the failure handler inside the caller's readBody, so the caller must check its
        // own state afterwards. What was decoded before the break is still returned.
        fail(Failure::malformed, QStringLiteral("The service's answer was not framed correctly."));
        return out;
    }
    const qsizetype after = rawSize() + (m_socket ? qsizetype(m_socket->bytesAvailable()) : 0);
    // Moving bytes from the socket to m_raw leaves the sum unchanged, so a smaller sum means
    // something was really consumed. That counts as activity, so a reader working through a
    // backlog isn't timed out.
    if (after < before) m_idleTimer.start(m_limits.idleTime);
    // Reading the last bytes may complete the answer, yet no socket signal need follow to notice
    // it. Posting lets the caller handle the returned bytes before the end handler runs.
    post([this] { checkEnd(); });
    return out;
}

bool AIHttpConnection::hasBody() const {
    if (m_over || !m_headDone || m_stuck) return false;
    if (m_framing == Framing::none) return false;
    if (m_framing == Framing::length && m_remaining == 0) return false;
    if (m_framing == Framing::chunked && m_chunk == Chunk::done) return false;
    return rawSize() > 0 || (m_socket && m_socket->bytesAvailable() > 0);
}

void AIHttpConnection::checkEnd() {
    if (m_over || !m_headDone) return;
    const bool ended = m_framing == Framing::none || (m_framing == Framing::length && m_remaining == 0) ||
                       (m_framing == Framing::chunked && m_chunk == Chunk::done) ||
                       (m_framing == Framing::untilClose && m_closed && rawSize() == 0 &&
                        (!m_socket || m_socket->bytesAvailable() == 0));
    if (ended) {
        // Comes before the handler, so the close that follows isn't reported as a failure as well.
        abort();
        if (m_handlers.end) m_handlers.end();
        return;
    }
    // Bytes still unread hold this back: the reader gets them first, and the readBody that takes
    // them posts another check.
    if (m_closed && !hasBody()) fail(Failure::closedEarly, closedEarlyText());
}

void AIHttpConnection::onDisconnected() {
    if (m_over || m_closed) return;
    m_closed = true;
    // What the socket still holds stays readable after it closes.
    if (m_socket && m_socket->bytesAvailable() > 0) {
        pullRaw(rawSize() + qsizetype(m_socket->bytesAvailable()));
    }
    if (!m_headDone) {
        // The whole answer may have arrived together with the close, so the drained bytes get a
        // last chance to form a head. If they do, readHead has posted the calls that follow.
        readHead();
        if (m_over || m_headDone) return;
        fail(Failure::closedEarly, QStringLiteral("The service closed the connection before it answered."));
        return;
    }
    post([this] {
        if (m_over) return;
        if (hasBody() && m_handlers.body) m_handlers.body();
        else checkEnd();
    });
}

void AIHttpConnection::fail(Failure failure, const QString &text) {
    if (m_over) return;
    abort();
    if (m_handlers.failure) m_handlers.failure(failure, text);
}

void AIHttpConnection::abort() {
    m_over = true;
    m_headTimer.stop();
    m_idleTimer.stop();
    if (!m_socket) return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    // Signals are cut and m_socket cleared before the socket is aborted, so its closing can't call
    // back in here. Deletion is deferred because abort may be running inside one of the socket's
    // own signals. A second abort finds no socket and returns.
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}
