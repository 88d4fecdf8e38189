// Connecting, saving, publishing, put, get and pull from a window against vsftpd and sshd.
#include "publishing/server_session.h"
#include "state/tree_opening.h"
#include "support/tab_records.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "server_harness.h"
#include "state/server_operations.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <cstring>
#include <vector>

namespace {

using S = TRVSyncState;

// Drives a window's state object against real FTP and SFTP servers and checks the outcome in three
// places: the status text, the transfer log or registry, and the bytes on disk. The servers run on
// the same machine, so a test writes and reads their files directly, while the code under test
// reaches them over the network. Test bodies start with REQUIRE_TEST_SERVER, which fills in the
// work folder, project folder and port that later lines use; then comes a connection, then the
// operation, run to its end with runTask. Failures are staged by killing session processes, by
// cutting a relay, or by running a private server that can die and return. The parameter tables at
// the end decide which servers a fixture meets.
class PublishingServerTest : public ServerHarness {};
// vsftpd lists a missing folder as an empty one, so the fallback is seen with proftpd.
class MissingRootTest : public ServerHarness {};

// The work folder exists but its "missing" child is never made, so the login succeeds and the
// listing of the saved path is what fails. The root the session settled on is read back from the
// active connection, since the server picks it.
TEST_P(MissingRootTest, aMissingRemoteFolderOpensTheCurrentFolderInstead) {
    REQUIRE_TEST_SERVER();
    const QString missing = work + "/missing";
    runTask(state->serverOperations().connectServer(savedConnection(missing)));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    const QString root = state->session().activeConnection()->remotePath;
    EXPECT_NE(root, missing);
    EXPECT_TRUE(state->trees().children().contains(root));
    EXPECT_TRUE(state->trees().expanded().contains(root));
    const QStringList lines = logLines();
    // indexOf gives -1 for a line that isn't in the log. The first line must therefore be at 0 or
    // later, and the fallback must come after it, which also proves that the second line is there.
    const qsizetype missingLine = lines.indexOf("✗ " + missing + ": no such folder on this server");
    const qsizetype fallbackLine =
        lines.indexOf("↪ " + missing + " doesn't exist for " + user + "@127.0.0.1: opened " + root + " instead");
    ASSERT_GE(missingLine, 0) << lines.join('\n').toStdString();
    EXPECT_GT(fallbackLine, missingLine) << lines.join('\n').toStdString();
    EXPECT_EQ(state->status().statusMessage(), QString("Connected to 127.0.0.1"));
}

TEST_P(PublishingServerTest, aWrongPasswordLeavesTheStateFailedWithItsText) {
    REQUIRE_TEST_SERVER();
    // The 0 means the server's own port. The third argument goes into the keyring in place of the
    // real password, so the wrong one takes the same route to the server as a good one.
    runTask(state->serverOperations().connectServer(savedConnection(work, 0, "not-the-password")));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::failed));
    EXPECT_FALSE(state->session().connectionState().message().isEmpty());
    EXPECT_EQ(state->status().errorMessage(), state->session().connectionState().message());
    // A failed login must leave no client behind, or later operations would take the session for a
    // usable one.
    EXPECT_FALSE(state->session().client());
    EXPECT_EQ(logLines().last(), "✗ connection failed: " + state->status().errorMessage().value_or(""))
        << "the log shows the sentence the user reads";
    EXPECT_TRUE(logLines().last().startsWith("✗ connection failed: Authentication failed: ")) << logLines().last().toStdString();
    EXPECT_FALSE(logLines().join('\n').contains("not-the-password")) << "no secret in the log";
}

TEST_P(PublishingServerTest, aSessionKilledMidListingReconnectsAndRetries) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/sub/page.html", "page");
    connectToWork();
    const FileTransferClientPtr first = state->session().client();
    // Empties the log after connecting, so the count of retry lines below covers just the listing
    // and not the login.
    TransferLog::shared().setLines({});

    // The task is held instead of being run to its end, which leaves room for the kill on the next
    // line. Passing it straight to runTask would finish the listing before the server's side could
    // be cut.
    auto listing = state->serverTree().loadRemoteFolder(work + "/sub");
    // The number of processes killed must be above 0; with none killed the listing would succeed
    // at once and the test would say nothing about reconnecting.
    ASSERT_GT(killServerSideOfConnections(port), 0);
    runTask(std::move(listing));

    const QStringList lines = logLines();
    EXPECT_TRUE(lines.contains("↺ Session dropped mid-transfer, reconnecting to 127.0.0.1…")) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QRegularExpression("^↻ Transfer error \\(.*\\); retry 1/3…$")).size(), 1)
        << lines.join('\n').toStdString();
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    // A different client shows that the retry went through a new connection; the folder's single
    // entry below shows that the retried listing also reached the tree.
    EXPECT_NE(state->session().client(), first);
    ASSERT_EQ(state->trees().children().value(work + "/sub").size(), 1);
    EXPECT_EQ(state->trees().children().value(work + "/sub").first().name, "page.html");
    EXPECT_FALSE(state->status().errorMessage());
}

