/*
 * Drives the find bar with key presses and clicks, and checks its widgets together with the find
 * state behind them. Each test builds a Pane and opens the search through f.find, because the bar
 * starts hidden. Input in the bar then changes the query, switches and replacement held by the
 * state, while the state's visibility decides whether the bar is shown. The results are read back
 * from the bar's label and buttons and from the editor's text and selection.
 */
#include "app/editor/find_bar.h"
#include "app/common/symbol_button.h"
#include "app/common/theme.h"
#include "find_test_support.h"
#include "support/async_helpers.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// An editor pane as the window makes it: the bar above the editor, shown while
// the find state is visible.
struct Pane {
    // Declared before the window and so destroyed after it: the bar, a child of the window, is
    // built on f.find and has to go first.
    FindEditor f;
    QWidget window;
    TRVFindBar *bar;

    explicit Pane(const QString &text) : f(text) {
        auto *layout = new QVBoxLayout(&window);
        bar = new TRVFindBar(f.find, &window);
        bar->setVisible(false);
        layout->addWidget(bar);
        f.editor->setParent(&window);
        layout->addWidget(f.editor.get());
        // The signal reports changes only, so the starting state is set by the setVisible(false)
        // above. With the bar as context object, the connection ends when the bar is deleted.
        QObject::connect(&f.find, &TRVFindState::isVisibleChanged, bar, [this] { bar->setVisible(f.find.isVisible()); });
        window.resize(800, 500);
        window.show();
        window.activateWindow();
        FindEditor::settle();
    }
    // A QWidget deletes its children, but f owns the editor too. Detaching it here, before the
    // members are destroyed, keeps it from being deleted twice.
    ~Pane() { f.editor->setParent(nullptr); }

    // The cast is unchecked: pass only a button that really is a TRVSymbolButton.
    QColor symbolColor(QAbstractButton *button) const { return static_cast<TRVSymbolButton *>(button)->currentColor(); }
};

} // namespace

