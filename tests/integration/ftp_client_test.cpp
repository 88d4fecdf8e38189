// FTPClient against real servers on 127.0.0.1 (started by scripts/services.d/20-ftp.sh):
// vsftpd, proftpd and pure-ftpd, each over plain FTP and explicit TLS.
#include "transfer/ftp_client.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// One row of the server tables at the end. portVariable is the name of an environment variable,
// not a port; the number is looked up when a test runs. The last member may be left out of a row
// and is then true.
struct Server {
    const char *name;
    const char *portVariable;
    TransferProtocol proto;
    // pure-ftpd stores "a.txt " as "a.txt_".
    bool keepsSpacesAtTheEnd = true;
};

// GoogleTest finds this by argument-dependent lookup and prints the server's name for a parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Server &s, std::ostream *os) { *os << s.name; }

// Trusts the throw-away test CA inside this process only.
void trustTestCA(const QString &path) {
    // The default TLS configuration belongs to the whole process, so adding the certificates once
    // is enough. Later calls return at once whatever path they pass, which means that a test
    // replacing the default configuration has to put it back itself.
    static bool done = false;
    if (done) return;
    done = true;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.addCaCertificates(QSslCertificate::fromPath(path));
    QSslConfiguration::setDefaultConfiguration(c);
}

// Fills whole 32-bit words with random data, then the bytes left over with their index. For 3 MiB
// + 17 = 3145745 bytes that is 786436 words, or 3145744 bytes, and one last byte of value 16.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    // size / 4 * 4 rounds down to the end of the last whole word. Without this loop up to three
    // bytes would stay uninitialized.
    for (qsizetype i = size / 4 * 4; i < size; ++i) bytes[i] = char(i);
    return bytes;
}

// A connection to the test server on `port` as the test user.
ConnectionConfig testUserConfig(const QString &port, const QString &user, TransferProtocol proto) {
    ConnectionConfig c;
    c.id = QUuid::createUuid();
    c.host = "127.0.0.1";
    c.port = port.toInt();
    c.username = user;
    c.proto = proto;
    return c;
}