TEST_P(PublishingServerTest, editingOnlyTheRemoteFolderReloadsWithoutANewLogin) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/other/x.html", "x");
    connectToWork();
    const FileTransferClientPtr session = state->session().client();
    // A copy of the active connection keeps its id, host, port and login, so the remote folder is
    // the one difference that applyConnectionEdit sees.
    ConnectionConfig edited = *state->session().activeConnection();
    edited.remotePath = work + "/other";
    runTask(state->serverOperations().applyConnectionEdit(edited, false));
    // The same client before and after is the proof that no new login took place.
    EXPECT_EQ(state->session().client(), session);
    EXPECT_EQ(state->session().activeConnection()->remotePath, work + "/other");
    // Compared as a whole set, so the old root must have left the expanded folders as well as the
    // new one having joined them.
    EXPECT_EQ(state->trees().expanded(), QSet<QString>{work + "/other"});
    ASSERT_EQ(state->trees().children().value(work + "/other").size(), 1);
}

TEST_P(PublishingServerTest, savingAServerTabUploadsIt) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/index.html", "<h1>old</h1>");
    connectToWork();
    // The 12 is the file's size in bytes: 4 for <h1>, 3 for old and 5 for </h1>.
    runTask(state->treeOpening().openFile(RemoteFile{"index.html", work + "/index.html", false, 12, {}}, false, true));
    ASSERT_EQ(state->tabs().openFiles().size(), 1) << state->status().errorMessage().value_or("").toStdString();
    // This is a copy taken before the edit. Its id and mirror path stay good for lookups, but its
    // modified flag doesn't follow the document, so the check after the save fetches the tab again
    // by id.
    const OpenFile tab = state->tabs().openFiles().first();
    ASSERT_TRUE(tab.mirrorURL);
    // Replaces 3 characters from offset 4: <h1> fills offsets 0 to 3 and old fills 4 to 6, which
    // gives <h1>new</h1>.
    state->tabs().document(tab.id)->edit(4, 3, "new", TRVSavedText::stays);
    runTask(state->publisher().save());
    EXPECT_EQ(readFile(work + "/index.html"), "<h1>new</h1>");
    EXPECT_EQ(readFile(tab.mirrorURL->toLocalFile()), "<h1>new</h1>") << "the tab's local copy follows";
    EXPECT_EQ(state->status().statusMessage(), QString("Saved and uploaded index.html"));
    EXPECT_FALSE(tabWithID(*state, tab.id)->isModified());
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().status, TRVTransfer::Status::done);
}

TEST_P(PublishingServerTest, savingWhileTheServerIsStoppedKeepsTheChanges) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/index.html", "<h1>old</h1>");
    TcpRelay relay(port);
    state->setLocalFolder(QUrl::fromLocalFile(project));
    // The window connects to the relay's port, not the server's. Stopping the relay then looks
    // like a server going away, while the real server, shared with other tests, keeps running.
    runTask(state->serverOperations().connectServer(savedConnection(work, relay.port())));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected)) << state->session().connectionState().message().toStdString();

    relay.stop();
    // The tab is built by hand with a text that differs from its saved text, so it counts as
    // modified without an edit. It is added after the relay stops, so its first upload already
    // meets the dead connection.
    const TRVNewTab tab = serverTab(work + "/index.html", "<h1>new</h1>", "<h1>old</h1>");
    addAndSelect(*state, tab);
    runTask(state->publisher().save());
    const QString message = state->status().errorMessage().value_or("");
    EXPECT_TRUE(message.startsWith("Upload failed. ")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(" The file on the server is unchanged and your changes are still in this tab."))
        << message.toStdString();
    EXPECT_TRUE(tabWithID(*state, tab.id)->isModified());
    // The old bytes are read from the server's disk, which needs no connection, and confirm what
    // the error message promises.
    EXPECT_EQ(readFile(work + "/index.html"), "<h1>old</h1>");
    EXPECT_FALSE(state->status().isBusy());
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().status, TRVTransfer::Status::failed);
}

