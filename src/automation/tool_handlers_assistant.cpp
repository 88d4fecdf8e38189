// The assistant group: send a prompt to a window's chat and wait a bounded
// time for the reply, read the chat, stop the reply, clear the conversation.
// Keys are never read or hinted at beyond the engine's missing-key reason.

#include "ai/ai_service.h"
#include "ai/assistant.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "platform/detached_task.h"
#include "state/app_state.h"
#include "platform/command_error.h"
#include "settings/ai_settings_messages.h"
#include "state/assistant_turns.h"

#include <QJsonArray>
#include <QPointer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// Puts a prompt into a window's chat and polls the conversation for the outcome; the other tools
// read, stop or clear it. A send starts the chat's own turn as a detached task, then looks at the
// messages at this interval until there is an answer, an error, a closed window or no time left.
// The window's AI service is the shared state: the turn changes it and the looks read it. The turn
// doesn't belong to the call, so a pending answer leaves it running, and the status tool can pick
// up the reply later.
constexpr std::chrono::milliseconds kAssistantLook{250};

// A role other than assistant is reported as user. The responseSeconds key is missing while the
// message has no time; 3.46 goes out as 3.5.
QJsonObject assistantMessageInfo(const AIMessage &message) {
    QJsonObject info{{QStringLiteral("role"), message.role == AIRole::assistant ? QStringLiteral("assistant")
                                                                                 : QStringLiteral("user")},
                     {QStringLiteral("text"), message.text},
                     {QStringLiteral("date"), dateText(message.date)}};
    // One decimal, halves away from zero.
    if (message.responseSeconds) info.insert(QStringLiteral("responseSeconds"), std::round(*message.responseSeconds * 10) / 10);
    return info;
}

// Sends the prompt the way the chat does, without waiting for it.
void sendAssistantToolPrompt(AppState &window, const QString &prompt) {
    // The window is held weakly because it may close before the task gets to it.
    startDetached([weak = QPointer<AppState>(&window), prompt]() -> QCoro::Task<> {
        if (weak) co_await weak->assistantTurns().sendAssistantPrompt(prompt);
    });
}

// The answer of one look at the conversation; none to go on waiting.
std::optional<QJsonObject> assistantSendLook(const AIService &ai, qsizetype startCount, const QString &prompt) {
    const QList<AIMessage> &messages = ai.messages();
    qsizetype asked = -1;
    // Starts at the count taken before sending, so an older message with the same text isn't taken
    // for this prompt. With 6 messages before, the prompt can land at index 6 and its reply at 7;
    // messages of another turn that land in between are passed over.
    for (qsizetype i = startCount; i < messages.size(); ++i) {
        if (messages.at(i).role == AIRole::user && messages.at(i).text == prompt) {
            asked = i;
            break;
        }
    }
    if (asked < 0) {
        // The prompt isn't in the conversation. With nothing streaming and nothing queued, an
        // error on record is taken as the outcome; otherwise the caller goes on looking.
        if (!ai.isStreaming() && ai.queued().isEmpty() && ai.lastError())
            throw TRVCommandError(QStringLiteral("failed"), *ai.lastError());
        return std::nullopt;
    }
    for (qsizetype i = asked + 1; i < messages.size(); ++i) {
        const AIMessage &reply = messages.at(i);
        if (reply.role != AIRole::assistant) continue;
        if (!reply.responseSeconds) return std::nullopt;
        // The answer has ended, but its files may still be being written: the
        // reply is final once its turn is over (a later turn's messages follow it).
        if (ai.isStreaming() && i == messages.size() - 1) return std::nullopt;
        QJsonObject answer{{QStringLiteral("status"), QStringLiteral("complete")}, {QStringLiteral("reply"), reply.text}};
        // A reply with an error on record is still returned, with the error beside it; an error
        // without a reply throws below.
        if (ai.lastError()) answer.insert(QStringLiteral("error"), *ai.lastError());
        return answer;
    }
    // No reply follows the prompt. A running turn may still bring one; a finished turn fails with
    // its error or, without one, counts as complete with an empty reply.
    if (ai.isStreaming()) return std::nullopt;
    if (ai.lastError()) throw TRVCommandError(QStringLiteral("failed"), *ai.lastError());
    return QJsonObject{{QStringLiteral("status"), QStringLiteral("complete")}, {QStringLiteral("reply"), QString()}};
}

class AssistantTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"assistant.send"_s, this, &AssistantTools::assistantSend);
        table.addImmediate(u"assistant.status"_s, [this](const QJsonObject &arguments) { return assistantStatus(arguments); });
        table.addImmediate(u"assistant.stop"_s, [this](const QJsonObject &arguments) { return assistantStop(arguments); });
        table.addImmediate(u"assistant.clear"_s, [this](const QJsonObject &arguments) { return assistantClear(arguments); });
    }

