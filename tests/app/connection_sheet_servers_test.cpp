// "Test Connection" of the connection sheet against the real test servers
// (vsftpd plain and with explicit TLS, sshd; started by scripts/services.d)
// and against scripted peers that never answer.
#include "app/dialogs/connection_sheet.h"
#include "publishing/connection_store.h"
#include "support/async_helpers.h"
#include "support/scripted_dialogs.h"
#include "support/server_processes.h"
#include "support/test_environment.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "workspace/project_bookmark_store.h"

#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using TestCase = ConnectionSheet::TestState::Case;

// One row of the parameterised suite. The port isn't known when the program is built, so the row
// holds the name of the environment variable that gives it.
struct Server {
    const char *name;
    const char *portVariable;
    TransferProtocol proto;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Server. A failing test then prints "sshd" and not the bytes of the struct.
void PrintTo(const Server &s, std::ostream *os) { *os << s.name; }

// Listening without a port number makes the system pick a free one. Once the probe is closed, a
// connection to that port is refused, which is the quick failure the tests want.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Accepts connections and never says a word; records whether each was closed.
class SilentServer : public QObject {
public:
    SilentServer() {
        m_listener.listen(QHostAddress::LocalHost);
        // One newConnection signal may stand for several waiting connections, so the loop takes
        // them until none is left.
        QObject::connect(&m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_listener.nextPendingConnection()) {
                // The listener owns a socket it hands out; taking it over ties its life to this
                // object.
                socket->setParent(this);
                m_sockets.append(socket);
                // What the client sends is read and dropped, so it never piles up, and nothing is
                // ever written back.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            }
        });
    }
    quint16 port() const { return m_listener.serverPort(); }
    // Closed connections stay in the list, so this counts every connection ever made. A value
    // still at 1 therefore proves that nobody connected again.
    int accepted() const { return int(m_sockets.size()); }
    // False as well for an index not reached yet and for a socket already deleted, so callers need
    // no check of their own.
    bool isOpen(int index) const {
        return index < m_sockets.size() && m_sockets[index] && m_sockets[index]->state() == QAbstractSocket::ConnectedState;
    }
    // True when nobody has connected at all; a test that closes its sheet before the connection is
    // made relies on that.
    bool allClosed() const {
        for (int i = 0; i < m_sockets.size(); ++i)
            if (isOpen(i)) return false;
        return true;
    }

private:
    QTcpServer m_listener;
    QList<QPointer<QTcpSocket>> m_sockets;
};

