// The automation server in this process, driven by real clients (curl and
// raw sockets) over 127.0.0.1.

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/tool_table.h"
#include "http_exchange.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"
#include "workspace/open_file.h"

#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The value is compared with its case: a capital C is answered as if the header were missing.
const QString kHandshake = QStringLiteral("X-TRV-MCP: c");

// Gives each test a server of its own, inside the test process. Requests reach it over real
// sockets, from curl or rawExchange, so an answer has passed through the reader, the checks, the
// routes and, for a call, the tool table. A test that changes a timeout or the peer check changes
// only its own server.
class AutomationServedTest : public IsolatedTest {
protected:
    // The order matters: the base class sets up first, the port is in the preferences before the
    // server is made and started, and the tools are in the table before a request can arrive. A
    // port of 0 means none was found, and the failed ASSERT keeps the test body from running.
    void SetUp() override {
        IsolatedTest::SetUp();
        // These stores and the log are shared by the whole process, so anything an earlier test
        // left in them has to go.
        resetSharedStores();
        TransferLog::shared().setLines({});
        port = freeLocalPort();
        ASSERT_NE(port, 0);
        Preferences::standard().setInteger(TRVCommandServer::portKey, port);
        server = std::make_unique<TRVCommandServer>(&Preferences::standard());
        for (const char *name : {"test.echo", "test.size", "test.big", "test.null", "test.noProject", "test.plain",
                                 "test.slow", "test.fast"})
            server->tools().add(name, [this, name = QString::fromLatin1(name)](QJsonObject arguments) {
                // The handler holds its own copy of the tool's name, since the loop variable is
                // gone by the time a call arrives.
                return testTool(name, std::move(arguments));
            });
        server->start();
        // A failed start shows as a port other than the wanted one; lastError() then puts the
        // reason into the failure text.
        ASSERT_EQ(server->activePort(), port) << server->lastError().value_or(QString()).toStdString();
    }
    // The server goes first, because its tool handlers point back at this fixture and the stores
    // are reset next. A test may have destroyed it already, and resetting an empty pointer does
    // nothing.
    void TearDown() override {
        server.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }

    // The test tools, added to the server's tool table.
    QCoro::Task<QJsonValue> testTool(QString name, QJsonObject arguments) {
        // Name and arguments are taken by value so that they live in the coroutine's frame. As
        // references, they could point at objects already gone when test.slow resumes after its
        // wait.
        if (name == "test.echo") co_return QJsonValue(arguments);
        // Answers with a number alone, so a body of 40 MB can be checked without sending it back.
        if (name == "test.size") co_return QJsonValue(qint64(arguments.value("pad").toString().size()));
        if (name == "test.big") co_return QJsonValue(QString(arguments.value("n").toInteger(), QChar(u'x')));
        if (name == "test.null") co_return QJsonValue(QJsonValue::Null);
        // One error of the project's own type and one plain exception, which reach the client with
        // different codes.
        if (name == "test.noProject") throw TRVFileOpError::noProject();
        if (name == "test.plain") throw std::runtime_error("The disk is full.");
        if (name == "test.slow") {
            // Set before the wait, so a test that sees it knows the call has reached the tool and
            // can't finish until slowGate is released.
            slowStarted = true;
            co_await slowGate.wait();
            co_return QJsonValue(QStringLiteral("slow"));
        }
        // Any other name ends here; of those registered in SetUp that is test.fast alone.
        co_return QJsonValue(QStringLiteral("fast"));
    }

    QString url(const QString &path = "/mcp/tools") const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
    }
    HttpExchange call(const QByteArray &body, const QStringList &extra = {}) {
        // The extra options go before the URL. --data-binary makes the request a POST and sends
        // the bytes unchanged, except that a body beginning with @ names a file for curl to read,
        // which the 40 MB test relies on.
        return curl(QStringList{"-H", kHandshake, "-H", tokenHeader(), "-H", "Content-Type: application/json", "--data-binary", body} + extra +
                    QStringList{url("/mcp/call")});
    }
    QByteArray rawHead(const QString &head) const { return head.arg(port).toUtf8(); }
    // Asks the server each time, since a stop empties the token and a new start makes another one.
    QString tokenHeader() const { return "X-TRV-MCP-Token: " + QString::fromLatin1(server->runToken()); }
    // The Host, handshake and token lines of a raw request.
    QByteArray passLines() const { return automationHeaderLines(port, server->runToken()); }

    quint16 port = 0;
    std::unique_ptr<TRVCommandServer> server;
    // Declared after the server, so it would be destroyed before it. TearDown has reset the server
    // by then, so no running server is left with a tool that waits on a destroyed gate.
    TestGate slowGate;
    bool slowStarted = false;
};

