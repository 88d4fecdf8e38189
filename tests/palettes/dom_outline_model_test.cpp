// The DOM outline's model over a real window model on a project folder: the
// read after the pause, the latest request winning, the count, folds kept by
// path, the tag colours and the texts shown for each kind of tab.

#include "palettes/dom_outline_model.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/tab_records.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "support/test_environment.h"
#include "workspace/tabs.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

namespace {

// Drives the outline model over an app state that has a temporary site folder open, and checks the
// rows, count and messages it shows. A test opens files through open(), builds the model on the
// same tabs, and moves a manual clock to end the pause before a read. The read runs on a worker,
// so settle() advances the clock and then waits in real time until nothing is pending. A hook set
// on the model lets a test count reads or hold one back. TearDown() takes the model down before
// the state whose tabs it was given.
class DOMOutlineModelTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        state = AppState::create();
        // canonicalPath() resolves symbolic links, so paths built from project name the folder
        // directly. It returns an empty string for a path that does not exist, so the folder has
        // to be made first.
        project = QDir(makeFolder("site")).canonicalPath();
        state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    }
    // The order matters: the model was built on the state's tabs, so it goes first. Work posted
    // while both were torn down then runs before the base fixture cleans up.
    void TearDown() override {
        model.reset();
        state.reset();
        runPostedWork();
        IsolatedTest::TearDown();
    }

    Tabs &tabs() const { return state->tabs(); }

    // Writes the file and opens it in a tab of its own, selected.
    QUuid open(const QString &name, const QByteArray &bytes) {
        QFile file(project + "/" + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing flushes the buffered bytes, so the open below finds the whole file on disk.
        file.close();
        runTask(state->treeOpening().openFile(RemoteFile{name, project + "/" + name, false, bytes.size(), std::nullopt},
                                              true, true));
        const auto tab = tabs().selectedFile();
        // EXPECT rather than ASSERT, because gtest's fatal checks need a function returning void.
        // On failure the caller gets a null id.
        EXPECT_TRUE(tab && tab->name == name) << name.toStdString();
        return tab ? tab->id : QUuid();
    }
    // A tab that is not text, selected.
    void addTab(const QString &name, TRVFileKind kind) {
        // No file is written here: the tab just carries a path and a kind, which is enough for
        // cases where the model must not read.
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = name;
        tab.source = FileSource::local(QUrl::fromLocalFile(project + "/" + name));
        tab.kind = kind;
        tabs().appendAndSelectTab(tab);
    }
    // Builds the model on the tabs as they stand. No read can start until the clock moves, so a
    // worker hook set right after this still catches the first one.
    void makeModel() { model = std::make_unique<DOMOutlineModel>(tabs(), nullptr, clock); }
    // The pause passes; then until no read waits or runs.
    void settle() {
        clock->advance(std::chrono::milliseconds(DOMOutlineModel::debounceMilliseconds));
        // The 30 seconds are real time and bound a stuck read. A failed ASSERT here leaves
        // settle() only, and the test goes on.
        ASSERT_TRUE(waitUntil([&] { return !model->isParsePending(); }, 30000));
    }
    void type(qsizetype at, qsizetype length, const QString &text) {
        // Replaces length characters from at; a length of 0 is a plain insertion. A tab must be
        // selected, since the optional id is dereferenced unchecked.
        tabs().document(*tabs().selectedFileID())->edit(at, length, text, TRVSavedText::stays);
    }
    // Each visible row as its tag, indented two spaces a level.
    QStringList shownRows() const {
        QStringList out;
        for (const DOMRow &row : model->rows()) out << QString(row.depth * 2, ' ') + row.node->tag;
        return out;
    }

    std::shared_ptr<AppState> state;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<DOMOutlineModel> model;
    QString project;
};

} // namespace

TEST_F(DOMOutlineModelTest, aBurstOfKeystrokesIsReadOnce_aPauseAfterTheLast) {
    open("index.html", "<p>a</p>");
    makeModel();
    settle();
    ASSERT_EQ(shownRows(), QStringList{"p"});

    // Atomic because the hook runs on the worker while the test thread reads the count.
    std::atomic<int> reads{0};
    model->setWorkerHookForTesting([&](quint64) { ++reads; });
    const std::chrono::milliseconds pause(DOMOutlineModel::debounceMilliseconds);
    for (int i = 0; i < 8; ++i) {
        type(0, 0, "<b></b>");
        // 50 ms between keys, events running meanwhile.
        clock->advance(50ms);
        // Running events between keys gives a read that came due too early the chance to start and
        // be counted.
        ASSERT_TRUE(runPostedWork());
    }
    EXPECT_EQ(model->rows().size(), 1u) << "the old outline stays while the keys come";
    // The pause is counted from the last key.
    clock->advance(pause - 50ms - 1ms);
    // The last key was already followed by 50 ms in the loop, so the clock now stands at the pause
    // less 1 ms. The next 1 ms step reaches it exactly.
    ASSERT_TRUE(runPostedWork());
    // One sleeper, although eight keys were typed: the earlier pauses no longer wait on the clock.
    EXPECT_EQ(clock->sleeping(), 1) << "still pausing";
    EXPECT_EQ(reads.load(), 0);
    clock->advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !model->isParsePending(); }, 30000));
    EXPECT_EQ(reads.load(), 1) << "one read for the whole burst";
    // Eight inserted b elements and the original p make 9.
    EXPECT_EQ(model->elementCount(), 9);
}

