// Renaming server items: against an in-memory server for the refusals that
// send nothing, and against the real test servers.
#include "file_ops_fixture.h"
#include "support/tab_records.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "server_matrix.h"
#include "state/item_create.h"
#include "state/item_duplicate.h"
#include "state/item_rename.h"
#include "transfer/file_transfer_client.h"

#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QSet>

namespace {

// The tests of this class start from a server that holds /site/a.html and /site/b.html with one
// byte each, so a rename of a.html to b.html is the clash case and one to c.html the free case.
// The fake notes each request in client->calls, and the tests read that list to tell a refusal
// made before sending from one made after asking.
class FakeServerRenameTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        client = std::make_shared<FakeTransferClient>();
        client->addFile("/site/a.html", "a");
        client->addFile("/site/b.html", "b");
        attach(*state, client, makeFolder("project"), "/site");
    }
    // Kept beside the session's own reference, so calls and file contents can still be read after
    // a test takes the client out of the session.
    std::shared_ptr<FakeTransferClient> client;
};

TEST_F(FakeServerRenameTest, aNameInTheCachedListingIsRefusedWithoutARequest) {
    runTask(state->serverTree().loadRemoteFolder("/site"));
    // Loading the folder was itself a request. Without this the check for an empty call list below
    // would fail on that earlier listing.
    client->calls.clear();
    runTask(renameItem(*state, remoteItem("a.html", "/site/a.html", false), false, "b.html"));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("b.html already exists in /site."));
    EXPECT_TRUE(client->calls.isEmpty()) << client->calls.join(", ").toStdString();
    EXPECT_EQ(client->fileData("/site/b.html"), QByteArray("b"));
}

TEST_F(FakeServerRenameTest, withoutACachedListingTheFolderIsListedFirst) {
    runTask(renameItem(*state, remoteItem("a.html", "/site/a.html", false), false, "b.html"));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("b.html already exists in /site."));
    // Exactly one call: the listing fetched for the name check. A second entry would mean that the
    // rename went out although b.html was found.
    EXPECT_EQ(client->calls, QStringList{"list /site"});
    EXPECT_EQ(client->fileData("/site/a.html"), QByteArray("a"));
    EXPECT_EQ(client->fileData("/site/b.html"), QByteArray("b"));
}

TEST_F(FakeServerRenameTest, withoutASessionNothingIsSent) {
    // Only the session loses its client. The fixture still holds the fake, which is how the test
    // can tell that no request reached it.
    state->session().setClient(nullptr);
    runTask(renameItem(*state, remoteItem("a.html", "/site/a.html", false), false, "c.html"));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("No active connection. Connect to a server before continuing."));
    EXPECT_TRUE(client->calls.isEmpty());
}

TEST_F(FakeServerRenameTest, aTabsMirrorCopyFollowsTheNewName) {
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = "a.html";
    tab.source = FileSource::remote("/site/a.html");
    tab.mirrorURL = writeRemoteEditCopy(tab.id, "a.html", "a");
    // Taken before the rename, because the copy has to stay in this folder and change only its
    // last part: copyFolder/a.html becomes copyFolder/c.html.
    const QString copyFolder = QFileInfo(tab.mirrorURL->toLocalFile()).path();
    setTabs(state->tabs(), {tab});
    // A local selection sharing the path stays as it is.
    state->selection().selectTreeItem(remoteItem("a.html", "/site/a.html", false), true);

    runTask(renameItem(*state, remoteItem("a.html", "/site/a.html", false), false, "c.html"));

    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed a.html to c.html"));
    EXPECT_EQ(client->fileData("/site/c.html"), QByteArray("a"));
    EXPECT_FALSE(client->hasFile("/site/a.html"));
    // The tab is read back from the state, since the local variable tab still has the old name and
    // source.
    const OpenFile &moved = state->tabs().openFiles().first();
    EXPECT_EQ(moved.source, FileSource::remote("/site/c.html"));
    EXPECT_EQ(moved.name, QString("c.html"));
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(moved.mirrorURL);
    EXPECT_EQ(moved.mirrorURL->toLocalFile(), copyFolder + "/c.html");
    EXPECT_EQ(readFile(copyFolder + "/c.html"), QByteArray("a"));
    EXPECT_FALSE(QFileInfo::exists(copyFolder + "/a.html"));
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{"/site/a.html"});
}