TEST_F(AutomationServedTest, everyAnswerCarriesTheFixedHeadersAndACountOfBodyBytes) {
    const HttpExchange e = curl({"-H", kHandshake, "-H", tokenHeader(), url()});
    ASSERT_EQ(e.status, 200);
    // Compared as a whole, so an added, missing or reordered header fails. The head is held
    // without its last line end and the empty line.
    EXPECT_EQ(e.head, QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ") +
                          QByteArray::number(e.body.size()) + "\r\nConnection: close\r\nCache-Control: no-store");
    EXPECT_TRUE(e.json().value("tools").isArray());
    // A non-ASCII result: the length counts bytes.
    const HttpExchange echo = call(R"({"tool":"test.echo","arguments":{"name":"Čača 🐈"}})");
    // The name has 7 UTF-16 units but 11 bytes in UTF-8, so a length taken from the QString would
    // cut the answer short.
    EXPECT_TRUE(echo.head.contains("Content-Length: " + QByteArray::number(echo.body.size())));
    EXPECT_EQ(echo.json().value("result").toObject().value("name").toString(), QString::fromUtf8("Čača 🐈"));
}

// The checks and routes, each as a client sends it.
TEST_F(AutomationServedTest, checksAndRoutesAnswerAsTheTableSays) {
    const QString missing = "Missing the x-trv-mcp: c header.";
    // One arg() call fills both places, since it replaces each %1 in the text.
    const QString host = QStringLiteral("Requests must be addressed to 127.0.0.1:%1 or localhost:%1.").arg(port);
    // The rows also fix the order of the checks: a foreign Host is reported before an Origin, an
    // Origin before a missing handshake, and a missing handshake before a missing token or a wrong
    // method. Moving a check changes the message some row expects. "Origin;" is curl's way of
    // sending a header with an empty value, and that counts as present.
    const struct Case {
        const char *what;
        QStringList arguments;
        int status;
        QString code;
        QString message;
    } cases[] = {
        {"handshake", {"-H", kHandshake, "-H", tokenHeader(), url()}, 200, {}, {}},
        {"no handshake", {url()}, 403, "forbidden", missing},
        {"wrong case token", {"-H", "X-TRV-MCP: C", url()}, 403, "forbidden", missing},
        {"empty origin", {"-H", kHandshake, "-H", tokenHeader(), "-H", "Origin;", url()}, 403, "forbidden",
         "Requests coming from a web page aren't accepted (origin header present)."},
        {"fetch site", {"-H", kHandshake, "-H", tokenHeader(), "-H", "Sec-Fetch-Site: none", url()}, 403, "forbidden",
         "Requests coming from a web page aren't accepted (sec-fetch-site header present)."},
        {"fetch mode only", {"-H", kHandshake, "-H", tokenHeader(), "-H", "Sec-Fetch-Mode: cors", url()}, 403, "forbidden",
         "Requests coming from a web page aren't accepted (sec-fetch-mode header present)."},
        {"origin before handshake", {"-H", "Origin: http://example.com", url()}, 403, "forbidden",
         "Requests coming from a web page aren't accepted (origin header present)."},
        {"text/plain POST", {"-H", kHandshake, "-H", tokenHeader(), "-H", "Content-Type: text/plain", "--data", "{}", url("/mcp/call")}, 403,
         "forbidden", "The body must be sent as Content-Type: application/json."},
        {"PUT", {"-X", "PUT", "-H", kHandshake, "-H", tokenHeader(), url("/mcp/call")}, 405, "not_allowed", "Method not allowed."},
        {"PUT without handshake", {"-X", "PUT", url("/mcp/call")}, 403, "forbidden", missing},
        {"POST tools", {"-X", "POST", "-H", kHandshake, "-H", tokenHeader(), "-H", "Content-Type: application/json", url()}, 404,
         "not_found", "Unknown route."},
        {"GET call", {"-H", kHandshake, "-H", tokenHeader(), url("/mcp/call")}, 404, "not_found", "Unknown route."},
        {"other host", {"-H", kHandshake, "-H", tokenHeader(), "-H", QStringLiteral("Host: attacker.example:%1").arg(port), url()}, 403,
         "forbidden", host},
        {"other port", {"-H", kHandshake, "-H", tokenHeader(), "-H", QStringLiteral("Host: 127.0.0.1:%1").arg(port + 1), url()}, 403,
         "forbidden", host},
        {"host before web checks", {"-H", "Origin: x", "-H", "Host: rebound.example", url()}, 403, "forbidden", host},
        {"LOCALHOST", {"-H", kHandshake, "-H", tokenHeader(), "-H", QStringLiteral("Host: LOCALHOST:%1").arg(port), url()}, 200, {}, {}},
        {"query and fragment", {"-H", kHandshake, "-H", tokenHeader(), url("/mcp/tools?x=1")}, 200, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpExchange e = curl(c.arguments);
        EXPECT_EQ(e.status, c.status) << e.raw.toStdString();
        // Rows without a code are the served ones, whose body holds no error to compare.
        if (!c.code.isEmpty()) {
            EXPECT_EQ(e.errorCode(), c.code);
            EXPECT_EQ(e.errorMessage(), c.message);
            // The default of true makes an answer without an "ok" field fail as well.
            EXPECT_FALSE(e.json().value("ok").toBool(true));
        }
    }
}

TEST_F(AutomationServedTest, callBodiesWithoutAUsableToolAreBadRequests_andArgumentsThatAreNoObjectRunNothing) {
    const QString bad = "The body must be a JSON object with a \"tool\" field.";
    // Broken JSON, an array, an empty or numeric tool name, a missing one and an empty body share
    // one message. The status stays 200, because the request itself passed the checks and found
    // its route; what is wrong with a call is told in the body.
    for (const char *body : {"{not json", "[]", R"({"tool":""})", R"({"tool":5})", R"({"arguments":{}})", ""}) {
        SCOPED_TRACE(body);
        const HttpExchange e = call(body);
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.errorCode(), "bad_request");
        EXPECT_EQ(e.errorMessage(), bad);
    }
    const QJsonObject notAnObject{{"ok", false},
                                  {"error", QJsonObject{{"code", "invalid_arguments"},
                                                        {"message", "\"arguments\" must be an object."}}}};
    const struct {
        const char *arguments;
        QJsonObject answer;
    } cases[] = {
        {"[1,2]", notAnObject},
        {"\"x\"", notAnObject},
        {"7", notAnObject},
        {"null", QJsonObject({{"ok", true}, {"result", QJsonObject()}})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        // The row's text goes into the JSON as it is: 7 makes {"tool":"test.echo","arguments":7}.
        // As test.echo returns its arguments, the empty object answered for null shows what the
        // tool was given.
        const HttpExchange e = call(QByteArray(R"({"tool":"test.echo","arguments":)") + c.arguments + "}");
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.json(), c.answer);
    }
    // A field left out counts the same as null.
    EXPECT_EQ(call(R"({"tool":"test.echo"})").json(), QJsonObject({{"ok", true}, {"result", QJsonObject()}}));
    // A catalogued tool: arguments that are no object are refused before it runs; null counts as none.
    EXPECT_EQ(call(R"({"tool":"account.status","arguments":[1,2]})").json(), notAnObject);
    const HttpExchange status = call(R"({"tool":"account.status","arguments":null})");
    EXPECT_TRUE(status.errorCode().isEmpty()) << status.errorMessage().toStdString();
    EXPECT_EQ(status.json().value("result").toObject().value("channel"), "direct");
    // A content type with another letter case and a parameter passes.
    const HttpExchange mixed = curl({"-H", kHandshake, "-H", tokenHeader(), "-H", "Content-Type: Application/JSON; charset=utf-8",
                                     "--data-binary", R"({"tool":"test.null"})", url("/mcp/call")});
    // A null result is still written out, so the answer keeps its "result" field.
    EXPECT_EQ(mixed.json(), QJsonObject({{"ok", true}, {"result", QJsonValue::Null}}));
}

