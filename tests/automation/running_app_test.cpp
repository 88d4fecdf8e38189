// The real corvallo answering real clients: curl, raw sockets, another user.

#include "running_app.h"

#include "automation/command_server.h"

#include <QJsonArray>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sends HTTP requests from separate client processes to a running corvallo and compares the
// status, error message or JSON that comes back. The fixture's tests share one app, started before
// the first and quit after the last, so what one request changes in it is still there for the next
// test. Rules of the protocol are checked with a table of requests, project and file tools by
// calls whose effects are read back from disk, and the refusal of other users with a second curl.
// The token file's lifetime needs an app that quits midway, so that test starts its own.
class AutomationRunningAppTest : public ::testing::Test {
protected:
    // googletest calls this once, before the suite's first test. The pointer is set before the
    // wait, so an app that never serves is still deleted by TearDownTestSuite.
    static void SetUpTestSuite() {
        app = new RunningApp;
        ASSERT_TRUE(app->waitUntilServing()) << "corvallo did not start serving on port " << app->port();
    }
    // Deleting the app runs quit(): SIGTERM, up to 20 seconds of waiting, then a kill.
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }
    // The port is read from the running app at each call, so this works only between
    // SetUpTestSuite and TearDownTestSuite.
    static QString url(const QString &path = "/mcp/tools") {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(app->port()).arg(path);
    }
    // Used for the printed log alone. An answer gives its first line, such as "HTTP/1.1 200 OK";
    // status 0 gives the client's exit code instead.
    static QString statusLine(const HttpExchange &e) {
        return e.status ? QString::fromUtf8(e.head.left(e.head.indexOf("\r\n")))
                        : QStringLiteral("(no answer, client exit %1)").arg(e.exitCode);
    }
    static RunningApp *app;
};

RunningApp *AutomationRunningAppTest::app = nullptr;