// Each test runs once for each entry of kFileOpServers. The path in work names the same folder for
// the server and on the local disk, so results are checked with readFile and QFileInfo and do not
// depend on the client under test.
class ServerRenameTest : public ServerHarness {
protected:
    // Reads the cached tree and sends nothing. A folder that is not cached gives an empty list, so
    // a check that a name is absent proves little unless another check finds a name in the same
    // folder.
    QStringList cachedNames(const QString &folder) const {
        QStringList names;
        for (const RemoteFile &f : state->trees().children().value(folder)) names.append(f.name);
        return names;
    }
};

TEST_P(ServerRenameTest, aFileAndAFolderAreRenamedAndTheTreeFollows) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "<h1>a</h1>");
    writeServerFile(work + "/css/main.css", "body {}");
    connectToWork();
    runTask(state->serverTree().loadRemoteFolder(work));
    // The subfolder is cached, expanded and has a file open in a tab, so renaming css has to carry
    // over three kinds of state that hold its path.
    runTask(state->serverTree().loadRemoteFolder(work + "/css"));
    state->trees().setExpanded({work + "/css"});
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = "main.css";
    tab.source = FileSource::remote(work + "/css/main.css");
    setTabs(state->tabs(), {tab});

    runTask(renameItem(*state, remoteItem("a.html", work + "/a.html", false), false, "b.html"));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed a.html to b.html"));
    EXPECT_EQ(readFile(work + "/b.html"), QByteArray("<h1>a</h1>"));
    EXPECT_FALSE(QFileInfo::exists(work + "/a.html"));
    EXPECT_TRUE(cachedNames(work).contains("b.html"));
    EXPECT_FALSE(cachedNames(work).contains("a.html"));

    // Everything below the folder must follow by its leading path: the tab on css/main.css ends up
    // on styles/main.css, although only the folder was named in the call.
    runTask(renameItem(*state, remoteItem("css", work + "/css", true), false, "styles"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed css to styles"));
    EXPECT_EQ(readFile(work + "/styles/main.css"), QByteArray("body {}"));
    EXPECT_EQ(state->tabs().openFiles().first().source, FileSource::remote(work + "/styles/main.css"));
    EXPECT_EQ(state->trees().expanded(), QSet<QString>{work + "/styles"});
    // The old key must be gone as well. A leftover entry would keep a listing for a folder that no
    // longer exists on the server.
    EXPECT_FALSE(state->trees().children().contains(work + "/css"));
    EXPECT_EQ(cachedNames(work + "/styles"), QStringList{"main.css"});
}

TEST_P(ServerRenameTest, namesWithSpacesAndLettersBeyondASCIIKeepTheirBytes) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a page.html", "page");
    connectToWork();
    const QString renamed = QString::fromUtf8("Über uns.html");
    runTask(renameItem(*state, remoteItem("a page.html", work + "/a page.html", false), false, renamed));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(readFile(work + "/" + renamed), QByteArray("page"));
    EXPECT_FALSE(QFileInfo::exists(work + "/a page.html"));

    // The renamed file is the source here, so the non-ASCII name is also sent as the path to read
    // from. The word copy goes in front of the extension.
    runTask(duplicateItem(*state, remoteItem(renamed, work + "/" + renamed, false), false));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>(QString::fromUtf8("Duplicated Über uns.html as Über uns copy.html")));
    EXPECT_EQ(readFile(work + QString::fromUtf8("/Über uns copy.html")), QByteArray("page"));

    const QString folder = QString::fromUtf8("Bilder 日本");
    runTask(newFolder(*state, work, false, folder));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_TRUE(QFileInfo(work + "/" + folder).isDir());
    EXPECT_TRUE(cachedNames(work).contains(folder));
    // Making the folder must not cost the cache the duplicate that was added just before it.
    EXPECT_TRUE(cachedNames(work).contains(QString::fromUtf8("Über uns copy.html")));
}

