#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>
#include <sys/types.h>

// The uid owning the local TCP socket at `peer`:`peerPort` that is connected to
// `local`:`localPort`: asked of the kernel by its four-tuple (sock_diag), as an
// IPv4 socket, then as an IPv6 socket in the IPv4-mapped form; where sock_diag
// can't be used, found in the text tables /proc/net/tcp and /proc/net/tcp6.
// None when no such socket exists.
std::optional<uid_t> loopbackPeerUid(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                     quint16 localPort);

// Whether the peer of a connected loopback socket belongs to our own user:
// another account on this machine can reach 127.0.0.1 too. A peer that can't
// be found counts as someone else.
bool socketPeerIsOurUser(int descriptor);

// The same lookup in the text of one table (the folder is a test seam).
std::optional<uid_t> findSocketUid(const QByteArray &table, const QByteArray &localField,
                                   const QByteArray &remoteField);
// "ADDRESS:PORT" as the kernel's tables write an endpoint.
QByteArray procNetEndpoint(const QHostAddress &address, quint16 port, bool sixTable);
