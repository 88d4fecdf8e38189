// Discovery over the application's fixed ports 51700-51719 (and the port in
// its preference). These tests hold the ports: CTest runs them one at a time.
#include "support/bridge_process.h"
#include "support/expected_texts.h"
#include "support/fixture_server.h"
#include "support/foreign_listener.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Stands for an application that is running but refuses automation: whatever the request, the
// answer is 403 with the forbidden code.
FixtureHandler forbiddenEverything() {
    return [](const FixtureRequest &) {
        return FixtureReply::json(403, {{"ok", false},
                                        {"error", QJsonObject{{"code", "forbidden"}, {"message", "Local automation is off."}}}});
    };
}

// A fixture on one port: the application (200) or one that refuses (403).
struct Listener {
    int port; // 0: the free port the preference names
    bool answers200;
};

struct DiscoveryCase {
    const char *name;
    std::vector<Listener> listeners;
    std::optional<int> preference; // 0: a free port outside the range
    std::optional<int> winner;     // the port that gets the call (0: the free port); none: the call fails
    QString failure;               // the tools/list error text when there is no winner; %1 = the port
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

// Starts the listeners of the case, lets the bridge discover among them, then checks which one got
// the tool call. The tools/list comes first, and its outcome decides whether the case goes on to a
// call.
TEST_P(Discovery, FindsTheFirstCandidateThatAnswers) {
    const DiscoveryCase &c = GetParam();
    std::vector<std::unique_ptr<FixtureServer>> servers;
    quint16 freePort = 0;
    for (const Listener &listener : c.listeners) {
        auto server = std::make_unique<FixtureServer>(listener.answers200 ? automationHandler() : forbiddenEverything());
        // The fixed ports may be in use by a real application, which would spoil the case, so a
        // failed listen ends the test with the port's number.
        ASSERT_TRUE(server->listen(static_cast<quint16>(listener.port)))
            << "port " << listener.port << " is taken on this machine";
        // With port 0 the system picks the port, so its number is known only after listen().
        if (listener.port == 0) freePort = server->port();
        servers.push_back(std::move(server));
    }
    BridgeProcess bridge;
    // Has to come after the loop above, which fills freePort.
    if (c.preference) writePreferencePort(bridge.configHome(), *c.preference == 0 ? freePort : *c.preference);
    ASSERT_TRUE(bridge.start());

    const auto list = bridge.call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    ASSERT_TRUE(list);
    if (!c.winner) {
        // The JSON-RPC code for an internal error; a failed list has no tool result to carry the
        // text.
        EXPECT_EQ(list->value("error")["code"].toInt(), -32603);
        EXPECT_EQ(list->value("error")["message"].toString(), c.failure);
        ASSERT_TRUE(bridge.finish());
        return;
    }
    ASSERT_TRUE(list->contains("result")) << list->value("error")["message"].toString().toStdString();
    const auto call = bridge.call(toolCall(2, "text"));
    ASSERT_TRUE(call);
    EXPECT_EQ(toolText(*call), "a/b text");
    ASSERT_TRUE(bridge.finish());

    const int winner = *c.winner == 0 ? freePort : *c.winner;
    // Probes and lists are GET requests, so counting POST singles out the tool call. In the first
    // case 51700 must see one and 51719 none.
    for (const auto &server : servers)
        EXPECT_EQ(server->countRequests("POST"), server->port() == winner ? 1 : 0) << "port " << server->port();
}

// The listeners start in the order written, which often differs from the probing order, so
// starting first gives no advantage. Preference 80 is below 1024 and is passed over for the range.
// A 403 at 51700 does not end the search, so 51719 still wins. When there are only refusals, the
// error names 51702, the first one probed, although 51705 was started before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    ::testing::Values(
        DiscoveryCase{"LowestPortOfTheRangeWins", {{51719, true}, {51700, true}}, std::nullopt, 51700, {}},
        DiscoveryCase{"PreferencePortBeforeTheRange", {{0, true}, {51700, true}}, 0, 0, {}},
        DiscoveryCase{"PreferenceInsideTheRangeComesFirst", {{51700, true}, {51710, true}}, 51710, 51710, {}},
        DiscoveryCase{"PrivilegedPreferenceIsNotUsed", {{51703, true}}, 80, 51703, {}},
        DiscoveryCase{"AnAnswerBeatsARefusal", {{51700, false}, {51719, true}}, std::nullopt, 51719, {}},
        DiscoveryCase{"OnlyRefusalsNameTheFirst", {{51705, false}, {51702, false}}, std::nullopt, std::nullopt,
                      rejectedText(51702)},
        DiscoveryCase{"NobodyAnswers", {}, std::nullopt, std::nullopt, unreachableText("ports 51700-51719")},
        DiscoveryCase{"NobodyAnswersWithAPreference", {}, 0, std::nullopt, unreachableText("ports 51700-51719")}),
    [](const auto &info) { return std::string(info.param.name); });

struct PreferenceLogCase {
    const char *name;
    std::optional<QJsonObject> stored; // nothing: no preferences file
    // Without the program's prefix and the line break, which the test adds.
    QByteArray line;
};

class PreferenceDiagnostics : public ::testing::TestWithParam<PreferenceLogCase> {};

// The client gets the same error text in each case, so the reason can be told only from the line
// on standard error.
TEST_P(PreferenceDiagnostics, SaysWhyThePreferenceIsNotProbed) {
    BridgeProcess bridge;
    bridge.setDebug();
    if (GetParam().stored) writePreferencePort(bridge.configHome(), *GetParam().stored);
    ASSERT_TRUE(bridge.start());
    const auto list = bridge.call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->value("error")["message"].toString(), unreachableText("ports 51700-51719"));
    ASSERT_TRUE(bridge.finish());
    const QByteArray err = bridge.standardError();
    // Searched for, as other debug lines may stand around it. The line break at the end keeps a
    // longer message from matching.
    EXPECT_TRUE(err.contains("corvallo-mcp: " + GetParam().line + '\n')) << err.toStdString();
}

