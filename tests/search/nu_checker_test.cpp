// The W3C checker's client against the real Nu HTML Checker on 127.0.0.1,
// and against a scripted peer for what the checker won't do.

#include "platform/network_access.h"
#include "search/nu_checker.h"
#include "search/validation_state.h"

#include "support/async_helpers.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

// GoogleTest finds PrintTo through the namespace of the argument's type, so this stands at global
// scope beside the message type; inside the anonymous namespace below it would be missed and
// failures would print raw bytes.
void PrintTo(const TRVValidationMessage &m, std::ostream *out) {
    *out << rawValue(m.severity).toStdString() << " \"" << m.text.toStdString() << "\" " << m.locationText().toStdString();
}

namespace {

// An empty line or column is a demand too: the message must then carry no position. The message's
// id is not compared.
struct Expected {
    TRVValidationSeverity severity;
    QString text;
    std::optional<int> line;
    std::optional<int> column;
};

// The size is asserted first because the loop indexes both lists. A failed ASSERT_EQ leaves only
// this helper, so the calling test goes on with its next statement.
void expectMessages(const QList<TRVValidationMessage> &actual, const QList<Expected> &expected) {
    ASSERT_EQ(actual.size(), expected.size()) << (actual.isEmpty() ? "none" : ::testing::PrintToString(actual.first()));
    for (qsizetype i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].severity, expected[i].severity);
        EXPECT_EQ(actual[i].text, expected[i].text);
        EXPECT_EQ(actual[i].line, expected[i].line);
        EXPECT_EQ(actual[i].column, expected[i].column);
    }
}

// Four lines come before the body, so its first character is at 5:1. In "<p>a</div>" the end tag
// starts after four characters, which gives the 5:5 expected for it.
QString page(const QString &body) {
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>t</title></head>\n<body>\n") + body +
           QStringLiteral("\n</body>\n</html>\n");
}

TRVNuOutcome check(const TRVNuChecker &checker, const QString &html) { return runTask(checker.check(html)); }

class NuCheckerTest : public IsolatedTest {};

} // namespace

