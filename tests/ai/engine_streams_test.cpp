// The web engines against a local server speaking each vendor's wire format.
#include "ai/anthropic_provider.h"
#include "ai/gemini_provider.h"
#include "ai_streams.h"
#include "support/scripted_http_server.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Every Qt message of the test, to search for the key.
QStringList &capturedMessages() {
    // A function-local static is built on first use, so a message that arrives early still finds a
    // list. The list outlives each test, which is why SetUp clears it.
    static QStringList messages;
    return messages;
}
// The handler that was installed before the test. SetUp stores it, captureMessage forwards to it,
// and TearDown puts it back.
QtMessageHandler previousHandler = nullptr;

// Records the text, then passes the message on, so the test's output still shows what Qt logged.
// The null check covers the case where there is no handler to forward to.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    capturedMessages().append(message);
    if (previousHandler) previousHandler(type, context, message);
}

// The conversation behind the requests in these tests. It mixes both roles because the engines
// translate them differently: the assistant's turn goes out as "assistant" to Anthropic and as
// "model" to Gemini. The request tests compare roles and texts by index, so a change here must be
// matched there.
const QList<AIMessage> threeMessages{AIMessage::make(AIRole::user, "First question"),
                                     AIMessage::make(AIRole::assistant, "An answer"),
                                     AIMessage::make(AIRole::user, "Second question")};

// Runs an engine against a ScriptedHttpServer on this machine and keeps watch over the key: run()
// searches error texts, while TearDown searches the captured log lines and the request targets of
// the servers the test used. A test scripts an answer for a path, calls anthropic() or gemini(),
// and compares the returned StreamOutcome.
class EngineStreams : public ::testing::Test {
protected:
    void SetUp() override {
        capturedMessages().clear();
        previousHandler = qInstallMessageHandler(captureMessage);
    }
    void TearDown() override {
        // Restoring the handler comes first, so nothing is appended to the list while the loop
        // below walks through it.
        qInstallMessageHandler(previousHandler);
        for (const QString &message : capturedMessages()) EXPECT_FALSE(message.contains(sentinelKey)) << "a log line holds the key";
        // Called for its side effect: it moves the last server's targets into the list, without
        // which the loop below would miss the requests of the final case.
        freshServer();
        for (const QByteArray &target : targets) EXPECT_FALSE(target.contains(sentinelKey.toUtf8())) << "a URL holds the key";
    }

    // A new server for the next case of a table; the old one's targets are kept for the key search.
    void freshServer() {
        // The targets must be copied before the next line, because the assignment destroys the old
        // server and its request list. References into requests() and an earlier base() are stale
        // after this call.
        for (const ScriptedHttpRequest &request : server->requests()) targets.append(request.target);
        server = std::make_unique<ScriptedHttpServer>();
    }

    // Every error text is searched for the key.
    StreamOutcome run(std::shared_ptr<PieceStream> stream) {
        // Reads the stream to its end. An AIError ends up in error and another exception's text in
        // otherError, so both are searched. Tests that call drain() directly skip this search.
        StreamOutcome outcome = drain(std::move(stream));
        EXPECT_FALSE(errorText(outcome).contains(sentinelKey));
        EXPECT_FALSE(outcome.otherError.contains(sentinelKey));
        return outcome;
    }
    // The default of 300 s is far longer than the pauses in the scripted answers, so a timeout
    // shows up just where a test passes a short value. The model and system prompt are fixed here;
    // tests that need others build the provider themselves.
    StreamOutcome anthropic(std::chrono::milliseconds timeout = 300s) {
        return run(AnthropicProvider(server->base(), timeout).stream(threeMessages, "Be brief.", "claude-opus-5", sentinelKey));
    }
    StreamOutcome gemini(std::chrono::milliseconds timeout = 300s) {
        return run(GeminiProvider(server->base(), timeout).stream(threeMessages, "Be brief.", "gemini-2.5-pro", sentinelKey));
    }

    // The scripted answers are registered under these targets, so they must match what the engines
    // request.
    static constexpr QByteArrayView anthropicPath = "/v1/messages";
    // Holds the model name that gemini() passes, as the model is part of the URL. The two must
    // change together, or the request won't meet its scripted answer.
    static constexpr QByteArrayView geminiPath = "/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse";
    std::unique_ptr<ScriptedHttpServer> server = std::make_unique<ScriptedHttpServer>();
    QByteArrayList targets;
};

// Callers write the pieces 200 ms apart, so a gap of at least 100 leaves half of that for jitter,
// while pieces held back until the body was complete would show gaps near 0. With fewer than two
// arrivals the loop checks nothing, so callers compare the pieces as well.
void expectSpread(const StreamOutcome &outcome) {
    // Each piece is handed over as it arrives, not when the body is complete.
    for (qsizetype i = 1; i < outcome.arrivals.size(); ++i)
        EXPECT_GE(outcome.arrivals.at(i) - outcome.arrivals.at(i - 1), 100) << "piece " << i << " came with the one before";
}

