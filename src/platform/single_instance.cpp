#include "platform/single_instance.h"

#include "platform/app_paths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "ferrowick.app")

namespace {

constexpr char acknowledgement = '\x06';

// True when the socket's peer runs as this process's user.
bool peerIsSameUser(const QLocalSocket &socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) return false;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_path(std::move(socketPath)) {
    if (m_path.isEmpty()) {
        const QString folder = appTempFolder();
        if (!folder.isEmpty()) m_path = folder + QStringLiteral("/instance");
    }
}

SingleInstance::~SingleInstance() {
    if (m_server) m_server->close();
}

QByteArray SingleInstance::frame(const QByteArray &json) {
    QByteArray framed(4, '\0');
    qToBigEndian<quint32>(quint32(json.size()), framed.data());
    return framed + json;
}

QList<QUrl> SingleInstance::urlsForArguments(const QStringList &arguments, const QString &workingDirectory) {
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    QList<QUrl> urls;
    const QDir base(workingDirectory);
    for (const QString &argument : arguments) {
        if (argument.isEmpty()) continue;
        // A path that exists is a path even when it looks like "name:rest".
        if (scheme.match(argument).hasMatch() && !QFileInfo::exists(base.absoluteFilePath(argument))) {
            const QUrl url(argument, QUrl::StrictMode);
            if (url.isValid()) urls.append(url);
            continue;
        }
        urls.append(QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument))));
    }
    return urls;
}

QByteArray SingleInstance::messageForArguments(const QStringList &arguments, const QString &workingDirectory) {
    QJsonObject object;
    if (arguments.isEmpty()) {
        object.insert(QStringLiteral("reopen"), true);
    } else {
        QJsonArray open;
        for (const QUrl &url : urlsForArguments(arguments, workingDirectory))
            open.append(url.toString(QUrl::FullyEncoded));
        object.insert(QStringLiteral("open"), open);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

SingleInstance::Outcome SingleInstance::start(const QByteArray &message, std::chrono::milliseconds timeout) {
    const Outcome outcome = check(message, timeout);
    if (outcome != Outcome::primary) return outcome;
    return listen() ? Outcome::primary : Outcome::failed;
}

SingleInstance::Outcome SingleInstance::check(const QByteArray &message, std::chrono::milliseconds timeout) {
    if (m_path.isEmpty()) {
        m_error = QStringLiteral("Corvallo can't start because it has no private temporary folder for its instance socket.");
        return Outcome::failed;
    }
    const QByteArray path = QFile::encodeName(m_path);
    sockaddr_un address{};
    if (size_t(path.size()) >= sizeof address.sun_path) {
        m_error = QStringLiteral("Corvallo can't start because the path of its instance socket is too long.");
        return Outcome::failed;
    }
    m_lock = std::make_unique<QLockFile>(m_path + QStringLiteral(".lock"));
    m_lock->setStaleLockTime(30000);
    // The lock is held from this check until the socket listens, which may
    // take a while; a racing start waits for it longer than for an answer.
    if (!m_lock->tryLock(int(timeout.count()) * 4)) {
        m_lock.reset();
        m_error = QStringLiteral("Corvallo can't start because another start holds its lock.");
        return Outcome::failed;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_lock.reset();
        m_error = QStringLiteral("Corvallo can't start because it can't make a local socket.");
        return Outcome::failed;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        m_lock.reset();
        const Outcome outcome = handOver(fd, message, timeout);
        ::close(fd);
        return outcome;
    }
    ::close(fd);
    return Outcome::primary;
}

SingleInstance::Outcome SingleInstance::handOver(int fd, const QByteArray &message, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    const QByteArray framed = frame(message);
    qsizetype sent = 0;
    bool answered = false;
    while (!deadline.hasExpired()) {
        pollfd entry{fd, short(sent < framed.size() ? POLLOUT : POLLIN), 0};
        const int ready = ::poll(&entry, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if (sent < framed.size()) {
            const ssize_t n = ::send(fd, framed.constData() + sent, size_t(framed.size() - sent), MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
            continue;
        }
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        answered = n == 1 && answer == acknowledgement;
        break;
    }
    if (answered) return Outcome::handedOver;
    m_error = QStringLiteral("Corvallo is already running but did not answer within %1 seconds.")
                  .arg(double(timeout.count()) / 1000.0);
    return Outcome::failed;
}

bool SingleInstance::listen() {
    // Nothing listens: a socket left behind by a process that ended is removed.
    QLocalServer::removeServer(m_path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = server->listen(m_path);
    m_lock.reset();
    if (!listening) {
        m_error = QStringLiteral("Corvallo can't listen on %1: %2.").arg(m_path, server->errorString());
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    m_server = server;
    return true;
}

void SingleInstance::accept() {
    while (QLocalSocket *socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        if (!peerIsSameUser(*socket)) {
            qCWarning(lcSingleInstance) << "Refused an instance connection from another user.";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        // A client that says nothing goes after a while.
        QTimer::singleShot(std::chrono::seconds(10), socket, [socket] { socket->abort(); });
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket) {
    if (socket->bytesAvailable() < 4) return;
    char header[4];
    socket->peek(header, 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > quint32(maxMessageSize)) {
        qCWarning(lcSingleInstance) << "Dropped an oversized instance message.";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(length) + 4) return;
    socket->skip(4);
    const QByteArray payload = socket->read(length);
    // Acknowledged before acting, so the client ends at once.
    socket->putChar(acknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    deliver(payload);
}

void SingleInstance::deliver(const QByteArray &payload) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcSingleInstance) << "Dropped a malformed instance message.";
        return;
    }
    const QJsonObject object = document.object();
    if (object.value(QStringLiteral("reopen")).toBool()) {
        emit reopenRequested();
        return;
    }
    const QJsonValue open = object.value(QStringLiteral("open"));
    if (!open.isArray()) {
        qCWarning(lcSingleInstance) << "Dropped a malformed instance message.";
        return;
    }
    QList<QUrl> urls;
    for (const QJsonValue &value : open.toArray()) {
        if (!value.isString()) continue;
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        if (url.isLocalFile() && !QDir::isAbsolutePath(url.toLocalFile())) continue;
        urls.append(url);
    }
    if (!urls.isEmpty()) emit urlsReceived(urls);
}
