// SFTPClient against a real OpenSSH server on 127.0.0.1 (scripts/services.d/30-sshd.sh).

#include "sftp_client_fixture.h"
#include "transfer/sftp_client.h"
#include "transfer/sftp_session.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/memory_peak.h"
#include "support/transfer_failure.h"
#include "support/server_processes.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QUuid>

#include <libssh/libssh.h>

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Case = TransferError::Case;

// Draws from the global generator, so the content differs between runs. Tests compare it with what
// comes back and never with fixed bytes.
QByteArray randomBytes(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    auto *generator = QRandomGenerator::global();
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(generator->bounded(256));
    return data;
}

// Keeps the permission bits and drops the file type: a regular file of mode 0100644 gives 0644. It
// returns -1 when the path can't be read, which matches no real mode. Links are followed.
int modeOf(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// A file that can't be opened gives the same empty result as an empty file, so tests that care
// about existence check it separately.
QByteArray readLocalFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Kills the server-side processes of this process's connections to the given
// port (the sshd session processes), and waits until their sockets are closed.
int killServerSideOfConnections(quint16 serverPort) {
    // The server's ends are looked up while the connections still stand, since they could not be
    // traced from this side once the processes are gone. The same set then serves to kill the
    // holders and to see that none is left.
    const std::set<quint64> serverSide = serverSideOfConnections(serverPort);
    const int killed = killHoldersOf(serverSide);
    waitUntil([&] { return holdersOf(serverSide).isEmpty(); }, 10000);
    // Callers check that this is above 0; otherwise nothing was killed and a later failure would
    // prove nothing.
    return killed;
}

TEST_F(SFTPClientTest, ConnectAsksAboutANewHostKeyOnceAndRecordsItWhenTrusted) {
    REQUIRE_SSHD();
    const QString fingerprint = qEnvironmentVariable("CORVALLO_TEST_SSHD_HOST_KEY_FINGERPRINT");
    SFTPClient &client = connected();

    // A known_hosts file writes a host on a port other than 22 as [host]:port, and the question
    // and the log use the same form.
    const QString hostName = QStringLiteral("[127.0.0.1]:%1").arg(m_port);
    // Comparing the whole list shows that there was exactly one question, and which key it was
    // about.
    EXPECT_EQ(m_hostKeys->asked, (QList<TRVHostKey>{{hostName, QStringLiteral("ED25519"), fingerprint}}));
    // Stops here on a short log, because the lines below are read by index.
    ASSERT_GE(logLines().size(), 5);
    EXPECT_EQ(logLines()[0], QStringLiteral("→ connecting to 127.0.0.1:%1 (SFTP) as %2").arg(m_port).arg(m_user));
    EXPECT_EQ(logLines()[1],
              QStringLiteral("⚠ The host key of %1 is not known yet: ssh-ed25519 key %2").arg(hostName, fingerprint));
    EXPECT_EQ(logLines()[2],
              QStringLiteral("⚠ Trusting the host key of %1 as asked: ED25519 key %2").arg(hostName, fingerprint));
    EXPECT_EQ(logLines()[3], QStringLiteral("← SSH channel established"));
    EXPECT_EQ(logLines()[4], QStringLiteral("← SFTP subsystem ready"));
    // The space after the name ends the host field, so a longer name that merely begins the same
    // way does not pass.
    EXPECT_TRUE(readLocalFile(SFTPSession::knownHostsPath()).startsWith(hostName.toUtf8() + ' '));

    EXPECT_EQ(runTask(client.currentDirectory()), m_home);
    EXPECT_EQ(logLines().last(), QStringLiteral("← ") + m_home);

    // A second session finds the key recorded: no question, no warning, nothing added.
    const QByteArray knownHosts = readLocalFile(SFTPSession::knownHostsPath());
    TransferLog::shared().setLines({});
    auto second = std::make_shared<SFTPClient>();
    // These answers refuse. If the second session did ask, it would fail as well as leave an entry
    // in the list.
    const auto secondAnswers = HostKeyAnswers::on(*second, false);
    runTask(second->connect(config(), m_password));
    runTask(second->disconnect());
    EXPECT_TRUE(secondAnswers->asked.isEmpty());
    // The complete log is compared, so an extra warning about the key would show up here.
    EXPECT_EQ(logLines(), (QStringList{QStringLiteral("→ connecting to 127.0.0.1:%1 (SFTP) as %2").arg(m_port).arg(m_user),
                                       QStringLiteral("← SSH channel established"),
                                       QStringLiteral("← SFTP subsystem ready"), QStringLiteral("→ disconnecting")}));
    EXPECT_EQ(readLocalFile(SFTPSession::knownHostsPath()), knownHosts);
}

// The lines sshd has logged about the user name (its log, under the suite's services folder).
QStringList sshdLogLinesAbout(const QString &user) {
    QStringList lines;
    const QString log = QString::fromUtf8(
        readLocalFile(qEnvironmentVariable("CORVALLO_SERVICES_DIR") + QStringLiteral("/sshd/sshd.log")));
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.contains(user)) lines << line;
    return lines;
}