TEST_F(EngineStreams, AnthropicPiecesArriveAsWrittenAndEndAtMessageStop) {
    // The start event yields no piece. "never" travels in the same write as the stop event, so it
    // has probably been received when the stop is read and must still be dropped. The content type
    // carries a charset parameter, which must not keep the engine from reading the stream.
    server->script(anthropicPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({AnthropicWire::start(), AnthropicWire::textDelta("Hel"),
                                              AnthropicWire::textDelta("lo"), AnthropicWire::textDelta(" there"),
                                              AnthropicWire::stop() + AnthropicWire::textDelta("never")},
                                             200ms, "text/event-stream; charset=utf-8"));
    const StreamOutcome outcome = anthropic();
    EXPECT_EQ(outcome.pieces, QStringList({"Hel", "lo", " there"}));
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));
    expectSpread(outcome);
}

TEST_F(EngineStreams, GeminiPiecesArriveAsWrittenAndEndAtStopOrMaxTokens) {
    for (const QString &reason : {QStringLiteral("STOP"), QStringLiteral("MAX_TOKENS")}) {
        freshServer();
        // The finish reason sits in the same chunk as " Bye": that text has to be delivered before
        // the stream ends, and the chunk after it must be ignored. Running into the token limit
        // counts as a normal end, not as an error.
        server->script(geminiPath.toByteArray(),
                      ScriptedHttpAnswer::pieces({GeminiWire::texts({"Hel"}), GeminiWire::texts({"lo"}),
                                                  GeminiWire::texts({" Bye"}, reason), GeminiWire::texts({"never"})},
                                                 200ms, "text/event-stream"));
        const StreamOutcome outcome = gemini();
        EXPECT_EQ(outcome.pieces, QStringList({"Hel", "lo", " Bye"})) << qPrintable(reason);
        EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));
        expectSpread(outcome);
    }
}

TEST_F(EngineStreams, AnthropicSendsTheExactRequest) {
    server->script(anthropicPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({AnthropicWire::start() + AnthropicWire::stop()}, 0ms, "text/event-stream"));
    // The system prompt is empty on purpose, to pin down how the engine sends it. The stream is
    // drained so that the request has reached the server before it is inspected.
    drain(AnthropicProvider(server->base()).stream(threeMessages, "", "claude-sonnet-5", sentinelKey));
    ASSERT_EQ(server->requests().size(), 1);
    const ScriptedHttpRequest &request = server->requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/messages");
    EXPECT_EQ(request.header("x-api-key"), sentinelKey.toUtf8());
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.header("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value("model").toString(), "claude-sonnet-5");
    EXPECT_EQ(body.value("max_tokens").toInteger(), 16000);
    EXPECT_TRUE(body.value("stream").isBool() && body.value("stream").toBool());
    // An empty system prompt is sent as an empty string, not left out. The key is checked first
    // because an absent value and an empty string are different things in the JSON.
    ASSERT_TRUE(body.contains("system"));
    EXPECT_EQ(body.value("system"), QJsonValue(QString()));
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 3);
    const QStringList roles{"user", "assistant", "user"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(messages.at(i)["role"].toString(), roles.at(i));
        EXPECT_EQ(messages.at(i)["content"].toString(), threeMessages.at(i).text);
    }
    // model, max_tokens, stream, system and messages: the count makes the test fail when the
    // engine adds another field to the body.
    EXPECT_EQ(body.size(), 5);
}

TEST_F(EngineStreams, GeminiSendsTheExactRequest) {
    server->script(geminiPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({GeminiWire::texts({"ok"}, "STOP")}, 0ms, "text/event-stream"));
    drain(GeminiProvider(server->base()).stream(threeMessages, "", "gemini-2.5-pro", sentinelKey));
    ASSERT_EQ(server->requests().size(), 1);
    const ScriptedHttpRequest &request = server->requests().first();
    EXPECT_EQ(request.method, "POST");
    // Path and query are compared separately here, while the answer above is scripted under the
    // two joined together.
    EXPECT_EQ(request.path, "/v1beta/models/gemini-2.5-pro:streamGenerateContent");
    EXPECT_EQ(request.query, "alt=sse");
    EXPECT_EQ(request.header("x-goog-api-key"), sentinelKey.toUtf8());
    EXPECT_EQ(request.header("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QJsonArray contents = body.value("contents").toArray();
    ASSERT_EQ(contents.size(), 3);
    // The second message was made with AIRole::assistant, which Gemini's format calls "model".
    const QStringList roles{"user", "model", "user"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(contents.at(i)["role"].toString(), roles.at(i));
        const QJsonArray parts = contents.at(i)["parts"].toArray();
        ASSERT_EQ(parts.size(), 1);
        EXPECT_EQ(parts.at(0)["text"].toString(), threeMessages.at(i).text);
    }
    const QJsonArray system = body.value("systemInstruction")["parts"].toArray();
    ASSERT_EQ(system.size(), 1);
    // toString() also gives an empty string for an absent or non-string value, so the next check
    // alone would pass without any text being sent. This one proves that the empty prompt is
    // really there.
    EXPECT_TRUE(system.at(0)["text"].isString());
    EXPECT_EQ(system.at(0)["text"].toString(), "");
    EXPECT_EQ(body.value("generationConfig")["maxOutputTokens"].toInteger(), 32000);
}

TEST_F(EngineStreams, GeminiRefusesAModelIdentifierThatIsNotPlainAndSendsNothing) {
    // The identifier becomes part of the URL's path, so a slash, a question mark or a blank could
    // change which resource is requested. The empty identifier and the accented letter must be
    // refused as well.
    for (const QString &id : {QStringLiteral("gemini/../../v1/x"), QStringLiteral("a?key=1"), QStringLiteral(""),
                             QStringLiteral("gemini 2.5"), QStringLiteral("gémini")}) {
        const StreamOutcome outcome =
            run(GeminiProvider(server->base()).stream(threeMessages, "", id, sentinelKey));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), AIError::Kind::unavailable);
        // The refused identifier is quoted as it was given, so the empty one produces a sentence
        // that starts with a pair of quotation marks.
        EXPECT_EQ(errorText(outcome), "\"" + id + "\" isn't a valid Gemini model identifier.");
    }
    // The loop doesn't replace the server, so this one check covers all the identifiers.
    EXPECT_TRUE(server->requests().isEmpty());
}

