// Put, get and pull against an in-memory server.
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "transfer/connection_config.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

namespace {

using S = TRVSyncState;

// Runs puts, gets and pulls through the publisher of an attached window and checks the result on
// both sides: the server's nodes and recorded calls, the project folder, the status text, the
// badges and the log. SetUp gives each test a server whose /www matches the project folder, so a
// path below one maps to the same path below the other. Tests make a call fail by setting the
// server's before hook, which is handed the verb and the path and may throw. The transfer log and
// the transfer registry are shared singletons, so tests that count log lines over several rows
// clear the log between them.
class PutGetTest : public FakeServerTest {
protected:
    void SetUp() override {
        FakeServerTest::SetUp();
        server->addFolder("/www");
        attach(*state, server, project, "/www");
    }
    // A new empty server with its /www, attached, and no error shown.
    void attachFreshServer() {
        // A new object drops the nodes, the recorded calls and the before hook of the last row in
        // one go. It has to be attached again, because the window would otherwise go on using the
        // old client.
        server = std::make_shared<FakeTransferClient>();
        server->addFolder("/www");
        attach(*state, server, project, "/www");
        state->status().setErrorMessage(std::nullopt);
    }
    // Calls are recorded as the verb, a space and the path. The space is part of the match, so a
    // verb that merely begins with the same letters is not taken. For "mkdir", the entry "mkdir
    // /www/a" is cut after 5 + 1 characters and gives "/www/a".
    QStringList callsOf(const QString &verb) const {
        QStringList out;
        for (const QString &c : server->calls)
            if (c.startsWith(verb + ' ')) out << c.mid(verb.size() + 1);
        return out;
    }
};

// Covers the whole-project put: the order of the server calls, the hidden entries left out, and
// what the window shows afterwards. Five files are written and three are counted.
TEST_F(PutGetTest, puttingTheProjectMakesFoldersBeforeTheirFilesAndMarksThemInSync) {
    writeFile(project + "/index.html", "home");
    writeFile(project + "/css/site.css", "body{}");
    writeFile(project + "/css/img/logo.svg", "<svg/>");
    // One hidden folder at the top and one hidden file further down, so the rule is tested at both
    // levels. If either were put, the count of 3 files would be wrong too.
    writeFile(project + "/.git/config", "secret");
    writeFile(project + "/css/.DS_Store", "junk");
    ASSERT_TRUE(state->publisher().canPutProject());

    runTask(state->publisher().putProject());
    EXPECT_EQ(state->status().statusMessage(), QString("Put demo (3 files) to the server"));
    EXPECT_FALSE(state->status().errorMessage());
    // Keeps only the calls that change the server. Listings are recorded in the same list and
    // would otherwise mix with the order under test.
    const QStringList order = server->calls.filter(QRegularExpression("^(mkdir|upload) "));
    // Entries go in name order and a folder is finished before its next sibling: css comes before
    // index.html, and img before site.css. The put asks for /www as well although it exists, so a
    // folder that is already there must not fail the put.
    EXPECT_EQ(order, QStringList({"mkdir /www", "mkdir /www/css", "mkdir /www/css/img", "upload /www/css/img/logo.svg",
                                  "upload /www/css/site.css", "upload /www/index.html"}));
    EXPECT_EQ(server->fileData("/www/css/img/logo.svg"), "<svg/>");
    EXPECT_FALSE(server->nodes.contains("/www/.git")) << "hidden entries are not put";
    EXPECT_FALSE(server->nodes.contains("/www/css/.DS_Store"));
    // Local badges are keyed by the full local path, while the remote ones checked next are keyed
    // by the server path. Both sides have to be marked for one upload.
    for (const char *file : {"/index.html", "/css/site.css", "/css/img/logo.svg"})
        EXPECT_EQ(state->badges().syncStates().value(project + file), S::inSync) << file;
    EXPECT_EQ(state->badges().remoteSyncStates().value("/www/index.html"), S::inSync);
    EXPECT_TRUE(state->trees().children().contains("/www")) << "the project's root listing is reloaded";
    EXPECT_TRUE(state->badges().syncRecomputeTask());
    EXPECT_FALSE(state->status().isBusy());
}

TEST_F(PutGetTest, puttingAFileMakesTheMissingServerFoldersAndReloadsItsFolder) {
    writeFile(project + "/a/b/page.html", "page");
    runTask(state->publisher().put(localItem(project + "/a/b/page.html", false)));
    EXPECT_EQ(state->status().statusMessage(), QString("Put page.html to the server"));
    EXPECT_EQ(callsOf("mkdir"), QStringList({"/www/a", "/www/a/b"}));
    EXPECT_EQ(server->fileData("/www/a/b/page.html"), "page");
    // The content "page" is 4 bytes long, and the newest record is the last in the registry.
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().bytes, 4);
    EXPECT_TRUE(state->trees().children().contains("/www/a/b"));
}