// An unknown key that is not trusted (Cancel, a closed question, or no
// question at all) ends the attempt before any login reaches the server, and
// records nothing. The user name is new to sshd, so any login it saw is in its log.
TEST_F(SFTPClientTest, AnUntrustedHostKeyEndsTheConnectBeforeAnyLoginAndRecordsNothing) {
    REQUIRE_SSHD();
    CORVALLO_REQUIRE_SERVICE(services, "CORVALLO_SERVICES_DIR");
    const QString hostName = QStringLiteral("[127.0.0.1]:%1").arg(m_port);
    const QString refusal = QStringLiteral("Connection failed: the host key of %1 was not trusted, so the connection was "
                                           "cancelled before logging in.")
                                .arg(hostName);
    QStringList untrusted;
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "cancelled" : "no question");
        TransferLog::shared().setLines({});
        // Twelve hex digits of a random UUID make a name that no earlier run can have left in the
        // server's log.
        const QString user = QStringLiteral("nobody-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        untrusted << user;
        ConnectionConfig c = config();
        c.username = user;
        auto client = std::make_shared<SFTPClient>();
        std::shared_ptr<HostKeyAnswers> answers;
        // In the second round nothing is attached to answer the question, and a client with nobody
        // to ask must refuse just as it does after a Cancel.
        if (asked) answers = HostKeyAnswers::on(*client, false);
        const auto error = failureOf(client->connect(c, m_password));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), Case::connectionFailed);
        EXPECT_EQ(error->userText(), refusal);
        if (answers) {
            EXPECT_EQ(answers->asked.size(), 1);
        }
        // The file must not even exist, as an empty one would already mean that something was
        // written for a refused key.
        EXPECT_FALSE(QFileInfo::exists(SFTPSession::knownHostsPath()));
        EXPECT_FALSE(logLines().contains(QStringLiteral("← SSH channel established")));
        EXPECT_TRUE(logLines().last().startsWith(QStringLiteral("✗ The host key of %1 was not trusted: ").arg(hostName)))
            << logLines().last().toStdString();
        // A refused connect must leave the client as if it had never been connected, so the next
        // operation fails at once with notConnected.
        const auto after = failureOf(client->list(QStringLiteral("/")));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->errorCase(), Case::notConnected);
    }

    // The same attempt trusted does reach the login, and sshd logs the name.
    const QString user = QStringLiteral("nobody-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    ConnectionConfig c = config();
    c.username = user;
    auto client = std::make_shared<SFTPClient>();
    HostKeyAnswers::on(*client);
    // The same kind of unknown user gets past the host key this time and fails at the login. The
    // error case tells how far an attempt came: connectionFailed before the login,
    // authenticationFailed at it.
    const auto error = failureOf(client->connect(c, m_password));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::authenticationFailed) << error->userText().toStdString();
    // sshd writes its log in its own time, so the line is waited for. This also shows that the log
    // is readable and that a login does leave a line, without which the empty lists below would
    // mean nothing.
    EXPECT_TRUE(waitUntil([&] { return !sshdLogLinesAbout(user).isEmpty(); }, 30000));
    EXPECT_TRUE(readLocalFile(SFTPSession::knownHostsPath()).startsWith(hostName.toUtf8() + ' '));
    // The untrusted attempts had ended before this one began, and sshd has
    // logged this one's login: none came with theirs.
    for (const QString &other : untrusted) EXPECT_EQ(sshdLogLinesAbout(other), QStringList{}) << other.toStdString();
}

