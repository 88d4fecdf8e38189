// The real Claude Code command-line tool (installed from the npm registry at
// the version tests/claude_code/npm pins): registering the bridge, and the
// whole chain from a claude session through corvallo-mcp to the server.

#include "app/automation/automation_pane.h"
#include "automation/claude_code_registration.h"
#include "automation/command_server.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTcpServer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace {

using Status = TRVClaudeCodeRegistration::Status;

const QString awkwardBridge = QStringLiteral("/opt/my apps/it's \"corvallo\" $HOME/corvallo-mcp");

QString realClaude() { return testSourceDir() + "/tests/claude_code/npm/node_modules/.bin/claude"; }

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The entry claude keeps for the label in ~/.claude.json, or an empty object.
QJsonObject claudeEntry() {
    const QJsonObject config =
        QJsonDocument::fromJson(readAll(qEnvironmentVariable("HOME") + "/.claude.json")).object();
    return config.value("mcpServers").toObject().value(TRVClaudeCodeRegistration::serverLabel).toObject();
}

class RealClaudeTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_TRUE(QFileInfo(realClaude()).isExecutable())
            << "Claude Code is not installed; the claude_code_install test installs it with npm.";
        // Only the folder with claude is on the PATH, as a user's would be.
        bin = makeFolder("bin");
        ASSERT_TRUE(QFile::link(realClaude(), bin + "/claude"));
        path = std::make_unique<ScopedEnv>("PATH", pathWith(bin));
        Preferences::standard().setInteger(TRVCommandServer::portKey, freePort());
        server = std::make_unique<TRVCommandServer>(&Preferences::standard());
    }
    void TearDown() override {
        pane.reset();
        server.reset();
        path.reset();
        IsolatedTest::TearDown();
    }
    AutomationPane &makePane(const QString &bridge) {
        pane = std::make_unique<AutomationPane>(*server, &Preferences::standard());
        pane->setBridgeLocator([bridge] { return std::optional<QString>(bridge); });
        pane->setRefreshOnShow(true);
        pane->show();
        EXPECT_TRUE(waitUntil([&] { return pane->claude().status() != Status::unknown && !pane->claude().isBusy(); },
                              30000));
        return *pane;
    }

    // Claude Code runs offline: no update check, no telemetry.
    ScopedEnv noUpdates{"DISABLE_AUTOUPDATER", "1"};
    ScopedEnv quiet{"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"};
    QString bin;
    std::unique_ptr<ScopedEnv> path;
    std::unique_ptr<TRVCommandServer> server;
    std::unique_ptr<AutomationPane> pane;
};

TEST_F(RealClaudeTest, registerKeepsTheAwkwardPath_removeDropsIt_andASecondRemoveFails) {
    TRVClaudeCodeRegistration claude;
    runTask(claude.refresh());
    ASSERT_EQ(claude.status(), Status::notRegistered) << claude.message().value_or("").toStdString();

    runTask(claude.run(TRVClaudeCodeRegistration::registerArguments(awkwardBridge),
                       QString::fromLatin1(TRVClaudeCodeRegistration::registeredText)));
    EXPECT_EQ(claude.status(), Status::registered);
    EXPECT_EQ(claude.message(), "Registered in Claude Code. Start a new Claude Code session to use it.");
    EXPECT_EQ(claudeEntry().value("command").toString(), awkwardBridge);
    EXPECT_EQ(claudeEntry().value("args").toArray(), QJsonArray());

    runTask(claude.remove());
    EXPECT_EQ(claude.status(), Status::notRegistered);
    EXPECT_EQ(claude.message(), "Removed from Claude Code.");
    EXPECT_TRUE(claudeEntry().isEmpty());

    runTask(claude.remove());
    ASSERT_TRUE(claude.message());
    EXPECT_TRUE(claude.message()->startsWith("claude exited with status 1: ")) << claude.message()->toStdString();
    EXPECT_TRUE(claude.message()->contains("corvallo")) << claude.message()->toStdString();
    EXPECT_EQ(claude.status(), Status::notRegistered);
}

TEST_F(RealClaudeTest, thePanesCopiedCommandLineRegistersTheSamePath) {
    makePane(awkwardBridge);
    ASSERT_EQ(pane->claude().status(), Status::notRegistered);
    QGuiApplication::clipboard()->clear();
    pane->findChild<QPushButton *>("copy.command")->click();
    const QString line = QGuiApplication::clipboard()->text();
    ASSERT_FALSE(line.isEmpty());

    QProcess bash;
    bash.setWorkingDirectory(makeFolder("terminal"));
    bash.start("bash", {"-c", line});
    ASSERT_TRUE(bash.waitForFinished(60000));
    EXPECT_EQ(bash.exitCode(), 0) << bash.readAll().toStdString();
    EXPECT_EQ(claudeEntry().value("command").toString(), awkwardBridge);

    runTask(pane->claude().refresh());
    EXPECT_EQ(pane->claude().status(), Status::registered);
}

