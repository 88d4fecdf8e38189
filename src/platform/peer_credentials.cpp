/*
 * Finds out whether the other end of a local TCP connection belongs to the user running this
 * process. Both addresses are read from the connected descriptor, and the peer's own socket is
 * looked up by them to get its uid. The lookup asks the kernel over netlink, in IPv4 form where
 * possible and then in IPv6 form; the text tables in /proc/net are read only if a query couldn't
 * be made. A socket that isn't found counts as not ours.
 */
#include "platform/peer_credentials.h"

#include <QFile>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// One 32-bit word of an address as the kernel prints it: the word's bytes in
// memory, read as a native integer, in upper-case hex.
QByteArray word(const quint8 *bytes) {
    quint32 value = 0;
    std::memcpy(&value, bytes, 4);
    return QByteArray::number(value, 16).toUpper().rightJustified(8, '0');
}

// A table that can't be opened reads as empty, in which findSocketUid finds nothing.
QByteArray readTable(const char *path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The kernel's exact lookup of one socket by its four-tuple (sock_diag):
// constant time however many sockets exist, where the text tables list
// every socket, lingering closed ones included. None when the socket isn't
// found; `unavailable` is set when the lookup itself can't be made.
std::optional<uid_t> socketDiagUid(int family, const quint8 *source, quint16 sourcePort, const quint8 *destination,
                                   quint16 destinationPort, bool *unavailable) {
    // One netlink socket per thread, kept open: a lookup is one send and one receive.
    thread_local struct DiagSocket {
        int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        ~DiagSocket() {
            if (fd >= 0) ::close(fd);
        }
    } diag;
    const int fd = diag.fd;
    if (fd < 0) {
        *unavailable = true;
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    // Counted per thread like the socket, so a late reply to an earlier request shows by its
    // number.
    thread_local quint32 sequence = 0;
    message.header.nlmsg_seq = ++sequence;
    message.request.sdiag_family = quint8(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All bits set: a socket matches in whatever TCP state it is.
    message.request.idiag_states = ~0U;
    // Ports go in network byte order, as do the address bytes the caller passes.
    message.request.id.idiag_sport = htons(sourcePort);
    message.request.id.idiag_dport = htons(destinationPort);
    // An IPv4 address fills only the first of the four words; the others stay zero from the
    // initialisation.
    const size_t length = family == AF_INET ? 4 : 16;
    std::memcpy(message.request.id.idiag_src, source, length);
    std::memcpy(message.request.id.idiag_dst, destination, length);
    // No cookie is known, so the socket is matched by its addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    // nl_pid stays 0, which addresses the kernel.
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> uid;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0) {
        *unavailable = true;
    } else {
        // Aligned because the bytes are read in place as an nlmsghdr.
        alignas(nlmsghdr) char buffer[8192];
        auto *reply = reinterpret_cast<nlmsghdr *>(buffer);
        // The kernel answers during the send; a reply to another request is skipped.
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // The receive never waits: if the queue runs out before our reply turns up, n is negative
        // and the lookup counts as unavailable.
        while (n > 0 && NLMSG_OK(reply, size_t(n)) && reply->nlmsg_seq != message.header.nlmsg_seq)
            n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0) {
            *unavailable = true;
        } else if (NLMSG_OK(reply, size_t(n)) && reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                   reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            uid = static_cast<inet_diag_msg *>(NLMSG_DATA(reply))->idiag_uid;
        } else if (NLMSG_OK(reply, size_t(n)) && reply->nlmsg_type == NLMSG_ERROR &&
                   reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            // ENOENT: no such socket. Anything else: the lookup isn't possible here.
            if (static_cast<nlmsgerr *>(NLMSG_DATA(reply))->error != -ENOENT) *unavailable = true;
        }
    }
    return uid;
}

void mappedV6(const QHostAddress &address, quint8 *out) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (!isV4) {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(out, &v6, 16);
        return;
    }
    std::memset(out, 0, 16);
    out[10] = 0xff;
    out[11] = 0xff;
    const quint32 network = htonl(v4);
    std::memcpy(out + 12, &network, 4);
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
        // A pure IPv6 address can't stand in the IPv4 table; the empty result makes findSocketUid
        // return none.
        if (!isV4) return {};
        const quint8 bytes[4] = {quint8(v4 >> 24), quint8(v4 >> 16), quint8(v4 >> 8), quint8(v4)};
        text = word(bytes);
    }
    return text + ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
}

