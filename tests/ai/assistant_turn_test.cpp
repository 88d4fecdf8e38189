// Whole turns of the assistant against a local server speaking the vendors'
// wire format, with the keys in the test session's keyring.

#include "ai/ai_service.h"
#include "ai/assistant.h"
#include "ai_streams.h"
#include "platform/detached_task.h"
#include "platform/graphemes.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "state/assistant_turns.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QByteArray kMessagesPath = "/v1/messages";
// Stands in for an answer that starts out as JSON, so the user doesn't watch raw braces grow.
const QString kWorking = QStringLiteral("Working…");
// Replaces a JSON answer that ended before its object was closed. Plain text that is cut short is
// kept as it is instead.
const QString kInterrupted = QStringLiteral("The response was interrupted before it was complete.");
const QString kNoKey = QStringLiteral("No API key configured for Claude (Anthropic). Add one in Settings.");

// An Anthropic stream of these text pieces, `pause` apart.
ScriptedHttpAnswer anthropicAnswer(const QStringList &texts, std::chrono::milliseconds pause = 20ms) {
    // The start and stop events are pieces too, so one text makes three pieces with two pauses
    // between them.
    QList<QByteArray> pieces{AnthropicWire::start()};
    for (const QString &text : texts) pieces.append(AnthropicWire::textDelta(text));
    pieces.append(AnthropicWire::stop());
    return ScriptedHttpAnswer::pieces(pieces, pause, "text/event-stream");
}

// The text of the last user message a request carried.
QString lastUserText(const ScriptedHttpRequest &request) {
    // A body that isn't JSON, or one without messages, gives an empty text, so the caller's
    // comparison fails instead of the test crashing.
    const QJsonArray messages = QJsonDocument::fromJson(request.body).object().value("messages").toArray();
    return messages.isEmpty() ? QString() : messages.last().toObject().value("content").toString();
}

// Puts each message into one "role: text" line, so a whole conversation, its order included, is
// compared at once.
QStringList texts(const QList<AIMessage> &messages) {
    QStringList list;
    for (const AIMessage &m : messages) list.append(AIRoles::rawValue(m.role) + ": " + m.text);
    return list;
}

// The suite name holds "AIKey": it takes turns with the other suites that
// store the engines' keys in the test keyring.
class AIKeyAssistantTurnTest : public IsolatedTest {
protected:
    // The project's files are written before the state opens the folder. The signals are connected
    // after the service has started, so shown and errors don't record its start.
    void SetUp() override {
        IsolatedTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearEngineKeysInKeyring();
        ASSERT_TRUE(server.isListening());
        answerInTurn(server, answers);
        saved = pointEnginesAt(server.base(), true);
        project = makeFolder(QStringLiteral("site"));
        write("index.html", "<h1>Home</h1>");
        write("css/site.css", "body { color: red; }");
        state = std::make_unique<AppState>();
        state->setLocalFolder(QUrl::fromLocalFile(project));
        ASSERT_TRUE(waitUntil([&] { return ai().hasStarted(); }));
        // Keeps each text a message passes through, which lets a test check what was visible while
        // the answer was still arriving. The message may be gone by the time the signal comes,
        // hence the lookup by id.
        QObject::connect(&ai(), &AIService::messageChanged, [this](const QUuid &id) {
            if (const auto m = ai().message(id)) shown.append(m->text);
        });
        QObject::connect(&ai(), &AIService::lastErrorChanged, [this] { errors.append(ai().lastError()); });
    }
    // The state is destroyed before the engine setup is put back and the keys are removed, so
    // nothing of it works against a setup that changes underneath.
    void TearDown() override {
        state.reset();
        AIService::setEngineSetupForTesting(saved);
        clearEngineKeysInKeyring();
        IsolatedTest::TearDown();
    }