TEST_F(SFTPClientTest, FailedConnectionsGiveTheirErrorAndLeaveNoSession) {
    REQUIRE_SSHD();
    // Takes a free port and gives it up again, which leaves a port number where nothing is
    // listening.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 closedPort = probe.serverPort();
    probe.close();

    struct Attempt {
        const char *what;
        QString host;
        quint16 port;
        QString password;
        Case expected;
        QString text; // the whole user text, when it is fixed
    };
    // Each row breaks one thing and leaves the rest valid, so the expected case can only come from
    // that. An empty text means that only the case is checked, as for the closed port.
    const QList<Attempt> attempts{
        {"wrong password", QStringLiteral("127.0.0.1"), m_port, m_password + QStringLiteral("x"),
         Case::authenticationFailed,
         QStringLiteral("Authentication failed: the server rejected the username or password.")},
        {"blank host", QStringLiteral(" \t "), m_port, m_password, Case::connectionFailed,
         QStringLiteral("Connection failed: Server address missing.")},
        {"closed port", QStringLiteral("127.0.0.1"), closedPort, m_password, Case::connectionRefused, {}},
    };
    for (const Attempt &attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        TransferLog::shared().setLines({});
        auto client = std::make_shared<SFTPClient>();
        // The key is trusted here, so the wrong password gets as far as the login and is not
        // stopped by the host key.
        HostKeyAnswers::on(*client);
        ConnectionConfig c = config(attempt.port);
        c.host = attempt.host;
        const auto error = failureOf(client->connect(c, attempt.password));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->errorCase(), attempt.expected) << error->userText().toStdString();
        if (!attempt.text.isEmpty()) {
            EXPECT_EQ(error->userText(), attempt.text);
        }
        // Looks for the password of this attempt in each log line, since the transfer log must not
        // reveal it even when the login fails.
        for (const QString &line : logLines()) EXPECT_FALSE(line.contains(attempt.password)) << line.toStdString();
        EXPECT_FALSE(logLines().contains(QStringLiteral("← SSH channel established")));

        // Each kind of failure must end in the same state: no half-open session that a later
        // operation could try to use.
        const auto after = failureOf(client->list(QStringLiteral("/")));
        ASSERT_TRUE(after.has_value());
        EXPECT_EQ(after->errorCase(), Case::notConnected);
    }
}

TEST_F(SFTPClientTest, ConnectOnAnOpenSessionEndsItFirst) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    TransferLog::shared().setLines({});
    ConnectionConfig blank = config();
    // A blank host can never connect, yet the open session must end even so. The log holds the
    // disconnect line and no connecting line, so the host is checked after the old session is
    // closed and before the new attempt is logged.
    blank.host = QStringLiteral("  ");
    const auto error = failureOf(client.connect(blank, m_password));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->userText(), QStringLiteral("Connection failed: Server address missing."));
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("→ disconnecting")});

    runTask(client.connect(config(), m_password));
    TransferLog::shared().setLines({});
    // Connects while the session from the line above is open. The disconnect line has to come
    // first and the new session's ready line last.
    runTask(client.connect(config(), m_password));
    ASSERT_FALSE(logLines().isEmpty());
    EXPECT_EQ(logLines().first(), QStringLiteral("→ disconnecting"));
    EXPECT_EQ(logLines().last(), QStringLiteral("← SFTP subsystem ready"));

    // And disconnect on a closed session says nothing.
    runTask(client.disconnect());
    TransferLog::shared().setLines({});
    // The second disconnect finds nothing open. It must neither fail nor log, so callers may call
    // it without asking first.
    runTask(client.disconnect());
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(SFTPClientTest, UploadAndDownloadRoundTripByteForByte) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    struct Sample {
        const char *name;
        qsizetype size;
    };
    // Sizes around the request sizes, and a few MB that end mid-request.
    const QList<Sample> samples{{"empty.bin", 0},
                                {"one.bin", 1},
                                {"exact-chunk.bin", 64 * 1024},
                                {"few-mb.bin", 3 * 1024 * 1024 + 12345}};
    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.name);
        const QByteArray data = randomBytes(sample.size);
        const QString path = remote(QString::fromLatin1(sample.name));
        runTask(client.upload(data, path));
        EXPECT_EQ(logLines().last(), QStringLiteral("→ upload %1 (%2 bytes)").arg(path).arg(sample.size));
        // Reads the uploaded file from the local disk, so the upload is checked without relying on
        // download.
        EXPECT_EQ(readLocalFile(path), data);
        EXPECT_EQ(modeOf(path), 0644);
        const QByteArray back = runTask(client.download(path));
        EXPECT_EQ(back.size(), data.size());
        // Compares inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
        EXPECT_TRUE(back == data);
    }

    // Uploading over a longer file leaves exactly the new content.
    const QString path = remote(QStringLiteral("few-mb.bin"));
    // Writes 5 bytes over a file of 3158073. If the old file were not cut first, its tail would
    // still follow "short".
    runTask(client.upload(QByteArrayLiteral("short"), path));
    EXPECT_EQ(runTask(client.download(path)), QByteArrayLiteral("short"));
}

