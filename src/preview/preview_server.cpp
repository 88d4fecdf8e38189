#include "preview/preview_server.h"

#include "platform/path_containment.h"
#include "platform/peer_credentials.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QSocketNotifier>
#include <QThread>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QTimerEvent>

#include <algorithm>
#include <map>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <csignal>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kReceiveSize = 16384;
constexpr qsizetype kMaxHeaderBytes = 65536;
// File bodies go out in pieces of this size as the socket drains.
constexpr qint64 kChunkSize = 256 * 1024;
// How long a finished connection waits for the peer to close before it drops.
constexpr int kLingerMs = 2000;

QByteArray errorPage(int status, const QString &reason) {
    const QString title = QString::number(status) + QLatin1Char(' ') + reason;
    return (QStringLiteral("<!doctype html><meta charset=\"utf-8\"><title>") + title + QStringLiteral("</title><h1>") +
            title + QStringLiteral("</h1>"))
        .toUtf8();
}

QByteArray responseHead(int status, const QString &reason, const QList<std::pair<QString, QString>> &headers,
                        qint64 contentLength) {
    QString head = QStringLiteral("HTTP/1.1 ") + QString::number(status) + QLatin1Char(' ') + reason +
                   QStringLiteral("\r\n");
    for (const auto &[name, value] : headers) head += name + QStringLiteral(": ") + value + QStringLiteral("\r\n");
    head += QStringLiteral("Content-Length: ") + QString::number(contentLength) + QStringLiteral("\r\n");
    head += QStringLiteral("Connection: close\r\nCache-Control: no-store\r\n\r\n");
    return head.toUtf8();
}

class Connection;

// Owns the open connections and their deadlines (a request's timeout, the
// wait for the peer's close). One timer serves them all, set for the earliest:
// a timer per connection makes each start and stop scan every other one.
class ConnectionSet : public QObject {
public:
    using Deadlines = std::multimap<qint64, Connection *>;

    ConnectionSet() { m_clock.start(); }
    // Connections go first: they take their deadlines out of the set.
    ~ConnectionSet() override {
        const QObjectList owned = children();
        for (QObject *child : owned) delete child;
    }

