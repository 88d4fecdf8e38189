/*
 * Pins down three steps of finding a port: reading one from text, reading one from a JSON
 * preferences file, and listing the ports to try. Text and file cases are tables run by
 * parameterized tests, each row giving an input and its exact outcome. The file reader has three
 * outcomes, a port, an unusable value or an absent one, and a row is built by writing a real file
 * into a temporary folder and reading it back. The candidate tests fix the order and the length of
 * the list, with and without a preferred port.
 */
#include "port_discovery.h"


#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

// An empty port means the text must be refused; otherwise the parsed number must equal it exactly.
struct PortTextCase {
    const char *text;
    std::optional<int> port;
};

class PortNumber : public ::testing::TestWithParam<PortTextCase> {};

TEST_P(PortNumber, ParsesOnlyWholeNumbersInRange) {
    EXPECT_EQ(parsePortNumber(QString::fromUtf8(GetParam().text)), GetParam().port);
}

// A leading plus is accepted, so "+8080" gives 8080, while a minus is refused even in "-0". The
// last row is the digit five in another script: a reader that took any Unicode digit would return
// 5, which is in range, so only the expected refusal shows that ASCII digits are required. The row
// of twenty nines overflows the integer types and must be refused, not wrapped into range.
INSTANTIATE_TEST_SUITE_P(Cases, PortNumber,
                         ::testing::Values(PortTextCase{"51700", 51700}, PortTextCase{"+8080", 8080},
                                           PortTextCase{"1", 1}, PortTextCase{"65535", 65535},
                                           PortTextCase{"0", std::nullopt}, PortTextCase{"65536", std::nullopt},
                                           PortTextCase{"-5", std::nullopt}, PortTextCase{"-0", std::nullopt},
                                           PortTextCase{"abc", std::nullopt}, PortTextCase{"51700x", std::nullopt},
                                           PortTextCase{"51 700", std::nullopt}, PortTextCase{"+", std::nullopt},
                                           PortTextCase{"0x50", std::nullopt},
                                           PortTextCase{"99999999999999999999", std::nullopt},
                                           PortTextCase{"\xD9\xA5", std::nullopt})); // an Arabic-Indic digit

struct PreferenceCase {
    const char *name;
    const char *file; // nullptr: no file at all
    PreferencePort::State state;
    int port;
};

class PreferencePortTest : public ::testing::TestWithParam<PreferenceCase> {};

TEST_P(PreferencePortTest, ReadsTheStoredValue) {
    const PreferenceCase &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.json");
    if (c.file) {
        // The file object lives only in this block, so its destructor flushes and closes it before
        // the reader opens the same path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.file);
    }
    const PreferencePort read = readPreferencePort(path);
    EXPECT_EQ(read.state, c.state);
    // The port is compared only when one was found; the 0 in the other rows is a filler.
    if (c.state == PreferencePort::State::port) {
        EXPECT_EQ(read.port, c.port);
    }
}

// Adjacent literals join, so PREF("51700") puts the bare number 51700 where an entry object
// belongs. The second entry, "other", makes sure that the value is looked up by its key.
#define PREF(entry) "{\"format\":1,\"values\":{\"trv.mcpServerPort\":" entry ",\"other\":{\"type\":\"bool\",\"value\":true}}}"

// A double is cut, not rounded: 8000.9 gives 8000. The lowest port taken here is 1024, unlike the
// text parser, which takes 1. A well-formed entry with a bad type or range is unusable, but an
// entry that is no object counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencePortTest,
    ::testing::Values(
        PreferenceCase{"NoFile", nullptr, PreferencePort::State::absent, 0},
        PreferenceCase{"NotJson", "{nope", PreferencePort::State::absent, 0},
        PreferenceCase{"NoKey", "{\"format\":1,\"values\":{}}", PreferencePort::State::absent, 0},
        PreferenceCase{"Integer", PREF("{\"type\":\"integer\",\"value\":51705}"), PreferencePort::State::port, 51705},
        PreferenceCase{"LowestUsable", PREF("{\"type\":\"integer\",\"value\":1024}"), PreferencePort::State::port, 1024},
        PreferenceCase{"DoubleCutToInteger", PREF("{\"type\":\"double\",\"value\":8000.9}"), PreferencePort::State::port,
                       8000},
        PreferenceCase{"PrivilegedPort", PREF("{\"type\":\"integer\",\"value\":80}"), PreferencePort::State::unusable, 0},
        PreferenceCase{"TooHigh", PREF("{\"type\":\"integer\",\"value\":70000}"), PreferencePort::State::unusable, 0},
        PreferenceCase{"String", PREF("{\"type\":\"string\",\"value\":\"51700\"}"), PreferencePort::State::unusable, 0},
        PreferenceCase{"Bool", PREF("{\"type\":\"bool\",\"value\":true}"), PreferencePort::State::unusable, 0},
        PreferenceCase{"DamagedEntry", PREF("51700"), PreferencePort::State::absent, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CandidatePorts, WithoutPreferenceTheRangeInOrder) {
    const QList<int> ports = candidatePorts(std::nullopt);
    // Fatal on purpose: first() and last() need a list that is not empty.
    ASSERT_EQ(ports.size(), 20);
    EXPECT_EQ(ports.first(), 51700);
    EXPECT_EQ(ports.last(), 51719);
}

TEST(CandidatePorts, PreferenceInsideTheRangeMovesToTheFront) {
    const QList<int> ports = candidatePorts(51710);
    // The length stays 20 because 51710 is moved, not copied; 51700 then follows it.
    ASSERT_EQ(ports.size(), 20);
    EXPECT_EQ(ports.first(), 51710);
    EXPECT_EQ(ports.count(51710), 1);
    EXPECT_EQ(ports.at(1), 51700);
}

TEST(CandidatePorts, PreferenceOutsideTheRangeComesFirst) {
    const QList<int> ports = candidatePorts(8000);
    // 8000 is not one of the twenty ports of the range, so it is added in front: 1 + 20 = 21.
    ASSERT_EQ(ports.size(), 21);
    EXPECT_EQ(ports.first(), 8000);
    EXPECT_EQ(ports.at(1), 51700);
}

} // namespace
