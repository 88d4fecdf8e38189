// The project search's walk (worker threads, raw-byte prefilter) against a
// plain one-file-at-a-time reference over a tree of hostile files.

#include "search/project_search.h"

#include "workspace/project_fixture.h"

#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One file the reference found, with what the matches say (their ids aside).
struct Found {
    QString displayPath;
    // Line, column, location, length, line text, then the location and length within that text.
    // found() fills the tuple and firstDifference() unpacks it by position, so all three must keep
    // the same order.
    QList<std::tuple<qsizetype, qsizetype, qsizetype, qsizetype, QString, qsizetype, qsizetype>> matches;
    bool operator==(const Found &) const = default;
};


// The first place where two results part, spelled out.
std::string firstDifference(const QList<Found> &got, const QList<Found> &expected) {
    // Runs to the end of the longer list, so a file absent from the tail is named as missing or
    // extra. One lost in the middle shifts the rest and shows up as a pair of differing paths
    // instead.
    for (qsizetype i = 0; i < std::max(got.size(), expected.size()); ++i) {
        if (i >= got.size()) return "missing " + expected[i].displayPath.toStdString();
        if (i >= expected.size()) return "extra " + got[i].displayPath.toStdString();
        const Found &a = got[i], &b = expected[i];
        if (a == b) continue;
        std::string out = a.displayPath.toStdString() + " / " + b.displayPath.toStdString();
        for (qsizetype m = 0; m < std::max(a.matches.size(), b.matches.size()); ++m) {
            const auto line = [](const Found &f, qsizetype k) -> std::string {
                if (k >= f.matches.size()) return "none";
                const auto &[l, c, loc, len, text, inLoc, inLen] = f.matches[k];
                return QStringLiteral("line %1 col %2 at %3+%4 [%5] %6+%7")
                    .arg(l).arg(c).arg(loc).arg(len).arg(text).arg(inLoc).arg(inLen).toStdString();
            };
            // Both sizes are checked before the elements are compared, since either list may be
            // the shorter; line() prints "none" for the side that has run out.
            if (m < a.matches.size() && m < b.matches.size() && a.matches[m] == b.matches[m]) continue;
            return out + ": match " + std::to_string(m) + " got " + line(a, m) + ", expected " + line(b, m);
        }
        // Reached when the matches agree and the display paths alone differ.
        return out;
    }
    return "none";
}

// Leaves out the match ids, which are random and would make two otherwise equal results compare
// unequal.
Found found(const TRVProjectFileHits &hits) {
    Found f{hits.displayPath, {}};
    for (const TRVProjectMatch &m : hits.matches)
        f.matches.append({m.line, m.column, m.range.location, m.range.length, m.lineText, m.matchInLine.location,
                          m.matchInLine.length});
    return f;
}

