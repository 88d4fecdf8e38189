// The project search engine on real folders: what it reads and leaves out,
// where its matches are, and what its replace pass writes.

#include "search/project_search.h"
#include "state/project_lifecycle.h"

#include "state/project_search_window.h"
#include "support/raw_files.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QRandomGenerator>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QChar kEllipsisChar(0x2026);

struct MatchCase {
    const char *what;
    QString query;
    bool isRegex;
    bool wholeWord;
    bool caseSensitive;
    QString text;
    QList<Regex::Range> expected; // none for an invalid pattern
    bool valid = true;
};

// The headless search, awaited.
std::optional<TRVHeadlessResult> headless(const TRVSearchWindow &window, const QString &query, TRVSearchScope scope,
                                          bool isRegex, bool isWholeWord, bool isCaseSensitive) {
    return runTask(TRVProjectSearch::runHeadless(window, query, scope, isRegex, isWholeWord, isCaseSensitive));
}

QList<Regex::Range> ranges(const QList<TRVProjectMatch> &matches) {
    QList<Regex::Range> out;
    for (const TRVProjectMatch &m : matches) out.append(m.range);
    return out;
}

// Writes bytes under a name given as raw bytes (which Qt may not be able to spell).
void writeRaw(const QByteArray &path, const QByteArray &bytes) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

class ProjectSearchTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        root = QDir(makeFolder("root")).canonicalPath();
    }
    QString at(const QString &relative) const { return root + "/" + relative; }

    // Every file a walk of `folder` reads, with its matches of `query`.
    QList<TRVProjectFileHits> scan(const QString &query, const TRVOpenTabTexts &open = {}, qint64 *scanned = nullptr,
                                   bool isRegex = false) {
        std::optional<Regex> expression = TRVProjectSearch::makeExpression(query, isRegex, false, false);
        EXPECT_TRUE(expression.has_value());
        QList<TRVProjectFileHits> hits;
        const qint64 count = TRVProjectSearch::scanRoot({"root", root, {}, true}, false, *expression, open, 0,
                                                        [&](TRVProjectFileHits h, qint64) { hits.append(h); });
        if (scanned) *scanned = count;
        return hits;
    }
    static QStringList displayPaths(const QList<TRVProjectFileHits> &hits) {
        QStringList out;
        for (const auto &h : hits) out.append(h.displayPath);
        return out;
    }
    // Every file under the folder, by its raw name, with its bytes.
    // Read by raw names, so names Qt can't spell are in it too.
    static QMap<QByteArray, QByteArray> snapshot(const QString &folder) { return rawFilesUnder(folder); }

    QString root;
};

} // namespace

TEST_F(ProjectSearchTest, patternOptionsDecideWhatMatches) {
    const MatchCase cases[] = {
        {"a literal dot is a dot", "a.c", false, false, false, "abc a.c", {{4, 3}}},
        {"a regex dot is any character", "a.c", true, false, false, "abc a.c", {{0, 3}, {4, 3}}},
        {"a regex dot stops at a line break", "a.c", true, false, false, "a\nc a\rc", {}},
        {"a lone parenthesis is literal text", "(", false, false, false, "f(x)", {{1, 1}}},
        {"a lone parenthesis is no regex", "(", true, false, false, "f(x)", {}, false},
        {"case is ignored by default", "div", false, false, false, "<DIV><div>", {{1, 3}, {6, 3}}},
        {"case counts when asked", "div", false, false, true, "<DIV><div>", {{6, 3}}},
        {"whole words only", "cat", false, true, false, "cat concat cats cat.", {{0, 3}, {16, 3}}},
        {"an alternation is one group", "a|b", true, true, false, "ab a b", {{3, 1}, {5, 1}}},
        {"anchors hold for the whole text", "^x", true, false, false, "x\nx", {{0, 1}}},
        {"empty matches are not recorded", "x*", true, false, false, "axxb", {{1, 2}}},
    };
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Regex> expression =
            TRVProjectSearch::makeExpression(c.query, c.isRegex, c.wholeWord, c.caseSensitive);
        ASSERT_EQ(expression.has_value(), c.valid);
        if (!expression) continue;
        EXPECT_EQ(ranges(TRVProjectSearch::collectMatches(*expression, c.text)), c.expected);
    }
}