    // `connection` is dropped after `ms` unless its entry is taken out first.
    Deadlines::iterator add(Connection *connection, int ms) {
        const qint64 at = m_clock.elapsed() + ms;
        const auto entry = m_deadlines.emplace(at, connection);
        if (!m_timer.isActive() || at < m_armedFor) schedule();
        return entry;
    }
    // Takes an entry out; the timer may then fire early and is set again.
    void remove(Deadlines::iterator &entry) {
        if (entry == m_deadlines.end()) return;
        m_deadlines.erase(entry);
        entry = m_deadlines.end();
    }
    Deadlines::iterator none() { return m_deadlines.end(); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void schedule() {
        if (m_deadlines.empty()) {
            m_timer.stop();
            return;
        }
        m_armedFor = m_deadlines.begin()->first;
        m_timer.start(int(std::max<qint64>(0, m_armedFor - m_clock.elapsed())), Qt::PreciseTimer, this);
    }

    Deadlines m_deadlines;
    QBasicTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_armedFor = 0;
};

// One accepted connection: reads one request, answers it and closes. Lives on
// the server's thread and outlives the listener. Works on the descriptor
// itself, so a peer that half-closes after its request still gets the answer.
class Connection : public QObject {
    friend class ConnectionSet;

public:
    Connection(int fd, quint16 port, TRVServedRoot root, int requestTimeoutMs, ConnectionSet *set)
        : QObject(set), m_fd(fd), m_port(port), m_root(std::move(root)), m_set(set), m_deadline(set->none()),
          m_readNotifier(fd, QSocketNotifier::Read), m_writeNotifier(fd, QSocketNotifier::Write) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        // Small answers go out at once, not after the peer's delayed ACK.
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        m_writeNotifier.setEnabled(false);
        connect(&m_readNotifier, &QSocketNotifier::activated, this, &Connection::onReadable);
        connect(&m_writeNotifier, &QSocketNotifier::activated, this, &Connection::send);
        // A peer that doesn't send a whole request in time is dropped unanswered.
        setDeadline(requestTimeoutMs);
    }
    ~Connection() override {
        m_set->remove(m_deadline);
        closeFile();
        m_readNotifier.setEnabled(false);
        m_writeNotifier.setEnabled(false);
        if (m_fd >= 0) ::close(m_fd);
    }

private:
    void onReadable() {
        char bytes[kReceiveSize];
        const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n < 0) {
            drop();
            return;
        }
        if (n == 0) {
            // The peer finished sending: before a complete request it gets
            // nothing; an answer under way goes on.
            if (!m_responded || m_finished) drop();
            else m_readNotifier.setEnabled(false);
            return;
        }
        if (m_responded) return; // after the answer, unread bytes are dropped
        m_buffer.append(bytes, n);
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end >= 0) {
            m_responded = true;
            m_set->remove(m_deadline);
            handle(QString::fromUtf8(m_buffer.left(end)));
            m_buffer.clear();
        } else if (m_buffer.size() > kMaxHeaderBytes) {
            m_responded = true;
            m_set->remove(m_deadline);
            m_buffer.clear();
            sendError(431, QStringLiteral("Request Header Fields Too Large"), true);
        }
    }

    bool hostAllowed(const QString &value) const {
        const QString host = value.trimmed();
        const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) return false;
        const QString name = host.left(colon);
        if (host.mid(colon + 1) != QString::number(m_port)) return false;
        return name.compare(QLatin1String("127.0.0.1"), Qt::CaseInsensitive) == 0 ||
               name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
    }

    void handle(const QString &header) {
        const qsizetype lineEnd = header.indexOf(QLatin1String("\r\n"));
        const QString requestLine = lineEnd < 0 ? header : header.left(lineEnd);
        const QStringList pieces = requestLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString method = pieces.isEmpty() ? QString() : pieces.first().toUpper();
        if (pieces.size() < 2 || (method != QLatin1String("GET") && method != QLatin1String("HEAD"))) {
            sendError(405, QStringLiteral("Method Not Allowed"), true);
            return;
        }
        const bool withBody = method == QLatin1String("GET");

        // Exactly one Host, naming 127.0.0.1 or localhost on our port: a page
        // that rebinds its own host name to 127.0.0.1 gets nothing.
        // At most one Content-Length, of digits only: where a request ends
        // must not depend on which of two is believed.
        QStringList hosts;
        QStringList lengths;
        if (lineEnd >= 0) {
            for (const QString &line : header.mid(lineEnd + 2).split(QLatin1String("\r\n"))) {
                const qsizetype colon = line.indexOf(QLatin1Char(':'));
                if (colon <= 0) continue;
                const QString name = line.left(colon).trimmed();
                if (name.compare(QLatin1String("host"), Qt::CaseInsensitive) == 0) hosts.append(line.mid(colon + 1));
                if (name.compare(QLatin1String("content-length"), Qt::CaseInsensitive) == 0)
                    lengths.append(line.mid(colon + 1).trimmed());
            }
        }
        const bool plainLength =
            lengths.isEmpty() || (lengths.size() == 1 && !lengths.first().isEmpty() &&
                                  std::all_of(lengths.first().cbegin(), lengths.first().cend(),
                                              [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }));
        if (hosts.size() != 1 || !plainLength) {
            sendError(400, QStringLiteral("Bad Request"), withBody);
            return;
        }
        if (!hostAllowed(hosts.first())) {
            sendError(403, QStringLiteral("Forbidden"), withBody);
            return;
        }

        QString target = pieces.at(1);
        const auto cut = std::find_if(target.cbegin(), target.cend(),
                                      [](QChar c) { return c == QLatin1Char('?') || c == QLatin1Char('#'); });
        target.truncate(cut - target.cbegin());
        // A control character could otherwise end up in the Location header.
        const bool hasControl = std::any_of(target.cbegin(), target.cend(),
                                            [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
        if (!target.startsWith(QLatin1Char('/')) || hasControl) {
            sendError(400, QStringLiteral("Bad Request"), withBody);
            return;
        }
        const auto decoded = TRVServedRoot::percentDecoded(target.toUtf8());
        if (!decoded) {
            sendError(400, QStringLiteral("Bad Request"), withBody);
            return;
        }
        // A hidden name is not found, asked for by name or reached through a
        // link (the served root's open refuses that).
        if (TRVServedRoot::isHiddenPath(*decoded)) {
            sendError(404, QStringLiteral("Not Found"), withBody);
            return;
        }
        const auto resolved = m_root.resolve(*decoded);
        if (!resolved) {
            sendError(403, QStringLiteral("Forbidden"), withBody);
            return;
        }
        const QString path = resolved->toLocalFile();
        struct stat info {};
        if (!statBeneath(path, &info)) {
            sendError(404, QStringLiteral("Not Found"), withBody);
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            sendFile(path, withBody);
            return;
        }
        if (!target.endsWith(QLatin1Char('/'))) {
            sendError(301, QStringLiteral("Moved Permanently"), withBody,
                      {{QStringLiteral("Location"), target + QLatin1Char('/')}});
            return;
        }
        for (const char *name : {"index.html", "index.htm"}) {
            const auto candidate = resolvedLocalPath(path + QLatin1Char('/') + QLatin1String(name));
            if (!candidate || !isInsideResolvedFolder(m_root.canonicalPath, *candidate, true)) continue;
            struct stat candidateInfo {};
            if (!statBeneath(*candidate, &candidateInfo)) continue;
            sendFile(*candidate, withBody);
            return;
        }
        sendError(404, QStringLiteral("Not Found"), withBody);
    }

    // What is at a resolved path, looked up beneath the served folder.
    bool statBeneath(const QString &path, struct stat *info) const {
        const int fd = m_root.open(path, O_PATH);
        if (fd < 0) return false;
        const bool found = ::fstat(fd, info) == 0;
        ::close(fd);
        return found;
    }

    void sendError(int status, const QString &reason, bool withBody, QList<std::pair<QString, QString>> extra = {}) {
        QList<std::pair<QString, QString>> headers = {
            {QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=utf-8")}};
        headers += extra;
        const QByteArray body = errorPage(status, reason);
        m_out = responseHead(status, reason, headers, body.size());
        if (withBody) m_out += body;
        send();
    }

    // Opens what was checked beneath the served folder, never through a final
    // link and never blocking on a FIFO; anything but a regular file is not found.
    void sendFile(const QString &path, bool withBody) {
        const int file = m_root.open(path, O_RDONLY | O_NONBLOCK);
        struct stat info {};
        if (file < 0 || ::fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (file >= 0) ::close(file);
            sendError(404, QStringLiteral("Not Found"), withBody);
            return;
        }
        const QString type = TRVServedRoot::mimeType(TRVServedRoot::extensionOf(path));
        m_out = responseHead(200, QStringLiteral("OK"), {{QStringLiteral("Content-Type"), type}}, info.st_size);
        if (withBody) {
            m_file = file;
            m_remaining = info.st_size;
        } else {
            ::close(file);
        }
        send();
    }

    // Sends what is queued, then the file piece by piece, as far as the
    // socket takes it; waits for it to drain, and closes our side at the end.
    void send() {
        for (;;) {
            if (m_sent == m_out.size() && m_file >= 0 && m_remaining > 0 && m_zeroCopy) {
                const ssize_t n = ::sendfile(m_fd, m_file, nullptr, size_t(std::min(kChunkSize, m_remaining)));
                if (n > 0) {
                    m_remaining -= n;
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    m_writeNotifier.setEnabled(true);
                    return;
                }
                if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
                    m_zeroCopy = false; // a file system without it: copy through memory
                    continue;
                }
                // The file shrank (a short body, never wrong bytes) or the peer left.
                if (n < 0 && errno == EPIPE) consumeBrokenPipe();
                drop();
                return;
            }
            if (m_sent == m_out.size() && m_file >= 0 && m_remaining > 0) {
                m_out.resize(qsizetype(std::min(kChunkSize, m_remaining)));
                m_sent = 0;
                ssize_t n;
                do {
                    n = ::read(m_file, m_out.data(), size_t(m_out.size()));
                } while (n < 0 && errno == EINTR);
                if (n <= 0) {
                    // The file shrank or can't be read: a short body, never wrong bytes.
                    drop();
                    return;
                }
                m_out.truncate(n);
                m_remaining -= n;
            }
            if (m_sent == m_out.size()) break;
            // A head with a body to follow waits for it, so both leave in one segment.
            const int more = m_file >= 0 && m_remaining > 0 ? MSG_MORE : 0;
            const ssize_t n =
                ::send(m_fd, m_out.constData() + m_sent, size_t(m_out.size() - m_sent), MSG_NOSIGNAL | more);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                m_writeNotifier.setEnabled(true);
                return;
            }
            if (n < 0) {
                drop();
                return;
            }
            m_sent += n;
        }
        m_writeNotifier.setEnabled(false);
        closeFile();
        m_out = QByteArray();
        m_sent = 0;
        // Close our side and let the peer close, so request bytes left unread
        // don't turn the close into a reset that loses the answer.
        ::shutdown(m_fd, SHUT_WR);
        m_finished = true;
        if (!m_readNotifier.isEnabled()) {
            drop();
            return;
        }
        setDeadline(kLingerMs);
    }

    void setDeadline(int ms) {
        m_set->remove(m_deadline);
        m_deadline = m_set->add(this, ms);
    }

    // Its deadline passed (the set took the entry out).
    void expire() {
        m_deadline = m_set->none();
        drop();
    }

    // sendfile() has no MSG_NOSIGNAL: the signal is blocked on this thread
    // and taken off again here.
    static void consumeBrokenPipe() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec none{};
        while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
        }
    }

    void drop() {
        m_set->remove(m_deadline);
        m_readNotifier.setEnabled(false);
        m_writeNotifier.setEnabled(false);
        deleteLater();
    }

    void closeFile() {
        if (m_file >= 0) ::close(m_file);
        m_file = -1;
    }

    int m_fd;
    quint16 m_port;
    TRVServedRoot m_root;
    ConnectionSet *m_set;
    ConnectionSet::Deadlines::iterator m_deadline;
    QSocketNotifier m_readNotifier;
    QSocketNotifier m_writeNotifier;
    QByteArray m_buffer;
    bool m_responded = false;
    bool m_finished = false;
    bool m_zeroCopy = true;
    // Bytes queued for the socket and how many of them went out.
    QByteArray m_out;
    qsizetype m_sent = 0;
    int m_file = -1;
    qint64 m_remaining = 0;
};