// The walk's rules, one file at a time: entries in byte order, depth first,
// no hidden names, skipped folders or links; open texts before files; no
// non-text extensions, files over the limit or with a NUL in the first 1000
// bytes; UTF-8 else Latin-1.
void referenceWalk(const QByteArray &folder, const QString &shownFolder, Regex &expression,
                   const TRVOpenTabTexts &openTexts, QList<Found> *out, qint64 *scanned) {
    DIR *dir = ::opendir(folder.constData());
    if (!dir) return;
    QList<QByteArray> names;
    while (const dirent *e = ::readdir(dir)) names.append(QByteArray(e->d_name));
    ::closedir(dir);
    // readdir promises no order, while the results are compared as ordered lists. A folder is
    // walked where its own name sorts, so the files in "gen" come before "latin1.txt".
    std::sort(names.begin(), names.end());
    for (const QByteArray &raw : names) {
        const QString name = QFile::decodeName(raw);
        // The round trip finds names that decoding changes: the 0xff in "odd\xff.html" becomes a
        // replacement character, which encodes to other bytes, so the decoded path would not lead
        // back to the file.
        if (raw == "." || raw == ".." || QFile::encodeName(name) != raw || name.startsWith('.')) continue;
        const QByteArray full = folder + '/' + raw;
        const QString shown = shownFolder.isEmpty() ? name : shownFolder + '/' + name;
        struct stat info {};
        // lstat describes the link and not its target, so a link is neither a folder nor a regular
        // file below and drops out. With stat, "linkdir" would be walked and secret.html found.
        if (::lstat(full.constData(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (!TRVProjectSearch::skippedDirectoryNames().contains(name))
                referenceWalk(full, shown, expression, openTexts, out, scanned);
            continue;
        }
        // Comes before the lookup in the open texts, so a tab can't bring back a file over the
        // limit.
        if (!S_ISREG(info.st_mode) || info.st_size > TRVProjectSearch::maxFileBytes) continue;
        QString text;
        const QString path = QFile::decodeName(full);
        // A tab's text is taken as it stands, past the extension and NUL tests, so a tab on an
        // image name is still searched.
        if (openTexts.contains(path)) {
            text = openTexts.value(path);
        } else {
            // "image.PNG" is tested as "png". A name without a dot has no extension and goes on to
            // be read.
            const qsizetype dot = name.lastIndexOf('.');
            if (dot >= 0 && TRVProjectSearch::nonTextExtensions().contains(name.mid(dot + 1).toLower())) continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray bytes = file.readAll();
            // Covers offsets 0 to 999: nul-999.txt is left out, while nul-1000.txt and
            // late-nul.txt, with its NUL at 1500, are read.
            if (bytes.left(1000).contains('\0')) continue;
            // Stateless makes a sequence cut off at the end an error, not a state kept for the
            // next call; cut-off.txt depends on it. ConvertInitialBom keeps a leading byte order
            // mark as a character, so it counts in the match positions of utf8.html.
            QStringDecoder utf8(QStringDecoder::Utf8,
                                QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            // decode() returns a lazy object and the assignment does the decoding, so hasError()
            // must be asked after it.
            text = utf8.decode(bytes);
            // One bad sequence turns the whole file to Latin-1, a character per byte: the c3 a9 in
            // mixed.js then reads as two characters, not as "é".
            if (utf8.hasError()) text = QString::fromLatin1(bytes);
        }
        // Counted before matching, so files without a match are in the number too.
        ++*scanned;
        // The expected matches come from collectMatches itself, so the comparison is about which
        // files are read, in what order and as what text, not about whether collectMatches is
        // right.
        const QList<TRVProjectMatch> matches = TRVProjectSearch::collectMatches(expression, text);
        if (matches.isEmpty()) continue;
        TRVProjectFileHits hits;
        hits.displayPath = shown;
        hits.matches = matches;
        out->append(found(hits));
    }
}

// The tree is built anew before each test, so the files rewritten by the replace test don't reach
// the comparison.
class ProjectSearchParallelTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        // The keys of openTexts are built from root and looked up by the paths the walk forms, so
        // both need the one canonical spelling.
        root = QDir(makeFolder("root")).canonicalPath();
        outside = QDir(makeFolder("outside")).canonicalPath();
        buildTree();
    }

    void put(const QString &relative, const QByteArray &bytes) { writeFile(root + '/' + relative, bytes); }

    void buildTree() {
        put("plain.html", "<p class=\"a\">Private self class</p>\r\nisPrivate selfish x.c a.c\r\n");
        // The literal is split after \xdf because a hex escape takes in all hex digits that
        // follow, and the "e" would become part of it.
        put("latin1.txt", "caf\xe9 \xc9t\xe9 Stra\xdf" "e CAF\xc9 private\n");
        put("utf8.html", "\xef\xbb\xbf\xc3\x89t\xc3\xa9 \xc3\xa9" "cole caf\xc3\xa9 stra\xc3\x9f" "e \xef\xac\x81" "ne "
                         "\xe2\x84\xaa" "elvin \xc5\xbf" "elf \xc4\xb0" "stanbul (a+b)\n");
        put("mixed.js", "caf\xc3\xa9 and a stray \xff byte, Private\n");
        put("late-nul.txt", QByteArray(1500, 'e') + '\0' + "Private class\n");
        put("early-nul.txt", "Private\0class\n");
        put(" spaced dir /  spaced name .css ", "self { color: Private }\r\n");
        put("node_modules/skip.js", "Private class self\n");
        put(".hidden/skip.js", "Private class self\n");
        put("image.PNG", "Private class self\n");
        put("open-tab.html", "nothing on disk\n");
        // Holds words the queries look for, so following either link would add a file to the
        // results.
        writeFile(outside + "/secret.html", "Private class self e\n");
        ASSERT_EQ(::symlink(QFile::encodeName(outside + "/secret.html").constData(),
                            QFile::encodeName(root + "/link.html").constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/linkdir").constData()),
                  0);
        // A name Qt can't spell is left out by both.
        const QByteArray odd = QFile::encodeName(root) + "/odd\xff.html";
        // Opened by its raw bytes, since a QString path can't carry the lone 0xff.
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "Private\n", 8), 8);
        ::close(fd);
        // Many files, so the workers fill their window, from a fixed seed.
        QRandomGenerator rng(20261217);
        const QList<QByteArray> words{"the", "Private", "isPrivate", "class", "self", "e", "caf\xc3\xa9",
                                      "\xc3\x89t\xc3\xa9", "stra\xc3\x9f" "e", "\xe2\x84\xaa", "x.c", "(a+b)",
                                      "\r\n", "\n", "\r", "\xe2\x80\xa8"};
        for (int i = 0; i < 300; ++i) {
            QByteArray bytes;
            // The upper bound is exclusive: every fiftieth file gets up to 3999 words, the others
            // up to 199. At least one word keeps bytes from being empty, which the random insert
            // position below relies on.
            const int count = rng.bounded(1, i % 50 == 0 ? 4000 : 200);
            for (int w = 0; w < count; ++w) bytes += words[rng.bounded(int(words.size()))] + ' ';
            // Characters Latin-1 lacks, such as U+212A and U+2028, become "?" here, while "é"
            // becomes the single byte e9.
            if (i % 7 == 0) bytes = QString::fromUtf8(bytes).toLatin1(); // not UTF-8 any more
            if (i % 11 == 0) bytes.insert(rng.bounded(int(bytes.size())), '\xfe');
            // File 12 becomes gen/d3/f012.html. The padding makes byte order and number order
            // agree within a folder.
            put(QString("gen/d%1/f%2.html").arg(i % 9).arg(i, 3, 10, QChar('0')), bytes);
        }
        // Case folding: characters outside ASCII that fold to ASCII letters.
        put("folds.html", "STRASSE stra\xc3\x9f" "e Stra\xc3\x9f" "e \xef\xac\x81" "ne FINE \xc5\xbf" "elf KELVIN "
                          "\xe2\x84\xaa" "elvin \xc4\xb0" "stanbul private\n");
        put("folds-latin1.txt", "Stra\xdf" "e STRASSE self\n");
        // Line breaks of every kind, in UTF-8 and (NEL) in Latin-1.
        put("breaks.html", "self\xc2\x85" "Private\xe2\x80\xa8" "self x\xe2\x80\xa9" "Private\r\nlast self\rend self");
        put("breaks-latin1.txt", "caf\xe9 self\x85private self\rself\r\nPrivate\xdf");
        put("cr-only.txt", "a self\rb self\rc Private\r");
        // Where the first NUL stops a file from being read.
        put("nul-999.txt", QByteArray(999, 'x') + '\0' + "Private self");
        put("nul-1000.txt", QByteArray(1000, 'x') + '\0' + "Private self");
        // Bytes that are not UTF-8 (so the file is Latin-1), and some that are.
        put("overlong.txt", "\xc0\xaf self Private");
        // These bytes would spell U+D800, a surrogate, which UTF-8 doesn't allow; those in
        // beyond.txt would spell U+110000, past the last code point.
        put("surrogate.txt", "\xed\xa0\x80 self Private");
        put("beyond.txt", "\xf4\x90\x80\x80 self Private");
        put("cut-off.txt", "self Private \xe2\x82");
        // U+FFFF is a noncharacter but well-formed UTF-8, so this file must not fall back to
        // Latin-1.
        put("noncharacter.txt", "\xef\xbf\xbf self Private");
        // The emoji is four bytes but two QString units, so the first "self" is at location 3 and
        // byte 5. Byte offsets can't be passed on as match locations.
        put("astral.txt", "\xf0\x9f\x98\x80 self \xf0\x9f\x98\x80 Private \xf0\x9f\x98\x80" "e");
        // Whole words beside characters outside ASCII, marks and joiners.
        put("word-edges.txt", "self_ _self \xc3\xa9self self\xc3\xa9 self2 2self self\xcc\x81 self\xe2\x80\x8dx (self) self");
        // A long line: excerpts cut around matches near its start, middle and end.
        QByteArray longLine;
        for (int i = 0; i < 120; ++i) longLine += "\xf0\x9f\x98\x80 ab ";
        longLine = "self " + longLine + " Private self " + longLine + " self";
        // The cut at 500 bytes falls between characters: 5 for "self ", 61 groups of 8, then 7 for
        // an emoji and " ab". A cut inside an emoji would turn the whole file to Latin-1.
        put("long-line.html", longLine + "\n" + longLine.left(500) + " self\n");
        // More matches than are kept, over many lines.
        QByteArray many;
        // Gives 600 "self" and 1400 "e", both over the cap of 500, but 200 "Private", which stays
        // under it.
        for (int i = 0; i < 600; ++i) many += (i % 3 ? "self e\n" : "Private self e \r\n");
        put("many.txt", many);
        // Differs from the text on disk, so reading the file in place of the tab gives other
        // matches.
        openTexts[root + "/open-tab.html"] = "Private class in the tab, self, \u00c9t\u00e9";
    }

    QString root, outside;
    TRVOpenTabTexts openTexts;
};

} // namespace

