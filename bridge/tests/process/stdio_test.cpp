// The bridge's standard streams: framing, JSON-RPC errors, notifications,
// diagnostics, a closed output and the drain when input ends.
#include "support/bridge_process.h"
#include "support/fixture_server.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The condition is never true, so the wait runs to its full time limit. Use it where a test must
// let time pass rather than wait for an event.
void pause(std::chrono::milliseconds ms) {
    waitUntil([] { return false; }, ms);
}

// What one request should get back. A null id stands for an error reply to a line from which no id
// could be taken.
struct Reply {
    QJsonValue id;
    std::optional<int> errorCode; // nothing: a result
};

// The entries of writes are chunks of bytes, not lines: one may hold half a message, several
// messages or just blank lines. The replies must be complete, since their number is checked too,
// but their order is free.
struct FramingCase {
    const char *name;
    std::vector<QByteArray> writes; // written one after another, with a pause between
    std::vector<Reply> replies;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

// Output is examined after finish(), when the bridge has seen the end of its input; the case whose
// last line has no line feed depends on that end. Matching goes by id, and one response could
// satisfy two equal expectations, so keep the ids within a case distinct.
TEST_P(Framing, EveryLineGetsItsReply) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    for (const QByteArray &bytes : GetParam().writes) {
        bridge.write(bytes);
        // The gap lets the bridge read one chunk before the next is written. Without it the two
        // halves of a split message could join in the pipe and arrive as one piece.
        pause(30ms);
    }
    ASSERT_TRUE(bridge.finish());
    EXPECT_EQ(bridge.checkOutputIsJsonRpc(), QString());

    const QList<QJsonObject> responses = bridge.responses();
    // The exact count catches surplus replies, such as an answer to a blank line, which the search
    // by id below would not notice.
    ASSERT_EQ(responses.size(), static_cast<qsizetype>(GetParam().replies.size()));
    for (const Reply &expected : GetParam().replies) {
        const bool found = std::any_of(responses.begin(), responses.end(), [&](const QJsonObject &r) {
            // A reply without an id yields an undefined value, which differs from null, so an
            // expected null id must really be present in the reply.
            if (r.value("id") != expected.id) return false;
            if (expected.errorCode) return r.value("error")["code"].toInt() == *expected.errorCode;
            return r.contains("result");
        });
        // QJsonDocument takes an object or an array, not a bare value, so the id is wrapped in an
        // array to print it.
        EXPECT_TRUE(found) << "no reply for id " << QJsonDocument(QJsonArray{expected.id}).toJson().toStdString();
    }
}

// Leaves out the line ending, so that a case can add a line feed, CR LF or nothing.
QByteArray ping(int id) { return "{\"jsonrpc\":\"2.0\",\"id\":" + QByteArray::number(id) + ",\"method\":\"ping\"}"; }

// Ids run from 1 to n, the same range results(n) expects.
QByteArray manyPings(int n) {
    QByteArray bytes;
    for (int i = 1; i <= n; ++i) bytes += ping(i) + '\n';
    return bytes;
}

std::vector<Reply> results(int n) {
    std::vector<Reply> replies;
    for (int i = 1; i <= n; ++i) replies.push_back({i, std::nullopt});
    return replies;
}

// Spaces, tabs and carriage returns are JSON white space, so lines made of them get no reply. A
// form feed is not, so its line is a parse error with a null id, and the ping after it must still
// be answered. The 500 pings make 21,392 bytes in one write: 500 times 40 fixed bytes with the
// line feed, plus 1,392 digits of ids.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"TwoMessagesInOneWrite", {ping(1) + '\n' + ping(2) + '\n'}, results(2)},
        FramingCase{"OneMessageSplitAcrossWrites", {"{\"jsonrpc\":\"2.0\",\"id\":1,\"me", "thod\":\"ping\"}\n"}, results(1)},
        FramingCase{"LastLineWithoutLineFeed", {ping(1) + '\n' + ping(2)}, results(2)},
        FramingCase{"CrLf", {ping(1) + "\r\n" + ping(2) + "\r\n"}, results(2)},
        FramingCase{"BlankLinesGetNoReply", {"\n   \n\t\r\n\r\n", ping(1) + "\n\n"}, results(1)},
        FramingCase{"FormFeedLineIsAParseError", {"\f\n", ping(1) + '\n'}, {{QJsonValue::Null, -32700}, {1, std::nullopt}}},
        FramingCase{"FiveHundredLinesInOneWrite", {manyPings(500)}, results(500)}),
    [](const auto &info) { return std::string(info.param.name); });

