// Connecting a window, against an in-memory server (passwords in the test keyring).
#include "preview/php_preview_staging.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "state/server_operations.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

#include <QSet>

namespace {

// Each connect gets a new fake client from the factory, filled from the server template and
// recorded in made in the order of creation. The factory reads server, loginGate and connectError
// at the moment it is called, so a test sets them before the connect they are meant for, and a
// later change reaches only later clients.
class ConnectionTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        server = std::make_shared<FakeTransferClient>();
        server->addFolder("/www");
        server->addFolder("/home/u");
        state->session().setClock(std::make_shared<ManualClock>());
        state->session().transferClientFactory = [this](TransferProtocol) {
            auto next = std::make_shared<FakeTransferClient>();
            // Takes the tree as it stands now, so a test prepares its files and folders on server
            // before it connects.
            next->nodes = server->nodes;
            next->currentFolder = server->currentFolder;
            next->gate = loginGate;
            next->connectError = connectError;
            // The extra reference keeps the client alive after the session lets go of it, so its
            // recorded calls can still be checked.
            made.push_back(next);
            return next;
        };
    }
    // A saved connection with a password in the keyring.
    ConnectionConfig saved(const QString &remotePath) {
        // Both halves are needed for a login: the entry in the store, and the password in the
        // keyring under the same id. Tests that call this ask for the keyring first.
        ConnectionConfig c = connection(remotePath);
        state->connections().add(c);
        runTask(state->connections().setPassword("secret", c.id));
        return c;
    }

    // A template for the factory's clients; it is used as a client itself only where a test
    // attaches it directly.
    std::shared_ptr<FakeTransferClient> server;
    std::vector<std::shared_ptr<FakeTransferClient>> made;
    // While null, logins go straight through; when set, a login waits on it until release().
    std::shared_ptr<TestGate> loginGate;
    std::optional<TransferError> connectError;
};

TEST_F(ConnectionTest, aConnectionWithoutAPasswordChangesNothing) {
    ConnectionConfig c = connection("/www");
    state->connections().add(c);
    runTask(state->serverOperations().connectServer(c));
    EXPECT_EQ(state->status().errorMessage(), QString("Password missing for Test site. Edit the connection and enter it again."));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_FALSE(state->session().activeConnection());
    // The password is looked up before a client is made, so nothing is opened for a login that
    // can't succeed.
    EXPECT_TRUE(made.empty());
}

TEST_F(ConnectionTest, connectingListsTheRootAndRemembersTheConnection) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    server->addFile("/www/index.html", "x");
    server->addFolder("/www/trv-preview-00aa");
    ConnectionConfig c = saved("/www");
    // An address as a user might paste it. The scheme, port and path are stripped, which leaves
    // example.test in the status and the active connection. The id is unchanged, so the saved
    // password is still found.
    c.host = "ftp://example.test:2121/www";
    // Planted so that the check for no error below shows that a successful connect clears an old
    // one.
    state->status().setErrorMessage("an old error");
    runTask(state->serverOperations().connectServer(c));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    EXPECT_EQ(state->status().statusMessage(), QString("Connected to example.test"));
    EXPECT_EQ(state->session().activeConnection()->host, "example.test");
    EXPECT_FALSE(state->status().errorMessage());
    // The two entries are index.html and the preview folder: the listing is taken before the
    // clean-up removes that folder.
    EXPECT_EQ(state->trees().children().value("/www").size(), 2);
    EXPECT_EQ(state->trees().expanded(), QSet<QString>{"/www"});
    EXPECT_EQ(state->session().lastConnectedConnectionID(), c.id);
    EXPECT_TRUE(state->badges().syncPollTask());
    // The orphan clean-up runs on its own after the connect.
    ASSERT_TRUE(waitUntil([&] { return logLines().contains("Removed orphan PHP preview staging: /www/trv-preview-00aa"); }));
}

TEST_F(ConnectionTest, aTypedRemoteFolderLosesTheSpacesAtItsEnds) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // A space in front, a space and a tab behind. The store holds the path as typed; the trimmed
    // form is expected in the active connection and in the tree's keys.
    ConnectionConfig c = saved(" /www \t");
    runTask(state->serverOperations().connectServer(c));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    EXPECT_EQ(state->session().activeConnection()->remotePath, "/www");
    EXPECT_EQ(state->trees().expanded(), QSet<QString>{"/www"});
}