// A file that can't be opened gives the same empty array as an empty file, so a check for empty
// content needs a separate check that the file exists.
QByteArray readLocal(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs each test against one Server. A test that needs a logged-in client starts with
// REQUIRE_SERVER, which calls setUpClient; tests about failing logins make their own client and
// leave the member null.
class FTPServerTest : public IsolatedTest, public ::testing::WithParamInterface<Server> {
protected:
    // Connects to the server of the test; fills config, home and a fresh work folder.
    bool setUpClient() {
        const Server &server = GetParam();
        const QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
        password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
        home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
        const QString port = qEnvironmentVariable(server.portVariable);
        // The false return becomes a failed assertion in REQUIRE_SERVER, before anything tries to
        // connect to port 0.
        if (user.isEmpty() || port.isEmpty()) return false;
        // Has to come before the connect below, as the server's certificate is checked during that
        // call.
        if (server.proto == TransferProtocol::ftps) trustTestCA(qEnvironmentVariable("CORVALLO_TEST_CA_CERT"));
        config.id = QUuid::createUuid();
        config.name = server.name;
        config.host = "127.0.0.1";
        config.port = port.toInt();
        config.username = user;
        config.remotePath = "/";
        config.proto = server.proto;
        config.passive = true;
        client = std::make_shared<FTPClient>();
        // The log is shared by the whole process. It is emptied just before the login so that the
        // log test sees this connection's lines and none from an earlier test.
        TransferLog::shared().setLines({});
        runTask(client->connect(config, password));
        // Gives names such as t-vsftpd-FTP- plus eight hex digits, so runs and servers sharing the
        // same home folder stay apart. The path is absolute and also valid on the local disk,
        // which lets the tests compare both sides.
        work = home + "/t-" + QString(server.name).replace(' ', '-') + "-" +
               QUuid::createUuid().toString(QUuid::Id128).left(8);
        runTask(client->makeDirectory(work));
        return true;
    }

    void TearDown() override {
        // The client is null when the test ended before setUpClient or used a client of its own.
        if (client) runTask(client->disconnect());
        IsolatedTest::TearDown();
    }

    ConnectionConfig config;
    QString password, home, work;
    std::shared_ptr<FTPClient> client;
};

// A macro because ASSERT_TRUE returns only from the function it stands in; inside a helper
// function the test body would carry on without a client. The do block also keeps portValue and
// userValue out of the test's scope.
#define REQUIRE_SERVER()                                                            \
    do {                                                                            \
        CORVALLO_REQUIRE_SERVICE(portValue, GetParam().portVariable);               \
        CORVALLO_REQUIRE_SERVICE(userValue, "CORVALLO_TEST_USER");                  \
        ASSERT_TRUE(setUpClient());                                                 \
    } while (0)

TEST_P(FTPServerTest, loginAndCurrentDirectory) {
    REQUIRE_SERVER();
    EXPECT_EQ(runTask(client->currentDirectory()), home);
    // Data protection must be on for FTPS and off for plain FTP, so a wrong answer in either
    // direction fails.
    EXPECT_EQ(client->session().protectedData(), GetParam().proto == TransferProtocol::ftps);
}

TEST_P(FTPServerTest, roundTripsListingAndFileOperations) {
    REQUIRE_SERVER();
    // The odd 17 bytes keep the size from being a multiple of a usual buffer size, so a mistake in
    // the last, partly filled piece shows up.
    const QByteArray big = randomBytes(3 * 1024 * 1024 + 17);
    runTask(client->upload({}, work + "/empty.bin"));
    runTask(client->upload(big, work + "/big.bin"));
    // Two blanks in a row: a listing parser that splits on white space and joins with one blank
    // would return a different name.
    runTask(client->upload("ten bytes!", work + "/my  file.txt"));
    runTask(client->makeDirectory(work + "/sub"));

    EXPECT_EQ(readLocal(work + "/big.bin"), big);
    // Checked by existence, because readLocal can't tell an empty file from a missing one.
    EXPECT_TRUE(QFileInfo(work + "/empty.bin").exists());
    EXPECT_EQ(runTask(client->download(work + "/big.bin")), big);
    EXPECT_EQ(runTask(client->download(work + "/empty.bin")), QByteArray());

    // The listing equals the folder on disk (folders first, then by name).
    const RemoteFileList listed = runTask(client->list(work));
    const QFileInfoList onDisk =
        QDir(work).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::DirsFirst | QDir::Name);
    ASSERT_EQ(listed.size(), onDisk.size());
    QStringList names;
    for (const RemoteFile &f : listed) names << f.name;
    // The order is part of the check. The folder sub comes before big.bin although it sorts after
    // it by name.
    EXPECT_EQ(names, (QStringList{"sub", "big.bin", "empty.bin", "my  file.txt"}));
    for (const RemoteFile &f : listed) {
        const QFileInfo info(work + "/" + f.name);
        EXPECT_EQ(f.path, work + "/" + f.name);
        EXPECT_EQ(f.isDirectory, info.isDir()) << f.name.toStdString();
        if (!f.isDirectory) {
            EXPECT_EQ(f.size, info.size()) << f.name.toStdString();
        }
        EXPECT_TRUE(f.modified.has_value()) << f.name.toStdString();
    }

    // An empty folder lists as empty (over TLS too).
    EXPECT_TRUE(runTask(client->list(work + "/sub")).isEmpty());

    // Source and target lie in different folders, so the rename also has to work as a move.
    runTask(client->rename(work + "/big.bin", work + "/sub/moved.bin"));
    EXPECT_EQ(readLocal(work + "/sub/moved.bin"), big);
    // The file goes first so that sub is empty when its removal is requested.
    runTask(client->deleteFile(work + "/sub/moved.bin"));
    runTask(client->removeDirectory(work + "/sub"));
    EXPECT_FALSE(QFileInfo::exists(work + "/sub"));

    // A refused command leaves the session usable.
    try {
        runTask(client->download(work + "/missing.bin"));
        ADD_FAILURE() << "a missing file downloaded";
    } catch (const TransferError &e) {
        // The general case says that the server refused the command; isNoSuchFileError then
        // singles out a missing file from other refusals.
        EXPECT_EQ(e.errorCase(), TransferError::Case::protocolError);
        EXPECT_TRUE(isNoSuchFileError(e));
    }
    // Uses the same client without a new connect, which proves that the replies are still in step
    // with the commands after the refusal.
    EXPECT_EQ(runTask(client->download(work + "/my  file.txt")), QByteArray("ten bytes!"));
}