// One row of the table below. The elements of body are written separately, 20 ms apart, so a row
// can place a write boundary in the middle of a line or a character. gemini picks both the engine
// and the path.
struct MalformedCase {
    const char *name;
    bool gemini;
    QList<QByteArray> body;
    QStringList pieces;
    QString error; // empty: ends normally
};

TEST_F(EngineStreams, MalformedStreams) {
    using namespace AnthropicWire;
    // Built ahead of the table to keep the last row readable. A stop reason of "refusal" ends the
    // stream with an error, whereas the row with "max_tokens" shows that other stop reasons let it
    // go on.
    const QByteArray refusalDelta = event("message_delta", {{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", "refusal"}}}});
    // A data line that can't be used is skipped and the stream goes on: the first row's "x" lacks
    // the blank after "data:", so just "a" is expected. Bytes are decoded per line, not per write:
    // \xc3 and \xa9 arrive apart and still give one é. In the CR LF row no blank line separates
    // the two events, yet both are read. For Gemini, the first candidate alone counts, thoughts
    // are left out, an error with a message wins over candidates beside it, and an error without
    // one is passed over.
    const QList<MalformedCase> cases{
        {"data: without the space", false, {"data:{\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n", textDelta("a"), stop()}, {"a"}, {}},
        {"data: of blanks", false, {"data:    \t \n\n", textDelta("a"), stop()}, {"a"}, {}},
        {"broken JSON between good events", false, {textDelta("a"), "data: {\"type\": \"content_block_delta\", \n\n", textDelta("b"), stop()}, {"a", "b"}, {}},
        {"payload without type", false, {"data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"x\"}}\n\n", textDelta("a"), stop()}, {"a"}, {}},
        {"field of the wrong type", false, {"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":5}}\n\n", textDelta("a"), stop()}, {"a"}, {}},
        {"other deltas and empty text", false, {event("content_block_delta", {{"type", "content_block_delta"}, {"delta", QJsonObject{{"type", "input_json_delta"}, {"partial_json", "{"}}}}), textDelta(""), textDelta("a"), stop()}, {"a"}, {}},
        {"invalid UTF-8 in a line", false, {"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\xff\xfe\"}}\n\n", textDelta("\u00e9t\u00e9"), stop()}, {"\u00e9t\u00e9"}, {}},
        {"a character split across writes", false, {QByteArray("data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"\xc3"), QByteArray("\xa9\"}}\n\n"), stop()}, {"\u00e9"}, {}},
        {"CR LF split across writes", true, {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}]}\r", "\ndata: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"b\"}]},\"finishReason\":\"STOP\"}]}\r\n\r\n"}, {"a", "b"}, {}},
        {"CR-only line ends", false, {"event: content_block_delta\rdata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}}\r\rdata: {\"type\":\"message_stop\"}\r\r", textDelta("never")}, {"a"}, {}},
        {"body ending without an end event", false, {start(), textDelta("a"), textDelta("b")}, {"a", "b"}, {}},
        {"Anthropic stop reason other than refusal goes on", false, {textDelta("a"), event("message_delta", {{"type", "message_delta"}, {"delta", QJsonObject{{"stop_reason", "max_tokens"}}}}), textDelta("b")}, {"a", "b"}, {}},
        {"Gemini thought parts", true, {GeminiWire::chunk({{"candidates", QJsonArray{QJsonObject{{"content", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", "thinking"}, {"thought", true}}, QJsonObject{{"text", "a"}, {"thought", false}}, QJsonObject{{"text", ""}}, QJsonObject{{"text", "b"}}}}}}}}}}), GeminiWire::texts({}, "STOP")}, {"a", "b"}, {}},
        {"Gemini two candidates", true, {GeminiWire::chunk({{"candidates", QJsonArray{GeminiWire::candidate({"a"}), GeminiWire::candidate({"other"}, "SAFETY")}}}), GeminiWire::texts({"b"}, "STOP")}, {"a", "b"}, {}},
        {"Gemini error beside candidates", true, {GeminiWire::texts({"a"}), GeminiWire::chunk({{"error", QJsonObject{{"code", 500}, {"message", "Internal error encountered."}, {"status", "INTERNAL"}}}, {"candidates", QJsonArray{GeminiWire::candidate({"b"})}}})}, {"a"}, "Network error: Internal error encountered."},
        {"Gemini error without message", true, {GeminiWire::chunk({{"error", QJsonObject{{"status", "INTERNAL"}}}, {"candidates", QJsonArray{GeminiWire::candidate({"a"}, "STOP")}}})}, {"a"}, {}},
        {"Gemini block reason SAFETY", true, {GeminiWire::chunk({{"promptFeedback", QJsonObject{{"blockReason", "SAFETY"}}}, {"candidates", QJsonArray{GeminiWire::candidate({"a"})}}})}, {}, "The model refused to answer: the safety filters blocked the response."},
        {"Gemini unlisted finish reason", true, {GeminiWire::texts({"a"}), GeminiWire::texts({"b"}, "MALFORMED_FUNCTION_CALL")}, {"a", "b"}, "The model refused to answer: the model stopped with reason MALFORMED_FUNCTION_CALL."},
        {"Gemini empty finish reason", true, {GeminiWire::texts({"a"}, ""), GeminiWire::texts({"b"}, "STOP")}, {"a", "b"}, {}},
        {"Anthropic error event with a message", false, {textDelta("a"), event("error", {{"type", "error"}, {"error", QJsonObject{{"type", "overloaded_error"}, {"message", "Overloaded"}}}})}, {"a"}, "Network error: Overloaded"},
        {"Anthropic error event without a message", false, {event("error", {{"type", "error"}, {"error", QJsonObject{{"type", "overloaded_error"}}}})}, {}, "Network error: Unknown error from the Anthropic service."},
        {"Anthropic refusal after two pieces", false, {start(), textDelta("a"), textDelta("b"), refusalDelta, textDelta("never")}, {"a", "b"}, "The model refused to answer this request."},
    };
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a new server, the answers and requests of the previous row would still be around
        // for this one.
        freshServer();
        server->script(c.gemini ? geminiPath.toByteArray() : anthropicPath.toByteArray(),
                      ScriptedHttpAnswer::pieces(c.body, 20ms, "text/event-stream"));
        const StreamOutcome outcome = c.gemini ? gemini() : anthropic();
        EXPECT_EQ(outcome.pieces, c.pieces);
        // errorText() is empty when the stream ended without an error, so the same comparison
        // serves the rows that end normally.
        EXPECT_EQ(errorText(outcome), c.error);
    }
}

TEST_F(EngineStreams, ALineLongerThanAWholeAnswerMayBeFailsTheStreamAsTooLong) {
    // The line is opened here but closed in a later write, so the engine has to hold it while it
    // grows. The filler alone has characterLimit bytes, and the JSON in front of it pushes the
    // line past the limit.
    QByteArray huge = "data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"";
    huge += QByteArray(PieceStream::characterLimit, 'x');
    server->script(anthropicPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({AnthropicWire::textDelta("a"), huge, "\"}}\n\n", AnthropicWire::stop()}, 0ms,
                                             "text/event-stream"));
    const StreamOutcome outcome = anthropic();
    EXPECT_EQ(outcome.pieces, QStringList({"a"}));
    // The failure is an AIReplyTooLong, not an AIError, so it is found in otherError. The piece
    // that came before the long line is still delivered.
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.otherError, QString::fromUtf8(AIReplyTooLong().what()));
}

// One row of the table below: a whole HTTP answer with an error status and the exact sentence that
// should come of it.
struct HttpFaultCase {
    const char *name;
    bool gemini;
    ScriptedHttpAnswer answer;
    QString error;
};

TEST_F(EngineStreams, HttpFaults) {
    const QByteArray anthropic401 =
        R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    // One row sends this body with status 401 although its code field says 400. The expected text
    // says 401, so the number comes from the HTTP status, not from the JSON.
    const QByteArray gemini400 =
        R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})";
    // Longer than the part of an error body that is kept: of the 70,000 letters, 64,001 appear in
    // the expected text.
    const QByteArray big(70000, 'a');
    // Puts a two-byte character across that cut. After 64,000 letters, \xc3 is byte 64,001 and is
    // kept, while \xa9 is byte 64,002 and is lost. What remains is not valid UTF-8, so the body is
    // dropped and the sentence for an empty body is expected.
    const QByteArray cut = QByteArray(64000, 'b') + "\xc3\xa9" + QByteArray(100, 'b');
    // Anthropic's JSON body is shown whole, whereas for Gemini its message is taken out, unless
    // that is empty, in which case the whole body is shown. Plain text is trimmed, and an empty
    // body gives the sentence with the status alone.
    const QList<HttpFaultCase> cases{
        {"401 with a JSON body", false, ScriptedHttpAnswer::json(anthropic401, 401), "HTTP error 401: " + QString::fromUtf8(anthropic401)},
        {"Gemini 401 with a JSON body", true, ScriptedHttpAnswer::json(gemini400, 401), "HTTP error 401: API key not valid. Please pass a valid API key."},
        {"Gemini 400 JSON with an empty message", true, ScriptedHttpAnswer::json(R"({"error":{"message":""}})", 400), R"(HTTP error 400: {"error":{"message":""}})"},
        {"403 empty", false, ScriptedHttpAnswer::text(403, {}), "The service responded with HTTP error 403."},
        {"429 with retry-after", false, ScriptedHttpAnswer::json(R"({"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})", 429).header("retry-after", "30"), R"(HTTP error 429: {"type":"error","error":{"type":"rate_limit_error","message":"slow down"}})"},
        {"500 not JSON", true, ScriptedHttpAnswer::text(500, "  upstream broke\n"), "HTTP error 500: upstream broke"},
        {"529 empty", false, ScriptedHttpAnswer::text(529, {}), "The service responded with HTTP error 529."},
        {"a 70,000-byte error body", false, ScriptedHttpAnswer::text(500, big), "HTTP error 500: " + QString(64001, 'a')},
        {"a body cut inside a character", false, ScriptedHttpAnswer::text(500, cut), "The service responded with HTTP error 500."},
    };
    for (const HttpFaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        freshServer();
        server->script(c.gemini ? geminiPath.toByteArray() : anthropicPath.toByteArray(), c.answer);
        const StreamOutcome outcome = c.gemini ? gemini() : anthropic();
        EXPECT_TRUE(outcome.pieces.isEmpty());
        // Stops the test here when there is no error, since the next lines dereference it.
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->kind(), AIError::Kind::http);
        EXPECT_EQ(errorText(outcome), c.error);
    }
}

TEST_F(EngineStreams, ADroppedConnectionDeliversThePiecesThenANetworkError) {
    ScriptedHttpAnswer answer = ScriptedHttpAnswer::pieces(
        {AnthropicWire::textDelta("Hel"), AnthropicWire::textDelta("lo"), AnthropicWire::stop()}, 50ms, "text/event-stream");
    // The server hangs up after the second piece, so the stop event isn't sent. Compare the table
    // row whose body ends properly without an end event: that is a normal end, while a broken
    // transfer is an error.
    answer.closeAfterPieces = 2;
    server->script(anthropicPath.toByteArray(), answer);
    const StreamOutcome outcome = anthropic();
    EXPECT_EQ(outcome.pieces, QStringList({"Hel", "lo"}));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), AIError::Kind::network);
    EXPECT_TRUE(errorText(outcome).startsWith("Network error: ")) << qPrintable(errorText(outcome));
    // The prefix alone would satisfy the check above, so this one requires a cause after it.
    EXPECT_GT(outcome.error->detail().size(), 0);
}

TEST_F(EngineStreams, ARefusedConnectionIsANetworkError) {
    // Listening on port 0 lets the system choose a free port. Once the server is closed nothing
    // listens there, so a connection is refused at once. The port has to be read before close(),
    // after which serverPort() returns 0.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const StreamOutcome outcome =
        run(GeminiProvider(QStringLiteral("http://127.0.0.1:%1").arg(port)).stream(threeMessages, "", "gemini-2.5-pro", sentinelKey));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), AIError::Kind::network);
    EXPECT_EQ(errorText(outcome), "Network error: Connection refused");
}

