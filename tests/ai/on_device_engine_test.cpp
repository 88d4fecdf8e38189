/*
 * Checks what a consumer gets from AppleIntelligenceProvider's stream when the model behind it is
 * absent, unavailable, working, failing or cancelled. Apart from the first test, each hands the
 * provider a ScriptedOnDeviceModel and keeps its own shared pointer to it, to set the script
 * before streaming and read the log afterwards. The stream is collected into a StreamOutcome,
 * which holds the pieces and, in separate fields, an AIError or the text of some other error.
 */
#include "ai/ai_provider.h"
#include "ai/on_device_provider.h"
#include "ai_streams.h"
#include "support/scripted_on_device_model.h"

#include <gtest/gtest.h>

namespace {

using Availability = OnDeviceModel::Availability;

// No model is passed in, so the result depends on the computer running the test: it passes where
// the provider finds no model to use.
TEST(OnDeviceEngine, ThisComputerSaysPlainlyItHasNoModel) {
    AppleIntelligenceProvider provider;
    EXPECT_EQ(provider.unavailableReason(), QString("Not available on this computer"));
    const StreamOutcome outcome = drain(provider.stream({AIMessage::make(AIRole::user, "Hi")}, "", "on-device", ""));
    EXPECT_TRUE(outcome.pieces.isEmpty());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), AIError::Kind::unavailable);
    EXPECT_EQ(errorText(outcome), "The on-device model is not available on this computer.");
    EXPECT_EQ(makeAIProvider(AIVendor::appleIntelligence)->vendor(), AIVendor::appleIntelligence);
}

struct AvailabilityCase {
    Availability availability;
    const char *label;
    const char *text;
};

TEST(OnDeviceEngine, EveryUnavailableReasonFailsBeforeAnyText) {
    const QList<AvailabilityCase> cases{
        {Availability::deviceNotEligible, "Not available on this computer", "The on-device model is not available on this computer."},
        {Availability::notEnabled, "The on-device model is off in the system settings", "Turn on the on-device model in the system settings to use the on-device engine."},
        {Availability::modelNotReady, "Model still downloading", "The on-device model is still downloading. Try again once the on-device model has finished setting up."},
        {Availability::other, "Not available right now", "The on-device model is not available right now."},
    };
    for (const AvailabilityCase &c : cases) {
        auto model = std::make_shared<ScriptedOnDeviceModel>();
        model->state = c.availability;
        // This snapshot would come out as a piece if the provider asked the model in spite of its
        // state.
        model->snapshots = {"never"};
        AppleIntelligenceProvider provider(model);
        EXPECT_EQ(provider.unavailableReason(), QString(c.label));
        const StreamOutcome outcome = drain(provider.stream({AIMessage::make(AIRole::user, "Hi")}, "", "", ""));
        EXPECT_TRUE(outcome.pieces.isEmpty());
        EXPECT_EQ(errorText(outcome), c.text);
        // An empty prompt log shows that the refusal came before the model was asked, not merely
        // before its first text.
        EXPECT_TRUE(model->log->prompts.isEmpty());
    }
}

// A snapshot holds the whole text so far, and a piece is what it adds to the one before. "Hello"
// after "Hel" gives "lo", and the repeat gives nothing. "Goodbye" does not continue "Hello", so it
// gives no piece but becomes the new base, from which ", world" follows. "Hello again" breaks off
// again and gives nothing.
TEST(OnDeviceEngine, SnapshotsBecomeDeltas) {
    auto model = std::make_shared<ScriptedOnDeviceModel>();
    model->snapshots = {"Hel", "Hello", "Hello", "Goodbye", "Goodbye, world", "Hello again"};
    AppleIntelligenceProvider provider(model);
    EXPECT_FALSE(provider.unavailableReason());
    const StreamOutcome outcome = drain(provider.stream({AIMessage::make(AIRole::user, "Hi")}, "Be kind.", "x", "y"));
    EXPECT_EQ(outcome.pieces, QStringList({"Hel", "lo", ", world"}));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(model->log->instructions, QStringList({"Be kind."}));
}

// A lone message goes out bare; role headings and blank lines appear once there are several. The
// three calls share one model, so its log holds their prompts in call order.
TEST(OnDeviceEngine, TranscriptOfTheConversation) {
    auto model = std::make_shared<ScriptedOnDeviceModel>();
    AppleIntelligenceProvider provider(model);
    drain(provider.stream({}, "", "", ""));
    drain(provider.stream({AIMessage::make(AIRole::user, "Only this")}, "", "", ""));
    drain(provider.stream({AIMessage::make(AIRole::user, "Q1"), AIMessage::make(AIRole::assistant, "A1"),
                           AIMessage::make(AIRole::user, "Q2")},
                          "", "a", "b"));
    EXPECT_EQ(model->log->prompts, QStringList({"", "Only this", "User:\nQ1\n\nAssistant:\nA1\n\nUser:\nQ2"}));
}

TEST(OnDeviceEngine, AnErrorAfterSomeSnapshotsComesUnwrappedAfterTheirPieces) {
    auto model = std::make_shared<ScriptedOnDeviceModel>();
    model->snapshots = {"a", "ab", "abc"};
    // Two snapshots get through before the failure, so "abc" never yields "c".
    model->failAfter = 2;
    AppleIntelligenceProvider provider(model);
    const StreamOutcome outcome = drain(provider.stream({AIMessage::make(AIRole::user, "Hi")}, "", "", ""));
    EXPECT_EQ(outcome.pieces, QStringList({"a", "b"}));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.otherError, "The scripted model failed.");
}

TEST(OnDeviceEngine, CancellingStopsTheSessionWithoutAnError) {
    auto model = std::make_shared<ScriptedOnDeviceModel>();
    model->snapshots = {"a", "ab", "abc", "abcd"};
    // The gap between snapshots lets the cancel made at "a" take effect before "ab" is due.
    model->pause = std::chrono::milliseconds(50);
    AppleIntelligenceProvider provider(model);
    std::shared_ptr<PieceStream> stream = provider.stream({AIMessage::make(AIRole::user, "Hi")}, "", "", "");
    const StreamOutcome outcome = runTask(collectStream(stream, [&](StreamOutcome &) { stream->cancel(); }));
    EXPECT_EQ(outcome.pieces, QStringList({"a"}));
    EXPECT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.otherError.isEmpty());
    EXPECT_EQ(model->log->cancels, 1);
    EXPECT_FALSE(model->log->responding) << "no snapshot can come any more";
    EXPECT_EQ(model->log->snapshotsSent, 1);
}

} // namespace
