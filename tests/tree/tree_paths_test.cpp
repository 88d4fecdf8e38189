// Path helpers of the trees.
#include "tree/tree_paths.h"

#include <gtest/gtest.h>

namespace {

// Checks path helpers that take strings and never touch a disk, so the tables need no folders or
// fixture. The first test splits each path into extension, parent and last component: a dot counts
// only inside the last component, and a leading or final dot gives no extension. The second
// compares paths component by component and swaps one leading folder for another.
TEST(TreePathsTest, extensionsParentsAndLastComponentsAreTextOnly) {
    struct Case {
        const char *path, *extension, *parent, *last;
    } cases[] = {
        {"archive.tar.gz", "gz", "", "archive.tar.gz"},
        {".htaccess", "", "", ".htaccess"},
        {"notes.", "", "", "notes."},
        {"README", "", "", "README"},
        {"/a.html", "html", "/", "a.html"},
        {"/site/css/Style.CSS", "CSS", "/site/css", "Style.CSS"},
        {"/site/.git", "", "/site", ".git"},
        {"/site/v1.2/", "2", "/site", "v1.2"},
        {"/", "", "/", "/"},
        {"dir.d/file", "", "dir.d", "file"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(pathExtension(QString::fromUtf8(c.path)), QString::fromUtf8(c.extension)) << c.path;
        EXPECT_EQ(parentPath(QString::fromUtf8(c.path)), QString::fromUtf8(c.parent)) << c.path;
        EXPECT_EQ(lastPathComponent(QString::fromUtf8(c.path)), QString::fromUtf8(c.last)) << c.path;
    }
}

TEST(TreePathsTest, descendantsAndRebasingCompareWholeComponents) {
    struct Case {
        const char *path, *folder;
        bool under;
    } cases[] = {
        {"/a", "/a", true},         {"/a/b.html", "/a", true}, {"/ab.html", "/a", false}, {"ab.html", "a", false},
        {"/a/b/c", "/a/", true},    {"/a", "/a/", false},      {"/x/a", "/a", false},     {"/anything", "/", true},
    };
    // "/ab.html" begins with the text "/a" but continues with "b" rather than a slash, so it is
    // not under "/a".
    for (const Case &c : cases)
        EXPECT_EQ(isSameOrDescendantPath(QString::fromUtf8(c.path), QString::fromUtf8(c.folder)), c.under)
            << c.path << " under " << c.folder;
    EXPECT_EQ(rebasedPath("/p/old", "/p/old", "/p/new"), QString("/p/new"));
    EXPECT_EQ(rebasedPath("/p/old/x/y.html", "/p/old", "/p/new"), QString("/p/new/x/y.html"));
    // A plain text prefix match would accept "/p/older/x"; no value comes back when the old folder
    // ends mid-component.
    EXPECT_EQ(rebasedPath("/p/older/x", "/p/old", "/p/new"), std::nullopt);
    EXPECT_EQ(rebasedPath("/www/a.html", "/www/", "/site"), QString("/site/a.html"));
}

} // namespace
