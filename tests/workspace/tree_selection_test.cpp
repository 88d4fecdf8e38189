/*
 * Checks that the tree selection keeps its side, paths, files and anchor consistent, without any
 * tree or widget. Selecting an entry replaces all four together, while clearing empties everything
 * except the side.
 */
#include "tree/tree_selection.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The name is the part after the last slash, so /www/c.html gives c.html; fields not set here keep
// their defaults.
RemoteFile entry(const QString &path) {
    RemoteFile file;
    file.name = path.section('/', -1);
    file.path = path;
    return file;
}

TEST(TreeSelectionTest, selectingAnEntryMakesItTheWholeSelectionOnItsSide) {
    TreeSelection selection;
    EXPECT_TRUE(selection.treeSelectionIsLocal());
    selection.setTreeSelectionPaths({"/p/a.html", "/p/b.html"});
    // The two local paths must be dropped, not joined, as one selection never mixes sides.
    selection.selectTreeItem(entry("/www/c.html"), false);
    EXPECT_FALSE(selection.treeSelectionIsLocal());
    EXPECT_EQ(selection.treeSelectionPaths(), QSet<QString>{"/www/c.html"});
    ASSERT_EQ(selection.treeSelectionFiles().size(), 1);
    EXPECT_EQ(selection.treeSelectionFiles()[0].path, "/www/c.html");
    EXPECT_EQ(selection.treeSelectionAnchor(), QString("/www/c.html"));
}

TEST(TreeSelectionTest, clearingKeepsTheSideAndAnnouncesOnlyChanges) {
    TreeSelection selection;
    selection.selectTreeItem(entry("/www/c.html"), false);
    // The spies are attached after the first selection, so they count only what the two clears
    // announce: one change of paths, then nothing.
    QSignalSpy side(&selection, &TreeSelection::treeSelectionIsLocalChanged);
    QSignalSpy paths(&selection, &TreeSelection::treeSelectionPathsChanged);
    selection.clearTreeSelection();
    selection.clearTreeSelection();
    EXPECT_FALSE(selection.treeSelectionIsLocal());
    EXPECT_TRUE(selection.treeSelectionPaths().isEmpty());
    EXPECT_TRUE(selection.treeSelectionFiles().isEmpty());
    EXPECT_EQ(selection.treeSelectionAnchor(), std::nullopt);
    EXPECT_EQ(side.count(), 0);
    EXPECT_EQ(paths.count(), 1);
}

} // namespace