TEST_F(NuCheckerTest, theRealCheckerReportsErrorsWarningsAndCleanPages) {
    CORVALLO_REQUIRE_SERVICE(port, "CORVALLO_TEST_VNU_PORT");
    const TRVNuChecker checker(QUrl(QStringLiteral("http://127.0.0.1:%1/?out=json").arg(port)));
    using S = TRVValidationSeverity;
    struct Case {
        const char *name;
        QString html;
        QList<Expected> expected;
    };
    // The valid page still expects one message: the checker's empty list is turned into an info
    // line by the client. In the two-line case the second line is two spaces, foo=\"b\" and the
    // closing bracket, which puts that bracket at column 10.
    const QList<Case> cases{
        {"stray end tag", page("<p>a</div>"), {{S::error, "Stray end tag “div”.", 5, 5}}},
        {"section without heading",
         page("<section><p>x</p></section>"),
         {{S::warning,
           "Section lacks heading. Consider using “h2”-“h6” elements to add identifying headings to all sections, or "
           "else use a “div” element instead for any cases where no heading is needed.",
           5, 1}}},
        {"valid page", page("<p>ok</p>"), {{S::info, "No issues reported by the W3C validator.", {}, {}}}},
        // The range runs from 5:1 to 6:10; the column belongs to the line reported.
        {"range over two lines", page("<p\n  foo=\"b\">x</p>"),
         {{S::error, "Attribute “foo” not allowed on element “p” at this point.", 6, 10}}},
        {"empty text",
         QString(),
         {{S::error, "End of file seen without seeing a doctype first. Expected “<!DOCTYPE html>”.", {}, {}},
          {S::error, "Element “head” is missing a required instance of child element “title”.", {}, {}},
          {S::warning, "Consider adding a “lang” attribute to the “html” start tag to declare the language of this "
                       "document.", {}, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TRVNuOutcome outcome = check(checker, c.html);
        EXPECT_EQ(outcome.failureMessage, std::nullopt);
        expectMessages(outcome.messages, c.expected);
    }
    // The local servlet serves no "/nu/" path.
    const TRVNuChecker nu(QUrl(QStringLiteral("http://127.0.0.1:%1/nu/?out=json").arg(port)));
    EXPECT_EQ(check(nu, page("<p>ok</p>")).failureMessage, "The validator returned HTTP 404.");
}

TEST_F(NuCheckerTest, sendsTheTextsBytesUnchangedWithTheRequestsHeaders) {
    ScriptedHttpServer server;
    server.script("/nu/", ScriptedHttpAnswer::json(R"({"messages":[]})"));
    const TRVNuChecker checker(server.url("/nu/?out=json"));
    // Leading and trailing blanks, a CRLF, a line separator and characters of several bytes are
    // there so that trimming, line-end conversion or a wrong encoding would change the body and
    // show.
    const QString texts[] = {QString(), QStringLiteral("  <p>é \u2028 ✓</p>\r\n\t"), QStringLiteral("\n")};
    // Each check runs to its end before the next one starts, so the requests are logged in the
    // order of the texts and can be compared by index.
    for (const QString &text : texts) check(checker, text);
    ASSERT_EQ(server.requests().size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const ScriptedHttpRequest &r = server.requests().at(i);
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/nu/?out=json");
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(r.header("User-Agent"), "Corvallo (document validation)");
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.body, texts[i].toUtf8());
    }
    // Even the empty text goes out as a body of stated length 0, not as a request without a
    // length.
    EXPECT_EQ(server.requests().first().header("Content-Length"), "0");
}

TEST_F(NuCheckerTest, failuresOfTheExchangeAreTheFiveTexts) {
    ScriptedHttpServer server;
    // One byte over the limit is announced for a short, valid body, so it is the stated length and
    // not the content that makes the answer unreadable.
    const QByteArray big = QByteArray::number(TRVNuChecker::maximumAnswerBytes + 1);
    server.script("/503", ScriptedHttpAnswer::text(503, "busy"));
    // 204 is a success status, so it is the empty body that is reported, not the code.
    server.script("/204", ScriptedHttpAnswer::text(204, {}));
    server.script("/garbage", ScriptedHttpAnswer::json("<html>not json</html>"));
    server.script("/fraction", ScriptedHttpAnswer::json(R"({"messages":[{"type":"error","message":"m","lastLine":2.5}]})"));
    // One message without a type spoils the whole answer; the good one after it is not delivered.
    server.script("/untyped", ScriptedHttpAnswer::json(R"({"messages":[{"message":"m"},{"type":"error","message":"n"}]})"));
    server.script("/nomessages", ScriptedHttpAnswer::json(R"({"version":"1"})"));
    server.script("/huge", ScriptedHttpAnswer::json(R"({"messages":[]})").header("Content-Length", big));
    server.script("/silent", ScriptedHttpAnswer::silence());
    // The answer is valid JSON in two pieces, but the connection closes after the first. That
    // counts as a failed connection, not as an unreadable answer.
    server.script("/cut", []{
        ScriptedHttpAnswer a = ScriptedHttpAnswer::pieces({R"({"messages":)", "[]}"}, 10ms, "application/json");
        a.closeAfterPieces = 1;
        return a;
    }());
    // Listening on port 0 lets the system choose a free port; closing the server again leaves an
    // address where connections are refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    const QString unreadable = "Could not read the validator response.";
    const QString unreachable = "Could not reach the W3C validator. Check your connection and try again.";
    const QList<std::pair<QUrl, QString>> cases{
        {server.url("/503"), "The validator returned HTTP 503."},
        {server.url("/204"), unreadable},
        {server.url("/garbage"), unreadable},
        {server.url("/fraction"), unreadable},
        {server.url("/untyped"), unreadable},
        {server.url("/nomessages"), unreadable},
        {server.url("/huge"), unreadable},
        {server.url("/silent"), "The validator did not respond in time. Try again."},
        {server.url("/cut"), unreachable},
        {QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), unreachable},
        {QUrl(QStringLiteral("no address")), "Could not build the validator request."},
    };
    for (const auto &[url, text] : cases) {
        SCOPED_TRACE(url.toString().toStdString());
        // The short stall limit is there for the silent path, which would otherwise hold the test
        // up for the default time. A failure must also come without messages, so there is no half
        // result to show.
        const TRVNuOutcome outcome = check(TRVNuChecker(url, {}, 300ms), page("<p>x</p>"));
        EXPECT_EQ(outcome.failureMessage, text);
        EXPECT_TRUE(outcome.messages.isEmpty());
    }
}

TEST_F(NuCheckerTest, aProgressingAnswerIsNotCutByTheStallLimit) {
    ScriptedHttpServer server;
    // Two gaps of 250 ms make the answer take at least 500 ms, longer than the 400 ms limit,
    // though no single gap reaches it. The check passes only if the limit starts anew as data
    // arrives.
    server.script("/slow", ScriptedHttpAnswer::pieces({R"({"messages":[)", R"({"type":"info","message":"a"})", "]}"},
                                                      250ms, "application/json"));
    const TRVNuOutcome outcome = check(TRVNuChecker(server.url("/slow"), {}, 400ms), QString());
    EXPECT_EQ(outcome.failureMessage, std::nullopt);
    expectMessages(outcome.messages, {{TRVValidationSeverity::info, "a", {}, {}}});
}

TEST_F(NuCheckerTest, readsSeveritiesAndLocationsByTheRules) {
    using S = TRVValidationSeverity;
    // An error or a non-document-error is an error, whatever its subtype. Anything else is info,
    // unless it is an info whose subtype is exactly \"warning\": the capitalised one in i2 stays
    // info.
    const QByteArray answer = R"({"messages":[
        {"type":"error","subType":"fatal","message":"e1","lastLine":3,"firstColumn":4,"lastColumn":9},
        {"type":"non-document-error","message":"e2"},
        {"type":"info","subType":"warning","message":"w","lastLine":2,"lastColumn":7},
        {"type":"info","message":"i1","lastLine":1,"firstLine":1,"firstColumn":2,"lastColumn":5},
        {"type":"info","subType":"Warning","message":"i2","lastLine":4,"firstLine":2,"firstColumn":16,"lastColumn":6},
        {"type":"other","message":"i3","lastLine":4,"firstLine":"two","firstColumn":16,"lastColumn":6},
        {"type":"error","message":"e3","firstColumn":null,"lastLine":null,"subType":null,"extract":5},
        {"type":"error","message":"e4","lastLine":8,"firstLine":7,"firstColumn":1}
    ]})";
    const TRVNuOutcome outcome = TRVNuChecker::readAnswer(answer);
    EXPECT_EQ(outcome.failureMessage, std::nullopt);
    expectMessages(outcome.messages, {{S::error, "e1", 3, 4},
                                      {S::error, "e2", {}, {}},
                                      {S::warning, "w", 2, 7},
                                      {S::info, "i1", 1, 2},
                                      {S::info, "i2", 4, 6},
                                      {S::info, "i3", 4, 16},
                                      {S::error, "e3", {}, {}},
                                      {S::error, "e4", 8, {}}});
    EXPECT_NE(outcome.messages[0].id, outcome.messages[1].id);
    expectMessages(TRVNuChecker::readAnswer(R"({"messages":[]})").messages,
                   {{S::info, "No issues reported by the W3C validator.", {}, {}}});
    // A wrong type rejects the whole answer here, though a null position is read as absent and a
    // first line of the wrong type was let pass above. The last case is a whole number too large
    // for a 32-bit int.
    for (const char *bad : {R"([])", R"({"messages":{}})", R"({"messages":[1]})",
                            R"({"messages":[{"type":"error","message":5}]})",
                            R"({"messages":[{"type":"error","message":"m","lastColumn":"3"}]})",
                            R"({"messages":[{"type":"error","message":"m","lastLine":99999999999}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(TRVNuChecker::readAnswer(bad).failureMessage, "Could not read the validator response.");
    }
}