TEST_F(EngineStreams, HeadersThenSilenceTimesOut) {
    // The second piece would come a minute after the first, so the 400 ms limit runs out in the
    // middle of the body. What arrived earlier is kept, and the error follows it.
    server->script(anthropicPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({AnthropicWire::textDelta("a"), AnthropicWire::stop()}, 60s, "text/event-stream"));
    const StreamOutcome outcome = anthropic(400ms);
    EXPECT_EQ(outcome.pieces, QStringList({"a"}));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), AIError::Kind::network);
    EXPECT_EQ(errorText(outcome), "Network error: The request timed out.");
    // A timeout must also end the transfer; otherwise the connection would stay open until the
    // server had finished its answer.
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }, 1000));
}

TEST_F(EngineStreams, ASlowAnswerThatKeepsSendingDoesNotTimeOut) {
    QList<QByteArray> bytes;
    // A line that starts with a colon is a comment in an event stream and yields no piece. Sent
    // one byte per 100 ms, it takes about a second, well over the 400 ms limit, though no single
    // pause comes near it. The limit therefore has to run from the last bytes received, not from
    // the start or from the last piece.
    for (char c : QByteArray(":::::::::\n")) bytes.append(QByteArray(1, c));
    bytes.append(AnthropicWire::textDelta("done") + AnthropicWire::stop());
    server->script(anthropicPath.toByteArray(), ScriptedHttpAnswer::pieces(bytes, 100ms, "text/event-stream"));
    const StreamOutcome outcome = anthropic(400ms);
    EXPECT_EQ(outcome.pieces, QStringList({"done"}));
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));
}

