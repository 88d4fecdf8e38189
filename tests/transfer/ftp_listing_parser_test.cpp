/*
 * Checks how FTP directory listings become RemoteFile entries, covering MLSD fact lines and the
 * Unix and DOS styles of LIST output. Tables pair a raw line with an Expect, and expectEntry
 * compares that with the parsed result. LIST tests pass a Clock holding a fixed moment and a time
 * zone, because those lines may leave out the year and carry no zone, so results do not depend on
 * the day the tests run. The warning test goes through the shared TransferLog and clears it before
 * and after. The last test reads captured listings from the fixtures folder, together with the
 * dates recorded for them.
 */
#include "transfer/ftp_listing_parser.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Leaving out the time gives midnight, which is also what a LIST date with a year but no time is
// expected to become.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
}

// Mid-June 2024, dates read in UTC.
FTPListingParser::Clock june() { return {utc(2024, 6, 15, 12), QTimeZone::utc()}; }

// An absent or unreadable size is expected as 0, and an absent or unreadable date as no value. A
// size of -1 is used only by realServerListings, which replaces it before comparing.
struct Expect {
    QString name;
    bool isDirectory;
    qint64 size;
    std::optional<QDateTime> modified;
};

// The expected path comes from entryPath itself, so this shows only that the parser joins paths
// the same way. The literal results of joining are pinned in the entryPaths test. The default
// folder must match the one the table tests hand to the parser.
void expectEntry(const RemoteFile &f, const Expect &e, const QString &folder = "/site") {
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.path, FTPListingParser::entryPath(folder, e.name));
    EXPECT_EQ(f.isDirectory, e.isDirectory) << e.name.toStdString();
    EXPECT_EQ(f.size, e.size) << e.name.toStdString();
    EXPECT_EQ(f.modified, e.modified) << e.name.toStdString();
}

// The name is everything after the first space, so inner and trailing spaces survive, and a line
// with no space gives no entry. Fact names and values match in any case, unknown facts such as
// sizd are passed over, and a bad size or date costs only that field, not the entry. A missing
// type means a file. Names that are a dot or contain a slash are dropped, as are the cdir and pdir
// lines.
TEST(FTPListingParserTest, mlsdFacts) {
    struct Case {
        const char *line;
        // No value means that the line must produce no entry at all.
        std::optional<Expect> expected;
    };
    const std::vector<Case> cases{
        {"type=file;size=1234;modify=20240105123000; index.html",
         Expect{"index.html", false, 1234, utc(2024, 1, 5, 12, 30)}},
        {"type=dir;modify=20240105123000.123; css", Expect{"css", true, 0, utc(2024, 1, 5, 12, 30)}},
        {"Type=DIR;Size=0; My Folder", Expect{"My Folder", true, 0, std::nullopt}},
        {"type=cdir; /site", std::nullopt},
        {"type=pdir; ..", std::nullopt},
        {"type=file;size=x; a.txt", Expect{"a.txt", false, 0, std::nullopt}},
        {"type=file;size=5;no-space-anywhere", std::nullopt},
        {"size=10; a.txt", Expect{"a.txt", false, 10, std::nullopt}},
        {"type=file;sizd=7;size=9;modify=2024; b", Expect{"b", false, 9, std::nullopt}},
        {"type=file;size=1; two  spaces ", Expect{"two  spaces ", false, 1, std::nullopt}},
        {"type=file; a/b", std::nullopt},
        {"type=file; .", std::nullopt},
        {"type=OS.unix=slink:/x;size=3; link", Expect{"link", false, 3, std::nullopt}},
    };
    for (const auto &c : cases) {
        const RemoteFileList files = FTPListingParser::parseMLSD(QString::fromUtf8(c.line), "/site");
        SCOPED_TRACE(c.line);
        if (!c.expected) {
            EXPECT_TRUE(files.isEmpty());
        } else {
            // ASSERT leaves the test at once, so files[0] is never read from an empty list.
            ASSERT_EQ(files.size(), 1);
            expectEntry(files[0], *c.expected);
        }
    }
}

// CRLF, a lone CR and a lone LF each end a line, and lines that are empty or only blanks give
// nothing, so three entries remain.
TEST(FTPListingParserTest, mlsdSplitsAtEveryLineEnd) {
    const RemoteFileList files =
        FTPListingParser::parseMLSD(QString::fromUtf8("type=file; a\r\ntype=file; b\rtype=file; c\n\n  \n"), "/");
    ASSERT_EQ(files.size(), 3);
    // The root folder already ends in a slash, and the join must not double it.
    EXPECT_EQ(files[2].path, "/c");
}