TEST_P(PublishingServerTest, publishingUploadsEveryChangedTab) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "a");
    writeServerFile(work + "/css/b.css", "b");
    connectToWork();
    // Three cases in one publish: a file in the root, one in a subfolder, and c.html, which isn't
    // on the server yet and so has to be created by the upload.
    setTabs(state->tabs(), {serverTab(work + "/a.html", "A!", "a"), serverTab(work + "/css/b.css", "B!", "b"),
                         serverTab(work + "/c.html", "C!", "")});
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("Published 3 files"));
    EXPECT_FALSE(state->status().errorMessage());
    EXPECT_EQ(readFile(work + "/a.html"), "A!");
    EXPECT_EQ(readFile(work + "/css/b.css"), "B!");
    EXPECT_EQ(readFile(work + "/c.html"), "C!");
}

TEST_P(PublishingServerTest, puttingANestedProjectLeavesEveryBadgeInSync) {
    REQUIRE_TEST_SERVER();
    writeFile(project + "/index.html", "<h1>home</h1>");
    writeFile(project + "/css/site.css", "body { color: teal; }");
    writeFile(project + "/css/img/logo.svg", "<svg/>");
    connectToWork();
    ASSERT_TRUE(state->publisher().canPutProject());
    runTask(state->publisher().putProject());
    EXPECT_EQ(state->status().statusMessage(), "Put " + QFileInfo(project).fileName() + " (3 files) to the server");
    EXPECT_EQ(readFile(work + "/css/img/logo.svg"), "<svg/>");
    EXPECT_EQ(readFile(work + "/css/site.css"), "body { color: teal; }");

    // The walk 0.4 s later compares every file with the server's copy.
    ASSERT_TRUE(waitUntil([&] { return state->badges().syncRecomputeTask() && !state->badges().isComputingSync() &&
                                       logLinesStartingWith("✓ Sync status").size() > 0; }, 10000))
        << logLines().join('\n').toStdString();
    // Runs one more computation to its end, so the states read below come from a finished walk and
    // not from one still under way.
    runTask(state->badges().computeSyncStates(true));
    const SyncStateMap files = state->badges().syncStates();
    // The count comes first because the loop below would pass without checking anything on an
    // empty map.
    ASSERT_EQ(files.size(), 3);
    for (auto it = files.cbegin(); it != files.cend(); ++it) EXPECT_EQ(it.value(), S::inSync) << it.key().toStdString();
    // Folder badges are kept apart from file badges, so both the project root and the deepest
    // folder are checked, the latter holding a single file.
    EXPECT_EQ(state->badges().folderSyncStates().value(project), S::inSync);
    EXPECT_EQ(state->badges().folderSyncStates().value(project + "/css/img"), S::inSync);
    EXPECT_EQ(state->badges().pendingUploadCount(), 0);
}

TEST_P(PublishingServerTest, getAndPullBringSubfoldersTheProjectLacks) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/blog/index.html", "blog");
    writeServerFile(work + "/blog/2024/post.html", "post");
    // The byte 0x89 can't stand alone in UTF-8, so a transfer that passed the content through text
    // would change it and the comparison would fail.
    writeServerFile(work + "/blog/2024/img/p.png", QByteArray(3000, '\x89'));
    connectToWork();

    // Nothing of blog exists in the project yet: the pull has to make blog, 2024 and img before it
    // can write the 3 files.
    runTask(state->publisher().pull(RemoteFile{"blog", work + "/blog", true, 0, {}}));
    EXPECT_EQ(state->status().statusMessage(), QString("Pulled blog (3 files) into the project"));
    EXPECT_EQ(readFile(project + "/blog/2024/img/p.png"), QByteArray(3000, '\x89'));

    // One file changes and one appears in a new folder, so the get must both overwrite and create.
    // The total becomes 4: index.html, post.html, p.png and extra.html.
    writeServerFile(work + "/blog/2024/post.html", "post, edited on the server");
    writeServerFile(work + "/blog/new/extra.html", "extra");
    // The get starts from the local folder's item, where the pull above started from the server's.
    // The new subfolder has no local counterpart, so it can be found only by listing the server.
    runTask(state->publisher().get(localItem(project + "/blog", true)));
    EXPECT_EQ(state->status().statusMessage(), QString("Got blog (4 files) from the server")) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(readFile(project + "/blog/2024/post.html"), "post, edited on the server");
    EXPECT_EQ(readFile(project + "/blog/new/extra.html"), "extra");
    EXPECT_TRUE(state->trees().localChildren().contains(project + "/blog"));
}

