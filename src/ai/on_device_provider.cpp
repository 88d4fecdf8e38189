/*
 * Adapts a local language model, which reports its answer as growing snapshots, to the PieceStream
 * that other code reads. stream() checks availability, opens a new session for the call, hangs the
 * session's cancellation on the stream's end and then starts the answer. The session is owned by
 * the stream's termination handler, while the receiver refers back to the stream weakly. Failures
 * to start also arrive through the returned stream, so callers get a stream in every case.
 */
#include "ai/on_device_provider.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringList>

namespace {

class LinuxOnDeviceModel : public OnDeviceModel {
public:
    Availability availability() const override { return Availability::deviceNotEligible; }
    std::unique_ptr<Session> makeSession(const QString &) override { return nullptr; }
};

} // namespace

std::shared_ptr<OnDeviceModel> systemOnDeviceModel() {
    // Built on the first call and shared by all later ones.
    static const std::shared_ptr<OnDeviceModel> model = std::make_shared<LinuxOnDeviceModel>();
    return model;
}

AppleIntelligenceProvider::AppleIntelligenceProvider(std::shared_ptr<OnDeviceModel> model) : m_model(std::move(model)) {}

QString AppleIntelligenceProvider::unavailableLabel(OnDeviceModel::Availability availability) {
    // No default case, so a compiler that checks switches over enums can point out a value added
    // later. The return after the switch serves values outside the enum.
    switch (availability) {
    case OnDeviceModel::Availability::available: return {};
    case OnDeviceModel::Availability::deviceNotEligible: return QStringLiteral("Not available on this computer");
    case OnDeviceModel::Availability::notEnabled: return QStringLiteral("The on-device model is off in the system settings");
    case OnDeviceModel::Availability::modelNotReady: return QStringLiteral("Model still downloading");
    case OnDeviceModel::Availability::other: return QStringLiteral("Not available right now");
    }
    return {};
}

QString AppleIntelligenceProvider::unavailableText(OnDeviceModel::Availability availability) {
    switch (availability) {
    case OnDeviceModel::Availability::available: return {};
    case OnDeviceModel::Availability::deviceNotEligible:
        return QStringLiteral("The on-device model is not available on this computer.");
    case OnDeviceModel::Availability::notEnabled:
        return QStringLiteral("Turn on the on-device model in the system settings to use the on-device engine.");
    case OnDeviceModel::Availability::modelNotReady:
        return QStringLiteral("The on-device model is still downloading. Try again once the on-device model has "
                              "finished setting up.");
    case OnDeviceModel::Availability::other: return QStringLiteral("The on-device model is not available right now.");
    }
    return {};
}

std::optional<QString> AppleIntelligenceProvider::unavailableReason() const {
    // Asked afresh on each call, so a change in the model's state shows at the next call. The
    // model must not be null.
    const OnDeviceModel::Availability availability = m_model->availability();
    if (availability == OnDeviceModel::Availability::available) return std::nullopt;
    return unavailableLabel(availability);
}

QString AppleIntelligenceProvider::transcript(const QList<AIMessage> &messages) {
    if (messages.isEmpty()) return {};
    // A lone message goes out bare, without a role label. Two messages "Hi" and "Hello" from user
    // and assistant become "User:", "Hi", a blank line, "Assistant:", "Hello", each on its own
    // line.
    if (messages.size() == 1) return messages.first().text;
    QStringList pieces;
    for (const AIMessage &message : messages)
        pieces.append((message.role == AIRole::assistant ? QStringLiteral("Assistant:\n") : QStringLiteral("User:\n")) +
                      message.text);
    return pieces.join(QStringLiteral("\n\n"));
}

std::shared_ptr<PieceStream> AppleIntelligenceProvider::stream(const QList<AIMessage> &messages,
                                                               const QString &systemPrompt, const QString &,
                                                               const QString &) const {
    auto stream = std::make_shared<PieceStream>();
    const OnDeviceModel::Availability availability = m_model->availability();
    if (availability != OnDeviceModel::Availability::available) {
        // The stream has already ended when the caller gets it; the error is thrown by the first
        // next().
        stream->fail(AIError::unavailable(unavailableText(availability)));
        return stream;
    }
    std::shared_ptr<OnDeviceModel::Session> session = m_model->makeSession(systemPrompt);
    // The model may refuse a session even after reporting itself available.
    if (!session) {
        stream->fail(AIError::unavailable(unavailableText(OnDeviceModel::Availability::other)));
        return stream;
    }
    // The session outlives the call that ends the stream: it is let go on a
    // later turn of the event loop.
    stream->setTerminationHandler([session] {
        // Runs on every end, a normal finish included, so a session must accept cancel() from
        // within its own finished or failed callback. The queued empty call holds a reference to
        // the session, which keeps it from being destroyed while that callback is still running.
        session->cancel();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [session] {}, Qt::QueuedConnection);
    });
    auto previous = std::make_shared<QString>();
    // A strong reference here would close a circle of stream, handler, session and receiver, and a
    // stream dropped by its reader would never be destroyed.
    const std::weak_ptr<PieceStream> weak = stream;
    OnDeviceModel::Receiver receiver;
    receiver.snapshot = [weak, previous](const QString &content) {
        const std::shared_ptr<PieceStream> target = weak.lock();
        if (!target || target->hasEnded()) return;
        // Sends just what the snapshot adds: "Hel" followed by "Hello" gives the pieces "Hel" and
        // "lo". A snapshot that doesn't extend the one before sends nothing and becomes the base
        // for the next comparison.
        if (content.startsWith(*previous)) {
            const QString piece = content.mid(previous->size());
            if (!piece.isEmpty()) target->send(piece);
        }
        *previous = content;
    };
    receiver.finished = [weak] {
        if (const std::shared_ptr<PieceStream> target = weak.lock()) target->finish();
    };
    receiver.failed = [weak](std::exception_ptr error) {
        const std::shared_ptr<PieceStream> target = weak.lock();
        if (!target) return;
        try {
            std::rethrow_exception(error);
        } catch (const OnDeviceModel::Cancelled &) {
            // A cancelled answer ends the stream like a complete one, so the reader sees no error.
            target->finish();
        } catch (...) {
            target->fail(std::current_exception());
        }
    };
    // Comes last, with the handler and receiver in place, so a model that answers within this call
    // is handled too.
    session->respond(transcript(messages), std::move(receiver));
    return stream;
}