// Three outcomes are kept apart: an entry, a line that is understood but skipped (such as "." or a
// name with slashes), and one that neither format recognises. Only the last kind is reported in
// the log warning.
TEST(FTPListingParserTest, unixAndDosLines) {
    struct Case {
        const char *line;
        std::optional<Expect> expected; // none: skipped
        // When false, this is tested first and expected is ignored.
        bool recognised = true;
    };
    // With the clock at 15 June 2024, "Jan  5 12:30" falls in 2024, while "Dec 25" would lie
    // months ahead and so becomes 2023; its seconds are dropped. Two-digit DOS years give 24 as
    // 2024 and 99 as 1999, 12:00AM is hour 0, and 13:04PM is refused. An owner named "may" must
    // not be taken for the month. An impossible date such as Feb 30 keeps the entry without a
    // date.
    const std::vector<Case> cases{
        {"-rw-r--r--   1 owner  group   1234 Jan  5 12:30 index.html",
         Expect{"index.html", false, 1234, utc(2024, 1, 5, 12, 30)}},
        {"drwxr-xr-x   2 owner  group   4096 Mar 14  2022 css", Expect{"css", true, 4096, utc(2022, 3, 14)}},
        {"drwxr-xr-x+  2 owner  group   4096 Mar 14  2022 css", Expect{"css", true, 4096, utc(2022, 3, 14)}},
        {"lrwxrwxrwx   1 owner  group     11 Jan  5 12:30 docs -> public/docs",
         Expect{"docs", false, 11, utc(2024, 1, 5, 12, 30)}},
        {"-rw-r--r--   1 owner  group   1234 Jan  5 12:30 my  file.txt",
         Expect{"my  file.txt", false, 1234, utc(2024, 1, 5, 12, 30)}},
        // Spaces and tabs at the end are part of the name; only line ends go.
        {"-rw-r--r--   1 owner  group   1234 Jan  5 12:30 a.txt ", Expect{"a.txt ", false, 1234, utc(2024, 1, 5, 12, 30)}},
        {"-rw-r--r--   1 owner  group   1234 Jan  5 12:30 b\t\u2028", Expect{"b\t", false, 1234, utc(2024, 1, 5, 12, 30)}},
        {"01-05-24  03:04PM       <DIR>          old dir  ", Expect{"old dir  ", true, 0, utc(2024, 1, 5, 15, 4)}},
        {"-rw-r--r--   1 may    staff    100 Jan  5 12:30 a.txt", Expect{"a.txt", false, 100, utc(2024, 1, 5, 12, 30)}},
        {"-rw-r--r--   1 owner  group    100 2024-01-05 12:30 a.txt",
         Expect{"a.txt", false, 100, utc(2024, 1, 5, 12, 30)}},
        {"-rw-r--r--   1 owner  group    100 Dec 25 10:00:59 sec.txt",
         Expect{"sec.txt", false, 100, utc(2023, 12, 25, 10, 0)}},
        {"-rw-r--r--   1 owner  group    100 Feb 30  2022 bad-date", Expect{"bad-date", false, 100, std::nullopt}},
        {"-rw-r--r--   1 owner  group   huge Jan  5  2022 nosize", Expect{"nosize", false, 0, utc(2022, 1, 5)}},
        {"drwxr-xr-x   2 owner  group   4096 Jan  5 12:30 .", std::nullopt},
        {"drwxr-xr-x   2 owner  group   4096 Jan  5 12:30 ..", std::nullopt},
        {"-rw-r--r--   1 owner  group   4096 Jan  5 12:30 ../../etc", std::nullopt},
        {"01-05-24  03:04PM       <DIR>          images", Expect{"images", true, 0, utc(2024, 1, 5, 15, 4)}},
        {"12-31-99  12:00AM             2048 old.txt", Expect{"old.txt", false, 2048, utc(1999, 12, 31, 0, 0)}},
        {"01/05/2024  23:59  <dir>  two  words", Expect{"two  words", true, 0, utc(2024, 1, 5, 23, 59)}},
        {"2024-01-05  15:04  <DIR>  x", std::nullopt, false},
        {"total", std::nullopt, false},
        {"-rw-r--r--   1 owner  group   1234 Jan  5 12:30", std::nullopt, false},
        {"xrw-r--r--   1 owner  group   1234 Jan  5 12:30 a", std::nullopt, false},
        {"01-05-24  13:04PM  <DIR>  x", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        FTPListingParser::Interpretation r = FTPListingParser::interpretUnixLine(c.line, "/site", june());
        // Only an unrecognized line goes on to the DOS reader. A skip from the Unix reader is
        // final, otherwise "." and ".." could end up counted as unknown lines.
        if (r.verdict == FTPListingParser::Verdict::unrecognized)
            r = FTPListingParser::interpretDOSLine(c.line, "/site", QTimeZone::utc());
        if (!c.recognised) {
            EXPECT_EQ(r.verdict, FTPListingParser::Verdict::unrecognized);
        } else if (!c.expected) {
            EXPECT_EQ(r.verdict, FTPListingParser::Verdict::skip);
        } else {
            // The file is compared only once the verdict is known to be entry.
            ASSERT_EQ(r.verdict, FTPListingParser::Verdict::entry);
            expectEntry(r.file, *c.expected);
        }
    }
}

// A date without a year takes the clock's year unless that puts it more than a day ahead, and then
// the year before. On 2 January 2024, "Dec 31 23:00" would be almost a year ahead, so it becomes
// 2023.
TEST(FTPListingParserTest, yearOfMonthDatesAcrossTheNewYear) {
    const FTPListingParser::Clock clock{utc(2024, 1, 2, 10), QTimeZone::utc()};
    struct Case {
        const char *date;
        QDateTime expected;
    };
    const std::vector<Case> cases{
        {"Dec 31 23:00", utc(2023, 12, 31, 23)},
        {"Jan  3 09:00", utc(2024, 1, 3, 9)},  // 23 hours ahead: a clock skew, same year
        {"Jan  3 12:00", utc(2023, 1, 3, 12)}, // more than a day ahead: last year
        {"Jan  2 10:00", utc(2024, 1, 2, 10)},
    };
    for (const auto &c : cases) {
        const QString line = QStringLiteral("-rw-r--r-- 1 o g 1 %1 f").arg(QLatin1String(c.date));
        const auto r = FTPListingParser::interpretUnixLine(line, "/", clock);
        ASSERT_EQ(r.verdict, FTPListingParser::Verdict::entry) << c.date;
        EXPECT_EQ(r.file.modified, c.expected) << c.date;
    }
}

// A LIST date is local to the clock's zone. Berlin is one hour ahead of UTC in winter, so midnight
// on 14 March is 23:00 UTC on the 13th, and 03:04PM is 14:04 UTC. The text also mixes a Unix and a
// DOS line, since the format is decided line by line.
TEST(FTPListingParserTest, listDatesAreReadInTheGivenTimeZone) {
    const QTimeZone berlin("Europe/Berlin");
    // The zone comes from the system's or Qt's time zone data; without it the expected times below
    // would mean nothing.
    ASSERT_TRUE(berlin.isValid());
    const FTPListingParser::Clock clock{utc(2024, 6, 15, 12), berlin};
    const RemoteFileList files = FTPListingParser::parseLIST(
        "drwxr-xr-x 2 o g 4096 Mar 14  2022 css\r\n01-05-24  03:04PM  <DIR>  images\r\n", "/", clock);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0].modified, utc(2022, 3, 13, 23));
    EXPECT_EQ(files[1].modified, utc(2024, 1, 5, 14, 4));
}