// The run's access token: a file only this user can read while the server
// listens, gone when it stops; a request without it is refused.
TEST_F(AutomationServedTest, theRunsTokenIsAPrivateFileWhileServing_andARequestWithoutItIsRefused) {
    const QString path = TRVCommandServer::runTokenPath(port);
    ASSERT_FALSE(path.isEmpty());
    // Kept as a copy, since runToken() is empty after the stop and different after the next start.
    const QByteArray token = server->runToken();
    EXPECT_EQ(token.size(), 64);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file holds the token and nothing else, not even a line end, so a client can use what it
    // reads as it stands.
    EXPECT_EQ(file.readAll(), token);
    struct stat fileInfo {};
    struct stat folderInfo {};
    // lstat doesn't follow links, so a symbolic link in place of the file or the folder would fail
    // the type checks below.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &fileInfo), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(path).path()).constData(), &folderInfo), 0);
    EXPECT_TRUE(S_ISREG(fileInfo.st_mode));
    // The mask keeps the set-id and sticky bits beside the nine permission bits, so none of those
    // may be set either.
    EXPECT_EQ(fileInfo.st_mode & 07777, 0600u);
    EXPECT_EQ(fileInfo.st_uid, ::geteuid());
    EXPECT_TRUE(S_ISDIR(folderInfo.st_mode));
    EXPECT_EQ(folderInfo.st_mode & 07777, 0700u);
    EXPECT_EQ(QFileInfo(path).path(), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/Ferrowick");

    const QString refused = "The x-trv-mcp-token header is missing or wrong.";
    QByteArray flipped = token;
    // Changes the first character whatever it is: an a becomes b, anything else becomes a. The
    // length stays 64, so this row can't be refused for its length.
    flipped[0] = flipped[0] == 'a' ? 'b' : 'a';
    const struct Case {
        const char *what;
        QStringList arguments;
        int status;
    } cases[] = {
        {"the token", {"-H", kHandshake, "-H", "X-TRV-MCP-Token: " + token, url()}, 200},
        {"no token", {"-H", kHandshake, url()}, 403},
        {"an empty token", {"-H", kHandshake, "-H", "X-TRV-MCP-Token;", url()}, 403},
        {"one character off", {"-H", kHandshake, "-H", "X-TRV-MCP-Token: " + flipped, url()}, 403},
        {"the token cut short", {"-H", kHandshake, "-H", "X-TRV-MCP-Token: " + token.left(63), url()}, 403},
        {"the token in upper case", {"-H", kHandshake, "-H", "X-TRV-MCP-Token: " + token.toUpper(), url()}, 403},
        {"a call without it",
         {"-H", kHandshake, "-H", "Content-Type: application/json", "--data", R"({"tool":"test.fast"})", url("/mcp/call")},
         403},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpExchange e = curl(c.arguments);
        EXPECT_EQ(e.status, c.status) << e.raw.toStdString();
        if (c.status == 403) {
            EXPECT_EQ(e.errorCode(), "forbidden");
            EXPECT_EQ(e.errorMessage(), refused);
        }
    }

    // File and token must be gone when stop() returns, as nothing here waits for them.
    server->stop();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(server->runToken().isEmpty());
    // A new run has a new token; the old one no longer opens the door.
    server->start();
    ASSERT_EQ(server->activePort(), port);
    EXPECT_NE(server->runToken(), token);
    EXPECT_EQ(curl({"-H", kHandshake, "-H", "X-TRV-MCP-Token: " + token, url()}).errorMessage(), refused);
    EXPECT_EQ(curl({"-H", kHandshake, "-H", tokenHeader(), url()}).status, 200);
    // Destroying a running server has to remove the file as well, without a stop() before it.
    server.reset();
    EXPECT_FALSE(QFile::exists(path));
}

// The Host check keeps pages out only when there is exactly one Host to check.
TEST_F(AutomationServedTest, aRequestWithoutExactlyOneHostLineIs400) {
    // Built by hand because passLines() brings a Host line of its own, and here the rows decide
    // how many there are.
    const QByteArray pass = "X-TRV-MCP: c\r\nX-TRV-MCP-Token: " + server->runToken() + "\r\n";
    const QByteArray local = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    // Carries the right port, so only the name can be the reason for the refusal.
    const QByteArray foreign = "Host: rebound.example:" + QByteArray::number(port) + "\r\n";
    const QString one = "The request must carry exactly one Host header.";
    // Of two Host lines the header map keeps the last, so "foreign, then local" would pass a check
    // of that value alone. The number of lines has to be looked at first, and even two equal ones
    // are refused.
    const struct Case {
        const char *what;
        QByteArray hosts;
        int status;
        QString message;
    } cases[] = {
        {"none", "", 400, one},
        {"two local ones", local + local, 400, one},
        {"foreign, then local", foreign + local, 400, one},
        {"local, then foreign", local + foreign, 400, one},
        {"one local", local, 200, {}},
        {"one foreign", foreign, 403, QStringLiteral("Requests must be addressed to 127.0.0.1:%1 or localhost:%1.").arg(port)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpExchange e = rawExchange(port, "GET /mcp/tools HTTP/1.1\r\n" + c.hosts + pass + "\r\n");
        EXPECT_EQ(e.status, c.status) << e.raw.left(300).toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(e.errorMessage(), c.message);
        }
        if (c.status == 400) {
            EXPECT_EQ(e.errorCode(), "bad_request");
        }
    }
    // The one request that was served named no client, so it is recorded under the general name.
    EXPECT_EQ(QSet<QString>(server->clientsSeen().keyBegin(), server->clientsSeen().keyEnd()), QSet<QString>({"MCP client"}));
}

TEST_F(AutomationServedTest, rawRequestsCurlWontSend) {
    const QString oneLength = "The request must carry at most one Content-Length header, holding digits only.";
    // The 20 is the exact size of {"tool":"test.null"}. With the write side shut, a request that
    // is still incomplete is closed without an answer, while a complete or malformed one gets its
    // reply. The malformed rows have no Host line and are still called malformed, so a head that
    // can't be read is reported before the checks look at it.
    const struct Case {
        const char *what;
        QByteArray bytes;
        QStringList options;
        int status; // 0: closed without an answer
        QString message;
    } cases[] = {
        {"lower-case method, blanks around the colon, repeated header",
         "get /mcp/tools#y HTTP/1.1\r\n" + passLines() + "X-TRV-MCP :  x\r\nX-TRV-MCP \t:  c \r\n\r\n", {}, 200, {}},
        {"request line alone", "GET\r\n\r\n", {}, 400, "Malformed request."},
        {"empty request line", "\r\n\r\n", {}, 400, "Malformed request."},
        {"bare line feeds", "GET /mcp/tools HTTP/1.1\nX-TRV-MCP: c\n\n", {"--shut"}, 0, {}},
        {"body shorter than declared", "POST /mcp/call HTTP/1.1\r\nContent-Length: 10\r\n\r\n{\"to", {"--shut"}, 0, {}},
        {"huge length, then shut", "POST /mcp/call HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n{}", {"--shut"}, 0, {}},
        {"bytes after the body are ignored",
         "POST /mcp/call HTTP/1.1\r\n" + passLines() + "Content-Type: application/json\r\nContent-Length: 20\r\n\r\n"
         "{\"tool\":\"test.null\"}garbage",
         {}, 200, {}},
        {"from an IPv6 socket", "GET /mcp/tools HTTP/1.1\r\n" + passLines() + "\r\n", {"--ipv6"}, 200, {}},
        {"a complete request, then the write side shut", "GET /mcp/tools HTTP/1.1\r\n" + passLines() + "\r\n",
         {"--shut"}, 200, {}},
        {"a malformed request, then the write side shut", "GET\r\n\r\n", {"--shut"}, 400, "Malformed request."},
        {"two equal lengths", "POST /mcp/call HTTP/1.1\r\n" + passLines() + "Content-Type: application/json\r\n"
         "Content-Length: 20\r\nContent-Length: 20\r\n\r\n{\"tool\":\"test.null\"}", {}, 400, oneLength},
        {"two different lengths", "POST /mcp/call HTTP/1.1\r\n" + passLines() + "Content-Type: application/json\r\n"
         "Content-Length: 20\r\nContent-Length: 2\r\n\r\n{\"tool\":\"test.null\"}", {}, 400, oneLength},
        {"a length with a sign", "POST /mcp/call HTTP/1.1\r\n" + passLines() + "Content-Type: application/json\r\n"
         "Content-Length: +20\r\n\r\n{\"tool\":\"test.null\"}", {}, 400, oneLength},
        {"a length that isn't a number", "GET /mcp/tools HTTP/1.1\r\n" + passLines() + "Content-Length: 0x0\r\n\r\n",
         {}, 400, oneLength},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpExchange e = rawExchange(port, c.bytes, c.options);
        // The client must have ended normally, so that a status of 0 means the server closed
        // without answering and not that the exchange itself failed.
        EXPECT_EQ(e.exitCode, 0);
        EXPECT_EQ(e.status, c.status) << e.raw.toStdString();
        if (c.status == 0) {
            EXPECT_TRUE(e.raw.isEmpty());
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(e.errorMessage(), c.message);
        }
    }
}

// Two access-token lines: one of them would be checked and the other may be
// the one believed, so neither is.
TEST_F(AutomationServedTest, aSecondTokenLineIs400) {
    const QByteArray local = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-TRV-MCP: c\r\n";
    const QByteArray right = "X-TRV-MCP-Token: " + server->runToken() + "\r\n";
    // As long as a real token, so it has to be refused for its contents.
    const QByteArray wrong = "X-TRV-MCP-Token: " + QByteArray(64, 'a') + "\r\n";
    const QString twice = "The request must carry at most one X-TRV-MCP-Token header.";
    // Once there are two lines, neither order nor contents matter: even the right token twice is a
    // 400. A single wrong one is a 403, so the status tells a badly formed request from a
    // forbidden one.
    const struct Case {
        const char *what;
        QByteArray tokens;
        int status;
        QString message;
    } cases[] = {
        {"wrong, then right", wrong + right, 400, twice},
        {"right, then wrong", right + wrong, 400, twice},
        {"right twice", right + right, 400, twice},
        {"right once", right, 200, {}},
        {"wrong once", wrong, 403, "The x-trv-mcp-token header is missing or wrong."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpExchange e = rawExchange(port, "GET /mcp/tools HTTP/1.1\r\n" + local + c.tokens + "\r\n");
        EXPECT_EQ(e.status, c.status) << e.raw.left(300).toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(e.errorMessage(), c.message);
            EXPECT_EQ(e.errorCode(), c.status == 400 ? "bad_request" : "forbidden");
        }
    }
    // The same through curl, which sends both lines as given.
    const HttpExchange e = curl({"-H", kHandshake, "-H", "X-TRV-MCP-Token: " + QString(64, 'a'), "-H", tokenHeader(), url()});
    EXPECT_EQ(e.status, 400);
    EXPECT_EQ(e.errorMessage(), twice);
}

// A head of megabytes or of many thousand lines is refused once it passes
// the limit, with the server's usual error body.
TEST_F(AutomationServedTest, aHeadOverItsSizeOrLineLimitIs431) {
    const QString tooLarge = "The request's head is too large: it may hold at most 65536 bytes in 100 lines.";
    QByteArray manyLines;
    // Six bytes a line make 1.2 MB, which passes the size limit and the line limit alike.
    for (int i = 0; i < 200'000; ++i) manyLines += "A: b\r\n";
    QByteArray someLines;
    // Only 606 bytes together, so in this row the number of lines alone can be the reason for the
    // refusal.
    for (int i = 0; i < 101; ++i) someLines += "A: b\r\n";
    const struct Case {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"8 MB of one header", "GET /mcp/tools HTTP/1.1\r\n" + passLines() + "X-Big: " + QByteArray(8 << 20, 'x') + "\r\n\r\n"},
        {"200,000 header lines", "GET /mcp/tools HTTP/1.1\r\n" + passLines() + manyLines + "\r\n"},
        {"a hundred short lines too many", "GET /mcp/tools HTTP/1.1\r\n" + passLines() + someLines + "\r\n"},
        {"no head end in 8 MB", "GET /mcp/tools HTTP/1.1\r\n" + QByteArray(8 << 20, 'x')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const HttpExchange e = rawExchange(port, c.bytes);
        EXPECT_EQ(e.status, 431) << e.raw.left(300).toStdString();
        EXPECT_TRUE(e.head.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n")) << e.head.toStdString();
        EXPECT_EQ(e.errorCode(), "too_large");
        EXPECT_EQ(e.errorMessage(), tooLarge);
    }
    // Has to come before the usual request below, which passes the checks and would be recorded.
    EXPECT_TRUE(server->clientsSeen().isEmpty());
    // A usual head is still served.
    EXPECT_EQ(curl({"-H", kHandshake, "-H", tokenHeader(), url()}).status, 200);
}

// Bytes that keep coming, one at a time, never make a head late enough to
// be dropped by the idle time: the head has a deadline of its own.
TEST_F(AutomationServedTest, aHeadNotInByItsDeadlineIsClosedUnanswered) {
    // At 50 ms a byte, 1.5 seconds are enough for about 30 bytes, while the token alone is 64.
    server->setHeadDeadline(std::chrono::milliseconds(1500));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray head = "GET /mcp/tools HTTP/1.1\r\n" + passLines() + "\r\n";
    QElapsedTimer elapsed;
    elapsed.start();
    qsizetype sent = 0;
    // Declared after everything its handler refers to, so it is destroyed first, also when an
    // ASSERT returns early.
    QTimer trickle;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        // Holds back the last byte of the head for good, so the request can't become complete
        // however long the wait takes.
        if (sent + 1 < head.size()) socket.write(head.mid(sent++, 1));
    });
    trickle.start(50);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 20000));
    trickle.stop();
    // The stopwatch starts only after the connection is up, when the deadline may already be
    // running, so the bound lies below 1,500 ms.
    EXPECT_GE(elapsed.elapsed(), 1000);
    // The timer still had bytes to send when the connection closed, so the sender hadn't simply
    // run dry and gone idle.
    EXPECT_LT(sent + 1, head.size()) << "the head was never complete";
    EXPECT_TRUE(socket.readAll().isEmpty());
    EXPECT_TRUE(server->clientsSeen().isEmpty());
}