TEST_F(EngineStreams, CancellingMidStreamEndsWithoutErrorAndClosesTheSocket) {
    // The rest of the answer would come a minute after its first piece.
    server->script(anthropicPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({AnthropicWire::textDelta("a"), AnthropicWire::textDelta("b"),
                                              AnthropicWire::textDelta("c"), AnthropicWire::stop()},
                                             60s, "text/event-stream"));
    // The provider is a temporary that is gone after this statement, so the stream has to work
    // without it.
    std::shared_ptr<PieceStream> stream =
        AnthropicProvider(server->base()).stream(threeMessages, "", "claude-opus-5", sentinelKey);
    // Waits until the connection exists, so that cancelling meets a transfer under way.
    ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 1; }));
    // The callback cancels from inside the reading loop, once a piece is there. The test keeps its
    // own reference to the stream, which it needs for the next() call at the end.
    const StreamOutcome outcome = runTask(collectStream(stream, [&](StreamOutcome &) { stream->cancel(); }));
    EXPECT_EQ(outcome.pieces, QStringList({"a"}));
    // Stop is the user's own choice, so it shows up in neither error field and the piece already
    // received remains.
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.otherError.isEmpty());
    // Closed at once, long before the answer would go on.
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }, 10000)) << "the server's socket is still open";
    // Nothing more comes: the stream has ended.
    ASSERT_TRUE(runPostedWork());
    // After the end, next() must give an empty result instead of waiting for a piece that won't
    // come.
    EXPECT_FALSE(runTask(stream->next()));
}