// "total 48" and "Total 0" are normal headers and are not counted, but a bare "total" is. That
// makes four unknown lines, of which the warning quotes the first three, trimmed, while still
// giving the full count.
TEST(FTPListingParserTest, unrecognisedLinesAreCountedInOneWarning) {
    TransferLog &log = TransferLog::shared();
    // The log is shared by the whole process, so lines left by another test would break the exact
    // comparison below.
    log.setLines({});
    const QString text = "total 48\r\n"
                         "Total 0\r\n"
                         "garbage one\r\n"
                         "-rw-r--r--   1 owner  group   1234 Jan  5 12:30 index.html\r\n"
                         "  garbage two  \r\n"
                         "total\r\n"
                         "garbage four\r\n";
    const RemoteFileList files = FTPListingParser::parseLIST(text, "/site", june());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files[0].name, "index.html");
    // The wait allows for the warning reaching the log after parseLIST has returned.
    ASSERT_TRUE(waitUntil([&] { return !log.lines().isEmpty(); }));
    EXPECT_EQ(log.lines(), QStringList{QString::fromUtf8(
                               "\u26A0\uFE0E LIST /site: 4 unrecognized line(s) ignored \u2014 garbage one \u23CE "
                               "garbage two \u23CE total")});
    // With no more lines than the quoting limit, all of them appear.
    EXPECT_EQ(FTPListingParser::unrecognizedLinesWarning("/site", {"A", "B"}),
              QString::fromUtf8("\u26A0\uFE0E LIST /site: 2 unrecognized line(s) ignored \u2014 A \u23CE B"));
    log.setLines({});
}