TEST_F(ConnectionTest, aMissingRemoteFolderFallsBackToTheCurrentFolderThenTheRoot) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    struct Variant {
        const char *name;
        QString currentFolder;
        QStringList expectedLists;
        QString expectedRoot;
    };
    // In the second case the current folder is the path that has just failed. It isn't listed
    // again, so the search goes from /missing straight to the root.
    const std::vector<Variant> variants{
        {"the current folder lists", "/home/u", {"list /missing", "list /home/u"}, "/home/u"},
        {"the current folder is the missing one", "/missing", {"list /missing", "list /"}, "/"},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // The log is shared by the whole process and made by both variants, so both are emptied to
        // keep the first variant's entries out of the second's checks.
        TransferLog::shared().setLines({});
        made.clear();
        server->currentFolder = v.currentFolder;
        runTask(state->serverOperations().connectServer(saved("/missing")));
        QStringList lists;
        for (const QString &call : made.back()->calls)
            if (call.startsWith("list /")) lists << call; // the orphan search lists the root again afterwards
        // Only the beginning is compared, because listings made after the fallback may follow.
        EXPECT_EQ(lists.mid(0, v.expectedLists.size()), v.expectedLists);
        EXPECT_EQ(logLines().mid(0, 2),
                  QStringList({"✗ /missing: no such folder on this server",
                               "↪ /missing doesn't exist for u@example.test: opened " + v.expectedRoot + " instead"}));
        EXPECT_EQ(state->session().activeConnection()->remotePath, v.expectedRoot);
        EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    }
}

TEST_F(ConnectionTest, everyCandidateMissingLeavesTheWindowConnectedWithTheError) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // With the root gone and /gone never created, the three candidates /missing, /gone and / all
    // fail.
    server->nodes.remove("/");
    server->currentFolder = "/gone";
    runTask(state->serverOperations().connectServer(saved("/missing")));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    // The error names the folder the user asked for, not the last one tried. The login itself
    // worked, so the state stays connected, with an empty tree.
    EXPECT_EQ(state->status().errorMessage(), QString("Can't read /missing. ") +
                                        TransferError::protocolError(550, "No such file or directory").userText());
    EXPECT_EQ(state->session().activeConnection()->remotePath, "/missing");
    EXPECT_TRUE(state->trees().children().isEmpty());
}

TEST_F(ConnectionTest, aRejectedLoginLeavesTheStateFailedWithItsText) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Set before the connect, because the factory copies it into the client it makes.
    connectError = TransferError::authenticationFailed("530 Login incorrect.");
    const ConnectionConfig c = saved("/www");
    runTask(state->serverOperations().connectServer(c));
    const QString text = connectError->userText();
    // The failed state carries the same text as the status line, and equality covers both the case
    // and its text.
    EXPECT_EQ(state->session().connectionState(), ConnectionState::failed(text));
    EXPECT_EQ(state->status().errorMessage(), text);
    EXPECT_EQ(state->session().activeConnection()->id, c.id) << "the failed connection stays named";
    EXPECT_FALSE(state->session().client());
    EXPECT_EQ(logLines().last(), "✗ connection failed: Authentication failed: 530 Login incorrect.");
}

TEST_F(ConnectionTest, anOlderConnectThatFinishesLastPublishesNothing) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    loginGate = std::make_shared<TestGate>();
    const ConnectionConfig first = saved("/www");
    // The task is kept rather than run to its end. It is already under way, as the wait below sees
    // it reach the gate.
    auto older = state->serverOperations().connectServer(first);
    ASSERT_TRUE(waitUntil([&] { return loginGate->hasWaiters(); }));
    // This affects only the next client. The first one holds its own reference to the gate, so it
    // stays blocked while the second connect runs through.
    loginGate = nullptr;
    const ConnectionConfig second = saved("/home/u");
    runTask(state->serverOperations().connectServer(second));
    EXPECT_EQ(state->session().activeConnection()->id, second.id);
    // The fixture's field is null by now, so the gate is reached through the client that is still
    // waiting on it.
    made[0]->gate->release();
    runTask(std::move(older));
    EXPECT_EQ(state->session().activeConnection()->id, second.id);
    // The late login has succeeded on its own terms, yet the session must keep the second client.
    // Checking the id alone would miss a swapped client under the right name.
    EXPECT_EQ(state->session().client(), made[1]);
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    EXPECT_TRUE(waitUntil([&] { return made[0]->calls.contains("disconnect"); })) << "it closes its own client";
}