// A folder put tries every file: what the server refuses is named with its
// reason in the status and the log, and the count says what was not sent; a
// session that is gone stops the walk, and what wasn't tried is counted too.
TEST_F(PutGetTest, aFolderPutNamesWhatTheServerRefusedAndSendsTheRest) {
    // This error concerns a single file, so the walk goes on after it. The lost connection below
    // concerns every later call, so the walk ends there.
    const TransferError quota = TransferError::protocolError(552, "Quota exceeded.");
    const TransferError lost = TransferError::connectionLost("POSIX ECONNRESET");
    // Each row puts the same four files. The hook decides which call fails, sent lists what must
    // reach the server, and error is the exact text expected in both the status and the log.
    struct Row {
        const char *what;
        std::function<void(const QString &verb, const QString &path)> before;
        QStringList sent; // below /www/site
        QString error;
    };
    const std::vector<Row> rows = {
        {"one file refused",
         [quota](const QString &verb, const QString &path) {
             // Only 2.html fails, so 3 files are sent and 1 is counted as not sent. The server's
             // reason loses its final full stop inside the brackets.
             if (verb == "upload" && path.endsWith("/2.html")) throw quota;
         },
         {"1.html", "3.html", "sub/4.html"},
         "Put site (3 files) to the server \u00b7 1 file could not be sent: 2.html (Server error (552): Quota exceeded)"},
        {"a folder refused",
         [](const QString &verb, const QString &path) {
             // The exact path lets the mkdir of /www/site pass and refuses only sub. Its file
             // sub/4.html is never tried, so the message names the folder and counts the 1 file in
             // it.
             if (verb == "mkdir" && path == "/www/site/sub") throw TransferError::protocolError(550, "Denied.");
         },
         {"1.html", "2.html", "3.html"},
         "Put site (3 files) to the server \u00b7 1 file could not be sent: the folder sub (Server error (550): "
         "Denied; 1 file in it not tried)"},
        {"the session is lost for good",
         [lost](const QString &verb, const QString &path) {
             // In name order 1.html is already up when 2.html fails. The failed file counts with
             // those never tried: 2.html, 3.html and sub/4.html make the 3 files not sent.
             if (verb == "upload" && path.endsWith("/2.html")) throw lost;
         },
         {"1.html"},
         "Put site (1 files) to the server \u00b7 3 files could not be sent: the put stopped at 2.html (The connection "
         "was lost. Reconnect and try again. (POSIX ECONNRESET)) with 3 files not sent"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        attachFreshServer();
        state->status().setStatusMessage(std::nullopt);
        // The log outlives the row, so it is emptied here. Otherwise the check for the error line
        // at the end could look at lines from earlier rows.
        TransferLog::shared().setLines({});
        for (const char *file : {"1.html", "2.html", "3.html", "sub/4.html"}) writeFile(project + "/site/" + file, file);
        // The hook is set only after the new server is attached, because the replacement in
        // attachFreshServer would discard it.
        server->before = row.before;
        runTask(state->publisher().put(localItem(project + "/site", true)));
        // A partly sent folder is reported as an error, although its text starts like the success
        // message with the number of files that did arrive.
        EXPECT_EQ(state->status().errorMessage(), row.error);
        // Goes through all four files, not just the sent ones, so a file that arrives against the
        // row's list fails the test as well as one that is missing.
        for (const char *file : {"1.html", "2.html", "3.html", "sub/4.html"})
            EXPECT_EQ(server->hasFile(QStringLiteral("/www/site/") + file), row.sent.contains(file)) << file;
        // 1.html is sent in every row, so its badge must be set even when the put ends in an
        // error.
        EXPECT_EQ(state->badges().syncStates().value(project + "/site/1.html"), S::inSync);
        EXPECT_FALSE(state->status().isBusy());
        const QStringList lines = TransferLog::shared().lines();
        EXPECT_TRUE(lines.contains("\u2717 " + row.error)) << lines.join('\n').toStdString();
    }
}

// A folder get walks the server's tree and makes local folders on the way, including one with
// nothing in it. Only files are counted: index.html and post.html make 2, and the folder empty
// adds nothing.
TEST_F(PutGetTest, gettingAFolderCreatesTheSubfoldersTheProjectLacks) {
    QDir().mkpath(project + "/site");
    server->addFile("/www/site/index.html", "index");
    server->addFile("/www/site/news/2024/post.html", "post");
    server->addFolder("/www/site/empty");
    runTask(state->publisher().get(localItem(project + "/site", true)));
    EXPECT_EQ(state->status().statusMessage(), QString("Got site (2 files) from the server"));
    EXPECT_EQ(readFile(project + "/site/news/2024/post.html"), "post");
    EXPECT_TRUE(QFileInfo(project + "/site/empty").isDir());
    const auto &records = TRVTransferRegistry::shared().transfers();
    // The record is looked up by name because the get leaves one for index.html as well, and the
    // order of the two is not what is tested.
    const auto post = std::find_if(records.begin(), records.end(), [](const TRVTransfer &t) { return t.name == "post.html"; });
    // Must stop the test here: the next line reads through the iterator, which is not allowed at
    // the end of the list.
    ASSERT_NE(post, records.end());
    EXPECT_EQ(post->path, project + "/site/news/2024/post.html") << "a download's record shows where it went";
    EXPECT_TRUE(state->trees().localChildren().contains(project + "/site"));
}

// The local place of a pulled item comes from its server path relative to the attached root, so
// /www/blog/img/b.png lands in blog/img below the project.
TEST_F(PutGetTest, pullingBringsServerItemsToTheirPlaceInTheProject) {
    server->addFile("/www/blog/a.html", "a");
    server->addFile("/www/blog/img/b.png", "b");
    server->addFile("/www/robots.txt", "r");
    RemoteFile blog{"blog", "/www/blog", true, 0, {}};
    RemoteFile robots{"robots.txt", "/www/robots.txt", false, 1, {}};
    runTask(state->publisher().pullItems({blog, robots}));
    // With several items the message counts the items chosen, here 2, and not the 3 files they
    // bring. The single pull further down names its folder and counts the files instead.
    EXPECT_EQ(state->status().statusMessage(), QString("Pulled 2 items into the project"));
    EXPECT_EQ(readFile(project + "/blog/img/b.png"), "b");
    EXPECT_EQ(readFile(project + "/robots.txt"), "r");

    // Pulls the folder a second time, over the files just written, so existing local copies must
    // not stop it.
    runTask(state->publisher().pull(blog));
    EXPECT_EQ(state->status().statusMessage(), QString("Pulled blog (2 files) into the project"));
}

// The names in a listing come from the server and are joined to a local folder, so each must be a
// plain name. Entries that are not are skipped and logged one by one, and the rest of the folder
// still arrives.
TEST_F(PutGetTest, namesThatCouldLeaveTheFolderAreRefused) {
    const QString outside = root();
    server->addFile("/www/sub/fine.html", "fine");
    // The server paths look ordinary here; it is the names that are wrong. From the folder sub,
    // "../x" would end at x in the project and "a/../../y" at y. The last name holds a null
    // character, at which C file calls would cut it down to "n".
    server->extraEntries["/www/sub"] = {
        RemoteFile{"../x", "/www/x", false, 4, {}},
        RemoteFile{"..", "/www", true, 0, {}},
        RemoteFile{".", "/www/sub", true, 0, {}},
        RemoteFile{"a/../../y", "/www/y", false, 4, {}},
        RemoteFile{QString("n") + QChar(0) + "ul", "/www/sub/n", false, 1, {}},
    };
    // Both files really exist on the server, so a download of them would work. Their absence in
    // the project then comes from the refused names and not from a failed call.
    server->addFile("/www/x", "evil");
    server->addFile("/www/y", "evil");
    runTask(state->publisher().pull(RemoteFile{"sub", "/www/sub", true, 0, {}}));
    // The five skipped entries neither raise the count nor turn the pull into an error; only the
    // log tells of them.
    EXPECT_EQ(state->status().statusMessage(), QString("Pulled sub (1 files) into the project"));
    EXPECT_EQ(readFile(project + "/sub/fine.html"), "fine");
    EXPECT_FALSE(QFileInfo::exists(project + "/x"));
    EXPECT_FALSE(QFileInfo::exists(outside + "/x"));
    EXPECT_FALSE(QFileInfo::exists(project + "/y"));
    // Hidden entries are included, so anything made from a refused name would show up here, be it
    // a file "n" or a folder "a".
    EXPECT_EQ(QDir(project + "/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"fine.html"});
    EXPECT_EQ(logLinesStartingWith("✗ /www/sub: skipped the entry").size(), 5);

    // A server path with ".." segments maps to no place in the project.
    runTask(state->publisher().pull(RemoteFile{"x", "/www/sub/../../x", false, 4, {}}));
    // /www/sub/../../x begins with /www but resolves to /x, so comparing prefixes would not be
    // enough. With no local place to write to, the pull gives the same message as when no project
    // folder is open.
    EXPECT_EQ(state->status().errorMessage(), QString("Open a local project folder to pull files into."));
}

// The text of a local path can lie inside the project while a link in it leads elsewhere. The pull
// has to judge where the path really ends, for a linked folder and for a linked file.
TEST_F(PutGetTest, aLinkInTheProjectIsNotFollowedOutOfIt) {
    const QString outside = makeFolder("outside");
    // QFile::link takes the target first and the link's own path second.
    ASSERT_TRUE(QFile::link(outside, project + "/linked"));
    server->addFile("/www/linked/evil.html", "evil");
    runTask(state->publisher().pull(RemoteFile{"linked", "/www/linked", true, 0, {}}));
    EXPECT_EQ(state->status().errorMessage(), "Pull failed. " + project + "/linked is outside the project folder.");
    EXPECT_FALSE(QFileInfo::exists(outside + "/evil.html"));

    // The target does not exist, so QFileInfo::exists would report the link's path as free, yet
    // writing through the link would create the file outside the project.
    ASSERT_TRUE(QFile::link(outside + "/target.html", project + "/dangling.html"));
    server->addFile("/www/dangling.html", "evil");
    runTask(state->publisher().pull(RemoteFile{"dangling.html", "/www/dangling.html", false, 4, {}}));
    // The value_or keeps a missing error from being read: the check then fails with an empty text.
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Pull failed. "));
    EXPECT_FALSE(QFileInfo::exists(outside + "/target.html"));
}

// Links are judged by their target. In a folder put an outside link is passed over with a log
// line, whereas a put of that link by itself is an error.
TEST_F(PutGetTest, aPutUploadsALinkedFileOnlyWhenItsTargetIsInTheProject) {
    const QString outside = makeFolder("outside");
    writeFile(outside + "/secret.key", "private");
    writeFile(project + "/site/real.html", "real");
    ASSERT_TRUE(QFile::link(outside + "/secret.key", project + "/site/key.txt"));
    ASSERT_TRUE(QFile::link(project + "/site/real.html", project + "/site/alias.html"));

    runTask(state->publisher().put(localItem(project + "/site", true)));
    // The 2 files are real.html and alias.html. The skipped key.txt does not appear in the status.
    EXPECT_EQ(state->status().statusMessage(), QString("Put site (2 files) to the server"));
    EXPECT_FALSE(server->nodes.contains("/www/site/key.txt")) << "the outside file stays private";
    // The link's target is read and uploaded under the link's own name, so the server gets an
    // ordinary copy.
    EXPECT_EQ(server->fileData("/www/site/alias.html"), "real");
    EXPECT_EQ(logLinesStartingWith("✗ " + project + "/site/key.txt: skipped, a link to a file outside the project folder").size(), 1);

    runTask(state->publisher().put(localItem(project + "/site/key.txt", false)));
    EXPECT_EQ(state->status().errorMessage(), QString("key.txt is a link to a file outside the project folder, so it isn't put."));
    EXPECT_FALSE(server->nodes.contains("/www/site/key.txt"));
    // The refusal ends the put early, and this path too must take back the busy mark.
    EXPECT_FALSE(state->status().isBusy());
}

// Get skips what the server cannot send and still succeeds. The two protocols reach the same files
// by different ways: with sftp each link is resolved by a stat first, with ftp the download is
// simply tried.
TEST_F(PutGetTest, aFolderGetFetchesEverythingItCanAndNamesWhatItSkipped) {
    struct Row {
        const char *what;
        TransferProtocol proto;
        QString message;
        QStringList stats; // what the walk asked the server to resolve
    };
    // The 3 files are index.html, sub/page.html and c-flink. The 4 skipped ones follow in name
    // order, and only the reasons for the first two differ between the protocols.
    const QString fixed = "Got site (3 files) from the server; skipped 4 that the server couldn't send: ";
    const std::vector<Row> rows = {
        {"sftp: links are resolved", TransferProtocol::sftp,
         fixed + "a-dangling (a link to nothing), b-dlink (a link to a folder), d-locked.html (permission denied), "
                 "e-odd (a name the server can't send exactly).",
         {"/www/site/a-dangling", "/www/site/b-dlink", "/www/site/c-flink"}},
        {"ftp: links are tried", TransferProtocol::ftp,
         fixed + "a-dangling (not a regular file), b-dlink (not a regular file), d-locked.html (permission denied), "
                 "e-odd (a name the server can't send exactly).",
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Clears what the last row fetched, so the files checked below must come from this row's
        // get.
        QDir(project + "/site").removeRecursively();
        server = std::make_shared<FakeTransferClient>();
        server->addFile("/www/site/index.html", "index");
        server->addFile("/www/site/sub/page.html", "page");
        server->addFile("/www/site/d-locked.html", "locked");
        server->addLink("/www/site/a-dangling", "/www/site/gone");
        server->addLink("/www/site/b-dlink", "/www/site/sub");
        server->addLink("/www/site/c-flink", "/www/site/index.html");
        RemoteFile odd{"e-odd", "/www/site/e-odd", false, 3, {}};
        odd.nameIsExact = false;
        // Added to the listing only, as an entry marked as not having an exact name. The get has
        // to recognise it from that mark, before asking for the file.
        server->extraEntries["/www/site"] = {odd};
        server->before = [](const QString &verb, const QString &path) {
            if (verb == "download" && path.endsWith("/d-locked.html")) throw TransferError::protocolError(550, "Permission denied.");
        };
        attach(*state, server, project, "/www");
        ConnectionConfig connection = *state->session().activeConnection();
        // The same fake serves both rows, so only the protocol in the active connection can change
        // how links are handled. It is set after attach, on a copy of the connection then active.
        connection.proto = row.proto;
        state->session().setActiveConnection(connection);
        state->status().setErrorMessage(std::nullopt);
        QDir().mkpath(project + "/site");

        runTask(state->publisher().get(localItem(project + "/site", true)));
        // Skipped files belong in the status message and must not raise an error.
        EXPECT_FALSE(state->status().errorMessage()) << state->status().errorMessage().value_or("").toStdString();
        EXPECT_EQ(state->status().statusMessage(), row.message);
        EXPECT_EQ(readFile(project + "/site/index.html"), "index");
        EXPECT_EQ(readFile(project + "/site/sub/page.html"), "page");
        EXPECT_EQ(readFile(project + "/site/c-flink"), "index") << "a link to a file brings the file";
        // The listing shows that skipped entries leave nothing behind, neither empty files nor
        // folders.
        EXPECT_EQ(QDir(project + "/site").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList({"c-flink", "index.html", "sub"}));
        EXPECT_EQ(callsOf("stat"), row.stats);
        EXPECT_FALSE(server->calls.contains("download /www/site/e-odd")) << "an inexact name is never asked for";
        EXPECT_EQ(logLinesStartingWith("✗ /www/site/e-odd: skipped, a name the server can't send exactly").size(), 1);
        EXPECT_TRUE(state->trees().localChildren().contains(project + "/site"));
        // The next row expects exactly one log line for e-odd, which would be two if this row's
        // line stayed.
        TransferLog::shared().setLines({});
    }
}

// A refused file is skipped, but a lost connection ends the get. In name order a.html is already
// written and stays, b.html fails, and c.html is never asked for.
TEST_F(PutGetTest, aLostSessionStillStopsAFolderGet) {
    server->addFile("/www/site/a.html", "a");
    server->addFile("/www/site/b.html", "b");
    server->addFile("/www/site/c.html", "c");
    const TransferError lost = TransferError::connectionLost("POSIX ECONNRESET");
    server->before = [lost](const QString &verb, const QString &path) {
        if (verb == "download" && path.endsWith("/b.html")) throw lost;
    };
    runTask(state->publisher().pull(RemoteFile{"site", "/www/site", true, 0, {}}));
    EXPECT_EQ(state->status().errorMessage(), "Pull failed. " + lost.userText());
    EXPECT_EQ(readFile(project + "/site/a.html"), "a");
    EXPECT_FALSE(server->calls.contains("download /www/site/c.html"));
}

TEST_F(PutGetTest, getAndPutStreamAFileByteForByte) {
    // 3 MiB and 17 bytes, 3145745 in all, so the last block is a short one and a lost tail would
    // show.
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // Neighbouring blocks of 4096 bytes differ: byte 0 is 0 and byte 4096 is (28672 + 1) % 251 =
    // 59. A block that is repeated or swapped with the next one therefore changes the content.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + i / 4096) % 251);
    server->addFile("/www/video.bin", bytes);
    // 65536 bytes against a file about 48 times that size, so both directions must work with a
    // file far above the limit.
    server->inMemoryLimit = 64 * 1024;
    writeFile(project + "/video.bin", "an older, shorter copy");

    runTask(state->publisher().get(localItem(project + "/video.bin", false)));
    EXPECT_EQ(state->status().statusMessage(), QString("Got video.bin from the server"))
        << state->status().errorMessage().value_or("").toStdString();
    // Compared inside EXPECT_TRUE so that a failure doesn't print megabytes of content.
    EXPECT_TRUE(readFile(project + "/video.bin") == bytes) << "the file differs from the server's";
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().status, TRVTransfer::Status::done);

    // Changes the last byte, which was 244. Without a change the server's old copy would equal the
    // local file and the check would pass even if nothing were uploaded.
    bytes[bytes.size() - 1] = 'X';
    writeFile(project + "/video.bin", bytes);
    runTask(state->publisher().put(localItem(project + "/video.bin", false)));
    EXPECT_EQ(state->status().statusMessage(), QString("Put video.bin to the server"))
        << state->status().errorMessage().value_or("").toStdString();
    EXPECT_TRUE(server->fileData("/www/video.bin") == bytes) << "the server's file differs from the local one";
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().bytes, bytes.size());
}

// New content may take the file's place only once it is complete. The download breaks partway,
// first over an existing file and then with none there.
TEST_F(PutGetTest, aFailedGetKeepsTheOldFileAndNoPartOfTheNewOne) {
    server->addFile("/www/page.html", QByteArray(100000, 'n'));
    server->breakMidDownload.insert("/www/page.html");
    writeFile(project + "/page.html", "the old page");

    runTask(state->publisher().get(localItem(project + "/page.html", false)));
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Get failed. "))
        << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(readFile(project + "/page.html"), "the old page");
    // Hidden entries are listed too, because a temporary file could have a name starting with a
    // dot.
    EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"page.html"})
        << "no partial file is left beside it";

    // A file that was not there before is not there after.
    runTask(state->publisher().pull(RemoteFile{"page.html", "/www/page.html", false, 100000, {}}));
    // The pull before this ran with the old file in place. Removing it makes the next one start
    // from an empty project, and the server still breaks that download.
    QFile::remove(project + "/page.html");
    runTask(state->publisher().pull(RemoteFile{"page.html", "/www/page.html", false, 100000, {}}));
    EXPECT_TRUE(QDir(project).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().status, TRVTransfer::Status::failed);
}