TEST_P(ServerRenameTest, anExistingNameIsRefusedWithoutACachedListing) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "a");
    writeServerFile(work + "/b.html", "b");
    connectToWork();
    // The connect listed the folder; the rename must not rely on that.
    state->trees().setChildren({});
    runTask(renameItem(*state, remoteItem("a.html", work + "/a.html", false), false, "b.html"));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("b.html already exists in " + work + "."));
    // On POSIX systems a rename replaces an existing target, so a request that slipped through
    // could destroy b.html without any error. Reading both files rules that out.
    EXPECT_EQ(readFile(work + "/a.html"), QByteArray("a"));
    EXPECT_EQ(readFile(work + "/b.html"), QByteArray("b"));
}

TEST_P(ServerRenameTest, aKilledSessionFailsTheRenameAndEndsTheSession) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "a");
    connectToWork();
    runTask(state->serverTree().loadRemoteFolder(work));
    // At least one connection must really have been cut, or the failure expected below would have
    // no cause.
    ASSERT_GT(killServerSideOfConnections(port), 0);
    runTask(renameItem(*state, remoteItem("a.html", work + "/a.html", false), false, "b.html"));
    ASSERT_TRUE(state->status().errorMessage());
    EXPECT_TRUE(state->status().errorMessage()->startsWith("Rename failed. ")) << state->status().errorMessage()->toStdString();
    // A null client shows that the session was given up, not just that one request failed. The
    // status message at the end is held apart from the error text, so both are checked.
    EXPECT_EQ(state->session().client(), nullptr) << "the lost session was handled: " << state->status().errorMessage()->toStdString();
    EXPECT_TRUE(QFileInfo::exists(work + "/a.html"));
    EXPECT_FALSE(QFileInfo::exists(work + "/b.html"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Connection lost"));
}

TEST_P(ServerRenameTest, aNewFolderIsMadeOnTheServerAndListed) {
    REQUIRE_TEST_SERVER();
    connectToWork();
    // The blanks around the name are dropped: " css " creates css. That is why the second call,
    // with plain "css", meets an existing folder.
    runTask(newFolder(*state, work, false, " css "));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_TRUE(QFileInfo(work + "/css").isDir());
    EXPECT_TRUE(cachedNames(work).contains("css"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Created folder css in " + work));
    runTask(newFolder(*state, work, false, "css"));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("css already exists in " + work + "."));
}

TEST_P(ServerRenameTest, aFileIsDuplicatedOnTheServer) {
    REQUIRE_TEST_SERVER();
    QByteArray bytes(300 * 1024, '\0');
    // The values run 0, 7, 14 up to 245, then 1 at index 36, and repeat after 251 bytes. As 251 is
    // prime, the pattern does not line up with blocks of a power of two, so a lost or swapped
    // block changes the result.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
    writeServerFile(work + "/index.html", bytes);
    connectToWork();
    runTask(duplicateItem(*state, remoteItem("index.html", work + "/index.html", false), false));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated index.html as index copy.html"));
    EXPECT_EQ(readFile(work + "/index copy.html"), bytes);
    EXPECT_TRUE(cachedNames(work).contains("index copy.html"));
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs each to be
// unique. The names in kFileOpServers are used unchanged, so a new entry has to keep to that.
INSTANTIATE_TEST_SUITE_P(Servers, ServerRenameTest, ::testing::ValuesIn(kFileOpServers), fileOpServerName);

} // namespace
