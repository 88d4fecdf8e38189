/*
 * Runs the listening side of the single instance. start() lets check() look for a running process
 * first, and listen() takes over the socket when none answers. Each connection then passes from
 * accept() to read(), which gathers one length-prefixed message and acknowledges it, and on to
 * deliver(), which turns the JSON into a signal. listen() relies on check() having returned
 * primary, because the lock it keeps is what makes removing the old socket possible without
 * disturbing another start.
 */
#include "platform/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSingleInstance, "ferrowick.app")

namespace {

// True when the socket's peer runs as this process's user.
bool peerIsSameUser(const QLocalSocket &socket) {
    // The kernel records the peer's user at connect time, so the client can't choose what is
    // reported. When the user can't be found out, the peer is refused.
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0) return false;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == geteuid();
}

} // namespace

SingleInstance::Outcome SingleInstance::start(const QByteArray &message, std::chrono::milliseconds timeout) {
    const Outcome outcome = check(message, timeout);
    if (outcome != Outcome::primary) return outcome;
    return listen() ? Outcome::primary : Outcome::failed;
}

bool SingleInstance::listen() {
    // Nothing listens: a socket left behind by a process that ended is removed.
    QLocalServer::removeServer(m_path);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const bool listening = server->listen(m_path);
    // Released once the listen attempt is over, whichever way it went: a start waiting for the
    // lock then finds either a live socket or a free place.
    m_lock.reset();
    if (!listening) {
        m_error = QStringLiteral("Corvallo Pro can't listen on %1: %2.").arg(m_path, server->errorString());
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    m_server = server;
    return true;
}

void SingleInstance::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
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
        // Bytes that came in before readyRead was connected would raise no signal here, so they
        // are looked at directly.
        if (socket->bytesAvailable() > 0) read(socket);
    }
}

void SingleInstance::read(QLocalSocket *socket) {
    if (socket->bytesAvailable() < 4) return;
    char header[4];
    // peek leaves the length in the buffer, so the next call can start over when the message isn't
    // complete yet.
    socket->peek(header, 4);
    const quint32 length = qFromBigEndian<quint32>(header);
    if (length > quint32(maxMessageSize)) {
        qCWarning(lcSingleInstance) << "Dropped an oversized instance message.";
        socket->abort();
        return;
    }
    // For {"reopen":true}, 15 bytes long, this waits until 19 bytes are there. Widening to 64 bits
    // keeps the sum from wrapping.
    if (socket->bytesAvailable() < qint64(length) + 4) return;
    socket->skip(4);
    const QByteArray payload = socket->read(length);
    // Acknowledged before acting, so the client ends at once.
    socket->putChar(acknowledgementByte);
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
    // A true "reopen" wins, and an "open" list beside it is ignored.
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
    // Unusable entries are skipped one by one, so the good ones still open. When none is left, no
    // signal is sent.
    for (const QJsonValue &value : open.toArray()) {
        if (!value.isString()) continue;
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) continue;
        if (url.isLocalFile() && !QDir::isAbsolutePath(url.toLocalFile())) continue;
        urls.append(url);
    }
    if (!urls.isEmpty()) emit urlsReceived(urls);
}