TEST_F(ProjectSearchTest, linesColumnsAndExcerptsFollowTheLineBreaks) {
    std::optional<Regex> x = TRVProjectSearch::makeExpression("x", false, false, true);
    // CR LF counts one line; a lone CR none, though the excerpt is the CR-delimited line.
    QList<TRVProjectMatch> m = TRVProjectSearch::collectMatches(*x, "a\r\nb\r\ncx\r\n");
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].line, 3);
    EXPECT_EQ(m[0].column, 2);
    EXPECT_EQ(m[0].lineText, "cx");
    m = TRVProjectSearch::collectMatches(*x, "a\rbb\rcx\r");
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].line, 1);
    EXPECT_EQ(m[0].column, 2);
    EXPECT_EQ(m[0].lineText, "cx");
    m = TRVProjectSearch::collectMatches(*x, QString("ax") + QChar(0x2028) + "x\nx");
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(m[1].lineText, "x");
    EXPECT_EQ(m[2].line, 2);

    struct Excerpt {
        qsizetype lineLength, at, length;
        qsizetype textLength, inLineAt, inLineLength;
        bool leading, trailing;
    };
    const Excerpt excerpts[] = {
        {150, 20, 5, 150, 20, 5, false, false},
        {1000, 500, 5, 202, 41, 5, true, true},
        {300, 10, 195, 201, 10, 190, false, true},
        {300, 290, 5, 201, 191, 5, true, false},
    };
    for (const Excerpt &e : excerpts) {
        SCOPED_TRACE(e.lineLength * 10000 + e.at);
        QString line;
        for (qsizetype i = 0; i < e.lineLength; ++i) line.append(QChar(char16_t(u'a' + i % 26)));
        const auto [text, inLine] = TRVProjectSearch::lineExcerpt(line, e.at, e.length);
        EXPECT_EQ(text.size(), e.textLength);
        EXPECT_EQ(inLine, (Regex::Range{e.inLineAt, e.inLineLength}));
        EXPECT_EQ(text.startsWith(kEllipsisChar), e.leading);
        EXPECT_EQ(text.endsWith(kEllipsisChar), e.trailing);
        // The match's text is where the range says.
        EXPECT_EQ(text.mid(inLine.location, inLine.length), line.mid(e.at, inLine.length));
    }

    // At most 500 matches per file, the first ones in text order.
    QString many;
    for (int i = 0; i < 600; ++i) many += QStringLiteral("x\n");
    m = TRVProjectSearch::collectMatches(*x, many);
    ASSERT_EQ(m.size(), 500);
    EXPECT_EQ(m.last().line, 500);
    EXPECT_EQ(m.last().range.location, 998);
}

