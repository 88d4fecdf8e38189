// The bridge talking to a fixture that speaks the application's automation
// wire: headers, answers, failures, time-outs, retries and the port from
// TRV_MCP_PORT or the preference.
#include "support/bridge_process.h"
#include "support/expected_texts.h"
#include "support/fixture_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Takes a free port and gives it up again, so a connection to it is refused as long as nothing
// else binds it in the meantime. 0 means that no port could be had.
quint16 closedPort() {
    FixtureServer gone;
    if (!gone.listen()) return 0;
    const quint16 port = gone.port();
    gone.close();
    return port;
}

QJsonObject initialize(int id, const QJsonObject &clientInfo) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "initialize"},
            {"params", QJsonObject{{"protocolVersion", "2025-06-18"}, {"clientInfo", clientInfo}}}};
}

QJsonObject toolsList(int id) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}; }

// One session sends eight requests and a notification, yet the fixture sees five HTTP requests:
// calls 1, 5, 7 and 8 and the list 3. The bridge answers initialize by itself, so its effect shows
// only in the label header of the requests that follow.
TEST(Automation, RequestsCarryTheHandshakeAndTheClientLabel) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());

    ASSERT_TRUE(bridge.call(toolCall(1, "echo")));
    ASSERT_TRUE(bridge.call(initialize(2, {{"name", QString::fromUtf8("Cl\u00e4ude \U0001F916 Code")}, {"version", "2.1"}})));
    ASSERT_TRUE(bridge.call(toolsList(3)));
    ASSERT_TRUE(bridge.call(initialize(4, {{"name", ""}})));
    ASSERT_TRUE(bridge.call(toolCall(5, "echo")));
    ASSERT_TRUE(bridge.call(initialize(6, {{"name", QString::fromUtf8("\U0001F916")}})));
    ASSERT_TRUE(bridge.call(toolCall(7, "echo")));
    // An initialize sent as a notification changes nothing.
    bridge.send({{"jsonrpc", "2.0"}, {"method", "initialize"},
                 {"params", QJsonObject{{"clientInfo", QJsonObject{{"name", "notified"}}}}}});
    ASSERT_TRUE(bridge.call(toolCall(8, "echo")));
    ASSERT_TRUE(bridge.finish());

    const QList<FixtureRequest> &seen = app.requests();
    // Asserted rather than expected, since the checks below index the list up to 4.
    ASSERT_EQ(seen.size(), 5);
    for (const FixtureRequest &request : seen) {
        EXPECT_EQ(request.headers.value("x-trv-mcp"), "c");
        EXPECT_EQ(request.headers.value("x-trv-mcp-token"), app.token());
        EXPECT_EQ(request.headers.value("content-type"), "application/json");
        EXPECT_EQ(request.headers.value("accept"), "application/json");
        EXPECT_EQ(request.headers.value("host"), "127.0.0.1:" + QByteArray::number(app.port()));
        // Browsers add these three headers to requests made by web pages, and the bridge's
        // requests must not look like those.
        EXPECT_FALSE(request.headers.contains("origin"));
        EXPECT_FALSE(request.headers.contains("sec-fetch-site"));
        EXPECT_FALSE(request.headers.contains("sec-fetch-mode"));
    }
    // No initialize came before call 1, so the header is absent, not empty.
    EXPECT_FALSE(seen[0].headers.contains("x-trv-mcp-client"));
    // This is the tools/list with id 3. Listing is a GET and a tool call is a POST, which the
    // request counts in the other tests build on.
    EXPECT_EQ(seen[1].method, "GET");
    // The accented letter and the emoji are dropped, but the spaces on both sides of the emoji
    // stay, hence two in a row. The version follows after one more space.
    EXPECT_EQ(seen[1].headers.value("x-trv-mcp-client"), "Clude  Code 2.1");
    // An empty name leaves the label as it was.
    EXPECT_EQ(seen[2].headers.value("x-trv-mcp-client"), "Clude  Code 2.1");
    // A name with nothing printable is still stored, and sent empty.
    EXPECT_TRUE(seen[3].headers.contains("x-trv-mcp-client"));
    EXPECT_EQ(seen[3].headers.value("x-trv-mcp-client"), "");
    EXPECT_TRUE(seen[4].headers.contains("x-trv-mcp-client"));
    // The notification came between calls 7 and 8; had it been taken up, the label would read
    // "notified" here.
    EXPECT_EQ(seen[4].headers.value("x-trv-mcp-client"), "");
}

