// FTPClient against a scripted server in the test, for what real servers won't
// do on demand: refusals, odd replies, resets and silences.
#include "transfer/ftp_client.h"
#include "transfer/network_error.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/transfer_failure.h"
#include "support/test_environment.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using Case = TransferError::Case;

// The control listener. With `useTLS`, its connections are TLS sockets in
// clear text that a script can switch to TLS (after AUTH TLS).
class ControlServer : public QTcpServer {
public:
    // Read once for each accepted connection, so a test sets it before the client connects;
    // changing it later leaves an open socket as it is.
    bool useTLS = false;
    // Certificate chain, key and verify mode handed to a new TLS socket at accept time. Without
    // `useTLS` it is not read.
    QSslConfiguration tls;

protected:
    // QTcpServer calls this with the raw descriptor of an accepted connection. An override has to
    // build the socket and queue it itself, otherwise nextPendingConnection() would have nothing
    // to give the newConnection handler. The socket is a child of the listener and is deleted with
    // it at the latest.
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket *socket = nullptr;
        if (useTLS) {
            // A QSslSocket sends and receives plain bytes until startServerEncryption() is called
            // on it, so the greeting and the AUTH exchange work as on an ordinary socket. Being a
            // QTcpSocket too, it needs no other treatment in FakeFTPServer.
            auto *tlsSocket = new QSslSocket(this);
            tlsSocket->setSslConfiguration(tls);
            socket = tlsSocket;
        } else {
            socket = new QTcpSocket(this);
        }
        // The descriptor is adopted before the socket is queued, so whoever takes it from the
        // queue gets a connected socket that can be written at once.
        socket->setSocketDescriptor(descriptor);
        addPendingConnection(socket);
    }
};

// A scripted FTP server on 127.0.0.1 with one passive data listener. Replies
// come from `script` (command verb → action); verbs without an entry get the
// defaults of a plain server.
class FakeFTPServer : public QObject {
public:
    using Action = std::function<void(const QString &argument)>;

    // Both listeners take a free port chosen by the system, so several servers can exist one after
    // another or side by side. config(), pasvReply() and the EPSV answer read the ports back from
    // the listeners. Everything runs on the test's event loop: the server acts only while a test
    // waits for a task or a condition.
    FakeFTPServer() {
        control.listen(QHostAddress::LocalHost);
        data.listen(QHostAddress::LocalHost);
        // A new control connection replaces `client`, so reply() speaks to the latest one. An
        // empty greeting sends nothing, which lets a test write the greeting itself in pieces.
        connect(&control, &QTcpServer::newConnection, this, [this] {
            client = control.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, this, [this] { onCommands(); });
            if (!greeting.isEmpty()) client->write(greeting);
        });
        // Takes the client's data connection and runs what withData() queued for it. The queue is
        // moved out and cleared before the calls, so a function that queues another one for the
        // next connection doesn't disturb the loop.
        connect(&data, &QTcpServer::newConnection, this, [this] {
            dataSocket = data.nextPendingConnection();
            ++dataConnections;
            auto waiting = std::move(onData);
            onData.clear();
            for (auto &f : waiting) f(dataSocket);
        });
        // The 331 makes the client go on to PASS. A test that wants another outcome overwrites the
        // entry; the other verbs keep their defaults.
        script["USER"] = [this](const QString &) { reply("331 Password please\r\n"); };
        script["PASS"] = [this](const QString &) { reply("230 Logged in\r\n"); };
        script["TYPE"] = [this](const QString &) { reply("200 Type set\r\n"); };
        script["OPTS"] = [this](const QString &) { reply("200 OK\r\n"); };
        script["FEAT"] = [this](const QString &) { reply("211-Features:\r\n MLSD\r\n UTF8\r\n211 End\r\n"); };
        // EPSV names a port and no address. With the data listener on port 40001 the reply holds
        // (|||40001|), and the client connects there on the host it already talks to.
        script["EPSV"] = [this](const QString &) {
            reply(QStringLiteral("229 Entering Extended Passive Mode (|||%1|)\r\n").arg(data.serverPort()).toUtf8());
        };
        script["PASV"] = [this](const QString &) { reply(pasvReply("127,0,0,1")); };
        script["PWD"] = [this](const QString &) { reply("257 \"/home/u\" is the current directory\r\n"); };
        // disconnectFromHost() sends what is still buffered before it closes, so the 221 reaches
        // the client ahead of the end of the connection.
        script["QUIT"] = [this](const QString &) {
            reply("221 Bye\r\n");
            client->disconnectFromHost();
        };
    }

    // The 227 reply for the real data port with an address of the caller's choice, written with
    // commas. The port goes out as two numbers, quotient and remainder by 256: 40001 becomes
    // 156,65, because 156 * 256 + 65 = 40001.
    QByteArray pasvReply(const char *address) const {
        const int port = data.serverPort();
        return QStringLiteral("227 Entering Passive Mode (%1,%2,%3)\r\n")
            .arg(QLatin1String(address))
            .arg(port / 256)
            .arg(port % 256)
            .toUtf8();
    }

    // Sends the bytes exactly as given, so the caller supplies the line end and may also send half
    // a line or several replies at once. Once the control socket object is gone, the call does
    // nothing.
    void reply(const QByteArray &bytes) {
        if (client) client->write(bytes);
    }

    // Runs `f` with the data connection once the client has made it.
    void withData(std::function<void(QTcpSocket *)> f) {
        // A script can't know whether the client's data connection or its command is handled
        // first. If the connection is there, `f` runs at once, inside this call; otherwise it
        // waits in `onData`. This works over several transfers because scripts set `dataSocket` to
        // null when they finish with it; a stale pointer would hand the old socket to the next
        // transfer.
        if (dataSocket) f(dataSocket);
        else onData.push_back(std::move(f));
    }

    // Settings that lead to this server, with a fresh id on each call. The password is not part of
    // them: connect() takes it as a separate argument.
    ConnectionConfig config(TransferProtocol proto = TransferProtocol::ftp) const {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = "fake";
        c.host = "127.0.0.1";
        c.port = control.serverPort();
        c.username = "u";
        c.remotePath = "/";
        c.proto = proto;
        return c;
    }

    // The first word of each received line, in order and in the case the client sent. "PASS
    // secret" gives "PASS", so tests can compare whole command sequences without arguments.
    QStringList verbs() const {
        QStringList v;
        for (const QString &c : commands) v << c.section(' ', 0, 0);
        return v;
    }

    ControlServer control;
    QTcpServer data;
    // QPointers turn null when the socket object is deleted, but not when the connection merely
    // closes. That is why scripts clear `dataSocket` by hand after closing it.
    QPointer<QTcpSocket> client, dataSocket;
    // Sent when the control connection is accepted, so a test changes it before connecting.
    QByteArray greeting = "220 Fake FTP ready\r\n";
    // Keys are verbs in upper case. The map is consulted for each command as it arrives, so a test
    // may swap an entry in the middle of a session and the next such command sees the new action.
    std::map<QString, Action> script;
    // Whole lines with their arguments, gathered over all control connections of this server and
    // not cleared on a reconnect. Tests count entries to prove that nothing further was sent.
    QStringList commands;
    // Counts accepted data connections, whether or not a script used them.
    int dataConnections = 0;
    // Functions from withData() that wait for the next data connection; emptied when it comes.
    std::vector<std::function<void(QTcpSocket *)>> onData;

private:
    // Received bytes that don't yet make a full line, kept until the rest arrives.
    QByteArray pending;
    // TCP keeps no command boundaries, so the bytes are gathered and cut at CRLF. If "PWD\r\nQU"
    // arrives, PWD is carried out and "QU" stays in `pending` for the next call.
    void onCommands() {
        pending += client->readAll();
        qsizetype lf;
        while ((lf = pending.indexOf("\r\n")) >= 0) {
            const QString line = QString::fromUtf8(pending.left(lf));
            // The line and its two end bytes leave the buffer before the action runs, so the next
            // turn of the loop starts at the following command.
            pending.remove(0, lf + 2);
            commands << line;
            // Only the look-up ignores case; `commands` keeps the line as it came.
            const QString verb = line.section(' ', 0, 0).toUpper();
            const auto it = script.find(verb);
            // The argument is everything after the first space, so a path with spaces reaches the
            // action in one piece. A verb nobody scripted, such as MLSD or RETR by default, is
            // answered with 502.
            if (it != script.end()) it->second(line.section(' ', 1));
            else reply("502 Command not implemented\r\n");
        }
    }
};

// Short deadlines, so the silences in these tests end quickly.
FTPSession::Timeouts shortTimeouts() {
    // Values in seconds. Several tests are built around them: a silent download waits 1.5 s for
    // data and then 0.5 s for the reply still owed, and tests of late replies lower `reply` to 0.3
    // so that an answer after 500 ms misses it.
    FTPSession::Timeouts t;
    t.start = 5;
    t.reply = 2;
    t.quit = 0.5;
    t.owedReply = 0.5;
    t.data = 1.5;
    return t;
}

