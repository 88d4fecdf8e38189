/*
 * Tests the find state directly, without a bar: a FindEditor supplies the text, the view and the
 * state that searches it. A test sets the query and switches, starts a search with refreshMatches
 * or open, and then reads the matches, the current index, the status text and the selection.
 * Replacing is checked through the resulting text and the undo steps. The later tests also look at
 * the marks painted on the view's overlay, and at searches that finish in the background and have
 * to be waited for.
 */
#include "app/editor/text_overlay.h"
#include "find_test_support.h"
#include "support/async_helpers.h"

#include <QScrollBar>
#include <functional>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

using Ranges = std::vector<TRVTextRange>;

// One row of the table below. The three switches are positional, so "true, true, false" means a
// regular expression, whole words, and case ignored. The expected ranges are {location, length}
// pairs in text order.
struct SwitchCase {
    const char *title;
    QString text;
    QString query;
    bool isRegex;
    bool isWholeWord;
    bool isCaseSensitive;
    Ranges expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay in the
// same namespace as SwitchCase. Failures then show the title instead of raw bytes.
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.title; }

class FindSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

} // namespace

TEST_P(FindSwitchTest, theSwitchesDecideWhatMatches) {
    const SwitchCase &c = GetParam();
    FindEditor f(c.text);
    f.find.setQuery(c.query);
    f.find.setIsRegex(c.isRegex);
    f.find.setIsWholeWord(c.isWholeWord);
    f.find.setIsCaseSensitive(c.isCaseSensitive);
    // One search after all the setters, so the results answer to the whole combination of
    // switches.
    f.find.refreshMatches(false);
    EXPECT_EQ(f.find.results(), c.expected);
    EXPECT_FALSE(f.find.patternError());
}

// In "concatenate dogma cat dog" the "cat" at 3 and the "dog" at 12 lie inside longer words, which
// leaves 18 and 22. The accented case needs \b to treat é as a letter: with ASCII rules there
// would be a boundary between "é" and "s", giving a match at 0, and none after the final "é",
// losing the one at 6. The pattern x* matches emptily before "a", before "b" and at the end, hence
// three ranges of length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindSwitchTest,
    ::testing::Values(
        SwitchCase{"a literal dot", "a.b a-b", "a.b", false, false, false, {{0, 3}}},
        SwitchCase{"a regular-expression dot", "a.b a-b", "a.b", true, false, false, {{0, 3}, {4, 3}}},
        SwitchCase{"whole words skip a word inside a longer one", "concatenate cat", "cat", false, true, false, {{12, 3}}},
        SwitchCase{"whole words bound an alternation as a whole", "concatenate dogma cat dog", "cat|dog", true, true,
                   false, {{18, 3}, {22, 3}}},
        SwitchCase{"case off finds both cases", "Div div", "Div", false, false, false, {{0, 3}, {4, 3}}},
        SwitchCase{"case on finds one", "Div div", "Div", false, false, true, {{0, 3}}},
        SwitchCase{"a word boundary inside an accented word", QStringLiteral("caf\u00e9s caf\u00e9"),
                   QStringLiteral("\\bcaf\u00e9\\b"), true, false, false, {{6, 4}}},
        SwitchCase{"a template query taken literally", "a=b (a)=(b)", "(\\w+)=(\\w+)", false, false, false, {}},
        SwitchCase{"a zero-length match counts", "ab", "x*", true, false, false, {{0, 0}, {1, 0}, {2, 0}}}));

TEST(FindStateTest, anInvalidExpressionIsReportedUntilOneCompiles) {
    FindEditor f("a(b");
    f.find.setIsRegex(true);
    f.find.setQuery("(");
    f.find.refreshMatches(true);
    EXPECT_TRUE(f.find.patternError());
    EXPECT_TRUE(f.find.results().empty());
    EXPECT_EQ(f.find.statusText(), "Invalid expression");
    // Emptying the query does not clear the error. It stays until a pattern compiles, as "\(" does
    // below, matching the one parenthesis in the text.
    f.find.setQuery("");
    f.find.refreshMatches(true);
    EXPECT_EQ(f.find.statusText(), "Invalid expression");
    f.find.setQuery("\\(");
    f.find.refreshMatches(true);
    EXPECT_FALSE(f.find.patternError());
    EXPECT_EQ(f.find.statusText(), "1 of 1");
}