// The counterpart to the deadline: with the server's times left as they are, a head that comes in
// slowly is read to its end and served.
TEST_F(AutomationServedTest, aHeadTrickledByteByByteIsServed) {
    const HttpExchange e = rawExchange(port, "GET /mcp/tools HTTP/1.1\r\n" + passLines() + "\r\n", {"--trickle", "100"});
    EXPECT_EQ(e.status, 200) << e.raw.toStdString();
}

TEST_F(AutomationServedTest, aBodyStillIncompletePastTheLimitIs413_whileACompleteLargeBodyIsServed) {
    // (A stream without a head end is refused sooner: see the head's limits.)
    const HttpExchange over = rawExchange(port, "POST /mcp/call HTTP/1.1\r\n" + passLines() +
                                                    "Content-Type: application/json\r\nContent-Length: 100000000\r\n\r\n" +
                                                    QByteArray(50'331'648 + 1, 'a'));
    // The body sent is one byte more than 48 MiB (48 times 1,048,576 is 50,331,648), with
    // 100,000,000 declared. The refusal has to come while the body is still incomplete, not after
    // the declared end.
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.errorCode(), "too_large");
    EXPECT_EQ(over.errorMessage(), "The request is too large.");

    const qint64 padLength = 40'000'000;
    // A file, because 40 MB is too long for a command line. close() flushes it before curl reads
    // it, and the object keeps it on disk until the test ends.
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(R"({"tool":"test.size","arguments":{"pad":")");
    file.write(QByteArray(padLength, 'p'));
    file.write("\"}}");
    file.close();
    // An empty "Expect:" takes out the header curl may add to a large upload, so it sends the body
    // without waiting for an interim answer.
    const HttpExchange e = call("@" + file.fileName().toUtf8(), {"-H", "Expect:"});
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.json().value("result").toInteger(), padLength);
}