TEST_F(AutomationRunningAppTest, theRequestTableAgainstTheApp) {
    const QString hs = "X-TRV-MCP: c";
    const QByteArray token = app->token();
    // Stops here when there is no full token, since nearly every case below would then fail for
    // that one reason.
    ASSERT_EQ(token.size(), 64);
    const QString tok = "X-TRV-MCP-Token: " + QString::fromLatin1(token);
    // Header lines for the hand-written requests, a Host line among them. Each ends in its own
    // CRLF, so a request adds just one more "\r\n" to end the head.
    const QByteArray pass = automationHeaderLines(app->port(), token);
    const QString json = "Content-Type: application/json";
    const quint16 port = app->port();
    // The large body goes through a file because curl can read it with "@name"; 40 MB wouldn't fit
    // on a command line.
    QTemporaryFile big;
    ASSERT_TRUE(big.open());
    // Valid JSON of a little over 40,000,000 bytes, below the 50,331,648 that the too-large cases
    // exceed by one. The answer expected for it names the id "none", which takes a body that was
    // read to its end and parsed.
    big.write(R"({"tool":"connections.delete","arguments":{"id":"none","pad":")");
    big.write(QByteArray(40'000'000, 'p'));
    big.write("\"}}");
    // Closing writes out what is still buffered before curl opens the file. The file itself stays
    // until `big` goes out of scope, after the last case.
    big.close();

    // `send` is a function so that a request goes out when the loop reaches its case, not while
    // the table is built. An empty `message` means the error text isn't compared.
    struct Case {
        QString what;
        std::function<HttpExchange()> send;
        int status; // 0: closed without an answer
        QString message;
    };
    const QString missing = "Missing the x-trv-mcp: c header.";
    // A catalogued tool that reads state only and takes no required argument.
    const QString plainTool = QStringLiteral("account.status");
    // The lambdas hold references to the locals above, so the table must not outlive this
    // function. Requests refused as HTTP expect a 4xx status; a call that was accepted but is
    // wrong in its JSON, such as "[]", expects 200 with an error message in the body.
    const std::vector<Case> cases = {
        {"GET /mcp/tools with the handshake", [&] { return curl({"-H", hs, "-H", tok, url()}); }, 200, {}},
        {"no handshake", [&] { return curl({url()}); }, 403, missing},
        {"no token", [&] { return curl({"-H", hs, url()}); }, 403, "The x-trv-mcp-token header is missing or wrong."},
        {"X-TRV-MCP: C", [&] { return curl({"-H", "X-TRV-MCP: C", "-H", tok, url()}); }, 403, missing},
        {"empty Origin", [&] { return curl({"-H", hs, "-H", tok, "-H", "Origin;", url()}); }, 403,
         "Requests coming from a web page aren't accepted (origin header present)."},
        {"only Sec-Fetch-Mode: cors", [&] { return curl({"-H", hs, "-H", tok, "-H", "Sec-Fetch-Mode: cors", url()}); }, 403,
         "Requests coming from a web page aren't accepted (sec-fetch-mode header present)."},
        {"POST text/plain",
         [&] { return curl({"-H", hs, "-H", tok, "-H", "Content-Type: text/plain", "--data", R"({"tool":"x"})", url("/mcp/call")}); },
         403, "The body must be sent as Content-Type: application/json."},
        {"POST Application/JSON; charset=utf-8",
         [&] {
             // This call really runs and detaches the project in the shared app, so later tests
             // can't count on it being open.
             return curl({"-H", hs, "-H", tok, "-H", "Content-Type: Application/JSON; charset=utf-8", "--data",
                          R"({"tool":"project.detach"})", url("/mcp/call")});
         },
         200, {}},
        {"PUT /mcp/call", [&] { return curl({"-X", "PUT", "-H", hs, "-H", tok, url("/mcp/call")}); }, 405, "Method not allowed."},
        {"POST /mcp/tools", [&] { return curl({"-H", hs, "-H", tok, "-H", json, "--data", "{}", url()}); }, 404, "Unknown route."},
        {"Host: attacker.example", [&] { return curl({"-H", hs, "-H", tok, "-H", QStringLiteral("Host: attacker.example:%1").arg(port), url()}); },
         403, QStringLiteral("Requests must be addressed to 127.0.0.1:%1 or localhost:%1.").arg(port)},
        {"Host: LOCALHOST", [&] { return curl({"-H", hs, "-H", tok, "-H", QStringLiteral("Host: LOCALHOST:%1").arg(port), url()}); }, 200, {}},
        {"no Host line",
         [&] { return rawExchange(port, "GET /mcp/tools HTTP/1.1\r\nX-TRV-MCP: c\r\nX-TRV-MCP-Token: " + token + "\r\n\r\n"); },
         400, "The request must carry exactly one Host header."},
        {"a foreign Host line, then a local one",
         [&] {
             // `pass` brings the second Host line, so the request has two and is refused although
             // one of them is right.
             return rawExchange(port, "GET /mcp/tools HTTP/1.1\r\nHost: rebound.example\r\n" + pass + "\r\n");
         },
         400, "The request must carry exactly one Host header."},
        {"invalid JSON", [&] { return curl({"-H", hs, "-H", tok, "-H", json, "--data", "{", url("/mcp/call")}); }, 200,
         "The body must be a JSON object with a \"tool\" field."},
        {"[]", [&] { return curl({"-H", hs, "-H", tok, "-H", json, "--data", "[]", url("/mcp/call")}); }, 200,
         "The body must be a JSON object with a \"tool\" field."},
        {R"({"tool":""})", [&] { return curl({"-H", hs, "-H", tok, "-H", json, "--data", R"({"tool":""})", url("/mcp/call")}); }, 200,
         "The body must be a JSON object with a \"tool\" field."},
        {plainTool + " with arguments [1,2]",
         [&] {
             return curl({"-H", hs, "-H", tok, "-H", json, "--data", R"({"tool":")" + plainTool + R"(","arguments":[1,2]})", url("/mcp/call")});
         },
         200, QStringLiteral("\"arguments\" must be an object.")},
        {plainTool + " with no arguments",
         [&] { return curl({"-H", hs, "-H", tok, "-H", json, "--data", R"({"tool":")" + plainTool + R"("})", url("/mcp/call")}); }, 200,
         {}},
        {"GET alone", [&] { return rawExchange(port, "GET\r\n\r\n"); }, 400, "Malformed request."},
        {"48 MiB + 1 byte without a head end", [&] { return rawExchange(port, QByteArray(50'331'648 + 1, 'a')); }, 431,
         "The request's head is too large: it may hold at most 65536 bytes in 100 lines."},
        {"48 MiB + 1 byte of a body declared longer",
         [&] {
             // The declared 100,000,000 bytes never arrive; the answer has to come after 48 * 1024
             // * 1024 + 1 = 50,331,649 of them. A later case declares the same length, sends two
             // bytes and expects no answer at all.
             return rawExchange(port, "POST /mcp/call HTTP/1.1\r\n" + pass + "Content-Type: application/json\r\n"
                                      "Content-Length: 100000000\r\n\r\n" + QByteArray(50'331'648 + 1, 'a'));
         },
         413, "The request is too large."},
        {"the token, then a wrong one",
         [&] { return curl({"-H", hs, "-H", tok, "-H", "X-TRV-MCP-Token: " + QString(64, 'a'), url()}); }, 400,
         "The request must carry at most one X-TRV-MCP-Token header."},
        {"a complete 40 MB body", [&] { return curl({"-H", hs, "-H", tok, "-H", json, "-H", "Expect:", "--data-binary", "@" + big.fileName(), url("/mcp/call")}); },
         200, "There is no saved connection with id none."},
        {"Content-Length 100000000, then the write side shut",
         [&] { return rawExchange(port, "POST /mcp/call HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n{}", {"--shut"}); }, 0, {}},
        {"a head trickled at 1 byte per 100 ms",
         [&] { return rawExchange(port, "GET /mcp/tools HTTP/1.1\r\n" + pass + "\r\n", {"--trickle", "100"}); }, 200, {}},
        {"lines ending in bare LF", [&] { return rawExchange(port, "GET /mcp/tools HTTP/1.1\nX-TRV-MCP: c\n\n", {"--shut"}); }, 0, {}},
        {"an IPv6 socket to ::ffff:127.0.0.1",
         [&] { return rawExchange(port, "GET /mcp/tools HTTP/1.1\r\n" + pass + "\r\n", {"--ipv6"}); }, 200, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        const HttpExchange e = c.send();
        std::cout << "  " << c.what.toStdString() << " -> " << statusLine(e).toStdString() << std::endl;
        EXPECT_EQ(e.status, c.status) << e.raw.left(300).toStdString();
        // With no answer expected, not a single byte may have come back, so a fragment without a
        // readable status doesn't pass.
        if (c.status == 0) {
            EXPECT_TRUE(e.raw.isEmpty());
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(e.errorMessage(), c.message);
        }
    }
}

// The app links the project from its command line; the window and file tools
// act on it in the main window.
TEST_F(AutomationRunningAppTest, theMainWindowsProjectIsListedAndItsFilesWrittenAndRead) {
    // Posts one call and returns the body as JSON. The HTTP status isn't checked here: a failed
    // call shows up as missing members, which read as empty strings below.
    const auto tool = [&](const QByteArray &body) {
        return curl(app->passHeaders() + QStringList{"-H", "Content-Type: application/json", "--data-binary", body, url("/mcp/call")})
            .json();
    };
    // Another test may have detached it: open it again by its link.
    QString id;
    for (const QJsonValue &p : tool(R"({"tool":"project.list"})").value("result").toObject().value("projects").toArray())
        if (p.toObject().value("path").toString() == app->projectFolder()) id = p.toObject().value("id").toString();
    // Without a listed project at this path there is no id to open, and every later step depends
    // on the open project.
    ASSERT_FALSE(id.isEmpty());
    const QJsonObject opened = tool(R"({"tool":"project.open","arguments":{"id":")" + id.toUtf8() + R"("}})");
    EXPECT_EQ(opened.value("result").toObject().value("project").toObject().value("path").toString(), app->projectFolder());
    const QJsonObject windows = tool(R"({"tool":"windows.list"})");
    const QJsonObject first = windows.value("result").toObject().value("windows").toArray().at(0).toObject();
    EXPECT_EQ(first.value("key").toString(), "main");
    EXPECT_EQ(first.value("projectPath").toString(), app->projectFolder()) << QJsonDocument(windows).toJson().toStdString();
    // The project starts with index.html alone, so this write also has to create the folders a and
    // a/b.
    const QJsonObject written = tool(R"({"tool":"files.write","arguments":{"path":"a/b/c.html","text":"<p>x</p>"}})");
    EXPECT_EQ(written.value("result").toObject().value("path").toString(), app->projectFolder() + "/a/b/c.html");
    // Read straight from disk, so the check doesn't rest on the app's own files.read, which is
    // tried next.
    QFile file(app->projectFolder() + "/a/b/c.html");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "<p>x</p>");
    const QJsonObject read = tool(R"({"tool":"files.read","arguments":{"path":"a/b/c.html"}})");
    EXPECT_EQ(read.value("result").toObject().value("text").toString(), "<p>x</p>");
    // From the project folder this path leads to the preferences file RunningApp wrote. The file
    // exists, so the refusal is about where it lies, not about a missing file.
    const QJsonObject outside = tool(R"({"tool":"files.read","arguments":{"path":"../config/Ferrowick/preferences.json"}})");
    EXPECT_EQ(outside.value("error").toObject().value("code").toString(), "outside_project");
}