TEST(FindStateTest, openTakesAShortOneLineSelectionAsTheQuery) {
    const QString text = QString(401, QLatin1Char('a')) + QStringLiteral("\nx\ry x");
    struct Case {
        const char *title;
        TRVTextRange selection;
        QString expectedQuery;
        TRVTextRange expectedMatch;
    };
    // Offsets in the text: the letters "a" fill 0 to 400, the line feed is at 401, "x" at 402, the
    // carriage return at 403, "y" at 404, a space at 405 and the last "x" at 406. A selection of
    // 400 units still becomes the query and one of 401 does not. A line feed rules a selection
    // out, a carriage return does not. Where the selection is refused, the old query "x" stays and
    // the match is the first one from the selection's start.
    const std::vector<Case> cases{
        {"400 units", {0, 400}, QString(400, QLatin1Char('a')), {0, 400}},
        {"401 units", {0, 401}, "x", {402, 1}},
        {"a line feed", {400, 3}, "x", {402, 1}},
        {"a carriage return", {402, 3}, QStringLiteral("x\ry"), {402, 3}},
        {"an empty selection", {405, 0}, "x", {406, 1}},
    };
    for (const Case &c : cases) {
        // A new editor for each case, so that the query starts as "x" and the focus token reads 1
        // after a single open.
        FindEditor f(text);
        f.find.setQuery("x");
        f.select(c.selection.location, c.selection.length);
        f.find.open(false);
        EXPECT_EQ(f.find.query(), c.expectedQuery) << c.title;
        ASSERT_TRUE(f.find.hasCurrentMatch()) << c.title;
        EXPECT_EQ(f.find.results()[size_t(*f.find.currentIndex())], c.expectedMatch) << c.title;
        EXPECT_EQ(f.selection(), c.expectedMatch) << c.title;
        EXPECT_TRUE(f.find.isVisible());
        EXPECT_EQ(f.find.focusToken(), 1);
    }
}

TEST(FindStateTest, movingWrapsAroundAndTheStatusCounts) {
    FindEditor f("x1 x2 x3");
    f.find.setQuery("x");
    f.select(0, 0);
    f.find.open(false);
    EXPECT_EQ(f.find.statusText(), "1 of 3");
    f.find.moveToMatch(-1);
    EXPECT_EQ(f.find.statusText(), "3 of 3");
    EXPECT_EQ(f.selection(), (TRVTextRange{6, 1}));
    f.find.moveToMatch(+1);
    EXPECT_EQ(f.find.statusText(), "1 of 3");
    EXPECT_EQ(f.selection(), (TRVTextRange{0, 1}));
    // A caret after the last match: opening wraps to the first.
    f.select(8, 0);
    f.find.open(false);
    EXPECT_EQ(f.find.currentIndex(), 0);
    f.find.setQuery("nothing");
    f.find.refreshMatches(true);
    EXPECT_EQ(f.find.statusText(), "No results");
    // An empty query is not a failed search: the status goes blank instead of saying "No results".
    f.find.setQuery("");
    f.find.refreshMatches(true);
    EXPECT_EQ(f.find.statusText(), "");
    // One match: both directions keep it.
    f.find.setQuery("3");
    f.find.refreshMatches(true);
    f.find.moveToMatch(+1);
    f.find.moveToMatch(-1);
    EXPECT_EQ(f.selection(), (TRVTextRange{7, 1}));
}

TEST(FindStateTest, replacingExpandsTemplatesAndMovesPastTheInsertedText) {
    FindEditor f("a=b c=d");
    f.find.setIsRegex(true);
    f.find.setQuery("(\\w+)=(\\w+)");
    f.find.setReplacement("$2=$1");
    f.select(0, 0);
    f.find.open(true);
    // For "a=b", $1 is "a" and $2 is "b", so "b=a" is inserted. The selection then moves on to
    // "c=d" at 4.
    f.find.replaceCurrent();
    EXPECT_EQ(f.text, "b=a c=d");
    EXPECT_EQ(f.selection(), (TRVTextRange{4, 3}));
    // Without the switch the template is inserted as written.
    FindEditor literal("x a=b");
    literal.find.setQuery("a=b");
    literal.find.setReplacement("$2=$1");
    literal.find.open(true);
    literal.find.replaceCurrent();
    EXPECT_EQ(literal.text, "x $2=$1");
}

