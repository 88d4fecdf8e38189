// Deleting and duplicating selections of server items on the real test servers.
#include "file_ops_fixture.h"
#include "support/tab_records.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "server_matrix.h"
#include "state/item_delete.h"
#include "state/server_operations.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

namespace {

// Runs deletions and duplications against real servers, once per server in the list at the end of
// the file. Tests lay out files under the work folder, connect, run an operation on hand-built
// items, then check the result directly on disk as well as in the status, tabs and selection.
class ServerSelectionTest : public ServerHarness {
protected:
    // An empty relative path stands for the work folder itself. The item is built from the path
    // alone, without looking at the server, so the caller must say whether it is a folder.
    RemoteFile serverItem(const QString &relative, bool isFolder = false) const {
        const QString path = relative.isEmpty() ? work : work + "/" + relative;
        return remoteItem(QFileInfo(path).fileName(), path, isFolder);
    }
    // The given path becomes the connection's root folder, which matters to deletion because the
    // root itself is refused. The function returns void because ASSERT_TRUE requires it.
    void connectTo(const QString &remotePath) {
        state->setLocalFolder(QUrl::fromLocalFile(project));
        runTask(state->serverOperations().connectServer(savedConnection(remotePath)));
        ASSERT_TRUE(state->session().isConnected()) << state->session().connectionState().message().toStdString();
    }
    std::optional<QString> error() const { return state->status().errorMessage(); }
};

TEST_P(ServerSelectionTest, filesAndAnEmptyFolderAreDeletedWithTheirTabs) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "a");
    writeServerFile(work + "/b.html", "b");
    writeServerFile(work + "/keep.html", "keep");
    makeServerFolder(work + "/old");
    connectTo(work);
    const RemoteFileList selection = {serverItem("a.html"), serverItem("b.html"), serverItem("old", true)};
    // The listing of old has not been loaded yet, and a folder with unknown contents is blocked
    // just like one known to hold files. Loading it below shows it is empty and lifts the block.
    EXPECT_EQ(deleteBlockedReason(*state, selection, false),
              std::optional<QString>("Only empty folders can be deleted from the server: expand the folder and delete its contents first."));
    runTask(state->serverTree().loadRemoteFolder(work + "/old"));
    EXPECT_EQ(deleteBlockedReason(*state, selection, false), std::nullopt) << "the folder is known to be empty";
    // The open tab and the tree selection both point at a.html, so the test can see that deleting
    // the file also closes its tab and clears its selection.
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = "a.html";
    tab.source = FileSource::remote(work + "/a.html");
    setTabs(state->tabs(), {tab});
    state->selection().selectTreeItem(serverItem("a.html"), false);

    runTask(deleteItems(*state, selection, false));

    EXPECT_EQ(error(), std::nullopt) << error().value_or("").toStdString();
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Deleted 3 items from the server"));
    EXPECT_FALSE(QFileInfo::exists(work + "/a.html"));
    EXPECT_FALSE(QFileInfo::exists(work + "/b.html"));
    EXPECT_FALSE(QFileInfo::exists(work + "/old"));
    EXPECT_EQ(readFile(work + "/keep.html"), QByteArray("keep"));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    EXPECT_TRUE(state->selection().treeSelectionPaths().isEmpty());

    // A selection of one reports the item's name, where the three items above were reported as a
    // count.
    runTask(deleteItems(*state, {serverItem("keep.html")}, false));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Deleted keep.html")) << "one item keeps the delete's own status";
    EXPECT_FALSE(QFileInfo::exists(work + "/keep.html"));
}

TEST_P(ServerSelectionTest, theConnectionsRootStopsTheRunAndItemsBeforeItStayDeleted) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "a");
    writeServerFile(work + "/b.html", "b");
    writeServerFile(work + "/site/index.html", "home");
    connectTo(work + "/site");
    // The root sits in the middle on purpose. Items are handled in order: a.html is already gone
    // when the root is refused, and b.html is never reached. Nothing is rolled back.
    runTask(deleteItems(*state, {serverItem("a.html"), serverItem("site", true), serverItem("b.html")}, false));
    EXPECT_EQ(error(), std::optional<QString>("The connection's root folder can't be deleted."));
    EXPECT_FALSE(QFileInfo::exists(work + "/a.html"));
    EXPECT_EQ(readFile(work + "/site/index.html"), QByteArray("home"));
    EXPECT_EQ(readFile(work + "/b.html"), QByteArray("b")) << "the run stopped before it";
}

TEST_P(ServerSelectionTest, aFolderThatStillHoldsFilesIsRefusedByTheServer) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/img/a.png", "png");
    connectTo(work);
    // The listing of img was never loaded, so its contents are unknown here and the refusal comes
    // from the server. Only the start of the message is compared, which leaves the server's own
    // wording open.
    runTask(deleteItems(*state, {serverItem("img", true)}, false));
    ASSERT_TRUE(error());
    EXPECT_TRUE(error()->startsWith("Couldn't delete " + work + "/img. ")) << error()->toStdString();
    EXPECT_EQ(readFile(work + "/img/a.png"), QByteArray("png"));
}

TEST_P(ServerSelectionTest, twoFilesAreDuplicatedOnTheServer) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "<h1>a</h1>");
    writeServerFile(work + "/b.html", "<h1>b</h1>");
    connectTo(work);
    // The copy's suffix goes before the extension, so a.html becomes "a copy.html". Contents are
    // compared as well, since a copy with the right name could still be empty.
    runTask(duplicateItems(*state, {serverItem("a.html"), serverItem("b.html")}, false));
    EXPECT_EQ(error(), std::nullopt) << error().value_or("").toStdString();
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated 2 items"));
    EXPECT_EQ(readFile(work + "/a copy.html"), QByteArray("<h1>a</h1>"));
    EXPECT_EQ(readFile(work + "/b copy.html"), QByteArray("<h1>b</h1>"));
}

// Creates one instance of every TEST_P above for each entry of kFileOpServers, with
// fileOpServerName supplying the readable part of the test name.
INSTANTIATE_TEST_SUITE_P(Servers, ServerSelectionTest, ::testing::ValuesIn(kFileOpServers), fileOpServerName);

} // namespace
