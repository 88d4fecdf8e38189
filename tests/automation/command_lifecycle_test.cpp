// Starting and stopping the automation server, its ports, clients and texts.

#include "automation/command_server.h"
#include "http_exchange.h"
#include "platform/preferences.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"

#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Each test gets an empty transfer log and a server that hasn't been started. The log is shared by
// the whole process and is cleared first, so tests can compare its full contents and count its
// lines.
class AutomationLifecycleTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        TransferLog::shared().setLines({});
        server = std::make_unique<TRVCommandServer>(&Preferences::standard());
    }
    void TearDown() override {
        server.reset();
        IsolatedTest::TearDown();
    }
    // Holds a port on 127.0.0.1 for the test; false when someone else holds it already.
    bool hold(quint16 port) {
        auto listener = std::make_unique<QTcpServer>();
        const bool ok = listener->listen(QHostAddress::LocalHost, port);
        // Kept even when listening failed. A port that was obtained stays taken until held is
        // cleared or the fixture is destroyed, as the socket closes with its listener.
        held.push_back(std::move(listener));
        return ok;
    }
    QStringList log() const { return TransferLog::shared().lines(); }

    std::unique_ptr<TRVCommandServer> server;
    std::vector<std::unique_ptr<QTcpServer>> held;
};

TEST_F(AutomationLifecycleTest, candidatePortsStartWithAUsablePreferredPort) {
    QList<quint16> fixed;
    // Twenty ports, tried in ascending order when no usable preference is set.
    for (quint16 p = 51700; p <= 51719; ++p) fixed.append(p);
    // 80, 0 and 70000 are ignored, while 1024 is accepted. 70000 must be judged before it is
    // narrowed, since cut to 16 bits it would pass as 4464. A preferred port inside the range
    // moves to the front and isn't repeated: 51705 is followed by 51700 to 51704, then by 51706 to
    // 51719, still twenty in all.
    const struct Case {
        std::optional<qint64> preferred;
        QList<quint16> expected;
    } cases[] = {
        {std::nullopt, fixed},
        {80, fixed},
        {0, fixed},
        {70000, fixed},
        {8080, QList<quint16>{8080} + fixed},
        {1024, QList<quint16>{1024} + fixed},
        {51719, QList<quint16>{51719} + fixed.mid(0, 19)},
        {51705, QList<quint16>{51705} + fixed.mid(0, 5) + fixed.mid(6)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preferred.value_or(-1));
        if (c.preferred) Preferences::standard().setInteger(TRVCommandServer::portKey, *c.preferred);
        else Preferences::standard().remove(TRVCommandServer::portKey);
        EXPECT_EQ(server->candidatePorts(), c.expected);
    }
}

TEST_F(AutomationLifecycleTest, aTakenPortMovesTheStartOn_andTheBoundPortBecomesThePreference) {
    // With no preference stored, the start tries 51700 first. Holding it forces the move to 51701,
    // which must itself be free on the machine running the test.
    ASSERT_TRUE(hold(51700)) << "51700 is held by another program";
    server->start();
    ASSERT_EQ(server->activePort(), quint16(51701)) << server->lastError().value_or("").toStdString();
    EXPECT_EQ(server->lastError(), std::nullopt);
    EXPECT_EQ(Preferences::standard().integerValue(TRVCommandServer::portKey), 51701);
    // The bridge reads the typed form from the preferences file, once it is saved.
    Preferences::standard().flush();
    QFile file(Preferences::standard().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Parses the file directly instead of asking Preferences, because the type stored beside the
    // value matters to a reader outside this process.
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object()["values"].toObject()["trv.mcpServerPort"].toObject(),
              QJsonObject({{"type", "integer"}, {"value", 51701}}));
    EXPECT_EQ(log(), QStringList{"Command server listening on 127.0.0.1:51701"});

    // Starting while on changes nothing.
    server->start();
    EXPECT_EQ(server->activePort(), quint16(51701));
    EXPECT_EQ(log().size(), 1);

    server->stop();
    EXPECT_EQ(server->activePort(), std::nullopt);
    EXPECT_EQ(log().last(), "Command server stopped");
    // Stopping while off writes nothing.
    server->stop();
    EXPECT_EQ(log().size(), 2);
    // The port is free again.
    EXPECT_TRUE(hold(51701));
}