// The echo tool sends its arguments back, so the reply shows them after the whole round trip,
// while the recorded request shows how they travelled.
TEST(Automation, ToolCallSendsNameAndArgumentsAsJson) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    const auto echoed = bridge.call(toolCall(1, "echo", {{"path", "site/index.html"}, {"n", 3}}));
    ASSERT_TRUE(echoed);
    EXPECT_FALSE(toolIsError(*echoed));
    // An object result reaches the agent as indented JSON text. QJsonObject keeps its members
    // sorted by key, so n comes before path although the call was written the other way round.
    EXPECT_EQ(toolText(*echoed), "{\n    \"n\": 3,\n    \"path\": \"site/index.html\"\n}");
    // Arguments that are not an object are forwarded as an empty object.
    const auto arrayArguments = bridge.call(
        {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", QJsonObject{{"name", "echo"}, {"arguments", QJsonArray{1}}}}});
    ASSERT_TRUE(arrayArguments);
    // The indented form of an object without members: the array and its 1 are gone.
    EXPECT_EQ(toolText(*arrayArguments), "{\n}");
    ASSERT_TRUE(bridge.finish());

    ASSERT_EQ(app.requests().size(), 2);
    EXPECT_EQ(app.requests()[0].path, "/mcp/call");
    // Parsed before comparing, so the order of the members and the spacing of the body do not
    // matter.
    EXPECT_EQ(QJsonDocument::fromJson(app.requests()[0].body).object(),
              QJsonObject({{"tool", "echo"}, {"arguments", QJsonObject{{"path", "site/index.html"}, {"n", 3}}}}));
    // Looked for in the raw bytes, since a parser would turn an escaped slash back into a plain
    // one and hide the difference.
    EXPECT_TRUE(app.requests()[0].body.contains("site/index.html")); // slashes not escaped
    EXPECT_EQ(QJsonDocument::fromJson(app.requests()[1].body).object(),
              QJsonObject({{"tool", "echo"}, {"arguments", QJsonObject{}}}));
}

TEST(Automation, ToolsListPassesTheCatalogueThrough) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    const auto reply = bridge.call(toolsList(1));
    ASSERT_TRUE(reply);
    // Compared as whole objects, so a tool or member lost or changed on the way fails the test.
    EXPECT_EQ(reply->value("result").toObject(), fixtureCatalog());
    ASSERT_TRUE(bridge.finish());
}

// A tools/call whose answer the fixture's "respond" tool shapes.
struct CallCase {
    const char *name;
    QJsonObject respond; // the arguments of "respond"
    QString text;        // %1 stands for the fixture's port
    bool isError;
};

class ToolCallOutcome : public ::testing::TestWithParam<CallCase> {};

TEST_P(ToolCallOutcome, ReachesTheAgentAsAToolResult) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    // The respond tool takes the HTTP answer it is to give as its arguments, so each case
    // describes the application's behaviour in the call itself.
    const auto reply = bridge.call(toolCall(1, "respond", GetParam().respond));
    ASSERT_TRUE(reply);
    // A failed call must still arrive as a result with the error flag set; a JSON-RPC error in its
    // place stops the test and is printed whole.
    ASSERT_TRUE(reply->contains("result")) << QJsonDocument(*reply).toJson().toStdString();
    QString expected = GetParam().text;
    // The fixture's port is known only once it listens, so the text is completed here.
    expected.replace("%1", QString::number(app.port()));
    EXPECT_EQ(toolText(*reply), expected);
    EXPECT_EQ(toolIsError(*reply), GetParam().isError);
    ASSERT_TRUE(bridge.finish());
    // One whole line, never a part of another.
    EXPECT_EQ(bridge.outputLines().size(), 1);
    // No failure here is a refused connection: the call is never sent twice.
    EXPECT_EQ(app.countRequests("POST"), 1);
}

