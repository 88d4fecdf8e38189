/*
 * Finds the server ends of this process's connections by matching two views of /proc: the TCP
 * table gives ports and inodes, and a process's fd links give the inodes it holds. The inode set
 * from serverSideOfConnections() is what holdersOf() turns into process ids, which killHoldersOf()
 * then ends. The remaining functions hand files to the server's user and install the test CA.
 */
#include "support/server_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace {

struct TcpSocket {
    quint16 localPort = 0;
    quint16 remotePort = 0;
    quint64 inode = 0;
};

QList<TcpSocket> tcpSockets() {
    QList<TcpSocket> sockets;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return sockets;
    // A /proc file has no size: read it whole rather than line by line to its "end".
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // line 0 is the header
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 10) continue;
        TcpSocket socket;
        // Addresses are hex "ip:port", so "0100007F:1F90" gives 0x1F90, port 8080.
        socket.localPort = fields[1].split(':').value(1).toUShort(nullptr, 16);
        socket.remotePort = fields[2].split(':').value(1).toUShort(nullptr, 16);
        socket.inode = fields[9].toULongLong();
        sockets << socket;
    }
    return sockets;
}

std::set<quint64> socketInodesOf(const QString &pid) {
    std::set<quint64> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        // The link reads "socket:[12345]", which symLinkTarget() turns into a path inside the
        // folder; fileName() takes the folder off, then mid(8) and chopped(1) leave 12345.
        const QString name = QFileInfo(QFile::symLinkTarget(fds.filePath(fd))).fileName();
        if (name.startsWith(QLatin1String("socket:["))) inodes.insert(name.mid(8).chopped(1).toULongLong());
    }
    return inodes;
}

} // namespace

std::set<quint64> serverSideOfConnections(quint16 serverPort) {
    const std::set<quint64> own = socketInodesOf(QStringLiteral("self"));
    const QList<TcpSocket> sockets = tcpSockets();
    // A local connection has one row per end, with the ports swapped. With server port 8021, our
    // row 40000 to 8021 puts 40000 in clientPorts, and the row 8021 to 40000 then yields the
    // server's inode.
    std::set<quint16> clientPorts;
    for (const TcpSocket &socket : sockets)
        if (socket.remotePort == serverPort && own.count(socket.inode)) clientPorts.insert(socket.localPort);
    std::set<quint64> serverSide;
    // Inode 0 marks a row that no process holds, such as one in TIME_WAIT.
    for (const TcpSocket &socket : sockets)
        if (socket.localPort == serverPort && clientPorts.count(socket.remotePort) && socket.inode != 0)
            serverSide.insert(socket.inode);
    return serverSide;
}

QStringList holdersOf(const std::set<quint64> &sockets) {
    QStringList pids;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        // Names that aren't numbers convert to 0 and are skipped.
        if (pid.toInt() <= 0 || pid.toInt() == getpid()) continue;
        for (quint64 inode : socketInodesOf(pid))
            if (sockets.count(inode)) {
                pids << pid;
                break;
            }
    }
    return pids;
}

int killHoldersOf(const std::set<quint64> &sockets) {
    const QStringList pids = holdersOf(sockets);
    for (const QString &pid : pids) ::kill(pid.toInt(), SIGKILL);
    return static_cast<int>(pids.size());
}

void chownToServerUser(const QString &path, const QString &user) {
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    if (pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) {
        // the server then refuses to write there, and the test says so
    }
}

void trustTestCA() {
    // Keeps a second call from adding the CA again.
    static bool done = false;
    if (done) return;
    done = true;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("CORVALLO_TEST_CA_CERT")));
    QSslConfiguration::setDefaultConfiguration(c);
}