TEST_P(PublishingServerTest, aFolderWithLinksIsPulledWithoutThemAndSaysWhichWereSkipped) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/links/real.html", "real");
    writeServerFile(work + "/links/sub/page.html", "page");
    // The link targets are relative, so the server resolves them inside the links folder. The
    // three cover a folder, a name that doesn't exist, and a file.
    ASSERT_TRUE(QFile::link("sub", work + "/links/dlink"));
    ASSERT_TRUE(QFile::link("gone.html", work + "/links/dangling"));
    ASSERT_TRUE(QFile::link("real.html", work + "/links/flink"));
    connectToWork();

    runTask(state->publisher().pull(RemoteFile{"links", work + "/links", true, 0, {}}));
    const QString message = state->status().statusMessage().value_or("");
    EXPECT_FALSE(state->status().errorMessage()) << state->status().errorMessage().value_or("").toStdString();
    // Both protocols bring 3 files (real.html, sub/page.html and flink) and skip 2. SFTP gives
    // fixed reasons, so the whole sentence is compared; for FTP the reason is the server's own
    // wording, and just the text around it is checked.
    if (GetParam().proto == TransferProtocol::sftp) {
        EXPECT_EQ(message, QString("Pulled links (3 files) into the project; skipped 2 that the server couldn't send: "
                                   "dangling (a link to nothing), dlink (a link to a folder)."));
    } else {
        // An FTP server can't say where a link leads: the get is tried and its refusal named.
        EXPECT_TRUE(message.startsWith("Pulled links (3 files) into the project; skipped 2 that the server couldn't send: dangling ("))
            << message.toStdString();
        EXPECT_TRUE(message.contains("), dlink (")) << message.toStdString();
    }
    EXPECT_EQ(readFile(project + "/links/real.html"), "real");
    EXPECT_EQ(readFile(project + "/links/sub/page.html"), "page");
    EXPECT_EQ(readFile(project + "/links/flink"), "real") << "a link to a file brings the file";
    // The file behind the link must arrive as a plain file; a link recreated in the project would
    // also read as "real" and slip past the check above.
    EXPECT_FALSE(QFileInfo(project + "/links/flink").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(project + "/links/dlink"));
    EXPECT_FALSE(QFileInfo::exists(project + "/links/dangling"));
    // Refused files must not cost the session: the connection has to outlive the skipped entries.
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
}

// The resident size, and the peak, in KiB (from /proc/self/status).
qint64 statusKiB(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    // Returns -1 when the file can't be opened, as it does for a field that isn't found; a real
    // size is above 0, so callers can tell them apart.
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).simplified().split(' ').first().toLongLong();
    return -1;
}

// A large server file made quickly: sparse, with a marked block every 16 MiB
// (each holding its own offset), so a lost, doubled or swapped piece shows.
void writeLargeServerFile(const QString &path, qint64 size) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_TRUE(f.resize(size));
    // The extra 4093 bytes keep the blocks off round boundaries: they start at 0, 16781309,
    // 33562618 and so on. For 256 MiB that makes 16 blocks, the last at 251719635. The condition
    // keeps a block from running past the end and growing the file.
    for (qint64 at = 0; at + 4096 <= size; at += 16 * 1024 * 1024 + 4093) {
        // Repeating 4096 times gives enough bytes even when the offset has one digit, as at 0; the
        // cut then leaves exactly 4096. At 16781309 the block reads 1678130916781309 and so on.
        QByteArray block = QByteArray::number(at).repeated(4096);
        block.truncate(4096);
        ASSERT_TRUE(f.seek(at));
        ASSERT_EQ(f.write(block), 4096);
    }
}