// The body travels as a JSON string inside the call, so it can itself be empty, cut off or no JSON
// at all.
QJsonObject answer(int status, const QByteArray &body) { return {{"status", status}, {"body", QString::fromUtf8(body)}}; }

const QString kEllipsis = QString(QChar(0x2026));

// A null result and a missing one both read "Done.". An ok that is the string "true" is not the
// boolean, so it counts as a failure without details. The long 500 body is cut from 1000
// characters to 300 and an ellipsis. rejectedText(0) gets %1 in place of its port, which is not
// known when the cases are built. The large answer promises 3000000 bytes but brings 2000021: 21
// that open the JSON and two million letters, so it ends inside a string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCallOutcome,
    ::testing::Values(
        CallCase{"StringResult", answer(200, R"({"ok":true,"result":"Saved and uploaded index.html"})"),
                 "Saved and uploaded index.html", false},
        CallCase{"NullResult", answer(200, R"({"ok":true,"result":null})"), "Done.", false},
        CallCase{"NoResult", answer(200, R"({"ok":true})"), "Done.", false},
        CallCase{"ObjectResult", answer(200, R"({"ok":true,"result":{"b":[true],"a":"x/y"}})"),
                 "{\n    \"a\": \"x/y\",\n    \"b\": [\n        true\n    ]\n}", false},
        CallCase{"ApplicationError",
                 answer(200, R"({"ok":false,"error":{"code":"not_found","message":"There is no file at a/b.html."}})"),
                 "There is no file at a/b.html. [not_found]", true},
        CallCase{"ErrorWithoutCodeOrMessage", answer(200, R"({"ok":false,"error":{}})"),
                 "Corvallo did not say what went wrong. [error]", true},
        CallCase{"ErrorNotAnObject", answer(200, R"({"ok":false,"error":"broken"})"),
                 "Corvallo did not say what went wrong. [error]", true},
        CallCase{"OkNotTrue", answer(200, R"({"ok":"true","result":"x"})"),
                 "Corvallo did not say what went wrong. [error]", true},
        CallCase{"Forbidden",
                 answer(403, R"({"ok":false,"error":{"code":"forbidden","message":"Local automation is off."}})"),
                 rejectedText(0).replace(":0 ", ":%1 "), true},
        CallCase{"Status500WithoutBody", answer(500, ""), "Corvallo answered with an unexpected HTTP status 500.", true},
        CallCase{"Status500WithLongBody", answer(500, QByteArray(1000, 'x')),
                 "Corvallo answered with an unexpected HTTP status 500. Response: " + QString(300, 'x') + kEllipsis, true},
        CallCase{"Status404",
                 answer(404, R"({"ok":false,"error":{"code":"not_found","message":"Unknown route."}})"),
                 R"(Corvallo answered with an unexpected HTTP status 404. Response: {"ok":false,"error":{"code":"not_found","message":"Unknown route."}})",
                 true},
        CallCase{"BodyIsAnArray", answer(200, "[1,2]"),
                 "Corvallo sent a response the bridge could not understand (the body is not a JSON object).", true},
        CallCase{"BodyIsEmpty", answer(200, ""),
                 "Corvallo sent a response the bridge could not understand (the body is not a JSON object).", true},
        CallCase{"BodyIsNotJson", answer(200, "<html></html>"),
                 "Corvallo sent a response the bridge could not understand (the body is not a JSON object).", true},
        CallCase{"NotHttp", {{"mode", "raw"}, {"body", "SSH-2.0-OpenSSH_9.2\r\n"}},
                 "Corvallo sent a response the bridge could not understand (no HTTP response).", true},
        // The call may have run: it is reported, never sent again.
        CallCase{"ClosedBeforeAnswering", {{"mode", "close"}},
                 "Corvallo sent a response the bridge could not understand (the connection closed before the answer "
                 "was complete, so the tool may have run).",
                 true},
        // A large answer is spliced while it arrives; cut short, it is the same failure.
        CallCase{"LargeAnswerCutShort",
                 {{"mode", "raw"},
                  {"body", "HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n{\"ok\":true,\"result\":\"" +
                               QString(2000000, 'A')}},
                 "Corvallo sent a response the bridge could not understand (the connection closed before the answer "
                 "was complete, so the tool may have run).",
                 true}),
    [](const auto &info) { return std::string(info.param.name); });