// Holds one sheet at a time, and weak pointers to the clients of all its tests, so that a test can
// tell when a session it gave up has really ended.
class SheetTestBase : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        // The log is shared by the process. Emptied here, it holds only this test's lines when
        // they are searched for the password.
        TransferLog::shared().setLines({});
        // The tests expect to connect: an unknown host key is trusted as asked.
        dialogs = ScriptedDialogs::install();
        dialogs->hostKeyAnswer = 0;
    }
    // The order matters: destroying the sheet gives up a running test, the wait lets its client
    // log out, and only then are the shared stores and the scripted dialogs taken away.
    void TearDown() override {
        sheet.reset();
        // Lets the abandoned clients finish their disconnect.
        EXPECT_TRUE(waitUntil([&] { return clientsGone(); }, 30000));
        resetSharedStores();
        ScriptedDialogs::uninstall();
        IsolatedTest::TearDown();
    }
    // Calling this again in one test destroys the sheet before it, while the clients list goes on
    // growing, so clientsGone() covers the earlier sheets too.
    void makeSheet(TransferProtocol proto, const QString &host, quint16 port, const QString &user,
                   const QString &password, const QString &remotePath = QStringLiteral("/")) {
        sheet = std::make_unique<ConnectionSheet>(ConnectionStore::shared(), std::nullopt,
                                                  ProjectBookmarkStore::shared(), std::nullopt, nullptr, nullptr);
        sheet->open();
        // Every test's client, to wait for its end.
        QObject::connect(sheet.get(), &ConnectionSheet::testStateChanged, sheet.get(), [this, shown = sheet.get()] {
            // Each change to the testing state brings a new client. The sheet is also the context
            // object of this connection, so the lambda can't run after the sheet it points to is
            // gone.
            if (shown->testState().kind == TestCase::testing) clients.append(shown->testClient());
        });
        // The protocol is chosen before the port is typed, because a change of protocol moves a
        // default port: a new sheet shows 21, and picking SFTP would make it 22.
        sheet->protocolPicker()->setCurrentIndex(sheet->protocolPicker()->findData(int(proto)));
        sheet->hostField()->setText(host);
        sheet->portField()->setText(QString::number(port));
        sheet->usernameField()->setText(user);
        sheet->passwordField()->setText(password);
        sheet->remotePathField()->setText(remotePath);
    }
    // Ends on any state other than testing, idle included, so callers check the kind of the result
    // afterwards.
    bool waitForResult(int timeoutMs = 60000) {
        return waitUntil([this] { return sheet->testState().kind != TestCase::testing; }, timeoutMs);
    }
    // Whether every test client has ended, its logout included: nothing of it can happen any more.
    bool clientsGone() const {
        // True for an empty list, so a test that never clicked Test Connection passes the wait in
        // TearDown at once.
        return std::all_of(clients.begin(), clients.end(), [](const auto &client) { return client.expired(); });
    }

    std::unique_ptr<ConnectionSheet> sheet;
    // Weak, so that this list doesn't keep a client alive; a pointer expires when the last real
    // owner lets go.
    QList<std::weak_ptr<FileTransferClient>> clients;
    std::shared_ptr<ScriptedDialogs> dialogs;
};

class ConnectionSheetServerTest : public SheetTestBase, public ::testing::WithParamInterface<Server> {};

TEST_P(ConnectionSheetServerTest, testConnectionLogsInListsAndLogsOut) {
    CORVALLO_REQUIRE_SERVICE(portText, GetParam().portVariable);
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    CORVALLO_REQUIRE_SERVICE(password, "CORVALLO_TEST_PASSWORD");
    CORVALLO_REQUIRE_SERVICE(home, "CORVALLO_TEST_USER_HOME");
    // Only the FTPS row needs the test CA. It is trusted before the sheet is made, so the TLS
    // connection finds it in place.
    if (GetParam().proto == TransferProtocol::ftps) {
        CORVALLO_REQUIRE_SERVICE(ca, "CORVALLO_TEST_CA_CERT");
        trustTestCA();
    }
    makeSheet(GetParam().proto, QStringLiteral("127.0.0.1"), quint16(portText.toUInt()), user, password, home);
    ASSERT_TRUE(sheet->testButton()->isEnabled());
    // The buttons stay where they are while the result line fills.
    const auto buttonsAt = [&] {
        // A changed label moves widgets only when the layout next runs. Activating it here gives
        // the present position and not the one before the change.
        sheet->layout()->activate();
        return sheet->testButton()->mapTo(sheet.get(), QPoint(0, 0)).y();
    };
    const int idleButtons = buttonsAt();
    sheet->testButton()->click();
    // Checked straight after the click, with no event loop run between: the sheet changes its line
    // before the client has done anything.
    EXPECT_EQ(sheet->resultText(), QStringLiteral("Testing…"));
    EXPECT_EQ(buttonsAt(), idleButtons);
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(sheet->testState().kind, TestCase::success) << sheet->testState().message.toStdString();
    EXPECT_EQ(sheet->resultText(), QStringLiteral("Connection successful"));
    EXPECT_EQ(buttonsAt(), idleButtons);
    EXPECT_TRUE(sheet->testButton()->isEnabled());
    EXPECT_TRUE(ConnectionStore::shared().connections().isEmpty()) << "a test saves nothing";
    for (const QString &line : TransferLog::shared().lines())
        EXPECT_FALSE(line.contains(password)) << "the password is never logged: " << line.toStdString();
    // The sheet asks about sshd's key, which the test's known-hosts file doesn't hold yet.
    EXPECT_EQ(dialogs->hostKeyAlerts.size(), GetParam().proto == TransferProtocol::sftp ? 1 : 0);
}

