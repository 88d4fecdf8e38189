#include "line_splitter.h"

#include <gtest/gtest.h>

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

} // namespace