TEST_F(AutomationLifecycleTest, noFreePortNamesTheFixedRangeWhateverThePreferredPort) {
    // A preferred port outside the range makes 21 candidates, yet the error names only the fixed
    // range.
    Preferences::standard().setInteger(TRVCommandServer::portKey, 8080);
    for (quint16 p = 51700; p <= 51719; ++p) ASSERT_TRUE(hold(p)) << p << " is held by another program";
    hold(8080); // held by us or by someone else: taken either way
    server->start();
    const QString text = "No free port between 51700 and 51719.";
    EXPECT_EQ(server->activePort(), std::nullopt);
    EXPECT_EQ(server->lastError(), text);
    EXPECT_EQ(log(), QStringList{"✗ command server: " + text});
    // A failed start passes through stop: it is off, and no stop line follows.
    server->stop();
    // Still only the failure line: had the failed start left the server half on, stopping would
    // have added a second.
    EXPECT_EQ(log().size(), 1);
    // The error stays until the next start begins.
    EXPECT_EQ(server->lastError(), text);
    // Destroying the listeners frees their ports. Another program may still hold 8080, so the next
    // check asks only that some port was bound.
    held.clear();
    server->start();
    EXPECT_TRUE(server->activePort().has_value());
    EXPECT_EQ(server->lastError(), std::nullopt);
}

TEST_F(AutomationLifecycleTest, startIfEnabledFollowsThePreference) {
    // A port found free at run time, stored as the preference so that the bound port can be
    // compared exactly at the end.
    const quint16 port = freeLocalPort();
    Preferences::standard().setInteger(TRVCommandServer::portKey, port);
    server->startIfEnabled();
    // Lets any start that was queued take place, so that the missing port below shows the
    // preference was respected and not merely that the check came too soon.
    runPostedWork();
    EXPECT_EQ(server->activePort(), std::nullopt);
    Preferences::standard().setBool(TRVCommandServer::enabledKey, true);
    server->startIfEnabled();
    EXPECT_EQ(server->activePort(), std::nullopt); // it returns at once
    // The start itself happens later, from the event loop, which has to run before a port appears.
    ASSERT_TRUE(waitUntil([&] { return server->activePort().has_value(); }));
    EXPECT_EQ(server->activePort(), port);
}

TEST(AutomationClientNames, areCutTo80UserPerceivedCharacters) {
    // A family emoji is one character made of seven code points.
    const QString family = QString::fromUtf8("👨‍👩‍👧‍👦");
    QString hundred;
    // Each round adds two characters, so 50 rounds make 100 and the 40 below make exactly the 80
    // that should remain. Cutting at 80 QChars instead would end inside the seventh family and
    // break the emoji apart.
    for (int i = 0; i < 50; ++i) hundred += family + QStringLiteral("é");
    QString eighty;
    for (int i = 0; i < 40; ++i) eighty += family + QStringLiteral("é");
    EXPECT_EQ(TRVCommandServer::clientName(hundred), eighty);
    EXPECT_EQ(TRVCommandServer::clientName(QString(100, u'a')), QString(80, u'a'));
    EXPECT_EQ(TRVCommandServer::clientName(QStringLiteral("claude")), "claude");
    // An empty name and an absent one both fall back to the same default.
    EXPECT_EQ(TRVCommandServer::clientName(QString()), "MCP client");
    EXPECT_EQ(TRVCommandServer::clientName(std::nullopt), "MCP client");
}

class AutomationClientsSeenTest : public IsolatedTest {};