TEST(FindStateTest, aReplacementHoldingTheQueryIsNotFoundAgainAtOnce) {
    FindEditor f("a a");
    f.find.setQuery("a");
    f.find.setReplacement("aa");
    f.select(0, 0);
    f.find.open(true);
    f.find.replaceCurrent();
    EXPECT_EQ(f.text, "aa a");
    // The inserted "aa" covers 0 to 2 and matches the query itself. The search goes on behind it,
    // so the next match is the old second "a", now at 3.
    EXPECT_EQ(f.selection(), (TRVTextRange{3, 1}));
}

TEST(FindStateTest, replaceAllIsOneUndoStep) {
    struct Case {
        QString text, query, replacement, expected;
        qsizetype count;
    };
    // The second case shows that inserted text is not searched again: two matches are replaced,
    // although the result holds four. In the third, "p>" occurs in opening and closing tags alike,
    // which makes four.
    for (const Case &c : {Case{"aaa", "a", "b", "bbb", 3}, Case{"aa", "a", "aa", "aaaa", 2},
                          Case{"<p>a</p>\n<p>b</p>", "p>", "div>", "<div>a</div>\n<div>b</div>", 4}}) {
        FindEditor f(c.text);
        f.find.setQuery(c.query);
        f.find.setReplacement(c.replacement);
        // Called without open or refreshMatches before it, so replaceAll has to find the matches
        // for the current query by itself.
        EXPECT_EQ(f.find.replaceAll(), c.count);
        EXPECT_EQ(f.text, c.expected);
        EXPECT_TRUE(f.find.undo());
        EXPECT_EQ(f.text, c.text);
        // Nothing is left to undo after one step, so the replacements were not recorded one by
        // one.
        EXPECT_FALSE(f.find.canUndo());
    }
}

TEST(FindStateTest, replaceAllWithTheViewScrolledToTheEndKeepsTheEditorRunning) {
    // About 170 KB of HTML, with a few lines longer than a soft break allows.
    QString text = QStringLiteral("<!DOCTYPE html>\n<html>\n<head><title>Underscore</title></head>\n<body>\n");
    for (int i = 0; text.size() < 170 * 1024; ++i) {
        text += QStringLiteral("<p id=\"s%1\" class=\"section entry\">The element %1 returns every value.</p>\n").arg(i);
        if (i % 200 == 0) text += QString(700, QLatin1Char('e')) + QLatin1Char('\n');
    }
    text += QStringLiteral("</body>\n</html>\n");
    FindEditor f(text);
    f.find.setQuery("e");
    f.find.setReplacement("");
    f.find.open(true);
    FindEditor::settle();
    // The matches at the end of the text are painted.
    QScrollBar *bar = f.view()->verticalScrollBar();
    bar->setValue(bar->maximum());
    FindEditor::settle();
    // A precondition for the check below: with nothing painted beforehand, removing marks too
    // early would go unnoticed.
    ASSERT_FALSE(f.view()->overlay()->paintedMarks().empty());
    // Nothing touches the view's selections while the document is inside its
    // change: the layout has not seen the change yet.
    const qsizetype paintedBefore = f.view()->extraSelections().size();
    bool touchedInside = false;
    QObject::connect(f.view()->document(), &QTextDocument::contentsChange, f.view(),
                     [&] { touchedInside = touchedInside || f.view()->extraSelections().size() != paintedBefore; });
    // Counted without regard to case, like the search, so the capital "E" in DOCTYPE is included.
    const qsizetype count = text.count(QLatin1Char('e'), Qt::CaseInsensitive);
    EXPECT_EQ(f.find.replaceAll(), count);
    FindEditor::settle();
    QString expected = text;
    expected.remove(QLatin1Char('e'), Qt::CaseInsensitive);
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both long texts.
    EXPECT_TRUE(f.text == expected);
    EXPECT_TRUE(f.view()->codeDocument()->isInStep());
    EXPECT_TRUE(f.find.results().empty());
    EXPECT_FALSE(touchedInside);
    EXPECT_TRUE(f.view()->extraSelections().isEmpty()) << "the paint follows once the change returned";
    EXPECT_TRUE(f.find.undo());
    FindEditor::settle();
    EXPECT_TRUE(f.text == text);
    EXPECT_TRUE(f.view()->codeDocument()->isInStep());
}

