#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

// Which local user holds the server end of our loopback connection from
// 127.0.0.1:`clientPort` to 127.0.0.1:`serverPort`: the accepted socket once
// a process has taken it, else the listening socket whose queue it waits in.
// Asked of the kernel (sock_diag), or read from /proc/net/tcp and tcp6 where
// that can't be used. None when neither socket is found.
std::optional<uid_t> loopbackServerUid(quint16 serverPort, quint16 clientPort);

// The same answer from the text of /proc/net/tcp or /proc/net/tcp6.
std::optional<uid_t> serverUidInTable(const QByteArray &table, quint16 serverPort, quint16 clientPort);