// A missing file counts as absent, while 80 and the string "51700" count as unusable: the first is
// below 1024, the second has the wrong type tag even though its digits name a port of the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferenceDiagnostics,
    ::testing::Values(
        PreferenceLogCase{"NoPreference", std::nullopt,
                          "no trv.mcpServerPort preference visible from here: probing the known ports"},
        PreferenceLogCase{"PrivilegedPort", QJsonObject{{"type", "integer"}, {"value", 80}},
                          "trv.mcpServerPort preference is not a usable port"},
        PreferenceLogCase{"String", QJsonObject{{"type", "string"}, {"value", "51700"}},
                          "trv.mcpServerPort preference is not a usable port"}),
    [](const auto &info) { return std::string(info.param.name); });

// The first call makes the bridge settle on 51700. Once that port is closed, the second call has
// to succeed on 51703 without the client noticing the move.
TEST(DiscoveryMoves, ApplicationMovedWithinTheRangeIsFoundAgain) {
    auto first = std::make_unique<FixtureServer>();
    ASSERT_TRUE(first->listen(51700)) << "port 51700 is taken on this machine";
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.start());
    const auto before = bridge.call(toolCall(1, "text"));
    ASSERT_TRUE(before);
    EXPECT_EQ(toolText(*before), "a/b text");
    // Destroying the fixture frees 51700, so the bridge's next connection there finds nobody.
    first.reset();

    FixtureServer second;
    ASSERT_TRUE(second.listen(51703)) << "port 51703 is taken on this machine";
    const auto after = bridge.call(toolCall(2, "text"));
    ASSERT_TRUE(after);
    EXPECT_FALSE(toolIsError(*after)) << toolText(*after).toStdString();
    EXPECT_EQ(toolText(*after), "a/b text");
    ASSERT_TRUE(bridge.finish());
    // The attempt on the old port never reached this fixture, so the one POST is the repeated
    // call.
    EXPECT_EQ(second.countRequests("POST"), 1);
}

// After a first good call the application goes away for good. The second call comes back as a tool
// result marked as an error, and its text names the whole range, since the new search found
// nobody.
TEST(DiscoveryMoves, ApplicationGoneMakesTheCallUnreachable) {
    auto app = std::make_unique<FixtureServer>();
    ASSERT_TRUE(app->listen(51701)) << "port 51701 is taken on this machine";
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.start());
    ASSERT_TRUE(bridge.call(toolCall(1, "text")));
    app.reset();
    const auto after = bridge.call(toolCall(2, "text"));
    ASSERT_TRUE(after);
    EXPECT_TRUE(toolIsError(*after));
    EXPECT_EQ(toolText(*after), unreachableText("ports 51700-51719"));
    ASSERT_TRUE(bridge.finish());
}

// Another local user's process on a discovery port gets no byte: the bridge
// checks who holds the listening socket before it sends anything.
TEST(DiscoveryOwner, AnotherUsersListenerIsSkippedAndGetsNoByte) {
    if (!ForeignListener::canRun()) GTEST_SKIP() << "Runs only as root, which can start a listener as another user.";
    ForeignListener foreign(51701);
    ASSERT_TRUE(foreign.listening()) << "port 51701 is taken on this machine";
    FixtureServer app;
    // Higher than 51701, so probing in order meets the other user's listener before the
    // application.
    ASSERT_TRUE(app.listen(51706)) << "port 51706 is taken on this machine";
    BridgeProcess bridge;
    bridge.setDebug();
    ASSERT_TRUE(bridge.start());
    const auto list = bridge.call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->contains("result")) << list->value("error")["message"].toString().toStdString();
    const auto call = bridge.call(toolCall(2, "text", {{"password", "secret"}}));
    ASSERT_TRUE(call);
    EXPECT_EQ(toolText(*call), "a/b text");
    ASSERT_TRUE(bridge.finish());
    // Without this check, zero bytes received would also pass if the port had never been tried.
    EXPECT_GE(foreign.connections(), 1) << "the bridge did try the port";
    EXPECT_EQ(foreign.bytesReceived(), 0);
    // The call, password included, went to the application once.
    EXPECT_EQ(app.countRequests("POST"), 1);
    EXPECT_TRUE(bridge.standardError().contains("port 51701 is held by another user (uid 65534): skipped"))
        << bridge.standardError().toStdString();
}

// Named by TRV_MCP_PORT, another user's port is as good as nobody there.
TEST(DiscoveryOwner, AnotherUsersListenerOnTheEnvironmentPortIsUnreachable) {
    if (!ForeignListener::canRun()) GTEST_SKIP() << "Runs only as root, which can start a listener as another user.";
    ForeignListener foreign(51702);
    ASSERT_TRUE(foreign.listening()) << "port 51702 is taken on this machine";
    BridgeProcess bridge;
    // The environment names the one port to use, so no other candidate can take the call.
    bridge.setPort(51702);
    ASSERT_TRUE(bridge.start());
    const auto call = bridge.call(toolCall(1, "connections.setPassword", {{"password", "secret"}}));
    ASSERT_TRUE(call);
    EXPECT_TRUE(toolIsError(*call));
    EXPECT_EQ(toolText(*call), unreachableText("port 51702, from TRV_MCP_PORT"));
    ASSERT_TRUE(bridge.finish());
    // A connection was made, so the zero below means that the bridge held its bytes back after
    // connecting.
    EXPECT_GE(foreign.connections(), 1);
    EXPECT_EQ(foreign.bytesReceived(), 0);
}

} // namespace
