// Natural order, the local tree's filter and sort enumerations and their comparator.
#include "platform/natural_order.h"
#include "transfer/ftp_listing_parser.h"
#include "tree/local_file_filter.h"

#include <QLocale>

#include <random>

#include <gtest/gtest.h>

namespace {

// Derives the name from the text after the last '/', so "/w/file10" is named "file10". Size and
// date are not set here; a test that needs them sets them on the returned entry.
RemoteFile remote(const QString &path, bool isDirectory = false) {
    RemoteFile f;
    f.name = path.section('/', -1);
    f.path = path;
    f.isDirectory = isDirectory;
    return f;
}

QStringList names(const RemoteFileList &files) {
    QStringList out;
    for (const RemoteFile &f : files) out << f.name;
    return out;
}

TEST(NaturalOrderTest, comparesDigitsByValueIgnoringCaseAndBreaksTiesByCodePoint) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"file2", "file10", -1}, {"file10", "file2", 1}, {"File2", "file10", -1}, {"a.html", "B.html", -1},
        {"img9.png", "img10.png", -1}, {"x", "x", 0},   {"abc", "abcd", -1},     {"Z", "a", 1},
    };
    for (const Case &c : cases) {
        const int got = NaturalOrder::compare(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // Only the sign of compare() counts, not its size, so (got > 0) - (got < 0) reduces a
        // result to -1, 0 or 1 before it meets the table.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
        // Comparing two keys must order a pair just as comparing the two names does, otherwise a
        // listing sorted by key would differ from one sorted by name.
        const int byKey = NaturalOrder::compare(NaturalOrder::key(QString::fromUtf8(c.a)),
                                                NaturalOrder::key(QString::fromUtf8(c.b)));
        EXPECT_EQ((byKey > 0) - (byKey < 0), c.sign) << c.a << " vs " << c.b << " by key";
    }
    // Names the collator finds equal still get a strict order, the same both ways.
    const int upper = NaturalOrder::compare(u"A", u"a"), lower = NaturalOrder::compare(u"a", u"A");
    EXPECT_NE(upper, 0);
    EXPECT_EQ(upper > 0, lower < 0);
}

TEST(NaturalOrderTest, theCAndPosixLocalesCollateAsAmericanEnglish) {
    EXPECT_EQ(NaturalOrder::collationLocale(QLocale::c()).name(), "en_US");
    // A locale with a real language comes back unchanged; only the C and POSIX ones are replaced.
    EXPECT_EQ(NaturalOrder::collationLocale(QLocale(QLocale::German, QLocale::Germany)).name(), "de_DE");
    // The process runs under whatever LANG the run gives (C on CI); either way digits count by value.
    RemoteFileList files{remote("/w/file10"), remote("/w/file2"), remote("/w/File1"), remote("/w/sub", true)};
    sortFoldersFirstByName(files);
    // By name alone "sub" would come last, so its place at the front shows that folders go before
    // files.
    EXPECT_EQ(names(files), QStringList({"sub", "File1", "file2", "file10"}));
}

TEST(NaturalOrderTest, anEntryInsertedIntoASortedListingLandsWhereASortWouldPutIt) {
    const QStringList pool = {"a", "A", "a1", "a01", "a2", "a10", "B", "b", "É", "e", "z", "img 2", "img  2", "x.html",
                              "X.html", "10", "9", "_", " lead", "trail "};
    // Fixed seeds make each run draw the same names, so a reported seed and step can be
    // reproduced.
    for (unsigned seed : {1u, 7u, 42u, 2024u}) {
        std::mt19937 random(seed);
        RemoteFileList listing;
        // The 20 names, each as file or folder, give 40 possible paths, so 40 draws are likely to
        // repeat some and to exercise replacement as well as insertion.
        for (int i = 0; i < 40; ++i) {
            const QString name = pool[random() % pool.size()];
            const bool folder = random() % 3 == 0;
            // The suffix keeps a folder from sharing a path with a file of the same name, so a
            // replaced entry is of the same kind as the new one.
            RemoteFile file = remote("/w/" + name + (folder ? "-dir" : ""), folder);
            // The step number as size tells a new entry from an older one at the same path.
            file.size = i;
            RemoteFileList expected = listing;
            // The expected listing drops the old entry of that path before it appends the new one,
            // so an insertion has to replace and must not leave a duplicate.
            expected.removeIf([&](const RemoteFile &f) { return f.path == file.path; });
            expected.append(file);
            sortFoldersFirstByName(expected);
            insertFoldersFirstByName(listing, file);
            // The listing carries over into the next step, so the test stops at the first
            // mismatch; later steps would only repeat it.
            ASSERT_EQ(listing, expected) << "seed " << seed << ", step " << i;
        }
    }
}