TEST_F(AutomationServedTest, a30MegabyteAnswerArrivesWhole) {
    const qint64 n = 30'000'000;
    const HttpExchange e = call(QByteArray(R"({"tool":"test.big","arguments":{"n":)") + QByteArray::number(n) + "}}");
    ASSERT_EQ(e.status, 200);
    const QByteArray expected = R"({"ok":true,"result":")" + QByteArray(n, 'x') + "\"}";
    // The sizes are compared first, so a cut answer shows how much arrived. The next check puts ==
    // inside EXPECT_TRUE to keep 30 MB of text out of a failure message.
    EXPECT_EQ(e.body.size(), expected.size());
    EXPECT_TRUE(e.body == expected);
}

TEST_F(AutomationServedTest, aClientThatStopsReadingItsAnswerIsDroppedAfterTheIdleTime) {
    server->setIdleTimeout(std::chrono::milliseconds(400));
    // Far more than the sockets' buffers are expected to hold, so the server's writing comes to a
    // halt while the client isn't reading.
    const qint64 n = 30'000'000;
    const QByteArray body = R"({"tool":"test.big","arguments":{"n":)" + QByteArray::number(n) + "}}";
    const QByteArray request = "POST /mcp/call HTTP/1.1\r\n" + passLines() + "Content-Type: application/json\r\n"
                               "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // Reads nothing for 3 s: the answer can't be written meanwhile.
    const HttpExchange e = rawExchange(port, request, {"--pause", "3"});
    // The head and a first part of the body were sent before the writing stalled, so the status
    // still arrives and the drop shows only as a body cut short.
    ASSERT_EQ(e.status, 200) << e.raw.left(200).toStdString();
    EXPECT_LT(e.body.size(), n);
    // Read at once, the same answer arrives whole (with room for a busy machine's pauses).
    server->setIdleTimeout(std::chrono::seconds(30));
    const HttpExchange whole = rawExchange(port, request);
    // The text around the result is 23 bytes, which makes 30,000,023 in all.
    EXPECT_EQ(whole.body.size(), n + qsizetype(std::strlen(R"({"ok":true,"result":""})")));
}

