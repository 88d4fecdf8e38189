/*
 * Feeds literal os-release, kernel and host name text to the SystemInfo parsers, so most results
 * don't depend on the machine running the tests. osVersionString takes no input, so it is only
 * checked for being non-empty. A value that is absent or unusable comes back as nullopt.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

TEST(SystemInfo, versionFromOsReleaseElseTheKernel) {
    struct Case {
        const char *osRelease;
        std::optional<QString> version;
    };
    // The numbers are parsed and written back with at least major and minor: "12" gives "12.0",
    // "22.04" gives "22.4", and a zero patch is dropped, so "14.6.0" gives "14.6".
    const QList<Case> cases{
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12.0"},
        {"VERSION_ID=22.04\n", "22.4"},
        {"VERSION_ID=\"14.6.0\"\n", "14.6"},
        {"VERSION_ID='14.6.1'\n", "14.6.1"},
        {"NAME=Arch\nBUILD_ID=rolling\n", std::nullopt},
        {"VERSION_ID=\"n/a\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.osRelease);
        EXPECT_EQ(SystemInfo::osVersionFromOsRelease(c.osRelease), c.version);
    }
    EXPECT_EQ(SystemInfo::osVersionFromKernel("6.1.0-18-amd64"), "6.1");
    EXPECT_EQ(SystemInfo::osVersionFromKernel("5.15.3"), "5.15.3");
    EXPECT_FALSE(SystemInfo::osVersionString().isEmpty());
}

TEST(SystemInfo, hostName) {
    EXPECT_EQ(SystemInfo::prettyHostName("PRETTY_HOSTNAME=\"Ada’s \\\"Laptop\\\"\"\nCHASSIS=laptop\n"),
              QStringLiteral("Ada’s \"Laptop\""));
    EXPECT_EQ(SystemInfo::prettyHostName("CHASSIS=laptop\n"), std::nullopt);
    EXPECT_EQ(SystemInfo::cleanHostName("  \n "), std::nullopt);
    EXPECT_EQ(SystemInfo::cleanHostName("  box \n"), "box");
    EXPECT_EQ(SystemInfo::cleanHostName(QString(150, QLatin1Char('a'))), QString(100, QLatin1Char('a')));
    // A flag is one character of two code points each side: never cut in two.
    QString flags;
    for (int i = 0; i < 101; ++i) flags += QStringLiteral("🇮🇹");
    const auto cut = SystemInfo::cleanHostName(flags);
    ASSERT_TRUE(cut);
    // Each flag takes 4 UTF-16 units, so the cut at 100 characters keeps 400 of the 404 units.
    EXPECT_EQ(cut->size(), 400);
}