// Compares two files piece by piece; the first offset where they differ, or -1.
qint64 firstDifference(const QString &a, const QString &b) {
    QFile fa(a), fb(b);
    // A file that can't be opened counts as a difference at 0, so it can't pass for an equal pair.
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly)) return 0;
    // Sizes are settled before any reading: files of 10 and 7 bytes give 7, the end of the shorter
    // one.
    if (fa.size() != fb.size()) return std::min(fa.size(), fb.size());
    // Two buffers read into again and again: fresh ones would fault in their pages on every read.
    std::vector<char> x(1024 * 1024), y(1024 * 1024);
    for (qint64 at = 0;;) {
        const qint64 got = fa.read(x.data(), qint64(x.size()));
        // A read of 0 is the end of the first file, and the second must end there too for the
        // result to be -1. A failed read gives the offset reached so far.
        if (got <= 0) return got == 0 && fb.read(y.data(), 1) == 0 ? -1 : at;
        if (fb.read(y.data(), got) != got) return at;
        if (std::memcmp(x.data(), y.data(), size_t(got)) != 0) {
            // memcmp has already found a difference in this piece, so the scan stops before the
            // end of the bytes read and needs no bound. A mismatch 5 bytes into the piece at
            // 2097152 returns 2097157.
            qint64 i = 0;
            while (x[size_t(i)] == y[size_t(i)]) ++i;
            return at + i;
        }
        at += got;
    }
}

// A get streams to disk: the peak memory it adds stays far below the file's
// size, and the file arrives byte for byte. (1 GiB in the transfer benchmark;
// 256 MiB here keeps the suite quick and is still four times the bound.)
TEST_P(PublishingServerTest, aLargeGetStreamsToDiskWithBoundedMemory) {
    REQUIRE_TEST_SERVER();
    constexpr qint64 size = 256LL * 1024 * 1024;
    constexpr qint64 boundKiB = 64 * 1024;
    const QString serverFile = work + "/big.bin";
    writeLargeServerFile(serverFile, size);
    chownToUser(serverFile);
    connectToWork();

    // Measured after connecting, so the memory taken by the login and the first listing is part of
    // the baseline and isn't charged to the get.
    const qint64 before = statusKiB("VmRSS:");
    ASSERT_GT(before, 0) << "the resident size can't be read";
    {
        // Resets the peak to the present size, so the figure is this get's own.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // If the reset isn't possible, the peak still includes earlier use by this process. The
        // figure can then only come out larger, which makes the bound stricter, not looser.
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    }
    runTask(state->publisher().get(localItem(project + "/big.bin", false)));
    // Peak during the get minus resident size before it, both in KiB: 90000 after 60000 would be
    // 30000 added, under the bound of 65536. It is read before the files are compared, so the
    // comparison's buffers don't count.
    const qint64 added = statusKiB("VmHWM:") - before;
    ASSERT_FALSE(state->status().errorMessage()) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(state->status().statusMessage(), QString("Got big.bin from the server"));
    EXPECT_LT(added, boundKiB) << "a get of " << size / (1024 * 1024) << " MiB added " << added / 1024 << " MiB";
    EXPECT_EQ(QFileInfo(project + "/big.bin").size(), size);
    EXPECT_EQ(firstDifference(serverFile, project + "/big.bin"), -1);
    EXPECT_EQ(QDir(project).entryList(QDir::Files | QDir::Hidden), QStringList{"big.bin"}) << "no temporary file is left";
}


// A vsftpd of the test's own on 127.0.0.1, configured as the shared one, so
// that the test can kill it outright (its listener and the session processes
// serving this process) and start it again on the same port.
class PrivateVsftpd {
public:
    explicit PrivateVsftpd(QString folder) : m_folder(std::move(folder)) {}
    // No server outlives the test, even when an assertion ends it early.
    ~PrivateVsftpd() { kill(); }
    quint16 port() const { return m_port; }