TEST_F(EngineStreams, LettingTheStreamGoAbortsTheTransfer) {
    server->script(geminiPath.toByteArray(),
                  ScriptedHttpAnswer::pieces({GeminiWire::texts({"a"}), GeminiWire::texts({"b"}, "STOP")}, 5s, "text/event-stream"));
    {
        // Nothing is read and cancel() isn't called: leaving this block drops the test's
        // reference, and that alone has to abort the transfer.
        std::shared_ptr<PieceStream> stream =
            GeminiProvider(server->base()).stream(threeMessages, "", "gemini-2.5-pro", sentinelKey);
        ASSERT_TRUE(waitUntil([&] { return server->openConnections() == 1; }));
    }
    // The second piece is due after 5 s, so a connection closed within this limit was closed by
    // the client and not by the end of the answer.
    EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }, 1000));
}

struct KeyCheckCase {
    const char *name;
    bool gemini;
    ScriptedHttpAnswer answer;
    // Empty when the key was accepted, otherwise the sentence to show.
    std::optional<QString> result;
};

TEST_F(EngineStreams, KeyChecks) {
    // A 2xx status accepts the key, even without a body. For a refusal the service's own message
    // is used if it is a non-empty string; an empty one or the number 7 falls back to the sentence
    // with the status. The 500 page isn't quoted.
    const QList<KeyCheckCase> cases{
        {"200", false, ScriptedHttpAnswer::json(R"({"data":[]})"), std::nullopt},
        {"204", true, ScriptedHttpAnswer::text(204, {}), std::nullopt},
        {"401 with a message", false, ScriptedHttpAnswer::json(R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})", 401), QString("invalid x-api-key")},
        {"403 empty", false, ScriptedHttpAnswer::text(403, {}), QString("Invalid or unauthorized key (HTTP 403).")},
        {"401 with an empty message", false, ScriptedHttpAnswer::json(R"({"error":{"message":""}})", 401), QString("Invalid or unauthorized key (HTTP 401).")},
        {"401 with a number as message", true, ScriptedHttpAnswer::json(R"({"error":{"message":7}})", 401), QString("Invalid or unauthorized key (HTTP 401).")},
        {"500 not JSON", false, ScriptedHttpAnswer::text(500, "<html>oops</html>"), QString("The service responded with HTTP error 500.")},
        {"Gemini 400 API key not valid", true, ScriptedHttpAnswer::json(R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}})", 400), QString("API key not valid. Please pass a valid API key.")},
        {"silence", true, ScriptedHttpAnswer::silence(), QString("Network error: The request timed out.")},
    };
    for (const KeyCheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        freshServer();
        const QByteArray path = c.gemini ? "/v1beta/models" : "/v1/models";
        server->script(path, c.answer);
        const qsizetype before = server->requests().size();
        // The third argument limits the key check, separately from the 300 s given for streams.
        // The row with a silent server depends on it: it ends after 400 ms.
        const std::optional<QString> result =
            c.gemini ? runTask(GeminiProvider(server->base(), 300s, 400ms).verifyKey(sentinelKey))
                     : runTask(AnthropicProvider(server->base(), 300s, 400ms).verifyKey(sentinelKey));
        EXPECT_EQ(result, c.result);
        if (result) {
            EXPECT_FALSE(result->contains(sentinelKey));
        }
        // Exactly one request per check, so a failed check isn't tried again.
        ASSERT_EQ(server->requests().size(), before + 1);
        const ScriptedHttpRequest &request = server->requests().last();
        EXPECT_EQ(request.method, "GET");
        // The whole target equals the bare path, so nothing was added as a query; the key travels
        // in a header, as checked below.
        EXPECT_EQ(request.target, path);
        EXPECT_FALSE(request.hasHeader("content-type"));
        EXPECT_TRUE(request.body.isEmpty());
        if (c.gemini) {
            EXPECT_EQ(request.header("x-goog-api-key"), sentinelKey.toUtf8());
        } else {
            EXPECT_EQ(request.header("x-api-key"), sentinelKey.toUtf8());
            EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
        }
    }
}

TEST_F(EngineStreams, AKeyCheckThatCannotConnectGivesANetworkErrorText) {
    // The same way to a refusing port as in ARefusedConnectionIsANetworkError. A key check reports
    // the failure as its result text, where a stream reports an AIError.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const std::optional<QString> result =
        runTask(AnthropicProvider(QStringLiteral("http://127.0.0.1:%1").arg(port)).verifyKey(sentinelKey));
    EXPECT_EQ(result, QString("Network error: Connection refused"));
}

} // namespace