// Guards the walk against a folder tree without end, where each listing holds one more folder. The
// pull must end with an error instead of going on for ever.
TEST_F(PutGetTest, aServerFolderThatNeverEndsStopsAtSixtyFourLevels) {
    server->listOverride = [](const QString &path) -> std::optional<RemoteFileList> {
        // Returning nullopt leaves other folders to the fake's normal listing.
        if (!path.startsWith("/www/loop")) return std::nullopt;
        return RemoteFileList{RemoteFile{"loop", path + "/loop", true, 0, {}}};
    };
    runTask(state->publisher().pull(RemoteFile{"loop", "/www/loop", true, 0, {}}));
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Pull failed. The server folder /www/loop"));
    EXPECT_TRUE(state->status().errorMessage().value_or("").endsWith("lies more than 64 folders deep, so the download stopped there."));
    // The filter matches substrings, so it takes in every deeper path as well. Exactly 64 listings
    // means the limit is checked before the 65th folder is listed.
    EXPECT_EQ(server->calls.filter("list /www/loop").size(), 64);
}

// Separate items differ from the files of one folder: the refusal of a.html ends the whole put,
// and b.html is not tried.
TEST_F(PutGetTest, severalItemsStopAtTheFirstFailure) {
    writeFile(project + "/a.html", "a");
    writeFile(project + "/b.html", "b");
    server->before = [](const QString &verb, const QString &path) {
        if (verb == "upload" && path == "/www/a.html") throw TransferError::protocolError(550, "Denied.");
    };
    runTask(state->publisher().putItems({localItem(project + "/a.html", false), localItem(project + "/b.html", false)}));
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Put failed. "));
    EXPECT_FALSE(server->calls.contains("upload /www/b.html"));
    EXPECT_NE(state->status().statusMessage(), QString("Put 2 items to the server"));

    // Removes the hook so that the second put can succeed. A list of one item is reported by its
    // name and not as a count.
    server->before = nullptr;
    runTask(state->publisher().putItems({localItem(project + "/b.html", false)}));
    EXPECT_EQ(state->status().statusMessage(), QString("Put b.html to the server"));
}

