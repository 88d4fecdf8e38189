#pragma once

#include <QString>
#include <QStringList>

#include <set>

// The server's side of this process's TCP connections (IPv4) to a port on this
// machine, read from /proc, so a test can end a server session as a crash would.

// The sockets (by inode) the server holds for this process's connections to the port.
std::set<quint64> serverSideOfConnections(quint16 serverPort);
// The processes other than this one that hold any of the sockets, by id.
QStringList holdersOf(const std::set<quint64> &sockets);
// Kills (SIGKILL) the processes other than this one that hold any of the
// sockets; returns how many there were.
int killHoldersOf(const std::set<quint64> &sockets);

// Gives the file or folder to the test server's user, as if that user had
// uploaded it; a failure shows as the server refusing to write there.
void chownToServerUser(const QString &path, const QString &user);

// Trusts the throw-away test CA (CORVALLO_TEST_CA_CERT) inside this process only.
void trustTestCA();
