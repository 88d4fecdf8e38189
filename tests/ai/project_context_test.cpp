/*
 * Builds real folder trees on disk, runs ProjectContextWalk::build over them and compares the
 * result. The context keeps two lists that the tests hold apart: files, the names the walk found,
 * and contents, the files whose text is attached as well. A file can be named without being read,
 * because of its type, size, encoding, link target or the character budget. Cases that run in a
 * loop empty the project folder first, since the fixture sets it up once per test.
 */
#include "ai/project_context_walk.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class ProjectContextWalkTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        project = makeFolder(QStringLiteral("my site"));
    }
    // Creates missing parent folders and returns the full path, which a test can pass on as the
    // selected file. The open is checked with EXPECT because ASSERT needs a function that returns
    // void.
    QString write(const QString &relative, const QByteArray &bytes) const {
        const QString path = project + "/" + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // A relative target is resolved from the folder the link lies in, not from the project root or
    // the working directory. The link's own folder must exist already, as nothing here creates it.
    void link(const QString &target, const QString &relative) const {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(project + "/" + relative).constData()), 0);
    }
    QStringList contentPaths(const ProjectContext &context) const {
        QStringList paths;
        for (const auto &file : context.contents) paths.append(file.path);
        return paths;
    }

    QString project;
};

} // namespace

TEST_F(ProjectContextWalkTest, listsAndReadsWhatTheRulesLetThrough) {
    // The excluded names count at any depth, as "a/dist" and "a/b/build" show. They are matched by
    // case, so "Build" and "Dist" below are entered.
    for (const char *excluded : {"node_modules/x.js", "a/dist/x.js", "a/b/build/x.html", "vendor/lib.php", "Pods/p.txt",
                                 ".git/config", ".cache/c.json", "DerivedData/d.txt", ".next/n.js", ".build/b.txt"})
        write(QString::fromLatin1(excluded), "hidden away");
    write("Build/page.html", "<p>entered</p>");
    write("Dist/page.html", "<p>entered too</p>");
    write(".env", "SECRET=1");
    write("css/.hidden.css", "x");
    // The extension is matched without regard to case, so this file is read as well as listed.
    write("Logo.SVG", "<svg/>");
    write("photo.png", "\x89PNG");
    write("README", "no extension");
    // The limit for one file lies between these two: 40,000 characters are read, while 40,001
    // leave the file listed by name alone.
    write("exact.txt", QByteArray(40000, 'a'));
    write("over.txt", QByteArray(40001, 'a'));
    // A lone 0xE9 byte is not valid UTF-8, so the file is listed but its text is left out.
    write("latin1.txt", "caf\xe9");
    write("Z.html", "<p>Z</p>");
    write("a.html", "<p>a</p>");
    write("\xf0\x9f\x98\x80.md", "emoji");      // U+1F600
    write("\xef\xbd\x81.md", "fullwidth a");    // U+FF41, below U+1F600 by code point, above by UTF-16 unit
    const QString selected = write("index.html", "<p>open in the tab</p>");
    const QString outside = makeFolder(QStringLiteral("elsewhere")) + "/credentials.txt";
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("aws_secret_access_key=1");
    }
    link(outside, "notes.txt");
    link(project + "/a.html", "inside-link.html");
    // Following this link would lead the walk back into the project without end. Links to folders
    // are neither listed nor entered, and the same goes for "build-link", although "Build" itself
    // is entered.
    link(project, "loop");
    link(project + "/Build", "build-link");

    const auto context = ProjectContextWalk::build(project, selected);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->name, "my site");
    const QStringList expectedFiles{"Build/page.html", "Dist/page.html", "Logo.SVG", "README",  "Z.html",
                                    "a.html",          "exact.txt",      "index.html", "inside-link.html",
                                    "latin1.txt",      "notes.txt",      "over.txt", "photo.png",
                                    QString::fromUtf8("\xef\xbd\x81.md"), QString::fromUtf8("\xf0\x9f\x98\x80.md")};
    // The order is part of the check: names sort by code point, which puts "Z.html" before
    // "a.html".
    EXPECT_EQ(context->files, expectedFiles);
    const QStringList expectedContents{"Build/page.html", "Dist/page.html", "Logo.SVG", "Z.html", "a.html", "exact.txt",
                                       "inside-link.html", QString::fromUtf8("\xef\xbd\x81.md"),
                                       QString::fromUtf8("\xf0\x9f\x98\x80.md")};
    // The selected "index.html" is listed above but missing here, as its text is not attached a
    // second time by the walk.
    EXPECT_EQ(contentPaths(*context), expectedContents);
    // Files left out for their type, size or encoding do not count as omitted for the budget.
    EXPECT_EQ(context->omittedForBudget, 0);
    for (const auto &file : context->contents) EXPECT_FALSE(file.text.contains("aws_secret")) << file.path.toStdString();
}

