#include "http_client.h"

#include "bridge_log.h"
#include "large_pages.h"
#include "listener_owner.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

// The most memory reserved ahead for an answer's body.
constexpr qlonglong kMaxBodyReserve = 64 * 1024 * 1024;

// A line break inside a name or value would end the header line early, so serialisedHead() leaves
// such a header out.
bool isLineSafe(const QByteArray &text) { return !text.contains('\r') && !text.contains('\n'); }

qsizetype bodySize(const HttpRequest &request) {
    qsizetype size = 0;
    for (const QByteArray &part : request.body) size += part.size();
    return size;
}

// The request line and headers; the body goes after them as it is.
QByteArray serialisedHead(const HttpRequest &request) {
    QByteArray out;
    out.reserve(256);
    out += request.method + ' ' + request.path + " HTTP/1.1\r\n";
    out += "Host: 127.0.0.1:" + QByteArray::number(request.port) + "\r\n";
    for (const auto &[name, value] : request.headers) {
        if (!isLineSafe(name) || !isLineSafe(value)) continue;
        out += name + ": " + value + "\r\n";
    }
    const qsizetype size = bodySize(request);
    // A POST states its length even when it is 0; other methods do so only when they carry a body.
    if (request.method == "POST" || size > 0) out += "Content-Length: " + QByteArray::number(size) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

// Parses "HTTP/1.x 200 Reason"; returns the status or nothing.
std::optional<int> parseStatusLine(const QByteArray &line) {
    if (!line.startsWith("HTTP/1.")) return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    // The three digits must fit after the space: in "HTTP/1.1 200" the space is at 8, so 12 bytes
    // are the least. The reason text may be missing.
    if (space < 0 || line.size() < space + 4) return std::nullopt;
    const QByteArray code = line.mid(space + 1, 3);
    if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    // A fourth digit, as in "HTTP/1.1 2000", is refused here.
    if (line.size() > space + 4 && line.at(space + 4) != ' ') return std::nullopt;
    return code.toInt();
}

} // namespace