// Gives each test its own server and client. The client is declared after the server and so is
// destroyed first, and TearDown() disconnects while the server can still answer QUIT.
class FTPFakeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is shared by the whole process. Emptying it keeps lines of an earlier test from
        // satisfying a check in this one.
        TransferLog::shared().setLines({});
        client = std::make_shared<FTPClient>();
        client->session().setTimeouts(shortTimeouts());
    }
    // Runs after tests that have already lost or closed their session as well; disconnect() has to
    // return in those cases too.
    void TearDown() override { runTask(client->disconnect()); }

    // May be called again on a connected client, which ends the old session and logs in anew.
    // Tests with several variants use this to repeat the login under a changed script.
    void connectClient(TransferProtocol proto = TransferProtocol::ftp) { runTask(client->connect(server.config(proto), "secret")); }

    // Runs an operation that has to fail and returns its error, which a test then compares whole,
    // with code and text, or by errorCase() alone where the wording doesn't matter.
    template <typename T>
    TransferError failureOf(QCoro::Task<T> task) {
        return expectFailure(std::move(task), "the operation succeeded");
    }

    // RETR sends megabytes of 'd' and answers 426 once the client closes the data connection.
    void scriptDownloadAbortedByTheClient() {
        // The 4 MiB are far more than the tests using this script accept, so the client is the
        // side that ends the transfer. There is no 226 in the script: a client that took all the
        // bytes would wait in vain for the final reply.
        server.script["RETR"] = [&](const QString &) {
            server.reply("150 Opening\r\n");
            server.withData([&](QTcpSocket *s) {
                s->write(QByteArray(4 * 1024 * 1024, 'd'));
                // The 426 is tied to the close of the data connection, so it can't arrive before
                // the client has acted. The client then has to read it as the end of this
                // transfer, or it would be taken for the answer to the next command.
                QObject::connect(s, &QTcpSocket::disconnected, s, [&] {
                    server.dataSocket = nullptr;
                    server.reply("426 Transfer aborted\r\n");
                });
            });
        };
    }

    FakeFTPServer server;
    std::shared_ptr<FTPClient> client;
};

TEST_F(FTPFakeServerTest, loginSequenceAndTheLog) {
    connectClient();
    // The complete command list in order, so an extra command during login fails the test as much
    // as a missing one.
    EXPECT_EQ(server.verbs(), (QStringList{"USER", "PASS", "TYPE", "OPTS", "FEAT"}));
    EXPECT_TRUE(client->session().supportsMLSD());
    const QStringList lines = TransferLog::shared().lines();
    // The log shows that a password was sent but not which one. The joined text is searched as
    // well, in case the password turns up inside some other line.
    EXPECT_TRUE(lines.contains("→ PASS ****"));
    EXPECT_FALSE(lines.join('\n').contains("secret"));
    // TYPE and its reply are left out of the log, though the server did receive the command.
    EXPECT_FALSE(lines.contains("→ TYPE I"));
    EXPECT_FALSE(lines.contains("← 200 Type set"));
    EXPECT_TRUE(lines.contains("← 211-Features:"));
    // A continuation line of the FEAT reply may be logged with or without the arrow; the test
    // accepts both forms.
    EXPECT_TRUE(lines.contains(" MLSD") || lines.contains("←  MLSD"));
}

// A 230 in answer to USER means the login is complete. The client must then skip PASS and still
// carry on with the rest of the login.
TEST_F(FTPFakeServerTest, aUserNeedingNoPasswordIsLoggedInWithoutPASS) {
    server.script["USER"] = [&](const QString &) { server.reply("230 Welcome, no password needed\r\n"); };
    connectClient();
    EXPECT_FALSE(server.verbs().contains("PASS"));
}

// After a 530 the client closes the connection itself and sends no QUIT. The error carries the
// server's text without the code, and the next operation fails as not connected instead of using a
// session that never logged in.
TEST_F(FTPFakeServerTest, aRefusedPasswordDropsTheConnectionWithoutQUIT) {
    server.script["PASS"] = [&](const QString &) { server.reply("530 Login incorrect.\r\n"); };
    const TransferError e = failureOf(client->connect(server.config(), "bad"));
    EXPECT_EQ(e, TransferError::authenticationFailed("Login incorrect."));
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_FALSE(server.verbs().contains("QUIT"));
    EXPECT_EQ(failureOf(client->currentDirectory()).errorCase(), Case::notConnected);
}

TEST_F(FTPFakeServerTest, greetingSplitAcrossPackets) {
    // With no automatic greeting, the handler added below supplies it. Handlers run in the order
    // they were connected, so the server's own one has already set `client` when this one replies.
    server.greeting.clear();
    QObject::connect(&server.control, &QTcpServer::newConnection, &server, [&] {
        server.reply("220-Wel");
        // The pieces break a line in the middle and include "220-still", which has the final code
        // but a hyphen after it. Only a line with the code and a space, "220 ready", ends the
        // greeting; stopping at the hyphen would leave that last line to be taken for the reply to
        // USER.
        QTimer::singleShot(50, &server, [&] { server.reply("come\r\nsecond line\r\n220-still\r\n"); });
        QTimer::singleShot(100, &server, [&] { server.reply("220 ready\r\n"); });
    });
    connectClient();
    EXPECT_TRUE(TransferLog::shared().lines().contains("← 220 ready"));
    // Works only if the replies are still in step with the commands after the split greeting.
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
}

// A 120 announces a delay and is not a readiness reply. The client gives up with the code and text
// and doesn't wait for a later 220.
TEST_F(FTPFakeServerTest, aNegativeGreetingIsAProtocolError) {
    server.greeting = "120 Service ready in 5 minutes\r\n";
    const TransferError e = failureOf(client->connect(server.config(), "x"));
    EXPECT_EQ(e, TransferError::protocolError(120, "Service ready in 5 minutes"));
    EXPECT_FALSE(client->session().isConnected());
}

// A refused FEAT leaves MLSD assumed, to be tried on the first listing. A feature list decides the
// matter: MLST alone doesn't count as MLSD, and "mlsd" in lower case does. The second variant also
// has "211-still going" in the middle, which must not end the reply.
TEST_F(FTPFakeServerTest, featDecidesMachineListings) {
    struct Variant {
        const char *reply;
        bool mlsd;
    };
    for (const Variant &v : {Variant{"500 Unknown command\r\n", true},
                             Variant{"211-Features:\r\n MLST type*;size*;\r\n211-still going\r\n211 End\r\n", false},
                             Variant{"211-Features:\r\n mlsd\r\n211 End\r\n", true}}) {
        server.script["FEAT"] = [&](const QString &) { server.reply(v.reply); };
        // Each turn logs in again, since the answer to FEAT is taken during login. The script
        // refers to `v`, which is still the current variant while this call runs.
        connectClient();
        EXPECT_EQ(client->session().supportsMLSD(), v.mlsd) << v.reply;
    }
}

TEST_F(FTPFakeServerTest, aFEATAnsweredTooLateFailsConnectAndEndsTheSession) {
    FTPSession::Timeouts timeouts = shortTimeouts();
    // The deadline lies at 0.3 s and the answer at 0.5 s, so the reply is certain to miss it, yet
    // comes soon enough to be waited for.
    timeouts.reply = 0.3;
    client->session().setTimeouts(timeouts);
    bool lateSent = false;
    server.script["FEAT"] = [&](const QString &) {
        QTimer::singleShot(500, &server, [&] {
            server.reply("211-Features:\r\n MLSD\r\n211 End\r\n");
            lateSent = true;
        });
    };
    EXPECT_EQ(failureOf(client->connect(server.config(), "secret")).errorCase(), Case::timeout);
    EXPECT_FALSE(client->session().isConnected());
    // The test waits until the late reply has been sent before it goes on. Otherwise the checks
    // below could pass merely because the reply had not yet come, and the timer could outlive the
    // local `lateSent`.
    ASSERT_TRUE(waitUntil([&] { return lateSent; }));
    EXPECT_EQ(failureOf(client->currentDirectory()).errorCase(), Case::notConnected);
    // The failed call sent nothing at all; it was not answered by the late FEAT lines.
    EXPECT_FALSE(server.verbs().contains("PWD"));
}

// A server may refuse OPTS without harm, but a lost connection at that point is not a refusal.
// Connect has to report the loss and must not go on to FEAT.
TEST_F(FTPFakeServerTest, aControlConnectionLostDuringOPTSFailsConnectWithTheLoss) {
    server.script["OPTS"] = [&](const QString &) { server.client->abort(); };
    EXPECT_EQ(failureOf(client->connect(server.config(), "secret")).errorCase(), Case::connectionLost);
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_FALSE(server.verbs().contains("FEAT"));
    EXPECT_EQ(failureOf(client->currentDirectory()).errorCase(), Case::notConnected);
}

