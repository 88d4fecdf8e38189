/*
 * Finds the uid that owns the far end of a loopback TCP connection by searching the kernel's
 * socket tables as text. loopbackPeerUid formats both endpoints, then searches the IPv4 table and,
 * failing that, the IPv6 one. The peer's address is passed as the local field, because the row
 * wanted belongs to the peer's own socket.
 */
#include "automation/peer_credentials.h"

#include <QFile>

#include <cstring>

namespace {

// One 32-bit word of an address as the kernel prints it: the word's bytes in
// memory, read as a native integer, in upper-case hex.
QByteArray word(const quint8 *bytes) {
    quint32 value = 0;
    std::memcpy(&value, bytes, 4);
    return QByteArray::number(value, 16).toUpper().rightJustified(8, '0');
}

QByteArray readTable(const char *path) {
    QFile file(QString::fromLatin1(path));
    // An unreadable table counts as empty, so the lookup finds no uid.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

} // namespace

QByteArray procNetEndpoint(const QHostAddress &address, quint16 port, bool sixTable) {
    QByteArray text;
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (sixTable) {
        Q_IPV6ADDR v6;
        if (isV4) {
            std::memset(&v6, 0, sizeof v6);
            v6[10] = 0xff;
            v6[11] = 0xff;
            v6[12] = quint8(v4 >> 24);
            v6[13] = quint8(v4 >> 16);
            v6[14] = quint8(v4 >> 8);
            v6[15] = quint8(v4);
        } else {
            v6 = address.toIPv6Address();
        }
        for (int i = 0; i < 16; i += 4) text += word(&v6[i]);
    } else {
        // The empty result makes findSocketUid give up at once.
        if (!isV4) return {};
        const quint8 bytes[4] = {quint8(v4 >> 24), quint8(v4 >> 16), quint8(v4 >> 8), quint8(v4)};
        text = word(bytes);
    }
    // Port 51700 is written C9F4.
    return text + ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

std::optional<uid_t> findSocketUid(const QByteArray &table, const QByteArray &localField,
                                   const QByteArray &remoteField) {
    if (localField.isEmpty() || remoteField.isEmpty()) return std::nullopt;
    // Each line: sl local rem st tx:rx tr:when retrnsmt uid ...
    qsizetype at = table.indexOf(' ' + localField + ' ');
    while (at >= 0) {
        const qsizetype lineStart = table.lastIndexOf('\n', at) + 1;
        qsizetype lineEnd = table.indexOf('\n', at);
        if (lineEnd < 0) lineEnd = table.size();
        const QList<QByteArray> fields = table.mid(lineStart, lineEnd - lineStart).simplified().split(' ');
        // The text found may stand in the remote column of the server's own row, so both columns
        // are compared; the uid is the eighth field, index 7.
        if (fields.size() > 7 && fields[1] == localField && fields[2] == remoteField) {
            bool ok = false;
            const qulonglong uid = fields[7].toULongLong(&ok);
            if (ok) return uid_t(uid);
        }
        at = table.indexOf(' ' + localField + ' ', lineEnd);
    }
    return std::nullopt;
}

std::optional<uid_t> loopbackPeerUid(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                     quint16 localPort) {
    if (auto uid = findSocketUid(readTable("/proc/net/tcp"), procNetEndpoint(peer, peerPort, false),
                                 procNetEndpoint(local, localPort, false)))
        return uid;
    return findSocketUid(readTable("/proc/net/tcp6"), procNetEndpoint(peer, peerPort, true),
                         procNetEndpoint(local, localPort, true));
}