void ConnectionSet::timerEvent(QTimerEvent *event) {
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_timer.stop();
    const qint64 now = m_clock.elapsed();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        Connection *connection = m_deadlines.begin()->second;
        m_deadlines.erase(m_deadlines.begin());
        connection->expire();
    }
    schedule();
}

// Hands each accepted descriptor to its own connection; another user's
// socket is closed unanswered (every local account can reach 127.0.0.1).
class Listener : public QTcpServer {
public:
    Listener(TRVServedRoot root, int requestTimeoutMs, ConnectionSet *connections)
        : m_root(std::move(root)), m_requestTimeoutMs(requestTimeoutMs), m_connections(connections) {}

protected:
    void incomingConnection(qintptr fd) override {
        if (!socketPeerIsOurUser(int(fd))) {
            ::close(int(fd));
            return;
        }
        new Connection(int(fd), serverPort(), m_root, m_requestTimeoutMs, m_connections);
    }

private:
    TRVServedRoot m_root;
    int m_requestTimeoutMs;
    ConnectionSet *m_connections;
};

} // namespace

// Lives on the server's thread; owns the listener and the open connections.
class TRVPreviewServerWorker : public ConnectionSet {
public:
    QTcpServer *listener = nullptr;

    void closeListener() {
        if (!listener) return;
        listener->close();
        delete listener;
        listener = nullptr;
    }
};