class UnknownToolCode : public ::testing::TestWithParam<const char *> {};

// The HTTP exchange itself succeeds, with status 200 and a well-formed body. The error code alone
// turns the answer into a JSON-RPC error, where the not_found case above stays a tool result.
TEST_P(UnknownToolCode, IsAnInvalidParamsError) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    const QJsonObject body{{"ok", false}, {"error", QJsonObject{{"code", GetParam()}, {"message", "Not here."}}}};
    const auto reply = bridge.call(toolCall(
        1, "respond", answer(200, QJsonDocument(body).toJson(QJsonDocument::Compact))));
    ASSERT_TRUE(reply);
    // The JSON-RPC code for invalid params.
    EXPECT_EQ(reply->value("error")["code"].toInt(), -32602);
    // The quoted name is the tool that was called, and the application's own message follows the
    // colon.
    EXPECT_EQ(reply->value("error")["message"].toString(), "Unknown tool \"respond\": Not here.");
    ASSERT_TRUE(bridge.finish());
}

// Four spellings of one condition, which must all lead to the same error.
INSTANTIATE_TEST_SUITE_P(Codes, UnknownToolCode,
                         ::testing::Values("unknown_tool", "tool_not_found", "unknownTool", "no_such_tool"));

// A tools/list against a fixture whose catalogue answer is replaced.
struct ListCase {
    const char *name;
    FixtureReply reply;
    QString message; // %1 stands for the fixture's port
    int requests;    // GET requests the fixture sees
};

class ToolsListFailure : public ::testing::TestWithParam<ListCase> {};

// The fixture gives the same answer to every request, so a repeated one meets the same failure and
// shows up in the count.
TEST_P(ToolsListFailure, IsAnInternalErrorWithTheBridgeText) {
    const FixtureReply reply = GetParam().reply;
    // Captured by value, so the handler keeps its own copy of the reply for as long as the server
    // runs.
    FixtureServer app([reply](const FixtureRequest &) { return reply; });
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    const auto response = bridge.call(toolsList(1));
    ASSERT_TRUE(response);
    QString expected = GetParam().message;
    expected.replace("%1", QString::number(app.port()));
    // A failed list is told as an internal error of JSON-RPC, while a failed call is a tool result
    // with an error flag.
    EXPECT_EQ(response->value("error")["code"].toInt(), -32603);
    EXPECT_EQ(response->value("error")["message"].toString(), expected);
    ASSERT_TRUE(bridge.finish());
    EXPECT_EQ(app.countRequests("GET"), GetParam().requests);
}

// Makes the fixture drop the connection without an answer, which is the one list failure that
// brings a second request.
FixtureReply closeAtOnce() {
    FixtureReply reply;
    reply.mode = FixtureReply::Mode::closeAtOnce;
    return reply;
}