TEST_F(SFTPClientTest, NamesEndingInSpacesAreFilesOfTheirOwn) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    const QList<std::pair<QString, QByteArray>> files{
        {"a.txt", "plain name"}, {"a.txt ", "one space at the end"}, {"a.txt\t", "a tab at the end"},
        {" a.txt", "a space in front"}};
    // All files are uploaded before any is read. If the client trimmed names, several uploads
    // would land on "a.txt" and the last would win, which the second loop would see as wrong
    // content.
    for (const auto &[name, bytes] : files) runTask(client.upload(bytes, remote(name)));
    for (const auto &[name, bytes] : files) {
        EXPECT_EQ(readLocalFile(remote(name)), bytes) << "on disk: [" << name.toStdString() << "]";
        EXPECT_EQ(runTask(client.download(remote(name))), bytes) << "got back: [" << name.toStdString() << "]";
    }
    QStringList listed;
    for (const RemoteFile &f : runTask(client.list(m_folder))) {
        listed << f.name;
        // The path must keep the odd name as well, because later operations take the path and not
        // the name.
        EXPECT_EQ(f.path, remote(f.name));
    }
    listed.sort();
    // The sort goes by character code: the space in front comes before "a", the bare name before
    // its longer forms, and the tab (9) before the space (32).
    EXPECT_EQ(listed, (QStringList{" a.txt", "a.txt", "a.txt\t", "a.txt "}));
    runTask(client.makeDirectory(remote("dir ")));
    // Both the folder and the new name end in a space, so trimming any part of either path would
    // miss the target.
    runTask(client.rename(remote("a.txt "), remote("dir /b ")));
    EXPECT_EQ(readLocalFile(remote("dir /b ")), QByteArray("one space at the end"));
    EXPECT_EQ(readLocalFile(remote("a.txt")), QByteArray("plain name"));
}

// A name that is not UTF-8 (raw bytes on disk) is left out of the listing
// with a logged line, never read with a replacement character; the UTF-8 names
// beside it list and transfer as they are.
TEST_F(SFTPClientTest, ANameThatIsNotUTF8IsSkippedAndLogged) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    const QList<std::pair<QString, QByteArray>> utf8Files{{QString::fromUtf8("日本.txt"), "nihon"},
                                                          {QString::fromUtf8("naïve.txt"), "naive"}};
    for (const auto &[name, bytes] : utf8Files) runTask(client.upload(bytes, remote(name)));
    // Built as bytes and opened with the system call, since a QString can't carry a lone 0xE9 byte
    // through to the disk as it is.
    const QByteArray latin1Path = QFile::encodeName(m_folder) + "/r\xE9sum\xE9.txt";
    const int fd = ::open(latin1Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin", 5), 5);
    ::close(fd);

    QStringList names;
    for (const RemoteFile &f : runTask(client.list(m_folder))) names << f.name;
    names.sort();
    // The bad name must be absent while the two good ones stay, so one unreadable entry does not
    // fail the whole listing.
    EXPECT_EQ(names, (QStringList{QString::fromUtf8("naïve.txt"), QString::fromUtf8("日本.txt")}));
    // The log writes the bad bytes as \xE9, so the file can be identified without guessing its
    // encoding.
    EXPECT_TRUE(logLines().contains(QStringLiteral("\u26A0\uFE0E list %1: skipped 1 name(s) that are not UTF-8 text "
                                                   "\u2014 r\\xE9sum\\xE9.txt")
                                        .arg(m_folder)))
        << logLines().join('\n').toStdString();
    // Names beyond ASCII must survive both ways: listed correctly above, and here sent back to the
    // server to fetch the same files.
    for (const auto &[name, bytes] : utf8Files) EXPECT_EQ(runTask(client.download(remote(name))), bytes);
    ::unlink(latin1Path.constData());
}