    AIService &ai() const { return state->ai(); }
    void storeKey(const QString &key = sentinelKey) {
        runTask(ai().setAPIKey(key, AIVendor::anthropic));
    }
    // Creates the parent folders first, so "css/site.css" works in an empty project. Writing the
    // same path again replaces the file.
    void write(const QString &relative, const QByteArray &bytes) const {
        const QString path = project + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Sends without waiting; `done` counts the sends that returned.
    void sendDetached(const QString &prompt) {
        startDetached([this, prompt]() -> QCoro::Task<> {
            co_await state->assistantTurns().sendAssistantPrompt(prompt);
            ++done;
        });
    }
    // All three have to hold: a turn can be processing before it streams, and a prompt can wait
    // while neither is the case for it.
    bool idle() const { return !ai().isProcessing() && !ai().isStreaming() && ai().queued().isEmpty(); }

    ScriptedHttpServer server;
    std::deque<ScriptedHttpAnswer> answers;
    AIEngineSetup saved;
    QString project;
    std::unique_ptr<AppState> state;
    QStringList shown;
    // One entry per change of the error line, nullopt where it was cleared, so a test can check
    // the order as well as the last state.
    QList<std::optional<QString>> errors;
    // Also counts sends that were dropped, blank or cancelled, as their calls return too. Tests
    // wait for it to reach the number of sends they started.
    int done = 0;
};

} // namespace

TEST_F(AIKeyAssistantTurnTest, answersGrowAndEndAsTextOrAsTheReplyObject) {
    storeKey();
    struct Case {
        const char *name;
        QStringList pieces;
        // A text that must have been visible at some moment before the end.
        QString whileStreaming;
        QString finalText;
    };
    // In the first case the last piece ends in a blank, which the final text drops. The object
    // with an empty message holds nothing to show, so its raw text stays. The last stream ends
    // properly but its object is never closed, so it counts as interrupted.
    const QList<Case> cases{
        {"plain text grows", {"Hel", "lo, café ☕", " there! "}, "Hello, café ☕", "Hello, café ☕ there!"},
        {"JSON shows Working… until the end", {"  {\"message\"", ":\"All done.\"}"}, kWorking, "All done."},
        {"a fenced reply object is read", {"```json\n{\"question\":", "\"Which page?\"}\n```"}, kWorking, "Which page?"},
        {"neither files, question nor message", {"{\"message\":\"\"}"}, kWorking, "{\"message\":\"\"}"},
        {"a cut JSON answer", {"{\"message\":\"Al"}, kWorking, kInterrupted},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the earlier cases' messages would stay, and the count of two below would
        // hold for the first case only.
        ai().clearConversation();
        shown.clear();
        answers.push_back(anthropicAnswer(c.pieces));
        runTask(state->assistantTurns().sendAssistantPrompt(QStringLiteral("  Do it \n")));
        ASSERT_EQ(ai().messages().size(), 2);
        const AIMessage &user = ai().messages().at(0);
        const AIMessage &reply = ai().messages().at(1);
        EXPECT_EQ(user.text, "Do it");
        EXPECT_EQ(user.responseSeconds, std::nullopt);
        EXPECT_EQ(reply.role, AIRole::assistant);
        EXPECT_EQ(reply.text, c.finalText);
        // Asks only that the text was seen at some point, because the number of updates depends on
        // how the pieces arrive.
        EXPECT_TRUE(shown.contains(c.whileStreaming)) << shown.join(" | ").toStdString();
        // Counts what the engine sent and not what is shown: the first case gives 21 characters,
        // with the trailing blank, while the final text has 20. For a JSON answer the braces and
        // keys count as well. An é or ☕ counts as one.
        EXPECT_EQ(reply.responseCharacters, Graphemes::count(c.pieces.join(QString())));
        ASSERT_TRUE(reply.responseSeconds);
        EXPECT_GE(*reply.responseSeconds, 0.0);
        EXPECT_EQ(ai().lastError(), std::nullopt);
        EXPECT_TRUE(idle());
    }
    // The turn told the engine the window and the request; the chat keeps the typed prompt.
    const auto requests = server.requestsTo(QByteArrayView(kMessagesPath));
    ASSERT_FALSE(requests.isEmpty());
    // The conversation was cleared before each case, so the last request carries just that case's
    // prompt.
    const QJsonObject body = QJsonDocument::fromJson(requests.last().body).object();
    EXPECT_EQ(body.value("system").toString(), AIService::systemPrompt());
    EXPECT_EQ(requests.last().header("x-api-key"), sentinelKey.toUtf8());
    // The request wraps the typed prompt in the project's file list, the files' contents and the
    // state of the editor, while the chat keeps the bare "Do it". The files come sorted by path:
    // css/site.css before index.html.
    EXPECT_EQ(lastUserText(requests.last()),
              "Project folder: site\nYou can create and update files anywhere inside this folder. Every \"path\" you "
              "return is relative to this folder's root.\n\nExisting project files:\n- css/site.css\n- index.html\n\n"
              "--- css/site.css ---\n```\nbody { color: red; }\n```\n\n--- index.html ---\n```\n<h1>Home</h1>\n```\n\n"
              "No file is currently open in the editor.\n\nUser request:\nDo it");
}

