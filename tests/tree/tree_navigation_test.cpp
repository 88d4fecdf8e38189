// Selection, arrow keys and folder expansion in the project and server trees.
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "transfer/connection_config.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "tree_fixture.h"

#include "publishing/publishing_fixture.h"
#include "workspace/window_status.h"

namespace {

// One step of a script: an operation on a row (by its project-relative path,
// or "r:<server path>"), then the selection expected in row order, the
// anchor and what the operation returned ("-" for nothing, "" not checked).
struct Step {
    QString op, arg;
    // Checked twice by run(): against the selected files in this order, and against the selected
    // paths as a plain set.
    QStringList selection;
    QString anchor;
    QString moved;
};

// Gives the scripts a fixed set of rows. The local tree shows folder a, then b.html to h.html, and
// opening a reveals a/sub, a/a1.html and a/a2.html. The server tree shows s1.html and s2.html, put
// in by hand, so no connection is involved.
class NavigationTest : public TreeTest {
protected:
    void SetUp() override {
        // Must come first: it creates the project folder and the trees that the lines below use.
        TreeTest::SetUp();
        file("a/a1.html");
        file("a/a2.html");
        folder("a/sub");
        for (const char *name : {"b", "c", "d", "e", "f", "g", "h"}) file(QString(name) + ".html");
        // Reads the project folder once, so the files have to exist by now to get rows.
        openProject();
        trees->setRemoteRoot("/www");
        trees->setChildren({{"/www", {serverEntry("/www/s1.html"), serverEntry("/www/s2.html")}}});
    }
    static RemoteFile serverEntry(const QString &p) { return RemoteFile{p.section('/', -1), p, false, 1, {}}; }
    // "b" is b.html, "a/sub" a folder; "r:/www/s1.html" a server entry.
    RemoteFile item(const QString &name) const {
        if (name.startsWith("r:")) return serverEntry(name.mid(2));
        // Adds ".html" to the short names: "b" becomes "b.html", while "a", "a/sub" and names with
        // a dot stay as they are. A local name must belong to a visible row, since entry() reports
        // a failure otherwise; a script therefore opens a before it uses what lies inside.
        const QString relative = name.contains('.') || name == "a" || name.startsWith("a/") ? name : name + ".html";
        return entry(relative);
    }
    // Turns a path back into the name a script uses, the reverse of item(): "b.html" at the top
    // level loses its five last characters and becomes "b", "a/a1.html" stays whole, and a path
    // outside the project gets the "r:" prefix.
    QString label(const QString &p) const {
        if (!p.startsWith(project)) return "r:" + p;
        QString rel = p.mid(project.size() + 1);
        if (rel.endsWith(".html") && !rel.startsWith("a/")) rel.chop(5);
        return rel;
    }
    QString label(const std::optional<TRVTreeMove> &move) const { return move ? label(move->file.path) : "-"; }