// Each action checks its preconditions first and only sets an error text. A window that is still
// connecting counts as having no session.
TEST_F(PutGetTest, withoutASessionNothingMoves) {
    AppState idle;
    idle.setLocalFolder(QUrl::fromLocalFile(project));
    runTask(idle.publisher().put(localItem(project + "/a.html", false)));
    EXPECT_EQ(idle.status().errorMessage(), QString("Connect to a server to put files."));
    runTask(idle.publisher().get(localItem(project + "/a.html", false)));
    EXPECT_EQ(idle.status().errorMessage(), QString("Connect to a server to get files."));
    runTask(idle.publisher().pull(RemoteFile{"a.html", "/www/a.html", false, 1, {}}));
    // The project folder is open here, but without a session there is no server root to map the
    // path from, so the pull finds no local place.
    EXPECT_EQ(idle.status().errorMessage(), QString("Open a local project folder to pull files into."));

    state->session().setConnectionState(ConnectionState::connecting());
    EXPECT_FALSE(state->publisher().canPutProject());
    // The file also lies outside the project, but the message is about the connection, so that is
    // checked first.
    runTask(state->publisher().put(localItem(makeFolder("elsewhere") + "/a.html", false)));
    EXPECT_EQ(state->status().errorMessage(), QString("Connect to a server to put files."));
}

