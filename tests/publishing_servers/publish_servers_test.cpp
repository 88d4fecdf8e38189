// The toolbar's Upload and Publish, File ▸ Publish All and Ctrl+S on the
// project's own files, from a window connected to vsftpd and sshd.
#include "app/workspace/content_view.h"
#include "app/common/chrome_button.h"
#include "app/windows/main_window.h"
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/transfer_palette.h"
#include "app/workspace/window_top_bar.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "server_harness.h"
#include "state/server_operations.h"
#include "state/tree_opening.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QTest>

#include <sys/stat.h>

namespace {

// Runs a connected main window, with a Transfer palette beside it, against a real server. The
// tests drive it through its toolbar and keyboard shortcuts, then compare three places: the
// project folder on disk, the server's work folder and the palette's rows. openConnectedWindow
// must come first, because the other helpers use the window and palette it builds.
class PublishServerTest : public ServerHarness {
protected:
    // The order matters: the disconnect runs through the window's own state, so it must finish
    // before the window is destroyed, and both come before the harness's own teardown.
    void TearDown() override {
        palette.reset();
        if (window) {
            if (window->state().session().client()) runTask(window->state().serverOperations().disconnectServer(false));
            // Queued before the window is destroyed, so an answer is ready if the edited tabs
            // raise a question. In the project window test, 0 saves and 1 cancels; this is
            // neither.
            dialogs->alertAnswers = {2};
            window.reset();
        }
        ServerHarness::TearDown();
        TRVTransferRegistry::shared().clearFinished();
    }
    // A window whose model is connected to the work folder, with the project
    // folder open, and the Transfer palette showing beside it.
    void openConnectedWindow() {
        // The transfer registry is shared by the tests in this process, and paletteRows is
        // compared as a whole list, so rows left from an earlier test would break those
        // comparisons.
        TRVTransferRegistry::shared().clearFinished();
        transfers = new TRVTransferPaletteRoot;
        palette = std::make_unique<TRVPalettePanel>("Transfer", makePaletteContainer("Transfer", transfers));
        palette->show();
        window = std::make_unique<MainWindow>(AppState::create());
        window->show();
        window->activateWindow();
        // Qt delivers shortcuts such as Ctrl+S only in the active window, so the key clicks depend
        // on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        AppState &model = window->state();
        model.setLocalFolder(QUrl::fromLocalFile(project));
        runTask(model.serverOperations().connectServer(savedConnection(work)));
        ASSERT_TRUE(model.session().isConnected()) << model.session().connectionState().message().toStdString();
    }
    AppState &model() { return window->state(); }
    WindowTopBar &bar() {
        QWidget *top = window->contentView()->topBar();
        auto *found = qobject_cast<WindowTopBar *>(top);
        // findChild looks only below the widget it is called on, so the cast above covers a top
        // bar that is itself the WindowTopBar, and this covers one nested inside it.
        if (!found) found = top->findChild<WindowTopBar *>();
        EXPECT_NE(found, nullptr);
        return *found;
    }
    // Opens the project file in a tab, selects it and types the prefix at its start.
    QUuid editLocalTab(const QString &relative, const QString &prefix) {
        runTask(model().treeOpening().openFile(
            RemoteFile{QFileInfo(relative).fileName(), project + "/" + relative, false, 0, {}}, true, true));
        const std::optional<OpenFile> tab = model().tabs().selectedFile();
        // Compares the full local path, since the server can hold a file of the same name.
        EXPECT_TRUE(tab && tab->source.url().toLocalFile() == project + "/" + relative)
            << model().status().errorMessage().value_or("").toStdString();
        if (!tab) return {};
        // Inserts at offset 0 and replaces nothing, so repeated edits stack in front: "1" and then
        // "2" turn "<h1>" into "21<h1>".
        model().tabs().document(tab->id)->edit(0, 0, prefix, TRVSavedText::stays);
        return tab->id;
    }
    bool statusIs(const QString &text) { return model().status().statusMessage() == std::optional<QString>(text); }
    // The Transfer palette's rows, newest first: "name path status".
    QStringList paletteRows() {
        // Gives the list model up to two seconds to catch up. The result is not checked, so after
        // that the rows are read as they stand.
        waitUntil([&] { return !transfers->listView()->model()->isBehind(); }, 2000);
        QStringList rows;
        TRVTransferListModel *list = transfers->listView()->model();
        for (int row = 0; row < list->rowCount(); ++row) {
            const TRVTransfer *t = list->transferAt(row);
            rows << QStringLiteral("%1 %2 %3").arg(t->name, t->path,
                                                    t->status == TRVTransfer::Status::done     ? "done"
                                                    : t->status == TRVTransfer::Status::failed ? "failed"
                                                                                               : "running");
        }
        return rows;
    }