    // Starts the server and waits until it answers; false when it doesn't.
    bool start() {
        // Listening without a port lets the system choose a free one. The probe closes at the end
        // of this block, before vsftpd binds the port. Later starts skip the block and keep the
        // number, so a connection saved earlier still leads here.
        if (m_port == 0) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost)) return false;
            m_port = probe.serverPort();
        }
        // The configuration names this folder as secure_chroot_dir, so it must exist before a
        // session starts.
        QDir().mkpath(m_folder + "/empty");
        QFile config(m_folder + "/vsftpd.conf");
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        // background=NO keeps the listener as the direct child of this process; if it detached
        // itself, killing m_process would miss it.
        config.write(QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
                                    "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                                    "local_umask=022\npasv_enable=YES\nport_enable=NO\nsecure_chroot_dir=%2/empty\n"
                                    "pam_service_name=vsftpd\nseccomp_sandbox=NO\nisolate_network=NO\n"
                                    "xferlog_enable=YES\nvsftpd_log_file=%2/vsftpd.log\nuse_localtime=NO\n"
                                    "utf8_filesystem=YES\n")
                         .arg(m_port)
                         .arg(m_folder)
                         .toUtf8());
        // Closing writes out the buffered text before vsftpd is started and reads it.
        config.close();
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(QStringLiteral("vsftpd"), {config.fileName()});
        if (!m_process->waitForStarted(10000)) return false;
        // An FTP server greets with 220 once it can serve. Waiting for the greeting, and not just
        // for an open port, keeps a test from logging in too early.
        return waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(200) && probe.waitForReadyRead(2000) && probe.readAll().startsWith("220");
        }, 10000);
    }
    // Kills the listener and every session process serving this process, as
    // a server that dies would go, and waits until they are gone.
    void kill() {
        // Does nothing when no server runs, so the destructor may follow an explicit kill.
        if (!m_process) return;
        // The sessions are looked up while their connections still exist, since they are found
        // through them. The listener dies next, so that it can't accept another client, and then
        // the sessions, which don't end with their parent.
        const std::set<quint64> sessions = serverSideOfConnections(m_port);
        m_process->kill();
        m_process->waitForFinished(10000);
        m_process.reset();
        killHoldersOf(sessions);
        QElapsedTimer waited;
        waited.start();
        while (!holdersOf(sessions).isEmpty() && waited.elapsed() < 10000) QThread::usleep(2000);
    }

private:
    QString m_folder;
    quint16 m_port = 0;
    // Null while no server is running, which is what kill() checks.
    std::unique_ptr<QProcess> m_process;
};

// A fixture of its own, so that it can be run with vsftpd alone: PrivateVsftpd starts no other
// server.
class DyingServerTest : public ServerHarness {};