TEST_F(RealClaudeTest, claudeOnlyInLocalBinIsFoundThroughDebiansProfile_andMissingWithoutIt) {
    const QString home = qEnvironmentVariable("HOME");
    ASSERT_TRUE(QDir().mkpath(home + "/.local/bin"));
    ASSERT_TRUE(QFile::copy("/etc/skel/.profile", home + "/.profile"));
    ASSERT_TRUE(QFile::link(realClaude(), home + "/.local/bin/claude"));
    ScopedEnv noClaude("PATH", "/usr/bin:/bin");

    TRVClaudeCodeRegistration claude;
    runTask(claude.refresh());
    EXPECT_EQ(claude.status(), Status::notRegistered);
    runTask(claude.run(TRVClaudeCodeRegistration::registerArguments("/usr/bin/corvallo-mcp"), "registered"));
    EXPECT_EQ(claude.status(), Status::registered);
    EXPECT_EQ(claudeEntry().value("command").toString(), "/usr/bin/corvallo-mcp");

    ASSERT_TRUE(QFile::remove(home + "/.local/bin/claude"));
    runTask(claude.refresh());
    EXPECT_EQ(claude.status(), Status::claudeMissing);
}

// A claude session asks, through a stand-in Messages API, for a tool of the
// bridge the pane registered; the answer comes from this process's server.
TEST_F(RealClaudeTest, aClaudeSessionCallsACorvalloToolThroughTheRegisteredBridge) {
    const QString node = QStandardPaths::findExecutable("node");
    ASSERT_FALSE(node.isEmpty()) << "node is not installed; scripts/install-deps installs it.";
    const QString bridge = QDir(testBinaryDir()).filePath("src/corvallo-mcp");
    ASSERT_TRUE(QFileInfo(bridge).isExecutable()) << bridge.toStdString();

    auto state = AppState::create();
    server->setMainState(state.get());
    const QString project = makeFolder("site");
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));

    makePane(bridge);
    pane->findChild<QCheckBox *>()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return server->activePort().has_value(); }));
    QPushButton *registerButton = pane->findChild<QPushButton *>("registerButton");
    ASSERT_TRUE(registerButton && registerButton->isVisible() && registerButton->isEnabled());
    registerButton->click();
    ASSERT_TRUE(waitUntil([&] { return pane->claude().status() == Status::registered && !pane->claude().isBusy(); },
                          60000))
        << pane->claude().message().value_or("").toStdString();
    EXPECT_EQ(claudeEntry().value("command").toString(), bridge);

    const QString tool = QStringLiteral("mcp__corvallo__connections_disconnect");
    const QString log = root() + "/messages-api.jsonl";
    QProcess api;
    api.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    api.start(node, {testSourceDir() + "/tests/claude_code/fake_messages_api.mjs", log, tool});
    ASSERT_TRUE(waitUntil([&] { return api.canReadLine(); }, 20000));
    const int apiPort = api.readLine().trimmed().toInt();
    ASSERT_GT(apiPort, 0);

    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ANTHROPIC_BASE_URL", QStringLiteral("http://127.0.0.1:%1").arg(apiPort));
    environment.insert("ANTHROPIC_API_KEY", "sk-ant-test-not-a-key");
    environment.insert("ENABLE_TOOL_SEARCH", "false");
    environment.insert("TRV_MCP_PORT", QString::number(*server->activePort()));
    session.setProcessEnvironment(environment);
    session.setWorkingDirectory(makeFolder("session"));
    session.setStandardInputFile(QProcess::nullDevice());
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(realClaude(), {"-p", "Disconnect from the server.", "--allowedTools", tool});
    // The server answers the bridge on this thread, so wait with the event loop running.
    ASSERT_TRUE(waitUntil([&] { return session.state() == QProcess::NotRunning; }, 120000));
    const QByteArray output = session.readAll();
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    api.kill();
    api.waitForFinished();

    // The turn after the tool_use carries the server's answer.
    std::optional<QJsonObject> answer;
    for (const QByteArray &line : readAll(log).split('\n')) {
        const QJsonArray messages = QJsonDocument::fromJson(line).object().value("body").toObject().value("messages").toArray();
        for (const QJsonValue &message : messages) {
            for (const QJsonValue &block : message.toObject().value("content").toArray()) {
                const QJsonObject b = block.toObject();
                if (b.value("type") != "tool_result" || b.value("tool_use_id") != "toolu_corvallo_1") continue;
                for (const QJsonValue &part : b.value("content").toArray())
                    answer = QJsonDocument::fromJson(part.toObject().value("text").toString().toUtf8()).object();
            }
        }
    }
    ASSERT_TRUE(answer) << output.toStdString();
    EXPECT_EQ(*answer, QJsonObject({{"connected", false}}));

    // The clients line names the label the session's bridge sent.
    const QStringList clients = server->clientsSeenList(QDateTime::currentDateTime(), 120);
    ASSERT_EQ(clients.size(), 1);
    EXPECT_TRUE(clients.first().contains("claude", Qt::CaseInsensitive)) << clients.first().toStdString();
    pane->redraw();
    EXPECT_EQ(pane->findChild<QLabel *>("clientsLine")->text(), "Clients: " + clients.first());
    pane.reset();
    server->setMainState(nullptr);
}

} // namespace