TEST_F(AutomationServedTest, aFastCallAnswersWhileASlowOneIsStillWorking) {
    QProcess slow;
    // Started as a process that runs beside the test, since call() hands back a finished exchange.
    // Without -i curl prints the body alone, so its output can be parsed as JSON below.
    slow.start("curl", {"-s", "-H", kHandshake, "-H", tokenHeader(), "-H", "Content-Type: application/json", "--data",
                        R"({"tool":"test.slow"})", url("/mcp/call")});
    // The fast call proves an overlap only once the slow one is waiting inside its tool.
    ASSERT_TRUE(waitUntil([&] { return slowStarted; }, 20000));
    const HttpExchange fast = call(R"({"tool":"test.fast"})");
    EXPECT_EQ(fast.json().value("result").toString(), "fast");
    // The slow client is still waiting after the fast answer has arrived, so the later call was
    // finished first.
    EXPECT_EQ(slow.state(), QProcess::Running);
    slowGate.release();
    ASSERT_TRUE(waitUntil([&] { return slow.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(QJsonDocument::fromJson(slow.readAllStandardOutput()).object().value("result").toString(), "slow");
}

TEST_F(AutomationServedTest, aRequestOnAConnectionAcceptedBeforeTheStopIsRefused) {
    // The connection is ours: it is accepted once the check has seen it.
    auto accepted = std::make_shared<std::atomic_int>(0);
    // The counter is shared and atomic, so it stays valid for as long as the server keeps this
    // check and whatever thread calls it.
    server->setPeerCheck([accepted](qintptr) {
        ++*accepted;
        return true;
    });
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write("GET /mcp/tools HTTP/1.1\r\n");
    // A connected client shows only that the system has queued the connection. A stop before the
    // server took it over would test the closed listener instead of a request on an accepted
    // connection.
    ASSERT_TRUE(waitUntil([&] { return accepted->load() == 1; }, 30000));
    server->stop();
    // passLines() runs after the stop, so its token line is empty. The answer still says that
    // automation is off, so that is decided before the token is looked at.
    socket.write(passLines() + "\r\n");
    QByteArray answer;
    ASSERT_TRUE(waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    }, 10000));
    // Picks up anything that arrived between the last readAll() in the wait and the change of
    // state.
    answer += socket.readAll();
    const HttpExchange e = parseExchange(0, answer);
    EXPECT_EQ(e.status, 403);
    EXPECT_EQ(e.errorMessage(), "Local automation is off.");
    // And the listener is gone.
    EXPECT_EQ(curl({"-H", kHandshake, "-H", tokenHeader(), url()}).exitCode, 7);
}

TEST_F(AutomationServedTest, aHalfSentHeadIsClosedAfterTheIdleTime) {
    server->setIdleTimeout(std::chrono::milliseconds(400));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    // Ends within a header name and nothing more follows, so the server has no request it could
    // answer.
    socket.write("GET /mcp/tools HTTP/1.1\r\nX-TRV");
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10000));
    // The stopwatch starts after the write, so the bound leaves some room below the 400 ms.
    EXPECT_GE(elapsed.elapsed(), 300);
    EXPECT_TRUE(socket.readAll().isEmpty());
}