TEST_P(ConnectionSheetServerTest, aWrongPasswordShowsTheLoginFailure) {
    CORVALLO_REQUIRE_SERVICE(portText, GetParam().portVariable);
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    if (GetParam().proto == TransferProtocol::ftps) {
        CORVALLO_REQUIRE_SERVICE(ca, "CORVALLO_TEST_CA_CERT");
        trustTestCA();
    }
    makeSheet(GetParam().proto, QStringLiteral("127.0.0.1"), quint16(portText.toUInt()), user,
              QStringLiteral("certainly-wrong"));
    sheet->testButton()->click();
    ASSERT_TRUE(waitForResult());
    ASSERT_EQ(sheet->testState().kind, TestCase::failure);
    // Only the beginning is compared, since the server's own words may follow the fixed sentence.
    EXPECT_TRUE(sheet->resultText().startsWith(TransferError::authenticationFailed({}).userText()))
        << sheet->resultText().toStdString();
    EXPECT_FALSE(sheet->resultText().contains(QStringLiteral("certainly-wrong")));
}

const Server kServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"vsftpd_TLS", "CORVALLO_TEST_VSFTPD_TLS_PORT", TransferProtocol::ftps},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

// Makes the last part of each test's name, such as ".../sshd". GoogleTest wants these names unique
// and without spaces or dashes, which is why the TLS row is called "vsftpd_TLS".
std::string serverName(const ::testing::TestParamInfo<Server> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionSheetServerTest, ::testing::ValuesIn(kServers), serverName);

// These tests make their own peers inside the process, so they need none of the environment
// variables of the suite above.
class ConnectionSheetPeerTest : public SheetTestBase {};

TEST_F(ConnectionSheetPeerTest, aClosedPortShowsTheRefusedText) {
    for (const TransferProtocol proto : {TransferProtocol::ftp, TransferProtocol::sftp}) {
        makeSheet(proto, QStringLiteral("127.0.0.1"), closedPort(), QStringLiteral("me"), QStringLiteral("pw"));
        sheet->testButton()->click();
        ASSERT_TRUE(waitForResult());
        ASSERT_EQ(sheet->testState().kind, TestCase::failure) << int(proto);
        EXPECT_TRUE(sheet->resultText().startsWith(TransferError::connectionRefused({}).userText()))
            << sheet->resultText().toStdString();
    }
}

TEST_F(ConnectionSheetPeerTest, closingTheSheetMidTestEndsTheSessionAtOnce_andShowsNoResult) {
    SilentServer silent;
    // An FTP server speaks first, so a client connected to the silent one hangs waiting for a
    // greeting.
    makeSheet(TransferProtocol::ftp, QStringLiteral("127.0.0.1"), silent.port(), QStringLiteral("me"),
              QStringLiteral("pw"));
    sheet->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }));
    // Lets the client act on the open connection, so that the sheet is closed while it waits for
    // the greeting and not while it connects.
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(silent.isOpen(0));
    EXPECT_EQ(sheet->testState().kind, TestCase::testing);

    sheet->reject();
    // Far below the client's own 30 s limit.
    EXPECT_TRUE(waitUntil([&] { return !silent.isOpen(0); }, 10000)) << "the server sees the connection closed";
    ASSERT_TRUE(waitUntil([&] { return clientsGone(); }, 30000)) << "the abandoned test has ended";
    ASSERT_TRUE(runPostedWork());
    // The last state stays as it was when the sheet closed: the client's ending is not reported as
    // a failure.
    EXPECT_EQ(sheet->testState().kind, TestCase::testing) << "no result after the sheet closed";
    EXPECT_EQ(silent.accepted(), 1);
}

