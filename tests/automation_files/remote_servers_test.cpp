// Single server files for automation against vsftpd (plain and explicit TLS)
// and sshd, started by the test scripts.
#include "automation_fixture.h"
#include "publishing_servers/server_harness.h"
#include "state/server_operations.h"

#include <QProcess>
#include <QRandomGenerator>

#include <csignal>

namespace {

// Repeats the single-file operations against real FTP, FTPS and SSH servers, one run of each test
// per entry of kServers. Tests usually prepare files in the work folder on disk, connect the
// window to it, run an operation and then read the disk again, so the result is checked without
// going through the client under test. Whatever a listing should hold has to exist before
// connectToServer(), because connecting already lists the work folder.
class RemoteServersTest : public ServerHarness {
protected:
    // A fatal failure inside connectToWork() ends only that function, so the outcome is returned
    // for the test to assert on. The test certificate authority has to be trusted before the
    // connection opens, and only FTPS needs it.
    bool connectToServer() {
        if (GetParam().proto == TransferProtocol::ftps) trustTestCA();
        connectToWork();
        return !::testing::Test::HasFatalFailure();
    }
    template <typename T>
    std::optional<TRVFileOpError> failureOf(QCoro::Task<T> task) {
        return fileOpFailure([&] { runTask(std::move(task)); });
    }
    // Keeps the listing's order, so comparing with a QStringList checks order and count as well as
    // names.
    static QStringList names(const RemoteFileList &entries) {
        QStringList list;
        for (const RemoteFile &e : entries) list.append(e.name);
        return list;
    }
};

// The do and while (0) make this one statement that takes a semicolon like a call. The certificate
// is asked for only in the FTPS run, so the other two protocols don't depend on it.
#define REQUIRE_CONNECTED_SERVER()                                                                         \
    do {                                                                                                   \
        REQUIRE_TEST_SERVER();                                                                             \
        if (GetParam().proto == TransferProtocol::ftps) {                                                  \
            CORVALLO_REQUIRE_SERVICE(ca, "CORVALLO_TEST_CA_CERT");                                         \
        }                                                                                                  \
    } while (0)

TEST_P(RemoteServersTest, creatingANameOfTheCachedListingLeavesTheServerFileAlone) {
    REQUIRE_CONNECTED_SERVER();
    writeServerFile(work + "/index.html", "<h1>server</h1>");
    ASSERT_TRUE(connectToServer());
    // Makes sure the name is in the cache; without it the create would go ahead and upload.
    ASSERT_TRUE(names(state->trees().children().value(work)).contains("index.html"));
    const auto failure = failureOf(createRemoteFile(*state, work + "/index.html", "<h1>new</h1>"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), TRVFileOpError::Case::alreadyExists);
    EXPECT_EQ(readFile(work + "/index.html"), QByteArray("<h1>server</h1>"));
}

TEST_P(RemoteServersTest, creatingInAFolderNeverListedUploadsListsAndExpandsIt) {
    REQUIRE_CONNECTED_SERVER();
    writeServerFile(work + "/sub/page.html", "<p>server</p>");
    ASSERT_TRUE(connectToServer());
    // Connecting lists the work folder but not the folders below it, which is the state this test
    // depends on.
    ASSERT_FALSE(state->trees().children().contains(work + "/sub"));
    // A file of that name is already on the server, but with no listing to consult it is replaced.
    runTask(createRemoteFile(*state, work + "/sub/page.html", "<p>new</p>"));
    EXPECT_EQ(readFile(work + "/sub/page.html"), QByteArray("<p>new</p>")) << "without a listing the name isn't checked";
    EXPECT_EQ(names(state->trees().children().value(work + "/sub")), QStringList({"page.html"}));
    EXPECT_TRUE(state->trees().expanded().contains(work + "/sub"));
}

TEST_P(RemoteServersTest, writingIntoAFolderNeverListedFetchesNoListing) {
    REQUIRE_CONNECTED_SERVER();
    makeServerFolder(work + "/assets");
    ASSERT_TRUE(connectToServer());
    runTask(writeRemoteFile(*state, "a { }", work + "/assets/site.css"));
    EXPECT_EQ(readFile(work + "/assets/site.css"), QByteArray("a { }"));
    EXPECT_FALSE(state->trees().children().contains(work + "/assets"));
    EXPECT_FALSE(state->trees().expanded().contains(work + "/assets"));
}

TEST_P(RemoteServersTest, aBinaryDownloadIsTheServersBytes) {
    REQUIRE_CONNECTED_SERVER();
    // 307,200 bytes, left uninitialized because the loop below sets each one.
    QByteArray bytes(300 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    QRandomGenerator generator(36);
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(generator.bounded(256));
    // Four bytes replace four, so the size stays the same. The explicit length is needed because
    // the literal holds a NUL and would otherwise end there. CR LF and a lone LF at the front
    // would be changed by a text-mode transfer.
    bytes.replace(0, 4, QByteArray("\r\n\0\n", 4));
    writeServerFile(work + "/raw.bin", bytes);
    ASSERT_TRUE(connectToServer());
    const QByteArray downloaded = runTask(downloadJoined(*state, work + "/raw.bin"));
    writeFile(project + "/raw.bin", downloaded);
    QProcess cmp;
    // Exits with 0 only when the files are identical; otherwise its output names the first
    // difference, which is easier to read than two large arrays.
    cmp.start("cmp", {work + "/raw.bin", project + "/raw.bin"});
    ASSERT_TRUE(cmp.waitForFinished());
    EXPECT_EQ(cmp.exitCode(), 0) << cmp.readAllStandardOutput().toStdString();
}

TEST_P(RemoteServersTest, anUploadWhoseSessionIsKilledFailsOnceWithTheLostConnectionText) {
    REQUIRE_CONNECTED_SERVER();
    const QString path = work + "/big.bin";
    // Large enough that the transfer is usually still running when the kill
    // lands; on a busy machine the whole upload can still win the race, and
    // then the run is made again with a new session.
    constexpr qsizetype size = 128 * 1024 * 1024;
    std::optional<TRVFileOpError> failure;
    FileTransferClientPtr client;
    // Stops at the first failure. An attempt that ends without one means the upload finished
    // before the kill.
    for (int attempt = 1; attempt <= 3 && !failure; ++attempt) {
        SCOPED_TRACE(attempt);
        // Removes what an earlier attempt left; otherwise the size check below would be true
        // before this upload had written anything.
        QFile::remove(path);
        ASSERT_TRUE(connectToServer());
        client = state->session().client();
        // Emptied after connecting, so the log examined at the end covers only this attempt's
        // upload.
        TransferLog::shared().setLines({});
        // The session's server processes are found before the upload: scanning
        // /proc on a busy machine can take longer than the transfer.
        const QStringList sessionProcesses = holdersOf(serverSideOfConnections(port));
        ASSERT_FALSE(sessionProcesses.isEmpty());
        // The task starts running here, before anyone waits for its result, so the transfer is
        // under way while the size of the file is watched.
        auto upload = writeRemoteFile(*state, QByteArray(size, 'x'), path);
        // Killed once the server has begun writing the file.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() > 0; }, 20000));
        // SIGKILL can't be caught, so the server gets no chance to end the session in an orderly
        // way and the client simply loses its connection.
        for (const QString &pid : sessionProcesses) ::kill(pid.toInt(), SIGKILL);
        failure = failureOf(std::move(upload));
        if (!failure) {
            ASSERT_EQ(QFileInfo(path).size(), size) << "an upload that reports success wrote the whole file";
            // Ends the session that outlived its upload, so the next attempt connects afresh.
            runTask(state->serverOperations().disconnectServer(false));
        }
    }
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->userText().startsWith("Couldn't upload " + path + ". The connection was lost."))
        << failure->userText().toStdString();
    EXPECT_EQ(state->session().client(), client) << "no reconnect";
    const QStringList lines = logLines();
    EXPECT_TRUE(lines.filter("↺").isEmpty() && lines.filter("↻").isEmpty()) << lines.join('\n').toStdString();
    EXPECT_LT(QFileInfo(path).size(), size) << "the one upload never finished, and none came after it";
}

TEST_P(RemoteServersTest, theRootAndNonEmptyFoldersAreNotDeleted) {
    REQUIRE_CONNECTED_SERVER();
    writeServerFile(work + "/full/page.html", "page");
    ASSERT_TRUE(connectToServer());
    for (const QString &root : {work + "/", " " + work, work + "/."}) {
        SCOPED_TRACE(root.toStdString());
        const auto failure = failureOf(deleteRemoteItem(*state, root, true));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->userText(), QString("The connection's root folder can't be deleted."));
    }
    // Here the refusal comes from the server, since the folder still holds page.html. The text
    // after the prefix differs between servers, so only the prefix is compared.
    const auto full = failureOf(deleteRemoteItem(*state, work + "/full", true));
    ASSERT_TRUE(full);
    EXPECT_TRUE(full->userText().startsWith("Couldn't delete " + work + "/full. ")) << full->userText().toStdString();
    EXPECT_TRUE(QFileInfo(work + "/full/page.html").isFile());
    EXPECT_TRUE(QFileInfo(work).isDir());
}

