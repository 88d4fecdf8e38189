#include "preview/preview_server.h"

#include "platform/path_containment.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

// One accepted connection: reads one request, answers it and closes. Lives on
// the server's thread and outlives the listener.
class Connection : public QObject {
public:
    Connection(QTcpSocket *socket, TRVServedRoot root, QObject *parent)
        : QObject(parent), m_socket(socket), m_root(std::move(root)) {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this, &Connection::onBytesWritten);
        connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() == QAbstractSocket::UnconnectedState) deleteLater();
        });
        onReadyRead();
    }
    ~Connection() override { closeFile(); }

private:
    void onReadyRead() {
        if (m_responded) {
            m_socket->readAll();
            return;
        }
        while (m_socket->bytesAvailable() > 0) {
            m_buffer += m_socket->read(kReceiveSize);
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end >= 0) {
                m_responded = true;
                handle(QString::fromUtf8(m_buffer.left(end)));
                m_buffer.clear();
                m_socket->readAll();
                return;
            }
            if (m_buffer.size() > kMaxHeaderBytes) {
                m_responded = true;
                m_buffer.clear();
                sendError(431, QStringLiteral("Request Header Fields Too Large"), true);
                return;
            }
        }
    }

    bool hostAllowed(const QString &value) const {
        const QString host = value.trimmed();
        const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) return false;
        const QString name = host.left(colon);
        if (host.mid(colon + 1) != QString::number(m_socket->localPort())) return false;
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

        // Only 127.0.0.1 and localhost on our port: a page that rebinds its
        // own host name to 127.0.0.1 gets nothing.
        if (lineEnd >= 0) {
            QStringList hosts;
            for (const QString &line : header.mid(lineEnd + 2).split(QLatin1String("\r\n"))) {
                const qsizetype colon = line.indexOf(QLatin1Char(':'));
                if (colon > 0 && line.left(colon).compare(QLatin1String("host"), Qt::CaseInsensitive) == 0)
                    hosts.append(line.mid(colon + 1));
            }
            if (hosts.size() > 1 || (hosts.size() == 1 && !hostAllowed(hosts.first()))) {
                sendError(403, QStringLiteral("Forbidden"), withBody);
                return;
            }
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
        const auto resolved = m_root.resolve(*decoded);
        if (!resolved) {
            sendError(403, QStringLiteral("Forbidden"), withBody);
            return;
        }
        const QString path = resolved->toLocalFile();
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            sendError(404, QStringLiteral("Not Found"), withBody);
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            sendFile(path, withBody);
            return;
        }
        if (!target.endsWith(QLatin1Char('/'))) {
            sendError(301, QStringLiteral("Moved Permanently"), withBody, {{QStringLiteral("Location"), target + QLatin1Char('/')}});
            return;
        }
        for (const char *name : {"index.html", "index.htm"}) {
            const auto candidate = resolvedLocalPath(path + QLatin1Char('/') + QLatin1String(name));
            if (!candidate || !isInsideResolvedFolder(m_root.canonicalPath, *candidate, true)) continue;
            struct stat candidateInfo {};
            if (::lstat(QFile::encodeName(*candidate).constData(), &candidateInfo) != 0) continue;
            sendFile(*candidate, withBody);
            return;
        }
        sendError(404, QStringLiteral("Not Found"), withBody);
    }

    void sendError(int status, const QString &reason, bool withBody,
                   QList<std::pair<QString, QString>> extra = {}) {
        QList<std::pair<QString, QString>> headers = {{QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=utf-8")}};
        headers += extra;
        const QByteArray body = errorPage(status, reason);
        QByteArray bytes = responseHead(status, reason, headers, body.size());
        if (withBody) bytes += body;
        m_socket->write(bytes);
        m_socket->flush();
        finish();
    }

    // Opens what was checked, never through a final link and never blocking on
    // a FIFO; anything but a regular file is not found.
    void sendFile(const QString &path, bool withBody) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0) ::close(fd);
            sendError(404, QStringLiteral("Not Found"), withBody);
            return;
        }
        const QString type = TRVServedRoot::mimeType(TRVServedRoot::extensionOf(path));
        m_socket->write(responseHead(200, QStringLiteral("OK"), {{QStringLiteral("Content-Type"), type}}, info.st_size));
        if (!withBody) {
            ::close(fd);
            m_socket->flush();
            finish();
            return;
        }
        m_fd = fd;
        m_remaining = info.st_size;
        pump();
    }

    void pump() {
        while (m_fd >= 0 && m_remaining > 0 && m_socket->bytesToWrite() < kChunkSize) {
            QByteArray chunk(qsizetype(std::min(kChunkSize, m_remaining)), Qt::Uninitialized);
            ssize_t n;
            do {
                n = ::read(m_fd, chunk.data(), size_t(chunk.size()));
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                // The file shrank or can't be read: a short body, never wrong bytes.
                closeFile();
                m_socket->abort();
                deleteLater();
                return;
            }
            chunk.truncate(n);
            m_remaining -= n;
            m_socket->write(chunk);
        }
        if (m_fd >= 0 && m_remaining == 0) {
            closeFile();
            finish();
        }
    }

    void onBytesWritten(qint64) {
        if (m_fd >= 0) {
            pump();
            return;
        }
        if (m_finishing && !m_shutDown && m_socket->bytesToWrite() == 0) shutDownWriting();
    }

    // All bytes queued: once they are out, close our side and let the peer
    // close, so unread request bytes don't turn the close into a reset.
    void finish() {
        m_finishing = true;
        if (m_socket->bytesToWrite() == 0) shutDownWriting();
    }

    void shutDownWriting() {
        m_shutDown = true;
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
        QTimer::singleShot(kLingerMs, this, [this] {
            m_socket->abort();
            deleteLater();
        });
    }

    void closeFile() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    QTcpSocket *m_socket;
    TRVServedRoot m_root;
    QByteArray m_buffer;
    bool m_responded = false;
    bool m_finishing = false;
    bool m_shutDown = false;
    int m_fd = -1;
    qint64 m_remaining = 0;
};

} // namespace

// Lives on the server's thread; owns the listener and the open connections.
class TRVPreviewServerWorker : public QObject {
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
            auto *listener = new QTcpServer(worker);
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
            QObject::connect(listener, &QTcpServer::newConnection, listener, [listener, worker, root] {
                while (QTcpSocket *socket = listener->nextPendingConnection()) new Connection(socket, root, worker);
            });
            worker->listener = listener;
            bound = listener->serverPort();
        },
        Qt::BlockingQueuedConnection);
    emit listenerChanged();
    if (failure) throw *failure;
    return *bound;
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