// Inside the quoted path a doubled quote stands for one. From "/a ""b""/" the client gets /a "b"/
// and then drops the slash at the end, which leaves /a "b". An empty path or a reply without
// quotes is an invalid response and not a root folder.
TEST_F(FTPFakeServerTest, currentDirectoryFromPWD) {
    struct Variant {
        const char *reply;
        std::optional<QString> path;
    };
    for (const Variant &v : {Variant{"257 \"/a \"\"b\"\"/\" created\r\n", QString("/a \"b\"")},
                             Variant{"257 \"\" empty\r\n", std::nullopt},
                             Variant{"257 no quotes\r\n", std::nullopt}}) {
        server.script["PWD"] = [&](const QString &) { server.reply(v.reply); };
        connectClient();
        if (v.path) {
            EXPECT_EQ(runTask(client->currentDirectory()), *v.path);
        } else {
            EXPECT_EQ(failureOf(client->currentDirectory()).errorCase(),
                      Case::invalidResponse);
        }
    }
}

// Renaming takes two commands, and the second has a meaning only after a 350 to the first. A
// refused RNFR must therefore end the operation with the server's own error.
TEST_F(FTPFakeServerTest, renameStopsWhenRNFRIsRefused) {
    server.script["RNFR"] = [&](const QString &) { server.reply("550 No such file\r\n"); };
    connectClient();
    EXPECT_EQ(failureOf(client->rename("/a", "/b")), TransferError::protocolError(550, "No such file"));
    EXPECT_FALSE(server.verbs().contains("RNTO"));
    // The same session goes on with a server that accepts. "a/" is sent as "/a": the path is made
    // absolute and loses its slash at the end.
    server.script["RNFR"] = [&](const QString &) { server.reply("350 Ready for RNTO\r\n"); };
    server.script["RNTO"] = [&](const QString &) { server.reply("250 Renamed\r\n"); };
    // A space at the end belongs to the name.
    runTask(client->rename("a/", "/b "));
    EXPECT_TRUE(server.commands.contains("RNTO /b "));
    EXPECT_TRUE(server.commands.contains("RNFR /a"));
}

TEST_F(FTPFakeServerTest, passiveAddressIsAlwaysTheControlPeer) {
    // EPSV refused; PASV names a private address, then a public one: the data
    // connection goes to the control connection's peer each time.
    server.script["EPSV"] = [&](const QString &) { server.reply("500 EPSV not understood\r\n"); };
    for (const char *address : {"10,1,2,3", "8,8,8,8"}) {
        // `address` is captured by value because the action is kept in the script map and runs
        // later than this line.
        server.script["PASV"] = [&, address](const QString &) { server.reply(server.pasvReply(address)); };
        server.script["RETR"] = [&](const QString &) {
            server.reply("150 Opening\r\n");
            server.withData([&](QTcpSocket *s) {
                s->write("payload");
                s->disconnectFromHost();
                // Cleared so that the second download waits for its own data connection and
                // doesn't get this closed one.
                server.dataSocket = nullptr;
                server.reply("226 Done\r\n");
            });
        };
        connectClient();
        EXPECT_EQ(runTask(client->download("/f")), QByteArray("payload")) << address;
    }
    // One data connection for each address: no extra attempt was made on the way.
    EXPECT_EQ(server.dataConnections, 2);
}

// An EPSV reply with an unusable port is an error in its own right and doesn't lead to PASV. PASV
// is tried when EPSV is refused, and a 227 without numbers then fails with the code and the
// server's text in the message.
TEST_F(FTPFakeServerTest, passiveRepliesThatCannotBeUsed) {
    server.script["EPSV"] = [&](const QString &) { server.reply("229 Entering Extended Passive Mode (|||0|)\r\n"); };
    connectClient();
    EXPECT_EQ(failureOf(client->upload("x", "/f")), TransferError::invalidResponse("Invalid data port."));
    EXPECT_FALSE(server.verbs().contains("PASV"));

    server.script["EPSV"] = [&](const QString &) { server.reply("500 No\r\n"); };
    server.script["PASV"] = [&](const QString &) { server.reply("227 Entering Passive Mode (nothing)\r\n"); };
    EXPECT_EQ(failureOf(client->upload("x", "/f")),
              TransferError::protocolError(227, "Couldn't open the data channel in passive mode. Entering Passive Mode (nothing)"));
}

// No 150 comes here; the 226 is the first and the last reply to RETR. A client that waited for one
// more would run into a time-out or take the answer to the next command for it, which is why the
// test ends with PWD.
TEST_F(FTPFakeServerTest, aTransferAnsweredAtOnceWith226ReadsNoFurtherReply) {
    server.script["RETR"] = [&](const QString &) {
        server.withData([&](QTcpSocket *s) {
            s->write("all of it");
            s->disconnectFromHost();
            server.dataSocket = nullptr;
            server.reply("226 Sent\r\n");
        });
    };
    connectClient();
    EXPECT_EQ(runTask(client->download("/f")), QByteArray("all of it"));
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
}

TEST_F(FTPFakeServerTest, theSizeA150AnnouncesIsOnlyAHint) {
    // Announced far more (or less) than is sent: the download is what arrived.
    for (const char *announced : {"1099511627776", "3"}) {
        server.script["RETR"] = [&, announced](const QString &) {
            server.reply(QStringLiteral("150 Opening BINARY mode data connection for /f (%1 bytes).\r\n")
                             .arg(QLatin1String(announced))
                             .toUtf8());
            server.withData([&](QTcpSocket *s) {
                s->write("twelve bytes");
                s->disconnectFromHost();
                server.dataSocket = nullptr;
                server.reply("226 Sent\r\n");
            });
        };
        connectClient();
        const QByteArray bytes = runTask(client->download("/f"));
        EXPECT_EQ(bytes, QByteArray("twelve bytes")) << announced;
        // The capacity shows that the announced size was not used to reserve memory. Comparing the
        // contents alone would not reveal it.
        EXPECT_LT(bytes.capacity(), 1024 * 1024) << announced;
    }
}

// An upload of no bytes still has to open and close the data connection, because the close is what
// tells the server that the file is complete. The script answers 226 only then, so a client that
// skipped the connection would never get its final reply.
TEST_F(FTPFakeServerTest, uploadsOfNothingAndRefusedUploads) {
    QByteArray received;
    bool ended = false;
    server.script["STOR"] = [&](const QString &) {
        server.reply("150 Send it\r\n");
        server.withData([&](QTcpSocket *s) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] { received += s->readAll(); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [&] {
                ended = true;
                server.dataSocket = nullptr;
                server.reply("226 Stored\r\n");
            });
        });
    };
    connectClient();
    runTask(client->upload({}, "/empty"));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(received.isEmpty());

    // This refusal comes in place of the 150, so no file data is expected and no further reply is
    // owed. The PWD after it shows that the client doesn't wait for one.
    server.script["STOR"] = [&](const QString &) { server.reply("553 Not allowed\r\n"); };
    EXPECT_EQ(failureOf(client->upload("x", "/f")), TransferError::protocolError(553, "Not allowed"));
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
}

// Bytes that arrived don't count as a file when the final reply is an error. The 426 is read as
// the end of the transfer, so the session stays usable even though the download failed.
TEST_F(FTPFakeServerTest, a426AfterPartialDataFailsTheDownload) {
    server.script["RETR"] = [&](const QString &) {
        server.reply("150 Opening\r\n");
        server.withData([&](QTcpSocket *s) {
            s->write("part of the fi");
            s->abort();
            server.dataSocket = nullptr;
            server.reply("426 Connection closed; transfer aborted.\r\n");
        });
    };
    connectClient();
    EXPECT_EQ(failureOf(client->download("/f")),
              TransferError::protocolError(426, "Connection closed; transfer aborted."));
    EXPECT_TRUE(client->session().isConnected());
}

// A device that takes a few bytes and then refuses more.
class FullDevice : public QIODevice {
public:
    // Opens itself for writing, so a test can pass it on directly. `room` is the total number of
    // bytes it will accept.
    explicit FullDevice(qint64 room) : m_room(room) { open(QIODevice::WriteOnly); }
    QByteArray taken;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Takes what fits and reports a short count, then fails. With room for 1000, writes of 600
    // bytes each yield 600, then 400, then -1. The client therefore has to cope with a partly
    // accepted write as well as with a refused one.
    qint64 writeData(const char *data, qint64 size) override {
        const qint64 n = std::min(size, m_room - taken.size());
        if (n <= 0) {
            // This text is what the user gets to read inside the error of the download.
            setErrorString("No space left on device");
            return -1;
        }
        taken.append(data, n);
        return n;
    }

private:
    qint64 m_room;
};

TEST_F(FTPFakeServerTest, aStreamedDownloadStopsWhenTheLocalFileRefusesBytes) {
    scriptDownloadAbortedByTheClient();
    connectClient();
    FullDevice device(1000);
    // The local file's own failure, never the connection's.
    try {
        // The failure is a TRVLocalFileError and not a TransferError, so it is caught here by hand
        // and failureOf() is not used.
        runTask(client->downloadTo("/f", &device));
        ADD_FAILURE() << "a full device took the download";
    } catch (const TRVLocalFileError &error) {
        EXPECT_EQ(error.userText(),
                  "The local file could not be written (No space left on device), so the transfer was stopped.");
    }
    // The device got the first 1000 bytes in order: nothing was skipped or written twice around
    // the short write.
    EXPECT_EQ(device.taken, QByteArray(1000, 'd'));
    // The 426 was read as the owed reply: the session goes on.
    EXPECT_TRUE(client->session().isConnected());
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
}

