/*
 * Feeds tables of sample server text to the FTP reply parsers and compares each answer with an
 * expected value. The functions are called directly, with no connection and no state kept between
 * calls, so the tests do not depend on one another. Where a parser returns an optional,
 * std::nullopt in a table means that the text must be refused, not turned into a default. Each
 * loop streams its input into the failure message, so a failing row names itself.
 */
#include "transfer/ftp_reply_rules.h"

#include <gtest/gtest.h>

namespace {

// A code needs three ASCII digits from 100 to 599 and then a space or a hyphen, so "230" alone and
// "230Done" give nothing. The flag is true after a hyphen, which in FTP opens a reply of several
// lines. The full-width digits are there because a Unicode digit test would accept them.
TEST(FTPReplyRulesTest, replyCodes) {
    struct Case {
        const char *line;
        std::optional<FTPReplyCode> expected;
    };
    const std::vector<Case> cases{
        {"230-Welcome", FTPReplyCode{230, true}}, {"230 Done", FTPReplyCode{230, false}},
        {"230", std::nullopt},                    {"230Done", std::nullopt},
        {"099 x", std::nullopt},                  {"600 x", std::nullopt},
        {"abc def", std::nullopt},                {"599 ", FTPReplyCode{599, false}},
        {"100-", FTPReplyCode{100, true}},        {"２３０ x", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(ftpReplyCode(QString::fromUtf8(c.line)), c.expected) << c.line;
}

// The arrow and its space belong to the match, so "→TYPE I" is not routine. Commands match in
// either case. Refusals such as 550, the login reply 230 and the PASS line must stay outside the
// routine set.
TEST(FTPReplyRulesTest, routineLogLines) {
    struct Case {
        const char *line;
        bool routine;
    };
    const std::vector<Case> cases{
        {"→ TYPE I", true},          {"→ pwd", true},
        {"→ EPSV", true},            {"→ PASV", true},
        {"→ SIZE /a", true},         {"→ MDTM /a", true},
        {"→ PASS ****", false},      {"→ LIST /site", false},
        {"← 226 Transfer complete", true}, {"← 226-Transfer complete", true},
        {"← 150 Opening", true},     {"← 257 \"/\"", true},
        {"← 550 No such file", false}, {"← 230 Logged in", false},
        {"← Welcome text", false},   {"✓ Connected", false},
        {"→TYPE I", false},
    };
    for (const auto &c : cases) EXPECT_EQ(isRoutineFTPLogLine(QString::fromUtf8(c.line)), c.routine) << c.line;
}

// The delimiter need not be a bar. The parser does no range check: 0 and 70000 come back as read,
// so a result is not yet known to be a usable port.
TEST(FTPReplyRulesTest, epsvPorts) {
    struct Case {
        const char *text;
        std::optional<int> port;
    };
    const std::vector<Case> cases{
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (!!!6446!)", 6446},
        {"229 Entering Extended Passive Mode ()", std::nullopt},
        {"(|||)", std::nullopt},
        {"(|||x|)", std::nullopt},
        {"229 no parentheses", std::nullopt},
        {"229 (|||0|)", 0},
        {"229 (|||70000|)", 70000},
    };
    for (const auto &c : cases) EXPECT_EQ(parseEPSVPort(QString::fromUtf8(c.text)), c.port) << c.text;
}

// The last size in parentheses wins, in any letter case, so "(5 bytes) (12 BYTES)" gives 12.
// Twenty nines exceed what qint64 can hold and must give nothing, not a wrapped number.
TEST(FTPReplyRulesTest, announcedTransferSizes) {
    struct Case {
        const char *message;
        std::optional<qint64> size;
    };
    const std::vector<Case> cases{
        {"Opening BINARY mode data connection for /home/u/a.bin (100000000 bytes).", 100000000}, // vsftpd
        {"Opening BINARY mode data connection for a.bin (0 bytes)", 0},                           // proftpd
        {"Opening BINARY mode data connection for x (1 byte)", 1},
        {"Opening for (5 bytes) (12 BYTES)", 12},
        {"Accepted data connection", std::nullopt},                                               // pure-ftpd
        {"97656.3 kbytes to download", std::nullopt},
        {"Opening (-5 bytes)", std::nullopt},
        {"Opening (99999999999999999999 bytes)", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(announcedTransferSize(QString::fromUtf8(c.message)), c.size) << c.message;
}

// The last two numbers are the port's high and low bytes: 19 * 256 + 137 = 5001. Leading zeros
// stay decimal, so 010 is 10 and not octal 8. A group with a number over 255 is passed over and
// the search goes on, which is how the 999 row ends at 200 * 256 + 10 = 51210.
TEST(FTPReplyRulesTest, pasvAddresses) {
    struct Case {
        const char *text;
        std::optional<FTPPassiveAddress> address;
    };
    const std::vector<Case> cases{
        {"227 Entering Passive Mode (192,168,1,2,19,137)", FTPPassiveAddress{"192.168.1.2", 19 * 256 + 137}},
        {"227 Entering Passive Mode (010,000,000,001,4,1)", FTPPassiveAddress{"10.0.0.1", 1025}},
        {"227 Entering Passive Mode (1,2,3,256,4,1)", std::nullopt},
        {"227 Entering Passive Mode (1,2,3,4,5)", std::nullopt},
        {"227 (1,2,3,999,4,1) then 127,0,0,1,200,10", FTPPassiveAddress{"127.0.0.1", 51210}},
        {"227 =127,0,0,1,4,1", FTPPassiveAddress{"127.0.0.1", 1025}},
    };
    for (const auto &c : cases) EXPECT_EQ(parsePASVAddress(QString::fromUtf8(c.text)), c.address) << c.text;
}

TEST(FTPReplyRulesTest, privateIPv4) {
    for (const char *host : {"10.1.2.3", "127.0.0.1", "0.0.0.0", "169.254.9.9", "172.16.0.1", "172.31.255.255",
                             "192.168.0.1"})
        EXPECT_TRUE(isPrivateIPv4(host)) << host;
    // These sit just outside the ranges above: 172.31 is the last private 172 block, so 172.32 is
    // public. Host names, IPv6 addresses and addresses with fewer than four parts are never
    // private here.
    for (const char *host : {"172.32.0.1", "169.253.0.1", "100.64.0.1", "8.8.8.8", "ftp.example.com", "2001:db8::1",
                             "10.1.2"})
        EXPECT_FALSE(isPrivateIPv4(host)) << host;
}

} // namespace
