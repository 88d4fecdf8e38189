/*
 * Runs chat turns and key checks against the Google Gemini API. A turn is refused on its stream
 * before any request if the key or the model identifier cannot be used; otherwise each JSON chunk
 * of the answer goes to handleEvent(). That first reads the chunk into a plain record and then
 * acts on it, sending text and finishing or failing the stream. Reasons for a block or a stop are
 * worded in one place for both cases.
 */
#include "ai/gemini_provider.h"

#include "platform/json_strict.h"

#include <QJsonArray>
#include <QJsonDocument>

GeminiProvider::GeminiProvider(QString host, std::chrono::milliseconds turnTimeout,
                               std::chrono::milliseconds keyCheckTimeout, std::chrono::milliseconds headTimeout)
    : m_host(std::move(host)), m_turnTimeout(turnTimeout), m_keyCheckTimeout(keyCheckTimeout), m_headTimeout(headTimeout) {}

QJsonObject GeminiProvider::requestBody(const QList<AIMessage> &messages, const QString &systemPrompt) {
    QJsonArray contents;
    for (const AIMessage &message : messages) {
        // Gemini calls the assistant's side "model", so AIRoles::rawValue() would give the wrong
        // word here.
        contents.append(QJsonObject{
            {"role", message.role == AIRole::assistant ? QStringLiteral("model") : QStringLiteral("user")},
            {"parts", QJsonArray{QJsonObject{{"text", message.text}}}}});
    }
    return QJsonObject{{"contents", contents},
                       {"systemInstruction", QJsonObject{{"parts", QJsonArray{QJsonObject{{"text", systemPrompt}}}}}},
                       {"generationConfig", QJsonObject{{"maxOutputTokens", 32000}}}};
}

// The identifier is put into the address unescaped, so a "/" or "?" would change which address is
// called. "gemini-2.5-pro" passes, while "models/gemini-2.5-pro" fails at the slash. Comparing
// code units with ASCII ranges also keeps out letters of other scripts.
bool GeminiProvider::isValidModelID(const QString &modelID) {
    if (modelID.isEmpty()) return false;
    for (QChar c : modelID) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '-' || u == '_';
        if (!ok) return false;
    }
    return true;
}

// The texts start in lower case because AIError::description() puts them after "The model refused
// to answer: ". An unlisted reason such as "OTHER" becomes "the model stopped with reason OTHER."
QString GeminiProvider::finishReasonText(const QString &reason) {
    if (reason == QLatin1String("SAFETY")) return QStringLiteral("the safety filters blocked the response.");
    if (reason == QLatin1String("RECITATION")) return QStringLiteral("the response reproduced protected material.");
    if (reason == QLatin1String("PROHIBITED_CONTENT"))
        return QStringLiteral("the request was treated as prohibited content.");
    if (reason == QLatin1String("BLOCKLIST")) return QStringLiteral("the response contained blocked terms.");
    return QStringLiteral("the model stopped with reason ") + reason + QLatin1Char('.');
}

std::optional<QString> GeminiProvider::errorMessage(const QString &body) { return serviceErrorMessage(body.toUtf8()); }

namespace {

struct Part {
    std::optional<QString> text;
    // Set on parts that hold the model's reasoning; handleEvent() treats a missing flag as false.
    std::optional<bool> thought;
};

struct Chunk {
    std::optional<QString> errorMessage;
    std::optional<QString> blockReason;
    // Tells a chunk without candidates from one whose first candidate has no parts; the latter may
    // still carry a finish reason.
    bool hasCandidate = false;
    QList<Part> parts;
    std::optional<QString> finishReason;
};

// Reads the whole record first, so a chunk that does not fit acts not at all.
Chunk readChunk(const QJsonObject &object) {
    using namespace JsonStrict;
    Chunk chunk;
    if (const auto error = optionalObject(object, "error")) {
        chunk.errorMessage = optionalString(*error, "message");
        // Read only to check its type; the value is not used.
        optionalString(*error, "status");
    }
    if (const auto feedback = optionalObject(object, "promptFeedback"))
        chunk.blockReason = optionalString(*feedback, "blockReason");
    if (const auto candidates = optionalArray(object, "candidates")) {
        // Every candidate is read so that a wrong type in a later one also rejects the chunk, but
        // only the first one's parts and finish reason are kept.
        for (qsizetype i = 0; i < candidates->size(); ++i) {
            const QJsonObject candidate = objectElement(*candidates, i, "candidates");
            QList<Part> parts;
            if (const auto content = optionalObject(candidate, "content")) {
                if (const auto list = optionalArray(*content, "parts")) {
                    for (qsizetype p = 0; p < list->size(); ++p) {
                        const QJsonObject part = objectElement(*list, p, "parts");
                        parts.append({optionalString(part, "text"), optionalBool(part, "thought")});
                    }
                }
            }
            const std::optional<QString> finishReason = optionalString(candidate, "finishReason");
            if (i == 0) {
                chunk.hasCandidate = true;
                chunk.parts = std::move(parts);
                chunk.finishReason = finishReason;
            }
        }
    }
    return chunk;
}

} // namespace