TEST_P(FTPServerTest, namesEndingInSpacesAreFilesOfTheirOwn) {
    REQUIRE_SERVER();
    // Each name with its own bytes: none may land on another.
    const QList<std::pair<QString, QByteArray>> files{
        {"a.txt", "plain name"}, {"a.txt ", "one space at the end"}, {"a.txt  ", "two spaces at the end"}};
    // The three uploads are finished before anything is read back. If two names fell together, the
    // later bytes would have replaced the earlier ones and the comparison would fail.
    for (const auto &[name, bytes] : files) runTask(client->upload(bytes, work + "/" + name));
    if (!GetParam().keepsSpacesAtTheEnd) {
        // The server renames what it stores, but no file lands on another.
        EXPECT_EQ(readLocal(work + "/a.txt"), QByteArray("plain name"));
        // Two outcomes are fine here: the download gives something other than the bytes of a.txt,
        // or the server says there is no such file. Getting "plain name" would mean that the
        // blanks were cut off on the way.
        for (const QString &name : {QString("a.txt "), QString("a.txt  ")}) {
            try {
                EXPECT_NE(runTask(client->download(work + "/" + name)), QByteArray("plain name"));
            } catch (const TransferError &e) {
                EXPECT_TRUE(isNoSuchFileError(e)) << e.description().toStdString();
            }
        }
        return;
    }
    for (const auto &[name, bytes] : files) {
        EXPECT_EQ(readLocal(work + "/" + name), bytes) << "on disk: [" << name.toStdString() << "]";
        EXPECT_EQ(runTask(client->download(work + "/" + name)), bytes) << "got back: [" << name.toStdString() << "]";
    }
    QStringList listed;
    for (const RemoteFile &f : runTask(client->list(work))) {
        listed << f.name;
        EXPECT_EQ(f.path, work + "/" + f.name);
    }
    // Sorting puts a name before any longer name that starts with it, so the expected order is no
    // blank, one blank, two blanks.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.txt", "a.txt ", "a.txt  "}));

    // Folders too, and a rename that keeps the space.
    runTask(client->makeDirectory(work + "/dir "));
    // Blanks stand at the end of the source, of the target's folder and of the target's name, so
    // trimming any of these paths would break one of the checks that follow.
    runTask(client->rename(work + "/a.txt ", work + "/dir /b.txt "));
    EXPECT_EQ(readLocal(work + "/dir /b.txt "), QByteArray("one space at the end"));
    EXPECT_EQ(readLocal(work + "/a.txt"), QByteArray("plain name"));
    runTask(client->deleteFile(work + "/dir /b.txt "));
    runTask(client->removeDirectory(work + "/dir "));
    EXPECT_FALSE(QFileInfo::exists(work + "/dir "));
}

