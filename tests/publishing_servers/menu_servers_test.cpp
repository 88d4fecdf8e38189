// The File menu's server commands from a window against vsftpd and sshd.
#include "publishing/server_session.h"
#include "server_harness.h"
#include "state/tree_opening.h"

#include "app/windows/main_window.h"
#include "state/server_operations.h"
#include "transfer/file_transfer_client.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace {

// Drives the commands as a user does, through shortcuts and menu items of a real window. The
// server runs on this machine, so the tests read the result straight from the work folder on disk
// and not through the connection.
class MenuServerTest : public ServerHarness {
protected:
    // The connection is ended while the window and its session still exist. The answer is in place
    // before the window goes, for an alert that may come up on closing, and the harness is taken
    // down last.
    void TearDown() override {
        if (window) {
            if (window->state().session().client()) runTask(window->state().serverOperations().disconnectServer(false));
            dialogs->alertAnswers = {2};
            window.reset();
        }
        ServerHarness::TearDown();
    }
    // A window whose model is connected to the work folder, with the project folder open.
    void openConnectedWindow() {
        window = std::make_unique<MainWindow>(AppState::create());
        window->show();
        window->activateWindow();
        // Qt matches shortcuts against the active window, so the key presses in the tests would do
        // nothing before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        AppState &model = window->state();
        model.setLocalFolder(QUrl::fromLocalFile(project));
        runTask(model.serverOperations().connectServer(savedConnection(work)));
        ASSERT_TRUE(model.session().isConnected()) << model.session().connectionState().message().toStdString();
    }
    // Opens the server file into a tab and puts the text before its first character.
    QUuid editServerTab(const QString &name, const QString &prefix) {
        // Returns a null id when the file did not open.
        AppState &model = window->state();
        runTask(model.treeOpening().openFile(RemoteFile{name, work + "/" + name, false, 0, {}}, false, true));
        const std::optional<OpenFile> tab = model.tabs().selectedFile();
        EXPECT_TRUE(tab && tab->name == name) << model.status().errorMessage().value_or("").toStdString();
        if (!tab) return {};
        // Nothing is replaced at position 0, so a later edit lands in front of an earlier one: "1"
        // and then "2" turn <p>a</p> into 21<p>a</p>. The saved text stays as it was, which leaves
        // the tab modified.
        model.tabs().document(tab->id)->edit(0, 0, prefix, TRVSavedText::stays);
        return tab->id;
    }
    // Compares the whole title, including a closing "…", and gives nullptr when no item has it.
    QAction *fileItem(const QString &title) const {
        for (QAction *action : window->menuBar()->findChild<QMenu *>("fileMenu")->actions())
            if (action->text() == title) return action;
        return nullptr;
    }

    std::unique_ptr<MainWindow> window;
};

TEST_P(MenuServerTest, ctrlSUploadsTheTab_andCtrlReturnPublishesEveryModifiedTab) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/a.html", "<p>a</p>");
    writeServerFile(work + "/b.html", "<p>b</p>");
    openConnectedWindow();
    editServerTab("a.html", "1");
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    // The key press only starts the upload, so the test waits for the server's file to change.
    ASSERT_TRUE(waitUntil([&] { return readFile(work + "/a.html") == "1<p>a</p>"; }));

    editServerTab("a.html", "2");
    editServerTab("b.html", "3");
    // b.html is the selected tab now and a.html lies behind it; both have to arrive.
    QTest::keyClick(window.get(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] {
        return readFile(work + "/a.html") == "21<p>a</p>" && readFile(work + "/b.html") == "3<p>b</p>";
    }, 15000));
}

TEST_P(MenuServerTest, putProjectAsksFirst_andPutsTheTreeOnlyAfterPutProject) {
    REQUIRE_TEST_SERVER();
    writeFile(project + "/index.html", "<h1>home</h1>");
    writeFile(project + "/css/site.css", "body {}");
    openConnectedWindow();
    QAction *put = fileItem("Put Project on Server…");
    ASSERT_NE(put, nullptr);
    ASSERT_TRUE(put->isEnabled());

    // Answer 1 cancels the question and answer 0 goes ahead.
    dialogs->alertAnswers = {1};
    put->trigger();
    // Lets posted work run first. Without this, a put that starts late would go unnoticed by the
    // check for index.html.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(dialogs->alerts.size(), 1);
    EXPECT_FALSE(QFile::exists(work + "/index.html")) << "Cancel starts nothing";

    dialogs->alertAnswers = {0};
    put->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return readFile(work + "/index.html") == "<h1>home</h1>" && readFile(work + "/css/site.css") == "body {}";
    }, 15000));

    // The command works in the background and reports its end through the status message, although
    // this test has staged no preview.
    fileItem("Clear PHP Preview Staging")->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return window->state().status().statusMessage() == std::optional<QString>("PHP preview staging cleared");
    }));
}

// Each row holds the name shown in the test's name, the environment variable with the server's
// port, and the protocol.
const TestServer kMenuServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

// GoogleTest takes letters, digits and underscores in these names and needs them to be unique
// within the suite.
std::string menuServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, MenuServerTest, ::testing::ValuesIn(kMenuServers), menuServerName);

} // namespace