// The streaming forms: a local file goes up and comes back in pieces, in
// order, byte for byte; sizes around the read request size and its multiples.
TEST_F(SFTPClientTest, StreamingToAndFromLocalFiles) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    const qsizetype chunk = SFTPSession::readChunkSize;
    // The sizes cover no data, one byte, exactly one read, one byte more than a full set of reads
    // in flight, and 7340035 bytes, which needs many rounds and ends on a short one.
    for (const qsizetype size : {qsizetype(0), qsizetype(1), chunk, chunk * SFTPSession::readsInFlight + 1,
                                 qsizetype(7 * 1024 * 1024 + 3)}) {
        const QByteArray bytes = randomBytes(size);
        QFile source(local.filePath("source.bin"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
        source.write(bytes);
        source.close();
        // Closing puts the written bytes on disk, and opening again starts reading at the
        // beginning. uploadFrom is handed a device that is already open.
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        runTask(client.uploadFrom(&source, remote("streamed.bin")));
        EXPECT_EQ(readLocalFile(remote("streamed.bin")), bytes) << size;

        QFile target(local.filePath("target.bin"));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The result is the number of bytes written to the device, which is 0 for the empty file
        // and not an error.
        EXPECT_EQ(runTask(client.downloadTo(remote("streamed.bin"), &target)), size);
        // QFile buffers its writes, so the file is closed before it is read back through another
        // handle.
        target.close();
        EXPECT_EQ(readLocalFile(target.fileName()), bytes) << size;
    }
    QFile target(local.filePath("missing.bin"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // The error has to be recognisable as a missing file and not just as a failed transfer,
    // although the local device was fine.
    const auto error = expectFailure(client.downloadTo(remote("missing.bin"), &target), "a missing file was got");
    EXPECT_TRUE(isNoSuchFileError(error)) << error.description().toStdString();
    // A device that takes nothing fails the transfer with its own words; the session goes on.
    QFile readOnly(local.filePath("target.bin"));
    // The file left by the last round is opened for reading only, so each write to it fails
    // although the server sends normally. The failure is on the local side and must name the local
    // file.
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    try {
        runTask(client.downloadTo(remote("streamed.bin"), &readOnly));
        ADD_FAILURE() << "a read-only file took bytes";
    } catch (const TRVLocalFileError &refused) {
        EXPECT_TRUE(refused.userText().startsWith("The local file " + readOnly.fileName() + " could not be written"))
            << refused.userText().toStdString();
    }
    // The refused transfer stopped with data still on its way. Reading all 7340035 bytes now shows
    // that no leftover answer is taken for part of the next operation.
    EXPECT_EQ(runTask(client.download(remote("streamed.bin"))).size(), 7 * 1024 * 1024 + 3);
}

// Links list as links (not folders, whatever they point to); stat follows
// one to tell a folder from a file, and fails on a dangling one as on a missing file.
TEST_F(SFTPClientTest, LinksAreMarkedAndStatResolvesThem) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    runTask(client.makeDirectory(remote("folder")));
    runTask(client.upload("twelve bytes", remote("file.txt")));
    // The link targets are relative and are resolved from the folder the links lie in. The last
    // one points to a name that does not exist.
    ASSERT_EQ(::symlink("folder", QFile::encodeName(remote("dirlink")).constData()), 0);
    ASSERT_EQ(::symlink("file.txt", QFile::encodeName(remote("filelink")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(remote("dangling")).constData()), 0);

    QStringList links, folders;
    for (const RemoteFile &f : runTask(client.list(m_folder))) {
        if (f.isLink) links << f.name;
        if (f.isDirectory) folders << f.name;
    }
    links.sort();
    // The dangling link is listed with the others, so a listing does not depend on where its links
    // lead.
    EXPECT_EQ(links, (QStringList{"dangling", "dirlink", "filelink"}));
    // dirlink points to a folder but must not count as one here, so code that walks folders by
    // this flag does not follow links.
    EXPECT_EQ(folders, QStringList{"folder"});

    const RemoteFile dir = runTask(client.stat(remote("dirlink")));
    EXPECT_TRUE(dir.isDirectory);
    // stat describes the target but keeps the path and name it was asked about, so the caller can
    // match the answer to the listed link.
    EXPECT_EQ(dir.path, remote("dirlink"));
    EXPECT_EQ(dir.name, "dirlink");
    const RemoteFile file = runTask(client.stat(remote("filelink")));
    EXPECT_FALSE(file.isDirectory);
    // "twelve bytes" is 12 long. The link itself would report 8, the length of "file.txt", so this
    // tells the target's size from the link's.
    EXPECT_EQ(file.size, 12);
    EXPECT_TRUE(file.modified.has_value());
    EXPECT_TRUE(runTask(client.stat(remote("folder"))).isDirectory);
    const auto error = expectFailure(client.stat(remote("dangling")), "a dangling link resolved");
    EXPECT_TRUE(isNoSuchFileError(error)) << error.description().toStdString();
    EXPECT_EQ(runTask(client.download(remote("filelink"))), QByteArray("twelve bytes"));
}

TEST_F(SFTPClientTest, FoldersCanBeListedMadeRenamedAndRemoved) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    runTask(client.makeDirectory(remote(QStringLiteral("zeta"))));
    // The mode is read from the disk, where the server has already applied its own limits to what
    // the client asked for.
    EXPECT_EQ(modeOf(remote(QStringLiteral("zeta"))), 0755);
    runTask(client.upload(QByteArrayLiteral("hello"), remote(QStringLiteral("alpha.txt"))));
    runTask(client.upload(QByteArrayLiteral("x"), remote(QStringLiteral("file10.txt"))));
    runTask(client.upload(QByteArrayLiteral("y"), remote(QStringLiteral("file9.txt"))));

    // Given with a trailing slash, listed in normal form, folders first, numbers by value.
    const RemoteFileList files = runTask(client.list(m_folder + QStringLiteral("/")));
    EXPECT_EQ(logLines().last(), QStringLiteral("→ list ") + m_folder);
    QStringList names;
    for (const RemoteFile &file : files) names << file.name;
    // Plain text order would put file10.txt before file9.txt, because "1" sorts before "9". Here
    // the digits are compared as numbers, and zeta comes first because it is a folder.
    EXPECT_EQ(names, (QStringList{"zeta", "alpha.txt", "file9.txt", "file10.txt"}));
    ASSERT_EQ(files.size(), 4);
    EXPECT_TRUE(files[0].isDirectory);
    EXPECT_FALSE(files[1].isDirectory);
    EXPECT_EQ(files[1].size, 5);
    EXPECT_EQ(files[1].path, remote(QStringLiteral("alpha.txt")));
    ASSERT_TRUE(files[1].modified.has_value());
    // Allows two minutes either way, which is wide enough for a slow run but would still catch a
    // time read in the wrong zone or unit.
    EXPECT_LE(qAbs(files[1].modified->secsTo(QDateTime::currentDateTimeUtc())), 120);

    // The new path lies in another folder, so this is also a move.
    runTask(client.rename(remote(QStringLiteral("alpha.txt")), remote(QStringLiteral("zeta/beta.txt"))));
    EXPECT_EQ(logLines().last(), QStringLiteral("→ rename %1 → %2")
                                     .arg(remote(QStringLiteral("alpha.txt")), remote(QStringLiteral("zeta/beta.txt"))));
    EXPECT_EQ(readLocalFile(remote(QStringLiteral("zeta/beta.txt"))), QByteArrayLiteral("hello"));
    EXPECT_FALSE(QFileInfo::exists(remote(QStringLiteral("alpha.txt"))));

    // Paths given without a leading slash are sent and logged with one.
    const QString moved = remote(QStringLiteral("zeta/beta.txt"));
    const QString other = remote(QStringLiteral("zeta/gamma.txt"));
    // mid(1) drops the leading slash from both paths. If they were sent like that, the server
    // would look for them relative to the login folder and find nothing.
    runTask(client.rename(moved.mid(1), other.mid(1)));
    EXPECT_EQ(logLines().last(), QStringLiteral("→ rename %1 → %2").arg(moved, other));
    EXPECT_EQ(readLocalFile(other), QByteArrayLiteral("hello"));
    // Puts the file back under the name that the steps below expect.
    runTask(client.rename(other, moved));

    // The server refuses to remove a folder that is not empty; the session stays open.
    const auto notEmpty = failureOf(client.removeDirectory(remote(QStringLiteral("zeta"))));
    ASSERT_TRUE(notEmpty.has_value());
    // The case is connectionFailed although only this one request was refused. Don't read it as
    // the end of the session: the deletion that follows runs on the same one.
    EXPECT_EQ(notEmpty->errorCase(), Case::connectionFailed);

    runTask(client.deleteFile(remote(QStringLiteral("zeta/beta.txt"))));
    EXPECT_EQ(logLines().last(), QStringLiteral("→ remove ") + remote(QStringLiteral("zeta/beta.txt")));
    runTask(client.removeDirectory(remote(QStringLiteral("zeta"))));
    EXPECT_EQ(logLines().last(), QStringLiteral("→ rmdir ") + remote(QStringLiteral("zeta")));
    EXPECT_FALSE(QFileInfo::exists(remote(QStringLiteral("zeta"))));

    const RemoteFileList after = runTask(client.list(m_folder));
    // Of the four entries, file9.txt and file10.txt are left, so the removals took nothing else
    // with them.
    EXPECT_EQ(after.size(), 2);
}

TEST_F(SFTPClientTest, MissingEntriesFailAsNoSuchFileAndKeepTheSession) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    const QString missing = remote(QStringLiteral("missing"));
    // Functions and not tasks, because a task starts as soon as it is made and all six would then
    // run together. The list also keeps the lambdas alive while their coroutines run, which is
    // needed since a coroutine reads its captures from the lambda object.
    const QList<std::function<QCoro::Task<>()>> operations{
        [&]() -> QCoro::Task<> { co_await client.list(missing); },
        [&]() -> QCoro::Task<> { co_await client.download(missing); },
        [&]() -> QCoro::Task<> { co_await client.deleteFile(missing); },
        [&]() -> QCoro::Task<> { co_await client.removeDirectory(missing); },
        [&]() -> QCoro::Task<> { co_await client.rename(missing, remote(QStringLiteral("other"))); },
        [&]() -> QCoro::Task<> { co_await client.upload("x", missing + QStringLiteral("/inside.txt")); },
    };
    for (qsizetype i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        const auto error = failureOf(operations[i]());
        ASSERT_TRUE(error.has_value());
        // The error case is the same general one as for other refusals, so isNoSuchFileError is
        // what tells a missing entry from them.
        EXPECT_EQ(error->errorCase(), Case::connectionFailed) << error->userText().toStdString();
        EXPECT_TRUE(isNoSuchFileError(*error)) << error->userText().toStdString();
    }
    // Six failures in a row must leave the session usable, without a new connect.
    EXPECT_EQ(runTask(client.currentDirectory()), m_home);
}

TEST_F(SFTPClientTest, OperationsStartedTogetherRunOneAfterAnother) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    const QByteArray data = randomBytes(512 * 1024);
    const QString path = remote(QStringLiteral("queued.bin"));
    // Started without awaiting: each waits at the gate for the one before it.
    QCoro::Task<> upload = client.upload(data, path);
    // Each operation needs the one before it to have finished: the download would find no file
    // before the upload, the removal would spoil an unfinished download, and the disconnect would
    // cut off them all.
    QCoro::Task<QByteArray> download = client.download(path);
    QCoro::Task<> remove = client.deleteFile(path);
    QCoro::Task<> disconnect = client.disconnect();
    runTask(std::move(upload));
    // Getting the complete data shows both that the upload had ended when the download began and
    // that the removal waited for the download.
    EXPECT_EQ(runTask(std::move(download)), data);
    runTask(std::move(remove));
    runTask(std::move(disconnect));
    // The removal was queued before the disconnect, so it must have reached the server even though
    // the session is closed by now.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(logLines().last(), QStringLiteral("→ disconnecting"));
}

