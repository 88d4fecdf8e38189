// Single server files for automation against the in-memory server: one call
// each, no retry, and the window brought up to date afterwards.
#include "automation_fixture.h"
#include "support/tab_records.h"

namespace {

// Runs the create, write, download and delete operations for server files against an in-memory
// server and checks both the requests that reached it and what changed in the window's state.
// Except in the first test, connect() attaches the server to the state, then a coroutine runs to
// its end and server->calls, the record of verbs and paths, is compared with the calls expected.
// An expected error goes through failureOf, which hands it back as a value to inspect. The
// server's before hook makes chosen calls throw, and its gate holds a call open while the window
// is destroyed.
class RemoteFileOpsTest : public FakeServerTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the lines below already use server.
        FakeServerTest::SetUp();
        server->addFolder("/www/img");
        server->addFile("/www/index.html", "<h1>home</h1>");
        server->addFile("/www/img/logo.png", "PNG");
    }
    // Kept out of SetUp so that a test can also run without a connection. The "/www" given here is
    // the root that the delete tests expect to be refused.
    void connect() { attach(*state, server, project, "/www"); }
    // Takes the task by value and moves it on, since QCoro tasks can't be copied. The result is
    // empty when the operation didn't fail, so callers assert it before reading kind() or
    // userText().
    template <typename T>
    std::optional<TRVFileOpError> failureOf(QCoro::Task<T> task) {
        return fileOpFailure([&] { runTask(std::move(task)); });
    }
    // Fills in just the name and the path, the name being the last part of the path:
    // "/www/img/logo.png" gives "logo.png". The other fields keep their defaults.
    static RemoteFile entry(const QString &path) {
        RemoteFile f;
        f.name = QFileInfo(path).fileName();
        f.path = path;
        return f;
    }
};

TEST_F(RemoteFileOpsTest, withoutAConnectionNothingGoesToTheServer) {
    // The rows hold functions rather than tasks because a QCoro task starts running as soon as its
    // coroutine is called, and each operation should start in its own turn of the loop. The
    // download is wrapped in a coroutine of its own to drop its bool result and fit the common
    // signature; its closure lives in this vector, so the captures outlast the suspended call.
    const std::vector<std::pair<const char *, std::function<QCoro::Task<>()>>> operations = {
        {"create", [&] { return createRemoteFile(*state, "/www/a.html", "a"); }},
        {"write", [&] { return writeRemoteFile(*state, "a", "/www/a.html"); }},
        {"download in pieces",
         [&]() -> QCoro::Task<> { co_await downloadRemoteFileInPieces(*state, "/www/index.html", [](const char *, qsizetype) { return true; }); }},
        {"delete", [&] { return deleteRemoteItem(*state, "/www/index.html", false); }},
    };
    for (const auto &[name, operation] : operations) {
        SCOPED_TRACE(name);
        const auto failure = failureOf(operation());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), TRVFileOpError::Case::notConnected);
        EXPECT_EQ(failure->userText(), QString("No active connection. Connect to a server before continuing."));
    }
    // Checked after the loop, so one look covers all four operations.
    EXPECT_TRUE(server->calls.isEmpty());
}

TEST_F(RemoteFileOpsTest, creatingANameTheCachedListingHoldsAsksNoServer) {
    connect();
    // Connecting alone leaves the cache empty, so the listing that causes the conflict is put
    // there by hand.
    state->trees().setChildren({{"/www", {entry("/www/index.html")}}});
    const auto failure = failureOf(createRemoteFile(*state, "/www/index.html", "new"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), TRVFileOpError::Case::alreadyExists);
    EXPECT_EQ(failure->userText(), QString("/www/index.html already exists."));
    EXPECT_TRUE(server->calls.isEmpty());
    // The old content shows that the refused create didn't overwrite the file.
    EXPECT_EQ(server->fileData("/www/index.html"), QByteArray("<h1>home</h1>"));
}

TEST_F(RemoteFileOpsTest, creatingInAFolderNeverListedUploadsThenListsAndExpandsIt) {
    connect();
    runTask(createRemoteFile(*state, "/www/img/new.svg", "<svg/>"));
    EXPECT_EQ(server->calls, QStringList({"upload /www/img/new.svg", "list /www/img"}));
    EXPECT_EQ(server->fileData("/www/img/new.svg"), QByteArray("<svg/>"));
    EXPECT_TRUE(state->trees().expanded().contains("/www/img"));
    // logo.png from SetUp and the new file: a listing fetched before the upload would hold one
    // entry.
    EXPECT_EQ(state->trees().children().value("/www/img").size(), 2);
    EXPECT_FALSE(state->status().statusMessage());
}

