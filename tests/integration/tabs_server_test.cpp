// Server files opened in tabs through real servers on 127.0.0.1: vsftpd over
// plain FTP (scripts/services.d/20-ftp.sh) and OpenSSH's sshd over SFTP
// (scripts/services.d/30-sshd.sh).
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/tree_opening.h"
#include "support/tab_records.h"
#include "support/async_helpers.h"
#include "support/host_key_answers.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "transfer/transfer_registry.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// One server the tests run against. The name labels the connection and the generated test,
// portVariable names the environment variable that holds the port, and proto decides which client
// connect() builds.
struct Server {
    const char *name;
    const char *portVariable;
    TransferProtocol proto;
};

void PrintTo(const Server &server, std::ostream *os) { *os << server.name; }

// Reads from this machine's disk. A file that can't be opened gives an empty array, the same as an
// empty file.
QByteArray readLocal(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Runs each test once per Server. The servers run on this machine and store under the test user's
// home, so a test can reach the same file through the client and straight from disk.
class TabsServerTest : public IsolatedTest, public ::testing::WithParamInterface<Server> {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        resetWorkFoldersForTesting();
    }
    // Ends the server session first and drops the window model before the base class tears down
    // its environment. client is null and folder is empty when a test ends before connect().
    void TearDown() override {
        if (client) runTask(client->disconnect());
        // QDir takes an empty path as the current directory, and removeRecursively() would then
        // delete that.
        if (!folder.isEmpty()) QDir(folder).removeRecursively();
        state.reset();
        IsolatedTest::TearDown();
    }

    // Connects to the server and gives the window model the session.
    void connect() {
        const QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
        const QString password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
        const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
        ConnectionConfig config;
        config.id = QUuid::createUuid();
        config.name = GetParam().name;
        config.host = "127.0.0.1";
        config.port = qEnvironmentVariable(GetParam().portVariable).toInt();
        config.username = user;
        config.remotePath = "/";
        config.proto = GetParam().proto;
        config.passive = true;
        if (GetParam().proto == TransferProtocol::sftp)
            client = std::make_shared<SFTPClient>();
        else
            client = std::make_shared<FTPClient>();
        // SSH shows the host key during the handshake, so the answers have to be in place before
        // connect() is called.
        HostKeyAnswers::on(*client);
        runTask(client->connect(config, password));
        // Eight hex digits of a random id, as in tabs-1a2b3c4d, keep runs in the same home apart.
        // folder is set before the server is asked to make it, so TearDown() cleans up even if
        // that step fails partway.
        folder = home + "/tabs-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
        runTask(client->makeDirectory(folder));
        state = std::make_unique<AppState>();
        // The client is handed over already connected and the state is set by hand, so the model's
        // own way of connecting plays no part here.
        state->session().setClient(client);
        state->session().setActiveConnection(config);
        state->session().setConnectionState(ConnectionState::connected());
    }

    // Writes through the client and not through the window model, so it leaves no transfer record.
    // The returned entry is what a listing would say; tests change its size to make the listing
    // and the file disagree.
    RemoteFile upload(const QString &name, const QByteArray &bytes) {
        const QString path = folder + "/" + name;
        runTask(client->upload(bytes, path));
        return RemoteFile{name, path, false, bytes.size(), std::nullopt};
    }

    void open(const RemoteFile &file) { runTask(state->treeOpening().openFile(file, false, true)); }

    const TRVTransfer &lastTransfer() const { return TRVTransferRegistry::shared().transfers().last(); }

    FileTransferClientPtr client;
    std::unique_ptr<AppState> state;
    QString folder;
};

#define REQUIRE_SERVER()                                                    \
    do {                                                                    \
        CORVALLO_REQUIRE_SERVICE(portValue, GetParam().portVariable);       \
        CORVALLO_REQUIRE_SERVICE(userValue, "CORVALLO_TEST_USER");          \
        connect();                                                          \
    } while (0)

TEST_P(TabsServerTest, aServerFileOpensWithACopyOfItsExactBytesAndADoneTransfer) {
    REQUIRE_SERVER();
    struct Case {
        const char *name;
        QByteArray bytes;
        QString text;
        QString status;
    };
    // In UTF-8 é is the two bytes C3 A9, so the first file decodes. In the second a lone E9 is
    // followed by a quote, which is no valid sequence, so the bytes are read as Latin-1. The CRLF
    // and the lone CR have to survive in the text as well.
    const std::vector<Case> cases{
        {"index.html", "<p>Caf\xc3\xa9</p>\r\n", QString::fromUtf8("<p>Café</p>\r\n"), "Opened index.html"},
        {"latin.css", "p { content: \"caf\xe9\"; }\r", QString::fromLatin1("p { content: \"caf\xe9\"; }\r"),
         "latin.css isn't valid UTF-8; it was opened as Latin-1."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The registry is shared, so the count is compared with the one before this case and not
        // with zero.
        const qsizetype before = TRVTransferRegistry::shared().transfers().size();
        open(upload(c.name, c.bytes));
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->kind, TRVFileKind::text);
        EXPECT_EQ(tab->text, c.text);
        EXPECT_FALSE(tab->isModified());
        EXPECT_EQ(tab->source, FileSource::remote(folder + "/" + c.name));
        EXPECT_EQ(state->status().statusMessage().value_or(""), c.status);
        ASSERT_TRUE(tab->mirrorURL);
        // The copy holds the server's bytes, not the text's UTF-8 form.
        EXPECT_EQ(readLocal(tab->mirrorURL->toLocalFile()), readLocal(folder + "/" + c.name));
        EXPECT_TRUE(tab->mirrorURL->toLocalFile().startsWith(remoteEditsRunFolder() + "/"));
        ASSERT_EQ(TRVTransferRegistry::shared().transfers().size(), before + 1);
        const TRVTransfer &record = lastTransfer();
        EXPECT_EQ(record.name, c.name);
        EXPECT_EQ(record.path, folder + "/" + c.name);
        EXPECT_EQ(record.direction, TRVTransfer::Direction::download);
        EXPECT_EQ(record.status, TRVTransfer::Status::done);
        EXPECT_TRUE(record.finishedAt);
        EXPECT_FALSE(state->status().isBusy());
    }
    // Closing a tab removes its copy.
    const OpenFile tab = *state->tabs().selectedFile();
    // tab is a copy, so its id and mirrorURL can still be read after the model has dropped the
    // tab. It belongs to latin.css, which was opened last.
    state->tabs().closeFile(tab.id);
    EXPECT_FALSE(QFileInfo::exists(tab.mirrorURL->toLocalFile()));
}