TEST(FindStateTest, aReadOnlyViewIsSearchedButNotChanged) {
    FindEditor f("aaa", false);
    f.find.setQuery("a");
    f.find.setReplacement("b");
    f.find.open(true);
    // The matches are found, so the 0 returned by replaceAll comes from the view being read-only
    // and not from an empty search.
    EXPECT_EQ(f.find.results().size(), 3u);
    f.find.replaceCurrent();
    EXPECT_EQ(f.find.replaceAll(), 0);
    EXPECT_EQ(f.text, "aaa");
}

TEST(FindStateTest, withoutATextViewNothingIsFound) {
    // No view is attached here. Opening and closing still switch the visibility, while searching
    // and replacing come back empty.
    TRVFindState find;
    find.setQuery("a");
    find.open(false);
    EXPECT_TRUE(find.isVisible());
    EXPECT_TRUE(find.results().empty());
    EXPECT_EQ(find.replaceAll(), 0);
    find.close();
    EXPECT_FALSE(find.isVisible());
}

TEST(FindStateTest, typingKeepsTheCurrentMatchAndTheCaret) {
    FindEditor f("a a a");
    f.find.setQuery("a");
    f.select(4, 0);
    f.find.open(false);
    ASSERT_EQ(f.find.currentIndex(), 2);
    // The caret goes behind the last "a", away from the start of the current match. After the "b"
    // is typed it must be at 6, so the new search may keep index 2 but must not select that match
    // again.
    f.select(5, 0);
    QTest::keyClick(f.view(), 'b');
    FindEditor::settle();
    EXPECT_EQ(f.text, "a a ab");
    EXPECT_EQ(f.find.currentIndex(), 2);
    EXPECT_EQ(f.selection(), (TRVTextRange{6, 0}));
    // A deletion that leaves fewer matches clamps the index.
    f.select(4, 2);
    QTest::keyClick(f.view(), Qt::Key_Backspace);
    FindEditor::settle();
    EXPECT_EQ(f.find.results().size(), 2u);
    // Removing "ab" leaves the matches at 0 and 2. Index 2 no longer exists and becomes 1, the
    // last one.
    EXPECT_EQ(f.find.currentIndex(), 1);
}

TEST(FindStateTest, closingKeepsTheMatchesButRemovesThePaint) {
    FindEditor f("x y x");
    f.find.setQuery("x");
    f.find.open(false);
    EXPECT_EQ(f.view()->overlay()->marks(TRVTextOverlay::Layer::find).size(), 2u);
    f.find.close();
    EXPECT_FALSE(f.find.isVisible());
    EXPECT_TRUE(f.view()->overlay()->marks(TRVTextOverlay::Layer::find).empty());
    EXPECT_EQ(f.find.results().size(), 2u);
    EXPECT_EQ(f.find.query(), "x");

    // Nothing done while the bar is closed paints the matches again.
    const std::pair<const char *, std::function<void()>> actions[] = {
        {"typing", [&] { f.select(5, 0); QTest::keyClicks(f.view(), " x"); }},
        {"find next", [&] { f.find.moveToMatch(1); }},
        {"a search again", [&] { f.find.refreshMatches(true); }},
        {"hidden without close", [&] { f.find.open(false); f.find.setIsVisible(false); }},
    };
    // The actions share one editor and run in order. The first turns "x y x" into "x y x x", which
    // is why three matches are expected after the loop. The last one hides the bar through
    // setIsVisible alone, so the paint has to go without close being called.
    for (const auto &[name, act] : actions) {
        act();
        FindEditor::settle();
        EXPECT_FALSE(f.find.isVisible()) << name;
        EXPECT_TRUE(f.view()->overlay()->marks(TRVTextOverlay::Layer::find).empty()) << name;
    }
    EXPECT_EQ(f.find.results().size(), 3u) << "the matches are still counted";
    f.find.open(false);
    EXPECT_EQ(f.view()->overlay()->marks(TRVTextOverlay::Layer::find).size(), 3u) << "opening paints them again";
}

TEST(FindStateTest, useSelectionForFindTakesAnySelectionWithoutShowingTheBar) {
    FindEditor f("one\ntwo one\ntwo");
    f.select(0, 7);
    f.find.useSelectionForFind();
    // Unlike open, this accepts a selection with a line feed. The text repeats it at 8, which
    // gives the two matches, and the selection stays where it was.
    EXPECT_EQ(f.find.query(), "one\ntwo");
    EXPECT_EQ(f.find.results().size(), 2u);
    EXPECT_FALSE(f.find.isVisible());
    EXPECT_EQ(f.selection(), (TRVTextRange{0, 7}));
}

