// Opening server folders against vsftpd and sshd: from the keyboard, and while their session ends.
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "server_harness.h"

#include "state/server_operations.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "tree/project_trees.h"

namespace {

// Fixture for opening server folders, run once for each server in the table at the end. Both tests
// replace the session's client factory before they connect, so that the real clients come wrapped:
// one test uses the wrapper to count listings, the other to hold a listing back while its session
// is closed or replaced.
class TreeExpansionServerTest : public ServerHarness {};

// The real client, holding the answer of one folder's listing until the test opens the gate.
class HoldingClient : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    // Only a listing of exactly this path is held back; the others pass straight through.
    QString heldPath;
    std::shared_ptr<TestGate> gate;

    // The gate is picked before path is moved away and before the first suspension, so setting
    // another gate later does not change a listing already under way. The real answer is fetched
    // first and then held, which gives a listing that has succeeded on the server but reaches its
    // caller late.
    QCoro::Task<RemoteFileList> list(QString path) override {
        const std::shared_ptr<TestGate> held = path == heldPath ? gate : nullptr;
        QCoro::Task<RemoteFileList> answering = RecordingClient::list(std::move(path));
        RemoteFileList answer = co_await std::move(answering);
        if (held) co_await held->wait();
        co_return answer;
    }
};

// Makes the protocol's real client, wrapped, and keeps it in `clients`.
std::function<FileTransferClientPtr(TransferProtocol)> keptRealClients(std::vector<std::shared_ptr<HoldingClient>> &clients) {
    // The vector is held by reference and grows by one for each client the session asks for, so
    // its last entry belongs to the newest connection.
    return [&clients](TransferProtocol protocol) -> FileTransferClientPtr {
        FileTransferClientPtr inner;
        if (protocol == TransferProtocol::sftp)
            inner = std::make_shared<SFTPClient>();
        else
            inner = std::make_shared<FTPClient>();
        clients.push_back(std::make_shared<HoldingClient>(inner));
        return clients.back();
    };
}

TEST_P(TreeExpansionServerTest, rightArrowOnAClosedServerFolderListsItOnceAndReopensFromTheCache) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/blog/post-2.html", "two");
    writeServerFile(work + "/blog/post-10.html", "ten");
    writeServerFile(work + "/index.html", "home");
    std::vector<std::shared_ptr<HoldingClient>> clients;
    state->session().transferClientFactory = keptRealClients(clients);
    runTask(state->serverOperations().connectServer(savedConnection(work)));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected)) << state->session().connectionState().message().toStdString();
    // With a single client, the listing count taken from the last entry covers everything the
    // session has listed.
    ASSERT_EQ(clients.size(), 1u);
    const auto listings = [&] { return clients.back()->listed.count(work + "/blog"); };

    ProjectTrees &trees = state->trees();
    // Nothing is selected yet, so one step down lands on the first row, which is the folder
    // because folders come before files.
    const auto moved = trees.moveTreeSelection(1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->file.path, work + "/blog");
    EXPECT_FALSE(moved->isLocal);
    // On a closed folder this opens it and leaves the selection on the folder, not on its first
    // child.
    const auto opened = runTask(state->serverTree().expandOrSelectFirstChild());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->file.path, work + "/blog");
    EXPECT_EQ(listings(), 1);
    QStringList rows;
    // One dash for each level of depth, so the files inside blog start with a single dash. post-2
    // standing before post-10 shows that numbers in names are compared by value; character by
    // character, post-10 would come first.
    for (const TreeRow &row : trees.remoteTreeRows()) rows << QString(int(row.depth), '-') + row.file.name;
    EXPECT_EQ(rows, QStringList({"blog", "-post-2.html", "-post-10.html", "index.html"}));

    // The folder is open, so the call closes it and the selection stays where it is; the rows fall
    // from 4 to 2.
    EXPECT_EQ(trees.selectParentOrCollapse()->file.path, work + "/blog") << "closes it";
    EXPECT_EQ(trees.remoteTreeRows().size(), 2);
    runTask(state->serverTree().expandOrSelectFirstChild());
    EXPECT_EQ(trees.remoteTreeRows().size(), 4);
    EXPECT_EQ(listings(), 1) << "no second listing";
}

TEST_P(TreeExpansionServerTest, aFolderListingIsStoredOnlyWhileItsSessionLasts) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/sub/page.html", "page");
    writeServerFile(work + "/other/x.html", "x");
    std::vector<std::shared_ptr<HoldingClient>> clients;
    state->session().transferClientFactory = keptRealClients(clients);
    const QString sub = work + "/sub";
    for (const HeldListingCase &v : kHeldListingCases) {
        SCOPED_TRACE(v.name);
        // Each case connects afresh, so its listing runs in a session and on a client of its own.
        connectToWork();
        const auto gate = std::make_shared<TestGate>();
        // The dropped case must not be held: there the listing itself has to run into the broken
        // connection, not sit on an answer it already has.
        if (v.meanwhile != ListingMeanwhile::dropAndRetry) {
            clients.back()->heldPath = sub;
            clients.back()->gate = gate;
        }
        // Cleared so that the check at the end of the loop sees only what this case reported.
        state->status().setErrorMessage(std::nullopt);
        // Shows afterwards whether the session is still the same one. It changes on a disconnect
        // or a switch, but has to survive a drop that is retried, and the listing may be stored
        // only if it is unchanged.
        const quint64 identity = state->session().sessionIdentity();

        auto listing = state->serverTree().loadRemoteFolder(sub);
        switch (v.meanwhile) {
        case ListingMeanwhile::disconnect:
            // Once the gate has a waiter, the server's answer is in and parked. Ending the session
            // earlier would test a listing that was still on its way.
            ASSERT_TRUE(waitUntil([&] { return gate->hasWaiters(); }));
            runTask(state->serverOperations().disconnectServer(false));
            break;
        case ListingMeanwhile::switchConnection:
            ASSERT_TRUE(waitUntil([&] { return gate->hasWaiters(); }));
            // The new session has a different root folder, so a late answer for sub would stand
            // out as an extra key in the tree.
            runTask(state->serverOperations().connectServer(savedConnection(work + "/other")));
            ASSERT_TRUE(state->session().isConnected()) << state->session().connectionState().message().toStdString();
            break;
        case ListingMeanwhile::dropAndRetry:
            // The server's session process dies under the listing.
            ASSERT_GT(killServerSideOfConnections(port), 0);
            break;
        }
        // Without this a held listing would never end, and neither would the run of it on the next
        // line. In the dropped case nobody waits on the gate.
        gate->release();
        runTask(std::move(listing));

        EXPECT_EQ(state->session().sessionIdentity() == identity, v.stored);
        EXPECT_EQ(state->trees().children().contains(sub), v.stored);
        if (v.stored) {
            ASSERT_EQ(state->trees().children().value(sub).size(), 1);
            EXPECT_EQ(state->trees().children().value(sub).first().name, "page.html");
        }
        if (v.meanwhile == ListingMeanwhile::switchConnection) {
            EXPECT_EQ(state->trees().children().keys(), QStringList{work + "/other"}) << "the new session's tree stays";
        }
        // Holds for an answer that was thrown away too: the loading state has ended, and the user
        // is shown no error for a folder of a session they left.
        EXPECT_FALSE(state->serverTree().isLoadingTree());
        EXPECT_FALSE(state->status().errorMessage()) << state->status().errorMessage().value_or("").toStdString();
    }
}

const TestServer kServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

std::string serverName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, TreeExpansionServerTest, ::testing::ValuesIn(kServers), serverName);

} // namespace