// One prompt runs while the others wait in the queue, and a waiting prompt gets its messages and
// its view of the project when its own turn begins. late.html, written during the second turn,
// makes that moment visible in the requests.
TEST_F(AIKeyAssistantTurnTest, promptsWaitTheirTurnAndEachTurnSeesTheWindowAsItStarts) {
    storeKey();
    // Each answer takes at least two pauses of 100 ms, so the first is still under way when the
    // other prompts are sent.
    for (const char *answer : {"One.", "Two.", "Three."}) answers.push_back(anthropicAnswer({answer}, 100ms));
    // When the second turn has added its messages, its context was taken: a
    // file written now shows only in the third request.
    QObject::connect(&ai(), &AIService::messagesChanged, [this] {
        if (ai().messages().size() == 4) write("late.html", "<p>late</p>");
    });
    sendDetached("first");
    sendDetached("second");
    // A blank prompt returns without a turn. It isn't queued, but it counts in done: four sends,
    // three turns.
    sendDetached("   ");
    sendDetached("third");
    // "second" and "third" wait; "first" is already running.
    EXPECT_EQ(ai().queued().size(), 2);
    EXPECT_TRUE(ai().isProcessing());
    EXPECT_TRUE(ai().messages().size() <= 2) << "a queued prompt gets its messages when its turn starts";
    ASSERT_TRUE(waitUntil([&] { return done == 4; }, 20000));
    EXPECT_TRUE(idle());
    EXPECT_EQ(texts(ai().messages()), QStringList({"user: first", "assistant: One.", "user: second", "assistant: Two.",
                                                   "user: third", "assistant: Three."}));
    const auto requests = server.requestsTo(QByteArrayView(kMessagesPath));
    ASSERT_EQ(requests.size(), 3);
    // The second request was put together before the file existed; the third read the folder anew.
    EXPECT_FALSE(lastUserText(requests.at(1)).contains("- late.html"));
    EXPECT_TRUE(lastUserText(requests.at(2)).contains("- late.html\n"));
    EXPECT_TRUE(lastUserText(requests.at(2)).endsWith("User request:\nthird"));
    // The whole conversation goes along, earlier prompts as typed.
    const QJsonArray third = QJsonDocument::fromJson(requests.at(2).body).object().value("messages").toArray();
    // Two finished exchanges make four messages and the new prompt is the fifth. Only that last
    // one carries the project's context; "first" at index 0 is just what was typed.
    ASSERT_EQ(third.size(), 5);
    EXPECT_EQ(third.at(0).toObject().value("content").toString(), "first");
    EXPECT_EQ(third.at(3).toObject().value("content").toString(), "Two.");
}

TEST_F(AIKeyAssistantTurnTest, withoutAKeyEveryTurnShowsTheLineUntilAKeyIsStored) {
    sendDetached("first");
    sendDetached("second");
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    // A turn that is refused for want of a key leaves no trace in the chat, not even the prompt.
    EXPECT_TRUE(ai().messages().isEmpty());
    EXPECT_EQ(ai().lastError(), kNoKey);
    // The nullopt in the middle is the second turn clearing the line as it starts, before it finds
    // the key missing again.
    EXPECT_EQ(errors, (QList<std::optional<QString>>{kNoKey, std::nullopt, kNoKey})) << "the queued prompt shows it again";
    EXPECT_TRUE(server.requests().isEmpty());
    storeKey();
    // Storing the key is enough to remove the line; no new prompt is needed.
    EXPECT_EQ(ai().lastError(), std::nullopt);

    // The on-device engine needs no key; a locked or missing keyring doesn't matter to it.
    clearEngineKeysInKeyring();
    ai().setVendor(AIVendor::appleIntelligence);
    runTask(state->assistantTurns().sendAssistantPrompt(QStringLiteral("hi")));
    // Only the missing-key line is ruled out. Whether this engine can answer on the machine
    // running the test is left open.
    EXPECT_NE(ai().lastError(), kNoKey);
}