// Despite the name, the body need not be JSON: the 500 case sends plain text with blanks around
// it.
FixtureReply rawJson(int status, const QByteArray &body) {
    FixtureReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// A catalogue without tools and one whose tools is an object give the same text, as neither holds
// an array to pass on. The 500 body is shown without the blanks at its ends. The dropped
// connection fails on both tries, so it ends as unreachable with two requests, where the other
// cases make one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolsListFailure,
    ::testing::Values(
        ListCase{"Forbidden", rawJson(403, "{}"), rejectedText(0).replace(":0 ", ":%1 "), 1},
        ListCase{"NoTools", rawJson(200, "{}"),
                 "Corvallo sent a response the bridge could not understand (\"tools\" is missing from the catalog).", 1},
        ListCase{"ToolsNotAnArray", rawJson(200, R"({"tools":{}})"),
                 "Corvallo sent a response the bridge could not understand (\"tools\" is missing from the catalog).", 1},
        ListCase{"ServerError", rawJson(500, "  internal failure \n"),
                 "Corvallo answered with an unexpected HTTP status 500. Response: internal failure", 1},
        // A GET is safe to repeat: a lost connection is retried once.
        ListCase{"ClosedBeforeAnswering", closeAtOnce(), unreachableText("port %1, from TRV_MCP_PORT"), 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Started without the session's XDG_RUNTIME_DIR, the bridge finds no token:
// the app's refusal is told as that, with the places it looked in, not as
// a bridge out of step with the app.
TEST(Automation, WithoutTheTokenFileTheRefusalSaysWhereItLooked) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    // A fresh folder, so the runtime and temporary folders below it hold no token file.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString runtime = elsewhere.filePath("runtime");
    const QString temporary = elsewhere.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(runtime + "/Ferrowick") && QDir().mkpath(temporary));
    // Mode 0700 is what readRunToken() asks of a folder before it looks inside, so the folder
    // qualifies and only the token file is missing.
    QFile::setPermissions(runtime + "/Ferrowick", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The refusal must carry the same text in both forms: in the tool result of a call and in the
    // JSON-RPC error of a list.
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "tools/list" : "tools/call");
        BridgeProcess bridge;
        bridge.setPort(app.port());
        bridge.setEnv("XDG_RUNTIME_DIR", runtime);
        bridge.setEnv("TMPDIR", temporary);
        ASSERT_TRUE(bridge.start());
        const auto reply = listing ? bridge.call(toolsList(1)) : bridge.call(toolCall(1, "echo"));
        ASSERT_TRUE(reply);
        const QString text = listing ? reply->value("error")["message"].toString() : toolText(*reply);
        // Same order as runTokenFolders(): the runtime folder, the usual one of this user, then
        // the one below TMPDIR, which QDir::tempPath() follows. The last is named in the text
        // although the test does not create it.
        const QStringList folders = {runtime + "/Ferrowick", QStringLiteral("/run/user/%1/Ferrowick").arg(::geteuid()),
                                     temporary + QStringLiteral("/Ferrowick-%1").arg(::geteuid())};
        EXPECT_EQ(text, tokenNotFoundText(app.port(), folders));
        ASSERT_TRUE(bridge.finish());
    }
    // Without a token the header is left out altogether, not sent empty.
    for (const FixtureRequest &request : app.requests()) EXPECT_FALSE(request.headers.contains("x-trv-mcp-token"));
}

TEST(Automation, SilentApplicationTimesOutAfter15Seconds) {
    FixtureReply silent;
    silent.mode = FixtureReply::Mode::silent;
    FixtureServer app([silent](const FixtureRequest &) { return silent; });
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    // Waits longer than the bridge's own 15 seconds, so that its error arrives before the test
    // gives up.
    const auto reply = bridge.call(toolsList(1), 25s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value("error")["code"].toInt(), -32603);
    EXPECT_EQ(reply->value("error")["message"].toString(),
              "Corvallo did not answer within 15 seconds. The app may be busy, or waiting on a dialog that blocks "
              "it.\nDismiss anything on screen, wait for the app to go idle, then try again.");
    ASSERT_TRUE(bridge.finish());
    // A time-out is not retried, unlike the dropped connection among the list cases; two rounds of
    // 15 seconds would also overrun the 25 allowed above.
    EXPECT_EQ(app.countRequests("GET"), 1);
}