// Holds three kinds of expectation. With replies false the bridge must stay silent and the
// remaining fields are unused; with code 0 the reply must carry a result and message is unused;
// any other code must match together with its exact message.
struct ErrorCase {
    const char *name;
    QByteArray line;
    bool replies;
    QJsonValue id;
    int code;
    QString message;
};

class JsonRpcErrors : public ::testing::TestWithParam<ErrorCase> {};

// Each case gets a bridge process of its own, so nothing an earlier line left behind can affect
// the outcome.
TEST_P(JsonRpcErrors, AnswerWithTheExactError) {
    const ErrorCase &c = GetParam();
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    bridge.write(c.line + '\n');
    ASSERT_TRUE(bridge.finish());
    EXPECT_EQ(bridge.checkOutputIsJsonRpc(), QString());

    const QList<QJsonObject> responses = bridge.responses();
    if (!c.replies) {
        EXPECT_TRUE(responses.isEmpty()) << bridge.outputLines().value(0).toStdString();
        return;
    }
    ASSERT_EQ(responses.size(), 1);
    const QJsonObject reply = responses.first();
    EXPECT_EQ(reply.value("id"), c.id);
    if (c.code == 0) {
        EXPECT_TRUE(reply.contains("result"));
        return;
    }
    EXPECT_EQ(reply.value("error")["code"].toInt(), c.code);
    EXPECT_EQ(reply.value("error")["message"].toString(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRpcErrors,
    ::testing::Values(
        ErrorCase{"NotJson", "{\"id\":1,", true, QJsonValue::Null, -32700, "Parse error: the message is not valid JSON."},
        ErrorCase{"BareNumber", "42", true, QJsonValue::Null, -32700, "Parse error: the message is not valid JSON."},
        ErrorCase{"BareString", "\"ping\"", true, QJsonValue::Null, -32700, "Parse error: the message is not valid JSON."},
        ErrorCase{"Batch", "[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", true, QJsonValue::Null, -32600,
                  "Invalid Request: expected a single JSON-RPC object per line."},
        ErrorCase{"NoMethod", "{\"jsonrpc\":\"2.0\",\"id\":7}", true, 7, -32600, "Invalid Request: \"method\" is missing."},
        ErrorCase{"MethodNotAString", "{\"id\":8,\"method\":5}", true, 8, -32600, "Invalid Request: \"method\" is missing."},
        ErrorCase{"NoMethodNoId", "{\"jsonrpc\":\"2.0\"}", false, {}, 0, {}},
        ErrorCase{"UnknownMethod", "{\"id\":9,\"method\":\"resources/list\"}", true, 9, -32601,
                  "Method not found: resources/list"},
        ErrorCase{"UnknownNotification", "{\"method\":\"resources/list\"}", false, {}, 0, {}},
        ErrorCase{"InitializedNotification", "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", false, {}, 0, {}},
        ErrorCase{"NotificationsPrefixWithId", "{\"id\":10,\"method\":\"notifications/cancelled\",\"params\":{}}", false, {}, 0, {}},
        ErrorCase{"InitializeNotification", "{\"method\":\"initialize\",\"params\":{}}", false, {}, 0, {}},
        ErrorCase{"PingNotification", "{\"method\":\"ping\"}", false, {}, 0, {}},
        ErrorCase{"ToolCallNotification", "{\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}", false, {}, 0, {}},
        ErrorCase{"EmptyToolName", "{\"id\":11,\"method\":\"tools/call\",\"params\":{\"name\":\"\"}}", true, 11, -32602,
                  "Invalid params: \"name\" is missing."},
        ErrorCase{"NoParams", "{\"id\":12,\"method\":\"tools/call\"}", true, 12, -32602, "Invalid params: \"name\" is missing."},
        ErrorCase{"UnknownTool", "{\"id\":13,\"method\":\"tools/call\",\"params\":{\"name\":\"no.such\"}}", true, 13, -32602,
                  "Unknown tool \"no.such\": There is no tool named \"no.such\"."},
        ErrorCase{"StringId", "{\"id\":\"abc\",\"method\":\"ping\"}", true, "abc", 0, {}},
        ErrorCase{"NullId", "{\"id\":null,\"method\":\"ping\"}", true, QJsonValue::Null, 0, {}},
        ErrorCase{"RepeatedId", "{\"id\":15,\"id\":16,\"method\":\"ping\"}", true, QJsonValue::Null, -32600,
                  "Invalid Request: the key \"id\" appears twice in one object."},
        ErrorCase{"RepeatedArgumentsSpelledTwoWays",
                  "{\"id\":17,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\",\"arguments\":{},\"\\u0061rguments\":{}}}",
                  true, QJsonValue::Null, -32600, "Invalid Request: the key \"arguments\" appears twice in one object."},
        ErrorCase{"SameKeyInTwoObjects", "{\"id\":18,\"method\":\"ping\",\"params\":{\"id\":1,\"x\":[{\"id\":2}]}}", true, 18, 0, {}},
        ErrorCase{"ParamsNotAnObject", "{\"id\":14,\"method\":\"tools/call\",\"params\":[\"echo\"]}", true, 14, -32602,
                  "Invalid params: \"name\" is missing."}),
    [](const auto &info) { return std::string(info.param.name); });

// Listening first and then closing yields a port number that was valid a moment ago and has no
// fixture behind it, so the bridge's request for the tool list fails.
TEST(Stdio, ToolsListWithTheAppDownIsAnInternalError) {
    FixtureServer gone;
    ASSERT_TRUE(gone.listen());
    const quint16 port = gone.port();
    gone.close();
    BridgeProcess bridge;
    bridge.setPort(port);
    ASSERT_TRUE(bridge.start());
    const auto reply = bridge.call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("error")["code"].toInt(), -32603);
    // Compares just the start of the message, so further advice may follow it. The port and the
    // variable it came from must both be named.
    EXPECT_TRUE(reply->value("error")["message"].toString().startsWith(
        QStringLiteral("Corvallo did not answer on 127.0.0.1 (port %1, from TRV_MCP_PORT).").arg(port)));
    ASSERT_TRUE(bridge.finish());
}

// An empty value leaves the variable alone, which is a different case from setting it to some
// text.
struct DebugCase {
    const char *name;
    std::optional<QString> value;
    bool debugLines;
};

class Diagnostics : public ::testing::TestWithParam<DebugCase> {};

// Runs the same three requests whatever the setting, waiting for each reply, so there is traffic
// to log and silence in the quiet cases means something.
TEST_P(Diagnostics, StandardErrorStaysQuietUnlessDebugIsExactlyOne) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    if (GetParam().value) bridge.setEnv("TRV_MCP_DEBUG", *GetParam().value);
    ASSERT_TRUE(bridge.start());
    ASSERT_TRUE(bridge.call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", QJsonObject{}}}));
    ASSERT_TRUE(bridge.call({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/list"}}));
    ASSERT_TRUE(bridge.call(toolCall(3, "echo", {{"path", "a/b"}})));
    ASSERT_TRUE(bridge.finish());
    EXPECT_EQ(bridge.checkOutputIsJsonRpc(), QString());

    const QByteArray err = bridge.standardError();
    if (!GetParam().debugLines) {
        EXPECT_EQ(err, QByteArray());
        return;
    }
    // Trimming drops the final line feed; otherwise split() would add an empty last entry, which
    // fails the prefix check.
    const QList<QByteArray> lines = err.trimmed().split('\n');
    for (const QByteArray &line : lines) EXPECT_TRUE(line.startsWith("corvallo-mcp: ")) << line.toStdString();
    // Compares a whole line, not a part, so nothing may follow the method name on it.
    EXPECT_TRUE(lines.contains(QString::fromUtf8("corvallo-mcp: \u2192 tools/call").toUtf8())) << err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, Diagnostics,
                         ::testing::Values(DebugCase{"Unset", std::nullopt, false},
                                           DebugCase{"True", QString("true"), false},
                                           DebugCase{"SpaceBeforeOne", QString(" 1"), false},
                                           DebugCase{"Zero", QString("0"), false},
                                           DebugCase{"One", QString("1"), true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Two requests give two replies that cannot be written. The first failure must neither end the
// process nor stop it from handling the next request.
TEST(Stdio, ClosedOutputIsLoggedAndTheBridgeCarriesOn) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    bridge.setEnv("LC_ALL", "C.UTF-8"); // the system's error texts in English
    bridge.breakOutput();
    ASSERT_TRUE(bridge.start());
    bridge.write(ping(1) + '\n');
    bridge.send(toolCall(2, "echo"));
    // The tool call still reaches the application after the first failed write.
    ASSERT_TRUE(waitUntil([&] { return app.countRequests("POST") == 1; }));
    ASSERT_TRUE(bridge.finish()); // status 0, not killed by SIGPIPE
    const QByteArray err = bridge.standardError();
    // One message for the ping and one for the tool call. The count is taken after finish(), when
    // both writes have been tried.
    EXPECT_EQ(err.count("corvallo-mcp: could not write to stdout: Broken pipe\n"), 2) << err.toStdString();
}

// On a non-blocking descriptor a read with no data fails with EAGAIN, whereas end of input returns
// zero bytes. The bridge has to tell the two apart.
TEST(Stdio, NonBlockingInputWithNothingYetIsNotTheEnd) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    bridge.makeInputNonBlocking();
    ASSERT_TRUE(bridge.start());
    // The bridge's first read finds no bytes and must wait for them.
    pause(300ms);
    // A bridge that mistook the empty read for the end of input would have exited during the
    // pause.
    EXPECT_EQ(bridge.process().state(), QProcess::Running);
    bridge.write(ping(1) + '\n');
    const auto reply = bridge.waitForResponse(1);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->contains("result"));
    ASSERT_TRUE(bridge.finish());
}

// Waiting until the application holds the call proves it is in flight before input closes. The
// bridge must then outlive its input until the answer is released and written.
TEST(Stdio, CallInFlightWhenInputEndsIsStillAnswered) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    bridge.send(toolCall(1, "respond", {{"mode", "hold"}}));
    ASSERT_TRUE(waitUntil([&] { return app.heldCount() == 1; }));
    bridge.closeInput();
    pause(300ms);
    EXPECT_EQ(bridge.process().state(), QProcess::Running);
    app.releaseHeld();
    ASSERT_TRUE(bridge.finish());
    ASSERT_EQ(bridge.responses().size(), 1);
    EXPECT_EQ(toolText(bridge.responses().first()), "released");
    EXPECT_FALSE(toolIsError(bridge.responses().first()));
}

// Call 1 is sent first but takes 800 ms, while call 2 is answered without that delay, so the
// expected order is 2, then 1. A client pairs replies by id, not by position.
TEST(Stdio, RepliesLeaveInTheOrderTheyAreReady) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    bridge.send(toolCall(1, "slow", {{"delayMs", 800}}));
    bridge.send(toolCall(2, "text"));
    // Waiting for the slower call means the faster one should be out as well by then.
    ASSERT_TRUE(bridge.waitForResponse(1));
    ASSERT_TRUE(bridge.finish());
    const QList<QJsonObject> responses = bridge.responses();
    ASSERT_EQ(responses.size(), 2);
    EXPECT_EQ(responses.at(0).value("id"), 2);
    EXPECT_EQ(toolText(responses.at(0)), "a/b text");
    EXPECT_EQ(responses.at(1).value("id"), 1);
    EXPECT_EQ(toolText(responses.at(1)), "slow");
}

// Of 30 calls, 24 reach the application and 6 have to wait inside the bridge until a connection is
// free.
TEST(Stdio, ManyCallsAtOnceUseAtMost24Connections) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    for (int id = 1; id <= 30; ++id) bridge.send(toolCall(id, "respond", {{"mode", "hold"}}));
    ASSERT_TRUE(waitUntil([&] { return app.heldCount() == 24; }));
    // Gives a 25th request time to show up, since reaching 24 does not by itself prove that the
    // number stops there.
    pause(200ms);
    EXPECT_EQ(app.heldCount(), 24);
    ASSERT_TRUE(waitUntil([&] {
        // Releasing belongs inside the polled condition: the first release frees the 24 held
        // calls, and the 6 that follow are held in their turn and need another.
        app.releaseHeld();
        return bridge.responses().size() == 30;
    }));
    ASSERT_TRUE(bridge.finish());
    // Exactly 30 requests means that no waiting call was dropped or sent twice.
    EXPECT_EQ(app.countRequests("POST"), 30);
    EXPECT_EQ(bridge.checkOutputIsJsonRpc(), QString());
}

} // namespace
