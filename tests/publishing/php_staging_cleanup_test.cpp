// Removing PHP preview staging folders from the server.
#include "preview/php_preview_staging.h"
#include "publishing_fixture.h"
#include "tree/tree_paths.h"

namespace {

class PHPStagingCleanupTest : public PublishingTest {
protected:
    // Waits until the line, sent from a task of its own, is in the log.
    static bool logged(const QString &line) { return waitUntil([&] { return logLines().contains(line); }); }
};

TEST_F(PHPStagingCleanupTest, teardownRemovesTheFolderDepthFirst) {
    auto server = std::make_shared<FakeTransferClient>();
    server->addFile("/www/trv-preview-0123/a.php", "a");
    server->addFile("/www/trv-preview-0123/sub/b.php", "b");
    // Fixes the listing of the top folder, so that a.php comes before sub and the exact call order
    // below can be compared. For other paths it returns nothing, which leaves the fake to list its
    // own nodes, as it does for sub.
    server->listOverride = [](const QString &path) -> std::optional<RemoteFileList> {
        if (path != "/www/trv-preview-0123") return std::nullopt;
        return RemoteFileList{{"a.php", path + "/a.php", false, 1, {}}, {"sub", path + "/sub", true, 0, {}}};
    };
    TRVPHPPreviewStaging staging;
    staging.setDocRoot("/www/");
    staging.setFolderName("trv-preview-0123");
    staging.setStatusMessage("Published");
    staging.setSyncCounter(7);
    staging.setPreviewURL(QUrl("https://example.test/trv-preview-0123/a.php"));
    staging.setManifest({{"a.php", "x"}});

    runTask(staging.teardown(server));
    // A folder's contents go before the folder itself, since rmdir needs an empty directory. The
    // .htaccess is deleted by name before each listing, although neither folder was given one
    // here; servers often leave dot files out of listings.
    EXPECT_EQ(server->calls, QStringList({"delete /www/trv-preview-0123/.htaccess", "list /www/trv-preview-0123",
                                          "delete /www/trv-preview-0123/a.php",
                                          "delete /www/trv-preview-0123/sub/.htaccess", "list /www/trv-preview-0123/sub",
                                          "delete /www/trv-preview-0123/sub/b.php", "rmdir /www/trv-preview-0123/sub",
                                          "rmdir /www/trv-preview-0123"}));
    EXPECT_TRUE(logged("PHP preview staging removed: /www/trv-preview-0123"));
    // Teardown clears what ties the object to the folder: its name, address and manifest. The
    // status text and the counter survive, so "Published" and 7 must still be there.
    EXPECT_FALSE(staging.folderName());
    EXPECT_FALSE(staging.previewURL());
    EXPECT_TRUE(staging.manifest().isEmpty());
    EXPECT_EQ(staging.statusMessage(), QString("Published"));
    EXPECT_EQ(staging.syncCounter(), 7);
}

// Two ways to have nothing to do on the server. Without a folder name no call goes out even though
// a client is given; with a name but a null client the state is still reset, so the folder path
// disappears.
TEST_F(PHPStagingCleanupTest, teardownWithoutAFolderOrAClientOnlyResetsTheState) {
    auto server = std::make_shared<FakeTransferClient>();
    TRVPHPPreviewStaging staging;
    runTask(staging.teardown(server));
    EXPECT_TRUE(server->calls.isEmpty());

    staging.setDocRoot("/www");
    staging.setFolderName("trv-preview-0123");
    runTask(staging.teardown(nullptr));
    EXPECT_FALSE(staging.stagingFolderPath());
    // Lines logged meanwhile would come before this one.
    TransferLog::log("marker");
    ASSERT_TRUE(logged("marker"));
    // The marker being the sole line shows that the teardown without a client reported no removal,
    // which would have been untrue.
    EXPECT_EQ(logLines(), QStringList{"marker"});
}

// A folder must pass two tests to be removed: it is a directory, and its name starts with
// "trv-preview-" including the last hyphen. The notes file fails the first, trv-previewer the
// second, and site the second as well.
TEST_F(PHPStagingCleanupTest, orphanRemovalTakesOnlyStagingFolders) {
    auto server = std::make_shared<FakeTransferClient>();
    server->addFolder("/www/trv-preview-0a1b");
    server->addFile("/www/trv-preview-notes.txt", "n");
    server->addFolder("/www/trv-previewer");
    server->addFolder("/www/site");
    runTask(TRVPHPPreviewStaging::removeOrphans("/www", server));
    EXPECT_TRUE(logged("Removed orphan PHP preview staging: /www/trv-preview-0a1b"));
    EXPECT_FALSE(server->nodes.contains("/www/trv-preview-0a1b"));
    EXPECT_TRUE(server->nodes.contains("/www/trv-preview-notes.txt"));
    EXPECT_TRUE(server->nodes.contains("/www/trv-previewer"));
    EXPECT_TRUE(server->nodes.contains("/www/site"));
    EXPECT_EQ(logLines().size(), 1);

    server->calls.clear();
    // A root with nothing below it costs one listing and no deletes, and the task still ends
    // normally.
    runTask(TRVPHPPreviewStaging::removeOrphans("/nowhere", server));
    EXPECT_EQ(server->calls, QStringList{"list /nowhere"});
}

// Slashes are trimmed from the end of the base and the start of the relative part, then one is put
// between: "/www///" and "//a/b" give "/www/a/b". An empty base therefore yields a path from the
// server's root, and an empty relative part leaves the closing slash, "/www/".
TEST(JoinRemotePath, joinsWithOneSlash) {
    struct Case {
        const char *base;
        const char *relative;
        const char *expected;
    };
    for (const Case &c : {Case{"/www", "a.html", "/www/a.html"}, Case{"/www///", "//a/b", "/www/a/b"},
                          Case{"/", "a.html", "/a.html"}, Case{"", "a.html", "/a.html"},
                          Case{"/www", "", "/www/"}})
        EXPECT_EQ(joinRemotePath(c.base, c.relative), QString(c.expected)) << c.base << " + " << c.relative;
}

} // namespace
