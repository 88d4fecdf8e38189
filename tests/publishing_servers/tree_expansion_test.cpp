// Opening server folders from the keyboard against vsftpd and sshd.
#include "publishing/server_session.h"
#include "server_harness.h"

#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "tree/project_trees.h"

namespace {

using CountingClient = RecordingClient;

class TreeExpansionServerTest : public ServerHarness {};

TEST_P(TreeExpansionServerTest, rightArrowOnAClosedServerFolderListsItOnceAndReopensFromTheCache) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/blog/post-2.html", "two");
    writeServerFile(work + "/blog/post-10.html", "ten");
    writeServerFile(work + "/index.html", "home");
    std::vector<std::shared_ptr<CountingClient>> clients;
    state->session().transferClientFactory = [&clients](TransferProtocol protocol) -> FileTransferClientPtr {
        FileTransferClientPtr inner;
        if (protocol == TransferProtocol::sftp)
            inner = std::make_shared<SFTPClient>();
        else
            inner = std::make_shared<FTPClient>();
        clients.push_back(std::make_shared<CountingClient>(inner));
        return clients.back();
    };
    runTask(state->session().connect(savedConnection(work)));
    ASSERT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected)) << state->session().connectionState().message().toStdString();
    ASSERT_EQ(clients.size(), 1u);
    const auto listings = [&] { return clients.back()->listed.count(work + "/blog"); };

    ProjectTrees &trees = state->trees();
    const auto moved = trees.moveTreeSelection(1);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->file.path, work + "/blog");
    EXPECT_FALSE(moved->isLocal);
    const auto opened = runTask(trees.expandOrSelectFirstChild());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->file.path, work + "/blog");
    EXPECT_EQ(listings(), 1);
    QStringList rows;
    for (const TreeRow &row : trees.remoteTreeRows()) rows << QString(int(row.depth), '-') + row.file.name;
    EXPECT_EQ(rows, QStringList({"blog", "-post-2.html", "-post-10.html", "index.html"}));

    EXPECT_EQ(trees.selectParentOrCollapse()->file.path, work + "/blog") << "closes it";
    EXPECT_EQ(trees.remoteTreeRows().size(), 2);
    runTask(trees.expandOrSelectFirstChild());
    EXPECT_EQ(trees.remoteTreeRows().size(), 4);
    EXPECT_EQ(listings(), 1) << "no second listing";
}

const TestServer kServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

std::string serverName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, TreeExpansionServerTest, ::testing::ValuesIn(kServers), serverName);

} // namespace
