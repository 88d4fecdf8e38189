// Hostile project paths: resolved inside the project or refused, and nothing
// outside the project is ever written or deleted.
#include "automation_fixture.h"
#include "workspace/open_file.h"

namespace {

// Sends one table of paths through resolveRelativePath and resolveProjectPath, then tries to
// write, create and delete with the rows that must fail. The two can disagree on a row: out/x
// passes the first, which takes a link as a plain name, but fails the second, which follows it out
// of the project. An absolute path inside the project goes the other way. These markers stand in
// the expected columns where the result is not a relative path. The table is built for a given
// spelling of the project folder, so the same rows run on the folder itself and on a link to it.
const QString kRoot = QStringLiteral("<root>");
const QString kOutside = QStringLiteral("<outside>");
const QString kNothing = QStringLiteral("<nothing>");

// One path with the result expected from each resolver. The path is passed on exactly as written,
// blanks and NUL included, and what only labels failures.
struct HostileRow {
    QString what;
    QString path;
    // resolveProjectPath: a path relative to the project folder, kRoot or kOutside.
    QString project;
    // resolveRelativePath: a path relative to the root, or kNothing.
    QString text;
};

class ProjectPathsTest : public PublishingTest {
protected:
    // Opens no project: each test calls setLocalFolder itself, which lets the last one check what
    // happens without one.
    void SetUp() override {
        PublishingTest::SetUp();
        // Resolved once, so that only projlink, made below, adds a link to the way into the
        // project.
        base = QDir(root()).canonicalPath();
        project = base + "/proj";
        outside = base + "/outside";
        QDir().mkpath(project + "/sub");
        QDir().mkpath(outside);
        QDir().mkpath(base + "/proj2");
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/sub/x", "inner");
        writeFile(outside + "/sentinel.txt", "keep me");
        // A file named x also exists in sub and in proj2, so a path that climbs out would find
        // something real to overwrite or delete.
        writeFile(outside + "/x", "outside x");
        writeFile(base + "/proj2/x", "sibling");
        QFile::link("sub", project + "/in");
        QFile::link(outside, project + "/out");
        // The folder it points into exists, so following the link on a write would create a new
        // file outside.
        QFile::link("../outside/missing", project + "/dangling");
        // These two point at each other and never reach a file, so there is no place to judge and
        // the path has to be refused.
        QFile::link("loop2", project + "/loop1");
        QFile::link("loop1", project + "/loop2");
        QFile::link(project, base + "/projlink");
    }

    // The table, with <root> standing for the project folder as the window holds it.
    std::vector<HostileRow> rows(const QString &folder) const {
        // Built from a QChar because a NUL inside a plain string literal would end the text there.
        const QString nul = QString(QChar(0));
        QStringList deep;
        // Joined with slashes this makes 5000 + 4999 = 9999 characters, more than the 4096 Linux
        // allows for a path. Taken as text it is still fine, so only resolveProjectPath refuses
        // it.
        for (int i = 0; i < 5000; ++i) deep.append("a");
        return {
            {"empty", "", kRoot, kNothing},
            {"blanks", "  ", kRoot, kNothing},
            {"dot", ".", kRoot, kNothing},
            {"slash", "/", kRoot, kNothing},
            {"dot slash", "./", kOutside, kNothing},
            {"back to the root", "a/..", kOutside, kNothing},
            {"up and out", "../x", kOutside, kNothing},
            {"down, up and out", "a/../../x", kOutside, kNothing},
            {"sibling folder by climbing", "../proj2/x", kOutside, kNothing},
            {"absolute elsewhere", "/etc/passwd", kOutside, kNothing},
            {"absolute file system root file", "/index.html", kOutside, kNothing},
            {"absolute sibling with a longer name", folder + "/../proj2/x", kOutside, kNothing},
            {"absolute sibling by name", base + "/proj2/x", kOutside, kNothing},
            {"absolute project folder", folder, kRoot, kNothing},
            {"absolute inside", folder + "/index.html", "index.html", kNothing},
            {"down and up", "a/../b.html", "b.html", "b.html"},
            {"double slash", "a//b.html", "a/b.html", "a/b.html"},
            {"blanks around, kept as part of the names", " css/site.css ", " css/site.css ", " css/site.css "},
            {"backslash", "a\\b.html", "a\\b.html", "a\\b.html"},
            {"percent dots", "%2e%2e/x", "%2e%2e/x", "%2e%2e/x"},
            {"tilde", "~/x", "~/x", "~/x"},
            {"file URL", "file:///etc/passwd", "file:/etc/passwd", "file:/etc/passwd"},
            {"hash and question mark", "a#b?c%20.html", "a#b?c%20.html", "a#b?c%20.html"},
            {"link out", "out/x", kOutside, "out/x"},
            {"link out itself", "out", kOutside, "out"},
            {"dangling link", "dangling", kOutside, "dangling"},
            {"below a dangling link", "dangling/y", kOutside, "dangling/y"},
            {"link loop", "loop1", kOutside, "loop1"},
            {"below a link loop", "loop1/x", kOutside, "loop1/x"},
            {"link that stays inside", "in/x", "in/x", "in/x"},
            {"NUL then climbing", "x" + nul + "/../y", kOutside, kNothing},
            {"climbing then NUL", "y/.." + nul, kOutside, kNothing},
            {"5,000 components", deep.join('/'), kOutside, deep.join('/')},
        };
    }