TEST_F(RemoteFileOpsTest, writingListsTheFolderAgainOnlyWhenTheWindowHoldsItsListing) {
    connect();
    runTask(writeRemoteFile(*state, "one", "/www/img/a.txt"));
    EXPECT_EQ(server->calls, QStringList({"upload /www/img/a.txt"})) << "a folder never listed is not fetched";
    EXPECT_TRUE(state->trees().children().isEmpty());

    // Second half: now "/www" has a cached listing, which the write would leave out of date, so a
    // "list" has to follow the upload.
    state->trees().setChildren({{"/www", {entry("/www/index.html")}}});
    server->calls.clear();
    runTask(writeRemoteFile(*state, "two", "/www/b.txt"));
    EXPECT_EQ(server->calls, QStringList({"upload /www/b.txt", "list /www"}));
    EXPECT_TRUE(state->trees().expanded().isEmpty()) << "expansion marks are left alone";
}

TEST_F(RemoteFileOpsTest, aDownloadGivesTheServersBytes) {
    connect();
    QByteArray bytes;
    // Every byte value from 0 to 255 once, including NUL, CR, LF and the values above 127, so any
    // text conversion on the way would show up as a difference.
    for (int i = 0; i < 256; ++i) bytes.append(char(i));
    server->addFile("/www/img/raw.bin", bytes);
    EXPECT_EQ(runTask(downloadJoined(*state, "/www/img/raw.bin")), bytes);
    EXPECT_EQ(server->calls, QStringList({"download /www/img/raw.bin"}));
}

// A refused piece is no failure: the call says so, once, and nothing of the window changes.
TEST_F(RemoteFileOpsTest, aRefusedPieceEndsTheDownloadWithoutAFailure) {
    connect();
    for (const bool take : {true, false}) {
        SCOPED_TRACE(take);
        server->calls.clear();
        QByteArray taken;
        // The callback's return value decides whether the download goes on, and the operation's
        // own result says whether the whole file was taken. With take true the bytes pile up and
        // whole is true; with take false the first piece is turned down, taken stays empty and
        // whole is false, yet nothing is thrown.
        const bool whole = runTask(downloadRemoteFileInPieces(*state, "/www/index.html", [&](const char *data, qsizetype size) {
            if (take) taken.append(data, size);
            return take;
        }));
        EXPECT_EQ(whole, take);
        EXPECT_EQ(taken, take ? QByteArray("<h1>home</h1>") : QByteArray());
        EXPECT_EQ(server->calls, QStringList({"download /www/index.html"}));
    }
    EXPECT_FALSE(state->status().statusMessage());
    EXPECT_FALSE(state->status().errorMessage());
}

TEST_F(RemoteFileOpsTest, aFailedCallIsTriedOnceAndNamesPathAndReason) {
    connect();
    const TransferError lost = TransferError::connectionLost("POSIX ECONNRESET");
    // Each verb but "list" throws. Listings stay possible on purpose: one made after a failure
    // would be recorded and push the call count past 1.
    server->before = [&](const QString &verb, const QString &) {
        if (verb != "list") throw lost;
    };
    struct Row {
        const char *verb;
        std::function<QCoro::Task<>()> operation;
    };
    const std::vector<Row> rows = {
        {"create", [&] { return createRemoteFile(*state, "/www/a.html", "a"); }},
        {"upload", [&] { return writeRemoteFile(*state, "a", "/www/a.html"); }},
        {"download", [&]() -> QCoro::Task<> { co_await downloadRemoteFileInPieces(*state, "/www/a.html", [](const char *, qsizetype) { return true; }); }},
        {"delete", [&] { return deleteRemoteItem(*state, "/www/a.html", false); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.verb);
        server->calls.clear();
        const auto failure = failureOf(row.operation());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), TRVFileOpError::Case::failed);
        // The write operation reports itself as "upload", which is why its row bears that name.
        // The first row expects "Couldn't create /www/a.html. " followed by the text of the lost
        // connection. Passing both values to one arg() call keeps a percent sign in the reason
        // from being taken as a placeholder.
        EXPECT_EQ(failure->userText(), QString("Couldn't %1 /www/a.html. %2").arg(row.verb, lost.userText()));
        EXPECT_EQ(server->calls.size(), 1) << server->calls.join(", ").toStdString();
    }
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join('\n').toStdString();
    EXPECT_EQ(state->session().client(), server) << "no reconnect";
    EXPECT_TRUE(state->trees().expanded().isEmpty());
}

TEST_F(RemoteFileOpsTest, theConnectionsRootIsRefusedInTheFormTheClientSends) {
    connect();
    // Spellings that all come down to "/www" once spaces, slashes and dots are resolved;
    // "/www/img/.." climbs back to it, and "www" lacks the leading slash. Comparing the raw text
    // with the root would catch only the first.
    for (const QString &path : {QString("/www"), QString("/www/"), QString(" /www"), QString("/www/."), QString("www"),
                                QString("/www/img/..")}) {
        SCOPED_TRACE(path.toStdString());
        const auto failure = failureOf(deleteRemoteItem(*state, path, true));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->userText(), QString("The connection's root folder can't be deleted."));
    }
    EXPECT_TRUE(server->calls.isEmpty());
}