    // Performs each step and compares the state after it, so a script is a chain in which every
    // step starts from what the one before left. A wrong selection is reported and the script goes
    // on; an unknown operation or a listing that never arrives ends it.
    void run(const QList<Step> &script) {
        int n = 0;
        for (const Step &step : script) {
            ++n;
            const bool local = !step.arg.startsWith("r:");
            // Stays empty for clicks and toggles, which return no move. Their steps leave the
            // expected move blank, so it isn't compared.
            std::optional<TRVTreeMove> moved;
            if (step.op == "click") trees->selectTreeItem(item(step.arg), local);
            else if (step.op == "ctrl") trees->toggleTreeSelection(item(step.arg), local);
            else if (step.op == "shift") trees->extendTreeSelection(item(step.arg), local);
            else if (step.op == "toggle") {
                trees->toggleFolderExpansion(item(step.arg));
                // A folder's listing is read off the main thread, so the next step could miss the
                // rows without this wait. Of the operations here only toggle waits; when it closes
                // a folder there is normally nothing to wait for.
                ASSERT_TRUE(waitUntil([&] { return !trees->isLoadingLocalFolder(item(step.arg).path); }));
            }
            else if (step.op == "down") moved = trees->moveTreeSelection(1);
            else if (step.op == "up") moved = trees->moveTreeSelection(-1);
            else if (step.op == "left") moved = trees->selectParentOrCollapse();
            else if (step.op == "right") moved = trees->expandOrSelectFirstChild();
            else if (step.op == "clear") { // nothing current: no selection and no selected folder
                trees->clearTreeSelection();
                setSelectedFolder(std::nullopt);
            }
            else FAIL() << "unknown step " << step.op.toStdString();
            const std::string where = "step " + std::to_string(n) + " " + step.op.toStdString() + " " + step.arg.toStdString();
            QStringList selected;
            // Not sorted, so this also checks that the files come in row order, whatever order
            // they were clicked in.
            for (const RemoteFile &f : selection->treeSelectionFiles()) selected << label(f.path);
            EXPECT_EQ(selected, step.selection) << where;
            QStringList paths;
            for (const QString &p : selection->treeSelectionPaths()) paths << label(p);
            // Both sides are sorted because only membership counts for the paths, not their order.
            paths.sort();
            QStringList expectedPaths = step.selection;
            expectedPaths.sort();
            EXPECT_EQ(paths, expectedPaths) << where << " (paths)";
            EXPECT_EQ(selection->treeSelectionAnchor() ? label(*selection->treeSelectionAnchor()) : "-", step.anchor) << where;
            if (!step.moved.isEmpty()) {
                EXPECT_EQ(label(moved), step.moved) << where;
            }
        }
    }
};

// Arrow moves return the row they end on, even when the selection stays. On the closed folder a,
// the first right opens it and returns a, the second goes to its first child a/sub, and from there
// left returns to a and another left closes it. "-" is expected where a move has nowhere to go,
// such as down on h. Closing a with the mouse leaves its hidden rows selected until the next
// ctrl-click drops them.
TEST_F(NavigationTest, scripts) {
    struct Script {
        const char *name;
        // In the first script f is the anchor: shift on c selects c to f, and shift on h then
        // selects f to h, so the new range replaces the old. With b, d and f selected and d the
        // anchor, a ctrl-click on d removes it and makes f, the last selected row, the anchor.
        QList<Step> steps;
    } scripts[] = {
        {"shift from row 5 to 2, then to 7, pivoting on the anchor",
         {{"click", "f", {"f"}, "f", ""}, {"shift", "c", {"c", "d", "e", "f"}, "f", ""},
          {"shift", "h", {"f", "g", "h"}, "f", ""}}},
        {"shift without anchor or on the other tree selects just the item",
         {{"shift", "c", {"c"}, "c", ""}, {"shift", "r:/www/s2.html", {"r:/www/s2.html"}, "r:/www/s2.html", ""}}},
        {"ctrl-click removing the anchor moves it to the last selected row",
         {{"click", "b", {"b"}, "b", ""}, {"ctrl", "f", {"b", "f"}, "f", ""}, {"ctrl", "d", {"b", "d", "f"}, "d", ""},
          {"ctrl", "d", {"b", "f"}, "f", ""}, {"ctrl", "b", {"f"}, "f", ""}, {"ctrl", "f", {}, "-", ""}}},
        {"a ctrl-click in the other tree starts a selection there",
         {{"click", "b", {"b"}, "b", ""}, {"ctrl", "c", {"b", "c"}, "c", ""},
          {"ctrl", "r:/www/s1.html", {"r:/www/s1.html"}, "r:/www/s1.html", ""}}},
        {"closing a folder drops its hidden rows at the next ctrl-click",
         {{"toggle", "a", {}, "-", ""}, {"click", "a/a1.html", {"a/a1.html"}, "a/a1.html", ""},
          {"ctrl", "a/a2.html", {"a/a1.html", "a/a2.html"}, "a/a2.html", ""}, {"toggle", "a", {"a/a1.html", "a/a2.html"}, "a/a2.html", ""},
          {"ctrl", "c", {"c"}, "c", ""}}},
        {"down with nothing current selects the first row, up the last",
         {{"down", "", {"a"}, "a", "a"}, {"clear", "", {}, "-", ""}, {"up", "", {"h"}, "h", "h"}}},
        {"no wrap-around at the ends",
         {{"click", "h", {"h"}, "h", ""}, {"down", "", {"h"}, "h", "-"}, {"click", "a", {"a"}, "a", ""},
          {"up", "", {"a"}, "a", "-"}, {"down", "", {"b"}, "b", "b"}, {"up", "", {"a"}, "a", "a"}}},
        {"left and right at the top level",
         {{"click", "b", {"b"}, "b", ""}, {"left", "", {"b"}, "b", "-"}, {"right", "", {"b"}, "b", "-"},
          {"click", "a", {"a"}, "a", ""}, {"left", "", {"a"}, "a", "-"}, {"right", "", {"a"}, "a", "a"},
          {"right", "", {"a/sub"}, "a/sub", "a/sub"}, {"left", "", {"a"}, "a", "a"},
          {"left", "", {"a"}, "a", "a"}, {"down", "", {"b"}, "b", "b"}}},
        {"left and right deeper down, and on an empty open folder",
         {{"toggle", "a", {}, "-", ""}, {"click", "a/sub", {"a/sub"}, "a/sub", ""}, {"right", "", {"a/sub"}, "a/sub", "a/sub"},
          {"right", "", {"a/sub"}, "a/sub", "-"}, {"left", "", {"a/sub"}, "a/sub", "a/sub"},
          {"left", "", {"a"}, "a", "a"}, {"click", "a/a2.html", {"a/a2.html"}, "a/a2.html", ""},
          {"left", "", {"a"}, "a", "a"}}},
    };
    for (const Script &script : scripts) {
        SCOPED_TRACE(script.name);
        // The scripts share one pair of trees, so selection, open folders and selected folder are
        // all reset. Any of them left over would give the next script a different start.
        trees->clearTreeSelection();
        trees->setExpanded({project});
        setSelectedFolder(std::nullopt);
        run(script.steps);
    }
}

TEST_F(NavigationTest, movesSetTheSelectedFolderOnlyForFolders) {
    // With nothing current, down lands on the first row. That is folder a, which becomes the
    // selected folder; the next move reaches the file b.html and clears it again.
    EXPECT_EQ(label(trees->moveTreeSelection(1)), "a");
    ASSERT_TRUE(selectedFolder());
    EXPECT_EQ(selectedFolder()->path, path("a"));
    EXPECT_TRUE(selectedFolder()->isLocal);
    EXPECT_EQ(label(trees->moveTreeSelection(1)), "b");
    EXPECT_FALSE(selectedFolder());
}

TEST_F(NavigationTest, theCurrentRowComesFromTheSelectionThenTheFolderThenTheTab) {
    // Nothing is selected yet, so the tab's d.html counts as the current row and down goes to e.
    selectedTab = ProjectTrees::TabLocation{path("d.html"), true};
    EXPECT_EQ(label(trees->moveTreeSelection(1)), "e") << "the tab's row";
    // The move above selected e, and a selection outranks the folder and the tab, so it has to go
    // before the next source can be tested.
    trees->clearTreeSelection();
    setSelectedFolder(TRVFolderSelection{path("a"), true});
    EXPECT_EQ(label(trees->moveTreeSelection(1)), "b") << "the selected folder before the tab";
    setSelectedFolder(std::nullopt);
    // The false marks a server path, which makes the move start in the server tree: s1.html is
    // current and s2.html comes next.
    selectedTab = ProjectTrees::TabLocation{"/www/s1.html", false};
    trees->clearTreeSelection();
    const auto move = trees->moveTreeSelection(1);
    ASSERT_TRUE(move);
    EXPECT_EQ(move->file.path, "/www/s2.html") << "a server tab's row in the server tree";
    EXPECT_FALSE(move->isLocal);
    // No tab, no selection and no selected folder leave nothing current. Without a local root as
    // well, down takes the first row of the server tree.
    selectedTab.reset();
    trees->clearTreeSelection();
    trees->setLocalRoot(std::nullopt);
    EXPECT_EQ(label(trees->moveTreeSelection(1)), "r:/www/s1.html") << "no project: the server tree";
}

TEST_F(NavigationTest, contextTargetsAreTheWholeSelectionOnlyForOneOfSeveralSelectedItems) {
    trees->selectTreeItem(item("b"), true);
    EXPECT_EQ(trees->treeActionTargets(item("b"), true).size(), 1);
    trees->toggleTreeSelection(item("c"), true);
    trees->toggleTreeSelection(item("d"), true);
    QStringList inside;
    // c is one of the three selected items, so an action on it takes them all.
    for (const RemoteFile &f : trees->treeActionTargets(item("c"), true)) inside << label(f.path);
    EXPECT_EQ(inside, QStringList({"b", "c", "d"}));
    // h lies outside the selection, so an action on it takes h alone and leaves the selected items
    // out.
    const RemoteFileList outside = trees->treeActionTargets(item("h"), true);
    ASSERT_EQ(outside.size(), 1);
    EXPECT_EQ(label(outside.first().path), "h");
    EXPECT_EQ(trees->treeActionTargets(serverEntry("/www/s1.html"), false).size(), 1) << "the other tree";
    EXPECT_EQ(selection->treeSelectionFiles().size(), 3) << "the selection is unchanged";
}

// The server tree of a window listing a fake server.
class ServerNavigationTest : public PublishingTest {
protected:
    // Folders come before files, so the rows of /www are blog, empty and index.html, in that
    // order; the tests below pick rows by index and depend on it. The client is set before the
    // listing is requested, and only /www is read here, so blog and empty start closed and
    // unlisted.
    void SetUp() override {
        PublishingTest::SetUp();
        server = std::make_shared<FakeTransferClient>();
        server->addFile("/www/index.html", "i");
        server->addFile("/www/blog/post.html", "p");
        server->addFolder("/www/empty");
        ConnectionConfig config;
        config.name = "Test";
        config.host = "127.0.0.1";
        config.remotePath = "/www";
        state->session().setClient(server);
        state->session().setActiveConnection(config);
        state->trees().setExpanded({"/www"});
        runTask(state->serverTree().loadRemoteFolder("/www"));
    }
    // Counts the recorded calls that equal "list " and this path exactly, so listings of a parent
    // or a subfolder don't add to it.
    qsizetype listings(const QString &path) const { return server->calls.count("list " + path); }
    std::shared_ptr<FakeTransferClient> server;
};

TEST_F(ServerNavigationTest, rightArrowListsAClosedServerFolderOnceAndKeepsItSelected) {
    ProjectTrees &trees = state->trees();
    const auto first = trees.moveTreeSelection(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->file.path, "/www/blog");
    EXPECT_FALSE(first->isLocal);
    // The first right arrow opens blog and reads it, but returns and keeps blog itself; only the
    // second one, below, goes on to post.html.
    const auto opened = runTask(state->serverTree().expandOrSelectFirstChild());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->file.path, "/www/blog");
    EXPECT_EQ(listings("/www/blog"), 1);
    // Row 0 is still blog, so its only file now sits at index 1, ahead of empty.
    EXPECT_EQ(trees.remoteTreeRows()[1].file.path, "/www/blog/post.html");
    EXPECT_EQ(state->selection().treeSelectionFiles().first().path, "/www/blog");
    const auto child = runTask(state->serverTree().expandOrSelectFirstChild());
    ASSERT_TRUE(child);
    EXPECT_EQ(child->file.path, "/www/blog/post.html");
    EXPECT_EQ(trees.selectParentOrCollapse()->file.path, "/www/blog");
    EXPECT_EQ(trees.selectParentOrCollapse()->file.path, "/www/blog") << "closes it";
    EXPECT_FALSE(trees.expanded().contains("/www/blog"));
    // Opens the folder again after the second left closed it. The listing count checked below must
    // stay at 1.
    runTask(state->serverTree().expandOrSelectFirstChild());
    EXPECT_TRUE(trees.expanded().contains("/www/blog"));
    EXPECT_EQ(listings("/www/blog"), 1) << "reopening uses the cached listing";
}