// A file is read as long as the total so far is not above 159,999. Four files of 39,999 make
// 159,996, so a fifth is still read and brings it to 199,995; the sixth is omitted. With files of
// 10,000, fifteen make 150,000, the sixteenth reaches 160,000 and the other 14 are omitted.
TEST_F(ProjectContextWalkTest, theBudgetIsTestedBeforeEachRead) {
    struct Case {
        const char *name;
        int files;
        int size;
        qint64 attached;
        qint64 omitted;
    };
    // 159,999 characters may be exceeded by the last file read.
    const Case cases[] = {
        {"all fit", 4, 39999, 4, 0},
        {"the fifth goes over, the sixth is omitted", 6, 39999, 5, 1},
        {"exactly at the budget (21 x 7,619), one more is read", 23, 7619, 22, 1},
        {"many small files", 30, 10000, 16, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(project).removeRecursively();
        QDir().mkpath(project);
        // Files within a case are equal in size, so the counts do not depend on the order of the
        // walk, where "f10.txt" comes before "f2.txt".
        for (int i = 0; i < c.files; ++i) write(QStringLiteral("f%1.txt").arg(i), QByteArray(c.size, 'x'));
        const auto context = ProjectContextWalk::build(project, std::nullopt);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->contents.size(), c.attached);
        EXPECT_EQ(context->omittedForBudget, c.omitted);
    }
}

TEST_F(ProjectContextWalkTest, charactersAreCountedAsTheUserSeesThem) {
    // Files of 13,333 characters, each of two code points.
    QByteArray accented;
    for (int i = 0; i < 13333; ++i) accented += "e\xcc\x81";   // 3 bytes, 1 character
    // Each file has 39,999 bytes, 26,666 code points and 13,333 characters. Counting bytes would
    // attach 5 files and counting code points 7, so the expected 13 tells the three apart.
    for (int i = 0; i < 14; ++i) write(QStringLiteral("p%1.txt").arg(i), accented);
    const auto context = ProjectContextWalk::build(project, std::nullopt);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->contents.size(), 13);   // 12 × 13,333 = 159,996 ≤ budget: the 13th is read
    EXPECT_EQ(context->omittedForBudget, 1);
}

// Files that the walk skips do not make a project: with nothing else in the folder the result is
// nullopt, the same as for a folder that does not exist.
TEST_F(ProjectContextWalkTest, noProjectWithoutFilesOrFolder) {
    write(".htpasswd", "user:hash");
    write("node_modules/a.js", "x");
    write("dist/b.js", "x");
    EXPECT_EQ(ProjectContextWalk::build(project, std::nullopt), std::nullopt);
    EXPECT_EQ(ProjectContextWalk::build(root() + "/gone", std::nullopt), std::nullopt);
}

TEST_F(ProjectContextWalkTest, aLinkIsReadOnlyWhereTheWalkWouldReadItsTarget) {
    const QString outside = makeFolder(QStringLiteral("elsewhere")) + "/credentials.txt";
    {
        QFile f(outside);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SECRET outside");
    }
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> links; // (link, target), made in order; the last is looked at
        bool read;
    };
    // What decides is where the link finally leads, after every link on the way is resolved.
    // ".git/../page.html" passes through a hidden folder but ends at a visible file, so it is
    // read. "css/vendor" is a plain file here, and the tool folder names exclude folders, not
    // files.
    const Case cases[] = {
        {"a file outside", {{"l.txt", outside}}, false},
        {"a hidden file", {{"envlink.txt", ".env"}}, false},
        {"a file in a hidden folder", {{"l.css", "css/.hidden/x.css"}}, false},
        {"the git config", {{"linkcfg.html", ".git/config"}}, false},
        {"into node_modules", {{"l.js", "node_modules/pkg/index.js"}}, false},
        {"into dist, deeper", {{"l.js", "css/dist/x.js"}}, false},
        {"a chain to a hidden file", {{"a.txt", ".env"}, {"b.txt", "a.txt"}}, false},
        {"a chain to outside", {{"a.txt", outside}, {"b.txt", "a.txt"}}, false},
        {"through a link to .git", {{"gitdir", ".git"}, {"l.txt", "gitdir/config"}}, false},
        {"through a link to node_modules", {{"mods", "node_modules"}, {"l.js", "mods/pkg/index.js"}}, false},
        {"a visible file", {{"l.html", "page.html"}}, true},
        {"a chain to a visible file", {{"a.html", "page.html"}, {"b.html", "a.html"}}, true},
        {"out of .git and back", {{"l.html", ".git/../page.html"}}, true},
        {"into Build, which is entered", {{"l.html", "Build/page.html"}}, true},
        {"a file named like a tool folder", {{"l.txt", "css/vendor"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(project).removeRecursively();
        QDir().mkpath(project);
        write("page.html", "<p>visible</p>");
        write("Build/page.html", "<p>visible</p>");
        write("css/vendor", "visible");
        // Every file the walk must not read carries the word SECRET, which the last check of the
        // loop searches for.
        for (const char *secret : {".env", "css/.hidden/x.css", ".git/config", "node_modules/pkg/index.js", "css/dist/x.js"})
            write(QString::fromLatin1(secret), "SECRET " + QByteArray(secret));
        for (const auto &[name, target] : c.links) link(target, name);
        const QString looked = c.links.last().first;

        const auto context = ProjectContextWalk::build(project, std::nullopt);
        ASSERT_TRUE(context);
        // The link is named in the list even where its target may not be read; the refusal
        // concerns the text alone.
        EXPECT_TRUE(context->files.contains(looked));
        EXPECT_EQ(contentPaths(*context).contains(looked), c.read);
        // Covers the links made on the way as well, such as "a.txt" in a chain, which the check on
        // the last link does not look at.
        for (const auto &file : context->contents) EXPECT_FALSE(file.text.contains("SECRET")) << file.path.toStdString();
    }
}
