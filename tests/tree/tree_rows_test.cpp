// Rows of the project and server trees: filter, sort and expansion over a real folder.
#include "tree_fixture.h"


namespace {

// Checks which rows the two trees give for their root, listings, open folders, filter and sort.
// Local tests write real files, list them through openProject() or loadLocalFolder(), and compare
// localRows(), where two spaces of indent stand for each level of depth. Remote tests hand over
// listings made with this helper, which takes the name from the text after the last slash. Rows
// are read straight after a setter, so they must be current without waiting for the event loop.
RemoteFile remote(const QString &path, bool isDirectory = false) {
    RemoteFile f;
    f.name = path.section('/', -1);
    f.path = path;
    f.isDirectory = isDirectory;
    return f;
}

TEST_F(TreeTest, withoutRootsBothTreesAreEmpty) {
    file("a.html");
    runTask(trees->loadLocalFolder(project));
    EXPECT_TRUE(trees->localTreeRows().isEmpty());
    trees->setChildren({{"/www", {remote("/www/a.html")}}});
    EXPECT_TRUE(trees->remoteTreeRows().isEmpty()) << "no connection: no rows even with listings";
    // The listing was handed over before the root existed and is not given again: it is kept, and
    // shows as soon as a root points at it.
    trees->setRemoteRoot("/www");
    EXPECT_EQ(trees->remoteTreeRows().size(), 1);
}

TEST_F(TreeTest, filtersKeepEveryFolderAndOnlyMatchingFiles) {
    file("INDEX.HTM");
    file("notes.txt");
    file("README");
    file("photo.tif");
    file("photo.tiff");
    folder("empty");
    file("css/site.css");
    openProject();
    open("css");
    trees->setLocalFilter(TRVLocalFileFilter::html);
    // "css" is open throughout, but site.css shows only under the css filter. The extension is
    // matched without regard to case, so INDEX.HTM counts as html.
    EXPECT_EQ(localRows(), QStringList({"css", "empty", "INDEX.HTM"}));
    trees->setLocalFilter(TRVLocalFileFilter::images);
    EXPECT_EQ(localRows(), QStringList({"css", "empty", "photo.tiff"}));
    trees->setLocalFilter(TRVLocalFileFilter::other);
    // Files that no other filter claims end up here: README has no extension, and photo.tif is not
    // among the images although photo.tiff is.
    EXPECT_EQ(localRows(), QStringList({"css", "empty", "notes.txt", "photo.tif", "README"}));
    trees->setLocalFilter(TRVLocalFileFilter::css);
    EXPECT_EQ(localRows(), QStringList({"css", "  site.css", "empty"}));
}

TEST_F(TreeTest, eachSortKeepsFoldersFirstAndOrdersFilesByItsKey) {
    folder("zeta");
    folder("Alpha");
    file("b.txt", 10, 300);
    file("a.txt", 300, 100);
    file("c.txt", 300, 200);
    file("Makefile", 5, 100);
    file("app.js", 5, 400);
    file("style.css", 5, 50);
    file("index.html", 5, 50);
    file("file10.html", 5, 50);
    file("file2.html", 5, 50);
    file("zz.css", 5, 50);
    // A dangling link: the listing gives it no date.
    ASSERT_TRUE(QFile::link(project + "/missing-target", project + "/dangling.txt"));
    openProject();
    using S = TRVLocalFileSort;
    // Many files share a size, date or extension on purpose. Ties go by name, with numbers
    // compared by value, so file2.html comes before file10.html. Larger and newer files come
    // first: a.txt and c.txt, both of size 300, lead the size sort in name order. The dangling
    // link comes last by date and by size.
    struct Case {
        S sort;
        QStringList rows;
    } cases[] = {
        {S::name, {"Alpha", "zeta", "a.txt", "app.js", "b.txt", "c.txt", "dangling.txt", "file2.html", "file10.html",
                   "index.html", "Makefile", "style.css", "zz.css"}},
        {S::dateModified, {"Alpha", "zeta", "app.js", "b.txt", "c.txt", "a.txt", "Makefile", "file2.html",
                           "file10.html", "index.html", "style.css", "zz.css", "dangling.txt"}},
        {S::size, {"Alpha", "zeta", "a.txt", "c.txt", "b.txt", "app.js", "file2.html", "file10.html", "index.html",
                   "Makefile", "style.css", "zz.css", "dangling.txt"}},
        {S::kind, {"Alpha", "zeta", "Makefile", "style.css", "zz.css", "file2.html", "file10.html", "index.html",
                   "app.js", "a.txt", "b.txt", "c.txt", "dangling.txt"}},
    };
    for (const Case &c : cases) {
        trees->setLocalSort(c.sort);
        EXPECT_EQ(localRows(), c.rows) << rawValue(c.sort).toStdString();
        // The comparator agrees with the rows, pair by pair.
        const TreeRowList rows = trees->localTreeRows();
        // Neighbours are asked in both directions: the earlier row must precede the later and
        // never the reverse. A comparator that treated two different files as equal would fail the
        // first check.
        for (qsizetype i = 0; i + 1 < rows.size(); ++i) {
            EXPECT_TRUE(trees->localTreeSortPrecedes(rows[i].file, rows[i + 1].file)) << rawValue(c.sort).toStdString() << " " << i;
            EXPECT_FALSE(trees->localTreeSortPrecedes(rows[i + 1].file, rows[i].file)) << rawValue(c.sort).toStdString() << " " << i;
        }
    }
}

TEST_F(TreeTest, theSortKindExampleListsByExtensionWithNoneFirst) {
    file("Makefile");
    file("app.js");
    file("style.css");
    file("index.html");
    openProject();
    trees->setLocalSort(TRVLocalFileSort::kind);
    // Extensions compare as text, with the empty one first: none, css, html, js.
    EXPECT_EQ(localRows(), QStringList({"Makefile", "style.css", "index.html", "app.js"}));
}

TEST_F(TreeTest, collapsingHidesTheSubtreeAndReopeningShowsItsOpenFoldersAgain) {
    file("a/b/c/deep.html");
    file("a/top.html");
    file("z.html");
    openProject();
    open("a");
    open("a/b");
    open("a/b/c");
    const QStringList full{"a", "  b", "    c", "      deep.html", "  top.html", "z.html"};
    EXPECT_EQ(localRows(), full);
    EXPECT_EQ(trees->localTreeRows()[3].depth, 3);
    // Only "a" leaves the set of open folders. As "a/b" and "a/b/c" remain in it, opening "a" once
    // brings back all four hidden rows.
    trees->toggleFolderExpansion(entry("a"));
    EXPECT_EQ(localRows(), QStringList({"a", "z.html"}));
    EXPECT_TRUE(trees->expanded().contains(path("a/b"))) << "open subfolders stay open";
    EXPECT_TRUE(trees->localChildren().contains(path("a"))) << "closing keeps the listing";
    trees->toggleFolderExpansion(entry("a"));
    EXPECT_EQ(localRows(), full);
}

TEST_F(TreeTest, aRemoteFolderOpenButNotListedShowsNoChildrenUntilItsListingArrives) {
    trees->setRemoteRoot("/www");
    trees->setChildren({{"/www", {remote("/www/b", true), remote("/www/a.html")}}});
    trees->setExpanded({"/www", "/www/b"});
    TreeRowList rows = trees->remoteTreeRows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].file.name, "b") << "stored order is kept";
    RemoteListing listings = trees->children();
    // The listing is added to a copy of the current ones because setChildren() takes the complete
    // set; the entry for "/www" has to stay in it.
    listings.insert("/www/b", {remote("/www/b/in.html")});
    trees->setChildren(listings);
    rows = trees->remoteTreeRows();
    ASSERT_EQ(rows.size(), 3);
    // The child goes between its folder at row 0 and a.html, which moves to row 2.
    EXPECT_EQ(rows[1].file.path, "/www/b/in.html");
    EXPECT_EQ(rows[1].depth, 1);
}

TEST_F(TreeTest, everyChangeOfTheInputsShowsInTheNextRead) {
    file("a.html");
    file("b.css");
    openProject();
    EXPECT_EQ(localRows(), QStringList({"a.html", "b.css"}));
    file("c.html");
    // Writing c.html to disk changes no rows by itself; the folder has to be listed again.
    runTask(trees->loadLocalFolder(project));
    EXPECT_EQ(localRows(), QStringList({"a.html", "b.css", "c.html"})) << "a new listing";
    trees->setLocalFilter(TRVLocalFileFilter::css);
    EXPECT_EQ(localRows(), QStringList({"b.css"}));
    trees->setLocalFilter(TRVLocalFileFilter::all);
    trees->setLocalSort(TRVLocalFileSort::kind);
    EXPECT_EQ(localRows(), QStringList({"b.css", "a.html", "c.html"}));
    // Clearing the root empties the rows even though the folder's listing was loaded before.
    trees->setLocalRoot(std::nullopt);
    EXPECT_TRUE(localRows().isEmpty());
}

} // namespace
