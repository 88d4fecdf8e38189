/*
 * Checks how the user id behind a loopback port is found, first in table text written by hand and
 * then with real sockets. The table cases give serverUidInTable rows in the kernel's layout, which
 * covers mixtures of owners that are awkward to stage live. The socket tests ask loopbackServerUid
 * about a connection at different moments of its life: waiting to be accepted, accepted, and after
 * the listener has closed. The last test needs root, because its listener belongs to another user.
 */
#include "listener_owner.h"

#include "support/foreign_listener.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The kernel's table lines: sl local rem st tx:rx tr:when retrnsmt uid timeout inode.
QByteArray line(const char *local, const char *remote, const char *state, int uid, int inode) {
    return QByteArray("   0: ") + local + ' ' + remote + ' ' + state +
           " 00000000:00000000 00:00000000 00000000 " + QByteArray::number(uid) + "        0 " +
           QByteArray::number(inode) + " 1 0000000000000000 20 4 0 10 -1\n";
}

const QByteArray kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

struct TableCase {
    const char *name;
    QByteArray table;
    // Empty means that no row names an owner, which must stay distinct from 0, the id of root.
    std::optional<uid_t> uid;
};

class ServerUidInTable : public ::testing::TestWithParam<TableCase> {};

// Port 51700 is C9F4; our end is 127.0.0.1:40960 (A000).
TEST_P(ServerUidInTable, FindsTheProcessOrTheListenerHoldingOurConnection) {
    EXPECT_EQ(serverUidInTable(kHeader + GetParam().table, 51700, 40960), GetParam().uid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerUidInTable,
    ::testing::Values(
        TableCase{"Accepted", line("0100007F:C9F4", "00000000:0000", "0A", 1000, 11) +
                                  line("0100007F:C9F4", "0100007F:A000", "01", 1001, 12) +
                                  line("0100007F:A000", "0100007F:C9F4", "01", 0, 13),
                  uid_t(1001)},
        TableCase{"WaitingInTheListenersQueue", line("0100007F:C9F4", "00000000:0000", "0A", 1000, 11) +
                                                    line("0100007F:C9F4", "0100007F:A000", "01", 0, 0),
                  uid_t(1000)},
        TableCase{"OnlyAWildcardListener", line("00000000:C9F4", "00000000:0000", "0A", 65534, 11), uid_t(65534)},
        TableCase{"TheLoopbackListenerBeforeTheWildcard",
                  line("00000000:C9F4", "00000000:0000", "0A", 65534, 11) +
                      line("0100007F:C9F4", "00000000:0000", "0A", 1000, 12),
                  uid_t(1000)},
        TableCase{"ADualStackListener",
                  line("00000000000000000000000000000000:C9F4", "00000000000000000000000000000000:0000", "0A", 7, 11),
                  uid_t(7)},
        TableCase{"AnAcceptedMappedSocket",
                  line("0000000000000000FFFF00000100007F:C9F4", "0000000000000000FFFF00000100007F:A000", "01", 8, 11),
                  uid_t(8)},
        TableCase{"AnotherPort", line("0100007F:C9F5", "00000000:0000", "0A", 1000, 11), std::nullopt},
        TableCase{"AnotherAddress", line("0200007F:C9F4", "00000000:0000", "0A", 1000, 11), std::nullopt},
        TableCase{"NotListening", line("0100007F:C9F4", "0100007F:A001", "01", 1000, 11), std::nullopt},
        TableCase{"Nothing", QByteArray(), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

// Our own listener, before and after it takes the connection.
TEST(LoopbackServerUid, OurOwnListenerIsOurs) {
    QTcpServer server;
    server.setMaxPendingConnections(1);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const quint16 port = server.serverPort();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // The kernel completes the handshake by itself, so the client is connected although the server
    // has not accepted yet. This covers the queued state.
    EXPECT_EQ(loopbackServerUid(port, client.localPort()), ::geteuid());
    ASSERT_TRUE(server.waitForNewConnection(5000));
    // The socket is a child of the server; the pointer is declared later and so deletes it first,
    // which removes it from its parent and avoids a second delete.
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    ASSERT_TRUE(accepted);
    EXPECT_EQ(loopbackServerUid(port, client.localPort()), ::geteuid());
    server.close();
    // Nobody listens any more; the accepted socket is still ours.
    EXPECT_EQ(loopbackServerUid(port, client.localPort()), ::geteuid());
    accepted.reset();
    client.abort();
}

TEST(LoopbackServerUid, NobodyListeningIsNone) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    // No connection uses the client port 40000 here; with neither a connection nor a listener to
    // match, the answer is empty.
    EXPECT_EQ(loopbackServerUid(port, 40000), std::nullopt);
}

TEST(LoopbackServerUid, AnotherUsersListenerIsTheirs) {
    if (!ForeignListener::canRun()) GTEST_SKIP() << "Runs only as root, which can start a listener as another user.";
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    // The probe only finds a free port, and must be closed before the other user's process can
    // listen on it.
    const quint16 port = probe.serverPort();
    probe.close();
    ForeignListener foreign(port);
    ASSERT_TRUE(foreign.listening());
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // The client end of this connection belongs to the test's own user, so this also shows that
    // the client's row is not mistaken for the server's.
    EXPECT_EQ(loopbackServerUid(port, client.localPort()), ForeignListener::kUid);
    // Once their process has taken the connection, still theirs.
    for (int i = 0; i < 50 && foreign.connections() == 0; ++i) {
    }
    EXPECT_EQ(loopbackServerUid(port, client.localPort()), ForeignListener::kUid);
}

} // namespace