TEST_F(ConnectionSheetPeerTest, closingTheSheetWhileTheClientIsStillConnectingEndsItToo) {
    for (const TransferProtocol proto : {TransferProtocol::ftp, TransferProtocol::ftps}) {
        SilentServer silent;
        makeSheet(proto, QStringLiteral("127.0.0.1"), silent.port(), QStringLiteral("me"), QStringLiteral("pw"));
        sheet->testButton()->click();
        sheet->reject(); // before the event loop ran: the socket is still being opened
        ASSERT_TRUE(waitUntil([&] { return clientsGone(); }, 30000)) << "the abandoned test has ended";
        // Asks that none is open, not that one was closed, because a connection given up this
        // early may never have reached the server.
        EXPECT_TRUE(waitUntil([&] { return silent.allClosed(); }, 10000)) << int(proto);
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(sheet->testState().kind, TestCase::testing) << int(proto);
    }
}

TEST_F(ConnectionSheetPeerTest, aSecondTestSupersedesAHangingOne) {
    SilentServer silent;
    makeSheet(TransferProtocol::ftp, QStringLiteral("127.0.0.1"), silent.port(), QStringLiteral("me"),
              QStringLiteral("pw"));
    sheet->testButton()->click();
    ASSERT_TRUE(waitUntil([&] { return silent.accepted() == 1; }));

    // The new port refuses connections, so the second test ends quickly and with a text the
    // hanging first one could not have produced.
    sheet->portField()->setText(QString::number(closedPort()));
    EXPECT_EQ(sheet->testState().kind, TestCase::idle) << "an edit resets the line";
    EXPECT_TRUE(silent.isOpen(0)) << "an edit does not stop the running test";
    sheet->testButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !silent.isOpen(0); }, 10000)) << "the first session ends at once";
    ASSERT_TRUE(waitForResult());
    // Kept to compare once the first client has ended too; a late report from it would have
    // replaced this text.
    const QString second = sheet->resultText();
    EXPECT_TRUE(second.startsWith(TransferError::connectionRefused({}).userText())) << second.toStdString();
    ASSERT_TRUE(waitUntil([&] { return clientsGone(); }, 30000)) << "both tests have ended";
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(sheet->resultText(), second) << "the first test's ending changes nothing";
}

TEST_F(ConnectionSheetPeerTest, bothClientsRefuseAPortOutsideTheRange) {
    // 0 and 65536 lie just outside the range on either side. The other two would look usable if
    // cut to 16 bits: 70000 would become 4464 and -21 would become 65515.
    for (const qint64 port : {qint64(0), qint64(-21), qint64(65536), qint64(70000)}) {
        ConnectionConfig config = ConnectionSheet::freshConfiguration();
        config.host = QStringLiteral("127.0.0.1");
        config.username = QStringLiteral("me");
        config.port = port;
        const QString expected =
            TransferError::connectionFailed(QStringLiteral("the port %1 is not between 1 and 65535.").arg(port))
                .userText();
        for (const TransferProtocol proto : {TransferProtocol::ftp, TransferProtocol::sftp}) {
            config.proto = proto;
            FileTransferClientPtr client;
            if (proto == TransferProtocol::sftp)
                client = std::make_shared<SFTPClient>();
            else
                client = std::make_shared<FTPClient>();
            try {
                // A connect that returns normally is the failure here. An exception of another
                // type isn't caught below and fails the test as well.
                runTask(client->connect(config, QStringLiteral("pw")));
                ADD_FAILURE() << "port " << port << " was accepted";
            } catch (const TransferError &error) {
                EXPECT_EQ(error.userText(), expected) << port << " " << int(proto);
            }
            // Outside the try block, so a disconnect that throws after a refused connect fails the
            // test.
            runTask(client->disconnect());
        }
        // The sheet itself accepts any whole number and shows the client's sentence.
        makeSheet(TransferProtocol::ftp, QStringLiteral("127.0.0.1"), 21, QStringLiteral("me"), QStringLiteral("pw"));
        // makeSheet takes a 16-bit port, which can't hold values such as -21 or 70000, so the
        // sheet is made with 21 and the text typed over it.
        sheet->portField()->setText(QString::number(port));
        ASSERT_TRUE(sheet->testButton()->isEnabled());
        sheet->testButton()->click();
        ASSERT_TRUE(waitForResult());
        EXPECT_EQ(sheet->resultText(), expected);
    }
}

} // namespace