// Five modified project files; the server dies once the first has reached it.
// The summary names what was sent, what failed and what was not tried; the
// four stay pending, and the next publish, with the server back, sends them
// byte for byte.
TEST_P(DyingServerTest, aPublishCutShortByTheServersDeathNamesEveryFile_andTheNextPublishSendsTheRest) {
    REQUIRE_TEST_SERVER();
    if (!QFileInfo::exists("/usr/sbin/vsftpd")) GTEST_SKIP() << "vsftpd is not installed";
    PrivateVsftpd server(makeFolder("own-vsftpd"));
    ASSERT_TRUE(server.start());
    const QStringList names = {"a.html", "b.html", "c.html", "d.html", "e.html"};
    QMap<QString, QByteArray> published;
    QList<TRVNewTab> tabs;
    for (const QString &name : names) {
        // The project and the server start with the same old text, so the new tab texts are the
        // one thing to publish.
        writeFile(project + "/" + name, "old " + name.toUtf8());
        writeServerFile(work + "/" + name, "old " + name.toUtf8());
        // Big enough that an upload cut short would show.
        published[name] = QByteArray(200 * 1024, name.at(0).toLatin1()) + "\nnew " + name.toUtf8();
        tabs << localTab(project + "/" + name, QString::fromLatin1(published[name]), "old " + name);
    }
    state->setLocalFolder(QUrl::fromLocalFile(project));
    // Goes to the private server's port but uses the same account and work folder, so the harness
    // helpers still reach its files on disk.
    const ConnectionConfig connection = savedConnection(work, server.port());
    runTask(state->serverOperations().connectServer(connection));
    ASSERT_TRUE(state->session().isConnected()) << state->session().connectionState().message().toStdString();
    setTabs(state->tabs(), tabs);

    // The moment the first upload is done, the server dies.
    TRVTransferRegistry::shared().clearFinished();
    // The registry signals many changes during a publish; the flag makes the server die once, and
    // later proves that it did.
    bool killed = false;
    const QMetaObject::Connection watch =
        QObject::connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, [&] {
            for (const TRVTransfer &t : TRVTransferRegistry::shared().transfers())
                if (!killed && t.path == work + "/a.html" && t.status == TRVTransfer::Status::done) {
                    // Set before the kill, which waits for processes to go, so that a signal
                    // arriving meanwhile can't start a second one.
                    killed = true;
                    server.kill();
                }
        });
    runTask(state->publisher().publishChanges());
    // The handler holds references to killed and server, and the second publish must run without
    // it, or its uploads would still be watched.
    QObject::disconnect(watch);
    ASSERT_TRUE(killed);

    EXPECT_EQ(state->status().statusMessage(), QString("Published 1 files"));
    const QString message = state->status().errorMessage().value_or("");
    EXPECT_TRUE(message.startsWith("Upload failed. ")) << message.toStdString();
    EXPECT_TRUE(message.contains("\nPublished 1 files (a.html) \u00b7 4 files could not be sent: the publish stopped at "
                                 "b.html ("))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(") and did not try c.html, d.html, e.html. The next Publish sends the 4 files not sent."))
        << message.toStdString();
    EXPECT_EQ(readFile(work + "/a.html"), published["a.html"]);
    for (const QString &name : names) {
        EXPECT_EQ(readFile(project + "/" + name), published[name]) << name.toStdString() << " is saved";
        if (name != "a.html") {
            // The upload of b.html may have been cut at some point, so its content on the server
            // isn't fixed; it just can't be the complete new text.
            EXPECT_NE(readFile(work + "/" + name), published[name]) << name.toStdString();
        }
    }
    // Unmodified tabs and four pending files go together: the texts were saved in the project, and
    // what is pending is the upload. A retry can't rely on the tabs' modified flags.
    for (const OpenFile &tab : state->tabs().openFiles()) EXPECT_FALSE(tab.isModified()) << tab.name.toStdString();
    EXPECT_EQ(state->publisher().pendingPublishCount(), 4);
    EXPECT_FALSE(state->session().isConnected());

    // The server back: connected again, the next publish sends the four.
    ASSERT_TRUE(server.start());
    runTask(state->serverOperations().connectServer(connection));
    ASSERT_TRUE(state->session().isConnected()) << state->session().connectionState().message().toStdString();
    // Clears the first publish's error, so that the check after the second one sees just that
    // publish's result.
    state->status().setErrorMessage(std::nullopt);
    // Drops the finished transfers of the first run, so the list gathered below holds just what
    // the second publish sent.
    TRVTransferRegistry::shared().clearFinished();
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("Published 4 files"));
    EXPECT_FALSE(state->status().errorMessage()) << state->status().errorMessage().value_or("").toStdString();
    for (const QString &name : names) EXPECT_EQ(readFile(work + "/" + name), published[name]) << name.toStdString();
    QStringList uploaded;
    for (const TRVTransfer &t : TRVTransferRegistry::shared().transfers())
        if (t.direction == TRVTransfer::Direction::upload && t.status == TRVTransfer::Status::done) uploaded << t.path;
    // The exact list shows that a.html isn't sent again and that the rest go in their original
    // order.
    EXPECT_EQ(uploaded, QStringList({work + "/b.html", work + "/c.html", work + "/d.html", work + "/e.html"}));
    EXPECT_EQ(state->publisher().pendingPublishCount(), 0);
    // A third publish finds nothing to send, so the successful uploads were recorded and not
    // merely counted.
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("No changes to publish"));
}

// The second field names an environment variable, not a port; setUpServer reads the number from it
// when a test runs.
const TestServer kServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

const TestServer kServersThatRefuseMissingFolders[] = {
    {"proftpd", "CORVALLO_TEST_PROFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

// The name ends the test's full name, as in
// Servers/PublishingServerTest.savingAServerTabUploadsIt/vsftpd. GoogleTest requires it to be
// unique within a suite and made of letters, digits and underscores.
std::string serverName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, PublishingServerTest, ::testing::ValuesIn(kServers), serverName);
// The shared server's variable must still be set, because setUpServer refuses a port of 0,
// although the test connects to its private server.
INSTANTIATE_TEST_SUITE_P(Servers, DyingServerTest,
                         ::testing::Values(TestServer{"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp}),
                         serverName);
INSTANTIATE_TEST_SUITE_P(Servers, MissingRootTest, ::testing::ValuesIn(kServersThatRefuseMissingFolders), serverName);

} // namespace