TEST_F(ProjectSearchParallelTest, givesWhatAOneFileAtATimeWalkGives) {
    struct Query {
        QString text;
        // In the order of makeExpression's arguments; the rows below are filled by position.
        bool isRegex, wholeWord, caseSensitive;
    };
    const Query queries[] = {
        {"Private", false, false, true},    {"private", false, false, false}, {"class", false, true, true},
        {"SELF", false, true, false},       {"\u00c9", false, false, false},  {"\u00e9", false, false, true},
        {"caf\u00e9", false, false, true},  {"STRASSE", false, false, false}, {"k", false, false, false},
        {"FI", false, false, false},        {"i", false, false, false},       {"x.c", false, false, true},
        {"(a+b)", false, false, false},     {"e", false, false, true},        {"\\w+Private\\b", true, false, true},
        {"\\r$", true, false, true},        {"x*", true, false, false},       {"no such text", false, false, true},
        {"Priv(ate)?", true, false, true},  {"[Pp]rivate", true, true, true}, {"sel?f|caf", true, false, true},
        {"(?i)private", true, false, true}, {"x\\.c+", true, false, false},    {"[^a]\\]K", true, false, false},
        {"Stra\u00dfe", true, false, true}, {"\\bst\\w+", true, false, false},  {"Privates?", true, false, true},
        // Literals on the bytes: case folding, whole words, line breaks in the query.
        {"self", false, false, true},       {"self", false, true, true},      {"SELF", false, true, false},
        {"ss", false, false, false},        {"strasse", false, false, false}, {"s", false, false, false},
        {"fi", false, false, false},        {"kelvin", false, true, false},   {"PRIVATE", false, false, false},
        {"\u00e9self", false, false, true}, {"self2", false, true, true},     {"(self)", false, true, true},
        {"\r\nP", false, false, true},      {"\U0001F600 ab", false, false, true}, {"ab \U0001F600", false, true, true},
        {"I", false, false, false},         {"e", false, false, false},
        // Expressions that keep within lines, found on the lines that hold their run of text.
        {"[a-z]+ivate", true, false, true}, {"s.lf", true, false, true},      {"\\bse\\w*", true, false, true},
        {"(?:self)+", true, false, true},   {"Pr[i]vate\\b", true, false, true}, {"\\Sself", true, false, true},
        {"PRIVATE\\b", true, false, false}, {"x{2,}P", true, false, true},   {"self\\b", true, true, false},
        {"STRA\u00dfE", true, false, false}, {"ab [^x]", true, false, true}, {"e\\s+P", true, false, true},
        {"sel[f-h]", true, false, true},     {"^self", true, false, true},     {"self$", true, false, true},
    };
    for (const Query &q : queries) {
        SCOPED_TRACE(q.text.toStdString());
        std::optional<Regex> expression =
            TRVProjectSearch::makeExpression(q.text, q.isRegex, q.wholeWord, q.caseSensitive);
        ASSERT_TRUE(expression.has_value());
        QList<Found> expected;
        qint64 expectedScanned = 0;
        referenceWalk(QFile::encodeName(root), {}, *expression, openTexts, &expected, &expectedScanned);
        QList<Found> got;
        QSet<QUuid> ids;
        qsizetype matchCount = 0;
        qint64 lastScanned = 0;
        // The callback changes got, ids and the counters without a lock, so it relies on being
        // called one file at a time and not after scanRoot returns.
        const qint64 scanned = TRVProjectSearch::scanRoot(
            {"root", root, {}, true}, false, *expression, openTexts, 0, [&](TRVProjectFileHits hits, qint64 n) {
                // Each file handed over is itself counted, so the number has to rise with every
                // call, starting from at least 1.
                EXPECT_GT(n, lastScanned);
                lastScanned = n;
                for (const TRVProjectMatch &m : hits.matches) {
                    EXPECT_EQ(m.id.version(), QUuid::Random);
                    EXPECT_EQ(m.id.variant(), QUuid::DCE);
                    ids.insert(m.id);
                }
                matchCount += hits.matches.size();
                got.append(found(hits));
            });
        // The expected count doesn't depend on the query: "no such text" must report as many files
        // as "e", even where the raw bytes alone rule a file out.
        EXPECT_EQ(scanned, expectedScanned);
        // Compares order as well as content, so the files must arrive in walk order whichever
        // worker finishes first.
        EXPECT_TRUE(got == expected) << firstDifference(got, expected);
        // The set drops duplicates, so equal sizes mean no id was used twice in the run, across
        // files too.
        EXPECT_EQ(ids.size(), matchCount);
        // The cap and the hostile files are really in play.
        if (q.text == "e" || q.text == "self") {
            EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Found &f) { return f.matches.size() == 500; }));
        }
    }
    // A cancelled walk hands nothing over.
    std::atomic_bool cancel{true};
    // "e" occurs in many of the files, so a count of zero comes from the cancel flag and not from
    // a lack of matches.
    std::optional<Regex> any = TRVProjectSearch::makeExpression("e", false, false, true);
    int delivered = 0;
    TRVProjectSearch::scanRoot({"root", root, {}, true}, false, *any, openTexts, 0,
                               [&](TRVProjectFileHits, qint64) { ++delivered; }, &cancel);
    EXPECT_EQ(delivered, 0);
}

TEST_F(ProjectSearchParallelTest, replaceSkipsOnlyFilesWithoutMatches) {
    // Latin-1 and UTF-8 spellings of the same word are both replaced.
    const TRVReplaceOutcome outcome =
        TRVProjectSearch::performReplace(root, {}, "caf\u00e9", "bar", false, false, true);
    EXPECT_TRUE(outcome.writeErrors.isEmpty());
    // The search is case-sensitive, so "CAF\xc9" stays, and the other accented letters are still
    // single bytes: the file was written back as Latin-1.
    EXPECT_EQ(readFile(root + "/latin1.txt"), QByteArray("bar \xc9t\xe9 Stra\xdf" "e CAF\xc9 private\n"));
    // Read as Latin-1 because of the stray \xff, this file holds no "café" and must keep its
    // bytes.
    EXPECT_EQ(readFile(root + "/mixed.js"), QByteArray("caf\xc3\xa9 and a stray \xff byte, Private\n"));
    EXPECT_TRUE(readFile(root + "/utf8.html").contains("\xc3\xa9" "cole bar stra"));
    // latin1.txt, utf8.html and breaks-latin1.txt already make three; generated files that drew
    // the word add to them.
    EXPECT_GT(outcome.changedFiles, 2);
}