TEST_F(NuCheckerTest, tlsIsVerified_aTestAuthorityIsTrustedOnlyThroughTheConstructor) {
    const TestCertificateAuthority authority;
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    ScriptedHttpServer server(authority);
    server.script("/nu/", ScriptedHttpAnswer::json(R"({"messages":[{"type":"error","message":"over TLS"}]})"));
    const QUrl url = server.url("/nu/?out=json");
    // Without the test authority the handshake fails, so this check ends as unreachable before any
    // request is sent.
    EXPECT_EQ(check(TRVNuChecker(url), QString()).failureMessage,
              "Could not reach the W3C validator. Check your connection and try again.");
    // Qt keeps a host's connection settings for the next request: start afresh, as a new run would.
    sharedNetworkAccess().clearConnectionCache();
    const TRVNuOutcome trusted = check(TRVNuChecker(url, {authority.caCertificate()}), QString());
    EXPECT_EQ(trusted.failureMessage, std::nullopt);
    expectMessages(trusted.messages, {{TRVValidationSeverity::error, "over TLS", {}, {}}});
    // Only the trusted check may have got through; a second request here would mean the first one
    // was sent despite the unknown certificate.
    EXPECT_EQ(server.requestsTo("/nu/").size(), 1);
}

TEST_F(NuCheckerTest, theScriptedPeerProgramAnswersFromItsScript) {
    // The answers listed for a path are used up in order, one per request: the first check below
    // meets the 503 and the second the empty message list.
    const QJsonObject script{
        {"paths", QJsonObject{{"/nu/", QJsonArray{QJsonObject{{"status", 503}},
                                                  QJsonObject{{"body", R"({"messages":[]})"},
                                                              {"headers", QJsonObject{{"Content-Type", "application/json"}}}}}}}}};
    ScriptedHttpServerProcess peer(script);
    ASSERT_NE(peer.port(), 0);
    const TRVNuChecker checker(QUrl(QStringLiteral("http://127.0.0.1:%1/nu/?out=json").arg(peer.port())));
    EXPECT_EQ(check(checker, "<p>").failureMessage, "The validator returned HTTP 503.");
    expectMessages(check(checker, "<p>").messages,
                   {{TRVValidationSeverity::info, "No issues reported by the W3C validator.", {}, {}}});
    // The peer is a separate process, so its log may trail the answers already received; the test
    // waits for both entries before reading the first.
    ASSERT_TRUE(waitUntil([&] { return peer.requests().size() == 2; }));
    const QJsonObject logged = peer.requests().first();
    EXPECT_EQ(logged.value("method").toString(), "POST");
    EXPECT_EQ(logged.value("target").toString(), "/nu/?out=json");
    EXPECT_EQ(QByteArray::fromBase64(logged.value("bodyBase64").toString().toLatin1()), "<p>");
}