TEST_P(RemoteServersTest, aDeleteSucceedsEvenWhenItsFolderCantBeListedAfterwards) {
    REQUIRE_CONNECTED_SERVER();
    makeServerFolder(work + "/site/img");
    ASSERT_TRUE(connectToServer());
    // The server may still remove entries of the folder, but not read it.
    ASSERT_EQ(::chmod(QFile::encodeName(work + "/site").constData(), 0300), 0);
    runTask(deleteRemoteItem(*state, work + "/site/img", true));
    ::chmod(QFile::encodeName(work + "/site").constData(), 0755);
    EXPECT_FALSE(QFileInfo::exists(work + "/site/img"));
    EXPECT_EQ(state->status().statusMessage(), QString("Deleted img"));
}

TEST_P(RemoteServersTest, pathsTheProtocolCantCarryAreRefusedByTheClientWithTheCallersPath) {
    REQUIRE_CONNECTED_SERVER();
    ASSERT_TRUE(connectToServer());
    const QStringList before = snapshotOf(work);
    // SFTP carries names as counted bytes: only NUL can't be sent there; an
    // FTP command line can't hold a line break either.
    QStringList names = {QString("c") + QChar(0) + ".html"};
    // SFTP gets one name and the FTP variants three, so with four operations that is 4 or 12
    // refusals. Sent as it stands, the first name added here would end the command line and begin
    // a second command.
    if (GetParam().proto != TransferProtocol::sftp) names << "a\r\nDELE x.html" << "b\n.html";
    for (const QString &name : std::as_const(names)) {
        const QString path = work + "/" + name;
        SCOPED_TRACE(path.toStdString());
        const std::vector<std::pair<QString, std::function<QCoro::Task<>()>>> operations = {
            {"create", [&] { return createRemoteFile(*state, path, "x"); }},
            {"upload", [&] { return writeRemoteFile(*state, "x", path); }},
            {"download", [&]() -> QCoro::Task<> { co_await downloadJoined(*state, path); }},
            {"delete", [&] { return deleteRemoteItem(*state, path, false); }},
        };
        for (const auto &[verb, operation] : operations) {
            const auto failure = failureOf(operation());
            ASSERT_TRUE(failure) << verb.toStdString();
            // The path must come back exactly as the caller gave it, control characters included.
            EXPECT_TRUE(failure->userText().startsWith("Couldn't " + verb + " " + path + ". "))
                << failure->userText().toStdString();
        }
    }
    EXPECT_EQ(snapshotOf(work), before);
    // A refused path must not cost the session: the connection is still up after all of them.
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
}

const TestServer kServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"vsftpd_TLS", "CORVALLO_TEST_VSFTPD_TLS_PORT", TransferProtocol::ftps},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

// GoogleTest wants these names unique and made of letters, digits and underscores, which is why
// the TLS entry is written with an underscore.
std::string serverName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, RemoteServersTest, ::testing::ValuesIn(kServers), serverName);

} // namespace