TEST_F(ProjectSearchTest, theWalkReadsTextFilesOnly_andOpenTabsInPlaceOfTheirFiles) {
    const QByteArray hit = "needle";
    for (const char *name : {"index.html", "build", "logo.svg", "deep/er/page.html", "notes.txt ", "sub dir /a b.css"})
        writeFile(at(name), hit);
    for (const char *name : {"node_modules/x.js", "a/build/x.js", "a/b/Pods/x.js", "dist/x.js", "photo.PNG",
                             "archive.zip", ".hidden.html", ".git/config"})
        writeFile(at(name), hit);
    // A NUL in the first 1000 bytes hides a file; later it doesn't.
    writeFile(at("nul-early.txt"), QByteArray("ab\0cd", 5) + hit);
    writeFile(at("nul-late.txt"), QByteArray(1000, 'a') + QByteArray(1, '\0') + hit);
    // Latin-1 bytes are searched as Latin-1.
    writeFile(at("latin.txt"), "caf\xe9 needle");
    // A link is never followed, to a file or a folder.
    ASSERT_EQ(::symlink(QFile::encodeName(at("index.html")).constData(), QFile::encodeName(at("link.html")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(at("deep")).constData(), QFile::encodeName(at("linked")).constData()), 0);
    // A name that isn't UTF-8 can't be named by a path: left out.
    writeRaw(QFile::encodeName(root) + "/raw\xff.txt", hit);
    // Over 20,000,000 bytes: never read, even when open in a tab.
    {
        QFile big(at("big.txt"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(30'000'000));
    }
    writeFile(at("open.html"), "nothing here");
    writeFile(at("saved-only.html"), hit);

    const TRVOpenTabTexts open{{at("open.html"), "unsaved needle needle"},
                               {at("saved-only.html"), "edited away"},
                               {at("big.txt"), "needle"},
                               {at(".hidden-open.html"), "needle"},
                               {QDir(makeFolder("elsewhere")).canonicalPath() + "/x.html", "needle"},
                               {at("image.png"), "needle as text"}};
    writeFile(at("image.png"), "\x89PNG");
    qint64 scanned = 0;
    const QList<TRVProjectFileHits> hits = scan("needle", open, &scanned);
    QStringList found = displayPaths(hits);
    found.sort();
    EXPECT_EQ(found, QStringList({"build", "deep/er/page.html", "image.png", "index.html", "latin.txt", "logo.svg",
                                  "notes.txt ", "nul-late.txt", "open.html", "sub dir /a b.css"}));
    // Every file whose text was read counts: the hits, saved-only.html and open.html's neighbours.
    EXPECT_EQ(scanned, 11);
    for (const TRVProjectFileHits &h : hits) {
        SCOPED_TRACE(h.path.toStdString());
        EXPECT_EQ(h.path, at(h.displayPath));
        EXPECT_EQ(h.id, h.path);
        EXPECT_EQ(h.name, QFileInfo(h.path).fileName());
        EXPECT_TRUE(h.isCurrentProject);
        EXPECT_EQ(h.projectName, "root");
        EXPECT_EQ(h.matches.size(), h.displayPath == "open.html" ? 2 : 1);
    }
    const auto latin = std::find_if(hits.begin(), hits.end(), [](const auto &h) { return h.name == "latin.txt"; });
    ASSERT_NE(latin, hits.end());
    EXPECT_EQ(latin->matches[0].lineText, QString::fromUtf8("café needle"));
    // Qt can't spell the name to remove it with the test's folder.
    ::unlink((QFile::encodeName(root) + "/raw\xff.txt").constData());
}

TEST_F(ProjectSearchTest, headlessSearchNamesItsRootsAndSearchesLinkedProjects) {
    auto state = AppState::create();
    const QString own = QDir(makeProject("Own")).canonicalPath();
    const QString shop = QDir(makeProject("Shop")).canonicalPath();
    const QString blog = QDir(makeProject("Blog")).canonicalPath();
    const QString gone = makeProject("Gone");
    for (const QString &p : {shop, blog, gone}) state->projects().add(url(p));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    state->lifecycle().openLocalFolder(url(own));
    ASSERT_TRUE(state->activeProjectID().has_value());
    // The window's own bookmark renamed: the headless search goes by that name.
    // A second bookmark of Shop's folder adds no root.
    QList<ProjectBookmark> bookmarks = state->projects().projects();
    ProjectBookmark again = bookmarks.first();
    ASSERT_EQ(again.name, "Shop");
    again.id = QUuid::createUuid();
    again.name = "Shop again";
    bookmarks.append(again);
    for (ProjectBookmark &b : bookmarks)
        if (b.id == *state->activeProjectID()) b.name = "My Site";
    state->projects().setProjects(bookmarks);

    const QList<TRVSearchRoot> roots = TRVProjectSearch::projectSearchRoots(state->searchWindow());
    ASSERT_EQ(roots.size(), 3);
    EXPECT_EQ(roots[0], (TRVSearchRoot{"My Site", own, "", true}));
    EXPECT_EQ(roots[1].name, "Shop");
    EXPECT_EQ(roots[1].path, shop);
    EXPECT_FALSE(roots[1].isCurrent);
    EXPECT_TRUE(roots[1].key.startsWith("p:"));
    EXPECT_EQ(roots[1].key.size(), 38);
    EXPECT_EQ(roots[1].key, roots[1].key.toUpper().replace("P:", "p:"));
    EXPECT_EQ(roots[2].name, "Blog");

    auto all = headless(state->searchWindow(), "body", TRVSearchScope::allProjects, false, false, false);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(displayPaths(all->files), QStringList({"My Site/css/site.css", "Shop/css/site.css", "Blog/css/site.css"}));
    EXPECT_EQ(all->scanned, 6);
    EXPECT_EQ(all->files[1].projectKey, roots[1].key);

    auto current = headless(state->searchWindow(), "BODY", TRVSearchScope::currentProject, false, false, false);
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(displayPaths(current->files), QStringList({"css/site.css"}));
    EXPECT_EQ(current->files[0].projectName, "My Site");
    EXPECT_EQ(current->scanned, 2);
    // An unsaved edit is what is searched.
    state->tabs().setOpenTabText(own + "/index.html", "x"); // no tab: nothing happens
    openTab(*state, own + "/index.html");
    state->tabs().setOpenTabText(own + "/index.html", "<p>body</p>");
    ASSERT_TRUE(state->tabs().openFiles().at(0).isModified());
    current = headless(state->searchWindow(), "body", TRVSearchScope::currentProject, false, false, false);
    EXPECT_EQ(displayPaths(current->files), QStringList({"css/site.css", "index.html"}));

    // Nothing to match: an empty list with the files read; a bad pattern: no result.
    current = headless(state->searchWindow(), "zzz", TRVSearchScope::currentProject, false, false, false);
    ASSERT_TRUE(current.has_value());
    EXPECT_TRUE(current->files.isEmpty());
    EXPECT_EQ(current->scanned, 2);
    EXPECT_FALSE(headless(state->searchWindow(), "(", TRVSearchScope::allProjects, true, false, false));

    // Without a folder: the linked projects only, none of them current.
    auto bare = AppState::create();
    bare->setActiveProjectID(state->activeProjectID());
    const QList<TRVSearchRoot> linkedOnly = TRVProjectSearch::projectSearchRoots(bare->searchWindow());
    ASSERT_EQ(linkedOnly.size(), 2);
    EXPECT_FALSE(linkedOnly[0].isCurrent);
    auto none = headless(bare->searchWindow(), "body", TRVSearchScope::currentProject, false, false, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->files.isEmpty());
    EXPECT_EQ(none->scanned, 0);
}

// A site's vendor (and other non-tool) folders are part of it: searched and
// replaced like any other; only the build and dependency folders are left out.
TEST_F(ProjectSearchTest, vendorFoldersAreSearchedAndReplaced_theSkippedFoldersAreNot) {
    const char *searched[] = {"index.html", "vendor/lib/site.js", "lib/vendor/x.css", "Vendor/a.js", "Build/b.js",
                              "builds/c.js", "ios/Podfile/d.txt"};
    const char *skipped[] = {"node_modules/a.js", ".build/a.js",  "DerivedData/a.js", "dist/a.js", "build/a.js",
                             ".next/a.js",        ".cache/a.js", ".svn/a.js",        ".hg/a.js",  "x/Pods/a.js"};
    for (const char *name : searched) writeFile(at(name), "Harbour");
    for (const char *name : skipped) writeFile(at(name), "Harbour");

    qint64 scanned = 0;
    QStringList found = displayPaths(scan("harbour", {}, &scanned));
    found.sort();
    QStringList expected;
    for (const char *name : searched) expected.append(name);
    expected.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(scanned, qint64(std::size(searched)));

    const TRVReplaceOutcome outcome = TRVProjectSearch::performReplace(root, {}, "Harbour", "Port", false, false, true);
    EXPECT_EQ(outcome.replacedMatches, qint64(std::size(searched)));
    EXPECT_EQ(outcome.changedFiles, qint64(std::size(searched)));
    for (const char *name : searched) EXPECT_EQ(readFile(at(name)), "Port") << name;
    for (const char *name : skipped) EXPECT_EQ(readFile(at(name)), "Harbour") << name;
}

TEST_F(ProjectSearchTest, replaceRewritesClosedFiles_andHandsBackOpenTabs) {
    writeFile(at("a.html"), "<div>a.b axb a.bc</div>");
    writeFile(at("b.html"), "<DIV>$1</DIV>");
    writeFile(at("open.html"), "<div>on disk</div>");
    writeFile(at("latin.txt"), "div caf\xe9\r\n");
    writeFile(at("latin-wide.txt"), "wide \xe9");
    writeFile(at("skip/.hidden"), "div");
    writeFile(at("node_modules/x.html"), "div");
    writeFile(at("logo.png"), "div");
    writeFile(at("early-nul.txt"), QByteArray("div\0", 4));
    ASSERT_EQ(::chmod(QFile::encodeName(at("a.html")).constData(), 0640), 0);
    const auto before = snapshot(root);

    const TRVOpenTabTexts open{{at("open.html"), "<div>unsaved</div> div"}};
    TRVReplaceOutcome outcome =
        TRVProjectSearch::performReplace(root, open, "div", "section", false, false, false);
    EXPECT_EQ(outcome.replacedMatches, 2 + 2 + 3 + 1);
    EXPECT_EQ(outcome.changedFiles, 4);
    EXPECT_TRUE(outcome.writeErrors.isEmpty());
    ASSERT_EQ(outcome.openChanges.size(), 1);
    EXPECT_EQ(outcome.openChanges[0],
              (TRVReplaceOutcome::OpenChange{at("open.html"), "<section>unsaved</section> section", 3}));
    EXPECT_EQ(readFile(at("open.html")), "<div>on disk</div>");
    EXPECT_EQ(readFile(at("a.html")), "<section>a.b axb a.bc</section>");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(at("a.html")).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(at("b.html")), "<section>$1</section>");
    // A Latin-1 file stays Latin-1, its line ends untouched.
    EXPECT_EQ(readFile(at("latin.txt")), "section caf\xe9\r\n");
    for (const char *untouched : {"skip/.hidden", "node_modules/x.html", "logo.png", "early-nul.txt"})
        EXPECT_EQ(readFile(at(untouched)), before.value(QFile::encodeName(at(untouched)))) << untouched;

    // Literal "$1" is two characters; in regex mode it is the group. Whole words only.
    outcome = TRVProjectSearch::performReplace(root, {}, "a.b", "$1", false, true, false);
    EXPECT_EQ(outcome.replacedMatches, 1);
    EXPECT_EQ(readFile(at("a.html")), "<section>$1 axb a.bc</section>");
    outcome = TRVProjectSearch::performReplace(root, {}, "<(section)>", "[$1]", true, false, true);
    EXPECT_EQ(outcome.replacedMatches, 2);
    EXPECT_EQ(readFile(at("b.html")), "[section]$1</section>");
    // A character Latin-1 can't hold leaves the file as it was.
    outcome = TRVProjectSearch::performReplace(root, {}, "wide \xc3\xa9", QString::fromUtf8("\u2603"), false, false, false);
    EXPECT_EQ(readFile(at("latin-wide.txt")), "wide \xe9");
    EXPECT_EQ(outcome.writeErrors, QStringList({"latin-wide.txt"}));
    // The same text still rewrites and counts; nothing anywhere: the zero outcome.
    outcome = TRVProjectSearch::performReplace(root, {}, "axb", "axb", false, false, true);
    EXPECT_EQ(outcome.changedFiles, 1);
    outcome = TRVProjectSearch::performReplace(root, {}, "zzz", "y", false, false, false);
    EXPECT_EQ(TRVProjectSearch::replaceSummary(outcome.replacedMatches, outcome.changedFiles, outcome.writeErrors),
              "No matches to replace");
    outcome = TRVProjectSearch::performReplace(root, {}, "(", "y", true, false, false);
    EXPECT_EQ(outcome.replacedMatches, 0);
    // A pattern that can match empty text replaces every empty match too; the
    // folder may be spelled with a trailing slash.
    writeFile(at("q/x.txt"), "ab");
    outcome = TRVProjectSearch::performReplace(at("q/"), {}, "q*", "-", true, false, false);
    EXPECT_EQ(outcome.replacedMatches, 3);
    EXPECT_EQ(readFile(at("q/x.txt")), "-a-b-");
}

// Only what was written counts.
TEST_F(ProjectSearchTest, aReadOnlyFileIsLeftAlone_listed_andNotCounted) {
    writeFile(at("css/locked.css"), "x x");
    writeFile(at("ok.css"), "x x x");
    ASSERT_EQ(::chmod(QFile::encodeName(at("css/locked.css")).constData(), 0444), 0);
    const TRVReplaceOutcome outcome = TRVProjectSearch::performReplace(root, {}, "x", "y", false, false, false);
    EXPECT_EQ(outcome.replacedMatches, 3);
    EXPECT_EQ(outcome.changedFiles, 1);
    EXPECT_EQ(outcome.writeErrors, QStringList({"css/locked.css"}));
    EXPECT_EQ(readFile(at("css/locked.css")), "x x");
    EXPECT_EQ(readFile(at("ok.css")), "y y y");
    EXPECT_EQ(TRVProjectSearch::replaceSummary(outcome.replacedMatches, outcome.changedFiles, outcome.writeErrors),
              QString::fromUtf8("Replaced 3 matches in 1 file · 1 file could not be written"));
    EXPECT_EQ(TRVProjectSearch::replaceSummary(12, 3, {"a"}),
              QString::fromUtf8("Replaced 12 matches in 3 files · 1 file could not be written"));
    EXPECT_EQ(TRVProjectSearch::replaceSummary(1, 1, {}), "Replaced 1 match in 1 file");
    EXPECT_EQ(TRVProjectSearch::replaceSummary(0, 0, {}), "No matches to replace");
    // Matches in files that could not be written are not "no matches".
    EXPECT_EQ(TRVProjectSearch::replaceSummary(0, 0, {"a", "b"}),
              QString::fromUtf8("Replaced 0 matches in 0 files · 2 files could not be written"));
}

// Replacing a token by a marker and the marker back gives every file its
// bytes again, whatever the names and bytes: nothing is lost or added.
TEST_F(ProjectSearchTest, fuzz_replaceThenReplaceBackKeepsEveryByte) {
    const QList<QByteArray> pieces = {"cat", "Cat", "CAT", "c", "at", " ", "\n", "\r\n", "\r", "\xff", "\xfe",
                                      "\xc3\xa9", "\xe2\x80\xa8", "\xef\xbb\xbf", "\xe9", "\t", "<p>", "ca", "t",
                                      "\xf0\x9f\x98\x80", "\xc2\x85", "$1", "\\"};
    const QList<QByteArray> names = {"a.html", "b.css ", " lead.txt", "sub/c.js", "sub dir /d.htm", "e",
                                     "deep/er/f.txt", "g.PNG", "h\xff.txt", ".hidden", "build/i.txt"};
    for (const quint32 seed : {11u, 12u, 13u, 14u, 15u, 16u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        const QString folder = QDir(makeFolder(QStringLiteral("fuzz-%1").arg(seed))).canonicalPath();
        for (const QByteArray &name : names) {
            QByteArray bytes;
            const int count = random.bounded(400);
            for (int i = 0; i < count; ++i) bytes += pieces[random.bounded(int(pieces.size()))];
            if (random.bounded(8) == 0) bytes.insert(random.bounded(int(bytes.size()) + 1), '\0');
            const QByteArray path = QFile::encodeName(folder) + "/" + name;
            QDir().mkpath(QFileInfo(QFile::decodeName(path)).path());
            writeRaw(path, bytes);
        }
        const auto before = snapshot(folder);
        TRVReplaceOutcome forward = TRVProjectSearch::performReplace(folder, {}, "cat", "~~", false, false, true);
        EXPECT_GT(forward.replacedMatches, 0);
        EXPECT_NE(snapshot(folder), before);
        TRVReplaceOutcome back = TRVProjectSearch::performReplace(folder, {}, "~~", "cat", false, false, true);
        EXPECT_TRUE(forward.writeErrors.isEmpty());
        EXPECT_EQ(forward.replacedMatches, back.replacedMatches);
        EXPECT_EQ(snapshot(folder), before);
        // The same through groups of a regular expression.
        forward = TRVProjectSearch::performReplace(folder, {}, "(c)a(t)", "~$2~$1~", true, false, true);
        back = TRVProjectSearch::performReplace(folder, {}, "~(t)~(c)~", "$2a$1", true, false, true);
        EXPECT_EQ(forward.replacedMatches, back.replacedMatches);
        EXPECT_EQ(snapshot(folder), before);
        ::unlink((QFile::encodeName(folder) + "/h\xff.txt").constData());
    }
}

TEST_F(ProjectSearchTest, openingAMatchSelectsItsTabOrOpensTheFile_thenTheRange) {
    writeFile(at("a b.html "), "one two");
    writeFile(at("b.html"), "x");
    auto state = AppState::create();
    state->lifecycle().openLocalFolder(url(root));
    std::vector<std::pair<qsizetype, qsizetype>> selected;
    QObject::connect(state.get(), &AppState::editorRangeRequested,
                     [&](qsizetype location, qsizetype length) { selected.emplace_back(location, length); });

    state->searchWindow().openSearchMatch(at("a b.html "), 4, 3);
    EXPECT_EQ(tabNames(*state), QStringList({"a b.html "}));
    EXPECT_EQ(selectedName(*state), "a b.html ");
    ASSERT_TRUE(waitUntil([&] { return selected.size() == 1; }));
    EXPECT_EQ(selected[0], std::make_pair(qsizetype(4), qsizetype(3)));

    // A file already open is selected, not opened again.
    openTab(*state, at("b.html"));
    EXPECT_EQ(selectedName(*state), "b.html");
    state->searchWindow().openSearchMatch(at("a b.html "), 0, 3);
    EXPECT_EQ(tabNames(*state), QStringList({"a b.html ", "b.html"}));
    EXPECT_EQ(selectedName(*state), "a b.html ");
    ASSERT_TRUE(waitUntil([&] { return selected.size() == 2; }));
    EXPECT_EQ(selected[1], std::make_pair(qsizetype(0), qsizetype(3)));

    // A file the editor can't show as text opens as its placeholder.
    writeFile(at("late-nul.txt"), QByteArray(2000, 'a') + QByteArray(1, '\0') + "x");
    state->searchWindow().openSearchMatch(at("late-nul.txt"), 2001, 1);
    EXPECT_EQ(selectedName(*state), "late-nul.txt");
    EXPECT_EQ(state->tabs().openFiles().last().kind, TRVFileKind::binary);
    ASSERT_TRUE(waitUntil([&] { return selected.size() == 3; }));
    state->tabs().closeFile(state->tabs().openFiles().last().id);

    // A file that is gone: the error text, and nothing opened or selected.
    state->searchWindow().openSearchMatch(at("gone.html"), 0, 1);
    EXPECT_EQ(state->status().errorMessage(), "Couldn't open gone.html.");
    EXPECT_EQ(tabNames(*state), QStringList({"a b.html ", "b.html"}));
    // The match chosen next is the next range selected: the gone file asked for none before it.
    state->searchWindow().openSearchMatch(at("b.html"), 1, 0);
    ASSERT_TRUE(waitUntil([&] { return selected.size() >= 4; }));
    EXPECT_EQ(selected[3], std::make_pair(qsizetype(1), qsizetype(0)));
}

// A pattern that takes too long on a file leaves that file as it was, says
// so, and the others are still replaced.
TEST_F(ProjectSearchTest, aReplacementThatRunsOutOfTimeLeavesItsFileAlone) {
    const QByteArray slow = QByteArray(40, 'a') + "!";
    writeFile(at("slow.txt"), slow);
    writeFile(at("quick.txt"), "aab");
    const TRVReplaceOutcome outcome = TRVProjectSearch::performReplace(root, {}, "(a+)+b", "x", true, false, true);
    EXPECT_EQ(readFile(at("slow.txt")), slow);
    EXPECT_EQ(readFile(at("quick.txt")), "x");
    EXPECT_EQ(outcome.writeErrors, QStringList({"slow.txt"}));
    EXPECT_EQ(outcome.writeErrorReasons, QStringList({"the search took too long"}));
    EXPECT_EQ(outcome.replacedMatches, 1);
}
