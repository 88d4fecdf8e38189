/*
 * Checks whether a path lies inside a folder once links and ".." are resolved as the file system
 * would do it, also for files that don't exist yet. The fixture lays out a project, a folder
 * outside it and links between them. The tests go from the yes-or-no answer to the resolved path
 * behind it, and end with the plain comparison of two paths already resolved, which needs no files
 * and so no fixture.
 */
#include "platform/path_containment.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class PathContainmentTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Canonical, because the expected results below are built from these strings and compared
        // with fully resolved paths.
        project = QDir(makeFolder("project")).canonicalPath();
        outside = QDir(makeFolder("outside")).canonicalPath();
        QDir().mkpath(project + "/css");
        QFile::link(outside, project + "/escape");            // a link out of the project
        QFile::link(project + "/css", project + "/styles");   // a link that stays inside
        QFile::link(project + "/nowhere-target", project + "/dangling");
    }
    QString project;
    QString outside;
};

TEST_F(PathContainmentTest, pathsAreJudgedWhereTheFileSystemWouldPutThem) {
    struct Row {
        QString what;
        QString path;
        bool inside;
    };
    // Built from a QChar because a C string would end at the NUL. Taken as far as the NUL, the
    // path would look like an ordinary name inside the project.
    const QString nul = QString("a") + QChar(0) + QString("b");
    // The ".." rows are where tidying the text alone goes wrong: "escape/../x" reads like
    // project/x, but ".." climbs from the link's target, outside the project. A link whose target
    // is missing counts as not inside, whereas a plain missing file does count.
    const std::vector<Row> rows = {
        {"an existing folder", project + "/css", true},
        {"a file that doesn't exist yet", project + "/css/new/site.css", true},
        {"a link that stays inside", project + "/styles/site.css", true},
        {"\"..\" that stays inside", project + "/css/../index.html", true},
        {"the folder itself", project, false},
        {"a name that only starts like the folder", project + "-other/x", false},
        {"a link out of the folder", project + "/escape/secret.txt", false},
        {"\"..\" through a link out of the folder", project + "/escape/../x", false},
        {"\"..\" out of the folder", project + "/../outside/x", false},
        {"\"..\" out of a missing part", project + "/missing/../../outside/x", false},
        {"a link to nowhere", project + "/dangling", false},
        {"below a link to nowhere", project + "/dangling/x", false},
        {"a NUL", project + "/" + nul, false},
        {"a relative path", "css/site.css", false},
        {"an empty path", "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        EXPECT_EQ(isInsideFolder(project, row.path), row.inside);
    }
    // The third argument decides only about the folder itself, which is refused in the table
    // above, where it is left out.
    EXPECT_TRUE(isInsideFolder(project, project, true)) << "the folder counts when asked";
}

TEST_F(PathContainmentTest, theFolderIsResolvedToo) {
    QFile::link(project, root() + "/project-link");
    // The folder is given through a link in one call and the path in the next; both sides must be
    // resolved before they are compared.
    EXPECT_TRUE(isInsideFolder(root() + "/project-link", project + "/css/x"));
    EXPECT_TRUE(isInsideFolder(project, root() + "/project-link/css/x"));
    EXPECT_FALSE(isInsideFolder(root() + "/project-link", outside + "/x"));
    EXPECT_EQ(resolvedLocalPath(root() + "/project-link/css/../new.html"), project + "/new.html");
    EXPECT_EQ(resolvedLocalPath(project + "/a/./b/../c"), project + "/a/c");
}

TEST_F(PathContainmentTest, linksAreFollowedOneComponentAtATime) {
    QDir().mkpath(project + "/a/b");
    // The target is read from the folder that holds the link: from css, "../a/b" is project/a/b.
    QFile::link("../a/b", project + "/css/rel");           // relative, climbing through the link's own folder
    // Traced: css/rel leads to a/b, the two ".." climb to a and then to the project, and "escape"
    // leads outside.
    QFile::link("rel/../../escape", project + "/css/up");  // ".." after a link climbs from its target
    QFile::link("loop-b", project + "/loop-a");
    QFile::link("loop-a", project + "/loop-b");
    QFile::link(project + "/css", project + "/chain0");
    // chain0 points at css and each further link at the one before, so chainN takes N + 1 links:
    // chain39 takes 40 and is resolved, chain40 takes 41 and is refused.
    for (int i = 1; i <= 41; ++i) QFile::link("chain" + QString::number(i - 1), project + "/chain" + QString::number(i));
    QFile::link(project + "/index.html", project + "/file-link");
    QFile(project + "/index.html").open(QIODevice::WriteOnly);
    struct Row {
        QString what;
        QString path;
        std::optional<QString> resolved;
    };
    // In "css/rel/../x" the ".." applies to a/b and gives a/x; cutting "rel/.." out of the text
    // would give css/x. "file-link/x" still resolves although index.html is a file, so a resolved
    // path is no promise that it can be opened. The last path, over 5000 characters, exceeds
    // Linux's PATH_MAX of 4096.
    const std::vector<Row> rows = {
        {"a relative link in the middle", project + "/css/rel/new.html", project + "/a/b/new.html"},
        {"\"..\" after a link climbs from its target", project + "/css/rel/../x", project + "/a/x"},
        {"a link whose target climbs out through another link", project + "/css/up/x", outside + "/x"},
        {"a missing tail after a link", project + "/styles/new/deeper.css", project + "/css/new/deeper.css"},
        {"a missing tail below a file", project + "/file-link/x", project + "/index.html/x"},
        {"40 links", project + "/chain39/x", project + "/css/x"},
        {"41 links", project + "/chain40/x", std::nullopt},
        {"a link loop", project + "/loop-a/x", std::nullopt},
        {"longer than the system takes", project + "/" + QString(5000, 'x'), std::nullopt},
    };
    // A path that can't be resolved must give nullopt and not a partly resolved path, which a
    // caller could take for the real place.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        EXPECT_EQ(resolvedLocalPath(row.path), row.resolved);
    }
}

TEST(ResolvedContainment, comparesWholeComponentsWithoutReadingTheDisk) {
    struct Row {
        const char *folder;
        const char *path;
        bool folderCounts;
        bool inside;
    };
    // "/a/site-old" shares the text of "/a/site" but not the whole component, so a bare prefix
    // test would be wrong. "/" already ends in the separator, so adding another before comparing
    // would miss "/etc/passwd". An empty folder or path is never inside, even when the folder
    // itself counts.
    const Row rows[] = {
        {"/a/site", "/a/site/x.html", false, true},
        {"/a/site", "/a/site", false, false},
        {"/a/site", "/a/site", true, true},
        {"/a/site", "/a/site-old/x", false, false},
        {"/a/site", "/a/Site/x", false, false},
        {"/", "/etc/passwd", false, true},
        {"/", "/", true, true},
        {"", "/a", true, false},
        {"/a", "", true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " " + row.path);
        EXPECT_EQ(isInsideResolvedFolder(row.folder, row.path, row.folderCounts), row.inside);
    }
}

} // namespace