// A failed mkdir is harmless only when the folder is really there. A file of that name or a lost
// connection must fail the put.
TEST_F(PutGetTest, aFolderThatCannotBeMadeFailsThePutUnlessItIsAlreadyThere) {
    struct Row {
        const char *what;
        std::function<void(FakeTransferClient &)> prepare;
        std::optional<QString> error; // none: the put succeeds
    };
    const TransferError lost = TransferError::connectionLost("POSIX ECONNRESET");
    const std::vector<Row> rows = {
        {"the folder is there already", [](FakeTransferClient &s) { s.addFolder("/www/site"); }, std::nullopt},
        {"a file is in the way", [](FakeTransferClient &s) { s.addFile("/www/site", "not a folder"); },
         "Put failed. " + TransferError::protocolError(550, "Exists").userText()},
        {"the connection drops",
         [lost](FakeTransferClient &s) {
             // The hook stays on the server after this function returns, so it holds its own copy
             // of the error.
             s.before = [lost](const QString &verb, const QString &) {
                 if (verb == "mkdir") throw lost;
             };
         },
         "Put failed. " + lost.userText()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        attachFreshServer();
        // Runs after the new server is attached, since the preparation belongs to that server and
        // would go with the old one.
        row.prepare(*server);
        writeFile(project + "/site/1.html", "one");
        runTask(state->publisher().put(localItem(project + "/site", true)));
        EXPECT_EQ(state->status().errorMessage(), row.error);
        // The file is expected on the server exactly when the row has no error.
        EXPECT_EQ(server->hasFile("/www/site/1.html"), !row.error) << "nothing is uploaded below a folder that failed";
        EXPECT_FALSE(state->status().isBusy());
    }
}

// Making parent folders follows the same rule for a single file: /www/a is a file, so its mkdir
// fails, and the put ends before the upload.
TEST_F(PutGetTest, aFileMissingServerFoldersFailsWhenOneCannotBeMade) {
    writeFile(project + "/a/b/page.html", "page");
    server->addFile("/www/a", "a file where the folder should be");
    runTask(state->publisher().put(localItem(project + "/a/b/page.html", false)));
    EXPECT_EQ(state->status().errorMessage(), "Put failed. " + TransferError::protocolError(550, "Exists").userText());
    EXPECT_FALSE(server->hasFile("/www/a/b/page.html"));
}

} // namespace