TEST_F(SFTPClientTest, AChangedHostKeyIsRefusedAndNotReplaced) {
    REQUIRE_SSHD();
    // Connects once with the true key and trusts it, so the question count is 1 from here on. The
    // record it leaves is overwritten below.
    connected();
    runTask(m_client->disconnect());

    // Another key recorded for this host and port, as if the server's key had changed since.
    ssh_key other = nullptr;
    // Makes a real key of the same type as the server's, so the record is well formed and only the
    // key differs. An Ed25519 key has a fixed size, so the size argument is 0.
    ASSERT_EQ(ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &other), SSH_OK);
    char *base64 = nullptr;
    ASSERT_EQ(ssh_pki_export_pubkey_base64(other, &base64), SSH_OK);
    const QByteArray recorded =
        QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 %2\n").arg(m_port).arg(QString::fromLatin1(base64)).toUtf8();
    // libssh hands over ownership of both the text and the key. They are freed only after the line
    // for the file has been built from them.
    ssh_string_free_char(base64);
    ssh_key_free(other);
    {
        // The block closes the file, so the record is on disk before connect reads it.
        QFile file(SFTPSession::knownHostsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(recorded);
    }

    TransferLog::shared().setLines({});
    const auto error = failureOf(m_client->connect(config(), m_password));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::connectionFailed);
    EXPECT_TRUE(error->userText().startsWith(
        QStringLiteral("Connection failed: the host key of [127.0.0.1]:%1 has changed").arg(m_port)))
        << error->userText().toStdString();
    // The message has to name the key the server now shows and the file with the old record, which
    // is what a person needs to judge the change and settle it by hand.
    EXPECT_TRUE(error->userText().contains(qEnvironmentVariable("CORVALLO_TEST_SSHD_HOST_KEY_FINGERPRINT")));
    EXPECT_TRUE(error->userText().contains(SFTPSession::knownHostsPath()));
    // The file must be the same byte for byte: the old record is not replaced, and the new key is
    // not added beside it.
    EXPECT_EQ(readLocalFile(SFTPSession::knownHostsPath()), recorded);
    EXPECT_FALSE(logLines().contains(QStringLiteral("← SSH channel established")));
    EXPECT_EQ(m_hostKeys->asked.size(), 1) << "a changed key is refused without a question";

    const auto after = failureOf(m_client->currentDirectory());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->errorCase(), Case::notConnected);
}

