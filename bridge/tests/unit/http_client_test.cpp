/*
 * Runs HttpClient against a local fixture server and checks what each side sees: the response or
 * failure the client reports, and the request bytes the server received. A test picks a canned
 * reply, starts the server, sends a request to its port and drives the coroutine to its end with
 * runTask. Table-driven cases cover framing and failures; separate tests cover the connection
 * limit, the time-out and bodies sent in parts. The server must be listening before requestTo is
 * given its port.
 */
#include "app_bridge.h"
#include "http_client.h"

#include "support/bridge_process.h"
#include "support/fixture_server.h"
#include "support/run_task.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>

using namespace std::chrono_literals;

namespace {

// A fixture that answers every request with the given reply.
FixtureHandler always(FixtureReply reply) {
    // The handler keeps its own copy of the reply, so it stays valid after the caller's argument
    // is gone.
    return [reply](const FixtureRequest &) { return reply; };
}

// The bytes stand for the whole answer, status line and headers included, which lets a case send
// malformed or truncated HTTP.
FixtureReply raw(const QByteArray &bytes) {
    FixtureReply reply;
    reply.mode = FixtureReply::Mode::raw;
    reply.body = bytes;
    return reply;
}

HttpRequest requestTo(quint16 port, std::chrono::milliseconds timeout = 5s) {
    HttpRequest request;
    request.port = port;
    request.path = "/mcp/tools";
    request.timeout = timeout;
    return request;
}

// Only HttpFailure is caught; another exception reaches the test itself.
HttpFailure::Kind failureOf(HttpClient &client, HttpRequest request) {
    try {
        runTask(client.send(std::move(request)));
    } catch (const HttpFailure &failure) {
        return failure.kind();
    }
    // ADD_FAILURE records the failure and carries on, which a function with a return value needs:
    // the ASSERT macros return nothing and would not compile here. The kind returned next merely
    // completes the function.
    ADD_FAILURE() << "the request did not fail";
    return HttpFailure::Kind::other;
}

struct BodyCase {
    const char *name;
    QByteArray wire;
    int status;
    QByteArray body;
};

class HttpAnswer : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpAnswer, ReadsStatusAndBody) {
    FixtureServer server(always(raw(GetParam().wire)));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    const HttpResponse response = runTask(client.send(requestTo(server.port())));
    EXPECT_EQ(response.status, GetParam().status);
    EXPECT_EQ(response.body, GetParam().body);
}

// In Chunked, the sizes 4 and 3 join {"a" and :1} into seven bytes, the extension after the
// semicolon is skipped, and the chunk of size 0 ends the body. UntilClose gives no length, so the
// closing connection marks the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpAnswer,
    ::testing::Values(
        BodyCase{"ContentLength", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}", 200, "{}"},
        BodyCase{"ContentLengthIgnoresExtraBytes", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\n{}garbage", 200, "{}"},
        BodyCase{"UntilClose", "HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\nbroken", 500, "broken"},
        BodyCase{"Chunked",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n3;x=y\r\n:1}\r\n0\r\n\r\n", 200,
                 "{\"a\":1}"},
        BodyCase{"NoBody", "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HttpClient, SendsTheRequestLineHostAndBody) {
    FixtureServer server(always(FixtureReply::json(200, {})));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    HttpRequest request = requestTo(server.port());
    request.method = "POST";
    request.path = "/mcp/call";
    request.body = {R"({"tool":"echo"})"};
    // Written out as it stands, the second value would end its line and begin a header called
    // Injected. The checks below expect the client to leave out that whole header, name included,
    // while the first one still arrives.
    request.headers = {{"X-TRV-MCP", "c"}, {"X-Bad", "a\r\nInjected: 1"}};
    runTask(client.send(request));
    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest &seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/mcp/call");
    EXPECT_EQ(seen.body, R"({"tool":"echo"})");
    EXPECT_EQ(seen.headers.value("host"), "127.0.0.1:" + QByteArray::number(server.port()));
    EXPECT_EQ(seen.headers.value("x-trv-mcp"), "c");
    EXPECT_FALSE(seen.headers.contains("injected"));
    EXPECT_FALSE(seen.headers.contains("x-bad"));
}

TEST(HttpClient, StatusOnlyDoesNotWaitForTheBody) {
    // The status line arrives; the body never does.
    FixtureReply reply;
    reply.mode = FixtureReply::Mode::raw;
    // It announces 100000 bytes and sends one. A request that wanted the body would fail as
    // CutShort does below, so getting 200 shows that the status line alone was enough.
    reply.body = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{";
    FixtureServer server(always(reply));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    HttpRequest request = requestTo(server.port());
    request.statusOnly = true;
    EXPECT_EQ(runTask(client.send(request)).status, 200);
}

struct FailureCase {
    const char *name;
    FixtureReply reply;
    HttpFailure::Kind kind;
};

FixtureReply mode(FixtureReply::Mode m) {
    FixtureReply reply;
    reply.mode = m;
    return reply;
}

class HttpFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpFailures, ClassifiesTheFailure) {
    FixtureServer server(always(GetParam().reply));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    // The short time-out is what ends the Silence case; the other cases must fail for their own
    // reason before it runs out.
    EXPECT_EQ(failureOf(client, requestTo(server.port(), 500ms)), GetParam().kind);
}

// CutShort promises 10 bytes and delivers 2 before the end. BadStatusLine starts like HTTP but has
// no number where the status code belongs, so it counts as notHttp, just like a greeting from
// another protocol.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFailures,
    ::testing::Values(FailureCase{"Silence", mode(FixtureReply::Mode::silent), HttpFailure::Kind::timedOut},
                      FailureCase{"ClosedWithoutAnswer", mode(FixtureReply::Mode::closeAtOnce),
                                  HttpFailure::Kind::connectionLost},
                      FailureCase{"CutShort", raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}"),
                                  HttpFailure::Kind::connectionLost},
                      FailureCase{"NotHttp", raw("SSH-2.0-OpenSSH_9.2\r\n"), HttpFailure::Kind::notHttp},
                      FailureCase{"BadStatusLine", raw("HTTP/1.1 OK\r\n\r\n"), HttpFailure::Kind::notHttp}),
    [](const auto &info) { return std::string(info.param.name); });