private:
    QCoro::Task<QJsonValue> assistantSend(QJsonObject arguments);
    QJsonObject assistantStatus(const QJsonObject &arguments) const;
    QJsonObject assistantStop(const QJsonObject &arguments) const;
    QJsonObject assistantClear(const QJsonObject &arguments) const;
};

} // namespace

std::unique_ptr<TRVToolGroup> makeAssistantTools(const TRVToolWindows &windows) {
    return std::make_unique<AssistantTools>(windows);
}

QCoro::Task<QJsonValue> AssistantTools::assistantSend(QJsonObject arguments) {
    QPointer<AppState> window = resolveWindow(arguments);
    // Trimmed once here, so the text sent and the text the looks search for are the same.
    const QString prompt = requiredString(arguments, QStringLiteral("prompt")).trimmed();
    if (prompt.isEmpty())
        throw TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("The argument \"prompt\" must not be blank."));
    // A missing value gives 45 seconds, -5 becomes 0 and 120 becomes 50. Even 0 gets one look,
    // because the loop sleeps and looks before it tests the deadline.
    const qint64 wait = std::clamp<qint64>(optionalInt(arguments, QStringLiteral("waitSeconds")).value_or(45), 0, 50);
    const AIService &ai = window->ai();
    // Tested before sending, so a missing key fails the call without putting the prompt in the
    // chat.
    if (const auto reason = missingKeyMessage(ai.vendor(), ai))
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("%1 can't answer right now: %2.")
                                                            .arg(AIVendors::displayName(ai.vendor()), *reason));
    // Has to be read before the send, or the prompt could already be counted and the search would
    // start past it.
    const qsizetype startCount = ai.messages().size();
    sendAssistantToolPrompt(*window, prompt);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    while (true) {
        co_await QCoro::sleepFor(kAssistantLook);
        // The window can close during the sleep, so the AI service is fetched again after this
        // test.
        if (!window) throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window was closed."));
        const AIService &now = window->ai();
        // Comes before the deadline test, so a reply that finished during the last sleep is still
        // returned.
        if (const auto answer = assistantSendLook(now, startCount, prompt)) co_return *answer;
        if (std::chrono::steady_clock::now() >= deadline)
            co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")},
                                  {QStringLiteral("isStreaming"), now.isStreaming()},
                                  {QStringLiteral("queued"), now.queued().size()}};
    }
}

QJsonObject AssistantTools::assistantStatus(const QJsonObject &arguments) const {
    const AIService &ai = resolveWindow(arguments)->ai();
    const qint64 limit = std::max<qint64>(0, optionalInt(arguments, QStringLiteral("limit")).value_or(10));
    const QList<AIMessage> &messages = ai.messages();
    QJsonArray list;
    // Lists the newest messages, oldest first: 25 messages with a limit of 10 start at index 15. A
    // limit above the count starts at 0, and a limit of 0 gives an empty list while messageCount
    // keeps the full number.
    for (qsizetype i = std::max<qsizetype>(0, messages.size() - limit); i < messages.size(); ++i)
        list.append(assistantMessageInfo(messages.at(i)));
    QJsonObject state{{QStringLiteral("isStreaming"), ai.isStreaming()},
                      {QStringLiteral("queued"), ai.queued().size()},
                      {QStringLiteral("vendor"), AIVendors::rawValue(ai.vendor())},
                      {QStringLiteral("model"), ai.modelID()},
                      {QStringLiteral("messageCount"), messages.size()},
                      {QStringLiteral("messages"), list}};
    if (ai.lastError()) state.insert(QStringLiteral("lastError"), *ai.lastError());
    return state;
}

QJsonObject AssistantTools::assistantStop(const QJsonObject &arguments) const {
    AIService &ai = resolveWindow(arguments)->ai();
    // A queued prompt counts as something to stop even when no reply is streaming.
    if (!ai.isStreaming() && ai.queued().isEmpty())
        return QJsonObject{{QStringLiteral("stopped"), false}, {QStringLiteral("reason"), QStringLiteral("No reply is being written.")}};
    ai.stop();
    return QJsonObject{{QStringLiteral("stopped"), true}};
}

QJsonObject AssistantTools::assistantClear(const QJsonObject &arguments) const {
    AIService &ai = resolveWindow(arguments)->ai();
    const qsizetype count = ai.messages().size();
    ai.clearConversation();
    return QJsonObject{{QStringLiteral("cleared"), count}};
}
