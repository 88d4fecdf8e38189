// The list models of the two trees: row inserts, removals and changes, no resets.
#include "tree_fixture.h"

#include "support/async_helpers.h"
#include "tree/tree_row_model.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

namespace {

// Checks that the list models follow the rows of the trees through precise inserts, removals,
// changes and moves, since a reset would cost a view its state. A test changes the trees, calls
// settle() to run the posted work that brings the model up to date, then compares the model with
// the rows read straight from the trees. Signal spies count how the change was announced, and
// persistent indexes show whether a row kept its identity. Reading the model before settle() would
// give the old rows.
QStringList modelPaths(const TRVTreeRowModel &model) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) out << model.data(model.index(i), TRVTreeRowModel::PathRole).toString();
    return out;
}

// The expected side of the comparison: read from the trees directly, so it does not wait for
// posted work as the models do.
QStringList rowPaths(const TreeRowList &rows) {
    QStringList out;
    for (const TreeRow &row : rows) out << row.file.path;
    return out;
}

// Gives every file a size and a date of its own, so sorting by either never falls back on a tie.
// The files are written before openProject() because new files on disk appear only once their
// folder is listed.
class TreeRowModelTest : public TreeTest {
protected:
    void SetUp() override {
        TreeTest::SetUp();
        file("a/one.html", 3, 10);
        file("a/two.css", 30, 20);
        file("a/inner/deep.js", 2, 30);
        file("b/x.png", 5, 40);
        file("index.html", 7, 50);
        file("zeta.txt", 1, 60);
        openProject();
    }
    // Applies what changed, as the next turn of the event loop does.
    void settle() { ASSERT_TRUE(runPostedWork()); }
};

