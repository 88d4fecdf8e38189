// Closing a connection's project window against vsftpd and sshd.
#include "server_harness.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"

#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "platform/json_coding.h"
#include "support/project_windows.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "workspace/tabs.h"

#include <QPointer>

#include <vector>

namespace {

// The real client, counting the logouts the server answered.
class LogoutCountingClient : public RecordingClient {
public:
    using RecordingClient::RecordingClient;
    QCoro::Task<> disconnect() override {
        co_await RecordingClient::disconnect();
        ++logouts;
    }
    int logouts = 0;
};

class ProjectWindowServerTest : public ServerHarness {
protected:
    void TearDown() override {
        // A window a failed test left open goes without its edits.
        closeProjectWindowsDroppingEdits(*dialogs);
        ServerHarness::TearDown();
    }
};

TEST_P(ProjectWindowServerTest, closingAConnectionsWindowAsksForItsEdits_savesThemOnRequest_andLogsOut) {
    REQUIRE_TEST_SERVER();
    writeServerFile(work + "/page.html", "<p>page</p>");
    writeFile(project + "/notes.css", "body {}");
    const ConnectionConfig config = savedConnection(work);
    const QString key = "c:" + json::uuidText(config.id);

    // The new window takes the calling window's client factory: the real
    // client of the protocol, wrapped.
    MainWindow caller(AppState::create());
    std::vector<std::shared_ptr<LogoutCountingClient>> clients;
    caller.state().session().transferClientFactory = [&clients](TransferProtocol protocol) -> FileTransferClientPtr {
        FileTransferClientPtr inner;
        if (protocol == TransferProtocol::sftp) inner = std::make_shared<SFTPClient>();
        else inner = std::make_shared<FTPClient>();
        clients.push_back(std::make_shared<LogoutCountingClient>(inner));
        return clients.back();
    };
    caller.state().lifecycle().openSiteInNewWindow(key);
    QPointer<MainWindow> window = TRVProjectWindowController::shared().window(key);
    ASSERT_TRUE(window);
    AppState &model = window->state();
    ASSERT_TRUE(waitUntil([&] { return model.session().isConnected(); }, 15000))
        << model.session().connectionState().message().toStdString();
    model.setLocalFolder(QUrl::fromLocalFile(project));

    // A server tab and a local tab, both edited.
    runTask(model.treeOpening().openFile(RemoteFile{"page.html", work + "/page.html", false, 0, {}}, false, true));
    const std::optional<OpenFile> serverTab = model.tabs().selectedFile();
    ASSERT_TRUE(serverTab && serverTab->name == "page.html") << model.status().errorMessage().value_or("").toStdString();
    ASSERT_TRUE(serverTab->mirrorURL);
    const QString copy = serverTab->mirrorURL->toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(copy)) << "the server file has a local copy while it is open";
    model.tabs().document(serverTab->id)->edit(0, 0, "<!-- edited -->", TRVSavedText::stays);
    RemoteFile local;
    local.name = "notes.css";
    local.path = project + "/notes.css";
    runTask(model.treeOpening().openFile(local, true, true));
    const std::optional<OpenFile> localTab = model.tabs().selectedFile();
    ASSERT_TRUE(localTab && localTab->name == "notes.css");
    model.tabs().document(localTab->id)->edit(0, 0, "/* edited */ ", TRVSavedText::stays);

    const std::set<quint64> sockets = serverSideOfConnections(port);
    ASSERT_FALSE(holdersOf(sockets).isEmpty()) << "the server runs a session for the window";

    // Cancel: nothing changes, the session stays.
    dialogs->alertAnswers = {1};
    window->close();
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.first().message, "Do you want to save the changes you made in this project?");
    ASSERT_TRUE(window && window->isVisible());
    EXPECT_TRUE(model.session().isConnected());
    EXPECT_TRUE(model.tabs().hasUnsavedTabs());
    EXPECT_EQ(readFile(work + "/page.html"), "<p>page</p>");

    // Save: both files are written, then the window closes without asking again.
    // The local tab stays selected: the server tab's upload selects it for a while.
    std::weak_ptr<AppState> weak = window->sharedState();
    // The selection the tabs had when the window closed (its teardown clears it).
    std::optional<QUuid> lastSelected = model.tabs().selectedFileID();
    QObject::connect(&model.tabs(), &Tabs::selectedFileIDChanged, window, [&] {
        if (const std::optional<QUuid> id = model.tabs().selectedFileID()) lastSelected = id;
    });
    dialogs->alerts.clear();
    dialogs->alertAnswers = {0};
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !window || !window->isVisible(); }, 15000))
        << model.status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(dialogs->alerts.size(), 1) << "one question, no error";
    EXPECT_EQ(readFile(work + "/page.html"), "<!-- edited --><p>page</p>");
    EXPECT_EQ(readFile(project + "/notes.css"), "/* edited */ body {}");
    EXPECT_EQ(lastSelected, localTab->id) << "the save keeps the selected tab";
    EXPECT_FALSE(TRVProjectWindowController::shared().hasWindow(key));

    // The logout holds the model until the server has answered it.
    ASSERT_TRUE(waitUntil([&] { return weak.expired(); }, 15000)) << "the session never ended";
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients.front()->logouts, 1) << "the server answered the logout";
    EXPECT_TRUE(waitUntil([&] { return holdersOf(sockets).isEmpty(); }, 10000)) << "the server's session process ended";
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the server file's local copy is removed";
    EXPECT_EQ(TRVTransferRegistry::shared().runningCount(), 0);
}

const TestServer kWindowServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

std::string windowServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Servers, ProjectWindowServerTest, ::testing::ValuesIn(kWindowServers), windowServerName);

} // namespace
