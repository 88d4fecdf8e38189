// The assistant tools, called over 127.0.0.1 by curl, against a window whose
// assistant talks to a local server speaking the Anthropic wire format, with
// the key in the test session's keyring.

#include "tool_call_fixture.h"

#include "ai/ai_service.h"
#include "ai/ai_streams.h"
#include "platform/keychain.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QJsonArray>

#include <deque>

using namespace std::chrono_literals;

namespace {

// Builds one streamed reply: a start event, one text event for each entry, then a stop event, with
// the pause spacing them out. Two texts make four pieces; thirty make 32, which at 100 ms take
// about three seconds.
ScriptedHttpAnswer assistantToolAnswer(const QStringList &texts, std::chrono::milliseconds pause) {
    QList<QByteArray> pieces{AnthropicWire::start()};
    for (const QString &text : texts) pieces.append(AnthropicWire::textDelta(text));
    pieces.append(AnthropicWire::stop());
    return ScriptedHttpAnswer::pieces(pieces, pause, "text/event-stream");
}

// The suite name holds "AIKey": it stores the engines' keys in the test keyring.
class AIKeyAssistantToolsTest : public ProjectWindowToolTest {
protected:
    void SetUp() override {
        ProjectWindowToolTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        // Starts without keys, which the first send in the test relies on.
        clearEngineKeysInKeyring();
        ASSERT_TRUE(replies.isListening());
        // The server takes its replies from the front of this queue, so a test may add them later,
        // but before the prompt they belong to.
        answerInTurn(replies, answers);
        // The setup is static and would carry over to later tests, so the former one is kept for
        // TearDown.
        saved = pointEnginesAt(replies.base(), false);
        ASSERT_TRUE(waitUntil([&] { return ai().hasStarted(); }));
    }
    void TearDown() override {
        // The window state can be missing when the base SetUp failed.
        if (state) ai().clearConversation();
        AIService::setEngineSetupForTesting(saved);
        clearEngineKeysInKeyring();
        ProjectWindowToolTest::TearDown();
    }
    AIService &ai() { return state->ai(); }
    // Calls a tool and adds both its result and its error message to the text searched for the key
    // at the end. An answer fetched with plain call() would escape that search.
    ToolAnswer record(const QString &tool, const QJsonObject &arguments) {
        ToolAnswer a = call(tool, arguments);
        seen += QJsonDocument(QJsonObject{{"r", a.result}}).toJson() + a.message.toUtf8();
        return a;
    }

    ScriptedHttpServer replies;
    std::deque<ScriptedHttpAnswer> answers;
    AIEngineSetup saved;
    QByteArray seen;
};

} // namespace

TEST_F(AIKeyAssistantToolsTest, sendWaitsForTheReplyOrAnswersPending_andNoKeyFailsBeforeSending) {
    // No key is stored and no reply is queued yet, so the failure has to come before any request.
    const ToolAnswer noKey = record("assistant.send", {{"prompt", "Hello"}});
    EXPECT_EQ(noKey.failure(), std::pair(QString("failed"),
                                         QString("Claude (Anthropic) can't answer right now: No key configured.")));
    EXPECT_TRUE(ai().messages().isEmpty()) << "nothing is sent";

    runTask(ai().setAPIKey(sentinelKey, AIVendor::anthropic));
    // A key is present now, so this refusal is about the prompt, which is empty once trimmed.
    EXPECT_EQ(record("assistant.send", {{"prompt", "  \n "}}).code, "invalid_arguments");

    answers.push_back(assistantToolAnswer({"Hi ", "there."}, 20ms));
    // Ten seconds are far more than the four short pieces need, so the call returns with the whole
    // reply, its two parts joined.
    const ToolAnswer complete = record("assistant.send", {{"prompt", "  Say hi\n"}, {"waitSeconds", 10}});
    ASSERT_TRUE(complete.ok()) << complete;
    EXPECT_EQ(complete.object(), (QJsonObject{{"status", "complete"}, {"reply", "Hi there."}}));
    EXPECT_EQ(ai().messages().first().text, "Say hi") << "sent trimmed";

    // A slow answer: 0 s gives "pending"; a second prompt meanwhile is queued.
    answers.push_back(assistantToolAnswer(QStringList(30, "word "), 100ms));
    answers.push_back(assistantToolAnswer({"Second."}, 10ms));
    const ToolAnswer pending = record("assistant.send", {{"prompt", "Long one"}, {"waitSeconds", 0}});
    ASSERT_TRUE(pending.ok()) << pending;
    EXPECT_EQ(pending.object().value("status"), "pending");
    // The next prompt is queued only while a reply is being written, so the stream must have
    // begun.
    ASSERT_TRUE(waitUntil([&] { return ai().isStreaming(); }));
    // A negative wait is accepted and acts like 0: the answer is "pending" at once.
    const ToolAnswer queued = record("assistant.send", {{"prompt", "Then this"}, {"waitSeconds", -5}});
    EXPECT_EQ(queued.object(), (QJsonObject{{"status", "pending"}, {"isStreaming", true}, {"queued", 1}}));

    const ToolAnswer status = record("assistant.status", {{"limit", 3}});
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(status.object().value("isStreaming"), true);
    EXPECT_EQ(status.object().value("queued"), 1);
    EXPECT_EQ(status.object().value("vendor"), "anthropic");
    // The four are "Say hi", its reply, "Long one" and the reply being written; the queued prompt
    // is not counted. A limit of 3 therefore drops "Say hi" and starts at "Hi there.".
    EXPECT_EQ(status.object().value("messageCount"), 4);
    const QJsonArray last = status.object().value("messages").toArray();
    ASSERT_EQ(last.size(), 3);
    EXPECT_EQ(last.at(0).toObject().value("text"), "Hi there.");
    EXPECT_TRUE(last.at(0).toObject().contains("responseSeconds"));
    EXPECT_EQ(last.at(1).toObject().value("role"), "user");
    EXPECT_FALSE(last.at(2).toObject().contains("responseSeconds")) << "still being written";
    // The limit shortens only the list: with 0 it is empty, and the count stays 4.
    const ToolAnswer none = record("assistant.status", {{"limit", 0}});
    EXPECT_TRUE(none.object().value("messages").toArray().isEmpty());
    EXPECT_EQ(none.object().value("messageCount"), 4);

    EXPECT_EQ(record("assistant.stop", {}).object(), (QJsonObject{{"stopped", true}}));
    ASSERT_TRUE(waitUntil([&] { return !ai().isProcessing() && !ai().isStreaming(); }));
    // Stopping with nothing to stop is a normal answer with a reason, not an error.
    EXPECT_EQ(record("assistant.stop", {}).object(),
              (QJsonObject{{"stopped", false}, {"reason", "No reply is being written."}}));
    // Read just before clearing, so the test does not depend on how many messages the stop leaves.
    const qsizetype count = ai().messages().size();
    EXPECT_EQ(record("assistant.clear", {}).object(), (QJsonObject{{"cleared", count}}));
    EXPECT_EQ(record("assistant.clear", {}).object(), (QJsonObject{{"cleared", 0}}));
    // Covers every recorded answer, the error messages included.
    EXPECT_FALSE(seen.contains(sentinelKey.toUtf8())) << "no answer carries the key";
}