// A refused connection means that the application never got the call, so even a POST can be sent a
// second time without running the tool twice.
TEST(Automation, NobodyOnTheEnvironmentPortIsTriedTwiceThenUnreachable) {
    const quint16 port = closedPort();
    BridgeProcess bridge;
    bridge.setPort(port);
    bridge.setDebug();
    ASSERT_TRUE(bridge.start());
    const auto reply = bridge.call(toolCall(1, "echo"));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(toolIsError(*reply));
    EXPECT_EQ(toolText(*reply), unreachableText(QStringLiteral("port %1, from TRV_MCP_PORT").arg(port)));
    ASSERT_TRUE(bridge.finish());
    const QString err = QString::fromUtf8(bridge.standardError());
    // The first refusal is logged as a retry and the second as the end. Both name the same port,
    // as the environment leaves no other to move to.
    EXPECT_TRUE(err.contains(QStringLiteral("corvallo-mcp: retrying /mcp/call after: connectionRefused(port: %1)\n").arg(port)));
    EXPECT_TRUE(err.contains(QStringLiteral("corvallo-mcp: giving up on /mcp/call after: connectionRefused(port: %1)\n").arg(port)));
    // The environment port is never probed: no discovery ran.
    EXPECT_FALSE(err.contains("preference"));
}

// The application comes back on a port that only the changed preference leads to, and the debug
// log has to show the steps in order: found, refused and retried, found again.
TEST(Automation, ApplicationRestartedOnAnotherPortIsFoundAgain) {
    auto first = std::make_unique<FixtureServer>();
    ASSERT_TRUE(first->listen());
    BridgeProcess bridge;
    // A port picked by the system need not lie in the fixed range, so the preference is what leads
    // discovery to it.
    writePreferencePort(bridge.configHome(), first->port());
    bridge.setDebug();
    ASSERT_TRUE(bridge.start());
    const auto before = bridge.call(toolCall(1, "text"));
    ASSERT_TRUE(before);
    EXPECT_FALSE(toolIsError(*before));
    // Kept for the log checks below, since the server object is gone after the reset.
    const quint16 oldPort = first->port();
    first.reset();

    FixtureServer second;
    ASSERT_TRUE(second.listen());
    // Written while the bridge is running, so finding the second fixture takes a new read of the
    // file after the refusal.
    writePreferencePort(bridge.configHome(), second.port());
    const auto after = bridge.call(toolCall(2, "text"));
    ASSERT_TRUE(after);
    EXPECT_FALSE(toolIsError(*after)) << toolText(*after).toStdString();
    EXPECT_EQ(toolText(*after), "a/b text");
    // The first attempt went to the closed port, so one POST is all this fixture sees.
    EXPECT_EQ(second.countRequests("POST"), 1);
    ASSERT_TRUE(bridge.finish());

    const QString err = QString::fromUtf8(bridge.standardError());
    const qsizetype found1 = err.indexOf(QStringLiteral("found Corvallo on port %1\n").arg(oldPort));
    const qsizetype retry = err.indexOf(QStringLiteral("retrying /mcp/call after: connectionRefused(port: %1)").arg(oldPort));
    const qsizetype found2 = err.indexOf(QStringLiteral("found Corvallo on port %1\n").arg(second.port()));
    // indexOf() gives -1 for a missing text. With found1 at 0 or more, each later position must be
    // greater than the one before, so these checks prove the presence of all three lines as well
    // as their order.
    EXPECT_GE(found1, 0) << err.toStdString();
    EXPECT_GT(retry, found1);
    EXPECT_GT(found2, retry);
}

