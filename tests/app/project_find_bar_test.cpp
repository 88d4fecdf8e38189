// The find-in-project bar in a real window over a real project: opened from
// the Find menu over the editor area, searching as it is typed, stepping,
// its options and list, and closing.

#include "app/workspace/content_view.h"
#include "app/search/project_find_bar.h"
#include "search/project_search.h"
#include "state/project_lifecycle.h"
#include "support/window_test.h"
#include "workspace/tabs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QMenuBar>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class ProjectFindBarTest : public WindowTest {
protected:
    ContentView &showProject() {
        project = QDir(makeFolder("site")).canonicalPath();
        writeFile(project + "/a.html", "<p>tea</p>\n<p>tea</p>");
        writeFile(project + "/b/c.css", "Tea {}");
        state->lifecycle().openLocalFolder(url(project));
        window = std::make_unique<MainWindow>(state);
        window->resize(1100, 700);
        window->show();
        return *window->contentView();
    }
    QAction *findInFilesItem() const {
        for (QAction *top : window->menuBar()->actions()) {
            if (!top->menu() || top->text() != "Find") continue;
            for (QAction *item : top->menu()->actions())
                if (item->text() == QString::fromUtf8("Find in Files…")) return item;
        }
        return nullptr;
    }
    TRVProjectSearch &search() const { return state->projectSearch(); }

    QString project;
};

} // namespace

TEST_F(ProjectFindBarTest, findInFilesOpensTheBarOverTheEditor_whichSearchesAsItIsTyped) {
    ContentView &view = showProject();
    EXPECT_EQ(view.findChild<TRVProjectFindBar *>(), nullptr);
    QAction *item = findInFilesItem();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    TRVProjectFindBar *bar = view.findChild<TRVProjectFindBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), TRVProjectFindBar::barWidth);
    const QPoint area = view.editorArea()->mapTo(&view, QPoint(0, 0));
    EXPECT_EQ(bar->y(), area.y() + 10);
    EXPECT_NEAR(bar->x() + bar->width() / 2, area.x() + view.editorArea()->width() / 2, 1);

    // No results: one row, both arrows off.
    EXPECT_FALSE(bar->results()->isVisible());
    EXPECT_FALSE(bar->nextButton()->isEnabled());
    EXPECT_FALSE(bar->previousButton()->isEnabled());
    EXPECT_EQ(bar->counter()->text(), "");

    QTest::keyClicks(bar->queryField(), "tea");
    EXPECT_EQ(search().query(), "tea");
    ASSERT_TRUE(waitUntil([&] { return bar->counter()->text() == "3 in 2 files"; })) << bar->counter()->text().toStdString();
    EXPECT_TRUE(bar->results()->isVisible());
    EXPECT_LE(bar->results()->height(), TRVProjectFindBar::listMaxHeight);
    EXPECT_TRUE(bar->nextButton()->isEnabled());
    // Two file headers and three match rows.
    EXPECT_EQ(bar->results()->topLevelItemCount(), 5);

    // Return steps to the first match and opens it in the editor.
    QTest::keyClick(bar->queryField(), Qt::Key_Return);
    EXPECT_EQ(bar->counter()->text(), "1 of 3");
    EXPECT_EQ(selectedName(*state), "a.html");
    QTest::mouseClick(bar->previousButton(), Qt::LeftButton);
    EXPECT_EQ(bar->counter()->text(), "3 of 3");
    EXPECT_EQ(selectedName(*state), "c.css");

    // A header folds its file's rows away; the counter still counts them.
    QTreeWidgetItem *header = bar->results()->topLevelItem(0);
    emit bar->results()->itemClicked(header, 0);
    EXPECT_EQ(bar->results()->topLevelItemCount(), 3);
    EXPECT_EQ(bar->counter()->text(), "3 of 3");
    // Choosing a row opens its match.
    emit bar->results()->itemClicked(bar->results()->topLevelItem(2), 0);
    EXPECT_EQ(bar->counter()->text(), "3 of 3");

    // An option searches again at once.
    QTest::mouseClick(bar->caseButton(), Qt::LeftButton);
    EXPECT_TRUE(search().isCaseSensitive());
    ASSERT_TRUE(waitUntil([&] { return bar->counter()->text() == "2 in 1 file"; })) << bar->counter()->text().toStdString();
    QTest::mouseClick(bar->regexButton(), Qt::LeftButton);
    QTest::keyClicks(bar->queryField(), "(");
    ASSERT_TRUE(waitUntil([&] { return bar->counter()->text() == "Invalid expression"; }));

    // Escape closes it; the search keeps its state and shows it again.
    QTest::keyClick(bar->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(search().isBarVisible());
    QPointer<TRVProjectFindBar> closed = bar;
    EXPECT_FALSE(bar->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    item->trigger();
    bar = view.findChild<TRVProjectFindBar *>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->queryField()->text(), "tea(");
    EXPECT_TRUE(bar->regexButton()->isChecked());
    QTest::mouseClick(bar->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(search().isBarVisible());
}

TEST_F(ProjectFindBarTest, findInFilesNeedsAProjectFolder) {
    window = std::make_unique<MainWindow>(state);
    window->show();
    QAction *item = findInFilesItem();
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
}
