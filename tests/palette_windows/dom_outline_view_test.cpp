// The DOM palette beside a real main window: a row click selects exactly the
// element's start tag in the editor, a chevron click only folds, the palette
// is the one made for the name "DOM", and wide rows scroll sideways.

#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/palettes/dom_outline_view.h"
#include "app/palettes/palette_chrome.h"
#include "app/palettes/palette_roots.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/async_helpers.h"
#include "support/window_test.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fixture for the DOM palette. The root owns the view as its content, so both pointers are guarded
// and turn null when the root is deleted.
class DOMOutlineViewTest : public WindowTest {
protected:
    void TearDown() override {
        // Deleting the root takes the view with it, before the state that it reads is torn down.
        delete root.data();
        runPostedWork();
        WindowTest::TearDown();
    }

    void open(const QString &name, const QString &text) {
        if (project.isEmpty()) {
            project = QDir(makeFolder("site")).canonicalPath();
            state->lifecycle().openLocalFolder(url(project));
            window = std::make_unique<MainWindow>(state);
            window->resize(1000, 700);
            window->show();
        }
        writeFile(project + "/" + name, text.toUtf8());
        runTask(
            state->treeOpening().openFile(RemoteFile{name, project + "/" + name, false, 0, std::nullopt}, true, true));
        // Waits for the name as well as the text, so the tab selected before cannot satisfy the
        // condition.
        ASSERT_TRUE(waitUntil([&] {
            const OpenDocument *tab = state->tabs().selectedDocument();
            return window->editor() && tab && tab->name() == name && tab->text() == text;
        }));
    }
    // The palette's content as the palette manager makes it.
    void makeView() {
        root = makePaletteRoot("DOM", state.get());
        auto *body = qobject_cast<TRVStatefulPaletteBody *>(root.data());
        // Each cast is checked on the way from the root through the body to the view, so a wrong
        // palette for the name stops here.
        ASSERT_TRUE(body);
        view = qobject_cast<DOMOutlineView *>(body->content());
        ASSERT_TRUE(view);
        root->resize(340, 380);
        root->show();
        ASSERT_TRUE(waitUntil([&] { return !view->model().isParsePending(); }));
        runPostedWork();
    }
        TRVTextRange editorSelection() const { return window->editor()->textView()->selectedExactRange(); }
    // The distance x counts from the row's own left edge, and the height is the row's middle. The
    // row must be laid out, or its rectangle is empty.
    QPoint rowPoint(int row, int x) const {
        const QRect rect = view->list()->visualRect(view->model().index(row));
        return QPoint(rect.left() + x, rect.center().y());
    }
    void click(int row, int x) { QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rowPoint(row, x)); }

    QString project;
    QPointer<QWidget> root;
    QPointer<DOMOutlineView> view;
};

} // namespace

TEST_F(DOMOutlineViewTest, aRowClickSelectsItsStartTagInUTF16_andTheChevronOnlyFolds) {
    // The emoji takes four bytes in UTF-8 but two units in UTF-16, and the accented letter two
    // bytes but one unit. The div therefore starts at 15, where a count of bytes would say 18.
    const QString page = QString::fromUtf8("<p>\xF0\x9F\x98\x80 caf\xC3\xA9</p>\n"
                                           "<div id=\"top\" class=\"card\"><span>x</span></div>\n");
    open("index.html", page);
    makeView();
    ASSERT_EQ(view->model().rowCount(), 3);
    EXPECT_EQ(view->footer()->countLabel()->text(), "3 elements");
    ASSERT_EQ(view->model().index(1).data(DOMOutlineModel::TagRole).toString(), "div");

    click(1, 120); // on the label, past the capsule
    const qsizetype start = page.indexOf("<div");
    // 27 is the length of the start tag alone, from "<div" to its closing bracket, without the
    // span inside.
    EXPECT_EQ(editorSelection(), (TRVTextRange{start, 27}));
    EXPECT_EQ(window->editor()->textView()->textCursor().selectedText(), "<div id=\"top\" class=\"card\">");

    // The chevron folds and unfolds; the editor's selection stays.
    window->editor()->textView()->selectExactRange({0, 0});
    const int depth = 0;
    // Taken from the delegate that also draws it, so the click follows a changed layout. Row 1
    // stays in place when it folds, so the same point serves to unfold it.
    const QRect chevron = DOMRowDelegate::chevronRect(view->list()->visualRect(view->model().index(1)), depth);
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, chevron.center());
    // The span is hidden, which leaves the paragraph and the div.
    EXPECT_EQ(view->model().rowCount(), 2);
    EXPECT_TRUE(view->model().isCollapsed("1"));
    // The selection was emptied just before, so a click that also selected the tag would show
    // here.
    EXPECT_EQ(editorSelection(), (TRVTextRange{0, 0}));
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, chevron.center());
    EXPECT_EQ(view->model().rowCount(), 3);

    // A row without children has no chevron: its square reveals.
    click(2, DOMRowDelegate::leading(1) + 5);
    EXPECT_EQ(window->editor()->textView()->textCursor().selectedText(), "<span>");
}

