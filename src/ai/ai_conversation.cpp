// The conversation: turns, the prompt queue, and stopping and clearing.

#include "ai/ai_service.h"
#include "ai/grapheme_tally.h"
#include "platform/graphemes.h"
#include "platform/keychain.h"

#include <QDateTime>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

const QString kInterruptedText = QStringLiteral("The response was interrupted before it was complete.");

// Whether the answer, from its first character that isn't a blank, is
// turning into JSON or a fenced block. Reads no further than that.
bool looksLikeReplyObject(const QString &answer) {
    qsizetype i = 0;
    while (i < answer.size() && answer.at(i).isSpace()) ++i;
    return QStringView(answer).sliced(i).startsWith(QLatin1Char('{')) ||
           QStringView(answer).sliced(i).startsWith(QLatin1String("```"));
}

// A finished answer: trimmed, and read as the reply object when it is one.
struct ReadReply {
    QString trimmed;
    std::optional<AIResponse> response;
};

ReadReply readReply(QString text) {
    ReadReply read;
    read.trimmed = text.trimmed();
    text = QString();
    if (!read.trimmed.isEmpty()) read.response = AIService::decodeReply(read.trimmed);
    return read;
}

} // namespace

AIService::~AIService() {
    if (m_streamTask && m_streamTask->stream) m_streamTask->stream->cancel();
}

std::optional<AIMessage> AIService::message(const QUuid &id) const {
    for (const AIMessage &message : m_messages)
        if (message.id == id) return message;
    return std::nullopt;
}

AIMessage *AIService::findMessage(const QUuid &id) {
    for (AIMessage &message : m_messages)
        if (message.id == id) return &message;
    return nullptr;
}

void AIService::setIsStreaming(bool value) {
    if (value == m_isStreaming) return;
    m_isStreaming = value;
    emit isStreamingChanged();
}

void AIService::setIsProcessing(bool value) {
    if (value == m_isProcessing) return;
    m_isProcessing = value;
    emit isProcessingChanged();
}

void AIService::setStreamTask(std::optional<AIStreamTask> task) {
    if (!task && !m_streamTask) return;
    m_streamTask = std::move(task);
    emit streamTaskChanged();
}

QCoro::Task<void> AIService::send(QString prompt, std::function<QCoro::Task<AITurnContext>()> context,
                                  std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply) {
    const QString trimmed = prompt.trimmed();
    if (trimmed.isEmpty()) co_return;
    PendingSend pending{QUuid::createUuid(), trimmed, std::move(context), std::move(apply)};
    if (m_isProcessing) {
        m_queued.append(std::move(pending));
        emit queuedChanged();
        co_return;
    }
    QPointer<AIService> self(this);
    setIsProcessing(true);
    co_await processTurn(std::move(pending));
    while (self && !m_queued.isEmpty()) {
        PendingSend next = m_queued.takeFirst();
        emit queuedChanged();
        co_await processTurn(std::move(next));
    }
    if (self) setIsProcessing(false);
}