TEST(FindBarTest, openingFocusesTheQueryAndReturnWrapsThroughTheMatches) {
    Pane pane("x1 x2 x3");
    pane.f.select(0, 1);
    pane.f.view()->setFocus();
    pane.f.find.open(false);
    EXPECT_TRUE(pane.bar->isVisible());
    ASSERT_TRUE(waitUntil([&] { return pane.bar->isQueryFocused(); }));
    EXPECT_EQ(pane.bar->queryField()->text(), "x");
    EXPECT_EQ(pane.bar->statusLabel()->text(), "1 of 3");
    // The matches start at 0, 3 and 6 and opening selected the one at 0, so three presses of
    // Return visit 3, 6 and then 0 again.
    for (const TRVTextRange expected : {TRVTextRange{3, 1}, TRVTextRange{6, 1}, TRVTextRange{0, 1}}) {
        QTest::keyClick(pane.bar->queryField(), Qt::Key_Return);
        EXPECT_EQ(pane.f.selection(), expected);
    }
    EXPECT_TRUE(pane.bar->isQueryFocused());
    QTest::keyClick(pane.bar->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(pane.f.find.isVisible());
    EXPECT_FALSE(pane.bar->isVisible());
    EXPECT_TRUE(pane.f.view()->hasFocus());
}

TEST(FindBarTest, escapeInTheReplacementFieldClosesTooAndReturnThereDoesNothing) {
    Pane pane("aaa");
    pane.f.find.open(true);
    ASSERT_TRUE(pane.bar->replaceRow()->isVisible());
    pane.bar->replacementField()->setFocus();
    const TRVTextRange before = pane.f.selection();
    QTest::keyClick(pane.bar->replacementField(), Qt::Key_Return);
    EXPECT_EQ(pane.f.selection(), before);
    QTest::keyClick(pane.bar->replacementField(), Qt::Key_Escape);
    EXPECT_FALSE(pane.f.find.isVisible());
    EXPECT_TRUE(pane.f.view()->hasFocus());
}

TEST(FindBarTest, typingAQuerySearchesAsYouType) {
    Pane pane("Div div");
    pane.f.find.open(false);
    QTest::keyClicks(pane.bar->queryField(), "Div");
    EXPECT_EQ(pane.f.find.query(), "Div");
    EXPECT_EQ(pane.bar->statusLabel()->text(), "1 of 2");
    // The selection grows in place while the query is typed: "D", "Di" and "Div" all match at 0. A
    // search that went on from behind the previous match would have jumped to the "div" at 4.
    EXPECT_EQ(pane.f.selection(), (TRVTextRange{0, 3}));
    pane.bar->caseSwitch()->click();
    EXPECT_TRUE(pane.f.find.isCaseSensitive());
    EXPECT_TRUE(pane.bar->caseSwitch()->isChecked());
    EXPECT_EQ(pane.bar->statusLabel()->text(), "1 of 1");
}

TEST(FindBarTest, theControlsFollowTheMatches) {
    Pane pane("a(b");
    pane.f.find.open(false);
    pane.bar->regexSwitch()->click();
    // The text holds a "(", so a literal search would find it. The error below appears because the
    // regex switch was turned on first.
    QTest::keyClicks(pane.bar->queryField(), "(");
    EXPECT_EQ(pane.bar->statusLabel()->text(), "Invalid expression");
    EXPECT_EQ(pane.bar->statusLabel()->palette().color(QPalette::WindowText), TRVTheme::red());
    EXPECT_FALSE(pane.bar->previousButton()->isEnabled());
    EXPECT_FALSE(pane.bar->nextButton()->isEnabled());

    pane.bar->queryField()->clear();
    QTest::keyClicks(pane.bar->queryField(), "zz");
    EXPECT_EQ(pane.bar->statusLabel()->text(), "No results");
    EXPECT_EQ(pane.bar->statusLabel()->palette().color(QPalette::WindowText), TRVTheme::secondaryText());
    EXPECT_EQ(pane.symbolColor(pane.bar->nextButton()), TRVTheme::editorMuted());
    EXPECT_FALSE(pane.bar->replaceButton()->isEnabled());
    EXPECT_FALSE(pane.bar->replaceAllButton()->isEnabled());

    pane.bar->queryField()->clear();
    QTest::keyClicks(pane.bar->queryField(), "b");
    EXPECT_TRUE(pane.bar->nextButton()->isEnabled());
    EXPECT_EQ(pane.symbolColor(pane.bar->nextButton()), QColor(Qt::white));
    EXPECT_TRUE(pane.bar->replaceButton()->isEnabled());

    auto *disclosure = static_cast<TRVSymbolButton *>(pane.bar->disclosureButton());
    EXPECT_EQ(disclosure->symbol(), "chevron.right");
    EXPECT_FALSE(pane.bar->replaceRow()->isVisible());
    disclosure->click();
    EXPECT_EQ(disclosure->symbol(), "chevron.down");
    EXPECT_TRUE(pane.bar->replaceRow()->isVisible());
    EXPECT_EQ(pane.bar->nextButton()->toolTip(), "Next match (Ctrl+G)");
    EXPECT_EQ(pane.bar->previousButton()->toolTip(), "Previous match (Ctrl+Shift+G)");
}

TEST(FindBarTest, replaceAllFromTheBarIsOneUndoStep) {
    Pane pane("cat cat cat");
    pane.f.find.open(true);
    QTest::keyClicks(pane.bar->queryField(), "cat");
    QTest::keyClicks(pane.bar->replacementField(), "dog");
    EXPECT_EQ(pane.f.find.replacement(), "dog");
    pane.bar->replaceAllButton()->click();
    EXPECT_EQ(pane.f.text, "dog dog dog");
    EXPECT_EQ(pane.bar->statusLabel()->text(), "No results");
    pane.f.view()->setFocus();
    // A single Ctrl+Z has to bring back all three words. The key goes to the editor's view, not to
    // the bar's fields.
    QTest::keyClick(pane.f.view(), 'z', Qt::ControlModifier);
    EXPECT_EQ(pane.f.text, "cat cat cat");
}
