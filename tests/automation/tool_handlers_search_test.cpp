// The project search tools over 127.0.0.1, on real project folders: what
// find.inProject answers and bounds, what find.replaceInProject writes, and
// what both refuse.

#include "tool_call_fixture.h"

#include "support/tab_records.h"
#include "workspace/tabs.h"

#include <sys/stat.h>

namespace {

using SearchToolsTest = ProjectWindowToolTest;

// Keeps the order of the answer's "files" array, so a comparison with a QStringList checks which
// files are listed and also their order. An answer without "files" gives an empty list.
QStringList searchDisplayPaths(const QJsonObject &answer) {
    QStringList paths;
    for (const QJsonValue &file : answer.value("files").toArray()) paths.append(file.toObject().value("displayPath").toString());
    return paths;
}

} // namespace

// Seeds two files that match and two that must not be scanned, then narrows the same query through
// each limit and option. The later numbers all derive from this seed: 30 hits in many.html and 2
// in css/other.css.
TEST_F(SearchToolsTest, findAnswersBoundedHitsWithTheWholeCounts) {
    QByteArray thirty;
    // The lines end in CRLF, yet the hit compared below has the text "<p>Hello 3</p>": a listed
    // line comes without its line ending.
    for (int i = 1; i <= 30; ++i) thirty += "<p>Hello " + QByteArray::number(i) + "</p>\r\n";
    writeFile(at("many.html"), thirty);
    writeFile(at("css/other.css"), "/* hello */ .hello {}");
    writeFile(at("node_modules/x.js"), "hello");
    writeFile(at("logo.png"), "hello");

    ToolAnswer a = call("find.inProject", {{"query", "hello"}});
    ASSERT_TRUE(a.ok()) << a;
    QJsonObject r = a.object();
    EXPECT_EQ(r.value("query"), "hello");
    EXPECT_EQ(r.value("scope"), "currentProject");
    EXPECT_EQ(r.value("filesScanned").toInteger(), 4); // index.html, css/site.css, css/other.css, many.html
    EXPECT_EQ(r.value("filesWithMatches").toInteger(), 2);
    // 30 from many.html plus 2 from css/other.css, whose comment and selector both hold the word.
    // The query is lower case, so the default search ignores case.
    EXPECT_EQ(r.value("totalMatches").toInteger(), 32);
    // No limit was passed: the default lists 20 matches per file, and many.html has 30.
    EXPECT_EQ(r.value("truncated"), true);
    EXPECT_EQ(searchDisplayPaths(r), QStringList({"css/other.css", "many.html"}));
    const QJsonObject many = r.value("files").toArray().at(1).toObject();
    EXPECT_EQ(many.value("path"), at("many.html"));
    EXPECT_EQ(many.value("name"), "many.html");
    EXPECT_EQ(many.value("project"), "site");
    EXPECT_EQ(many.value("isCurrentProject"), true);
    EXPECT_EQ(many.value("matchCount").toInteger(), 30);
    const QJsonArray listed = many.value("matches").toArray();
    ASSERT_EQ(listed.size(), 20);
    EXPECT_EQ(listed.at(2).toObject(), QJsonObject({{"line", 3}, {"column", 4}, {"text", "<p>Hello 3</p>"}}));

    // One file listed of two; counts still whole. A decimal text is a number.
    a = call("find.inProject", {{"query", "hello"}, {"maxFiles", "1"}, {"maxMatchesPerFile", 50}});
    ASSERT_TRUE(a.ok()) << a;
    r = a.object();
    // Both hits of css/other.css fit under the limit of 50, so "truncated" is true here only
    // because many.html was left out.
    EXPECT_EQ(searchDisplayPaths(r), QStringList({"css/other.css"}));
    EXPECT_EQ(r.value("filesWithMatches").toInteger(), 2);
    EXPECT_EQ(r.value("truncated"), true);
    // 30 is exactly the number of hits in many.html. Reaching a limit is not a cut; only leaving
    // something out is.
    a = call("find.inProject", {{"query", "hello"}, {"maxMatchesPerFile", 30}});
    EXPECT_EQ(a.object().value("truncated"), false) << a;

    // Options: case, whole words, literal and regular expressions.
    a = call("find.inProject", {{"query", "Hello"}, {"caseSensitive", true}});
    // The two lower-case hits in css/other.css drop out: 32 - 2 = 30.
    EXPECT_EQ(a.object().value("totalMatches").toInteger(), 30) << a;
    a = call("find.inProject", {{"query", "hell"}, {"wholeWord", true}});
    EXPECT_EQ(a.object().value("totalMatches").toInteger(), 0) << a;
    EXPECT_EQ(a.object().value("files"), QJsonArray());
    EXPECT_EQ(a.object().value("truncated"), false);
    EXPECT_EQ(a.object().value("filesScanned").toInteger(), 4);
    a = call("find.inProject", {{"query", "Hello [12]<"}, {"isRegex", true}});
    EXPECT_EQ(a.object().value("totalMatches").toInteger(), 2) << a;
    // Without "isRegex" the open parenthesis is plain text. The query finds nothing, but it is
    // accepted, whereas an unclosed "(" sent as a regular expression is refused.
    a = call("find.inProject", {{"query", "(hello"}});
    EXPECT_EQ(a.object().value("totalMatches").toInteger(), 0) << a;
    EXPECT_TRUE(a.ok());
}