TRVPreviewServerError::TRVPreviewServerError(Case c, quint16 port, int tried, QString message)
    : m_case(c), m_port(port), m_tried(tried), m_message(std::move(message)) {
    m_what = userText().toUtf8();
}

TRVPreviewServerError TRVPreviewServerError::portInUse(quint16 port) { return {Case::portInUse, port, 0, {}}; }

TRVPreviewServerError TRVPreviewServerError::noFreePort(quint16 from, int tried) {
    return {Case::noFreePort, from, tried, {}};
}

TRVPreviewServerError TRVPreviewServerError::listenerFailed(QString message) {
    return {Case::listenerFailed, 0, 0, std::move(message)};
}

QString TRVPreviewServerError::userText() const {
    switch (m_case) {
    case Case::portInUse:
        return QStringLiteral("Port %1 is already in use.").arg(m_port);
    case Case::noFreePort:
        return QStringLiteral("No free port between %1 and %2: choose another one in Project Configuration.")
            .arg(m_port)
            .arg(int(m_port) + m_tried - 1);
    case Case::listenerFailed:
        return QStringLiteral("The local server didn't start: ") + m_message;
    }
    return {};
}

TRVPreviewServer::TRVPreviewServer(QObject *parent) : QObject(parent) {
    m_thread = new QThread();
    m_thread->setObjectName(QString::fromLatin1(queueLabel));
    m_worker = new TRVPreviewServerWorker();
    m_worker->moveToThread(m_thread);
    m_thread->start();
    // A peer that leaves during sendfile() must not end the application.
    QMetaObject::invokeMethod(
        m_worker,
        [] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        },
        Qt::BlockingQueuedConnection);
}