TEST_F(DOMOutlineModelTest, aReadOfATabLeftDuringItsRunIsNeverShown) {
    const QUuid first = open("first.html", "<main><p>first</p></main>");
    open("second.html", "<nav></nav>");
    tabs().selectTab(first);
    makeModel();
    std::atomic<int> started{0};
    // The first tab's read is held until the second tab was chosen and its read asked for.
    QSemaphore held;
    model->setWorkerHookForTesting([&](quint64) {
        // fetch_add() returns the old value, so just the first read gets 0 and blocks. The time
        // limit keeps a failing test from hanging for good.
        if (started.fetch_add(1) == 0) held.tryAcquire(1, 30000);
    });
    QStringList firstTags;
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [&] {
        // Resets that leave the model empty are skipped, so the list holds the first tag of each
        // tree that was really shown.
        if (!model->rows().empty()) firstTags << model->rows().front().node->tag;
    });
    clock->advance(std::chrono::milliseconds(DOMOutlineModel::debounceMilliseconds));
    // The first read must be inside the hook before the tab changes. Otherwise the switch would
    // fall within the pause, which is the next test's case.
    ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }, 30000));
    tabs().selectTab(tabs().openFiles().at(1).id);
    clock->advance(std::chrono::milliseconds(DOMOutlineModel::debounceMilliseconds));
    // Lets the second tab's request go out while the first read is still held, so the late result
    // meets a newer request.
    ASSERT_TRUE(runPostedWork());
    held.release();
    settle();
    EXPECT_EQ(started.load(), 2);
    EXPECT_EQ(firstTags, QStringList{"nav"}) << "the first tab's tree never showed";
    EXPECT_EQ(shownRows(), QStringList{"nav"});
}

TEST_F(DOMOutlineModelTest, switchingTabsWithinThePauseReadsOnlyTheNewTab) {
    const QUuid first = open("first.html", "<main></main>");
    open("second.html", "<nav></nav>");
    tabs().selectTab(first);
    makeModel();
    std::atomic<int> reads{0};
    model->setWorkerHookForTesting([&reads](quint64) { ++reads; });
    // Lets the model handle the first tab's selection without moving the clock, so that tab's
    // pause cannot have ended when the second is chosen.
    runPostedWork();
    tabs().selectTab(tabs().openFiles().at(1).id);
    settle();
    EXPECT_EQ(reads.load(), 1);
    EXPECT_EQ(shownRows(), QStringList{"nav"});
}

TEST_F(DOMOutlineModelTest, theCountTakesFoldedElementsToo) {
    open("one.html", "<!doctype html><p>only</p>");
    makeModel();
    settle();
    // The doctype is not counted, and a count of one takes the singular.
    EXPECT_EQ(model->countText(), "1 element");

    open("list.html", "<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>\n");
    settle();
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li"}));
    EXPECT_EQ(model->countText(), "3 elements");
    // A path gives child positions from the top, counted from 0, so "0" is the ul. Folding it
    // hides two rows, yet the count stays at 3.
    model->toggle("0");
    EXPECT_EQ(shownRows(), QStringList{"ul"});
    EXPECT_EQ(model->countText(), "3 elements");
    model->toggle("0");
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li"}));

    open("empty.html", "just text, <!-- no elements -->");
    settle();
    // Text and a comment alone give no elements: the model then has a message and no count, rather
    // than a count of zero.
    EXPECT_EQ(model->content(), DOMOutlineModel::Content::noElements);
    EXPECT_EQ(model->message(), "No elements found in this document.");
    EXPECT_EQ(model->countText(), std::nullopt);
}

TEST_F(DOMOutlineModelTest, aFoldStaysWithItsPathAcrossReads) {
    open("page.html", "<p>intro</p><section><h2>t</h2></section>");
    makeModel();
    settle();
    model->toggle("0"); // the p has no children: only the path is remembered
    EXPECT_EQ(shownRows(), (QStringList{"p", "section", "  h2"}));
    // A div with children becomes the first element.
    type(0, 12, "<div><span>a</span><em>b</em></div>");
    // The 12 characters replaced are exactly "<p>intro</p>", so the section keeps path 1 and the
    // div takes over path 0 with its remembered fold.
    settle();
    EXPECT_EQ(shownRows(), (QStringList{"div", "section", "  h2"})) << "path 0 is folded";
    EXPECT_TRUE(model->rows().front().hasChildren);
    // The folded span and em are counted too: div, span, em, section and h2 make 5.
    EXPECT_EQ(model->elementCount(), 5);
    model->toggle("0");
    EXPECT_EQ(shownRows(), (QStringList{"div", "  span", "  em", "section", "  h2"}));
}