TEST_F(ConnectionTest, aDisconnectDuringTheLoginWins) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    loginGate = std::make_shared<TestGate>();
    auto login = state->serverOperations().connectServer(saved("/www"));
    ASSERT_TRUE(waitUntil([&] { return loginGate->hasWaiters(); }));
    // Runs to its end while the login is still held, so the login resumes in a session that has
    // already been told to disconnect.
    runTask(state->serverOperations().disconnectServer(false));
    loginGate->release();
    runTask(std::move(login));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_FALSE(state->session().client());
    EXPECT_FALSE(state->session().activeConnection());
    // Waited for rather than checked at once, since the discarded client may be closed after the
    // login task has ended.
    EXPECT_TRUE(waitUntil([&] { return made[0]->calls.contains("disconnect"); }));
}

TEST_F(ConnectionTest, aWindowClosedDuringTheLoginIsLeftAlone) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // A second window, so that it can be destroyed while the fixture's own state stays alive for
    // the helpers and the tear-down.
    auto window = std::make_unique<AppState>();
    // With the shared factory this window's client also lands in made and takes the gate, which is
    // set just below and read when the client is created.
    window->session().transferClientFactory = state->session().transferClientFactory;
    loginGate = std::make_shared<TestGate>();
    const ConnectionConfig c = saved("/www");
    auto login = window->serverOperations().connectServer(c);
    ASSERT_TRUE(waitUntil([&] { return loginGate->hasWaiters(); }));
    // Destroys the window while its login is suspended. When the task resumes it must not touch
    // the session, status or trees that went with it; all that is left to do is close the client.
    window.reset();
    loginGate->release();
    runTask(std::move(login));
    EXPECT_TRUE(waitUntil([&] { return made[0]->calls.contains("disconnect"); }));
}

TEST_F(ConnectionTest, editsOfTheActiveConnectionReloadOnlyWhatChanged) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    server->addFile("/home/u/x.html", "x");
    ConnectionConfig c = saved("/www");
    runTask(state->serverOperations().connectServer(c));
    ASSERT_EQ(made.size(), 1u);
    // Starts from the session's own copy, so that each edit below differs from the active
    // connection in just the field under test.
    c = *state->session().activeConnection();

    ConnectionConfig renamed = c;
    renamed.name = "Renamed";
    // The second argument says whether the password was changed. With false and only a new name,
    // the existing client is kept.
    runTask(state->serverOperations().applyConnectionEdit(renamed, false));
    EXPECT_EQ(state->session().activeConnection()->name, "Renamed");
    EXPECT_EQ(made.size(), 1u);

    // Built on the renamed copy, so the remote folder is the single difference.
    ConnectionConfig moved = renamed;
    moved.remotePath = "/home/u";
    runTask(state->serverOperations().applyConnectionEdit(moved, false));
    EXPECT_EQ(made.size(), 1u) << "a new remote folder needs no new login";
    EXPECT_EQ(made[0]->connectCount, 1);
    EXPECT_EQ(state->trees().expanded(), QSet<QString>{"/home/u"});
    // The old root must be gone from the tree, not merely collapsed: /home/u is the one key left,
    // with x.html as its one child.
    EXPECT_EQ(state->trees().children().keys(), QStringList{"/home/u"});
    EXPECT_EQ(state->trees().children().value("/home/u").size(), 1);

    // The connection is the same as before, so the password flag alone causes the second login.
    runTask(state->serverOperations().applyConnectionEdit(moved, true));
    EXPECT_EQ(made.size(), 2u) << "a new password logs in again";
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
}