QCoro::Task<void> AIService::processTurn(PendingSend pending) {
    QPointer<AIService> self(this);
    setLastError(std::nullopt);
    // The key and the window are awaited: a stop meanwhile ends the turn
    // before anything is added or sent.
    const quint64 stops = m_stops;

    // Vendor, model, key and engine are the turn's own from here on.
    const AIVendor vendor = m_vendor;
    const QString modelID = m_modelID;
    QString key;
    if (AIVendors::needsAPIKey(vendor)) {
        const auto stored = co_await keychainReadAwaited(AIVendors::keychainAccount(vendor));
        if (!self || stops != m_stops) co_return;
        if (!stored || stored->isEmpty()) {
            setLastError(AIError::missingAPIKey(vendor).description());
            co_return;
        }
        key = *stored;
    }

    AITurnContext context;
    try {
        if (pending.context) context = co_await pending.context();
    } catch (const std::exception &) {
        // A window that can't be described is sent as one with nothing open.
        context = AITurnContext{};
    }
    if (!self || stops != m_stops) co_return;

    m_messages.append(AIMessage::make(AIRole::user, pending.prompt));
    AIMessage reply = AIMessage::make(AIRole::assistant, QString());
    const QUuid replyID = reply.id;
    m_messages.append(reply);
    emit messagesChanged();

    QList<AIMessage> request = m_messages.mid(0, m_messages.size() - 1);
    request.last().text = buildTurnText(pending.prompt, context.htmlContext, context.fileName, context.project);

    setIsStreaming(true);
    const std::unique_ptr<AIProvider> engine = makeEngine(vendor);
    const std::shared_ptr<PieceStream> stream = engine->stream(request, systemPrompt(), modelID, key);
    key.clear();
    setStreamTask(AIStreamTask{stream, false});

    QString received;
    GraphemeTally tally;
    bool tooLong = false;
    try {
        while (const std::optional<QString> piece = co_await stream->next()) {
            if (!self) co_return;
            AIMessage *shown = findMessage(replyID);
            if (!shown) break;
            // The reply shares the text between pieces only: appended while
            // shared, the whole text would be copied for every piece.
            shown->text = QString();
            tally.append(received, *piece);
            shown->text = looksLikeReplyObject(received) ? QStringLiteral("Working…") : received;
            shown->responseCharacters = tally.count();
            emit messageChanged(replyID);
        }
    } catch (const AIReplyTooLong &) {
        tooLong = true;
        if (self) setLastError(AIReplyTooLong::description());
    } catch (const AIError &error) {
        if (self && !stream->wasCancelled()) setLastError(error.description());
    } catch (const std::exception &error) {
        if (self && !stream->wasCancelled()) setLastError(QString::fromUtf8(error.what()));
    }
    if (!self) co_return;
    stream->cancel();

    if (tooLong) {
        // Nothing of it is read, written or kept.
        received = QString();
        if (AIMessage *reply = findMessage(replyID)) {
            reply->text = AIReplyTooLong::description();
            reply->responseCharacters = tally.count();
            reply->responseSeconds = double(reply->date.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;
            emit messageChanged(replyID);
        }
    } else {
        co_await finishTurn(replyID, std::move(received), tally.count(), std::move(pending.apply));
    }
    if (!self) co_return;
    setIsStreaming(false);
    setStreamTask(std::nullopt);
}

QCoro::Task<void> AIService::finishTurn(QUuid replyID, QString text, qint64 characters,
                                        std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply) {
    QPointer<AIService> self(this);
    AIMessage *reply = findMessage(replyID);
    if (!reply) co_return;
    reply->responseCharacters = characters;
    reply->responseSeconds = double(reply->date.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0;

    // Reading the reply takes a while for a long one: off this thread.
    QFuture<ReadReply> reading = QtConcurrent::run(readReply, std::move(text));
    ReadReply read = co_await reading;
    if (!self) co_return;
    reply = findMessage(replyID);
    if (!reply) {
        // Cleared meanwhile: the reply's files are still written, as they
        // would have been had it been read here.
        if (read.response && read.response->files && !read.response->files->isEmpty() && apply) {
            try {
                co_await apply(std::exchange(*read.response->files, {}));
            } catch (const std::exception &) {
                // Nothing shows the outcome any more.
            }
        }
        co_return;
    }
    const QString &trimmed = read.trimmed;
    if (trimmed.isEmpty()) {
        m_messages.removeIf([&](const AIMessage &m) { return m.id == replyID; });
        emit messagesChanged();
        co_return;
    }
    std::optional<AIResponse> &response = read.response;
    if (!response) {
        reply->text = looksLikeReplyObject(trimmed) ? kInterruptedText : trimmed;
        emit messageChanged(replyID);
        co_return;
    }
    if (response->files && !response->files->isEmpty()) {
        // The counters stand while the files are written.
        emit messageChanged(replyID);
        read.trimmed = QString();
        AIFilesOutcome outcome = AIFilesOutcome::failed(QStringLiteral("The assistant's files could not be written."));
        if (apply) {
            try {
                // Handed over whole: the files' texts are let go as they are written.
                outcome = co_await apply(std::exchange(*response->files, {}));
            } catch (const std::exception &error) {
                outcome = AIFilesOutcome::failed(QString::fromUtf8(error.what()));
            }
        }
        if (!self) co_return;
        reply = findMessage(replyID);
        if (!reply) co_return;
        switch (outcome.kind) {
        case AIFilesOutcome::Kind::applied:
            // The model's words, then what was written (with its folders) and what was skipped.
            reply->text = response->message && !response->message->isEmpty() ? *response->message : outcome.text;
            if (response->message && !response->message->isEmpty() && !outcome.text.isEmpty())
                reply->text += QStringLiteral("\n\n") + outcome.text;
            if (outcome.warning && !outcome.warning->isEmpty()) reply->text += QStringLiteral("\n\n") + *outcome.warning;
            break;
        case AIFilesOutcome::Kind::failed: reply->text = outcome.text; break;
        case AIFilesOutcome::Kind::noProject:
            reply->text = QStringLiteral("Open a project folder so the assistant can create files.");
            break;
        }
    } else if (response->question && !response->question->isEmpty()) {
        reply->text = *response->question;
    } else if (response->message && !response->message->isEmpty()) {
        reply->text = *response->message;
    } else {
        reply->text = trimmed;
    }
    emit messageChanged(replyID);
}

void AIService::stop() {
    ++m_stops;
    if (m_streamTask) {
        m_streamTask->cancelled = true;
        if (m_streamTask->stream) m_streamTask->stream->cancel();
    }
    setStreamTask(std::nullopt);
    setIsStreaming(false);
    if (!m_queued.isEmpty()) {
        m_queued.clear();
        emit queuedChanged();
    }
}

void AIService::clearConversation() {
    stop();
    if (!m_messages.isEmpty()) {
        m_messages.clear();
        emit messagesChanged();
    }
    setLastError(std::nullopt);
}