TEST_F(AutomationClientsSeenTest, theWindowIncludesItsEdge_andNewestComesFirst) {
    TRVCommandServer server(&Preferences::standard());
    const quint16 port = freeLocalPort();
    Preferences::standard().setInteger(TRVCommandServer::portKey, port);
    server.start();
    ASSERT_TRUE(server.activePort());
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    // The server's clock reads this variable by reference, so moving it on between requests
    // decides when each client counts as seen, without any real waiting.
    QDateTime now = start;
    server.setClock([&] { return now; });
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp/tools").arg(port);
    for (const char *name : {"old", "edge", "fresh"}) {
        // The request has to finish before the clock advances, or the client would be recorded a
        // second late. The header carries the name that the list shows.
        curl(automationHeaders(server.runToken()) + QStringList{"-H", QStringLiteral("X-TRV-MCP-Client: %1").arg(name), url});
        now = now.addSecs(1);
    }
    // old at +0, edge at +1, fresh at +2; now at +121.
    const QDateTime later = start.addSecs(121);
    // At +121 the ages are 121 for old, 120 for edge and 119 for fresh. A window of 120 seconds
    // includes an age of exactly 120 and leaves out only old.
    EXPECT_EQ(server.clientsSeenList(later, 120), QStringList({"fresh", "edge"}));
    // The previous call left out "old" but didn't forget it: one more second of window brings it
    // back.
    EXPECT_EQ(server.clientsSeenList(later, 121), QStringList({"fresh", "edge", "old"}));
    EXPECT_EQ(server.clientsSeenList(start.addSecs(2), 120), QStringList({"fresh", "edge", "old"}));
}

TEST_F(AutomationClientsSeenTest, theBridgeIsFoundBesideTheProgramOnlyWhenExecutable) {
    const QString folder = makeFolder("bin");
    EXPECT_EQ(TRVCommandServer::bridgeExecutablePath(folder), std::nullopt);
    QFile bridge(folder + "/corvallo-mcp");
    ASSERT_TRUE(bridge.open(QIODevice::WriteOnly));
    bridge.close();
    // The file exists now, but a newly created file has no execute permission, so finding it by
    // name isn't enough.
    EXPECT_EQ(TRVCommandServer::bridgeExecutablePath(folder), std::nullopt);
    bridge.setPermissions(bridge.permissions() | QFileDevice::ExeOwner);
    EXPECT_EQ(TRVCommandServer::bridgeExecutablePath(folder), folder + "/corvallo-mcp");
    // A folder of that name is no program.
    const QString other = makeFolder("other");
    // Directories normally carry execute permission too, so a check of that permission alone would
    // accept this one.
    makeFolder("other/corvallo-mcp");
    EXPECT_EQ(TRVCommandServer::bridgeExecutablePath(other), std::nullopt);
}

TEST(AutomationConfigSnippet, isSevenLinesOfJsonCarryingThePathEscaped) {
    // The quotes and the backslash would end or corrupt a JSON string if the path were pasted in
    // unescaped.
    const QString path = QStringLiteral(R"(/home/a "quoted" \ folder/corvallo-mcp)");
    const QString text = TRVCommandServer::mcpConfigSnippet(path);
    // Six line breaks separate seven lines; the last has none after it.
    EXPECT_EQ(text.count(u'\n'), 6);
    EXPECT_FALSE(text.endsWith(u'\n'));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    // Reading the path back through a parser proves the escaping without fixing how it is written.
    EXPECT_EQ(doc.object()["mcpServers"].toObject()["corvallo"].toObject()["command"].toString(), path);

    // Pins the exact layout, including the two-space indent, which the parsed comparison above
    // can't see.
    EXPECT_EQ(TRVCommandServer::mcpConfigSnippet(QStringLiteral("/usr/bin/corvallo-mcp")),
              "{\n  \"mcpServers\": {\n    \"corvallo\": {\n      \"command\": \"/usr/bin/corvallo-mcp\"\n"
              "    }\n  }\n}");
    // Without a path the snippet keeps its shape and shows a placeholder for the user to replace.
    EXPECT_TRUE(TRVCommandServer::mcpConfigSnippet(std::nullopt).contains("\"command\": \"<path to corvallo-mcp>\""));
}

} // namespace
