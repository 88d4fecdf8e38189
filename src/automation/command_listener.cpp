#include "automation/command_listener.h"

#include "platform/command_error.h"
#include "automation/command_response.h"
#include "platform/peer_credentials.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

void TRVCommandGate::setOpened(bool opened) {
    QMutexLocker locker(&m_lock);
    m_opened = opened;
}

bool TRVCommandGate::isOpened() const {
    QMutexLocker locker(&m_lock);
    return m_opened;
}

TRVCommandListener::TRVCommandListener(QObject *parent)
    : QObject(parent), m_peerCheck([](qintptr descriptor) { return socketPeerIsOurUser(int(descriptor)); }) {}

TRVCommandListener::~TRVCommandListener() { close(); }

TRVCommandListener::BindResult TRVCommandListener::bind(quint16 port, std::shared_ptr<TRVCommandGate> gate) {
    close();
    auto *server = new TRVCommandTcpServer(this);
    if (!server->listen(QHostAddress::LocalHost, port)) {
        const auto error = server->serverError();
        const QString detail = (error == QAbstractSocket::AddressInUseError ||
                                error == QAbstractSocket::SocketAddressNotAvailableError)
                                   ? QStringLiteral("port-in-use")
                                   : server->errorString();
        delete server;
        return detail;
    }
    m_server = server;
    m_gate = std::move(gate);
    connect(server, &TRVCommandTcpServer::accepted, this, &TRVCommandListener::accept);
    return server->serverPort();
}

void TRVCommandListener::close() {
    if (m_server) {
        m_server->close();
        delete m_server;
    }
    m_gate.reset();
}

void TRVCommandListener::accept(qintptr descriptor) {
    // A listener being torn down, or another user's socket: closed unanswered.
    if (sender() != m_server || !m_gate || !m_gate->isOpened() || !m_peerCheck(descriptor)) {
        ::close(int(descriptor));
        return;
    }
    const quint64 id = m_nextId++;
    m_connections.insert(id, new TRVCommandConnection(*this, id, int(descriptor)));
}

void TRVCommandListener::send(quint64 connection, const QByteArray &head, const QByteArray &body) {
    if (TRVCommandConnection *c = m_connections.value(connection)) c->send(head, body);
}

void TRVCommandListener::forget(quint64 connection) { m_connections.remove(connection); }

TRVCommandConnection::TRVCommandConnection(TRVCommandListener &listener, quint64 id, int descriptor)
    : QObject(&listener), m_listener(listener), m_id(id), m_fd(descriptor),
      m_readable(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)),
      m_writable(new QSocketNotifier(descriptor, QSocketNotifier::Write, this)), m_idle(new QTimer(this)),
      m_headDeadline(new QTimer(this)) {
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    m_writable->setEnabled(false);
    m_idle->setSingleShot(true);
    m_idle->setInterval(listener.idleTimeout());
    // A stalled connection is dropped without (the rest of) an answer.
    connect(m_idle, &QTimer::timeout, this, &TRVCommandConnection::closeNow);
    connect(m_readable, &QSocketNotifier::activated, this, &TRVCommandConnection::readAvailable);
    connect(m_writable, &QSocketNotifier::activated, this, &TRVCommandConnection::writeMore);
    m_idle->start();
    // A head trickled in byte by byte never ends the idle time: it has a deadline of its own.
    m_headDeadline->setSingleShot(true);
    m_headDeadline->setInterval(listener.headDeadline());
    connect(m_headDeadline, &QTimer::timeout, this, &TRVCommandConnection::closeNow);
    m_headDeadline->start();
}

TRVCommandConnection::~TRVCommandConnection() {
    if (m_fd >= 0) ::close(m_fd);
}

void TRVCommandConnection::readAvailable() {
    // A few reads per wake-up while bytes keep coming, then the other connections' turn.
    for (int i = 0; i < 16 && readOnce(); ++i) {
    }
}