void GeminiProvider::handleEvent(const QJsonObject &object, PieceStream &stream) {
    const Chunk chunk = readChunk(object);
    // The order matters: an error or a block reason ends the stream before any text of the same
    // chunk is sent.
    if (chunk.errorMessage) {
        stream.fail(AIError::network(*chunk.errorMessage));
        return;
    }
    if (chunk.blockReason && !chunk.blockReason->isEmpty()) {
        stream.fail(AIError::refusal(finishReasonText(*chunk.blockReason)));
        return;
    }
    if (!chunk.hasCandidate) return;
    for (const Part &part : chunk.parts) {
        // Skips reasoning parts, parts without text and empty texts, so that only pieces of the
        // answer itself reach the stream.
        if (!part.text || part.thought.value_or(false) || part.text->isEmpty()) continue;
        stream.send(*part.text);
    }
    // Comes after the parts because one chunk can hold both: text "Hi" with reason "STOP" first
    // sends "Hi" and then finishes. An empty reason counts as none, and the stream stays open for
    // the next chunk.
    if (chunk.finishReason && !chunk.finishReason->isEmpty()) {
        // Reaching the token limit counts as a normal end, so a reply that was cut short is not
        // reported as an error. Any other reason fails the stream as a refusal, even after pieces
        // have been sent.
        if (*chunk.finishReason == QLatin1String("STOP") || *chunk.finishReason == QLatin1String("MAX_TOKENS"))
            stream.finish();
        else
            stream.fail(AIError::refusal(finishReasonText(*chunk.finishReason)));
    }
}

std::shared_ptr<PieceStream> GeminiProvider::stream(const QList<AIMessage> &messages, const QString &systemPrompt,
                                                    const QString &modelID, const QString &apiKey) const {
    auto stream = std::make_shared<PieceStream>();
    if (!isSendableAPIKey(apiKey)) {
        stream->fail(AIError::unavailable(unsendableAPIKeyText()));
        return stream;
    }
    // Checked before the address is built from the identifier; the refused text is quoted in the
    // error so the user can see which one it was.
    if (!isValidModelID(modelID)) {
        stream->fail(AIError::unavailable(QLatin1Char('"') + modelID +
                                          QStringLiteral("\" isn't a valid Gemini model identifier.")));
        return stream;
    }
    StreamedRequestParameters parameters;
    // One string: resolving would read "gemini-2.5-pro:" as a scheme.
    parameters.request = QNetworkRequest(
        QUrl(m_host + QStringLiteral("/v1beta/models/") + modelID + QStringLiteral(":streamGenerateContent?alt=sse")));
    parameters.request.setRawHeader("x-goog-api-key", apiKey.toUtf8());
    parameters.request.setRawHeader("Content-Type", "application/json");
    parameters.body = QJsonDocument(requestBody(messages, systemPrompt)).toJson(QJsonDocument::Compact);
    parameters.timeout = m_turnTimeout;
    parameters.headTimeout = m_headTimeout;
    parameters.invalidResponseText = QStringLiteral("Invalid response from the Gemini server.");
    // Prefers the service's own message: {"error": {"message": "Quota exceeded"}} shows as "Quota
    // exceeded". A body without such a message is used whole.
    parameters.errorText = [](const QString &body) { return errorMessage(body).value_or(body); };
    parameters.onEvent = &GeminiProvider::handleEvent;
    startStreamedRequest(stream, std::move(parameters));
    return stream;
}

QCoro::Task<std::optional<QString>> GeminiProvider::verifyKey(const QString &key) const {
    // No request is made for a key that cannot stand in a header; the result is the text to show.
    if (!isSendableAPIKey(key)) co_return unsendableAPIKeyText();
    KeyCheckRequest check;
    check.request = QNetworkRequest(QUrl(m_host + QStringLiteral("/v1beta/models")));
    check.request.setRawHeader("x-goog-api-key", key.toUtf8());
    check.timeout = m_keyCheckTimeout;
    co_return co_await runKeyCheck(std::move(check));
}
