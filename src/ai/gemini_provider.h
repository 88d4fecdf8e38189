/*
 * Declares the engine that answers chat turns through the Google Gemini API and checks keys for
 * it. An object holds only its host and timeouts, and both operations are const, so turns share no
 * state through it. The static functions need no object: they shape the request and interpret the
 * answer.
 */
#pragma once

#include "ai/ai_network.h"
#include "ai/ai_provider.h"

#include <QJsonObject>

#include <chrono>
#include <optional>

// The engine of the Google Gemini API.
class GeminiProvider : public AIProvider {
public:
    static QString defaultHost() { return QStringLiteral("https://generativelanguage.googleapis.com"); }

    // `host`: scheme, host and port, without a trailing slash.
    explicit GeminiProvider(QString host = defaultHost(),
                            std::chrono::milliseconds turnTimeout = AINetwork::turnTimeout,
                            std::chrono::milliseconds keyCheckTimeout = AINetwork::keyCheckTimeout,
                            std::chrono::milliseconds headTimeout = AINetwork::headTimeout);

    AIVendor vendor() const override { return AIVendor::gemini; }
    std::shared_ptr<PieceStream> stream(const QList<AIMessage> &messages, const QString &systemPrompt,
                                        const QString &modelID, const QString &apiKey) const override;
    // None when the service takes the key, else the text to show.
    QCoro::Task<std::optional<QString>> verifyKey(const QString &key) const;

    // Takes no model identifier, because Gemini expects it in the address and not in the body.
    static QJsonObject requestBody(const QList<AIMessage> &messages, const QString &systemPrompt);
    // Whether an identifier may stand in the streaming address: ASCII
    // letters, digits, ".", "-" and "_" only.
    static bool isValidModelID(const QString &modelID);
    // Throws JsonStrict::Error when the chunk does not fit, before anything is sent to the stream.
    static void handleEvent(const QJsonObject &chunk, PieceStream &stream);
    static QString finishReasonText(const QString &reason);
    static std::optional<QString> errorMessage(const QString &body);

private:
    QString m_host;
    std::chrono::milliseconds m_turnTimeout;
    std::chrono::milliseconds m_keyCheckTimeout;
    std::chrono::milliseconds m_headTimeout;
};