// A folder with one name that is not UTF-8 (written on disk as raw bytes)
// beside UTF-8 names: those list and transfer as they are; the other is
// listed, marked, and never asked for under another name.
TEST_P(FTPServerTest, aLatin1NameBesideUTF8Names) {
    REQUIRE_SERVER();
    const QList<std::pair<QString, QByteArray>> utf8Files{
        {QString::fromUtf8("日本.txt"), "nihon"}, {QString::fromUtf8("naïve.txt"), "naive"}, {"plain.txt", "plain"}};
    for (const auto &[name, bytes] : utf8Files) runTask(client->upload(bytes, work + "/" + name));
    // 0xE9 is é in Latin-1. In UTF-8 it would open a three-byte sequence, which the s and the dot
    // after it can't continue, so the name is certainly not valid UTF-8.
    const QByteArray latin1Path = QFile::encodeName(work) + "/r\xE9sum\xE9.txt";
    // Created through the system call because the name has to reach the disk as these raw bytes; a
    // QString name would be encoded first.
    const int fd = ::open(latin1Path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin", 5), 5);
    ::close(fd);

    QStringList exact, marked;
    // Splits the listing by nameIsExact. Each name lands in one of the two lists, so an unmarked
    // Latin-1 name or a wrongly marked UTF-8 name fails a comparison below.
    for (const RemoteFile &f : runTask(client->list(work))) (f.nameIsExact ? exact : marked) << f.name;
    exact.sort();
    EXPECT_EQ(exact, (QStringList{QString::fromUtf8("naïve.txt"), "plain.txt", QString::fromUtf8("日本.txt")}));
    // The marked name is shown with its bytes read as Latin-1, giving résumé.txt. That is text for
    // display and does not lead back to the bytes on the server.
    EXPECT_EQ(marked, QStringList{QString::fromLatin1("r\xE9sum\xE9.txt")});
    for (const auto &[name, bytes] : utf8Files)
        EXPECT_EQ(runTask(client->download(work + "/" + name)), bytes) << name.toStdString();
    try {
        runTask(client->download(work + "/" + QString::fromLatin1("r\xE9sum\xE9.txt")));
        ADD_FAILURE() << "a name that is not UTF-8 was asked for";
    } catch (const TransferError &e) {
        // A different case from the protocolError that a missing file gives, so a refusal by the
        // server can't be mistaken for this one.
        EXPECT_EQ(e.errorCase(), TransferError::Case::invalidResponse);
        EXPECT_TRUE(e.userText().contains("is not UTF-8 text")) << e.userText().toStdString();
    }
    ::unlink(latin1Path.constData());
}

// The streaming forms move files between the server and a local file in
// pieces; the bytes are the same as the in-memory forms give.
TEST_P(FTPServerTest, streamingToAndFromLocalFiles) {
    REQUIRE_SERVER();
    QTemporaryDir local;
    ASSERT_TRUE(local.isValid());
    // The empty file comes first and the large one second, both under the same remote name. So the
    // second round also replaces an existing file, and the large one is what remains for the last
    // check.
    for (const qsizetype size : {qsizetype(0), qsizetype(5 * 1024 * 1024 + 17)}) {
        const QByteArray bytes = randomBytes(size);
        QFile source(local.filePath("source.bin"));
        ASSERT_TRUE(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
        source.write(bytes);
        // Closing writes out what is still buffered, and reopening for reading puts the position
        // back at the start, where the upload begins to read.
        source.close();
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        runTask(client->uploadFrom(&source, work + "/streamed.bin"));
        EXPECT_EQ(readLocal(work + "/streamed.bin"), bytes) << size;

        QFile target(local.filePath("target.bin"));
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(runTask(client->downloadTo(work + "/streamed.bin", &target)), size);
        // Closed before the comparison, because readLocal opens the file a second time and would
        // miss bytes still held in the buffer of target.
        target.close();
        EXPECT_EQ(readLocal(target.fileName()), bytes) << size;
    }
    QFile target(local.filePath("missing.bin"));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    try {
        runTask(client->downloadTo(work + "/missing.bin", &target));
        ADD_FAILURE() << "a missing file was got";
    } catch (const TransferError &e) {
        EXPECT_TRUE(isNoSuchFileError(e)) << e.description().toStdString();
    }
    // The session has to survive the failed streaming download too. The size is that of the second
    // round.
    EXPECT_EQ(runTask(client->download(work + "/streamed.bin")).size(), 5 * 1024 * 1024 + 17);
}

TEST_P(FTPServerTest, pathsWithLineBreaksAreRefusedBeforeAnythingIsSent) {
    REQUIRE_SERVER();
    runTask(client->upload("keep", work + "/keep.txt"));
    // FTP ends a command at a line break. Sent as it stands, the first path would become two
    // commands, the second being DELE for keep.txt. The others try a bare line feed and a NUL
    // character.
    for (const QString &path : {work + "/a\r\nDELE " + work + "/keep.txt", work + "/a\nDELE keep.txt",
                                work + QString("/a") + QChar(0) + "b"}) {
        try {
            runTask(client->upload("x", path));
            ADD_FAILURE() << "an unsafe path was accepted";
        } catch (const TransferError &e) {
            // This client reports such a path as connectionFailed although the connection stays
            // up, as the calls after the loop show. The text is what tells the reason.
            EXPECT_EQ(e.errorCase(), TransferError::Case::connectionFailed);
            EXPECT_TRUE(e.userText().contains("line break or a NUL character")) << e.userText().toStdString();
        }
    }
    EXPECT_THROW(runTask(client->deleteFile(work + "/keep.txt\r\nRMD " + work)), TransferError);
    EXPECT_EQ(readLocal(work + "/keep.txt"), QByteArray("keep"));
    // One entry means that keep.txt is still there and that no upload left a file under a
    // shortened name such as a.
    EXPECT_EQ(runTask(client->list(work)).size(), 1);
}

TEST_P(FTPServerTest, theLogMasksThePasswordAndLeavesOutRoutineLines) {
    REQUIRE_SERVER();
    // A listing needs a data connection, so the routine commands and replies that the log should
    // leave out have taken place by the time it is read.
    runTask(client->list(work));
    const QStringList lines = TransferLog::shared().lines();
    const QString all = lines.join('\n');
    EXPECT_TRUE(lines.contains(QString("→ connecting to 127.0.0.1:%1 (%2)")
                                   .arg(config.port)
                                   .arg(displayName(config.proto))));
    EXPECT_TRUE(lines.contains("→ USER " + config.username));
    EXPECT_TRUE(lines.contains("→ PASS ****"));
    // Searches the joined text, so the password is found anywhere within a line. The contains
    // checks on lines match whole lines only.
    EXPECT_FALSE(all.contains(password));
    EXPECT_FALSE(lines.contains("→ TYPE I"));
    EXPECT_FALSE(lines.contains("→ EPSV"));
    for (const QString &line : lines) {
        EXPECT_FALSE(line.startsWith("← 226") || line.startsWith("← 150") || line.startsWith("← 229"))
            << line.toStdString();
    }
    if (config.proto == TransferProtocol::ftps) {
        EXPECT_TRUE(lines.contains("→ AUTH TLS"));
        EXPECT_TRUE(lines.contains("← control channel protected with TLS"));
    }
}

TEST_P(FTPServerTest, aWrongPasswordFailsAuthentication) {
    CORVALLO_REQUIRE_SERVICE(port, GetParam().portVariable);
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    if (GetParam().proto == TransferProtocol::ftps) trustTestCA(qEnvironmentVariable("CORVALLO_TEST_CA_CERT"));
    const ConnectionConfig c = testUserConfig(port, user, GetParam().proto);
    // A client of its own: the fixture's member stays null, and TearDown has nothing to
    // disconnect.
    auto bad = std::make_shared<FTPClient>();
    try {
        runTask(bad->connect(c, "wrong-password"));
        ADD_FAILURE() << "logged in with a wrong password";
    } catch (const TransferError &e) {
        EXPECT_EQ(e.errorCase(), TransferError::Case::authenticationFailed) << e.description().toStdString();
    }
    EXPECT_FALSE(bad->session().isConnected());
    // After a failed login a command has to throw rather than wait for a server that is no longer
    // connected.
    EXPECT_THROW(runTask(bad->currentDirectory()), TransferError);
}

// The same servers over explicit TLS only: plain FTP has no certificate.
class FTPSServerTest : public FTPServerTest {};

TEST_P(FTPSServerTest, anUntrustedCertificateFailsTheConnectionWithAClearText) {
    // Guards the table the suite is given: over plain FTP no certificate is checked, and the
    // connection would simply succeed.
    ASSERT_EQ(GetParam().proto, TransferProtocol::ftps);
    CORVALLO_REQUIRE_SERVICE(port, GetParam().portVariable);
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    trustTestCA(qEnvironmentVariable("CORVALLO_TEST_CA_CERT"));
    // Saved with the test CA already in it, so that restoring it at the end brings back what the
    // other FTPS tests need.
    const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    QSslConfiguration untrusting = trusting;
    // Replaces the whole list by the system's certificates, which takes the test CA out again
    // while everything else in the configuration stays the same.
    untrusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(untrusting);
    const ConnectionConfig c = testUserConfig(port, user, TransferProtocol::ftps);
    auto untrusted = std::make_shared<FTPClient>();
    try {
        runTask(untrusted->connect(c, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));
        ADD_FAILURE() << "connected to a server whose certificate is not trusted";
    } catch (const TransferError &e) {
        EXPECT_EQ(e.errorCase(), TransferError::Case::tlsFailed);
        EXPECT_TRUE(e.userText().contains("certificate")) << e.userText().toStdString();
    }
    // Must run before the test ends. trustTestCA adds the CA only once per process, so without
    // this line every later FTPS login here would be refused.
    QSslConfiguration::setDefaultConfiguration(trusting);
    EXPECT_FALSE(untrusted->session().isConnected());
}

// proftpd set to refuse PROT P: an FTPS connection never falls back to data in the clear.
TEST(FTPSWithoutDataProtectionTest, aServerRefusingPROTPFailsTheConnectionWithASentence) {
    CORVALLO_REQUIRE_SERVICE(port, "CORVALLO_TEST_PROFTPD_NOPROT_PORT");
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    trustTestCA(qEnvironmentVariable("CORVALLO_TEST_CA_CERT"));
    ConnectionConfig c = testUserConfig(port, user, TransferProtocol::ftps);
    TransferLog::shared().setLines({});
    auto client = std::make_shared<FTPClient>();
    try {
        runTask(client->connect(c, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));
        ADD_FAILURE() << "connected although the server refused to protect the data connections";
    } catch (const TransferError &e) {
        // The whole sentence is compared because it is what the user reads; it has to name the
        // cause and say that the connection was closed on purpose.
        EXPECT_EQ(e.userText(), "TLS negotiation failed: the server refused to protect file transfers with TLS, so "
                                "the connection was closed rather than send files unencrypted.");
    }
    EXPECT_FALSE(client->session().isConnected());
    EXPECT_THROW(runTask(client->list("/")), TransferError);
    // Copied before the client connects again below, so the last line still belongs to the refused
    // connection.
    const QStringList lines = TransferLog::shared().lines();
    EXPECT_TRUE(lines.contains("→ PROT P"));
    // The server's own refusal is in the log; nothing was asked of it afterwards.
    EXPECT_TRUE(lines.last().startsWith("← 5")) << lines.join('\n').toStdString();

    // Plain FTP to the same server still works: only the encrypted connection is refused.
    c.proto = TransferProtocol::ftp;
    // The same client object is used again, so a failed connect must not leave anything behind
    // that blocks the next one.
    runTask(client->connect(c, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));
    EXPECT_TRUE(client->session().isConnected());
    runTask(client->disconnect());
}

// The false in the last row selects the shorter check in the test for names ending in spaces. The
// rows are picked by index further down, so a new one has to be added there too.
const Server plainServers[] = {
    {"vsftpd FTP", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"proftpd FTP", "CORVALLO_TEST_PROFTPD_PORT", TransferProtocol::ftp},
    {"pure-ftpd FTP", "CORVALLO_TEST_PUREFTPD_PORT", TransferProtocol::ftp, false},
};
// The second and third rows use the same port variables as their plain rows, since explicit TLS
// starts as an ordinary FTP connection and is upgraded with AUTH TLS.
const Server tlsServers[] = {
    {"vsftpd FTPS", "CORVALLO_TEST_VSFTPD_TLS_PORT", TransferProtocol::ftps},
    {"proftpd FTPS", "CORVALLO_TEST_PROFTPD_PORT", TransferProtocol::ftps},
    {"pure-ftpd FTPS", "CORVALLO_TEST_PUREFTPD_PORT", TransferProtocol::ftps, false},
};

// GoogleTest allows only letters, digits and underscores here, so "pure-ftpd FTPS" becomes
// pure_ftpd_FTPS. The names must still differ after that replacement.
std::string serverName(const ::testing::TestParamInfo<Server> &info) {
    QString name = info.param.name;
    return name.replace(' ', '_').replace('-', '_').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPServerTest,
                         ::testing::Values(plainServers[0], tlsServers[0], plainServers[1], tlsServers[1],
                                           plainServers[2], tlsServers[2]),
                         serverName);
// Tests belong to the suite they are declared with. Deriving from FTPServerTest gives this suite
// the fixture but does not run the tests of the base a second time.
INSTANTIATE_TEST_SUITE_P(Servers, FTPSServerTest, ::testing::ValuesIn(tlsServers), serverName);

} // namespace