TRVPreviewServer::~TRVPreviewServer() {
    stop();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

std::optional<QString> TRVPreviewServer::url() const {
    if (!m_activePort) return std::nullopt;
    return QStringLiteral("http://127.0.0.1:%1").arg(*m_activePort);
}

quint16 TRVPreviewServer::listen(quint16 port, const TRVServedRoot &root) {
    std::optional<quint16> bound;
    std::optional<TRVPreviewServerError> failure;
    TRVPreviewServerWorker *worker = m_worker;
    QMetaObject::invokeMethod(
        worker,
        [&] {
            worker->closeListener();
            auto *listener = new Listener(root, int(m_requestTimeout.count()), worker);
            listener->setParent(worker);
            if (!listener->listen(QHostAddress::LocalHost, port)) {
                const auto error = listener->serverError();
                if (error == QAbstractSocket::AddressInUseError ||
                    error == QAbstractSocket::SocketAddressNotAvailableError)
                    failure = TRVPreviewServerError::portInUse(port);
                else
                    failure = TRVPreviewServerError::listenerFailed(listener->errorString());
                delete listener;
                return;
            }
            worker->listener = listener;
            bound = listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    emit listenerChanged();
    if (failure) throw *failure;
    return *bound;
}

bool TRVPreviewServer::isServing(const QUrl &folder) const {
    if (!m_activePort || !m_servedRoot) return false;
    const auto path = [](const QUrl &url) { return QDir::cleanPath(url.toLocalFile()); };
    return path(*m_servedRoot) == path(folder);
}

QCoro::Task<quint16> TRVPreviewServer::start(QUrl folder, quint16 port) {
    const QUrl standardised = folder.adjusted(QUrl::NormalizePathSegments);
    if (m_activePort && m_servedRoot == standardised && m_requestedPort == port) co_return *m_activePort;
    stop();
    if (!folder.isLocalFile())
        throw TRVPreviewServerError::listenerFailed(QStringLiteral("%1 is not a local folder.").arg(folder.toDisplayString()));
    const TRVServedRoot root(folder);
    quint16 bound = 0;
    int tried = 0;
    for (quint32 candidate = port;; ++candidate) {
        ++tried;
        try {
            bound = listen(quint16(candidate), root);
            break;
        } catch (const TRVPreviewServerError &error) {
            if (error.kind() != TRVPreviewServerError::Case::portInUse) {
                stop();
                throw;
            }
            if (candidate >= 65535 || tried >= maxPortsTried || port == 0) {
                stop();
                throw TRVPreviewServerError::noFreePort(port, tried);
            }
        }
    }
    const bool portChanged = m_activePort != bound;
    const bool rootChanged = m_servedRoot != standardised;
    const bool requestedChanged = m_requestedPort != port;
    m_activePort = bound;
    m_servedRoot = standardised;
    m_requestedPort = port;
    if (portChanged) emit activePortChanged();
    if (rootChanged) emit servedRootChanged();
    if (requestedChanged) emit requestedPortChanged();
    co_return bound;
}

void TRVPreviewServer::stop() {
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->closeListener(); }, Qt::BlockingQueuedConnection);
    const bool hadPort = m_activePort.has_value();
    const bool hadRoot = m_servedRoot.has_value();
    const bool hadRequested = m_requestedPort.has_value();
    emit listenerChanged();
    m_activePort.reset();
    m_servedRoot.reset();
    m_requestedPort.reset();
    if (hadPort) emit activePortChanged();
    if (hadRoot) emit servedRootChanged();
    if (hadRequested) emit requestedPortChanged();
}