namespace {

// The same script the vendors' SDKs read (tests/ai/sdk): the engines read the same pieces.
TEST_F(EngineStreams, TheEnginesReadTheStreamsTheVendorsSDKsRead) {
    QFile file(QDir(testFixturesDir()).filePath("ai/vendor_streams.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject script = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject expect = script.value("expect").toObject();
    targets.clear();
    QString error;
    // Replaces the server directly instead of through freshServer(), which is fine because the
    // first one has had no requests whose targets would need keeping. If the script can't be used,
    // error says why.
    server = ScriptedHttpServer::fromScript(script, &error);
    ASSERT_TRUE(server->isListening()) << qPrintable(error);

    StreamOutcome outcome = anthropic();
    EXPECT_EQ(outcome.pieces, expect.value("anthropic").toVariant().toStringList());
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));

    // The same request as before, but now the second answer scripted for that path is expected.
    // The order of these two calls must follow the order in the fixture.
    outcome = anthropic();
    EXPECT_EQ(outcome.pieces, expect["anthropicError"]["pieces"].toVariant().toStringList());
    EXPECT_EQ(errorText(outcome), "Network error: " + expect["anthropicError"]["message"].toString());

    outcome = gemini();
    EXPECT_EQ(outcome.pieces, expect.value("gemini").toVariant().toStringList());
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));

    // Another model means another path, which is how the fixture keeps this blocked answer apart
    // from the one above.
    outcome = run(GeminiProvider(server->base()).stream(threeMessages, "", "gemini-2.5-flash", sentinelKey));
    EXPECT_TRUE(outcome.pieces.isEmpty());
    // The sentence below is written out for SAFETY, so this stops the test if the fixture comes to
    // hold another reason.
    ASSERT_EQ(expect.value("geminiBlockReason").toString(), "SAFETY");
    EXPECT_EQ(errorText(outcome), "The model refused to answer: the safety filters blocked the response.");
}

} // namespace

namespace {

TEST_F(EngineStreams, AKeyThatCannotGoIntoAHeaderIsNeverSent) {
    // The line break would end the key's header and start a new one. The string still contains
    // sentinelKey, so an error text that quoted it would be caught by run().
    const QString injected = sentinelKey + "\r\nX-Injected: 1";
    // An initializer list hands out its elements as const, so unique_ptrs couldn't be moved out of
    // it. Raw pointers are listed instead, and the loop body takes ownership.
    for (const AIProvider *provider : std::initializer_list<const AIProvider *>{
             new AnthropicProvider(server->base()), new GeminiProvider(server->base())}) {
        const std::unique_ptr<const AIProvider> owned(provider);
        // The vendor's default model is used so that the key is the sole reason for a refusal.
        const StreamOutcome outcome = run(provider->stream(threeMessages, "", AIVendors::defaultModelID(provider->vendor()), injected));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(errorText(outcome), unsendableAPIKeyText());
    }
    EXPECT_EQ(runTask(AnthropicProvider(server->base()).verifyKey(injected)), unsendableAPIKeyText());
    EXPECT_EQ(runTask(GeminiProvider(server->base()).verifyKey(injected)), unsendableAPIKeyText());
    // Both engines, streaming and checking keys, share this server, so one look covers the four
    // attempts.
    EXPECT_TRUE(server->requests().isEmpty());
}

} // namespace

namespace {

TEST_F(EngineStreams, ARedirectToAnotherOriginNeverCarriesTheKey) {
    // Another port makes this another origin. It answers whatever it is asked with a success, so a
    // redirect that was followed would show up as a request here and as a check that passes.
    ScriptedHttpServer elsewhere;
    elsewhere.setFallback([](const ScriptedHttpRequest &) { return ScriptedHttpAnswer::json(R"({"data":[]})"); });
    server->setFallback([&](const ScriptedHttpRequest &request) {
        // Status 307 asks the client to repeat the request with the same method and body, which
        // makes it the case where headers could travel along.
        return ScriptedHttpAnswer::redirect(307, elsewhere.base().toUtf8() + request.target);
    });
    const StreamOutcome outcome = anthropic();
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(errorText(outcome), "Network error: Insecure redirect");
    const std::optional<QString> check = runTask(GeminiProvider(server->base()).verifyKey(sentinelKey));
    EXPECT_EQ(check, QString("Network error: Insecure redirect"));
    // One request from the stream and one from the key check: both reached the first server and
    // went no further.
    EXPECT_EQ(server->requests().size(), 2);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

} // namespace

namespace {

// A stand-in service that answers 200 and then never ends its head: one
// header line without end, or header lines without end, written as fast as
// the client takes them; or a head that stops in the middle of a line.
enum class EndlessHead { oneLine, manyLines, stalled };

// Counts connections and requests so that tests can see when the client has arrived and when it
// has let go. Data flows in a loop: the first bytes of a request start the answer, and
// bytesWritten then calls feed() again for as long as the client keeps reading.
class EndlessHeadServer : public QTcpServer {
public:
    explicit EndlessHeadServer(EndlessHead kind) : m_kind(kind) { listen(QHostAddress::LocalHost); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    int openConnections() const { return m_open; }
    int requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++m_open;
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            --m_open;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            socket->readAll();
            // A request may arrive in several parts, with readyRead for each. The flag makes sure
            // the head is begun once per connection and the request counted once.
            if (socket->property("answering").toBool()) return;
            socket->setProperty("answering", true);
            ++m_requests;
            // For manyLines the status line is complete and whole header lines follow. The other
            // two kinds open a header line that isn't ended.
            socket->write(m_kind == EndlessHead::manyLines ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 200 OK\r\nX-Endless: ");
            feed(socket);
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            // Refills when less than 64 KiB is waiting, so the supply doesn't dry up and the
            // socket's buffer doesn't grow without limit when the client reads slowly.
            if (socket->bytesToWrite() < 64 * 1024) feed(socket);
        });
    }

private:
    void feed(QTcpSocket *socket) {
        // A stalled head gets nothing beyond its opening bytes, and a closed connection is no
        // longer written to.
        if (socket->state() != QAbstractSocket::ConnectedState || m_kind == EndlessHead::stalled) return;
        // 11 bytes repeated 6000 times make 66,000, just over the 65,536 of 64 KiB, so a single
        // block already passes the client's limit. Whole lines are repeated, so blocks can follow
        // one another without breaking one.
        static const QByteArray line = QByteArray("X-Line: 1\r\n").repeated(6000);
        static const QByteArray endless(64 * 1024, 'a');
        socket->write(m_kind == EndlessHead::manyLines ? line : endless);
    }