TEST_F(TreeRowModelTest, aScriptOfChangesKeepsBothModelsEqualToTheRowsWithoutAReset) {
    // Both models watch the same trees; the flag picks the local rows (true) or the remote ones
    // (false). Every step is therefore checked against both, including the model it should leave
    // alone.
    TRVTreeRowModel local(*trees, true), remote(*trees, false);
    // In Fatal mode the tester ends the program as soon as a model's signals and its contents
    // disagree, so a bad step stops at the place where it happened.
    QAbstractItemModelTester localTester(&local, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester remoteTester(&remote, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy localResets(&local, &QAbstractItemModel::modelReset), remoteResets(&remote, &QAbstractItemModel::modelReset);
    trees->setRemoteRoot("/www");
    settle();
    EXPECT_EQ(remoteResets.size(), 1) << "a new root resets";
    // The reset for the new root is expected, so it is dropped here and the zero count at the end
    // covers the steps alone.
    remoteResets.clear();
    auto remoteFile = [](const QString &p, bool dir = false) { return RemoteFile{p.section('/', -1), p, dir, 1, {}}; };

    // The steps build on each other: each starts from the filter, sort, listings and open folders
    // left by the one before, so moving or removing one changes what the later ones exercise.
    const std::function<void()> steps[] = {
        [&] { open("a"); },
        [&] { open("a/inner"); },
        [&] { open("b"); },
        [&] { trees->setLocalFilter(TRVLocalFileFilter::css); },
        [&] { trees->setLocalFilter(TRVLocalFileFilter::images); },
        [&] { trees->setLocalFilter(TRVLocalFileFilter::all); },
        [&] { trees->setLocalSort(TRVLocalFileSort::size); },
        [&] { trees->setLocalSort(TRVLocalFileSort::dateModified); },
        [&] { trees->setLocalSort(TRVLocalFileSort::kind); },
        [&] { trees->setLocalSort(TRVLocalFileSort::name); },
        [&] { trees->toggleFolderExpansion(entry("a")); },
        [&] {
            // "a" is closed at this point, so the rename is picked up with a collapsed folder
            // above it; the next step opens "a" again.
            ASSERT_TRUE(QFile::rename(path("index.html"), path("home.html")));
            runTask(trees->loadLocalFolder(project));
        },
        [&] { trees->toggleFolderExpansion(entry("a")); },
        [&] {
            trees->setChildren({{"/www", {remoteFile("/www/d", true), remoteFile("/www/p.html")}}});
            // Local and remote folders share one set of open paths and setExpanded() replaces it
            // whole, so the set is copied and extended. A set with "/www/d" alone would close the
            // local folders too.
            QSet<QString> open = trees->expanded();
            open.insert("/www/d");
            trees->setExpanded(open);
        },
        [&] {
            RemoteListing l = trees->children();
            // "/www/d" was opened in the step before without a listing, so its two children appear
            // only now.
            l.insert("/www/d", {remoteFile("/www/d/q.html"), remoteFile("/www/d/r.html")});
            trees->setChildren(l);
        },
        [&] {
            RemoteListing l = trees->children();
            // One child of an open folder is swapped, q.html for q2.html, while r.html below it
            // stays.
            l.insert("/www/d", {remoteFile("/www/d/q2.html"), remoteFile("/www/d/r.html")});
            trees->setChildren(l);
        },
        [&] {
            QSet<QString> open = trees->expanded();
            open.remove("/www/d");
            trees->setExpanded(open);
        },
        // Several changes in one turn: applied together.
        [&] {
            trees->setLocalFilter(TRVLocalFileFilter::html);
            trees->toggleFolderExpansion(entry("b"));
            trees->setLocalSort(TRVLocalFileSort::size);
        },
    };
    int n = 0;
    for (const auto &step : steps) {
        ++n;
        step();
        settle();
        // Both models are compared after every step, so a failure names the step that caused it
        // and not just a wrong final state.
        EXPECT_EQ(modelPaths(local), rowPaths(trees->localTreeRows())) << "step " << n;
        EXPECT_EQ(modelPaths(remote), rowPaths(trees->remoteTreeRows())) << "step " << n;
    }
    EXPECT_EQ(localResets.size(), 0);
    EXPECT_EQ(remoteResets.size(), 0);
}

TEST_F(TreeRowModelTest, expandingInsertsExactlyTheVisibleChildrenAtTheirPlace) {
    trees->setLocalFilter(TRVLocalFileFilter::html);
    TRVTreeRowModel model(*trees, true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The html filter hides zeta.txt but keeps both folders, which leaves three rows: a at 0, b at
    // 1, index.html at 2.
    ASSERT_EQ(modelPaths(model), QStringList({path("a"), path("b"), path("index.html")}));
    // Persistent indexes are updated by the model's own row signals, so they must be taken before
    // the change to show whether those signals were right.
    const QPersistentModelIndex below(model.index(2));
    const QPersistentModelIndex folder(model.index(0));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted), removed(&model, &QAbstractItemModel::rowsRemoved),
        changed(&model, &QAbstractItemModel::dataChanged), reset(&model, &QAbstractItemModel::modelReset);
    open("a");
    settle();
    // a/inner and a/one.html are visible; a/two.css is filtered out.
    ASSERT_EQ(inserted.size(), 1);
    // The arguments of rowsInserted are parent, first and last. The two children go right below
    // "a" at row 0, so the range is 1 to 2.
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 2);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    ASSERT_EQ(changed.size(), 1) << "the folder's open flag";
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_TRUE(model.data(model.index(0), TRVTreeRowModel::IsExpandedRole).toBool());
    // index.html was at row 2 and two rows went in above it: 2 + 2 = 4.
    EXPECT_EQ(below.row(), 4) << "a persistent index below moves down";
    EXPECT_EQ(below.data(TRVTreeRowModel::PathRole).toString(), path("index.html"));
    EXPECT_EQ(folder.row(), 0);
    EXPECT_EQ(model.data(model.index(2), TRVTreeRowModel::DepthRole).toLongLong(), 1);
    // The rows are now a, a/inner, a/one.html, b, index.html, so row 2 is a/one.html. Its scroll
    // id is the path with "l:" in front.
    EXPECT_EQ(model.data(model.index(2), TRVTreeRowModel::ScrollIdRole).toString(), "l:" + path("a/one.html"));
    EXPECT_EQ(model.data(model.index(2), TRVTreeRowModel::FileRole).value<RemoteFile>().name, "one.html");

    inserted.clear();
    trees->toggleFolderExpansion(entry("a"));
    settle();
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 2);
    EXPECT_EQ(below.row(), 2);
    EXPECT_EQ(inserted.size(), 0);
}

TEST_F(TreeRowModelTest, aRenameInPlaceChangesTheRowInsteadOfReplacingIt) {
    TRVTreeRowModel model(*trees, true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Rows are a, b, index.html, zeta.txt. The new name intro.html also sorts between b and
    // zeta.txt, so the row has no reason to move.
    const int row = model.rowOfPath(path("index.html"));
    const QPersistentModelIndex renamed(model.index(row));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted), removed(&model, &QAbstractItemModel::rowsRemoved);
    ASSERT_TRUE(QFile::rename(path("index.html"), path("intro.html")));
    runTask(trees->loadLocalFolder(project));
    settle();
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    // Removing the row and inserting another would have invalidated this index, even with the same
    // paths on show afterwards.
    ASSERT_TRUE(renamed.isValid());
    EXPECT_EQ(renamed.data(TRVTreeRowModel::PathRole).toString(), path("intro.html"));
}