// Listening on port 0 lets the system choose a free port; closing the probe then leaves a port
// number with no listener behind it.
TEST(HttpClient, NobodyListeningIsNotConnected) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    HttpClient client;
    EXPECT_EQ(failureOf(client, requestTo(port)), HttpFailure::Kind::notConnected);
}

TEST(HttpClient, OpensAtMostItsLimitOfConnectionsAndQueuesTheRest) {
    FixtureServer server(always(mode(FixtureReply::Mode::hold)));
    ASSERT_TRUE(server.listen());
    // With a limit of 24 and 30 requests, 24 reach the server and 6 wait inside the client.
    HttpClient client(24);
    int done = 0;
    std::vector<QCoro::Task<>> tasks;
    for (int i = 0; i < 30; ++i) {
        // The lambda captures nothing because it is a temporary that dies at the end of this
        // statement, while its coroutine lives on. Parameters are kept in the coroutine's own
        // frame; captures would dangle after the first suspension. The client and the counter are
        // passed by reference and must outlive the tasks.
        tasks.push_back([](HttpClient &c, quint16 port, int &finished) -> QCoro::Task<> {
            const HttpResponse response = co_await c.send(requestTo(port));
            if (response.status == 200) ++finished;
        }(client, server.port(), done));
    }
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 24; }));
    EXPECT_EQ(client.openConnections(), 24);
    // Every answer frees a connection for a waiting request.
    ASSERT_TRUE(waitUntil([&] {
        // Released on each poll, not once: the six queued requests are held in their turn when
        // they get through, so a single release would finish only 24.
        server.releaseHeld();
        return done == 30;
    }));
    // Exactly 30 means that no queued request was lost or sent twice.
    EXPECT_EQ(server.requests().size(), 30);
    EXPECT_EQ(client.openConnections(), 0);
}

TEST(HttpClient, TimeOutCountsTheWaitForAConnection) {
    FixtureServer server(always(mode(FixtureReply::Mode::hold)));
    ASSERT_TRUE(server.listen());
    HttpClient client(1);
    // The task starts running at the call, before anyone awaits it, so it can take the only
    // connection while the test waits for the server to hold it.
    auto first = client.send(requestTo(server.port(), 5s));
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    // This request spends its whole 200 ms in the queue. If the clock started only once a
    // connection was free, it would not time out here.
    EXPECT_EQ(failureOf(client, requestTo(server.port(), 200ms)), HttpFailure::Kind::timedOut);
    server.releaseHeld();
    EXPECT_EQ(runTask(std::move(first)).status, 200);
    // The request that timed out never reached the server, not even after the connection became
    // free.
    EXPECT_EQ(server.requests().size(), 1);
}

struct ToolBodyCase {
    const char *name;
    QString tool;
    QByteArray arguments;
};

// The same seed gives the same bytes on every run, since the standard fixes the output of mt19937.
// The array starts uninitialized because the loop overwrites every byte.
QByteArray bytesOf(qsizetype size, unsigned seed) {
    std::mt19937 random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) c = static_cast<char>(random());
    return bytes;
}

class ToolCallBody : public ::testing::TestWithParam<ToolBodyCase> {};