TEST_F(ServerNavigationTest, theOpenedFolderIsReturnedEvenWhenTheSelectionMovedWhileItLoaded) {
    ProjectTrees &trees = state->trees();
    trees.selectTreeItem(trees.remoteTreeRows()[0].file, false);
    // Holds the fake server's answer back until release(), which gives the test time to act while
    // the listing is under way.
    server->gate = std::make_shared<TestGate>();
    auto pending = state->serverTree().expandOrSelectFirstChild();
    // Waits until the request has reached the gate. Without this the selection could move before
    // the listing began, and the test would miss the case it is about.
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    // The last row is index.html, so the selection leaves blog while blog is still loading.
    trees.selectTreeItem(trees.remoteTreeRows().last().file, false);
    server->gate->release();
    const auto opened = runTask(std::move(pending));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->file.path, "/www/blog");
    // The late listing must not pull the selection back to the folder it belongs to.
    EXPECT_EQ(state->selection().treeSelectionFiles().first().path, "/www/index.html");
}

TEST_F(ServerNavigationTest, aFailedListingLeavesTheFolderOpenAndEmptyAndReopeningRetries) {
    ProjectTrees &trees = state->trees();
    // Runs ahead of the server's operations and fails only the listing of /www/empty; everything
    // else works as usual.
    server->before = [](const QString &verb, const QString &path) {
        if (verb == "list" && path == "/www/empty") throw TransferError::protocolError(550, "Permission denied");
    };
    // A copy, since the rows are built anew as folders open and close. Index 1 is empty, after
    // blog; the assertion below guards that order.
    const RemoteFile empty = trees.remoteTreeRows()[1].file;
    ASSERT_EQ(empty.path, "/www/empty");
    runTask(state->serverTree().loadExpandedFolder(empty));
    EXPECT_TRUE(trees.expanded().contains("/www/empty"));
    // No entry at all, rather than an empty one, is what sets a failed listing apart from a folder
    // that was read and has nothing in it. An empty entry would count as read, and reopening would
    // not ask the server again.
    EXPECT_FALSE(trees.children().contains("/www/empty"));
    // With no message set, value_or("") gives an empty text that fails the check instead of
    // reading a missing value.
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Can't read /www/empty"));
    server->before = nullptr;
    // The folder is still open after the failure, so it takes two calls: the first closes it, the
    // second opens it and asks the server again, now without the failing hook.
    runTask(state->serverTree().loadExpandedFolder(empty));
    runTask(state->serverTree().loadExpandedFolder(empty));
    EXPECT_TRUE(trees.children().contains("/www/empty")) << "listed on the retry";
}

} // namespace