TEST_P(TabsServerTest, binaryAndOversizeServerFilesGetPlaceholders) {
    REQUIRE_SERVER();
    const qsizetype before = TRVTransferRegistry::shared().transfers().size();
    // The length is given because the NUL in the middle would end a plain C string after "ab". The
    // NUL is also the one byte here that isn't ordinary text.
    open(upload("blob.bin", QByteArray("ab\0cd", 5)));
    auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->kind, TRVFileKind::binary);
    EXPECT_EQ(tab->byteSize, 5);
    EXPECT_FALSE(tab->mirrorURL);
    EXPECT_EQ(state->status().statusMessage().value_or(""), "blob.bin is a binary file and can't be opened in the editor");
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), before + 1); // downloaded first

    RemoteFile big = upload("big.html", "small on the server");
    // That is 4194305, one byte over 4 MB, though the file itself holds 19 bytes.
    big.size = 4 * 1024 * 1024 + 1; // the listing's size decides; nothing is downloaded
    open(big);
    tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    EXPECT_EQ(tab->kind, TRVFileKind::oversize);
    EXPECT_EQ(state->status().statusMessage().value_or(""), "big.html is larger than 4 MB and can't be opened in the editor");
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), before + 1);
}

// The listing's size is only what the server said: a file that turns out
// larger than the editor's limit while it comes gets the same placeholder and
// text, and the session goes on.
TEST_P(TabsServerTest, aServerFileLargerThanListedGetsTheOversizePlaceholder) {
    REQUIRE_SERVER();
    RemoteFile big = upload("grown.html", QByteArray(5 * 1024 * 1024, 'g'));
    // Listed at 100 bytes, the 5 MiB file passes the check on the listed size, so the limit has to
    // take hold during the download.
    big.size = 100;
    open(big);
    const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->kind, TRVFileKind::oversize);
    EXPECT_FALSE(tab->mirrorURL);
    EXPECT_EQ(state->status().statusMessage().value_or(""),
              "grown.html is larger than 4 MB and can't be opened in the editor");
    // A download that was broken off must not leave data or a reply pending: the same connection
    // is used again and has to return exactly this file.
    EXPECT_EQ(runTask(client->download(upload("after.html", "next").path)), QByteArray("next"));
}

TEST_P(TabsServerTest, aServerPictureLargerThanListedGetsTheOversizePlaceholder) {
    REQUIRE_SERVER();
    // Letters and no picture data, so the outcome rests on the name and the size and not on
    // decoding.
    RemoteFile big = upload("grown.png", QByteArray(17 * 1024 * 1024, 'p'));
    big.size = 100;
    open(big);
    const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->kind, TRVFileKind::oversize);
    EXPECT_EQ(runTask(client->download(upload("after.png", "next").path)), QByteArray("next"));
}

TEST_P(TabsServerTest, aServerPictureOpensAsAnImage) {
    REQUIRE_SERVER();
    const QByteArray png = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
    open(upload("dot.png", png));
    const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->kind, TRVFileKind::image);
    EXPECT_EQ(tab->imageDataURI, "data:image/png;base64," + QString::fromLatin1(png.toBase64()));
    EXPECT_EQ(state->status().statusMessage().value_or(""), "Selected dot.png");
}

TEST_P(TabsServerTest, aFailedDownloadLeavesAFailedRecordWhoseRetryOpensTheFile) {
    REQUIRE_SERVER();
    // Built by hand without an upload, so the server has no such file. Its 12 bytes are far below
    // the limit, so the download is tried.
    const RemoteFile missing{"later.html", folder + "/later.html", false, 12, std::nullopt};
    open(missing);
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Couldn't open the file. "));
    EXPECT_FALSE(state->status().isBusy());
    EXPECT_TRUE(state->session().client()); // a missing file is no lost session
    // Copied, because the retry adds a record and lastTransfer() then gives that one.
    const TRVTransfer failed = lastTransfer();
    EXPECT_EQ(failed.status, TRVTransfer::Status::failed);
    EXPECT_TRUE(failed.errorMessage);
    ASSERT_TRUE(failed.retry);

    upload("later.html", "<p>now</p>");
    const qsizetype before = TRVTransferRegistry::shared().transfers().size();
    runTask(failed.retry());
    // The retry makes a record of its own and doesn't reuse the failed one.
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), before + 1);
    EXPECT_EQ(lastTransfer().status, TRVTransfer::Status::done);
    ASSERT_EQ(state->tabs().openFiles().size(), 1);
    EXPECT_EQ(state->tabs().documents().first()->text(), "<p>now</p>");
}

// googletest adds the returned name to the test's name, where letters, digits and underscores are
// allowed.
INSTANTIATE_TEST_SUITE_P(Servers, TabsServerTest,
                         ::testing::Values(Server{"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
                                           Server{"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp}),
                         [](const ::testing::TestParamInfo<Server> &info) { return std::string(info.param.name); });