TEST(FindStateTest, onlyTheVisibleMatchesArePainted) {
    QString text;
    for (int i = 0; i < 3000; ++i) text += QStringLiteral("line %1 match\n").arg(i);
    FindEditor f(text);
    f.find.setQuery("match");
    f.select(0, 0);
    f.find.open(false);
    ASSERT_EQ(f.find.results().size(), 3000u);
    TRVTextOverlay *overlay = f.view()->overlay();
    const auto painted = overlay->paintedMarks();
    ASSERT_FALSE(painted.empty());
    // The limit is far below the 3000 matches and leaves room for different window heights.
    // Marking the whole text would fail here.
    EXPECT_LT(painted.size(), 100u);
    EXPECT_EQ(painted.front().second.range, f.find.results().front());
    EXPECT_EQ(painted.front().second.style, 1); // the current match
    EXPECT_EQ(overlay->styles(TRVTextOverlay::Layer::find).at(1).foreground, QColor(Qt::white));
    EXPECT_EQ(f.view()->extraSelections().size(), qsizetype(painted.size()));
    // Scrolling to the end paints the matches found there.
    f.view()->verticalScrollBar()->setValue(f.view()->verticalScrollBar()->maximum());
    // Read right after scrolling, without settling first, so the marks have to be updated by the
    // scroll itself.
    const auto after = overlay->paintedMarks();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().second.range, f.find.results().back());
}

TEST(FindStateTest, aZeroLengthMatchCountsButIsNotPainted) {
    FindEditor f("ab");
    f.find.setIsRegex(true);
    f.find.setQuery("x*");
    f.find.open(false);
    EXPECT_EQ(f.find.statusText(), "1 of 3");
    // The overlay gets no mark at all for an empty range, although the status counts all three.
    EXPECT_TRUE(f.view()->overlay()->marks(TRVTextOverlay::Layer::find).empty());
    EXPECT_TRUE(f.view()->extraSelections().isEmpty());
}

TEST(FindStateTest, aLongTextIsSearchedAgainOffTheMainThreadAfterAnEdit) {
    QString text;
    while (text.size() < TRVFindState::backgroundRefreshLength + 1000) text += QStringLiteral("<p class=\"x\">word</p>\n");
    FindEditor f(text);
    f.find.setQuery("word");
    f.select(0, 0);
    f.find.open(false);
    const size_t before = f.find.results().size();
    // Opening selected the first "word". Without this the typing would replace it instead of
    // inserting in front, and the count would not grow by one.
    f.select(0, 0);
    QTest::keyClicks(f.view(), "word ");
    ASSERT_TRUE(waitUntil([&] { return !f.find.isRefreshPending(); }));
    EXPECT_EQ(f.find.results().size(), before + 1);
    EXPECT_EQ(f.find.results().front(), (TRVTextRange{0, 4}));
    // The typed "word " moves the text by 5, and the tag before the old first match is 13 units
    // long, so that match is now at 18.
    EXPECT_EQ(f.find.results()[1], (TRVTextRange{5 + 13, 4}));
}

TEST(FindStateTest, aCatastrophicPatternFindsNothingAndTypingDoesNotWaitForIt) {
    FindEditor f(QString(40, QLatin1Char('a')) + QStringLiteral("!\n"));
    f.find.setIsRegex(true);
    // The nested repetition can split the 40 letters in exponentially many ways, and the "!" makes
    // each of them fail. The search is given up, which counts as no results and not as an invalid
    // expression.
    f.find.setQuery("(a+)+$");
    f.find.open(false);
    EXPECT_TRUE(f.find.results().empty());
    EXPECT_EQ(f.find.statusText(), "No results");
    EXPECT_FALSE(f.find.patternError());
    // Once a search ran out of time, the searches after edits leave the main thread.
    f.select(0, 0);
    QTest::keyClick(f.view(), 'a');
    // Checked directly after the key press: the search must still be running although the text is
    // only 43 units long.
    EXPECT_TRUE(f.find.isRefreshPending());
    ASSERT_TRUE(waitUntil([&] { return !f.find.isRefreshPending(); }));
    EXPECT_TRUE(f.find.results().empty());
}