TEST(Automation, FoundPortIsRememberedBetweenCalls) {
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    writePreferencePort(bridge.configHome(), app.port());
    ASSERT_TRUE(bridge.start());
    // The first call sets off the discovery, and the other two reuse the port it found.
    for (int id = 1; id <= 3; ++id) ASSERT_TRUE(bridge.call(toolCall(id, "text")));
    // Failures other than a refused connection keep the port.
    ASSERT_TRUE(bridge.call(toolCall(4, "respond", {{"status", 500}})));
    ASSERT_TRUE(bridge.call(toolCall(5, "respond", {{"status", 403}})));
    // A 200 whose body is an array, so the bridge cannot understand it, yet the port stays.
    ASSERT_TRUE(bridge.call(toolCall(6, "respond", {{"status", 200}, {"body", "[]"}})));
    const auto last = bridge.call(toolCall(7, "text"));
    ASSERT_TRUE(last);
    EXPECT_EQ(toolText(*last), "a/b text");
    ASSERT_TRUE(bridge.finish());
    // One probe found the application; every call went straight to it.
    EXPECT_EQ(app.countRequests("GET"), 1);
    // Calls 1 to 7 arrive once each, the three failed ones included, so none of them was sent
    // again.
    EXPECT_EQ(app.countRequests("POST"), 7);
}

struct EnvPortCase {
    const char *name;
    QString value;      // %1 stands for the fixture's port
    bool used;          // else discovery finds the fixture through the preference
    // A warning is due when the value holds something that is not a port; an empty or blank one is
    // passed over in silence.
    bool warns;
};

class EnvironmentPort : public ::testing::TestWithParam<EnvPortCase> {};

// The environment and the preference are set against each other so that one leads to the fixture.
// The answer, together with the count of probes, then shows which of the two the bridge followed.
TEST_P(EnvironmentPort, IsUsedWhenItIsAWholePortNumber) {
    const EnvPortCase &c = GetParam();
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    QString value = c.value;
    // With a fixture on 40000, "+%1" becomes +40000, which is a port, and "%1x" becomes 40000x,
    // which is not.
    value.replace("%1", QString::number(app.port()));
    bridge.setEnv("TRV_MCP_PORT", value);
    // Used: the preference points nowhere. Ignored: it points at the fixture.
    writePreferencePort(bridge.configHome(), c.used ? closedPort() : app.port());
    ASSERT_TRUE(bridge.start());
    const auto reply = bridge.call(toolCall(1, "text"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(toolText(*reply), "a/b text");
    ASSERT_TRUE(bridge.finish());
    EXPECT_EQ(app.countRequests("GET"), c.used ? 0 : 1); // the discovery probe
    // The warning quotes the value without the blanks at its ends.
    const QByteArray expectedErr =
        c.warns ? "corvallo-mcp: ignoring TRV_MCP_PORT=" + value.trimmed().toUtf8() + ": not a valid port number\n"
                : QByteArray();
    // Compared as a whole, so with debug off the bridge may write nothing beyond the warning, and
    // nothing at all when none is due.
    EXPECT_EQ(bridge.standardError(), expectedErr);
}

// Blanks around the number and a plus sign are accepted. 0 and 65536 lie one step outside the
// range at either end, and -5 parses as a number but falls below 1. The last case starts with a
// valid port, so it fails if reading stops at the first letter instead of refusing the whole
// value.
INSTANTIATE_TEST_SUITE_P(Cases, EnvironmentPort,
                         ::testing::Values(EnvPortCase{"Plain", "%1", true, false},
                                           EnvPortCase{"SpacesAndLineBreak", " %1\n", true, false},
                                           EnvPortCase{"PlusSign", "+%1", true, false},
                                           EnvPortCase{"Empty", "", false, false},
                                           EnvPortCase{"Blank", " \t ", false, false},
                                           EnvPortCase{"Zero", "0", false, true},
                                           EnvPortCase{"TooHigh", "65536", false, true},
                                           EnvPortCase{"Negative", "-5", false, true},
                                           EnvPortCase{"Letters", "abc", false, true},
                                           EnvPortCase{"NumberThenLetters", "%1x", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