TEST_F(DOMOutlineModelTest, foldingRemovesOnlyTheSubtreesRows) {
    open("page.html", "<ul><li><a></a><b></b></li><li></li></ul><p></p>");
    makeModel();
    settle();
    QList<std::pair<int, int>> removed;
    QObject::connect(model.get(), &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex &, int first, int last) { removed << std::pair(first, last); });
    model->toggle("0.0");
    // Before the fold the rows are ul, li, a, b, li, p, numbered from 0. Path 0.0 is the first li,
    // whose children hold rows 2 and 3; both ends are inclusive. A model reset instead would
    // record nothing here.
    EXPECT_EQ(removed, (QList<std::pair<int, int>>{{2, 3}}));
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li", "p"}));
    // An inner fold survives its parent's.
    model->toggle("0");
    // Had unfolding the ul cleared the folds below it, a and b would be back.
    model->toggle("0");
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li", "p"}));
}

TEST_F(DOMOutlineModelTest, tagCategoriesComeFromTheTableElseFromTheHash) {
    const struct {
        const char *tag;
        TRVDOMCategory category;
    } cases[] = {
        {"DIV", TRVDOMCategory::section},       {"html", TRVDOMCategory::structure},
        {"x-dc", TRVDOMCategory::structure},    {"noscript", TRVDOMCategory::metadata},
        {"rp", TRVDOMCategory::text},           {"figure", TRVDOMCategory::media},
        {"Col", TRVDOMCategory::list},          {"meter", TRVDOMCategory::form},
        {"custom-element", TRVDOMCategory::metadata}, {"my-card", TRVDOMCategory::form},
        {"", TRVDOMCategory::list},
    };
    // Upper and lower case are alike: "DIV" and "Col" find their categories. Where a tag falls to
    // the hash, a fixed expectation holds only if the hash is the same in each run, so a hash
    // seeded per process would fail here.
    for (const auto &c : cases) EXPECT_EQ(DOMOutlineModel::categoryOf(c.tag), c.category) << c.tag;
    EXPECT_EQ(DOMOutlineModel::tagTable().size(), 118) << "118 tags, none in two categories";
    EXPECT_EQ(DOMOutlineModel::categoryColor(TRVDOMCategory::section, false), QColor(0x16, 0x63, 0xA8));
    EXPECT_EQ(DOMOutlineModel::categoryColor(TRVDOMCategory::structure, true), QColor(0xFF, 0x7A, 0xB2));
    EXPECT_EQ(DOMOutlineModel::classColor(true), QColor(0xA8, 0xE2, 0x8A));
}

TEST_F(DOMOutlineModelTest, eachKindOfTabShowsItsText_andLeavingHTMLEmptiesAtOnce) {
    makeModel();
    EXPECT_EQ(model->message(), "No file open.");

    // The upper-case .HTM ending counts as HTML, while .xhtml below does not.
    open("PAGE.HTM", "<div id=x class=\"a b\"></div><p class=c></p><i></i>");
    settle();
    EXPECT_EQ(model->content(), DOMOutlineModel::Content::outline);
    EXPECT_EQ(model->message(), "");
    QStringList labels;
    for (int row = 0; row < model->rowCount(); ++row)
        labels << model->index(row).data(DOMOutlineModel::LabelRole).toString();
    // A label is the id after "#", then each class after a dot; an element with neither has an
    // empty one.
    EXPECT_EQ(labels, (QStringList{"#x.a.b", ".c", ""}));

    const QString notHTML = "The DOM view shows the structure of HTML files.";
    open("page.xhtml", "<div></div>");
    // Checked without settle(): the old rows must go as soon as the tab changes, not after a
    // pause.
    EXPECT_TRUE(model->rows().empty()) << "no wait";
    EXPECT_FALSE(model->isParsePending());
    EXPECT_EQ(model->message(), notHTML);
    EXPECT_EQ(model->countText(), std::nullopt);

    addTab("logo.png", TRVFileKind::image);
    EXPECT_EQ(model->message(), notHTML);
    // The name ends in .html, but the oversize kind decides, so the tab is treated as not HTML.
    addTab("huge.html", TRVFileKind::oversize);
    EXPECT_EQ(model->message(), notHTML);
    EXPECT_FALSE(model->isParsePending());

    // Typing in a tab that is not HTML starts nothing.
    tabs().selectTab(tabs().openFiles().at(1).id);
    // Guards the index: PAGE.HTM is tab 0 and page.xhtml tab 1, and typing in the wrong one would
    // start a read.
    ASSERT_EQ(tabs().selectedFile()->name, "page.xhtml");
    std::atomic<int> reads{0};
    model->setWorkerHookForTesting([&reads](quint64) { ++reads; });
    type(0, 0, "<p></p>");
    EXPECT_FALSE(model->isParsePending());

    tabs().setSelectedFileID(std::nullopt);
    EXPECT_EQ(model->message(), "No file open.");
    EXPECT_EQ(reads.load(), 0);
}