bool TRVCommandConnection::readOnce() {
    if (m_finished) return false;
    // Bytes after a complete request are read and dropped, so closing never
    // finds unread bytes (which would reset the connection); the rest go
    // straight into the request's buffer.
    char drain[4096];
    const std::span<char> room =
        m_handedOver ? std::span<char>(drain) : m_reader.space(TRVCommandListener::readPiece);
    const ssize_t n = ::recv(m_fd, room.data(), room.size(), 0);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) closeNow(); // a read error: no answer
        return false;
    }
    if (n == 0) {
        // The peer has finished sending. Before the request is complete that
        // ends the connection; after it, the answer still goes out, and once
        // it is out the connection is done.
        if (!m_handedOver || m_sent) {
            closeNow();
            return false;
        }
        m_readable->setEnabled(false);
        return false;
    }
    if (m_handedOver) return true;
    if (!m_firstByte.isValid()) m_firstByte.start();
    m_idle->start();
    auto result = m_reader.received(qsizetype(n));
    if (m_reader.hasHead()) m_headDeadline->stop();
    using Kind = TRVCommandRequest::ParseResult::Kind;
    if (result.kind == Kind::headTooLarge) {
        answerAndClose(TRVCommandResponse::error(431, QStringLiteral("too_large"),
                                                 QStringLiteral("The request's head is too large: it may hold at most "
                                                                "%1 bytes in %2 lines.")
                                                     .arg(TRVCommandRequestReader::maxHeadBytes)
                                                     .arg(TRVCommandRequestReader::maxHeadLines))
                           .bytes());
        return false;
    }
    if (result.kind == Kind::badLength) {
        // Where the body ends must not depend on which of two lengths is believed.
        answerAndClose(TRVCommandResponse::error(400, QStringLiteral("bad_request"),
                                                 QStringLiteral("The request must carry at most one Content-Length "
                                                                "header, holding digits only."))
                           .bytes());
        return false;
    }
    if (result.kind == Kind::ready && result.request.hostLines != 1) {
        // The Host check keeps web pages out only when there is exactly one to check.
        answerAndClose(TRVCommandResponse::error(400, QStringLiteral("bad_request"),
                                                 QStringLiteral("The request must carry exactly one Host header."))
                           .bytes());
        return false;
    }
    if (result.kind == Kind::ready && result.request.tokenLines > 1) {
        // With two, one of them would be checked and the other may be the one believed.
        answerAndClose(TRVCommandResponse::error(400, QStringLiteral("bad_request"),
                                                 QStringLiteral("The request must carry at most one X-TRV-MCP-Token header."))
                           .bytes());
        return false;
    }
    if (result.kind == Kind::ready) {
        m_handedOver = true;
        m_idle->stop();
        result.request.readNanoseconds = m_firstByte.nsecsElapsed();
        if (result.request.method == QLatin1String("POST")) {
            // Parsers keep one of two equal keys, and not all the same one.
            if (const std::optional<QString> key = duplicateJsonKey(result.request.body)) {
                answerAndClose(TRVCommandResponse::error(
                                   400, QStringLiteral("bad_request"),
                                   QStringLiteral("The body holds the key \"%1\" twice in one object.").arg(quotedExcerpt(*key)))
                                   .bytes());
                return false;
            }
            TRVCallBody call = readCallBody(result.request.body, m_listener.keepsRaw);
            result.request.json = std::move(call.json);
            result.request.rawArguments = std::move(call.raw);
        }
        if (m_listener.onRequest) m_listener.onRequest(m_id, std::move(result.request));
        return false;
    }
    if (result.kind == Kind::invalid) {
        answerAndClose(
            TRVCommandResponse::error(400, QStringLiteral("bad_request"), QStringLiteral("Malformed request.")).bytes());
        return false;
    }
    if (m_reader.bytesReceived() > TRVCommandListener::maxIncompleteBytes) {
        answerAndClose(TRVCommandResponse::error(413, QStringLiteral("too_large"),
                                                 QStringLiteral("The request is too large."))
                           .bytes());
        return false;
    }
    return true;
}

void TRVCommandConnection::send(const QByteArray &head, const QByteArray &body) {
    if (m_finished || m_sending) return;
    answerAndClose(head, body);
}

void TRVCommandConnection::answerAndClose(const QByteArray &head, const QByteArray &body) {
    m_handedOver = true; // nothing more is read as part of the request
    m_headDeadline->stop();
    m_sending = true;
    m_outHead = head;
    m_outBody = body;
    m_written = 0;
    m_idle->start();
    writeMore();
}

void TRVCommandConnection::writeMore() {
    if (m_finished) return;
    const qsizetype headSize = m_outHead.size();
    while (m_written < headSize + m_outBody.size()) {
        // What is left of the head and the body, in one call.
        iovec parts[2];
        int count = 0;
        if (m_written < headSize)
            parts[count++] = {const_cast<char *>(m_outHead.constData()) + m_written, size_t(headSize - m_written)};
        const qsizetype bodyFrom = std::max<qsizetype>(0, m_written - headSize);
        if (bodyFrom < m_outBody.size())
            parts[count++] = {const_cast<char *>(m_outBody.constData()) + bodyFrom, size_t(m_outBody.size() - bodyFrom)};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (n > 0) {
            m_written += n;
            m_idle->start();
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            m_writable->setEnabled(true);
            return;
        }
        closeNow(); // the client has gone: dropped quietly
        return;
    }
    // The whole answer is out: end our side and wait for the peer to close
    // (or for the idle time), never cutting what is still in flight.
    m_writable->setEnabled(false);
    m_outHead = QByteArray();
    m_outBody = QByteArray();
    m_sent = true;
    ::shutdown(m_fd, SHUT_WR);
    if (!m_readable->isEnabled()) closeNow(); // the peer had finished sending already
}

void TRVCommandConnection::closeNow() {
    if (m_finished) return;
    m_finished = true;
    m_idle->stop();
    m_headDeadline->stop();
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_listener.forget(m_id);
    deleteLater();
}