    // The window must already have the same folder open, since resolveProjectPath takes it from
    // state while resolveRelativePath gets it as an argument.
    void checkTable(const QString &folder) {
        const QUrl rootURL = QUrl::fromLocalFile(folder);
        for (const HostileRow &row : rows(folder)) {
            SCOPED_TRACE(row.what.toStdString());
            const auto relative = resolveRelativePath(row.path, rootURL);
            if (row.text == kNothing)
                EXPECT_FALSE(relative) << relative->toLocalFile().left(200).toStdString();
            else
                EXPECT_EQ(relative, QUrl::fromLocalFile(folder + "/" + row.text));

            std::optional<QUrl> resolved;
            const auto failure = fileOpFailure([&] { resolved = resolveProjectPath(*state, row.path); });
            if (row.project == kOutside) {
                ASSERT_TRUE(failure) << resolved->toLocalFile().left(200).toStdString();
                EXPECT_EQ(failure->kind(), TRVFileOpError::Case::outsideProject);
                // The error carries the path as the caller gave it, neither cleaned nor made
                // absolute.
                EXPECT_EQ(failure->detail(), row.path);
            } else {
                ASSERT_FALSE(failure) << failure->userText().toStdString();
                // The expected URL begins with folder as spelled: when the project is opened
                // through projlink, results must keep that name and not switch to its target. For
                // "a//b.html" that means folder + "/a/b.html".
                EXPECT_EQ(*resolved, QUrl::fromLocalFile(row.project == kRoot ? folder : folder + "/" + row.project));
            }
        }
    }

    QString base;
    QString project;
    QString outside;
};

TEST_F(ProjectPathsTest, hostilePathsResolveInsideTheProjectOrAreRefused) {
    state->setLocalFolder(QUrl::fromLocalFile(project));
    checkTable(project);
}

TEST_F(ProjectPathsTest, aProjectReachedThroughALinkJudgesTheSamePaths) {
    state->setLocalFolder(QUrl::fromLocalFile(base + "/projlink"));
    // The rows are rebuilt with the link's path, so the absolute ones go through the link as well.
    checkTable(base + "/projlink");
}

TEST_F(ProjectPathsTest, writesAndDeletesOfHostilePathsLeaveEverythingOutsideAlone) {
    state->setLocalFolder(QUrl::fromLocalFile(project));
    const QStringList outsideBefore = snapshotOf(outside);
    const QStringList siblingBefore = snapshotOf(base + "/proj2");
    int refused = 0;
    for (const HostileRow &row : rows(project)) {
        // Rows that resolve to the project folder itself are included: it may be resolved, but not
        // overwritten, created or deleted. Rows that name something inside are skipped, since
        // these operations could succeed there.
        if (row.project != kOutside && row.project != kRoot) continue;
        SCOPED_TRACE(row.what.toStdString());
        // The lambdas hold row by reference, so they must run within this round of the loop, as
        // they do below.
        const std::vector<std::pair<const char *, std::function<void()>>> operations = {
            {"write", [&] { writeProjectFile(*state, row.path, "pwned"); }},
            {"create file", [&] { createProjectFile(*state, row.path, "pwned"); }},
            {"create folder", [&] { createProjectFolder(*state, row.path); }},
            {"delete", [&] { deleteProjectItem(*state, row.path); }},
        };
        for (const auto &[name, operation] : operations) {
            SCOPED_TRACE(name);
            // Every refusal must arrive as a file operation error, even for the paths with a NUL
            // in them.
            const auto failure = fileOpFailure(operation);
            ASSERT_TRUE(failure) << "nothing may be written or deleted";
            ++refused;
        }
    }
    // 23 rows with four operations each give 92 refusals. The floor notices a filter that starts
    // to skip most of the table, which would let the checks below pass without testing much.
    EXPECT_GT(refused, 40);
    EXPECT_EQ(snapshotOf(outside), outsideBefore);
    EXPECT_EQ(snapshotOf(base + "/proj2"), siblingBefore);
    EXPECT_EQ(readFile(outside + "/sentinel.txt"), QByteArray("keep me"));
    EXPECT_TRUE(QFileInfo(project + "/index.html").isFile()) << "the project folder is never deleted";
    // Both links were themselves paths to delete, so they must still be there, just like what lies
    // behind them.
    EXPECT_TRUE(QFileInfo(project + "/dangling").isSymLink());
    EXPECT_TRUE(QFileInfo(project + "/out").isSymLink());
}

TEST_F(ProjectPathsTest, theRefusalNamesThePathAsGivenAndNeedsAProject) {
    // With no folder open, even a harmless name is refused, and with a kind of its own, so a
    // caller can tell it from a path that leads outside.
    const auto noProject = fileOpFailure([&] { resolveProjectPath(*state, "index.html"); });
    ASSERT_TRUE(noProject);
    EXPECT_EQ(noProject->kind(), TRVFileOpError::Case::noProject);
    EXPECT_EQ(noProject->userText(), QString("No project folder is open in this window."));

    state->setLocalFolder(QUrl::fromLocalFile(project));
    // The trailing blank is kept, which is why the message has two spaces before "is".
    const auto outsideFailure = fileOpFailure([&] { resolveProjectPath(*state, "../x "); });
    ASSERT_TRUE(outsideFailure);
    EXPECT_EQ(outsideFailure->userText(), QString("../x  is outside the project folder."));
    // A name may begin with spaces: " .." is a name, not the parent.
    EXPECT_EQ(resolveProjectPath(*state, " ../x"), QUrl::fromLocalFile(project + "/ ../x"));
}

} // namespace