// The file in pieces; the pieces joined.
QCoro::Task<QByteArray> joinedPieces(FTPClient &client, QString path) {
    // Lives in the coroutine's frame, so the callback's reference to it stays valid while the
    // download is awaited. Each piece is copied here during the call.
    QByteArray joined;
    // Returning true asks for more. The result tells whether the whole file was delivered; it is
    // false when the taker stopped the download. Errors of the server come out as exceptions.
    const bool whole = co_await client.downloadInPieces(std::move(path), [&joined](const char *data, qsizetype size) {
        joined.append(data, size);
        return true;
    });
    EXPECT_TRUE(whole);
    co_return joined;
}

// A server that goes wrong in the middle of a download: the download in
// pieces fails as the whole one does, and leaves the session as it does.
TEST(FTPPiecesTest, aFailingServerFailsPiecesAsItFailsTheWholeDownload) {
    struct Row {
        const char *name;
        std::function<void(FakeFTPServer &)> retr;
    };
    // Builds the script shared by most rows: a 150, then 300 KiB, then the row's own mishap.
    // `then` is captured by value at both levels because the actions run long after this helper
    // has returned.
    const auto partThen = [](std::function<void(FakeFTPServer &, QTcpSocket *)> then) {
        return [then](FakeFTPServer &server) {
            server.script["RETR"] = [&server, then](const QString &) {
                server.reply("150 Opening\r\n");
                server.withData([&server, then](QTcpSocket *s) {
                    s->write(QByteArray(300 * 1024, 'p'));
                    then(server, s);
                });
            };
        };
    };
    const std::vector<Row> rows = {
        {"426 after part", partThen([](FakeFTPServer &server, QTcpSocket *s) {
             s->abort();
             server.dataSocket = nullptr;
             server.reply("426 Connection closed; transfer aborted.\r\n");
         })},
        {"reset after part", partThen([](FakeFTPServer &server, QTcpSocket *s) {
             // Hands the bytes to the system before the abort, which would otherwise throw away
             // what Qt still has in its buffer.
             s->flush();
             // Lingering switched on with a time of zero makes the close send a reset in place of
             // an orderly end. The descriptor has to be used before abort(), which gives it up.
             const linger reset{1, 0};
             setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
             s->abort();
             server.dataSocket = nullptr;
             server.reply("426 Connection reset.\r\n");
         })},
        {"stall after part", partThen([](FakeFTPServer &, QTcpSocket *) {})},
        {"stall, then 426 once closed", partThen([](FakeFTPServer &server, QTcpSocket *s) {
             // The server is silent until the client's own data deadline closes the connection,
             // and then delivers the owed 426. In the plain stall above, that reply never comes.
             QObject::connect(s, &QTcpSocket::disconnected, s, [&server] { server.reply("426 Aborted\r\n"); });
         })},
        {"control lost after part", partThen([](FakeFTPServer &server, QTcpSocket *s) {
             // The data connection ends in the normal way, so the bytes alone look like a finished
             // file. The loss of the control connection, and with it of the final reply, is the
             // only sign of trouble.
             s->disconnectFromHost();
             server.dataSocket = nullptr;
             server.client->abort();
         })},
        {"nothing sent", [](FakeFTPServer &server) {
             // The 150 promises data, but the script never touches the data connection, so not a
             // single byte arrives before the deadline.
             server.script["RETR"] = [&server](const QString &) { server.reply("150 Opening\r\n"); };
         }},
        {"refused", [](FakeFTPServer &server) {
             server.script["RETR"] = [&server](const QString &) { server.reply("550 No such file\r\n"); };
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Index 0 holds the outcome of the whole download, index 1 that of the download in pieces.
        std::optional<TransferError> failures[2];
        bool connected[2] = {};
        for (int pieces = 0; pieces < 2; ++pieces) {
            // A new server and a new client for each run, so a session damaged by the first kind
            // of download can't influence the second.
            FakeFTPServer server;
            row.retr(server);
            auto client = std::make_shared<FTPClient>();
            client->session().setTimeouts(shortTimeouts());
            runTask(client->connect(server.config(), "secret"));
            failures[pieces] = failureOf(pieces ? joinedPieces(*client, "/f") : client->download("/f"));
            connected[pieces] = client->session().isConnected();
            runTask(client->disconnect());
        }
        ASSERT_TRUE(failures[0]);
        ASSERT_TRUE(failures[1]);
        // No fixed error is expected in any row. The two ways of downloading have to agree with
        // each other in the error, in its text for the user and in the state of the session.
        EXPECT_EQ(*failures[1], *failures[0]);
        EXPECT_EQ(failures[1]->userText(), failures[0]->userText());
        EXPECT_EQ(connected[1], connected[0]);
    }
}

TEST_F(FTPFakeServerTest, piecesJoinedAreTheWholeDownload) {
    // The 7 bytes beyond 3 MiB keep the size from being a multiple of a round piece size, so the
    // last piece is likely to be a short one.
    QByteArray bytes(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // Contents that vary with the position, so a piece lost, repeated or out of order would show
    // in the comparison.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 / 7);
    server.script["RETR"] = [&](const QString &) {
        server.reply("150 Opening\r\n");
        server.withData([&](QTcpSocket *s) {
            s->write(bytes);
            s->disconnectFromHost();
            server.dataSocket = nullptr;
            server.reply("226 Sent\r\n");
        });
    };
    connectClient();
    // Compared with == inside EXPECT_TRUE so that a mismatch doesn't print megabytes of data.
    EXPECT_TRUE(runTask(joinedPieces(*client, "/f")) == bytes);
    EXPECT_TRUE(runTask(joinedPieces(*client, "/f")) == runTask(client->download("/f")));
}

// A taker that wants no more stops the download: the data connection is
// closed, the reply to that is read, and the session goes on.
TEST_F(FTPFakeServerTest, aRefusedPieceStopsTheDownloadAndTheSessionGoesOn) {
    scriptDownloadAbortedByTheClient();
    connectClient();
    QByteArray taken;
    int refusals = 0;
    const bool whole = runTask(client->downloadInPieces("/f", [&](const char *data, qsizetype size) {
        // Counts the refusal and then returns false through the comma operator. A piece is refused
        // whole if it would bring the total above 1000, so `taken` may stay empty when the first
        // piece is already larger.
        if (taken.size() + size > 1000) return ++refusals, false;
        taken.append(data, size);
        return true;
    }));
    EXPECT_FALSE(whole);
    // After the refusal the taker must not be called again, even for bytes that have already been
    // received.
    EXPECT_EQ(refusals, 1);
    // Says only that what was taken is unaltered; how much it is depends on the size of the
    // pieces.
    EXPECT_EQ(taken, QByteArray(taken.size(), 'd'));
    EXPECT_TRUE(client->session().isConnected());
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
    // Stopping is a normal end, so the client must not start the download again.
    EXPECT_EQ(server.verbs().count("RETR"), 1);
}

TEST_F(FTPFakeServerTest, aDataConnectionDroppedDuringAnUpload) {
    // The server resets the data connection while the upload is still being
    // written; the control connection stays and delivers the owed reply.
    server.script["STOR"] = [&](const QString &) {
        server.reply("150 Send it\r\n");
        server.withData([&](QTcpSocket *s) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                s->readAll();
                s->setSocketOption(QAbstractSocket::KeepAliveOption, 0);
                s->abort();
                server.dataSocket = nullptr;
                // The delay lets the client notice the broken data connection first. Its own error
                // has to survive the 426 that follows.
                QTimer::singleShot(20, &server, [&] { server.reply("426 Transfer aborted\r\n"); });
            });
        });
    };
    connectClient();
    // 32 MiB are more than the sockets' buffers hold, so the client is still writing when the
    // reset comes.
    const QByteArray big(32 * 1024 * 1024, 'x');
    EXPECT_EQ(failureOf(client->upload(big, "/f")),
              TransferError::connectionFailed("the data connection dropped during the transfer. Try again."));
    EXPECT_TRUE(client->session().isConnected());
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");

    // The same without the owed reply: after its wait the session is reset.
    server.script["STOR"] = [&](const QString &) {
        server.reply("150 Send it\r\n");
        server.withData([&](QTcpSocket *s) {
            QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                s->abort();
                server.dataSocket = nullptr;
            });
        });
    };
    // This time the client waits its 0.5 s for a reply that doesn't come. It can't tell which
    // command a later reply would belong to, so it gives up the session and reports the connection
    // as lost.
    EXPECT_EQ(failureOf(client->upload(big, "/f")).errorCase(), Case::connectionLost);
    EXPECT_FALSE(client->session().isConnected());
}

