#include "large_pages.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>

#include <gtest/gtest.h>

namespace {

constexpr qsizetype MiB = 1024 * 1024;

void dropAllKept() {
    // Small takes never use kept buffers; large ones empty the list.
    while (keptLargeBuffers() > 0) takeLargeBuffer(8 * MiB);
}

TEST(KeptBuffers, ALargeBufferServesTheNextLargeOneEmptyAndInPlace) {
    dropAllKept();
    QByteArray first = takeLargeBuffer(16 * MiB);
    ASSERT_GE(first.capacity(), 16 * MiB);
    first.append(QByteArray(10 * MiB, 'x'));
    const char *memory = first.constData();
    keepLargeBuffer(std::move(first));
    EXPECT_EQ(keptLargeBuffers(), 1);

    // Too large for it: a new one, and the kept one stays.
    const QByteArray larger = takeLargeBuffer(32 * MiB);
    EXPECT_GE(larger.capacity(), 32 * MiB);
    EXPECT_EQ(keptLargeBuffers(), 1);

    QByteArray again = takeLargeBuffer(12 * MiB);
    EXPECT_EQ(keptLargeBuffers(), 0);
    EXPECT_EQ(again.constData(), memory);
    EXPECT_TRUE(again.isEmpty());
    // Its whole room is there: filling it to the size asked for moves nothing.
    again.append(QByteArray(12 * MiB, 'y'));
    EXPECT_EQ(again.constData(), memory);
}

struct KeepCase {
    const char *name;
    qsizetype capacity;
    qsizetype roomBefore; // bytes removed from the front
    bool shared;
    bool kept;
};

class KeepLargeBuffer : public ::testing::TestWithParam<KeepCase> {};

// Only a buffer of 8 to 128 MiB that no one else holds and that has no room
// before its data is kept; a shared one is let go whole to its other holder.
TEST_P(KeepLargeBuffer, KeepsOnlyLargeUnsharedBuffersThatGrowInPlace) {
    dropAllKept();
    QByteArray buffer;
    buffer.reserve(GetParam().capacity);
    buffer.append("held bytes");
    buffer.remove(0, GetParam().roomBefore);
    ASSERT_EQ(buffer.data_ptr().freeSpaceAtBegin(), GetParam().roomBefore);
    const char *memory = buffer.constData();
    const QByteArray other = GetParam().shared ? buffer : QByteArray();
    keepLargeBuffer(std::move(buffer));
    EXPECT_EQ(keptLargeBuffers(), GetParam().kept ? 1 : 0);
    if (GetParam().shared) {
        // Nothing in the pool still refers to it.
        EXPECT_TRUE(other.isDetached());
        EXPECT_EQ(other.constData(), memory);
    }
    dropAllKept();
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepLargeBuffer,
                         ::testing::Values(KeepCase{"Large", 9 * MiB, 0, false, true},
                                           KeepCase{"AtTheCeiling", 128 * MiB, 0, false, true},
                                           KeepCase{"Small", 1 * MiB, 0, false, false},
                                           KeepCase{"Huge", 129 * MiB, 0, false, false},
                                           KeepCase{"RoomBeforeTheData", 9 * MiB, 5, false, false},
                                           KeepCase{"Shared", 9 * MiB, 0, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(KeptBuffers, AreDroppedOnceUnusedForTheSetTime) {
    dropAllKept();
    setKeptLargeBuffersFor(std::chrono::milliseconds(50));
    keepLargeBuffer(takeLargeBuffer(9 * MiB));
    keepLargeBuffer(takeLargeBuffer(20 * MiB));
    EXPECT_EQ(keptLargeBuffers(), 2);
    const QDeadlineTimer deadline(5000);
    while (keptLargeBuffers() > 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(keptLargeBuffers(), 0);
    setKeptLargeBuffersFor(std::chrono::seconds(10));
}

TEST(KeptBuffers, AtMostThreeAreKeptTheOldestGoes) {
    dropAllKept();
    QList<const char *> memory;
    for (int i = 0; i < 4; ++i) {
        QByteArray buffer = takeLargeBuffer((9 + i) * MiB);
        memory.append(buffer.constData());
        keepLargeBuffer(std::move(buffer));
    }
    EXPECT_EQ(keptLargeBuffers(), 3);
    // The first (9 MiB) went: a 9 MiB take gets the second, the next oldest.
    EXPECT_EQ(takeLargeBuffer(9 * MiB).constData(), memory[1]);
    dropAllKept();
}

} // namespace