    std::unique_ptr<MainWindow> window;
    // Handed to makePaletteContainer and not deleted here; use it only while the palette exists.
    TRVTransferPaletteRoot *transfers = nullptr;
    std::unique_ptr<TRVPalettePanel> palette;
};

TEST_P(PublishServerTest, uploadAndPublishPutTheProjectsFilesOnTheServer_andCtrlSOnlySaves) {
    REQUIRE_TEST_SERVER();
    writeFile(project + "/index.html", "<h1>home</h1>");
    writeFile(project + "/blog/post.html", "<p>post</p>");
    writeServerFile(work + "/index.html", "<h1>old</h1>");
    openConnectedWindow();

    // Ctrl+S: saved on disk, the server untouched.
    const QUuid index = editLocalTab("index.html", "1");
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return statusIs("Saved index.html"); }))
        << model().status().statusMessage().value_or("-").toStdString() << " / "
        << model().status().errorMessage().value_or("-").toStdString();
    EXPECT_EQ(readFile(project + "/index.html"), "1<h1>home</h1>");
    EXPECT_EQ(readFile(work + "/index.html"), "<h1>old</h1>");
    EXPECT_EQ(paletteRows(), QStringList());

    // Upload: saved, then on the server, listed in the Transfer palette.
    model().tabs().document(index)->edit(0, 0, "2", TRVSavedText::stays);
    ASSERT_TRUE(bar().uploadButton()->isEnabled());
    bar().uploadButton()->click();
    // The click only starts the work. Both files are read after this message, which differs from
    // the one Ctrl+S left, so an old status cannot end the wait early.
    ASSERT_TRUE(waitUntil([&] { return statusIs("Saved and uploaded index.html"); }, 15000))
        << model().status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(readFile(project + "/index.html"), "21<h1>home</h1>");
    EXPECT_EQ(readFile(work + "/index.html"), "21<h1>home</h1>");
    EXPECT_FALSE(model().tabs().selectedFile()->isModified());
    EXPECT_EQ(paletteRows(), QStringList({"index.html " + work + "/index.html done"}));

    // Publish: every modified tab, a new server folder made on the way.
    model().tabs().document(index)->edit(0, 0, "3", TRVSavedText::stays);
    // Opening this tab selects it and leaves index.html modified in the background, so the count
    // of 2 shows that Publish is not limited to the selected tab.
    const QUuid post = editLocalTab("blog/post.html", "4");
    bar().publishButton()->click();
    ASSERT_TRUE(waitUntil([&] { return statusIs("Published 2 files"); }, 15000))
        << model().status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(readFile(work + "/index.html"), "321<h1>home</h1>");
    EXPECT_EQ(readFile(work + "/blog/post.html"), "4<p>post</p>");
    EXPECT_EQ(readFile(project + "/blog/post.html"), "4<p>post</p>");
    QStringList shown;
    for (const RemoteFile &entry : model().trees().children().value(work)) shown << entry.path;
    EXPECT_TRUE(shown.contains(work + "/blog")) << "the server tree shows the folder made: " << shown.join(", ").toStdString();
    // The last row is from the earlier Upload; the two above it are from this Publish.
    EXPECT_EQ(paletteRows(), QStringList({"post.html " + work + "/blog/post.html done",
                                          "index.html " + work + "/index.html done",
                                          "index.html " + work + "/index.html done"}));

    // File ▸ Publish All (Ctrl+Return).
    model().tabs().document(post)->edit(0, 0, "5", TRVSavedText::stays);
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    // index.html has had no edit since it was published, so only post.html counts. The text has no
    // singular form.
    ASSERT_TRUE(waitUntil([&] { return statusIs("Published 1 files"); }, 15000))
        << model().status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(readFile(work + "/blog/post.html"), "54<p>post</p>");
    EXPECT_FALSE(model().status().errorMessage());
    EXPECT_EQ(model().badges().syncStates().value(project + "/blog/post.html"), TRVSyncState::inSync);
}