// Each line is read on its own: one Latin-1 line leaves the UTF-8 lines
// around it as they are, and its name is marked unless its own bytes are UTF-8.
TEST(FTPListingParserTest, eachLineIsDecodedOnItsOwn) {
    // The last line has a Latin-1 byte in its owner fact but a UTF-8 name, so the line as a whole
    // is not UTF-8 while its name still is. A hex escape in a literal runs on through every hex
    // digit, so a letter from a to f straight after one would need a split string.
    const QByteArray mlsd = "type=file;size=1; caf\xC3\xA9.html\r\n"
                            "type=file;size=2; caf\xE9.html\r\n"
                            "type=dir; \xE6\x97\xA5\xE6\x9C\xAC\r\n"
                            "type=file;size=3;x.owner=J\xF6rg; na\xC3\xAFve.txt\n";
    // The same four cases as LIST lines. The text ends in a lone CR, which must not add a fifth
    // line.
    const QByteArray list = "-rw-r--r-- 1 o g 1 Jan  5  2022 caf\xC3\xA9.html\r\n"
                            "-rw-r--r-- 1 o g 2 Jan  5  2022 caf\xE9.html\r\n"
                            "drwxr-xr-x 2 o g 0 Jan  5  2022 \xE6\x97\xA5\xE6\x9C\xAC\r\n"
                            "-rw-r--r-- 1 J\xF6rg g 3 Jan  5  2022 na\xC3\xAFve.txt\r";
    struct Expected {
        QString name;
        // False when the name's own bytes were not UTF-8 and had to be read as Latin-1.
        bool exact;
    };
    const QList<Expected> expected{{QString::fromUtf8("café.html"), true},
                                   {QString::fromLatin1("caf\xE9.html"), false},
                                   {QString::fromUtf8("日本"), true},
                                   {QString::fromUtf8("naïve.txt"), true}};
    for (const bool isMLSD : {true, false}) {
        SCOPED_TRACE(isMLSD ? "MLSD" : "LIST");
        const FTPListingParser::Lines lines = FTPListingParser::decodeLines(isMLSD ? mlsd : list);
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[0].latin1, false);
        EXPECT_EQ(lines[1].latin1, true);
        // The flag describes the whole line, so it is set here even though nameIsExact is expected
        // to be true for this entry.
        EXPECT_EQ(lines[3].latin1, true);
        const RemoteFileList files = isMLSD ? FTPListingParser::parseMLSD(lines, "/site")
                                            : FTPListingParser::parseLIST(lines, "/site", june());
        // Both lists are indexed together below, so their sizes must agree first.
        ASSERT_EQ(files.size(), expected.size());
        for (qsizetype i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, expected[i].name) << i;
            EXPECT_EQ(files[i].path, "/site/" + expected[i].name) << i;
            EXPECT_EQ(files[i].nameIsExact, expected[i].exact) << i;
        }
    }
}

// LIST marks a link by its leading "l", and the name stops before " -> ". MLSD marks it by an
// OS.unix type, either slink with a target or symlink. A link is never reported as a folder, even
// when its target might be one.
TEST(FTPListingParserTest, linksAreMarkedAndAreNotFolders) {
    const RemoteFileList listed = FTPListingParser::parseLIST(
        "lrwxrwxrwx 1 o g 11 Jan  5  2022 docs -> public/docs\r\n-rw-r--r-- 1 o g 5 Jan  5  2022 a.txt\r\n"
        "drwxr-xr-x 2 o g 0 Jan  5  2022 d\r\n",
        "/site", june());
    const RemoteFileList machine = FTPListingParser::parseMLSD(
        "type=OS.unix=slink:/x;size=3; link\r\ntype=OS.unix=symlink; other\r\ntype=file; a.txt\r\ntype=dir; d\r\n",
        "/site");
    QStringList links;
    // LIST entries come before MLSD ones, which fixes the order of the names expected in links.
    for (const RemoteFile &f : listed + machine) {
        if (f.isLink) links << f.name;
        EXPECT_EQ(f.isDirectory, f.name == "d") << f.name.toStdString();
    }
    EXPECT_EQ(links, (QStringList{"docs", "link", "other"}));
}

