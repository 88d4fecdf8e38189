/*
 * Checks a holder that runs a callback when its value changes, and the variant of it that also
 * keeps the value in the preferences. A counter captured by reference records how often the
 * callback ran. The stored variant goes through the shared Preferences::standard(), so its tests
 * use the isolated fixture and build a second holder on the same key to see what was really
 * stored.
 */
#include "platform/observed_value.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

namespace {

enum class Shade { light, dark };
QString rawValue(Shade s) { return s == Shade::light ? QStringLiteral("light") : QStringLiteral("dark"); }
// Text other than the two known words gives nullopt, which is how the stored "purple" further down
// ends up as the fallback.
std::optional<Shade> shadeFromRawValue(const QString &text) {
    if (text == QLatin1String("light")) return Shade::light;
    if (text == QLatin1String("dark")) return Shade::dark;
    return std::nullopt;
}

TEST(ObservedValueTest, notifiesOnlyWhenTheValueChanges) {
    int heard = 0;
    ObservedValue<std::optional<QString>> value(std::nullopt, [&] { ++heard; });
    EXPECT_FALSE(value.set(std::nullopt));
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(value.set(QStringLiteral("Saved")));
    EXPECT_FALSE(value.set(QStringLiteral("Saved")));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(value.get(), QStringLiteral("Saved"));
}

TEST(ObservedValueTest, aValueWithoutEqualityNotifiesOnEveryAssignment) {
    int heard = 0;
    // AlwaysChanged takes the place of the comparison, so assigning 1 over 1 twice is heard twice.
    ObservedValue<int, AlwaysChanged> value(1, [&] { ++heard; });
    value.set(1);
    value.set(1);
    EXPECT_EQ(heard, 2);
}

using PersistedValueTest = IsolatedTest;

TEST_F(PersistedValueTest, writesOnEveryAssignmentAndNotifiesOnlyOnChange) {
    int heard = 0;
    auto shade = persistedRawValue(QStringLiteral("shade"), Shade::light, &shadeFromRawValue, [&] { ++heard; });
    EXPECT_EQ(shade.get(), Shade::light);
    EXPECT_FALSE(Preferences::standard().contains("shade")) << "reading writes nothing";
    shade.set(Shade::light);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(Preferences::standard().stringValue("shade"), QString("light")) << "an equal value is written too";
    shade.set(Shade::dark);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(Preferences::standard().stringValue("shade"), QString("dark"));

    // The fallback is light here, so dark can come only from the store.
    auto again = persistedRawValue(QStringLiteral("shade"), Shade::light, &shadeFromRawValue, {});
    EXPECT_EQ(again.get(), Shade::dark) << "a new value reads what was stored";
}

TEST_F(PersistedValueTest, unusableStoredValuesReadAsTheFallback) {
    Preferences::standard().setString("shade", "purple");
    // This is the string "true", not a Boolean. Both fallbacks are tried below, so a reader that
    // parsed the text would fail the second check.
    Preferences::standard().setString("flag", "true");
    EXPECT_EQ(persistedRawValue(QStringLiteral("shade"), Shade::dark, &shadeFromRawValue, {}).get(), Shade::dark);
    EXPECT_TRUE(persistedBool(QStringLiteral("flag"), true, {}).get()) << "text is no Boolean";
    EXPECT_FALSE(persistedBool(QStringLiteral("flag"), false, {}).get());
}

} // namespace
