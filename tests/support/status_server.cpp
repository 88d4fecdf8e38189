#include "support/status_server.h"

#include <QTcpSocket>

StatusServer::StatusServer(bool silent) : m_silent(silent) {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void StatusServer::answer(QTcpSocket *socket) {
    QByteArray &request = m_pending[socket];
    request += socket->readAll();
    if (m_silent || !request.contains("\r\n\r\n")) return;
    const QByteArray path = request.split(' ').value(1);
    m_pending.remove(socket);
    QByteArray head;
    if (path == "/moved") {
        head = "HTTP/1.1 301 Moved Permanently\r\nLocation: /s200\r\n";
    } else {
        const int status = path.startsWith("/s") ? path.mid(2).toInt() : 200;
        head = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
    }
    const QByteArray body = path.startsWith("/s204") ? QByteArray() : QByteArray("answer");
    socket->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}
