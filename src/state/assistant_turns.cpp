/*
 * Carries a prompt to the window's assistant and brings the files of its reply back into the
 * window. The send gets a callback; when the reply holds edits, the callback turns them into write
 * requests, runs them and translates the result into the assistant's own outcome type.
 */
#include "state/assistant_turns.h"

#include "ai/ai_reply.h"
#include "ai/assistant.h"
#include "state/ai_file_writes.h"
#include "state/app_state.h"

#include <QPointer>

namespace {

AIFileWrite aiFileWriteFor(const AIFileEdit &edit) {
    AIFileWrite write;
    write.path = edit.path;
    write.content = edit.content;
    write.imageSVG = edit.imageSVG;
    write.width = edit.width;
    write.height = edit.height;
    return write;
}

AIFilesOutcome aiFilesOutcomeFor(const AIFileWriteOutcome &outcome) {
    switch (outcome.kind) {
    case AIFileWriteOutcome::Kind::applied: return AIFilesOutcome::applied(outcome.summary, outcome.warning);
    case AIFileWriteOutcome::Kind::failed: return AIFilesOutcome::failed(outcome.message);
    case AIFileWriteOutcome::Kind::noProject: return AIFilesOutcome::noProject();
    }
    // Reached only if the kind holds a value outside the cases above; the switch has no default,
    // so compilers can warn about an unhandled enumerator.
    return AIFilesOutcome::failed(outcome.message);
}

} // namespace

AssistantTurns::AssistantTurns(AppState &window) : QObject(&window), m_window(window) {}

QCoro::Task<void> AssistantTurns::sendAssistantPrompt(const QString &prompt) {
    // Not a coroutine itself: the assistant's send takes its own copy of the prompt.
    QPointer<AssistantTurns> self(this);
    // The callback can run after the window has gone, so it holds a guarded pointer and answers
    // with a failure instead of touching a dead object.
    auto apply = [self](QList<AIFileEdit> edits) -> QCoro::Task<AIFilesOutcome> {
        if (!self) co_return AIFilesOutcome::failed(QStringLiteral("The editor is no longer available."));
        co_return co_await self->applyAIChanges(std::move(edits));
    };
    return m_window.assistant().send(prompt, std::move(apply));
}

QCoro::Task<AIFilesOutcome> AssistantTurns::applyAIChanges(QList<AIFileEdit> edits) {
    QList<AIFileWrite> writes;
    writes.reserve(edits.size());
    for (const AIFileEdit &edit : std::as_const(edits)) writes.append(aiFileWriteFor(edit));
    edits.clear();
    const AIFileWriteOutcome outcome = co_await applyAIFileWrites(m_window, std::move(writes));
    co_return aiFilesOutcomeFor(outcome);
}