// Exactly one slash joins folder and name, and an empty folder counts as the root.
TEST(FTPListingParserTest, entryPaths) {
    EXPECT_EQ(FTPListingParser::entryPath("/", "a"), "/a");
    EXPECT_EQ(FTPListingParser::entryPath("", "a"), "/a");
    EXPECT_EQ(FTPListingParser::entryPath("/site/", "a b"), "/site/a b");
}

// Letter case is ignored and digit runs compare as numbers, so "alpha" precedes "Zeta" and "file2"
// precedes "file10". A plain character comparison would reverse both pairs.
TEST(FTPListingParserTest, sortsFoldersFirstThenNamesAsAFileBrowserDoes) {
    RemoteFileList files;
    for (const auto &[name, dir] : std::vector<std::pair<QString, bool>>{
             {"a.txt", false}, {"Zeta", true}, {"file10", false}, {"file2", false}, {"B.txt", false}, {"alpha", true}})
        files.append(RemoteFile{name, "/" + name, dir, 0, std::nullopt});
    FTPListingParser::sortEntries(files);
    QStringList names;
    for (const auto &f : files) names << f.name;
    EXPECT_EQ(names, (QStringList{"alpha", "Zeta", "a.txt", "B.txt", "file2", "file10"}));
}

// A file that cannot be opened gives an empty string, which callers must check for. It is opened
// without text mode, so the line endings reach the parser as the server sent them.
QString fixture(const QString &name) {
    QFile f(testFixturesDir() + QStringLiteral("/ftp-listings/") + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// Finds the first "key=date" line. A missing file or key gives an invalid date, which the caller
// asserts against. Qt reads an ISO date with no Z or offset as local time, so the stored values
// need one.
QDateTime capturedDate(const QString &key) {
    for (const QString &line : fixture("captured-at.txt").split('\n'))
        if (line.startsWith(key + '=')) return QDateTime::fromString(line.mid(key.size() + 1), Qt::ISODate);
    return {};
}

// Listings captured from real servers (scripts/capture-ftp-listings) of one
// folder: css (recent), index.html (1234 bytes), "my  file.txt" (10 bytes) and
// old-folder (older than six months). Every server lists in UTC.
TEST(FTPListingParserTest, realServerListings) {
    // The capture time serves as the clock, because year-less dates only make sense relative to
    // when the listing was made. LIST gives no seconds, and no time of day beside a year, so one
    // recorded value can match both LIST and MLSD only if it has no finer parts than LIST shows.
    const QDateTime now = capturedDate("now"), recent = capturedDate("recent"), old = capturedDate("old");
    ASSERT_TRUE(now.isValid() && recent.isValid() && old.isValid());
    const FTPListingParser::Clock clock{now, QTimeZone::utc()};
    // Listed in the order sortEntries produces, folders first, because entries are compared by
    // index.
    const std::vector<Expect> expected{
        {"css", true, -1, recent},
        {"old-folder", true, -1, old},
        {"index.html", false, 1234, recent},
        {"my  file.txt", false, 10, recent},
    };
    for (const char *file : {"vsftpd-list.txt", "proftpd-list.txt", "pure-ftpd-list.txt", "proftpd-mlsd.txt",
                             "pure-ftpd-mlsd.txt"}) {
        SCOPED_TRACE(file);
        const QString text = fixture(file);
        ASSERT_FALSE(text.isEmpty());
        // MLSD needs no clock, as its modify fact carries the full date in UTC.
        RemoteFileList files = QString(file).endsWith("mlsd.txt") ? FTPListingParser::parseMLSD(text, "/listed")
                                                                  : FTPListingParser::parseLIST(text, "/listed", clock);
        // Servers may list the same folder in different orders, so sorting comes before the
        // comparison by index.
        FTPListingParser::sortEntries(files);
        ASSERT_EQ(files.size(), static_cast<qsizetype>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            // A copy, so that filling in one server's folder size does not carry over to the next
            // file.
            Expect e = expected[i];
            if (e.size < 0) e.size = files[i].size; // folder sizes are the server's business
            expectEntry(files[i], e, "/listed");
        }
    }
}

} // namespace
