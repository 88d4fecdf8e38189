#include "large_pages.h"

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
    again.append("new", 3);
    EXPECT_EQ(again, "new");
}

struct KeepCase {
    const char *name;
    qsizetype capacity;
    bool shared;
    bool kept;
};

class KeepLargeBuffer : public ::testing::TestWithParam<KeepCase> {};

// Only a large buffer no one else holds is kept; a shared one keeps its bytes.
TEST_P(KeepLargeBuffer, KeepsOnlyLargeUnsharedBuffers) {
    dropAllKept();
    QByteArray buffer;
    buffer.reserve(GetParam().capacity);
    buffer.append("held bytes");
    const QByteArray other = GetParam().shared ? buffer : QByteArray();
    keepLargeBuffer(std::move(buffer));
    EXPECT_EQ(keptLargeBuffers(), GetParam().kept ? 1 : 0);
    if (GetParam().shared) {
        EXPECT_EQ(other, "held bytes");
    }
    dropAllKept();
}

INSTANTIATE_TEST_SUITE_P(Cases, KeepLargeBuffer,
                         ::testing::Values(KeepCase{"Large", 9 * MiB, false, true},
                                           KeepCase{"Small", 1 * MiB, false, false},
                                           KeepCase{"Shared", 9 * MiB, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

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