TEST_F(AutomationRunningAppTest, anotherLocalUserIsClosedWithoutAnAnswer) {
    if (getuid() != 0) GTEST_SKIP() << "Runs only as root, which can start curl as another user (setpriv).";
    // Even with the run's token, which another user can't read.
    const QStringList request = QStringList{"-s", "-i", "--max-time", "30"} + app->passHeaders() + QStringList{url()};
    // setpriv changes user and group and drops root's extra groups before it starts curl. With -i
    // the output would include the response head, so empty output means not even a status line was
    // sent.
    auto [otherCode, otherOut] = runClient("setpriv", QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "curl"} + request);
    // curl exits with 52 when the server closes without sending anything and with 56 when
    // receiving fails, as on a reset. An app that wasn't listening would give 7 and fail the test.
    EXPECT_TRUE(otherCode == 52 || otherCode == 56) << "curl as another user exited " << otherCode;
    EXPECT_TRUE(otherOut.isEmpty()) << otherOut.toStdString();
    // The same arguments under the test's own user succeed, which leaves the user as the only
    // reason for the refusal above.
    auto [ownCode, ownOut] = runClient("curl", request);
    EXPECT_EQ(ownCode, 0);
    EXPECT_EQ(parseExchange(ownCode, ownOut).status, 200);
}

// The app writes its access token when automation starts, readable by this
// user alone, and removes it when it quits.
TEST(AutomationRunningAppToken, isAPrivateFileWhileTheAppRuns_andGoneWhenItQuits) {
    RunningApp app;
    ASSERT_TRUE(app.waitUntilServing()) << "corvallo did not start serving on port " << app.port();
    const QString path = QDir(app.privateFolder()).filePath(QStringLiteral("automation-%1.token").arg(app.port()));
    struct stat file {};
    struct stat folder {};
    // lstat doesn't follow links, so a symbolic link in place of the file or folder would fail the
    // type checks below.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &file), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(app.privateFolder()).constData(), &folder), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type:
    // 0100600 becomes 0600, while a group-readable 0100640 becomes 0640 and fails.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(app.token().size(), 64);
    // True only if the app ended by itself after SIGTERM; a killed app couldn't have cleaned up.
    // The temporary folder lasts until `app` is destroyed, so a token file missing on the next
    // line was removed by the app.
    EXPECT_TRUE(app.quit());
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
