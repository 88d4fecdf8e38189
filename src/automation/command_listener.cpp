#include "automation/command_listener.h"

#include "automation/command_response.h"
#include "automation/peer_credentials.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

void TRVCommandGate::setOpened(bool opened) {
    QMutexLocker locker(&m_lock);
    m_opened = opened;
}

bool TRVCommandGate::isOpened() const {
    QMutexLocker locker(&m_lock);
    return m_opened;
}

namespace {

// Serves only our own user: another account on this machine can reach
// 127.0.0.1 too. A peer that can't be found is refused.
bool peerIsOurUser(const QTcpSocket &socket) {
    const auto uid =
        loopbackPeerUid(socket.peerAddress(), socket.peerPort(), socket.localAddress(), socket.localPort());
    return uid && *uid == getuid();
}

} // namespace

TRVCommandListener::TRVCommandListener(QObject *parent) : QObject(parent), m_peerCheck(peerIsOurUser) {}

TRVCommandListener::~TRVCommandListener() { close(); }

TRVCommandListener::BindResult TRVCommandListener::bind(quint16 port, std::shared_ptr<TRVCommandGate> gate) {
    close();
    auto *server = new QTcpServer(this);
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
    connect(server, &QTcpServer::newConnection, this, &TRVCommandListener::acceptPending);
    return server->serverPort();
}

void TRVCommandListener::close() {
    if (m_server) {
        m_server->close();
        delete m_server;
    }
    m_gate.reset();
}

void TRVCommandListener::acceptPending() {
    auto *server = qobject_cast<QTcpServer *>(sender());
    if (!server) return;
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // A listener being torn down, or another user's socket: closed unanswered.
        if (server != m_server || !m_gate || !m_gate->isOpened() || !m_peerCheck(*socket)) {
            socket->close();
            socket->deleteLater();
            continue;
        }
        const quint64 id = m_nextId++;
        m_connections.insert(id, new TRVCommandConnection(*this, id, socket));
    }
}

void TRVCommandListener::send(quint64 connection, const QByteArray &bytes) {
    if (TRVCommandConnection *c = m_connections.value(connection)) c->send(bytes);
}

void TRVCommandListener::forget(quint64 connection) { m_connections.remove(connection); }

TRVCommandConnection::TRVCommandConnection(TRVCommandListener &listener, quint64 id, QTcpSocket *socket)
    : QObject(&listener), m_listener(listener), m_id(id), m_socket(socket), m_idle(new QTimer(this)) {
    socket->setParent(this);
    socket->setReadBufferSize(TRVCommandListener::readPiece);
    m_idle->setSingleShot(true);
    m_idle->setInterval(listener.idleTimeout());
    // A stalled connection is dropped without an answer.
    connect(m_idle, &QTimer::timeout, this, [this] {
        m_socket->abort();
        finish();
    });
    connect(socket, &QTcpSocket::readyRead, this, &TRVCommandConnection::readAvailable);
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_sending) m_idle->start();
    });
    connect(socket, &QTcpSocket::disconnected, this, &TRVCommandConnection::finish);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState) finish();
    });
    m_idle->start();
    readAvailable();
}

void TRVCommandConnection::readAvailable() {
    if (m_handedOver || m_sending || m_finished) {
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    while (m_socket->bytesAvailable() > 0) {
        const QByteArray piece = m_socket->read(TRVCommandListener::readPiece);
        if (piece.isEmpty()) break;
        m_idle->start();
        auto result = m_reader.append(piece);
        using Kind = TRVCommandRequest::ParseResult::Kind;
        if (result.kind == Kind::ready) {
            m_handedOver = true;
            m_idle->stop();
            if (result.request.method == QLatin1String("POST"))
                result.request.json = QJsonDocument::fromJson(result.request.body);
            if (m_listener.onRequest) m_listener.onRequest(m_id, std::move(result.request));
            return;
        }
        if (result.kind == Kind::invalid) {
            answerAndClose(TRVCommandResponse::error(400, QStringLiteral("bad_request"),
                                                     QStringLiteral("Malformed request."))
                               .bytes());
            return;
        }
        if (m_reader.bytesReceived() > TRVCommandListener::maxIncompleteBytes) {
            answerAndClose(TRVCommandResponse::error(413, QStringLiteral("too_large"),
                                                     QStringLiteral("The request is too large."))
                               .bytes());
            return;
        }
    }
}

void TRVCommandConnection::send(const QByteArray &bytes) {
    if (m_finished || m_sending) return;
    answerAndClose(bytes);
}

void TRVCommandConnection::answerAndClose(const QByteArray &bytes) {
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    m_sending = true;
    m_idle->start();
    m_socket->write(bytes);
    // Closes once every byte has been handed to the network; never abort(),
    // which would drop what is still unsent.
    m_socket->disconnectFromHost();
}

void TRVCommandConnection::finish() {
    if (m_finished) return;
    m_finished = true;
    m_idle->stop();
    m_listener.forget(m_id);
    deleteLater();
}