// One request on one connection. Owned by the coroutine that awaits it.
class HttpExchange : public QObject {
public:
    HttpExchange(HttpClient *client, HttpRequest request) : m_client(client), m_request(std::move(request)) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 ms = m_request.timeout.count();
            fail(HttpFailure::Kind::timedOut,
                 QStringLiteral("The request timed out after %1 ms.").arg(ms));
        });
        // Started here and not in start(), so that an exchange still in the queue can time out
        // too; finish() then withdraws it.
        m_timer.start(m_request.timeout);
    }

    // Ending before the answer must still give back what the client holds for this exchange: its
    // slot once started, its place in the queue before that. Otherwise the slot would stay taken,
    // or the client would later start a deleted exchange.
    ~HttpExchange() override {
        if (!m_finished) {
            m_finished = true;
            closeSocket();
            if (m_started) m_client->release();
            else m_client->withdraw(this);
        }
    }

    // Opens the connection; called by the client when a connection is free.
    void start() {
        m_started = true;
        m_socket = std::make_unique<QTcpSocket>();
        m_socket->setProxy(QNetworkProxy::NoProxy);
        QTcpSocket *socket = m_socket.get();
        connect(socket, &QTcpSocket::connected, this, [this] {
            // Another user's process on the port gets no byte: as if nothing answered.
            if (!serverIsOurs()) {
                fail(HttpFailure::Kind::notConnected,
                     QStringLiteral("Port %1 is held by another user's process.").arg(m_request.port));
                // fail() has already let go of m_socket, so the writes below must not run.
                return;
            }
            // Set only after the owner check. While it is false no byte of the request has been
            // written.
            m_connected = true;
            m_socket->write(serialisedHead(m_request));
            writeBody();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { writeBody(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            readAvailable();
            parse();
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            onSocketError(error);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { onEndOfStream(); });
        socket->connectToHost(QHostAddress(QHostAddress::LocalHost), m_request.port);
    }

    bool finished() const { return m_finished; }
    void setContinuation(std::coroutine_handle<> handle) { m_continuation = handle; }

    HttpResponse takeResponse() {
        if (m_failure) throw *m_failure;
        return std::move(m_response);
    }

    // Lets the awaiting coroutine wait for the end of the exchange.
    struct Awaiter {
        HttpExchange *exchange;
        // True when the exchange ended inside submit(). finish() then found no continuation to
        // resume, so suspending now would wait forever.
        bool await_ready() const noexcept { return exchange->finished(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { exchange->setContinuation(handle); }
        void await_resume() const noexcept {}
    };

private:
    // Needs the connection's local port, so it runs only once connected. An owner that can't be
    // found counts as not ours.
    bool serverIsOurs() const {
        const auto uid = loopbackServerUid(m_request.port, m_socket->localPort());
        if (uid && *uid == ::geteuid()) return true;
        if (isDebugEnabled())
            logToStderr(uid ? QStringLiteral("port %1 is held by another user (uid %2): skipped")
                                  .arg(m_request.port)
                                  .arg(*uid)
                            : QStringLiteral("port %1: the owner of the listening socket can't be found: skipped")
                                  .arg(m_request.port));
        return false;
    }

    // The body goes out a slice at a time as the socket drains, so the
    // socket's own buffer stays small instead of holding a copy of it all.
    void writeBody() {
        constexpr qsizetype slice = 1024 * 1024;
        // Less than 1 MiB queued plus a slice of at most 1 MiB keeps the socket's buffer under 2
        // MiB. A part of 2.5 MiB goes out as 1, 1 and 0.5 MiB; bytesWritten calls back here for
        // what is left.
        while (m_socket->bytesToWrite() < slice) {
            if (m_partSending >= m_request.body.size()) return;
            const QByteArray &part = m_request.body.at(m_partSending);
            // Also steps over an empty part, which would otherwise add 0 bytes on every turn and
            // never let the loop end.
            if (m_bodySent == part.size()) {
                ++m_partSending;
                m_bodySent = 0;
                continue;
            }
            const qsizetype n = std::min(slice, part.size() - m_bodySent);
            m_socket->write(part.constData() + m_bodySent, n);
            m_bodySent += n;
        }
    }

    // Reads what has arrived straight onto the end of the buffer, or of the
    // body once its length is known (never past that length).
    void readAvailable() {
        qint64 available = m_socket->bytesAvailable();
        if (available <= 0) return;
        if (hasSizedBody()) {
            available = std::min<qint64>(available, m_bodyLength - m_body.size());
            if (available <= 0) return;
            const qsizetype at = m_body.size();
            m_body.resize(at + available);
            const qint64 n = m_socket->read(m_body.data() + at, available);
            // read() can give fewer bytes than asked, or -1; shrinking drops the tail that was
            // never filled.
            m_body.resize(at + std::max<qint64>(n, 0));
            return;
        }
        const qsizetype at = m_buffer.size();
        m_buffer.resize(at + available);
        const qint64 n = m_socket->read(m_buffer.data() + at, available);
        m_buffer.resize(at + std::max<qint64>(n, 0));
    }

    void onSocketError(QAbstractSocket::SocketError error) {
        if (m_finished) return;
        // With "Connection: close" this is the usual end of an answer, not yet a failure.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            onEndOfStream();
            return;
        }
        if (!m_connected) {
            switch (error) {
            case QAbstractSocket::ConnectionRefusedError:
            case QAbstractSocket::HostNotFoundError:
            case QAbstractSocket::NetworkError:
            case QAbstractSocket::SocketResourceError:
            case QAbstractSocket::SocketTimeoutError:
                fail(HttpFailure::Kind::notConnected, m_socket->errorString());
                return;
            default:
                fail(HttpFailure::Kind::other, m_socket->errorString());
                return;
            }
        }
        fail(HttpFailure::Kind::connectionLost, m_socket->errorString());
    }

    void onEndOfStream() {
        if (m_finished) return;
        if (m_socket) readAvailable();
        parse();
        if (m_finished) return;
        // With neither a length nor chunks, the close itself marks the end of the body, so
        // everything after the head is the answer.
        if (m_headersDone && m_bodyLength < 0 && !m_chunked) {
            succeed(m_buffer.mid(m_bodyStart));
            return;
        }
        if (!m_connected) {
            fail(HttpFailure::Kind::notConnected, QStringLiteral("The connection could not be made."));
        } else if (!m_headersDone && !m_buffer.isEmpty() && !looksLikeHttp()) {
            fail(HttpFailure::Kind::notHttp, QStringLiteral("The answer is not HTTP."));
        } else {
            fail(HttpFailure::Kind::connectionLost,
                 QStringLiteral("The connection closed before the answer was complete."));
        }
    }

    // Compares only the bytes there are: "HT" and an empty buffer still pass, while "SSH" fails at
    // once instead of waiting for more.
    bool looksLikeHttp() const {
        const QByteArray prefix("HTTP/");
        const qsizetype n = std::min(prefix.size(), m_buffer.size());
        return m_buffer.left(n) == prefix.left(n);
    }

    // Runs after each read and goes on from the state kept in the members. A body with neither
    // length nor chunks just gathers in m_buffer until onEndOfStream() takes it.
    void parse() {
        if (m_finished) return;
        if (!m_headersDone && !parseHead()) return;
        if (m_finished) return;
        if (m_chunked) {
            parseChunks();
        } else if (hasSizedBody() && m_body.size() >= m_bodyLength) {
            // The body is handed on in the buffer it arrived in.
            succeed(std::move(m_body));
        }
    }

    bool hasSizedBody() const { return m_headersDone && !m_chunked && m_bodyLength >= 0; }

    // Reads the status line and headers; false while they are incomplete.
    bool parseHead() {
        if (!looksLikeHttp()) {
            fail(HttpFailure::Kind::notHttp, QStringLiteral("The answer is not HTTP."));
            return false;
        }
        if (m_request.statusOnly) {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0) return false;
            const auto status = parseStatusLine(m_buffer.left(eol));
            if (!status) {
                fail(HttpFailure::Kind::notHttp, QStringLiteral("The status line is not HTTP."));
                return false;
            }
            m_response.status = *status;
            succeed({});
            // False although the status was read: the exchange is over, and parse() must not look
            // for a body.
            return false;
        }
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) return false;
        // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
        // removes below.
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        const auto status = parseStatusLine(lines.first().trimmed());
        if (!status) {
            fail(HttpFailure::Kind::notHttp, QStringLiteral("The status line is not HTTP."));
            return false;
        }
        m_response.status = *status;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines.at(i);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                const qlonglong length = value.toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(HttpFailure::Kind::notHttp, QStringLiteral("The Content-Length header is not a number."));
                    return false;
                }
                m_bodyLength = length;
            } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
                m_chunked = true;
            }
        }
        // Chunked framing wins over a Content-Length sent beside it.
        if (m_chunked) m_bodyLength = -1;
        // These statuses have no body, so a Content-Length they carry must not be waited for.
        if (*status == 204 || *status == 304) m_bodyLength = 0;
        m_headersDone = true;
        m_bodyStart = end + 4;
        m_chunkPos = m_bodyStart;
        if (!hasSizedBody()) return true;
        // A buffer of the body's own, room for all of it up to a bound a
        // false length can't pass: what follows is read straight into it.
        m_body = takeLargeBuffer(std::min<qlonglong>(m_bodyLength, kMaxBodyReserve));
        // For "HTTP/1.1 200 OK", "Content-Length: 5" and a blank line, end is 34 and the body
        // starts at 38. With 40 bytes buffered, 2 move here and readAvailable() then accepts at
        // most 3 more. Bytes beyond the length are dropped with m_buffer.
        m_body.append(m_buffer.constData() + m_bodyStart,
                      std::min<qlonglong>(m_buffer.size() - m_bodyStart, m_bodyLength));
        m_buffer.clear();
        return true;
    }

    // Takes whole chunks only; on a partial one it returns with m_chunkPos unmoved, so the next
    // call reads the same size line again. In "5\r\nhello\r\n0\r\n", counted from the first byte,
    // eol is 1, the data starts at 3 and the next size line at 10. Sizes are hexadecimal: "1a" is
    // 26.
    void parseChunks() {
        for (;;) {
            const qsizetype eol = m_buffer.indexOf("\r\n", m_chunkPos);
            if (eol < 0) return;
            QByteArray sizeText = m_buffer.mid(m_chunkPos, eol - m_chunkPos);
            // A chunk extension may follow the size: "5;a=b" counts as "5".
            if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
            bool ok = false;
            const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(HttpFailure::Kind::notHttp, QStringLiteral("The chunked body is malformed."));
                return;
            }
            // The zero chunk ends the body; trailer lines after it are not read.
            if (size == 0) {
                succeed(std::move(m_chunkedBody));
                return;
            }
            if (m_buffer.size() < eol + 2 + size + 2) return;
            m_chunkedBody.append(m_buffer.constData() + eol + 2, size);
            m_chunkPos = eol + 2 + size + 2;
        }
    }

    void succeed(QByteArray body) {
        m_response.body = std::move(body);
        finish();
    }

    void fail(HttpFailure::Kind kind, const QString &description) {
        if (m_finished) return;
        m_failure.emplace(kind, description);
        finish();
    }

    void closeSocket() {
        m_timer.stop();
        if (!m_socket) return;
        // Comes before abort(), whose signals would otherwise run the handlers of an exchange that
        // is ending.
        m_socket->disconnect(this);
        m_socket->abort();
        // The socket may be inside one of its own signals: delete it later.
        m_socket.release()->deleteLater();
    }

    void finish() {
        if (m_finished) return;
        // Set before the steps below, so that the first outcome stands and a later call does
        // nothing.
        m_finished = true;
        closeSocket();
        if (m_started) m_client->release();
        else m_client->withdraw(this);
        // Resuming lets send() run to its end, which destroys this exchange, so it can't happen
        // while a method here is still running.
        if (m_continuation) {
            // Resume from the event loop, never from inside a socket signal.
            QMetaObject::invokeMethod(
                m_client, [handle = m_continuation] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

    // Not owned. The client must outlive the exchange, which calls it when it finishes or is
    // destroyed.
    HttpClient *m_client;
    HttpRequest m_request;
    QTimer m_timer;
    std::unique_ptr<QTcpSocket> m_socket;
    std::coroutine_handle<> m_continuation;
    // The head, and also the raw body unless that has a known length.
    QByteArray m_buffer;
    QByteArray m_body; // a body with a Content-Length, after the head
    QByteArray m_chunkedBody;
    HttpResponse m_response;
    std::optional<HttpFailure> m_failure;
    // -1 while no length is known.
    qlonglong m_bodyLength = -1;
    qsizetype m_bodyStart = 0;
    // Where the next chunk's size line starts in m_buffer.
    qsizetype m_chunkPos = 0;
    qsizetype m_partSending = 0; // index in the request's body
    qsizetype m_bodySent = 0;    // of that part
    bool m_started = false;
    bool m_connected = false;
    bool m_headersDone = false;
    bool m_chunked = false;
    bool m_finished = false;
};

// At least 1 is needed: with 0 each request would queue until it timed out.
HttpClient::HttpClient(int maxConnections, QObject *parent) : QObject(parent), m_max(maxConnections) {}

HttpClient::~HttpClient() = default;

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    auto exchange = std::make_unique<HttpExchange>(this, std::move(request));
    submit(exchange.get());
    co_await HttpExchange::Awaiter{exchange.get()};
    co_return exchange->takeResponse();
}

void HttpClient::submit(HttpExchange *exchange) {
    if (m_open < m_max) {
        // Counted before start(), because an exchange that fails inside it calls release()
        // straight away.
        ++m_open;
        exchange->start();
    } else {
        m_waiting.push_back(exchange);
    }
}

// Does nothing when the exchange is not in the queue.
void HttpClient::withdraw(HttpExchange *exchange) {
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), exchange), m_waiting.end());
}

// m_open stays as it is on a handover: with 24 open and one waiting it remains 24, and falls to 23
// only when a slot is freed with the queue empty.
void HttpClient::release() {
    // Hand the connection straight to the next waiting request.
    if (!m_waiting.empty()) {
        HttpExchange *next = m_waiting.front();
        // Removed before start(), which may fail at once and enter release() again; that call must
        // find the request after this one.
        m_waiting.pop_front();
        next->start();
        return;
    }
    --m_open;
}
