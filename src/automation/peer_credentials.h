#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>
#include <sys/types.h>

// The uid owning the local TCP socket at `peer`:`peerPort` that is connected to
// `local`:`localPort`, looked up in the kernel's socket tables (/proc/net/tcp,
// then /proc/net/tcp6 where an IPv4 peer appears in its IPv4-mapped form).
// None when no such socket is listed.
std::optional<uid_t> loopbackPeerUid(const QHostAddress &peer, quint16 peerPort, const QHostAddress &local,
                                     quint16 localPort);

// The same lookup in the text of one table (the folder is a test seam).
std::optional<uid_t> findSocketUid(const QByteArray &table, const QByteArray &localField,
                                   const QByteArray &remoteField);
// "ADDRESS:PORT" as the kernel's tables write an endpoint.
QByteArray procNetEndpoint(const QHostAddress &address, quint16 port, bool sixTable);