TEST_F(NuCheckerTest, theStateShowsProgressThenTheOutcome_theLastCheckToEndDecides) {
    ScriptedHttpServer server;
    server.script("/nu/", [] {
        ScriptedHttpAnswer a = ScriptedHttpAnswer::json(R"({"messages":[{"type":"error","message":"late"}]})");
        // The delay keeps the W3C check open while the running state is looked at and the XML
        // check is made in between.
        a.delay = 300ms;
        return a;
    }());
    TRVValidationState state(nullptr, TRVNuChecker(server.url("/nu/")));
    EXPECT_FALSE(state.isPresented());
    EXPECT_TRUE(state.title().isEmpty());
    QSignalSpy messages(&state, &TRVValidationState::messagesChanged);
    QSignalSpy titles(&state, &TRVValidationState::titleChanged);
    bool ended = false;
    // The coroutine reaches state and ended through the lambda object, so the lambda is kept in a
    // named variable that outlives the wait below.
    auto run = [&]() -> QCoro::Task<> {
        co_await state.validateWithNu(QStringLiteral("<p>"));
        ended = true;
    };
    // A QCoro task starts at once and runs to its first suspension, so the state can be examined
    // on the very next line.
    auto task = run();
    EXPECT_TRUE(state.isRunning());
    EXPECT_TRUE(state.isPresented());
    EXPECT_EQ(state.title(), "Validation — W3C (Nu)");
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_EQ(messages.size(), 1) << "an empty list assigned over an empty list is still announced";
    // An XML check while the W3C one is out: the W3C answer lands under the XML title.
    state.checkXML(QStringLiteral("<a></a>"));
    EXPECT_EQ(state.title(), "Validation — As XML");
    // The XML check ends the running state even though the W3C answer is still to come.
    EXPECT_FALSE(state.isRunning());
    ASSERT_EQ(state.messages().size(), 1);
    EXPECT_EQ(state.messages().first().text, "The document is well-formed XML.");
    // The flag is set after the co_await, so by then the late answer has replaced the XML message.
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(state.title(), "Validation — As XML");
    EXPECT_FALSE(state.isRunning());
    expectMessages(state.messages(), {{TRVValidationSeverity::error, "late", {}, {}}});
    // One change for each check started; the late answer brings new messages but leaves the title
    // alone.
    EXPECT_EQ(titles.size(), 2);
    // The same title again announces nothing.
    state.setTitle(QStringLiteral("Validation — As XML"));
    EXPECT_EQ(titles.size(), 2);
}
