// A connection that belongs to one project never takes another project's
// files: opening another folder in the window ends it, and every upload
// through it is refused. Against vsftpd and sshd.
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "server_harness.h"
#include "state/project_lifecycle.h"
#include "state/server_operations.h"
#include "state/tree_opening.h"
#include "transfer/connection_config.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

namespace {

// Puts two projects in one window above a single server folder. B's pages have the same names as
// the files in A's folder, so an upload through the wrong connection would change A's content and
// show in serverFolder().
class OtherProjectConnectionTest : public ServerHarness {
protected:
    // Project A linked and open, its server folder holding its own page, and
    // the window connected to A's connection; then folder B opened in the
    // same window, with a page of its own.
    void openAThenB(bool connectionOfA = true) {
        // Passing false leaves out the owner, for a connection that belongs to no project.
        writeFile(project + "/index.html", "<h1>A</h1>");
        writeServerFile(work + "/index.html", "<h1>A live</h1>");
        writeServerFile(work + "/about.html", "<p>A about</p>");
        state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
        ASSERT_TRUE(state->activeProjectID());
        projectA = *state->activeProjectID();
        ConnectionConfig config = savedConnection(work);
        if (connectionOfA) state->session().assignConnection(config, projectA);
        // The config used for connecting has to say the same as the session's own assignment: A's
        // id, or no project at all.
        config.projectID = connectionOfA ? std::optional<QUuid>(projectA) : std::nullopt;
        runTask(state->serverOperations().connectServer(config));
        ASSERT_TRUE(state->session().isConnected()) << state->session().connectionState().message().toStdString();
        connectionA = config;

        other = makeFolder("other-site");
        writeFile(other + "/index.html", "<h1>B</h1>");
        writeFile(other + "/about.html", "<p>B about</p>");
        // This call is what sets off the end of A's connection. It returns before the disconnect
        // is done, so the tests wait for that themselves.
        state->lifecycle().openLocalFolder(QUrl::fromLocalFile(other));
        ASSERT_TRUE(state->activeProjectID());
        // Makes sure that B really counts as another project; otherwise there would be nothing to
        // refuse.
        ASSERT_NE(*state->activeProjectID(), projectA);
    }
    // A's server folder, file by file.
    std::map<QString, QByteArray> serverFolder() const {
        // Read from the disk and not over the connection, so it works after a disconnect too.
        // Hidden files are included, so a leftover upload under a hidden name would show as well.
        // Subfolders are not looked into.
        std::map<QString, QByteArray> files;
        for (const QString &name : QDir(work).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
            files[name] = readFile(work + "/" + name);
        return files;
    }
    // B's page open in a tab, edited.
    QUuid editBPage() {
        // Opens the local page and puts a comment at its start, which leaves the tab with
        // something to save. Every call adds one more comment in front. The result is a null id if
        // the page did not open.
        runTask(state->treeOpening().openFile(RemoteFile{"index.html", other + "/index.html", false, 0, {}}, true, true));
        const std::optional<OpenFile> tab = state->tabs().selectedFile();
        EXPECT_TRUE(tab && tab->source.url().toLocalFile() == other + "/index.html");
        if (!tab) return {};
        state->tabs().document(tab->id)->edit(0, 0, "<!-- B -->", TRVSavedText::stays);
        return tab->id;
    }

    QUuid projectA;
    // The config as it was connected, project id included, so that a test can connect with it a
    // second time.
    ConnectionConfig connectionA;
    QString other;
};

TEST_P(OtherProjectConnectionTest, openingAnotherProjectEndsTheConnectionOfTheFirstAndSaysWhy) {
    REQUIRE_TEST_SERVER();
    openAThenB();
    const QString said = QStringLiteral("Disconnected from %1: that connection belongs to another project.")
                             .arg(connectionA.name);
    // Waits for both, the connection gone and the reason shown, since the disconnect runs after
    // openLocalFolder() has returned.
    ASSERT_TRUE(waitUntil([&] { return !state->session().activeConnection() && state->status().statusMessage() == said; },
                          10000))
        << state->status().statusMessage().value_or("(none)").toStdString();
    EXPECT_FALSE(state->session().isConnected());

    // Upload and Publish All now save B's page and upload nothing.
    const std::map<QString, QByteArray> before = serverFolder();
    editBPage();
    // With no connection left the command still saves: the local page changes while the server
    // folder stays as it was.
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(readFile(other + "/index.html"), "<!-- B --><h1>B</h1>");
    EXPECT_EQ(serverFolder(), before);
    EXPECT_EQ(readFile(work + "/index.html"), "<h1>A live</h1>");
}

TEST_P(OtherProjectConnectionTest, noUploadGoesThroughTheConnectionOfAnotherProject) {
    REQUIRE_TEST_SERVER();
    openAThenB();
    ASSERT_TRUE(waitUntil([&] { return !state->session().activeConnection(); }, 10000));
    // A way around the disconnect: A's connection connected again while B is the project.
    runTask(state->serverOperations().connectServer(connectionA));
    ASSERT_TRUE(state->session().isConnected());
    ASSERT_EQ(state->session().activeConnection()->projectID, std::optional<QUuid>(projectA));
    // Without the refusal, B's pages would land in A's folder.
    ASSERT_EQ(state->badges().remotePathForLocal(other + "/index.html"), work + "/index.html");
    const std::map<QString, QByteArray> before = serverFolder();
    const QString refusedUpload = QStringLiteral("Saved index.html, but it wasn't uploaded: the connection %1 belongs "
                                                 "to another project. Connect to this project's server to upload it.")
                                      .arg(connectionA.name);

    struct Case {
        const char *name;
        // A function and not a started task, so the command begins when the loop calls it, after
        // the edit and the reset of the error message.
        std::function<QCoro::Task<>()> run;
        QString error;
    };
    // about.html is not open in a tab, and its message names the file that was to be put, not the
    // page being edited. The case below refers to this variable, which therefore has to outlive
    // the loop.
    RemoteFile page{"about.html", other + "/about.html", false, 0, {}};
    RemoteFile folder{QFileInfo(other).fileName(), other, true, 0, {}};
    const std::vector<Case> cases = {
        {"Upload", [&] { return state->publisher().saveAndUpload(); }, refusedUpload},
        {"Publish All", [&] { return state->publisher().publishChanges(); }, refusedUpload},
        {"Put a file", [&] { return state->publisher().put(page); },
         QStringLiteral("about.html wasn't put: the connection %1 belongs to another project. Connect to this "
                        "project's server to put it.")
             .arg(connectionA.name)},
        {"Put the project", [&] { return state->publisher().putProject(); },
         QStringLiteral("%1 wasn't put: the connection %2 belongs to another project. Connect to this project's "
                        "server to put it.")
             .arg(QFileInfo(other).fileName(), connectionA.name)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh edit gives each command unsaved text to deal with, and clearing the message
        // makes sure that the error checked below comes from this case and not from the one
        // before.
        editBPage();
        state->status().setErrorMessage(std::nullopt);
        runTask(c.run());
        EXPECT_EQ(state->status().errorMessage(), std::optional<QString>(c.error));
        EXPECT_EQ(serverFolder(), before);
    }
    // The user's edits were saved where they belong.
    EXPECT_TRUE(readFile(other + "/index.html").endsWith("<h1>B</h1>"));
    EXPECT_TRUE(readFile(other + "/index.html").startsWith("<!-- B -->"));
}

TEST_P(OtherProjectConnectionTest, aConnectionOfNoProjectStaysAndUploads) {
    REQUIRE_TEST_SERVER();
    openAThenB(false);
    // Nothing ends it: it is the window's, whichever project is open.
    QCoreApplication::processEvents();
    ASSERT_TRUE(state->session().isConnected());
    ASSERT_FALSE(state->session().activeConnection()->projectID);
    editBPage();
    runTask(state->publisher().saveAndUpload());
    EXPECT_FALSE(state->status().errorMessage()) << state->status().errorMessage()->toStdString();
    EXPECT_EQ(state->status().statusMessage(), QString("Saved and uploaded index.html"));
    // The same upload that is refused in the test above goes through here and replaces A's live
    // page, because the connection has no project of its own that could differ from the open one.
    EXPECT_EQ(readFile(work + "/index.html"), "<!-- B --><h1>B</h1>");
}

const TestServer kOwnedConnectionServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

std::string ownedConnectionServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

// Runs every test once for each row, under names such as
// Servers/OtherProjectConnectionTest.aConnectionOfNoProjectStaysAndUploads/sshd.
INSTANTIATE_TEST_SUITE_P(Servers, OtherProjectConnectionTest, ::testing::ValuesIn(kOwnedConnectionServers), ownedConnectionServerName);

} // namespace
