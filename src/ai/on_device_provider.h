#pragma once

#include "ai/ai_provider.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// What the on-device engine needs of a local language model.
class OnDeviceModel {
public:
    // The error a model raises when its answer was cancelled.
    struct Cancelled : std::exception {
        const char *what() const noexcept override { return "The answer was cancelled."; }
    };

    enum class Availability { available, deviceNotEligible, notEnabled, modelNotReady, other };

    // Receives one answer: cumulative snapshots (the whole text so far), then
    // the end or one error. Called on the main thread.
    struct Receiver {
        std::function<void(const QString &content)> snapshot;
        std::function<void()> finished;
        std::function<void(std::exception_ptr error)> failed;
    };

    // One conversation with fixed instructions.
    class Session {
    public:
        virtual ~Session() = default;
        // Starts answering the prompt with default generation options.
        virtual void respond(const QString &prompt, Receiver receiver) = 0;
        // Stops the answer; the receiver hears nothing more.
        virtual void cancel() = 0;
    };

    virtual ~OnDeviceModel() = default;
    virtual Availability availability() const = 0;
    virtual std::unique_ptr<Session> makeSession(const QString &instructions) = 0;
};

// This computer's on-device model: none on Linux, so it reports the device
// as not eligible.
std::shared_ptr<OnDeviceModel> systemOnDeviceModel();

// The engine of the on-device model. Needs no key and no network; the model
// identifier and the key passed to it are not used.
class AppleIntelligenceProvider : public AIProvider {
public:
    explicit AppleIntelligenceProvider(std::shared_ptr<OnDeviceModel> model = systemOnDeviceModel());

    AIVendor vendor() const override { return AIVendor::appleIntelligence; }
    std::shared_ptr<PieceStream> stream(const QList<AIMessage> &messages, const QString &systemPrompt,
                                        const QString &modelID, const QString &apiKey) const override;
    // None when the model can be used now, else a short label for the settings.
    std::optional<QString> unavailableReason() const;

    // The prompt text of a conversation.
    static QString transcript(const QList<AIMessage> &messages);
    static QString unavailableLabel(OnDeviceModel::Availability availability);
    static QString unavailableText(OnDeviceModel::Availability availability);

private:
    std::shared_ptr<OnDeviceModel> m_model;
};
