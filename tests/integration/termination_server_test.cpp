// The termination path against the real vsftpd of scripts/services.d.
#include "app/windows/termination.h"
#include "preview/php_preview_staging.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "transfer/ftp_client.h"
#include "workspace/work_folders.h"

#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

class TerminationServerTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        resetWorkFoldersForTesting();
    }
    void TearDown() override {
        // Disconnects while the model still exists; client is null if the test ended before making
        // one.
        if (client) runTask(client->disconnect());
        state.reset();
        IsolatedTest::TearDown();
    }
    std::shared_ptr<FTPClient> client;
    std::unique_ptr<AppState> state;
};

} // namespace

TEST_F(TerminationServerTest, theStagingFolderIsGoneFromTheServerWhenThePathFinishes) {
    // The macro declares port and user, which the connection settings below take their values
    // from.
    CORVALLO_REQUIRE_SERVICE(port, "CORVALLO_TEST_VSFTPD_PORT");
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = "vsftpd";
    config.host = "127.0.0.1";
    config.port = port.toInt();
    config.username = user;
    config.remotePath = "/";
    config.proto = TransferProtocol::ftp;
    config.passive = true;
    client = std::make_shared<FTPClient>();
    runTask(client->connect(config, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));

    const QString name = "trv-preview-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString folder = home + "/" + name;
    runTask(client->makeDirectory(folder));
    // A folder that holds a file can't be removed over FTP in one step, so the cleanup has to
    // empty sub before it can delete the staging folder.
    runTask(client->makeDirectory(folder + "/sub"));
    runTask(client->upload("<?php echo 1;", folder + "/index.php"));
    runTask(client->upload("<?php echo 2;", folder + "/sub/b.php"));

    state = std::make_unique<AppState>();
    state->session().setClient(client);
    // Together these name the folder made above, as if a preview had put it there; without them
    // the model wouldn't know what to remove.
    state->phpStaging().setDocRoot(home);
    state->phpStaging().setFolderName(name);

    TRVTermination termination;
    termination.windowSteps = [&] { runWindowTerminationSteps(*state); };
    // Connected before run(), so a finished signal sent from inside run() is counted too.
    QSignalSpy finished(&termination, &TRVTermination::finished);
    termination.run();
    ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }, 10000));
    // The same client asks for the listing, so the path must leave this connection open when it
    // finishes.
    const RemoteFileList entries = runTask(client->list(home));
    for (const RemoteFile &entry : entries) EXPECT_NE(entry.name, name) << "the staging folder is gone";
}