// A piece taker that refuses past 32 MiB stops a 40 MiB read there: the
// session holds a few pieces at a time, reads the answers still due, and goes
// on without a reconnect.
TEST_F(SFTPClientTest, DownloadInPiecesStopsAtARefusalWithBoundedMemory) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    const QString path = remote(QStringLiteral("grown.bin"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1024, 'k'));
        // Growing the file fills it with zeros up to 40 MiB without writing them from here. Only
        // the first 1024 bytes are "k", which marks the start of the file.
        ASSERT_TRUE(file.resize(40 * 1024 * 1024));
    }
    const qint64 limit = 32 * 1024 * 1024;
    // Takes the memory in use now and then resets the recorded peak, so the difference read at the
    // end belongs to this download and not to earlier tests.
    const qint64 before = processStatusKiB("VmRSS:");
    ASSERT_TRUE(resetMemoryPeak()) << "the peak can't be reset";
    qint64 taken = 0;
    QByteArray head;
    const bool whole = runTask(client.downloadInPieces(path, [&](const char *data, qsizetype size) {
        // Refuses the piece that would pass the limit before counting it, so taken never goes over
        // 32 MiB. Returning false is what asks the client to stop.
        if (taken + size > limit) return false;
        // Collects the first 1024 bytes even when the first piece is shorter than that, and
        // nothing after them.
        if (head.size() < 1024) head.append(data, std::min<qsizetype>(size, 1024 - head.size()));
        taken += size;
        return true;
    }));
    EXPECT_FALSE(whole);
    EXPECT_LE(taken, limit);
    // The refused piece would have passed the limit, so taken is above the limit less the size of
    // that piece, and a piece is at most one read. A smaller count would mean that the read
    // stopped too early.
    EXPECT_GT(taken, limit - SFTPSession::readChunkSize);
    EXPECT_EQ(head, QByteArray(1024, 'k'));
    // The bound is 8 MiB, a quarter of what was read, so it fails if the client gathers the data
    // or asks for the whole file ahead of the taker.
    EXPECT_LT(processStatusKiB("VmHWM:") - before, 8 * 1024) << "peak memory added by the read, in KiB";

    // The same session: a listing and a whole small file.
    EXPECT_EQ(runTask(client.list(m_folder)).size(), 1);
    runTask(client.upload(QByteArrayLiteral("after"), remote(QStringLiteral("after.txt"))));
    qint64 pieces = 0;
    QByteArray after;
    EXPECT_TRUE(runTask(client.downloadInPieces(remote(QStringLiteral("after.txt")), [&](const char *data, qsizetype size) {
        ++pieces;
        after.append(data, size);
        return true;
    })));
    EXPECT_EQ(after, QByteArrayLiteral("after"));
    // Five bytes arrive as one piece. The taker is not called again with an empty piece to mark
    // the end; that is told by the result, true for a whole file.
    EXPECT_EQ(pieces, 1);
}

