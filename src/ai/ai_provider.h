#pragma once

#include "ai/ai_vocabulary.h"
#include "ai/piece_stream.h"

#include <QList>
#include <QString>

#include <memory>

// An AI engine. `stream` returns at once; every failure comes through the
// stream. Letting the stream go, or cancelling it, stops the engine's work.
class AIProvider {
public:
    virtual ~AIProvider() = default;
    virtual AIVendor vendor() const = 0;
    // Of each message only `role` and `text` are read.
    virtual std::shared_ptr<PieceStream> stream(const QList<AIMessage> &messages, const QString &systemPrompt,
                                                const QString &modelID, const QString &apiKey) const = 0;
};

// The engine of a vendor, talking to the vendor's own service.
std::unique_ptr<AIProvider> makeAIProvider(AIVendor vendor);