    EndlessHead m_kind;
    int m_open = 0;
    int m_requests = 0;
};

} // namespace

// A service whose answer never ends its head: the turn ends at the head's
// size or time bound with a sentence saying so, or at once on Stop; either
// way the service sees its connection closed and the next turn reaches a
// service that answers.
TEST_F(EngineStreams, AnAnswerWhoseHeadNeverEndsEndsAtItsBoundOrOnStop_andTheNextTurnGoesThrough) {
    const QString tooLarge = "Network error: The headers of the service's answer were longer than 64 KiB.";
    // The 0.5 seconds come from the 500 ms passed to the provider below, so the two must change
    // together.
    const QString tooSlow = "Network error: The service didn't finish the headers of its answer within 0.5 seconds.";
    const struct Case {
        const char *what;
        EndlessHead kind;
        bool stop;
        QString error; // empty: ends without error
    } cases[] = {
        {"a header line without end", EndlessHead::oneLine, false, tooLarge},
        {"header lines without end", EndlessHead::manyLines, false, tooLarge},
        {"a head that stops mid-line", EndlessHead::stalled, false, tooSlow},
        {"Stop during a head that stops mid-line", EndlessHead::stalled, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EndlessHeadServer endless(c.kind);
        ASSERT_TRUE(endless.isListening());
        std::shared_ptr<PieceStream> stream =
            AnthropicProvider(endless.base(), 300s, 20s, c.stop ? 300s : 500ms)
                .stream(threeMessages, "", "claude-opus-5", sentinelKey);
        if (c.stop) {
            // The request is counted right before the opening bytes are written, so the cancel
            // falls while the head is still unfinished.
            ASSERT_TRUE(waitUntil([&] { return endless.requests() == 1; }, 10000));
            stream->cancel();
        }
        const StreamOutcome outcome = run(stream);
        EXPECT_TRUE(outcome.pieces.isEmpty());
        if (c.error.isEmpty()) {
            EXPECT_FALSE(outcome.error) << errorText(outcome).toStdString();
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(errorText(outcome), c.error);
        }
        EXPECT_TRUE(waitUntil([&] { return endless.openConnections() == 0; }, 10000)) << "the service's connection is still open";
        // Still one request: a head that broke a limit doesn't make the engine try again.
        EXPECT_EQ(endless.requests(), 1);
        freshServer();
        server->script(anthropicPath.toByteArray(),
                       ScriptedHttpAnswer::pieces({AnthropicWire::textDelta("a"), AnthropicWire::stop()}, 0ms, "text/event-stream"));
        // An ordinary answer after the failed one, to show that the aborted transfer leaves
        // nothing behind that would disturb the next turn.
        const StreamOutcome next = anthropic(10s);
        EXPECT_EQ(next.pieces, QStringList({"a"}));
        EXPECT_FALSE(next.error) << errorText(next).toStdString();
    }
}

// A key check meets the same bound on the answer's head.
TEST_F(EngineStreams, AKeyCheckWhoseAnswerHeadNeverEndsEndsAtItsSizeBound) {
    // The stalled kind is left out because it doesn't grow and so can't reach the size limit.
    for (EndlessHead kind : {EndlessHead::oneLine, EndlessHead::manyLines}) {
        EndlessHeadServer endless(kind);
        ASSERT_TRUE(endless.isListening());
        const std::optional<QString> result = runTask(AnthropicProvider(endless.base()).verifyKey(sentinelKey));
        EXPECT_EQ(result, QString("Network error: The headers of the service's answer were longer than 64 KiB."));
        EXPECT_TRUE(waitUntil([&] { return endless.openConnections() == 0; }, 10000));
    }
}