TEST_P(PublishServerTest, aServerThatRefusesTheWriteLeavesTheFileSavedAndSaysTheUploadFailed) {
    REQUIRE_TEST_SERVER();
    writeFile(project + "/locked.html", "<p>mine</p>");
    writeServerFile(work + "/locked.html", "<p>server</p>");
    // The folder stays writable and only the file refuses writes. This works only if the server's
    // session does not run as root, which ignores the mode.
    ASSERT_EQ(::chmod(QFile::encodeName(work + "/locked.html").constData(), 0444), 0);
    openConnectedWindow();

    // The window shows an error text as an alert.
    const auto errorShown = [&](qsizetype count) {
        // The count is the total since the test began, as alerts are not cleared between steps.
        // Waiting for the busy state to end keeps later checks from reading half-finished work.
        return waitUntil([&] { return dialogs->alerts.size() == count && !model().status().isBusy(); }, 15000);
    };
    const QUuid tab = editLocalTab("locked.html", "new ");
    bar().uploadButton()->click();
    ASSERT_TRUE(errorShown(1)) << model().status().statusMessage().value_or("-").toStdString();
    const QString message = dialogs->alerts.last().informativeText;
    EXPECT_TRUE(message.startsWith("Upload failed. ")) << message.toStdString();
    EXPECT_FALSE(message.contains("in this tab")) << "the changes are on disk, not only in the tab";
    // Cuts the prefix off, so the log line must give the same reason as the alert.
    const QString reason = message.mid(QString("Upload failed. ").size());
    EXPECT_TRUE(logLines().contains("✗ Upload failed: " + reason)) << logLines().join('\n').toStdString();
    EXPECT_EQ(readFile(project + "/locked.html"), "new <p>mine</p>") << "saved on disk";
    EXPECT_FALSE(model().tabs().selectedFile()->isModified());
    EXPECT_EQ(readFile(work + "/locked.html"), "<p>server</p>");
    EXPECT_EQ(model().badges().syncStates().value(project + "/locked.html"), TRVSyncState::localNewer)
        << "the badge says it waits for upload";
    // Stops the test here if there are no rows, because first() needs a non-empty list.
    ASSERT_FALSE(paletteRows().isEmpty());
    EXPECT_EQ(paletteRows().first(), "locked.html " + work + "/locked.html failed");

    // Publish counts only what reached the server.
    model().tabs().document(tab)->edit(0, 0, "again ", TRVSavedText::stays);
    bar().publishButton()->click();
    // The failed upload still saved the file, so the new edit makes the tab modified again.
    // Publish tries that one file and counts none.
    ASSERT_TRUE(waitUntil([&] { return statusIs("Published 0 files"); }, 15000));
    ASSERT_TRUE(errorShown(2));
    EXPECT_TRUE(dialogs->alerts.last().informativeText.startsWith("Upload failed. "));
    EXPECT_EQ(readFile(project + "/locked.html"), "again new <p>mine</p>");
    EXPECT_EQ(readFile(work + "/locked.html"), "<p>server</p>");
}

const TestServer kPublishServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

// The name becomes the end of the test's name, where GoogleTest accepts only letters, digits and
// underscores, and it must be unique in the list.
std::string publishServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

// Runs each test above once per server.
INSTANTIATE_TEST_SUITE_P(Servers, PublishServerTest, ::testing::ValuesIn(kPublishServers), publishServerName);

} // namespace