TEST_F(FTPFakeServerTest, aResetDuringAnUploadFailsItWhateverTheFinalReplySays) {
    // The server takes what has arrived of the upload, resets the data
    // connection and then reports success. Uploads this small fit in the
    // system's buffers, so the last write has long returned by then.
    for (const qsizetype size : {qsizetype(1), qsizetype(200 * 1024), qsizetype(900 * 1024)}) {
        // -1 means that nothing has been read yet, which a count of 0 couldn't express.
        qsizetype taken = -1;
        server.script["STOR"] = [&](const QString &) {
            server.reply("150 Send it\r\n");
            server.withData([&](QTcpSocket *s) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [&, s] {
                    // Only the first arrival of data triggers the reset and the 226; a second 226
                    // would put the replies out of step.
                    if (taken >= 0) return;
                    taken = s->readAll().size();
                    const linger reset{1, 0}; // close with a reset, not a FIN
                    setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    s->abort();
                    server.dataSocket = nullptr;
                    server.reply("226 Transfer complete\r\n");
                });
            });
        };
        // Connects on the first turn, and again if an earlier size has cost the session, so that
        // one failing size doesn't drag the others along.
        if (!client->session().isConnected()) connectClient();
        const TransferError error = failureOf(client->upload(QByteArray(size, 'u'), "/f"));
        EXPECT_EQ(error, TransferError::connectionFailed("the data connection dropped during the transfer. Try again."))
            << size;
        // The server had accepted STOR and received bytes, so the error has to say that the remote
        // file may no longer be what it was.
        EXPECT_TRUE(error.serverFileTouched()) << size;
        EXPECT_GT(taken, 0) << size;
        // The 226 was read as the reply the transfer owed: the session goes on.
        EXPECT_TRUE(client->session().isConnected()) << size;
        EXPECT_EQ(runTask(client->currentDirectory()), "/home/u") << size;
    }
}

