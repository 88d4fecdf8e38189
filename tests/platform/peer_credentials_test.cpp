// Finding which user owns the other end of a loopback connection.

#include "platform/peer_credentials.h"
#include "support/async_helpers.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(PeerCredentials, endpointsAreWrittenAsTheKernelsTablesWriteThem) {
    const QHostAddress loopback(QHostAddress::LocalHost);
    EXPECT_EQ(procNetEndpoint(loopback, 51700, false), "0100007F:C9F4");
    EXPECT_EQ(procNetEndpoint(loopback, 80, true), "0000000000000000FFFF00000100007F:0050");
    EXPECT_EQ(procNetEndpoint(QHostAddress("::1"), 8080, true), "00000000000000000000000001000000:1F90");
    // An IPv6 address can't be written for the IPv4 table. The empty text stands for that, and
    // findSocketUid finds nothing for it.
    EXPECT_EQ(procNetEndpoint(QHostAddress("::1"), 8080, false), "");
}

TEST(PeerCredentials, theTableRowOfTheExactFourTupleGivesTheUid) {
    // Row 0 is a listener, row 1 the server's end of a connection and row 2 the client's end of
    // the same one. Row 3 is a second client of the same server port, which only its own port
    // tells apart.
    const QByteArray table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:C9F4 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1 0\n"
        "   1: 0100007F:C9F4 0100007F:A000 01 00000000:00000000 00:00000000 00000000     0        0 2 1 0\n"
        "   2: 0100007F:A000 0100007F:C9F4 01 00000000:00000000 00:00000000 00000000  1000        0 3 1 0\n"
        "   3: 0100007F:A001 0100007F:C9F4 01 00000000:00000000 00:00000000 00000000  1001        0 4 1 0\n";
    // The local address of the wanted socket comes first, then its remote one. Swapped, as two
    // lines below, the pair finds the other end and its uid, 0 instead of 1000.
    EXPECT_EQ(findSocketUid(table, "0100007F:A000", "0100007F:C9F4"), uid_t(1000));
    EXPECT_EQ(findSocketUid(table, "0100007F:A001", "0100007F:C9F4"), uid_t(1001));
    // Uid 0 is a real answer and must stay distinct from nullopt, which means no row matched.
    EXPECT_EQ(findSocketUid(table, "0100007F:C9F4", "0100007F:A000"), uid_t(0));
    EXPECT_EQ(findSocketUid(table, "0100007F:A002", "0100007F:C9F4"), std::nullopt);
    EXPECT_EQ(findSocketUid(table, "0100007F:A000", "0100007F:C9F5"), std::nullopt);
    EXPECT_EQ(findSocketUid(table, "", ""), std::nullopt);
    EXPECT_EQ(findSocketUid({}, "0100007F:A000", "0100007F:C9F4"), std::nullopt);
}

// Server and client both belong to this process, so each end must give our own uid. The last
// lookup flips the lowest bit of the client's port, for example 40960 to 40961, which leaves a
// four-tuple that no row has.
TEST(PeerCredentials, aRealConnectionIsOurs_aMissingOneIsFoundNowhere) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    // The peer's address goes first because the row wanted is the client's own, in which its
    // address is the local one.
    EXPECT_EQ(loopbackPeerUid(accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                              accepted->localPort()),
              getuid());
    // The same four-tuple seen from the other end is our socket too.
    EXPECT_EQ(loopbackPeerUid(accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                              accepted->peerPort()),
              getuid());
    // A port nobody connects from.
    EXPECT_EQ(loopbackPeerUid(accepted->peerAddress(), quint16(accepted->peerPort() ^ 1), accepted->localAddress(),
                              accepted->localPort()),
              std::nullopt);
}

// The check both loopback servers make on each accepted socket.
TEST(PeerCredentials, anAcceptedSocketOfOurOwnClientPasses_anythingButATcpSocketDoesNot) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(socketPeerIsOurUser(int(accepted->socketDescriptor())));
    // These sockets are connected and ours, yet have no IP endpoints to look up, so the answer
    // must be no. Ownership alone is not enough.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_FALSE(socketPeerIsOurUser(pair[0]));
    ::close(pair[0]);
    ::close(pair[1]);
    // A descriptor that can't be asked for its addresses counts as a stranger's.
    EXPECT_FALSE(socketPeerIsOurUser(-1));
}

} // namespace
