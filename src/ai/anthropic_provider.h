#pragma once

#include "ai/ai_network.h"
#include "ai/ai_provider.h"

#include <QJsonObject>

#include <chrono>
#include <optional>

// The engine of the Anthropic Messages API.
class AnthropicProvider : public AIProvider {
public:
    static QString defaultHost() { return QStringLiteral("https://api.anthropic.com"); }

    // `host`: scheme, host and port, without a trailing slash.
    explicit AnthropicProvider(QString host = defaultHost(),
                               std::chrono::milliseconds turnTimeout = AINetwork::turnTimeout,
                               std::chrono::milliseconds keyCheckTimeout = AINetwork::keyCheckTimeout,
                               std::chrono::milliseconds headTimeout = AINetwork::headTimeout);

    AIVendor vendor() const override { return AIVendor::anthropic; }
    std::shared_ptr<PieceStream> stream(const QList<AIMessage> &messages, const QString &systemPrompt,
                                        const QString &modelID, const QString &apiKey) const override;
    // None when the service takes the key, else the text to show.
    QCoro::Task<std::optional<QString>> verifyKey(const QString &key) const;

    // The body of a turn.
    static QJsonObject requestBody(const QList<AIMessage> &messages, const QString &systemPrompt,
                                   const QString &modelID);
    // One decoded event of the answer (throws JsonStrict::Error when it does
    // not fit the record).
    static void handleEvent(const QJsonObject &event, PieceStream &stream);

private:
    QString m_host;
    std::chrono::milliseconds m_turnTimeout;
    std::chrono::milliseconds m_keyCheckTimeout;
    std::chrono::milliseconds m_headTimeout;
};