// The resident memory of this process in bytes.
qint64 residentBytes() {
    // The second number in this Linux file is the count of resident pages. With 4096-byte pages,
    // 1200 pages give 4,915,200 bytes. If the file can't be read or has too few fields, the result
    // is 0.
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Samples the resident memory every few milliseconds while the event loop runs.
class ResidentPeak {
public:
    // The starting value is taken at construction, so the object is created right before the
    // operation to be measured, after the test data and the login. `m_start` is declared before
    // `m_peak` and therefore is set when `m_peak` copies it.
    ResidentPeak() : m_start(residentBytes()), m_peak(m_start) {
        // The timer fires only while the event loop runs, which it does during runTask(). The
        // connection ends with the timer, a member, so the captured `this` can't outlive the
        // object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_peak = std::max(m_peak, residentBytes()); });
        m_timer.start(2);
    }
    // Takes one more sample, so memory still held after the last tick is counted too.
    qint64 growth() const { return std::max(m_peak, residentBytes()) - m_start; }

private:
    QTimer m_timer;
    qint64 m_start, m_peak;
};

// Answers `verb` with 150 and sends `unit` over and over on the data
// connection, `total` bytes in all, a few pieces at a time as the client takes
// them; then 226. A client that closes the data connection first gets 426.
void scriptStream(FakeFTPServer &server, const QString &verb, const QByteArray &unit, qint64 total,
                  const QByteArray &opening = "150 Opening\r\n") {
    // Everything but the server is captured by value, since the action is kept in the script and
    // may run several times, each time starting a new stream.
    server.script[verb] = [&server, unit, total, opening](const QString &) {
        server.reply(opening);
        server.withData([&server, unit, total](QTcpSocket *s) {
            // Shared because `topUp` is copied into the signal connection: the direct call below
            // and the later calls by signal have to advance the same count.
            auto sent = std::make_shared<qint64>(0);
            const auto topUp = [&server, s, unit, total, sent] {
                // Stops filling at about 1 MiB of unsent bytes. The server shares the process
                // whose memory the tests measure, so queuing all 256 MiB at once would drown the
                // client's own use.
                while (*sent < total && s->state() == QAbstractSocket::ConnectedState &&
                       s->bytesToWrite() < 1024 * 1024) {
                    // The last piece is cut to what is left: with a total of 1001 and a unit of 64
                    // KiB, a single piece of 1001 bytes goes out.
                    const QByteArray piece = unit.left(qsizetype(std::min<qint64>(unit.size(), total - *sent)));
                    s->write(piece);
                    *sent += piece.size();
                }
                // The end is reached when all bytes have been queued and have also left Qt's
                // buffer. Until then the next bytesWritten signal brings control back here.
                if (*sent < total || s->bytesToWrite() > 0 || s->state() != QAbstractSocket::ConnectedState) return;
                // Removes both handlers below before closing. Without this the server's own close
                // would trigger the 426 as well, and the client would get two final replies.
                s->disconnect(&server);
                s->disconnectFromHost();
                server.dataSocket = nullptr;
                server.reply("226 Transfer complete\r\n");
            };
            // The server object is given as the context so that s->disconnect(&server) can remove
            // these connections together.
            QObject::connect(s, &QTcpSocket::bytesWritten, &server, topUp);
            // Reached only if the client closes first, because the regular end removes this
            // handler beforehand.
            QObject::connect(s, &QTcpSocket::disconnected, &server, [&server, s] {
                s->disconnect(&server);
                server.dataSocket = nullptr;
                server.reply("426 Connection closed; transfer aborted.\r\n");
            });
            // The first call starts the stream, as no bytesWritten signal can come before
            // something is written. With a total of 0 it goes straight to the close and the 226.
            topUp();
        });
    };
}

// A listing that never ends (up to 256 MiB) stops past the listing's bound
// with a clear error, holding little more than the bound, and the session goes on.
TEST_F(FTPFakeServerTest, anEndlessListingStopsPastItsBound) {
    // Two units of at least 64 KiB made of complete lines, so the repeated stream is a well-formed
    // listing and its length is the only thing wrong with it.
    QByteArray mlsd, list;
    for (int i = 0; mlsd.size() < 64 * 1024; ++i) {
        mlsd += "type=file;size=5;modify=20220105120000; page-" + QByteArray::number(i) + ".html\r\n";
        list += "-rw-r--r-- 1 o g 5 Jan  5  2022 page-" + QByteArray::number(i) + ".html\r\n";
    }
    for (const bool useMLSD : {true, false}) {
        SCOPED_TRACE(useMLSD ? "MLSD" : "LIST");
        // In the second pass MLSD is refused, which sends the client on to LIST; that way both
        // forms of listing meet the bound.
        if (useMLSD) scriptStream(server, "MLSD", mlsd, qint64(256) << 20);
        else server.script["MLSD"] = [&](const QString &) { server.reply("500 Unknown command\r\n"); };
        scriptStream(server, "LIST", list, qint64(256) << 20);
        connectClient();
        const ResidentPeak memory;
        EXPECT_EQ(failureOf(client->list("/www")),
                  TransferError::invalidResponse("the listing of /www is longer than 64 MiB, more than a folder of "
                                                 "100,000 entries needs, so it was stopped."));
        // The margin of 32 MiB covers the server's buffers and other overhead. A client that
        // collected the whole stream would exceed it by far.
        EXPECT_LT(memory.growth(), FTPSession::maxListingBytes + 32 * 1024 * 1024);
        EXPECT_TRUE(client->session().isConnected());
        EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
        // Ends the session so that the next pass logs in again and decides anew whether to use
        // MLSD.
        runTask(client->disconnect());
    }
}

// A file far larger than its listed size, read for a tab: the read stops one
// byte past the limit, memory stays near the limit, and the session goes on.
// Files up to the limit come whole.
TEST_F(FTPFakeServerTest, aBoundedDownloadStopsOneBytePastItsLimit) {
    // `expected` is the smaller of `size` and `limit` + 1. The extra byte lets a caller tell a
    // file of exactly the limit from a longer one: with a limit of 1000, a file of 1000 bytes
    // gives 1000 and one of 1001 gives 1001.
    struct Row {
        qint64 limit;
        qint64 size;
        qint64 expected;
    };
    const qint64 tab = 4 * 1024 * 1024;
    // The cases lie around the limit: nothing, one below, exact, one above. The last one offers
    // 256 MiB and has to yield 4,194,305 bytes.
    for (const Row &row : {Row{1000, 0, 0}, Row{1000, 999, 999}, Row{1000, 1000, 1000}, Row{1000, 1001, 1001},
                           Row{tab, tab, tab}, Row{tab, qint64(256) << 20, tab + 1}}) {
        SCOPED_TRACE(row.size);
        QByteArray unit(64 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < unit.size(); ++i) unit[i] = char('a' + i % 26);
        // The server announces 100 bytes whatever it sends.
        scriptStream(server, "RETR", unit, row.size, "150 Opening BINARY mode data connection for /f (100 bytes).\r\n");
        // Stopping early keeps the session open, so usually the login is done once and the rows
        // follow each other on one connection.
        if (!client->session().isConnected()) connectClient();
        const ResidentPeak memory;
        const QByteArray bytes = runTask(downloadAtMost(client, "/f", row.limit));
        EXPECT_EQ(bytes.size(), row.expected);
        // Rebuilds the expected contents from the unit: for 4,194,305 bytes, 64 full units plus
        // one more, cut to length. The added unit also covers lengths below 64 KiB.
        EXPECT_TRUE(bytes == unit.repeated(int(row.expected / unit.size() + 1)).left(row.expected));
        EXPECT_LT(memory.growth(), 24 * 1024 * 1024);
        EXPECT_TRUE(client->session().isConnected());
        EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
    }
}

// The data connection reset part-way while the server reports success: the
// transfer fails, and the session goes on.
TEST_F(FTPFakeServerTest, aDataConnectionResetPartWayFailsTheTransferWhateverTheFinalReply) {
    // Makes an action that sends `part`, resets the data connection and still claims success with
    // a 226. The part is copied into the action because the arguments below are temporaries.
    const auto partThenReset = [&](const QByteArray &part) {
        return [&, part](const QString &) {
            server.reply("150 Opening\r\n");
            server.withData([&, part](QTcpSocket *s) {
                s->write(part);
                // Waits until bytes have been passed to the system, so that the reset follows data
                // and doesn't replace it.
                s->waitForBytesWritten(5000);
                const linger reset{1, 0}; // close with a reset, not a FIN
                setsockopt(static_cast<int>(s->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                s->abort();
                server.dataSocket = nullptr;
                server.reply("226 Transfer complete\r\n");
            });
        };
    };
    server.script["RETR"] = partThenReset(QByteArray(200 * 1024, 'p'));
    // The listing breaks off inside the second name. If the reset went unnoticed, a file called
    // "b.ht" might be shown that doesn't exist.
    server.script["MLSD"] = partThenReset("type=file;size=5; a.html\r\ntype=file;size=5; b.ht");
    struct Row {
        const char *name;
        std::function<QCoro::Task<>(FTPClient &)> operation;
    };
    const std::vector<Row> rows{
        {"download", [](FTPClient &c) -> QCoro::Task<> { co_await c.download("/f"); }},
        {"download to a device",
         [](FTPClient &c) -> QCoro::Task<> {
             // The buffer belongs to the coroutine's frame and so lasts until the download into it
             // has ended.
             QBuffer buffer;
             buffer.open(QIODevice::WriteOnly);
             co_await c.downloadTo("/f", &buffer);
         }},
        {"listing", [](FTPClient &c) -> QCoro::Task<> { co_await c.list("/www"); }},
    };
    connectClient();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The same error for all three: the broken data connection outweighs the 226, which is
        // nevertheless read, so the following PWD gets its own answer.
        EXPECT_EQ(failureOf(row.operation(*client)),
                  TransferError::connectionFailed("the data connection dropped during the transfer. Try again."));
        EXPECT_TRUE(client->session().isConnected());
        EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
    }
}

TEST_F(FTPFakeServerTest, aReplyLineWithoutEndEndsTheSessionWithAClearError) {
    // Several megabytes, and no line end.
    server.script["PWD"] = [&](const QString &) { server.reply("257 \"" + QByteArray(6 * 1024 * 1024, 'p')); };
    connectClient();
    EXPECT_EQ(failureOf(client->currentDirectory()),
              TransferError::invalidResponse(
                  "a reply line longer than 64 KiB arrived without a line end, so the connection was closed."));
    // With no line end there is no telling where the next reply would begin, so the session can't
    // go on and has to be closed.
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_EQ(failureOf(client->currentDirectory()).errorCase(), Case::notConnected);
    // Checks the server's side too: the connection is really closed and not just marked as such in
    // the client.
    EXPECT_TRUE(waitUntil([&] { return !server.client || server.client->state() != QAbstractSocket::ConnectedState; }));
}

TEST_F(FTPFakeServerTest, aControlConnectionLostMidTransfer) {
    server.script["RETR"] = [&](const QString &) {
        server.reply("150 Opening\r\n");
        server.withData([&](QTcpSocket *s) {
            s->write("some");
            // The data ends in good order before the control connection breaks. "some" must not be
            // returned as the file, since no final reply has confirmed it.
            s->disconnectFromHost();
            server.dataSocket = nullptr;
            server.client->abort();
        });
    };
    connectClient();
    EXPECT_EQ(failureOf(client->download("/f")).errorCase(),
              Case::connectionLost);
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_EQ(failureOf(client->makeDirectory("/d")).errorCase(), Case::notConnected);
}

TEST_F(FTPFakeServerTest, aSilentDataConnectionTimesOutThenWaitsForTheOwedReply) {
    server.script["RETR"] = [&](const QString &) { server.reply("150 Opening\r\n"); };
    connectClient();
    // The time-out of the data stays the reported error, although the wait for the owed reply
    // fails as well and costs the session.
    EXPECT_EQ(failureOf(client->download("/f")).errorCase(), Case::timeout);
    // No owed reply came within its wait: the session was reset.
    EXPECT_FALSE(client->session().isConnected());
}

// A reply that misses its deadline and comes later: the operation fails with
// the time-out and the control connection is dropped, so the late reply is
// never taken for the answer to the next command.
struct LateReply {
    // Also used as the last part of the test's name, so it consists of letters only.
    const char *name;
    // Scripts the server; `late` sends bytes on the control connection after the deadline.
    std::function<void(FakeFTPServer &server, const std::function<void(QByteArray)> &late)> script;
    // The client call whose reply comes too late. It returns a task without a value, so calls with
    // different results fit into one table.
    std::function<QCoro::Task<>(FTPClient &client)> operation;
};

// Lets googletest print a parameter by its name. It stands in the same namespace as LateReply
// because it is found through the argument's type.
void PrintTo(const LateReply &reply, std::ostream *os) { *os << reply.name; }

// Takes the server, client and helpers from the plain fixture; the interface class adds
// GetParam().
class FTPLateReplyTest : public FTPFakeServerTest, public ::testing::WithParamInterface<LateReply> {};

TEST_P(FTPLateReplyTest, endsTheSession) {
    FTPSession::Timeouts timeouts = shortTimeouts();
    // The login replies come at once and meet this shorter deadline, so only the scripted reply,
    // 500 ms late, misses it.
    timeouts.reply = 0.3;
    client->session().setTimeouts(timeouts);
    bool lateSent = false;
    GetParam().script(server, [&](QByteArray bytes) {
        // The bytes are copied because the timer fires after this function has returned.
        // `lateSent` is set after the reply, so once it is true the late bytes have been handed to
        // the socket.
        QTimer::singleShot(500, &server, [&, bytes] {
            server.reply(bytes);
            lateSent = true;
        });
    });
    connectClient();
    EXPECT_EQ(failureOf(GetParam().operation(*client)).errorCase(), Case::timeout);
    EXPECT_FALSE(client->session().isConnected());
    ASSERT_TRUE(waitUntil([&] { return lateSent; }));
    EXPECT_TRUE(waitUntil([&] { return !server.client || server.client->state() != QAbstractSocket::ConnectedState; }));

    // The number of received commands is compared, not just the error: the failed call must not
    // have reached the server.
    const int commands = server.commands.size();
    EXPECT_EQ(failureOf(client->currentDirectory()).errorCase(), Case::notConnected);
    EXPECT_EQ(server.commands.size(), commands);
}

// The rows cover the places where a reply can be late: plain commands, the passive reply before a
// transfer, the 150 that opens it and the final reply after all the data has passed.
INSTANTIATE_TEST_SUITE_P(
    FTPFakeServer, FTPLateReplyTest,
    ::testing::Values(
        LateReply{"PWD",
                  [](FakeFTPServer &server, const auto &late) {
                      server.script["PWD"] = [late](const QString &) { late("257 \"/late\" is the current directory\r\n"); };
                  },
                  [](FTPClient &client) -> QCoro::Task<> { co_await client.currentDirectory(); }},
        LateReply{"MKD",
                  [](FakeFTPServer &server, const auto &late) {
                      server.script["MKD"] = [late](const QString &) { late("257 \"/d\" created\r\n"); };
                  },
                  [](FTPClient &client) -> QCoro::Task<> { co_await client.makeDirectory("/d"); }},
        LateReply{"EPSV",
                  [](FakeFTPServer &server, const auto &late) {
                      // The late reply names the true port, so its content would be usable; being
                      // late is its only fault.
                      server.script["EPSV"] = [&server, late](const QString &) {
                          late(QStringLiteral("229 Entering Extended Passive Mode (|||%1|)\r\n")
                                   .arg(server.data.serverPort())
                                   .toUtf8());
                      };
                  },
                  [](FTPClient &client) -> QCoro::Task<> { co_await client.download("/f"); }},
        LateReply{"RETRPreliminary",
                  [](FakeFTPServer &server, const auto &late) {
                      server.script["RETR"] = [late](const QString &) { late("150 Opening\r\n"); };
                  },
                  [](FTPClient &client) -> QCoro::Task<> { co_await client.download("/f"); }},
        LateReply{"RETRFinal",
                  [](FakeFTPServer &server, const auto &late) {
                      server.script["RETR"] = [&server, late](const QString &) {
                          server.reply("150 Opening\r\n");
                          // The file arrives complete and on time. Without its final reply it is
                          // still not accepted.
                          server.withData([&server, late](QTcpSocket *s) {
                              s->write("all of it");
                              s->disconnectFromHost();
                              server.dataSocket = nullptr;
                              late("226 Sent\r\n");
                          });
                      };
                  },
                  [](FTPClient &client) -> QCoro::Task<> { co_await client.download("/f"); }},
        LateReply{"STORFinal",
                  [](FakeFTPServer &server, const auto &late) {
                      server.script["STOR"] = [&server, late](const QString &) {
                          server.reply("150 Send it\r\n");
                          server.withData([&server, late](QTcpSocket *s) {
                              QObject::connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
                              // The client's close marks the end of the upload, and the reply to
                              // that is the one delayed.
                              QObject::connect(s, &QTcpSocket::disconnected, s, [&server, late] {
                                  server.dataSocket = nullptr;
                                  late("226 Stored\r\n");
                              });
                          });
                      };
                  },
                  [](FTPClient &client) -> QCoro::Task<> { co_await client.upload("bytes", "/f"); }}),
    [](const ::testing::TestParamInfo<LateReply> &info) { return std::string(info.param.name); });

TEST_F(FTPFakeServerTest, aSlowDownloadOutlastsTheDataDeadlineWhileBytesKeepComing) {
    // Eight pieces 250 ms apart: 2 s in all, longer than the 1.5 s deadline of inactivity.
    QTimer pacer;
    // Counts the pieces over the timer's ticks; it is declared outside the script because the
    // lambdas refer to it until the last tick.
    int piecesSent = 0;
    server.script["RETR"] = [&](const QString &) {
        server.reply("150 Opening\r\n");
        server.withData([&](QTcpSocket *s) {
            // The socket is the context object, so no tick can reach it after its deletion.
            QObject::connect(&pacer, &QTimer::timeout, s, [&, s] {
                s->write("piece;");
                if (++piecesSent < 8) return;
                pacer.stop();
                s->disconnectFromHost();
                server.dataSocket = nullptr;
                server.reply("226 Sent\r\n");
            });
            // Started only once the data connection exists. The first piece follows after 250 ms,
            // the eighth after 2 s, and no gap comes near the deadline.
            pacer.start(250);
        });
    };
    connectClient();
    EXPECT_EQ(runTask(client->download("/f")), QByteArray("piece;").repeated(8));
}

// FEAT promised MLSD, yet the command is refused. The client has to repeat the listing with LIST
// and remember the refusal, so the second list() goes straight to LIST: one MLSD and two LIST in
// all.
TEST_F(FTPFakeServerTest, mlsdRefusedFallsBackToLISTForTheRestOfTheConnection) {
    server.script["MLSD"] = [&](const QString &) { server.reply("500 Unknown command\r\n"); };
    server.script["LIST"] = [&](const QString &) {
        server.reply("150 Here it comes\r\n");
        server.withData([&](QTcpSocket *s) {
            // Sent out of order on purpose. Folders come first in the result and numbers in names
            // sort by value, so file2 stands before file10. The name "../escape" would lead out of
            // the folder and is dropped.
            s->write("-rw-r--r-- 1 o g 5 Jan  5  2022 file10\r\n-rw-r--r-- 1 o g 5 Jan  5  2022 file2\r\n"
                     "drwxr-xr-x 2 o g 0 Jan  5  2022 zdir\r\n-rw-r--r-- 1 o g 5 Jan  5  2022 ../escape\r\n");
            s->disconnectFromHost();
            server.dataSocket = nullptr;
            server.reply("226 Done\r\n");
        });
    };
    connectClient();
    const RemoteFileList files = runTask(client->list("/www/"));
    QStringList paths;
    for (const RemoteFile &f : files) paths << f.path;
    EXPECT_EQ(paths, (QStringList{"/www/zdir", "/www/file2", "/www/file10"}));
    EXPECT_FALSE(client->session().supportsMLSD());
    runTask(client->list("/www"));
    EXPECT_EQ(server.verbs().count("MLSD"), 1);
    EXPECT_EQ(server.verbs().count("LIST"), 2);
}

// A folder holding one name that is not UTF-8 beside UTF-8 ones, by MLSD and by LIST.
TEST_F(FTPFakeServerTest, aLatin1NameIsShownMarkedAndNeverTransferred) {
    // The same name twice, once with é as the two UTF-8 bytes C3 A9 and once as the single byte
    // E9. Read as Latin-1, the second looks exactly like the first, which is the ambiguity the
    // test is about.
    const QByteArray mlsd = "type=file;size=5; caf\xC3\xA9.html\r\ntype=file;size=5; caf\xE9.html\r\n"
                            "type=dir; r\xE9sum\xE9\r\ntype=file;size=5; \xE6\x97\xA5\xE6\x9C\xAC.txt\r\n";
    const QByteArray list = "-rw-r--r-- 1 o g 5 Jan  5  2022 caf\xC3\xA9.html\r\n-rw-r--r-- 1 o g 5 Jan  5  2022 caf\xE9.html\r\n"
                            "drwxr-xr-x 2 o g 0 Jan  5  2022 r\xE9sum\xE9\r\n-rw-r--r-- 1 o g 5 Jan  5  2022 \xE6\x97\xA5\xE6\x9C\xAC.txt\r\n";
    QStringList retrieved; // RETR arguments as bytes read as UTF-8
    // Sends a complete transfer over the data connection. It serves the listings as well as the
    // downloads, and the bytes are copied because the connection may come later.
    auto sendOnData = [&](const QByteArray &bytes) {
        server.reply("150 Here it comes\r\n");
        server.withData([&, bytes](QTcpSocket *s) {
            s->write(bytes);
            s->disconnectFromHost();
            server.dataSocket = nullptr;
            server.reply("226 Done\r\n");
        });
    };
    server.script["RETR"] = [&](const QString &argument) {
        retrieved << argument;
        sendOnData("bytes");
    };
    for (const bool useMLSD : {true, false}) {
        SCOPED_TRACE(useMLSD ? "MLSD" : "LIST");
        if (useMLSD) server.script["MLSD"] = [&](const QString &) { sendOnData(mlsd); };
        else server.script["MLSD"] = [&](const QString &) { server.reply("500 Unknown command\r\n"); };
        server.script["LIST"] = [&](const QString &) { sendOnData(list); };
        connectClient();
        // Cleared after the login, so the warning searched for below must come from this pass.
        TransferLog::shared().setLines({});
        retrieved.clear();

        const RemoteFileList files = runTask(client->list("/www"));
        QStringList names;
        // Adds a mark to names that aren't exact, so that one comparison checks the order, the
        // text and the flag together.
        for (const RemoteFile &f : files) names << f.name + (f.nameIsExact ? "" : " (marked)");
        EXPECT_EQ(names, (QStringList{QString::fromLatin1("r\xE9sum\xE9") + " (marked)", QString::fromUtf8("café.html"),
                                      QString::fromLatin1("caf\xE9.html") + " (marked)", QString::fromUtf8("日本.txt")}));
        EXPECT_TRUE(TransferLog::shared().lines().contains(
            QStringLiteral("\u26A0\uFE0E /www: 2 name(s) that are not UTF-8 text, shown as Latin-1 and never "
                           "transferred \u2014 caf\u00E9.html, r\u00E9sum\u00E9")))
            << TransferLog::shared().lines().join('\n').toStdString();

        // The UTF-8 names transfer under their own names.
        EXPECT_EQ(runTask(client->download("/www/" + QString::fromUtf8("日本.txt"))), QByteArray("bytes"));
        // The name went out in its UTF-8 form, exactly as the listing gave it.
        EXPECT_EQ(retrieved, QStringList{"/www/" + QString::fromUtf8("日本.txt")});

        // "café.html" stands for two files now: the UTF-8 one and the Latin-1
        // one read alike. Neither is asked for, nor is anything in the marked folder.
        const int before = server.commands.size();
        // The expected message, with %1 for the name. For a path inside the marked folder, the
        // name at fault would be that of the folder.
        const QString refused = QStringLiteral(
            "the name \u201C%1\u201D in /www is not UTF-8 text, so it can't be sent back to the server exactly and "
            "nothing was transferred. Rename it on the server to transfer it.");
        EXPECT_EQ(failureOf(client->download(QString::fromUtf8("/www/café.html"))),
                  TransferError::invalidResponse(refused.arg(QString::fromUtf8("café.html"))));
        EXPECT_EQ(failureOf(client->upload("x", QString::fromUtf8("/www/café.html"))).errorCase(), Case::invalidResponse);
        EXPECT_EQ(failureOf(client->list(QString::fromUtf8("/www/résumé"))),
                  TransferError::invalidResponse(refused.arg(QString::fromUtf8("résumé"))));
        // The file name itself is harmless here; the marked folder above it is enough for the
        // refusal.
        EXPECT_EQ(failureOf(client->deleteFile(QString::fromUtf8("/www/résumé/a.txt"))).errorCase(),
                  Case::invalidResponse);
        // The new name is checked before RNFR is sent, so no rename is left half done.
        EXPECT_EQ(failureOf(client->rename("/www/x", QString::fromUtf8("/www/café.html"))).errorCase(),
                  Case::invalidResponse);
        // None of the five refused calls sent a command, not even EPSV to prepare a transfer.
        EXPECT_EQ(server.commands.size(), before);
        EXPECT_TRUE(client->session().isConnected());
        // A name that only begins like the marked one is another name.
        EXPECT_EQ(runTask(client->download(QString::fromUtf8("/www/café.html2"))), QByteArray("bytes"));
        runTask(client->disconnect());
    }
}

// Commands end at a line break, so "u\r\nDELE x" as a user name would reach the server as USER u
// followed by a DELE command. Such text has to be refused in the client, before it is sent.
TEST_F(FTPFakeServerTest, unsafeTextIsRefusedBeforeAnythingIsSent) {
    ConnectionConfig c = server.config();
    c.username = "u\r\nDELE x";
    EXPECT_EQ(failureOf(client->connect(c, "p")).errorCase(), Case::connectionFailed);
    // Not even the harmless part of the user name went out.
    EXPECT_TRUE(server.commands.isEmpty());
    // A line feed without a carriage return is refused in the password as well.
    EXPECT_EQ(failureOf(client->connect(server.config(), "p\nSITE x")).errorCase(), Case::connectionFailed);
    connectClient();
    const int before = server.commands.size();
    EXPECT_EQ(failureOf(client->upload("x", "a\r\nDELE keep.txt")).errorCase(), Case::connectionFailed);
    // A NUL character is refused in a path just as line breaks are.
    EXPECT_EQ(failureOf(client->makeDirectory(QString("a") + QChar(0))).errorCase(), Case::connectionFailed);
    EXPECT_EQ(server.commands.size(), before);
    EXPECT_EQ(runTask(client->currentDirectory()), "/home/u");
}

// With FTPS chosen, a refused AUTH TLS fails the connection. The client doesn't carry on in clear
// text by itself; it leaves that choice to the user through the text of the error.
TEST_F(FTPFakeServerTest, authTLSRefused) {
    server.script["AUTH"] = [&](const QString &) { server.reply("502 AUTH not supported\r\n"); };
    const TransferError e = failureOf(client->connect(server.config(TransferProtocol::ftps), "x"));
    EXPECT_EQ(e, TransferError::tlsFailed("the server refused the AUTH TLS command. Try plain FTP instead."));
    EXPECT_TRUE(TransferLog::shared().lines().contains("← 502 AUTH not supported"));
}

TEST_F(FTPFakeServerTest, aRefusedPROTPFailsTheConnection) {
    CORVALLO_REQUIRE_SERVICE(caPath, "CORVALLO_TEST_CA_CERT");
    // The server's key and certificate chain are looked up in the directory that holds the CA
    // certificate.
    const QString certs = QFileInfo(caPath).absolutePath();
    QFile keyFile(certs + "/server.key");
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    const QSslKey key(&keyFile, QSsl::Rsa);
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certs + "/server.pem");
    ASSERT_FALSE(key.isNull());
    ASSERT_FALSE(chain.isEmpty());
    QSslConfiguration serverTLS = QSslConfiguration::defaultConfiguration();
    serverTLS.setLocalCertificateChain(chain);
    serverTLS.setPrivateKey(key);
    // The server side doesn't ask the client for a certificate.
    serverTLS.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Set before the connection is made, because the type of the socket is decided when it is
    // accepted.
    server.control.useTLS = true;
    server.control.tls = serverTLS;

    // The client trusts the throw-away CA inside this process only.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificates(QSslCertificate::fromPath(caPath));
    // The default configuration applies to the whole process. It is put back right after the
    // connection attempt and before the checks, with no early return in between, so other tests
    // don't inherit the extra CA.
    QSslConfiguration::setDefaultConfiguration(trusting);

    server.script["AUTH"] = [&](const QString &) {
        server.reply("234 Proceed with negotiation.\r\n");
        // The 234 is written first, while the socket still sends clear text; the handshake starts
        // after it. The cast holds because `useTLS` made the listener create QSslSockets.
        static_cast<QSslSocket *>(server.client.data())->startServerEncryption();
    };
    server.script["PBSZ"] = [&](const QString &) { server.reply("200 PBSZ=0\r\n"); };
    // The control connection is encrypted by now, but this refusal would leave the files
    // themselves unprotected.
    server.script["PROT"] = [&](const QString &) { server.reply("536 PROT P not available\r\n"); };
    bool retrieved = false;
    // Only records the command; any call at all would be a failure.
    server.script["RETR"] = [&](const QString &) { retrieved = true; };
    const TransferError error = failureOf(client->connect(server.config(TransferProtocol::ftps), "secret"));
    QSslConfiguration::setDefaultConfiguration(before);

    EXPECT_EQ(error, TransferError::tlsFailed("the server refused to protect file transfers with TLS, so the "
                                              "connection was closed rather than send files unencrypted."));
    EXPECT_EQ(error.userText(), "TLS negotiation failed: the server refused to protect file transfers with TLS, so "
                                "the connection was closed rather than send files unencrypted.");
    // The user name and password follow AUTH, so they went through TLS. The list ends at PROT:
    // neither TYPE nor QUIT was sent after the refusal.
    EXPECT_EQ(server.verbs(), (QStringList{"AUTH", "USER", "PASS", "PBSZ", "PROT"}));
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_FALSE(client->session().protectedData());
    EXPECT_TRUE(TransferLog::shared().lines().contains("← 536 PROT P not available"));
    EXPECT_EQ(failureOf(client->download("/f")).errorCase(), Case::notConnected);
    EXPECT_FALSE(retrieved);
    // No data connection was opened at any time, so no file bytes could travel in clear text.
    EXPECT_EQ(server.dataConnections, 0);
}

// The 230 line is sent in clear text together with the 234. Left in the read buffer, it would
// later pass for a reply received through TLS, so the client fails the connection as soon as it
// finds bytes there.
TEST_F(FTPFakeServerTest, bytesAfterTheAcceptanceOfAUTHTLSAreRefused) {
    server.script["AUTH"] = [&](const QString &) { server.reply("234 Go ahead\r\n230 smuggled\r\n"); };
    const TransferError e = failureOf(client->connect(server.config(TransferProtocol::ftps), "x"));
    EXPECT_EQ(e.errorCase(), Case::tlsFailed);
    EXPECT_FALSE(client->session().isConnected());
}

// The same kind of refusal in the greeting gives another error here than over plain FTP, where it
// is a protocol error with the code and text.
TEST_F(FTPFakeServerTest, aNegativeGreetingOverFTPSIsARefusal) {
    server.greeting = "421 Too many connections\r\n";
    const TransferError e = failureOf(client->connect(server.config(TransferProtocol::ftps), "x"));
    EXPECT_EQ(e, TransferError::connectionRefused("POSIX ECONNREFUSED"));
}

TEST_F(FTPFakeServerTest, connectionFailuresAreClassified) {
    ConnectionConfig c = server.config();
    // The port is read before the listener closes, since a closed listener no longer reports one.
    // It was in use a moment ago, so a refusal is the likely answer there.
    c.port = server.data.serverPort();
    server.data.close(); // nothing listens there now
    EXPECT_EQ(failureOf(client->connect(c, "x")), TransferError::connectionRefused("POSIX ECONNREFUSED"));
    // The top-level domain .invalid is reserved and never resolves, so this doesn't depend on the
    // network's names.
    c.host = "no-such-host.invalid";
    EXPECT_EQ(failureOf(client->connect(c, "x")).errorCase(), Case::hostNotFound);
    // A host of nothing but spaces counts as missing and is reported without a name look-up error.
    c.host = "  ";
    EXPECT_EQ(failureOf(client->connect(c, "x")), TransferError::connectionFailed("Server address missing."));
    // Back to settings that would work, so that the switched-off passive mode is the only reason
    // left for the failure.
    c = server.config();
    c.passive = false;
    EXPECT_EQ(failureOf(client->connect(c, "x")),
              TransferError::connectionFailed(
                  "Active mode (PORT/EPRT) is not supported by this app: the server should be reached in passive "
                  "mode. Turn on \"Passive mode\" in the connection settings."));
}

// The server's side is gone, so no 221 can come. disconnect() still tries QUIT, as the log shows,
// and has to return without an error.
TEST_F(FTPFakeServerTest, disconnectOnADeadConnectionReturns) {
    connectClient();
    server.client->abort();
    runTask(client->disconnect());
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_TRUE(TransferLog::shared().lines().contains("→ QUIT"));
    runTask(client->disconnect()); // harmless when nothing is open
}

// The server's command list spans both connections: one QUIT from the first session and two
// logins. The count is taken before TearDown() ends the second session.
TEST_F(FTPFakeServerTest, reconnectingClosesTheOldSessionWithQUIT) {
    connectClient();
    connectClient();
    EXPECT_EQ(server.verbs().count("QUIT"), 1);
    EXPECT_EQ(server.verbs().count("USER"), 2);
}

} // namespace