TEST_F(AutomationServedTest, aPeerThatFailsTheUserCheckIsClosedUnanswered) {
    // Turns down every peer, whatever it sends. Handshake and token are right in the request
    // below, so this check alone closes the connection.
    server->setPeerCheck([](qintptr) { return false; });
    const HttpExchange e = curl({"-H", kHandshake, "-H", tokenHeader(), url()});
    // Closed before anything was answered: curl sees an empty reply, or a
    // reset when its request was still unread.
    EXPECT_TRUE(e.exitCode == 52 || e.exitCode == 56) << e.exitCode;
    EXPECT_EQ(e.status, 0);
    EXPECT_TRUE(e.raw.isEmpty());
    EXPECT_TRUE(server->clientsSeen().isEmpty());
}

TEST_F(AutomationServedTest, clientsThatPassTheChecksAreRecorded_refusedOnesAreNot) {
    // The route doesn't exist, yet this client is recorded: passing the checks is what counts, not
    // getting a useful answer.
    curl({"-H", kHandshake, "-H", tokenHeader(), "-H", "X-TRV-MCP-Client: claude-code", url("/nowhere")});
    curl({"-H", kHandshake, "-H", tokenHeader(), url()});
    curl({"-H", "X-TRV-MCP-Client: refused", url()});
    // Has the handshake and the right token but a foreign Host, so its name must not be kept; the
    // request before it fails for want of the handshake.
    curl({"-H", kHandshake, "-H", tokenHeader(), "-H", "Host: evil.example", "-H", "X-TRV-MCP-Client: rebound", url()});
    EXPECT_EQ(QSet<QString>(server->clientsSeen().keyBegin(), server->clientsSeen().keyEnd()),
              QSet<QString>({"claude-code", "MCP client"}));
    server->stop();
    // The record belongs to one run of the server and is emptied by the stop.
    EXPECT_TRUE(server->clientsSeen().isEmpty());
}

TEST_F(AutomationServedTest, errorsOfToolsBecomeCodesAndMessages) {
    // An error of the project's own type brings its own code. A plain exception becomes "failed"
    // with its what() text as the message, and a name the table doesn't hold is quoted back as it
    // was sent. In each case the status stays 200.
    const struct Case {
        const char *tool;
        QString code;
        QString message;
    } cases[] = {
        {"test.noProject", "no_project", "No project folder is open in this window."},
        {"test.plain", "failed", "The disk is full."},
        {"Windows.list", "unknown_tool", "There is no tool named \"Windows.list\"."},
        {"nothing", "unknown_tool", "There is no tool named \"nothing\"."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        const HttpExchange e = call(QByteArray(R"({"tool":")") + c.tool + "\"}");
        EXPECT_EQ(e.status, 200);
        EXPECT_EQ(e.errorCode(), c.code);
        EXPECT_EQ(e.errorMessage(), c.message);
    }
}

} // namespace
