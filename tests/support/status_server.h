#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// An HTTP/1.1 peer on 127.0.0.1 that answers "/sNNN" with status NNN and
// "/moved" with a 301 to "/s200"; a silent one reads and never answers.
class StatusServer : public QTcpServer {
public:
    explicit StatusServer(bool silent = false);
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

private:
    void answer(QTcpSocket *socket);
    bool m_silent;
    QHash<QTcpSocket *, QByteArray> m_pending;
};