TEST_F(AIKeyAssistantTurnTest, stopAndClearAtAnyMomentLoseNothingAndReportNoFalseError) {
    storeKey();
    enum class Action { stop, clear, stopThenSend };
    struct Case {
        const char *name;
        QStringList before;   // sent at once
        QStringList after;    // after a pause that the action cuts short
        Action action;
        QStringList messages;
    };
    // A JSON answer cut by stop can't be read and becomes the interrupted line, while plain text
    // keeps what had arrived, less its trailing blank. Clear leaves no messages at all, also none
    // from the turn that is still winding down.
    const QList<Case> cases{
        {"stop during a JSON answer", {"{\"message\":\"Hal"}, {"f\"}"}, Action::stop,
         {"user: go", "assistant: " + kInterrupted}},
        {"stop during plain text", {"Partial answer "}, {"and more."}, Action::stop,
         {"user: go", "assistant: Partial answer"}},
        {"clear during plain text", {"Partial"}, {" more."}, Action::clear, {}},
        {"a prompt sent after stop runs after the cancelled turn", {"Half"}, {" more."}, Action::stopThenSend,
         {"user: go", "assistant: Half", "user: again", "assistant: Again."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ai().clearConversation();
        errors.clear();
        done = 0;
        // The first piece comes at once, the rest only after a pause the action cuts short.
        QByteArray first = AnthropicWire::start();
        // Joined to the start event in one piece, so this text arrives without a pause in between.
        // Everything from the second piece on is 10 s away, which leaves the action time to strike
        // in the middle of the answer.
        for (const QString &t : c.before) first += AnthropicWire::textDelta(t);
        QList<QByteArray> pieces{first};
        for (const QString &t : c.after) pieces.append(AnthropicWire::textDelta(t));
        pieces.append(AnthropicWire::stop());
        answers.push_back(ScriptedHttpAnswer::pieces(pieces, 10s, "text/event-stream"));
        if (c.action == Action::stopThenSend) answers.push_back(anthropicAnswer({"Again."}));
        sendDetached("go");
        // Waits by the number of characters received, because a JSON answer shows Working… and its
        // text wouldn't tell how much has come in.
        ASSERT_TRUE(waitUntil([&] {
            const auto &m = ai().messages();
            return m.size() == 2 && m.at(1).responseCharacters == Graphemes::count(c.before.join(QString()));
        }));
        // Stop and clear must both drop this waiting prompt. It never shows up in the expected
        // messages, yet its send has to return.
        sendDetached("queued");
        ASSERT_EQ(ai().queued().size(), 1);
        if (c.action == Action::clear)
            ai().clearConversation();
        else
            ai().stop();
        // Checked without waiting: the state must be reset when the call returns, even though the
        // cancelled turn ends later.
        EXPECT_FALSE(ai().isStreaming());
        EXPECT_FALSE(ai().streamTask().has_value());
        EXPECT_TRUE(ai().queued().isEmpty());
        if (c.action == Action::stopThenSend) {
            // The new prompt has to wait for the cancelled turn to finish, or two turns would
            // write into one conversation.
            sendDetached("again");
            EXPECT_EQ(ai().queued().size(), 1) << "the cancelled turn still runs";
        }
        // "go" and "queued" return in all cases, "again" makes it three. A send that never came
        // back would time out here.
        ASSERT_TRUE(waitUntil([&] { return done == (c.action == Action::stopThenSend ? 3 : 2); }));
        EXPECT_TRUE(idle());
        EXPECT_EQ(texts(ai().messages()), c.messages);
        // Clearing the line is allowed, but an error text is not: the user cancelled, nothing
        // failed. The text after << is built only when the check fails, and then e holds a value.
        for (const auto &e : errors) EXPECT_EQ(e, std::nullopt) << e->toStdString();
    }
}

TEST_F(AIKeyAssistantTurnTest, anEngineFailureBeforeAnyTextLeavesTheErrorLineAndTheQueueGoesOn) {
    storeKey();
    const QByteArray body = R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
    answers.push_back(ScriptedHttpAnswer::json(body, 401));
    answers.push_back(anthropicAnswer({"Fine now."}));
    sendDetached("first");
    sendDetached("second");
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    // The failed turn keeps the user's prompt but not its empty reply, so "second" follows "first"
    // directly.
    EXPECT_EQ(texts(ai().messages()), QStringList({"user: first", "user: second", "assistant: Fine now."}));
    // The error line holds the status and the server's body in full, and the next turn clears it
    // as it starts.
    EXPECT_EQ(errors, (QList<std::optional<QString>>{"HTTP error 401: " + QString::fromUtf8(body), std::nullopt}));
}

TEST_F(AIKeyAssistantTurnTest, clearWhileTheFilesAreWrittenKeepsTheConversationEmpty) {
    storeKey();
    answers.push_back(anthropicAnswer({"{\"message\":\"ok\",\"files\":[{\"path\":\"a.html\"}]}"}));
    // Holds the writing of the files until the test releases it, so that the clear falls right
    // into it.
    TestGate writing;
    QList<AIFileEdit> written;
    auto context = []() -> QCoro::Task<AITurnContext> { co_return AITurnContext{}; };
    // Uses locals of the test by reference, so they must outlive the detached send. The wait for
    // done == 1 below sees to that.
    auto apply = [&](QList<AIFileEdit> edits) -> QCoro::Task<AIFilesOutcome> {
        co_await writing.wait();
        written = edits;
        co_return AIFilesOutcome::applied(QStringLiteral("Wrote a.html."));
    };
    startDetached([&]() -> QCoro::Task<> {
        co_await ai().send(QStringLiteral("write"), context, apply);
        ++done;
    });
    // responseSeconds is set once the answer has fully arrived, so from here on only the writing
    // held at the gate is left.
    ASSERT_TRUE(waitUntil([&] { return ai().messages().size() == 2 && ai().messages().at(1).responseSeconds; }));
    EXPECT_TRUE(ai().isStreaming()) << "files are written while the turn streams";
    // Clearing doesn't call the writing back: the edit is still delivered, but its outcome must
    // not put a message into the emptied conversation.
    ai().clearConversation();
    writing.release();
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    EXPECT_TRUE(ai().messages().isEmpty());
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.at(0).path, "a.html");
}

TEST_F(AIKeyAssistantTurnTest, theKeyIsInTheKeyringOnlyAndNowhereInTheWindow) {
    // Stored with a blank and a line break around it, as pasting may leave them; the lookup below
    // expects the bare key.
    storeKey(QStringLiteral(" ") + sentinelKey + QStringLiteral("\n"));
    QProcess lookup;
    // Asks the keyring from another process, so the check doesn't depend on the application's own
    // reading code.
    lookup.start(QStringLiteral("secret-tool"),
                 {"lookup", "service", "com.qz.int.ferrowick", "account", "apikey.anthropic"});
    // Also fails when the tool can't be started, so a missing tool isn't mistaken for a missing
    // key.
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(lookup.readAllStandardOutput(), sentinelKey.toUtf8());
    // A failing request makes the error line appear, which is one of the places where the key
    // could leak.
    answers.push_back(ScriptedHttpAnswer::json(R"({"error":{"message":"bad"}})", 500));
    runTask(state->assistantTurns().sendAssistantPrompt(QStringLiteral("hi")));
    ASSERT_TRUE(ai().lastError());
    EXPECT_FALSE(ai().lastError()->contains(sentinelKey));
    for (const AIMessage &m : ai().messages()) EXPECT_FALSE(m.text.contains(sentinelKey));
    // Nothing under the test's folders (preferences, data) holds it.
    for (QDirIterator it(root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        // A file that can't be opened fails the test, because its contents would otherwise go
        // unchecked.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(sentinelKey.toUtf8())) << f.fileName().toStdString();
    }
}

// Covers the gap between sending a prompt and asking the engine: a turn stopped while its context
// is being gathered must end without messages, error or request.
TEST_F(AIKeyAssistantTurnTest, aStopWhileTheTurnTakesTheWindowEndsItBeforeAnythingIsSent) {
    storeKey();
    TestGate taking;
    // Set from inside the context task, so the stop below comes when the turn has surely begun and
    // is waiting at the gate.
    bool asked = false;
    auto context = [&]() -> QCoro::Task<AITurnContext> {
        asked = true;
        co_await taking.wait();
        co_return AITurnContext{};
    };
    auto apply = [](QList<AIFileEdit>) -> QCoro::Task<AIFilesOutcome> { co_return AIFilesOutcome::noProject(); };
    startDetached([&]() -> QCoro::Task<> {
        co_await ai().send(QStringLiteral("first"), context, apply);
        ++done;
    });
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    sendDetached("queued");
    ai().stop();
    // Released only after the stop, so the turn resumes with a complete context and has to notice
    // by itself that it was cancelled.
    taking.release();
    // Both sends return: the one held at the gate and the queued one that the stop dropped.
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    EXPECT_TRUE(idle());
    EXPECT_TRUE(ai().messages().isEmpty());
    EXPECT_EQ(ai().lastError(), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
}