TEST_F(SFTPClientTest, AKilledServerProcessGivesConnectionLostThenNotConnected) {
    REQUIRE_SSHD();
    SFTPClient &client = connected();
    runTask(client.upload(QByteArrayLiteral("still here"), remote(QStringLiteral("a.txt"))));
    // Killing the server's process drops the connection without a goodbye, and the client is not
    // told. It finds out when it next uses the session.
    ASSERT_GT(killServerSideOfConnections(m_port), 0);

    const auto lost = failureOf(client.download(remote(QStringLiteral("a.txt"))));
    ASSERT_TRUE(lost.has_value());
    // The first operation after the loss reports connectionLost, so the caller learns that a
    // working session broke.
    EXPECT_EQ(lost->errorCase(), Case::connectionLost) << lost->userText().toStdString();
    EXPECT_TRUE(lost->userText().startsWith(QStringLiteral("The connection was lost. Reconnect and try again.")));

    const auto next = failureOf(client.list(m_folder));
    ASSERT_TRUE(next.has_value());
    // From then on the client counts as closed, and the answer is notConnected, the same as if it
    // had never been connected.
    EXPECT_EQ(next->errorCase(), Case::notConnected);

    // The caller may connect again with the same config.
    runTask(client.connect(config(), m_password));
    EXPECT_EQ(runTask(client.download(remote(QStringLiteral("a.txt")))), QByteArrayLiteral("still here"));
}

} // namespace