TEST(NaturalOrderTest, bothListingSortsUseTheSameOrder) {
    RemoteFileList a{remote("/w/img10.png"), remote("/w/Img2.png"), remote("/w/b", true), remote("/w/A", true),
                     remote("/w/img1.png")};
    // Copied before either sort runs, so both start from the same unsorted entries.
    RemoteFileList b = a;
    sortFoldersFirstByName(a);
    FTPListingParser::sortEntries(b);
    EXPECT_EQ(names(a), QStringList({"A", "b", "img1.png", "Img2.png", "img10.png"}));
    EXPECT_EQ(names(a), names(b));
}

TEST(LocalFileFilterTest, menusListEveryCaseInOrderWithItsTitleAndRawValue) {
    QStringList filters, sorts;
    for (auto f : allLocalFileFilters()) {
        filters << rawValue(f) + '=' + menuTitle(f);
        // Each raw value must lead back to its own case, which fails if two cases share one.
        EXPECT_EQ(localFileFilterFromRawValue(rawValue(f)), f);
    }
    for (auto s : allLocalFileSorts()) {
        sorts << rawValue(s) + '=' + menuTitle(s);
        EXPECT_EQ(localFileSortFromRawValue(rawValue(s)), s);
    }
    EXPECT_EQ(filters, QStringList({"all=All Files", "html=HTML", "css=CSS", "javascript=JavaScript", "php=PHP",
                                    "images=Images", "other=Other"}));
    EXPECT_EQ(sorts, QStringList({"name=Name", "dateModified=Date Modified", "size=Size", "kind=Kind"}));
    // Raw values are matched with their case: "html" is one, "HTML" is only a menu title and gives
    // no value.
    EXPECT_FALSE(localFileFilterFromRawValue("HTML"));
    EXPECT_FALSE(localFileSortFromRawValue("Name"));
}

TEST(LocalFileFilterTest, eachFilterPassesFilesByLowerCasedExtension) {
    using F = TRVLocalFileFilter;
    struct Case {
        const char *name;
        F filter;
        bool passes;
    } cases[] = {
        {"INDEX.HTM", F::html, true},   {"notes.txt", F::html, false},  {"a.xhtml", F::html, true},
        {"s.SCSS", F::css, true},       {"app.tsx", F::javascript, true}, {"x.cjs", F::javascript, true},
        {"p.phtml", F::php, true},      {"photo.tif", F::images, false}, {"photo.tiff", F::images, true},
        {"a.psd", F::images, true},     {"a.avif", F::images, true},   {"README", F::other, true},
        {"notes.txt", F::other, true},  {"photo.tif", F::other, true}, {"photo.tiff", F::other, false},
        {"a.css", F::other, false},     {".htaccess", F::other, true}, {"README", F::all, true},
        {"README", F::html, false},
    };
    // A name without an extension, such as README, falls under other, and so does one whose
    // extension no list holds: photo.tif is refused by images and passed by other, while
    // photo.tiff is the reverse.
    for (const Case &c : cases)
        EXPECT_EQ(passes(c.filter, remote(QString("/p/") + c.name)), c.passes) << c.name << " " << rawValue(c.filter).toStdString();
    EXPECT_TRUE(passes(F::images, remote("/p/folder.html", true))) << "folders always pass";
    // The sum over the extension lists changes when an extension is added or dropped, even one
    // that no row above names. Whoever changes a list has to update the number.
    qsizetype total = 0;
    for (auto f : allLocalFileFilters()) total += extensions(f).size();
    EXPECT_EQ(total, 27);
}

} // namespace