TEST_F(ConnectionTest, refreshReloadsTheRootAndTheExpandedFoldersThenWalks) {
    const QString project = makeFolder("p");
    // Only folder a exists locally. The walk therefore lists /www and /www/a but not /www/b, which
    // has no local counterpart.
    writeFile(project + "/a/one.html", "1");
    server->addFile("/www/a/one.html", "1");
    server->addFile("/www/b/two.html", "22");
    attach(*state, server, project, "/www");
    struct Variant {
        const char *name;
        QSet<QString> expanded;
        QStringList loads; // the listings before the walk's own
    };
    const std::vector<Variant> variants{
        {"nothing expanded", {}, {"list /www"}},
        {"a folder expanded", {"/www/a"}, {"list /www", "list /www/a"}},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        server->calls.clear();
        // Each folder is known but empty, so a folder with children after the refresh must have
        // been reloaded.
        state->trees().setChildren({{"/www", {}}, {"/www/a", {}}, {"/www/b", {}}});
        state->trees().setExpanded(v.expanded);
        state->badges().setIsSyncPollSuspended(true);
        runTask(state->serverTree().refresh());
        const QStringList walk{"list /www", "list /www/a"};
        // With /www/a expanded the calls are /www, /www/a, then /www and /www/a again: the tree's
        // reload comes first and the walk makes its own listings.
        EXPECT_EQ(server->calls, v.loads + walk);
        EXPECT_EQ(state->trees().children().value("/www").size(), 2);
        // The folder holds one file, so 1 means reloaded and 0 left alone. The walk lists /www/a
        // in both variants, and the 0 shows that its listings don't fill the tree.
        const qsizetype reloaded = v.expanded.contains("/www/a") ? 1 : 0;
        EXPECT_EQ(state->trees().children().value("/www/a").size(), reloaded);
        EXPECT_TRUE(state->trees().children().value("/www/b").isEmpty()) << "a collapsed folder is not reloaded";
        EXPECT_FALSE(state->badges().isSyncPollSuspended()) << "a refresh walks even after a stop";
        EXPECT_EQ(state->badges().syncStates().value(project + "/a/one.html"), TRVSyncState::inSync);
    }
}

TEST_F(ConnectionTest, removingConnectionsForgetsTheLastConnectedOne) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const ConnectionConfig active = saved("/www");
    const ConnectionConfig other = saved("/home/u");
    runTask(state->serverOperations().connectServer(active));
    // Removing the connection in use also ends its session, hence the disconnected state and
    // status checked next.
    runTask(state->serverOperations().removeConnection(active.id));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_EQ(state->status().statusMessage(), QString("Disconnected"));
    EXPECT_FALSE(state->session().lastConnectedConnectionID());
    EXPECT_EQ(state->connections().connections().size(), 1);

    // Set by hand because this connection was never opened: forgetting it must depend on the id,
    // not on a live session.
    state->session().storeLastConnectedConnectionID(other.id);
    runTask(state->serverOperations().removeConnection(other.id));
    EXPECT_FALSE(state->session().lastConnectedConnectionID());
    EXPECT_TRUE(state->connections().connections().isEmpty());
}

TEST_F(ConnectionTest, reportingAFailureEndsTheSessionOnlyForADroppedOne) {
    auto fake = std::make_shared<FakeTransferClient>();
    attach(*state, fake, makeFolder("p"), "/www");
    // The same error is reported twice below. What differs is the last argument, which tells
    // whether the failure cost the session its connection.
    const auto refused = std::make_exception_ptr(TransferError::connectionRefused("POSIX ECONNREFUSED"));
    // The returned text joins the action and the reason with a full stop, while the log line joins
    // them with a colon.
    EXPECT_EQ(state->session().reportTransferError("Can't read /www", refused, false),
              "Can't read /www. " + TransferError::connectionRefused("POSIX ECONNREFUSED").userText());
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
    EXPECT_EQ(logLines().last(), "✗ Can't read /www: " + TransferError::connectionRefused("POSIX ECONNREFUSED").userText());

    state->session().reportTransferError("Upload failed", refused, true);
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_EQ(state->status().statusMessage(), QString("Connection lost"));
    EXPECT_FALSE(state->session().activeConnection());
    EXPECT_TRUE(waitUntil([&] { return fake->calls.contains("disconnect"); }));

    // Nothing more happens on a window that is already disconnected.
    state->status().setStatusMessage("quiet");
    // Without an active session this returns quietly; otherwise "quiet" would be replaced by
    // "Connection lost".
    state->session().handleSessionLost();
    EXPECT_EQ(state->status().statusMessage(), QString("quiet"));
    // An exception that isn't a TransferError is reported with its what() text. Passing true is
    // harmless here, as the session is already over.
    const auto other = std::make_exception_ptr(std::runtime_error("disk full"));
    EXPECT_EQ(state->session().reportTransferError("Put failed", other, true), "Put failed. disk full");
}

} // namespace