TEST_F(RemoteFileOpsTest, aServerDeleteClosesTabsForgetsCachesAndListsTheParent) {
    connect();
    TRVNewTab inside = serverTab("/www/img/logo.png", "", "");
    // "/www/imgs" begins with the text "/www/img" but isn't inside it, so this tab catches a
    // prefix test that forgets the slash.
    TRVNewTab sibling = serverTab("/www/imgs/x.png", "", "");
    TRVNewTab local = localTab(project + "/www/img/logo.png", "", "");
    setTabs(state->tabs(), {inside, sibling, local});
    // The selected tab is one that has to close, so the selection must move to a tab that stays.
    state->tabs().setSelectedFileID(inside.id);
    state->trees().setChildren({{"/www", {}}, {"/www/img", {entry("/www/img/logo.png")}}, {"/www/imgs", {}}});
    state->trees().setExpanded({"/www", "/www/img", "/www/imgs"});
    // Taken straight out of the server's nodes, without a recorded call, so that the folder is
    // empty and can be removed.
    server->nodes.remove("/www/img/logo.png");

    runTask(deleteRemoteItem(*state, "/www/img", true));

    EXPECT_EQ(server->calls, QStringList({"rmdir /www/img", "list /www"}));
    ASSERT_EQ(state->tabs().openFiles().size(), 2);
    EXPECT_EQ(state->tabs().openFiles().at(0).id, sibling.id);
    EXPECT_EQ(state->tabs().openFiles().at(1).id, local.id) << "a local file of the same path is another item";
    EXPECT_EQ(state->tabs().selectedFileID(), sibling.id);
    EXPECT_EQ(QSet<QString>(state->trees().children().keyBegin(), state->trees().children().keyEnd()), QSet<QString>({"/www", "/www/imgs"}));
    EXPECT_EQ(state->trees().expanded(), QSet<QString>({"/www", "/www/imgs"}));
    EXPECT_EQ(state->status().statusMessage(), QString("Deleted img"));
}

TEST_F(RemoteFileOpsTest, aFailedListingAfterTheDeleteStillSucceeds) {
    connect();
    // Only the listing fails; the delete before it goes through. The file is gone by then, so the
    // operation must not report a failure.
    server->before = [](const QString &verb, const QString &) {
        if (verb == "list") throw TransferError::protocolError(550, "Permission denied");
    };
    runTask(deleteRemoteItem(*state, "/www/img/logo.png", false));
    EXPECT_FALSE(server->hasFile("/www/img/logo.png"));
    EXPECT_EQ(state->status().statusMessage(), QString("Deleted logo.png"));
    EXPECT_TRUE(state->status().errorMessage()) << "the listing reports its own failure";
}

TEST_F(RemoteFileOpsTest, aFailedDeleteLeavesTheWindowAsItWas) {
    connect();
    // The tab names a file the server doesn't have, which makes the delete fail while there is
    // still a tab that could be closed by mistake.
    setTabs(state->tabs(), {serverTab("/www/missing.html", "", "")});
    state->trees().setExpanded({"/www"});
    const auto failure = failureOf(deleteRemoteItem(*state, "/www/missing.html", false));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->userText().startsWith("Couldn't delete /www/missing.html. ")) << failure->userText().toStdString();
    EXPECT_EQ(state->tabs().openFiles().size(), 1);
    EXPECT_EQ(state->trees().expanded(), QSet<QString>({"/www"}));
    EXPECT_FALSE(state->status().statusMessage());
}

TEST_F(RemoteFileOpsTest, aWindowThatClosesWhileTheServerWorksEndsTheOperation) {
    struct Row {
        const char *what;
        // The window is a parameter here because each turn of the loop builds a new one.
        std::function<QCoro::Task<>(AppState &)> operation;
    };
    const std::vector<Row> rows = {
        {"create", [](AppState &w) { return createRemoteFile(w, "/www/a.html", "a"); }},
        {"write", [](AppState &w) { return writeRemoteFile(w, "a", "/www/a.html"); }},
        {"download in pieces",
         [](AppState &w) -> QCoro::Task<> { co_await downloadRemoteFileInPieces(w, "/www/index.html", [](const char *, qsizetype) { return true; }); }},
        {"delete", [](AppState &w) { return deleteRemoteItem(w, "/www/index.html", false); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        state = std::make_unique<AppState>();
        connect();
        // Holds the server call open, so the window can go at a known point in the middle of the
        // operation.
        server->gate = std::make_shared<TestGate>();
        server->calls.clear();
        auto task = row.operation(*state);
        // Waits until the call has reached the gate. Destroying the window earlier could end the
        // operation before it asked the server for anything.
        ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
        // Must come before the release: the operation then resumes with its window already gone
        // and has to notice that before it touches the state again.
        state.reset();
        server->gate->release();
        const auto failure = failureOf(std::move(task));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->userText(), QString("The window closed before the operation finished."));
        EXPECT_EQ(server->calls.size(), 1) << "no listing after the window went";
        server->gate.reset();
    }
}

} // namespace
