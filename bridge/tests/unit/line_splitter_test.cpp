#include "line_splitter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char *name;
    std::vector<std::string> reads;
    std::vector<std::string> lines;
    std::string rest;
};

class LineSplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTest, SplitsReadsIntoLines) {
    const SplitCase &c = GetParam();
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const std::string &read : c.reads)
        for (const QByteArray &line : splitter.feed(read.data(), static_cast<qsizetype>(read.size())))
            lines.push_back(line.toStdString());
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.takeRest().toStdString(), c.rest);
    EXPECT_TRUE(splitter.takeRest().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTest,
    ::testing::Values(
        SplitCase{"TwoLinesInOneRead", {"{\"a\":1}\n{\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}"}, ""},
        SplitCase{"OneLineOverThreeReads", {"{\"a\"", ":", "1}\n"}, {"{\"a\":1}"}, ""},
        SplitCase{"LastLineWithoutLineFeed", {"a\nb"}, {"a"}, "b"},
        SplitCase{"CarriageReturnStays", {"a\r\nb\r\n"}, {"a\r", "b\r"}, ""},
        SplitCase{"EmptyLinesKept", {"\n\n", "x\n"}, {"", "", "x"}, ""},
        SplitCase{"LineFeedAloneInARead", {"abc", "\n", "def"}, {"abc"}, "def"},
        SplitCase{"ManyLinesInOneRead", {std::string(3, 'x') + "\n" + "y\n" + "z\n" + "w"}, {"xxx", "y", "z"}, "w"},
        SplitCase{"EmptyRead", {""}, {}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LineSplitter, LongLineFedByteByByteComesOutWhole) {
    LineSplitter splitter;
    const std::string line(200000, 'q');
    for (const char c : line) ASSERT_TRUE(splitter.feed(&c, 1).isEmpty());
    const QList<QByteArray> lines = splitter.feed("\n", 1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first().size(), 200000);
}

// Fixed seeds: a stream of short and long lines (hostile bytes, carriage
// returns, lines from 64 KiB up that leave in their own buffer) read in
// random pieces, through feed() and straight into space(), gives exactly
// its lines and rest: no byte lost, added or moved.
TEST(LineSplitter, FuzzGivesEveryLineWhateverTheReads) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::vector<std::string> expected;
        std::string stream;
        for (int n = 0; n < 12; ++n) {
            // Short lines, lines that leave in their own buffer, and now and
            // then one past 1 MiB, which gets room for 64 MiB at once.
            const unsigned kind = random() % 24;
            const size_t length = kind == 0 ? 1024 * 1024 + random() % (2 * 1024 * 1024)
                                  : kind < 6 ? 60000 + random() % 200000
                                             : random() % 40;
            std::string line(length, '\0');
            for (char &c : line) {
                c = static_cast<char>(random());
                if (c == '\n') c = ' ';
            }
            expected.push_back(line);
            stream += line + "\n";
        }
        const std::string rest = "tail \xFF\r ";
        stream += rest;

        LineSplitter splitter;
        std::vector<std::string> lines;
        for (size_t at = 0; at < stream.size();) {
            const size_t n = std::min(stream.size() - at, size_t(random() % (random() % 3 == 0 ? 300000 : 200)));
            QList<QByteArray> done;
            if (random() % 2) {
                done = splitter.feed(stream.data() + at, qsizetype(n));
            } else {
                // Room for more than comes, as a read gives.
                std::memcpy(splitter.space(qsizetype(n) + 100), stream.data() + at, n);
                done = splitter.commit(qsizetype(n));
            }
            for (const QByteArray &line : done) lines.push_back(line.toStdString());
            at += n;
        }
        ASSERT_EQ(lines, expected) << "seed " << seed;
        EXPECT_EQ(splitter.takeRest().toStdString(), rest) << "seed " << seed;
    }
}

} // namespace