TEST_F(DOMOutlineViewTest, theMessageAndFooterFollowTheSelectedTab) {
    open("notes.txt", "plain");
    makeView();
    EXPECT_TRUE(view->messageLabel()->isVisible());
    EXPECT_EQ(view->messageLabel()->text(), "The DOM view shows the structure of HTML files.");
    EXPECT_TRUE(view->footer()->countLabel()->text().isEmpty());
    open("one.html", "<p>x</p>");
    ASSERT_TRUE(waitUntil([&] { return view->list()->isVisible(); }));
    EXPECT_FALSE(view->messageLabel()->isVisible());
    EXPECT_EQ(view->footer()->countLabel()->text(), "1 element");
    open("three.html", "<ul><li>a</li><li>b</li></ul>");
    ASSERT_TRUE(waitUntil([&] { return view->footer()->countLabel()->text() == "3 elements"; }));
    runPostedWork();
    // text() holds the full string even when the label draws less, so the drawn text is checked
    // separately.
    EXPECT_EQ(view->footer()->countLabel()->displayedText(), "3 elements") << "not cut short";
    EXPECT_EQ(root->width(), 340);

    std::unique_ptr<QWidget> lost(makePaletteRoot("DOM", nullptr));
    auto *body = qobject_cast<TRVStatefulPaletteBody *>(lost.get());
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->unavailableLabel());
    EXPECT_EQ(body->unavailableLabel()->text(), "App state unavailable");
    // The size matches the one makeView() uses, even without any content.
    EXPECT_EQ(body->sizeHint(), QSize(340, 380));
}

TEST_F(DOMOutlineViewTest, aDeepRowScrollsSideways_andTheHoveredRowIsTinted) {
    QString page;
    // The divs are never closed, so each nests in the one before and the depths run from 0 to 39.
    for (int i = 0; i < 40; ++i) page += "<div class=\"level-" + QString::number(i) + "\">";
    open("deep.html", page);
    makeView();
    ASSERT_EQ(view->model().rowCount(), 40);
    QScrollBar *sideways = view->list()->horizontalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return sideways->maximum() > 0; }));
    // The last row's label ends within the scrolled width.
    const int widest = view->list()->rowDelegate()->widestRow(view->model().rows());
    // The deepest row begins after its leading space, and 100 pixels more is a modest lower bound
    // for its label.
    EXPECT_GE(widest, DOMRowDelegate::leading(39) + 100);
    // What does not fit in the viewport is what can be scrolled. A smaller maximum would cut off
    // the label's end.
    EXPECT_EQ(sideways->maximum(), widest - view->list()->viewport()->width());

    QWidget *viewport = view->list()->viewport();
    // Sent straight to the viewport, so the test does not depend on where the real pointer is.
    QMouseEvent move(QEvent::MouseMove, rowPoint(3, 40), viewport->mapToGlobal(rowPoint(3, 40)), Qt::NoButton,
                     Qt::NoButton, {});
    QApplication::sendEvent(viewport, &move);
    EXPECT_EQ(view->list()->rowDelegate()->hoveredRow(), 3);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view->list(), &leave);
    // -1 stands for no hovered row. The leave event goes to the list itself, while the move went
    // to its viewport.
    EXPECT_EQ(view->list()->rowDelegate()->hoveredRow(), -1);
}