std::optional<uid_t> findSocketUid(const QByteArray &table, const QByteArray &localField,
                                   const QByteArray &remoteField) {
    if (localField.isEmpty() || remoteField.isEmpty()) return std::nullopt;
    // Each line: sl local rem st tx:rx tr:when retrnsmt uid ...
    qsizetype at = table.indexOf(' ' + localField + ' ');
    while (at >= 0) {
        // On the first line lastIndexOf gives -1, and the added 1 makes it 0.
        const qsizetype lineStart = table.lastIndexOf('\n', at) + 1;
        qsizetype lineEnd = table.indexOf('\n', at);
        if (lineEnd < 0) lineEnd = table.size();
        const QList<QByteArray> fields = table.mid(lineStart, lineEnd - lineStart).simplified().split(' ');
        // The text search may have hit the remote column of another socket's line, so both columns
        // are checked by position. The uid is field 7, counted from 0.
        if (fields.size() > 7 && fields[1] == localField && fields[2] == remoteField) {
            bool ok = false;
            const qulonglong uid = fields[7].toULongLong(&ok);
            if (ok) return uid_t(uid);
        }
        // Goes on from the line's end, so no line is examined twice.
        at = table.indexOf(' ' + localField + ' ', lineEnd);
    }
    return std::nullopt;
}

// The socket wanted is the peer's, so its address is the source and ours the destination. For a
// client on port 50000 connected to our 8080, that is source 50000 and destination 8080, the
// reverse of our own socket.
std::optional<uid_t> loopbackPeerUid(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                     quint16 localPort) {
    bool unavailable = false;
    bool peerIsV4 = false;
    bool localIsV4 = false;
    // toIPv4Address gives a number in host order; after htonl its bytes in memory are in network
    // order, as socketDiagUid copies them.
    const quint32 peerV4 = htonl(peer.toIPv4Address(&peerIsV4));
    const quint32 localV4 = htonl(local.toIPv4Address(&localIsV4));
    if (peerIsV4 && localIsV4) {
        if (auto uid = socketDiagUid(AF_INET, reinterpret_cast<const quint8 *>(&peerV4), peerPort,
                                     reinterpret_cast<const quint8 *>(&localV4), localPort, &unavailable))
            return uid;
    }
    // A client's IPv6 socket speaking to our IPv4 address, in its mapped form.
    quint8 peerV6[16];
    quint8 localV6[16];
    mappedV6(peer, peerV6);
    mappedV6(local, localV6);
    if (auto uid = socketDiagUid(AF_INET6, peerV6, peerPort, localV6, localPort, &unavailable)) return uid;
    // The flag is never reset between the two queries: one that couldn't be made is enough to go
    // on to the tables. If both were answered, "not found" is final.
    if (!unavailable) return std::nullopt;

    // Without sock_diag, the text tables.
    if (auto uid = findSocketUid(readTable("/proc/net/tcp"), procNetEndpoint(peer, peerPort, false),
                                 procNetEndpoint(local, localPort, false)))
        return uid;
    return findSocketUid(readTable("/proc/net/tcp6"), procNetEndpoint(peer, peerPort, true),
                         procNetEndpoint(local, localPort, true));
}

bool socketPeerIsOurUser(int descriptor) {
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t peerLength = sizeof peer;
    socklen_t localLength = sizeof local;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&peer), &peerLength) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr *>(&local), &localLength) != 0)
        return false;
    // Only TCP over IP can be looked up here; a Unix socket, for one, is turned down.
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) return false;
    auto port = [](const sockaddr_storage &a) {
        return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in &>(a).sin_port)
                                      : ntohs(reinterpret_cast<const sockaddr_in6 &>(a).sin6_port);
    };
    const auto uid = loopbackPeerUid(QHostAddress(reinterpret_cast<const sockaddr *>(&peer)), port(peer),
                                     QHostAddress(reinterpret_cast<const sockaddr *>(&local)), port(local));
    // No uid gives false, so a failed lookup is never taken for a match.
    return uid && *uid == ::getuid();
}
