/*
 * Runs chat turns and key checks against the Anthropic Messages API. A turn's messages become one
 * JSON body, and the returned PieceStream is either already failed because of the key or tied to a
 * started request. Each decoded event then goes through handleEvent(), which sends text pieces on
 * and finishes or fails the stream. The key check is a separate request with its own timeout and
 * does not touch a stream.
 */
#include "ai/anthropic_provider.h"

#include "platform/json_strict.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr QByteArrayView anthropicVersion = "2023-06-01";

} // namespace

AnthropicProvider::AnthropicProvider(QString host, std::chrono::milliseconds turnTimeout,
                                     std::chrono::milliseconds keyCheckTimeout, std::chrono::milliseconds headTimeout)
    : m_host(std::move(host)), m_turnTimeout(turnTimeout), m_keyCheckTimeout(keyCheckTimeout), m_headTimeout(headTimeout) {}

QJsonObject AnthropicProvider::requestBody(const QList<AIMessage> &messages, const QString &systemPrompt,
                                           const QString &modelID) {
    QJsonArray list;
    for (const AIMessage &message : messages) {
        list.append(QJsonObject{
            {"role", message.role == AIRole::assistant ? QStringLiteral("assistant") : QStringLiteral("user")},
            {"content", message.text}});
    }
    // The system prompt has its own field beside the messages, since the list holds only user and
    // assistant roles.
    return QJsonObject{{"model", modelID}, {"max_tokens", 16000}, {"system", systemPrompt},
                       {"messages", list},  {"stream", true}};
}

void AnthropicProvider::handleEvent(const QJsonObject &event, PieceStream &stream) {
    using namespace JsonStrict;
    // Every field is read before anything is acted on, so an event with a field of the wrong type
    // throws without having sent a piece.
    const QString type = requiredString(event, "type");
    const std::optional<QJsonObject> delta = optionalObject(event, "delta");
    std::optional<QString> deltaType, text, stopReason;
    if (delta) {
        deltaType = optionalString(*delta, "type");
        text = optionalString(*delta, "text");
        stopReason = optionalString(*delta, "stop_reason");
    }
    std::optional<QString> errorMessage;
    if (const std::optional<QJsonObject> error = optionalObject(event, "error")) {
        // The result is dropped on purpose: the call is there to check the field's type.
        optionalString(*error, "type");
        errorMessage = optionalString(*error, "message");
    }

    // Event types not named in this chain have no effect, and neither do deltas other than
    // text_delta or pieces with empty text.
    if (type == QLatin1String("content_block_delta")) {
        if (deltaType == QLatin1String("text_delta") && text && !text->isEmpty()) stream.send(*text);
    } else if (type == QLatin1String("message_delta")) {
        // Only a refusal ends the stream here. After other stop reasons it stays open until
        // message_stop finishes it.
        if (stopReason == QLatin1String("refusal")) stream.fail(AIError::refusal({}));
    } else if (type == QLatin1String("error")) {
        stream.fail(AIError::network(errorMessage.value_or(QStringLiteral("Unknown error from the Anthropic service."))));
    } else if (type == QLatin1String("message_stop")) {
        stream.finish();
    }
}

std::shared_ptr<PieceStream> AnthropicProvider::stream(const QList<AIMessage> &messages, const QString &systemPrompt,
                                                       const QString &modelID, const QString &apiKey) const {
    auto stream = std::make_shared<PieceStream>();
    if (!isSendableAPIKey(apiKey)) {
        // The failure travels through the returned stream, so the caller handles it like an error
        // of the request itself, and no request is started.
        stream->fail(AIError::unavailable(unsendableAPIKeyText()));
        return stream;
    }
    StreamedRequestParameters parameters;
    parameters.request = QNetworkRequest(QUrl(m_host + QStringLiteral("/v1/messages")));
    parameters.request.setRawHeader("x-api-key", apiKey.toUtf8());
    parameters.request.setRawHeader("anthropic-version", anthropicVersion.toByteArray());
    parameters.request.setRawHeader("content-type", "application/json");
    parameters.body = QJsonDocument(requestBody(messages, systemPrompt, modelID)).toJson(QJsonDocument::Compact);
    parameters.timeout = m_turnTimeout;
    parameters.headTimeout = m_headTimeout;
    parameters.invalidResponseText = QStringLiteral("Invalid response from the Anthropic server.");
    // The error body is shown as received; the Gemini engine takes the message out of the JSON
    // instead.
    parameters.errorText = [](const QString &body) { return body; };
    parameters.onEvent = &AnthropicProvider::handleEvent;
    startStreamedRequest(stream, std::move(parameters));
    return stream;
}

QCoro::Task<std::optional<QString>> AnthropicProvider::verifyKey(const QString &key) const {
    // A text as the result means the key was not accepted; this one is given without contacting
    // the service.
    if (!isSendableAPIKey(key)) co_return unsendableAPIKeyText();
    KeyCheckRequest check;
    check.request = QNetworkRequest(QUrl(m_host + QStringLiteral("/v1/models")));
    check.request.setRawHeader("x-api-key", key.toUtf8());
    check.request.setRawHeader("anthropic-version", anthropicVersion.toByteArray());
    check.timeout = m_keyCheckTimeout;
    co_return co_await runKeyCheck(std::move(check));
}