// One answer lists at most 10000 matches in all, whatever the arguments
// allow, and says when it was cut short; the counts stay whole.
TEST_F(SearchToolsTest, anAnswerOverTheMatchBoundIsCutAndSaysSo) {
    // Every file holds 500 matches, so 20 files fill the bound of 10000 exactly and nothing is
    // cut. From the 21st file on there is more than fits.
    const struct {
        int files;
        qint64 listedFiles;
        qint64 listedMatches;
        bool truncated;
    } cases[] = {
        {20, 20, 10'000, false},
        {21, 20, 10'000, true},
        {30, 20, 10'000, true},
    };
    QByteArray five;
    for (int i = 0; i < 500; ++i) five += "zq ";
    int written = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.files);
        // The counter lives outside the loop over the cases, so each case only adds the files it
        // lacks: 20, then 1, then 9. The two-digit padding keeps name order equal to number order,
        // which the last check relies on.
        for (; written < c.files; ++written) writeFile(at(QStringLiteral("many/f%1.txt").arg(written, 2, 10, QChar('0'))), five);
        // Both limits lie above what the folder holds, 30 files and 500 matches each, so only the
        // overall bound can cut this answer.
        ToolAnswer a = call("find.inProject", {{"query", "zq"}, {"maxFiles", 1000}, {"maxMatchesPerFile", 1000}});
        ASSERT_TRUE(a.ok()) << a;
        const QJsonObject r = a.object();
        EXPECT_EQ(r.value("filesWithMatches").toInteger(), c.files);
        EXPECT_EQ(r.value("totalMatches").toInteger(), qint64(c.files) * 500);
        EXPECT_EQ(r.value("truncated"), c.truncated);
        const QJsonArray files = r.value("files").toArray();
        // Files past the bound are missing from the list altogether, not listed with empty
        // matches. They still count in "filesWithMatches" and "totalMatches".
        EXPECT_EQ(files.size(), c.listedFiles);
        qint64 listed = 0;
        for (const QJsonValue &file : files) {
            EXPECT_EQ(file.toObject().value("matchCount").toInteger(), 500);
            listed += file.toObject().value("matches").toArray().size();
        }
        EXPECT_EQ(listed, c.listedMatches);
    }
    // The bound can fall inside a file: its first matches are listed.
    writeFile(at("many/f00.txt"), "zq");
    ToolAnswer a = call("find.inProject", {{"query", "zq"}, {"maxFiles", 1000}, {"maxMatchesPerFile", 1000}});
    ASSERT_TRUE(a.ok()) << a;
    const QJsonArray files = a.object().value("files").toArray();
    // f00.txt now gives 1 match and f01 to f19 give 19 * 500 = 9500, together 9501. That leaves
    // room for 499 of the 500 in f20.txt, the 21st file.
    ASSERT_EQ(files.size(), 21);
    EXPECT_EQ(files.at(20).toObject().value("matches").toArray().size(), 499);
    EXPECT_EQ(files.at(20).toObject().value("matchCount").toInteger(), 500);
    EXPECT_EQ(a.object().value("truncated"), true);
}

// A site's vendor folder is searched; the dependency folders are not.
TEST_F(SearchToolsTest, findSearchesTheVendorFolder) {
    writeFile(at("vendor/lib/site.js"), "harbour");
    writeFile(at("node_modules/x.js"), "harbour");
    ToolAnswer a = call("find.inProject", {{"query", "harbour"}});
    ASSERT_TRUE(a.ok()) << a;
    // The file in node_modules is not even counted as scanned, so the folder is skipped as a whole
    // rather than its hits being filtered out afterwards.
    EXPECT_EQ(a.object().value("filesScanned").toInteger(), 3); // index.html, css/site.css, vendor/lib/site.js
    EXPECT_EQ(searchDisplayPaths(a.object()), QStringList({"vendor/lib/site.js"}));
    // Replacing must walk the same folders as finding. Otherwise it would change files that a
    // search never showed, or miss some that it did.
    a = call("find.replaceInProject", {{"query", "harbour"}, {"replacement", "port"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(readFile(at("vendor/lib/site.js")), "port");
    EXPECT_EQ(readFile(at("node_modules/x.js")), "harbour");
}

TEST_F(SearchToolsTest, findSearchesTabsAsEditedAndEveryLinkedProject) {
    // Symbolic links in the folder's path are resolved here, because the path in the answer is
    // later compared as text with one built from this prefix.
    const QString shop = QDir(makeProject("Shop")).canonicalPath();
    state->projects().add(url(shop));
    openTab(*state, at("index.html"));
    // Changes only the text held by the tab. The file on disk has no "body", so a hit in
    // index.html can come only from the unsaved text.
    state->tabs().setOpenTabText(at("index.html"), "<h1>body</h1>");

    ToolAnswer a = call("find.inProject", {{"query", "body"}, {"scope", "allProjects"}});
    ASSERT_TRUE(a.ok()) << a;
    // With "allProjects" each display path starts with its project's name, which tells the two
    // css/site.css files apart.
    EXPECT_EQ(searchDisplayPaths(a.object()), QStringList({"site/css/site.css", "site/index.html", "Shop/css/site.css"}));
    const QJsonObject other = a.object().value("files").toArray().at(2).toObject();
    EXPECT_EQ(other.value("project"), "Shop");
    EXPECT_EQ(other.value("isCurrentProject"), false);
    EXPECT_EQ(other.value("path"), shop + "/css/site.css");
    EXPECT_EQ(a.object().value("filesScanned").toInteger(), 4);

    // A window without a project searches the linked ones, and refuses the current one.
    auto bare = AppState::create();
    // Calls that name no window are now answered for this new one. It has no tabs, so index.html
    // is read from disk and drops out of the hits, while both linked projects are still found
    // without being added again.
    server->setMainState(bare.get());
    a = call("find.inProject", {{"query", "body"}, {"scope", "allProjects"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(searchDisplayPaths(a.object()), QStringList({"site/css/site.css", "Shop/css/site.css"}));
    // No scope is passed, so this takes the default, "currentProject", which needs an open folder.
    // Replacing has the same need.
    EXPECT_EQ(call("find.inProject", {{"query", "body"}}).failure(),
              std::make_pair(QString("no_project"), QString("No project folder is open in this window.")));
    EXPECT_EQ(call("find.replaceInProject", {{"query", "body"}, {"replacement", "x"}}).failure(),
              std::make_pair(QString("no_project"), QString("No project folder is open in this window.")));
}

TEST_F(SearchToolsTest, refusalsAnswerTheirCodeAndMessage_andChangeNothing) {
    const QByteArray before = checksum(at("index.html"));
    const QString regexError = "\"query\" isn't a valid regular expression.";
    // A query of white space counts as empty, and scope names must match in letter case. The last
    // case passes an empty replacement and is refused for its missing query alone. "h1" does occur
    // in index.html, so a replace that went ahead in spite of its bad arguments would alter the
    // checksum compared at the end.
    const FailureCase cases[] = {
        {"find.inProject", {}, "invalid_arguments", "\"query\" is required and must be a string."},
        {"find.inProject", {{"query", " \n"}}, "invalid_arguments", "\"query\" can't be empty."},
        {"find.inProject", {{"query", "x"}, {"scope", "AllProjects"}}, "invalid_arguments",
         "\"AllProjects\" isn't a known scope: use currentProject or allProjects."},
        {"find.inProject", {{"query", "x"}, {"maxMatchesPerFile", 0}}, "invalid_arguments",
         "\"maxFiles\" and \"maxMatchesPerFile\" must be greater than zero."},
        {"find.inProject", {{"query", "x"}, {"maxFiles", -3}}, "invalid_arguments",
         "\"maxFiles\" and \"maxMatchesPerFile\" must be greater than zero."},
        {"find.inProject", {{"query", "("}, {"isRegex", true}}, "invalid_arguments", regexError},
        {"find.inProject", {{"query", "x"}, {"window", "p:gone"}}, "not_found",
         "There is no open window with key \"p:gone\"."},
        {"find.replaceInProject", {{"query", "h1"}}, "invalid_arguments",
         "\"replacement\" is required and must be a string."},
        {"find.replaceInProject", {{"query", "h1"}, {"replacement", 3}}, "invalid_arguments",
         "\"replacement\" is required and must be a string."},
        {"find.replaceInProject", {{"query", "[h"}, {"replacement", ""}, {"isRegex", true}}, "invalid_arguments",
         regexError},
        {"find.replaceInProject", {{"replacement", ""}}, "invalid_arguments", "\"query\" is required and must be a string."},
    };
    expectFailures(cases);
    EXPECT_EQ(checksum(at("index.html")), before);
}

TEST_F(SearchToolsTest, replaceWritesClosedFiles_leavesOpenTabsUnsaved_andListsWhatItCouldNotWrite) {
    writeFile(at("about.html"), "<h1>About</h1>");
    writeFile(at("locked.html"), "<h1>Locked</h1>");
    // An assertion, because with a writable file the counts and the "writeErrors" expected below
    // would not hold.
    ASSERT_EQ(::chmod(QFile::encodeName(at("locked.html")).constData(), 0444), 0);
    openTab(*state, at("index.html"));
    // One open tab means that entry 0 below is index.html, and that about.html and locked.html are
    // handled as closed files.
    ASSERT_EQ(state->tabs().openFiles().size(), 1);

    // $1 carries the optional slash over, so one pattern turns "<h1>" into "<h2>" and "</h1>" into
    // "</h2>". That is two matches per file: about.html and the open index.html make the 4 in the
    // answer.
    ToolAnswer a = call("find.replaceInProject", {{"query", "<(/?)h1>"}, {"replacement", "<$1h2>"}, {"isRegex", true}});
    ASSERT_TRUE(a.ok()) << a;
    // Only what was written counts: not the read-only file's two matches.
    EXPECT_EQ(a.object(), QJsonObject({{"replacedMatches", 4},
                                       {"changedFiles", 2},
                                       {"unsavedTabs", QJsonArray({at("index.html")})},
                                       {"writeErrors", QJsonArray({"locked.html"})}}));
    EXPECT_EQ(readFile(at("about.html")), "<h2>About</h2>");
    EXPECT_EQ(readFile(at("locked.html")), "<h1>Locked</h1>");
    // The open file stays as it was on disk although it counts as changed: the new text sits in
    // the tab until the user saves it.
    EXPECT_EQ(readFile(at("index.html")), "<h1>site</h1>");
    const TRVNewTab tab = withText(state->tabs(), state->tabs().openFiles().at(0));
    EXPECT_EQ(tab.text, "<h2>site</h2>");
    EXPECT_EQ(tab.savedText, "<h1>site</h1>");
    EXPECT_TRUE(tab.isModified());

    // An empty replacement deletes; nothing matched: zeros and no writeErrors.
    a = call("find.replaceInProject", {{"query", "About"}, {"replacement", ""}});
    // The whole object is compared, so "writeErrors" must be absent, not an empty array, when no
    // write failed.
    EXPECT_EQ(a.object(), QJsonObject({{"replacedMatches", 1}, {"changedFiles", 1}, {"unsavedTabs", QJsonArray()}})) << a;
    EXPECT_EQ(readFile(at("about.html")), "<h2></h2>");
    a = call("find.replaceInProject", {{"query", "nowhere"}, {"replacement", "x"}});
    EXPECT_EQ(a.object(), QJsonObject({{"replacedMatches", 0}, {"changedFiles", 0}, {"unsavedTabs", QJsonArray()}})) << a;
    // Other linked projects are never touched.
    const QString shop = QDir(makeProject("Shop")).canonicalPath();
    state->projects().add(url(shop));
    // Both projects hold the same css/site.css text, so a replacement that reached beyond the
    // current project would show in Shop's file as "html".
    a = call("find.replaceInProject", {{"query", "body"}, {"replacement", "html"}});
    EXPECT_EQ(a.object().value("changedFiles").toInteger(), 1) << a;
    EXPECT_EQ(readFile(shop + "/css/site.css"), "body { color: teal; }");
}
