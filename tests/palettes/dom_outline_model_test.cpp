// The DOM outline's model over a real window model on a project folder: the
// read after the pause, the latest request winning, the count, folds kept by
// path, the tag colours and the texts shown for each kind of tab.

#include "palettes/dom_outline_model.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "workspace/tabs.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class DOMOutlineModelTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        state = AppState::create();
        project = QDir(makeFolder("site")).canonicalPath();
        state->openLocalFolder(QUrl::fromLocalFile(project));
    }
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
        file.close();
        runTask(state->openFile(RemoteFile{name, project + "/" + name, false, bytes.size(), std::nullopt}, true, true));
        const auto tab = tabs().selectedFile();
        EXPECT_TRUE(tab && tab->name == name) << name.toStdString();
        return tab ? tab->id : QUuid();
    }
    // A tab that is not text, selected.
    void addTab(const QString &name, TRVFileKind kind) {
        OpenFile tab;
        tab.id = QUuid::createUuid();
        tab.name = name;
        tab.source = FileSource::local(QUrl::fromLocalFile(project + "/" + name));
        tab.kind = kind;
        tabs().appendAndSelectTab(tab);
    }
    void makeModel() { model = std::make_unique<DOMOutlineModel>(tabs()); }
    void settle() { ASSERT_TRUE(waitUntil([&] { return !model->isParsePending(); })); }
    void type(qsizetype at, qsizetype length, const QString &text) {
        tabs().document(*tabs().selectedFileID())->edit(at, length, text, TRVSavedText::stays);
    }
    // Each visible row as its tag, indented two spaces a level.
    QStringList shownRows() const {
        QStringList out;
        for (const DOMRow &row : model->rows()) out << QString(row.depth * 2, ' ') + row.node->tag;
        return out;
    }

    std::shared_ptr<AppState> state;
    std::unique_ptr<DOMOutlineModel> model;
    QString project;
};

} // namespace

TEST_F(DOMOutlineModelTest, aBurstOfKeystrokesIsReadOnce_aPauseAfterTheLast) {
    open("index.html", "<p>a</p>");
    makeModel();
    settle();
    ASSERT_EQ(shownRows(), QStringList{"p"});

    QMutex lock;
    QList<qint64> starts;
    QElapsedTimer clock;
    clock.start();
    model->setWorkerHookForTesting([&](quint64) {
        QMutexLocker locked(&lock);
        starts << clock.elapsed();
    });
    qint64 lastKey = 0;
    for (int i = 0; i < 8; ++i) {
        type(0, 0, "<b></b>");
        lastKey = clock.elapsed();
        // 50 ms between keys, events running meanwhile.
        while (clock.elapsed() < lastKey + 50) runPostedWork(10);
    }
    EXPECT_EQ(model->rows().size(), 1u) << "the old outline stays while the keys come";
    settle();
    QMutexLocker locked(&lock);
    ASSERT_EQ(starts.size(), 1) << "one read for the whole burst";
    // The pause is counted from the last key (a coarse timer may fire 5 % early).
    EXPECT_GE(starts.first(), lastKey + DOMOutlineModel::debounceMilliseconds * 95 / 100);
    EXPECT_EQ(model->elementCount(), 9);
}

TEST_F(DOMOutlineModelTest, aReadOfATabLeftDuringItsRunIsNeverShown) {
    const QUuid first = open("first.html", "<main><p>first</p></main>");
    open("second.html", "<nav></nav>");
    tabs().selectTab(first);
    makeModel();
    std::atomic<int> started{0};
    // The first tab's read is held until the second tab was chosen and read.
    model->setWorkerHookForTesting([&started](quint64) {
        if (started.fetch_add(1) == 0) QThread::msleep(700);
    });
    QStringList firstTags;
    QObject::connect(model.get(), &QAbstractItemModel::modelReset, [&] {
        if (!model->rows().empty()) firstTags << model->rows().front().node->tag;
    });
    ASSERT_TRUE(waitUntil([&] { return started.load() == 1; }));
    tabs().selectTab(tabs().openFiles().at(1).id);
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
    EXPECT_EQ(model->countText(), "1 element");

    open("list.html", "<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>\n");
    settle();
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li"}));
    EXPECT_EQ(model->countText(), "3 elements");
    model->toggle("0");
    EXPECT_EQ(shownRows(), QStringList{"ul"});
    EXPECT_EQ(model->countText(), "3 elements");
    model->toggle("0");
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li"}));

    open("empty.html", "just text, <!-- no elements -->");
    settle();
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
    settle();
    EXPECT_EQ(shownRows(), (QStringList{"div", "section", "  h2"})) << "path 0 is folded";
    EXPECT_TRUE(model->rows().front().hasChildren);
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
    EXPECT_EQ(removed, (QList<std::pair<int, int>>{{2, 3}}));
    EXPECT_EQ(shownRows(), (QStringList{"ul", "  li", "  li", "p"}));
    // An inner fold survives its parent's.
    model->toggle("0");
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
    for (const auto &c : cases) EXPECT_EQ(DOMOutlineModel::categoryOf(c.tag), c.category) << c.tag;
    EXPECT_EQ(DOMOutlineModel::tagTable().size(), 118) << "118 tags, none in two categories";
    EXPECT_EQ(DOMOutlineModel::categoryColor(TRVDOMCategory::section, false), QColor(0x16, 0x63, 0xA8));
    EXPECT_EQ(DOMOutlineModel::categoryColor(TRVDOMCategory::structure, true), QColor(0xFF, 0x7A, 0xB2));
    EXPECT_EQ(DOMOutlineModel::classColor(true), QColor(0xA8, 0xE2, 0x8A));
}

TEST_F(DOMOutlineModelTest, eachKindOfTabShowsItsText_andLeavingHTMLEmptiesAtOnce) {
    makeModel();
    EXPECT_EQ(model->message(), "No file open.");

    open("PAGE.HTM", "<div id=x class=\"a b\"></div><p class=c></p><i></i>");
    settle();
    EXPECT_EQ(model->content(), DOMOutlineModel::Content::outline);
    EXPECT_EQ(model->message(), "");
    QStringList labels;
    for (int row = 0; row < model->rowCount(); ++row)
        labels << model->index(row).data(DOMOutlineModel::LabelRole).toString();
    EXPECT_EQ(labels, (QStringList{"#x.a.b", ".c", ""}));

    const QString notHTML = "The DOM view shows the structure of HTML files.";
    open("page.xhtml", "<div></div>");
    EXPECT_TRUE(model->rows().empty()) << "no wait";
    EXPECT_FALSE(model->isParsePending());
    EXPECT_EQ(model->message(), notHTML);
    EXPECT_EQ(model->countText(), std::nullopt);

    addTab("logo.png", TRVFileKind::image);
    EXPECT_EQ(model->message(), notHTML);
    addTab("huge.html", TRVFileKind::oversize);
    EXPECT_EQ(model->message(), notHTML);
    EXPECT_FALSE(model->isParsePending());

    // Typing in a tab that is not HTML starts nothing.
    tabs().selectTab(tabs().openFiles().at(1).id);
    ASSERT_EQ(tabs().selectedFile()->name, "page.xhtml");
    std::atomic<int> reads{0};
    model->setWorkerHookForTesting([&reads](quint64) { ++reads; });
    type(0, 0, "<p></p>");
    EXPECT_FALSE(model->isParsePending());

    tabs().setSelectedFileID(std::nullopt);
    EXPECT_EQ(model->message(), "No file open.");
    EXPECT_EQ(reads.load(), 0);
}
