#include "listener_owner.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr quint8 kLoopbackV4[4] = {127, 0, 0, 1};
constexpr quint8 kLoopbackMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
constexpr quint8 kNowhere[16] = {};

struct Found {
    uid_t uid = 0;
    unsigned inode = 0; // 0: no process holds the socket yet
};

// Sends one TCP request to the kernel's socket diagnostics and returns the
// netlink socket to read the answer from; -1 (and `unavailable` set) when the
// kernel can't be asked.
int sendDiagRequest(const inet_diag_req_v2 &request, bool dump, bool *unavailable) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0);
    message.header.nlmsg_seq = 1;
    message.request = request;
    message.request.sdiag_protocol = IPPROTO_TCP;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (fd >= 0 &&
        ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) == sizeof message)
        return fd;
    if (fd >= 0) ::close(fd);
    *unavailable = true;
    return -1;
}

// One socket by its four-tuple (or, when no connection matches, a listener
// on its local end). `unavailable` is set when the kernel can't be asked.
std::optional<Found> askKernel(int family, const quint8 *local, quint16 localPort, const quint8 *remote,
                               quint16 remotePort, bool *unavailable) {
    inet_diag_req_v2 request{};
    request.sdiag_family = quint8(family);
    request.idiag_states = ~0U;
    request.id.idiag_sport = htons(localPort);
    request.id.idiag_dport = htons(remotePort);
    const size_t length = family == AF_INET ? 4 : 16;
    std::memcpy(request.id.idiag_src, local, length);
    std::memcpy(request.id.idiag_dst, remote, length);
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    const int fd = sendDiagRequest(request, false, unavailable);
    if (fd < 0) return std::nullopt;
    std::optional<Found> found;
    {
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        const auto *reply = reinterpret_cast<const nlmsghdr *>(buffer);
        if (n < 0 || !NLMSG_OK(reply, size_t(n))) {
            *unavailable = true;
        } else if (reply->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                   reply->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            found = Found{socket->idiag_uid, socket->idiag_inode};
        } else if (reply->nlmsg_type == NLMSG_ERROR && reply->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            // ENOENT: no such socket. Anything else: the lookup isn't possible here.
            if (static_cast<const nlmsgerr *>(NLMSG_DATA(reply))->error != -ENOENT) *unavailable = true;
        }
    }
    ::close(fd);
    return found;
}

// The server end of our connection as an IPv4 socket, then as an IPv6 one in the mapped form.
std::optional<Found> askKernel(quint16 serverPort, quint16 clientPort, bool *unavailable) {
    if (auto found = askKernel(AF_INET, kLoopbackV4, serverPort, kLoopbackV4, clientPort, unavailable)) return found;
    return askKernel(AF_INET6, kLoopbackMapped, serverPort, kLoopbackMapped, clientPort, unavailable);
}

// The listening socket that takes connections to 127.0.0.1:`port`: one bound
// to that address before one bound to every address. Every listener of the
// family is listed (a short list) and picked by its address and port.
std::optional<Found> askKernelForListener(int family, quint16 port, bool *unavailable) {
    inet_diag_req_v2 request{};
    request.sdiag_family = quint8(family);
    request.idiag_states = 1U << 10; // TCP_LISTEN
    const int fd = sendDiagRequest(request, true, unavailable);
    if (fd < 0) return std::nullopt;
    std::optional<Found> exact;
    std::optional<Found> wildcard;
    const size_t length = family == AF_INET ? 4 : 16;
    const quint8 *loopback = family == AF_INET ? kLoopbackV4 : kLoopbackMapped;
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    while (!done) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            *unavailable = true;
            break;
        }
        size_t left = size_t(n);
        for (auto *reply = reinterpret_cast<const nlmsghdr *>(buffer); NLMSG_OK(reply, left);
             reply = NLMSG_NEXT(reply, left)) {
            if (reply->nlmsg_type == NLMSG_DONE) {
                done = true;
                break;
            }
            if (reply->nlmsg_type == NLMSG_ERROR) {
                *unavailable = true;
                done = true;
                break;
            }
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto *socket = static_cast<const inet_diag_msg *>(NLMSG_DATA(reply));
            if (ntohs(socket->id.idiag_sport) != port) continue;
            if (std::memcmp(socket->id.idiag_src, loopback, length) == 0)
                exact = Found{socket->idiag_uid, socket->idiag_inode};
            else if (std::memcmp(socket->id.idiag_src, kNowhere, length) == 0)
                wildcard = Found{socket->idiag_uid, socket->idiag_inode};
        }
    }
    ::close(fd);
    return exact ? exact : wildcard;
}

QByteArray portField(quint16 port) { return ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0'); }

} // namespace

std::optional<uid_t> serverUidInTable(const QByteArray &table, quint16 serverPort, quint16 clientPort) {
    // Each line: sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    // Addresses as the kernel prints them: 127.0.0.1 is 0100007F, in the
    // IPv6 table ::ffff:127.0.0.1 is 0000000000000000FFFF00000100007F.
    const QList<QByteArray> loopback{"0100007F", "0000000000000000FFFF00000100007F"};
    const QList<QByteArray> wildcard{"00000000", "00000000000000000000000000000000"};
    std::optional<uid_t> listener;
    std::optional<uid_t> wildcardListener;
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10) continue;
        bool uidOk = false;
        const uid_t uid = uid_t(fields[7].toULongLong(&uidOk));
        if (!uidOk) continue;
        const QByteArray &local = fields[1];
        const QByteArray &remote = fields[2];
        if (!local.endsWith(portField(serverPort))) continue;
        const QByteArray localAddress = local.left(local.size() - 5);
        const QByteArray remoteAddress = remote.left(remote.size() - 5);
        if (loopback.contains(localAddress) && loopback.contains(remoteAddress) &&
            remote.endsWith(portField(clientPort))) {
            if (fields[9] != "0") return uid; // taken by a process
            continue;
        }
        if (fields[3] != "0A") continue; // not listening
        if (loopback.contains(localAddress)) listener = uid;
        else if (wildcard.contains(localAddress)) wildcardListener = uid;
    }
    // A listener on the address itself takes the connection before one on every address.
    return listener ? listener : wildcardListener;
}

std::optional<uid_t> loopbackServerUid(quint16 serverPort, quint16 clientPort) {
    bool unavailable = false;
    if (auto found = askKernel(serverPort, clientPort, &unavailable); found && found->inode != 0) return found->uid;
    if (!unavailable) {
        // Not taken by a process yet: the listener it waits for decides.
        auto listener = askKernelForListener(AF_INET, serverPort, &unavailable);
        if (!listener && !unavailable) listener = askKernelForListener(AF_INET6, serverPort, &unavailable);
        if (listener && listener->inode != 0) {
            // Taken in the meantime: the process that took it.
            if (auto again = askKernel(serverPort, clientPort, &unavailable); again && again->inode != 0)
                return again->uid;
            return listener->uid;
        }
        if (!unavailable) return std::nullopt;
    }
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        if (auto uid = serverUidInTable(file.readAll(), serverPort, clientPort)) return uid;
    }
    return std::nullopt;
}