// The body sent in parts, the arguments read where they lie, is byte for
// byte the one built in one piece, and its Content-Length counts it all.
TEST_P(ToolCallBody, GoesOutAsTheOneBuiltWhole) {
    FixtureServer server(always(FixtureReply::json(200, {})));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    HttpRequest request = requestTo(server.port());
    request.method = "POST";
    request.body = AppBridge::toolCallBodyParts(GetParam().tool, GetParam().arguments);
    runTask(client.send(request));
    const QByteArray built = AppBridge::toolCallBody(GetParam().tool, GetParam().arguments);
    ASSERT_EQ(server.requests().size(), 1);
    const FixtureRequest &seen = server.requests().first();
    EXPECT_EQ(seen.headers.value("content-length"), QByteArray::number(built.size()));
    EXPECT_EQ(seen.body.size(), built.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of both bodies; the
    // size check above still gives a readable clue.
    EXPECT_TRUE(seen.body == built);
}

// The arguments need not be valid JSON or UTF-8, as the random bytes show. AwkwardName puts a
// quote, a backslash, a line feed and a control character into the tool's name, where both
// builders must escape them alike.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolCallBody,
    ::testing::Values(
        ToolBodyCase{"Small", "remote.upload", R"({"path":"/a b.bin","contentBase64":"AAEC"})"},
        ToolBodyCase{"EmptyArguments", "x", ""},
        ToolBodyCase{"AwkwardName", QString::fromUtf8("a\"b\\c\n\x01 \xC3\xA9 \xF0\x9F\xA4\x96 "), "{}"},
        ToolBodyCase{"NameWithTrailingSpaces", "echo   ", R"({ "a" : 1 } )"},
        ToolBodyCase{"NonUtf8Bytes", "echo", "{\"a\":\"\xFF\xC3\x80\xED\xA0\x80\"}"},
        ToolBodyCase{"ExactlyOneSlice", "echo", QByteArray(1024 * 1024, 'A')},
        ToolBodyCase{"SlicesAcrossParts", "echo", bytesOf(3 * 1024 * 1024 + 5, 7)}),
    [](const auto &info) { return std::string(info.param.name); });

// Fixed seeds: any parts, empty ones and ones around the 1 MiB
// slice, arrive as their concatenation.
TEST(HttpClient, FuzzBodyPartsArriveInOrder) {
    FixtureServer server(always(FixtureReply::json(200, {})));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    std::mt19937 random(39);
    // One server serves all rounds, so its request count equals the seed. The sizes come from a
    // single generator that runs on from round to round, so a failing round cannot be repeated
    // without those before it.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        HttpRequest request = requestTo(server.port(), 30s);
        request.method = "POST";
        const auto size = [&] {
            switch (random() % 4) {
            case 0: return qsizetype(0);
            case 1: return qsizetype(random() % 16);
            // Gives 1048574 to 1048578 bytes, that is from two below 1 MiB to two above it.
            case 2: return qsizetype(1024 * 1024 - 2 + random() % 5);
            default: return qsizetype(random() % (1536 * 1024));
            }
        };
        request.body = {bytesOf(size(), seed)};
        QByteArray expected = request.body.first();
        for (int n = static_cast<int>(random() % 5); n > 0; --n) {
            // Each part gets a seed of its own, for example 302 for round 3 and n = 2, so
            // non-empty random parts that changed places would show in the comparison.
            request.body.append(bytesOf(size(), seed * 100 + n));
            expected += request.body.last();
        }
        runTask(client.send(request));
        ASSERT_EQ(server.requests().size(), qsizetype(seed));
        ASSERT_TRUE(server.requests().last().body == expected) << "seed " << seed;
    }
}

struct SizedCase {
    const char *name;
    QByteArray wire;
    bool complete;
};

class SizedBody : public ::testing::TestWithParam<SizedCase> {};

// A body with a Content-Length is read up to that length, whatever follows
// it and whatever the status; cut short, the exchange fails.
TEST_P(SizedBody, IsReadUpToItsLength) {
    FixtureServer server(always(raw(GetParam().wire)));
    ASSERT_TRUE(server.listen());
    HttpClient client;
    std::optional<HttpResponse> response;
    try {
        response = runTask(client.send(requestTo(server.port())));
    } catch (const HttpFailure &failure) {
        EXPECT_EQ(failure.kind(), HttpFailure::Kind::connectionLost);
    }
    // A failure leaves the optional empty. Comparing it with the flag catches both mistakes: a
    // complete body that failed, and a short one that was accepted.
    ASSERT_EQ(response.has_value(), GetParam().complete);
    if (response) {
        EXPECT_TRUE(response->body == QByteArray(2 * 1024 * 1024, 'b'));
    }
}

// The announced length and the number of bytes sent are separate, so a case can send too much or
// too little.
QByteArray wireOf(const QByteArray &status, qsizetype length, qsizetype sent) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n" +
           QByteArray(sent, 'b');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SizedBody,
    ::testing::Values(SizedCase{"Large", wireOf("200 OK", 2 * 1024 * 1024, 2 * 1024 * 1024), true},
                      SizedCase{"LargeWithExtraBytes", wireOf("200 OK", 2 * 1024 * 1024, 2 * 1024 * 1024 + 9), true},
                      SizedCase{"LargeCutShort", wireOf("200 OK", 2 * 1024 * 1024, 1536 * 1024), false},
                      SizedCase{"NotSuccess", wireOf("500 Oops", 2 * 1024 * 1024, 2 * 1024 * 1024), true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