TEST_F(TreeRowModelTest, manyChangesInOneTurnRebuildOnce) {
    TRVTreeRowModel model(*trees, true);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // Listed first: opening them then changes the rows in this turn alone.
    runTask(trees->loadLocalFolders({path("a"), path("b"), path("a/inner")}));
    settle();
    ASSERT_EQ(inserted.size(), 0) << "listings of closed folders show nothing";
    trees->toggleFolderExpansion(entry("a"));
    trees->toggleFolderExpansion(entry("b"));
    trees->toggleFolderExpansion(entry("a/inner"));
    EXPECT_EQ(inserted.size(), 0) << "nothing before the turn ends";
    settle();
    EXPECT_EQ(modelPaths(model), rowPaths(trees->localTreeRows()));
    // The new rows form two runs, a/inner with deep.js, one.html and two.css below "a", and x.png
    // below "b". The row of "b" lies between them, so two inserts are enough for three opened
    // folders.
    EXPECT_LE(inserted.size(), 2) << "one update: a's subtree and b's children";
}

TEST_F(TreeRowModelTest, aSortThatMovesEveryRowIsOneLayoutChangeInWhichRowsKeepTheirIndexes) {
    // Sizes growing with the name: sorting by size (largest first) reverses the rows.
    for (int i = 0; i < 40; ++i) file(QStringLiteral("many/f%1.html").arg(i, 2, 10, QChar('0')), 10 + i);
    // "many" becomes the root itself, so its forty files are the top rows and no folder row shifts
    // the numbers.
    trees->setLocalRoot(path("many"));
    trees->setExpanded({path("many")});
    runTask(trees->loadLocalFolder(path("many")));
    TRVTreeRowModel model(*trees, true);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QPersistentModelIndex tracked(model.index(model.rowOfPath(path("many/f05.html"))));
    QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged), reset(&model, &QAbstractItemModel::modelReset),
        inserted(&model, &QAbstractItemModel::rowsInserted);
    trees->setLocalSort(TRVLocalFileSort::size);
    settle();
    EXPECT_EQ(modelPaths(model), rowPaths(trees->localTreeRows()));
    EXPECT_EQ(layouts.size(), 1);
    EXPECT_EQ(reset.size(), 0);
    EXPECT_EQ(inserted.size(), 0);
    ASSERT_TRUE(tracked.isValid());
    EXPECT_EQ(tracked.data(TRVTreeRowModel::PathRole).toString(), path("many/f05.html"));
    // f05.html has size 15 and the 34 files f06 to f39 are larger, so it goes from row 5 to row
    // 34.
    EXPECT_EQ(tracked.row(), 39 - 5) << "reversed";
}

} // namespace

TEST_F(TreeRowModelTest, aRowShowsFormatCharactersOfItsNameAsSymbols) {
    // U+202E makes the text after it display right to left, so the raw name would look like
    // "rlosj.html", a page instead of a script. U+200B has no width, so the second name would look
    // just like index.html.
    const QString reversing = QString("rlo") + QChar(0x202E) + "lmth.js";
    const QString spaced = QString("in") + QChar(0x200B) + "dex.html";
    file(reversing, 1, 70);
    file(spaced, 1, 80);
    runTask(trees->loadLocalFolder(project));
    settle();
    TRVTreeRowModel model(*trees, true);
    for (const auto &[name, shown] : {std::pair{reversing, QString("rloU+202Elmth.js")},
                                      std::pair{spaced, QString("inU+200Bdex.html")},
                                      std::pair{QString("index.html"), QString("index.html")}}) {
        SCOPED_TRACE(shown.toStdString());
        // The lookup uses the real path; only the display text has the characters spelled out.
        const int row = model.rowOfPath(path(name));
        ASSERT_GE(row, 0);
        EXPECT_EQ(model.data(model.index(row), Qt::DisplayRole).toString(), shown);
        EXPECT_EQ(model.data(model.index(row), TRVTreeRowModel::FileRole).value<RemoteFile>().name, name)
            << "the file keeps its name";
    }
}
