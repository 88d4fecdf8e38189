#include "app/editor/multi_selection.h"
#include "app/editor/text_overlay.h"
#include "editor/editor_commands.h"
#include "editor/undo_manager.h"
#include "find_test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <functional>

#include <gtest/gtest.h>

namespace {

using Ranges = std::vector<TRVTextRange>;

Ranges rangesOf(const FindEditor &f) { return TRVFindState::selectedRanges(f.view()); }

} // namespace

TEST(EditorCommandsTest, theWordAtTheCaret) {
    struct Case {
        QString text;
        qsizetype caret;
        TRVTextRange expected;
    };
    const std::vector<Case> cases{
        {"foo bar", 7, {4, 3}},  {"foo bar ", 8, {0, 0}}, {"foo bar", 0, {0, 3}}, {"foo bar", 3, {0, 3}},
        {"my_var2", 3, {0, 7}},  {"my-var", 1, {0, 2}},   {"my-var", 3, {3, 3}},  {"", 0, {0, 0}},
        {QStringLiteral("\u00e9t\u00e9 x"), 1, {0, 3}},   {QStringLiteral("a\U0001F600b"), 3, {3, 1}},
        {"a b", 99, {2, 1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TRVEditorCommands::wordRangeAtCaret(c.text, c.caret), c.expected)
            << c.text.toStdString() << " at " << c.caret;
}

TEST(EditorCommandsTest, theNextOccurrenceWrapsAndSkipsSelectedOnes) {
    struct Case {
        const char *title;
        qsizetype from;
        Ranges excluded;
        std::optional<TRVTextRange> expected;
    };
    const std::vector<Case> cases{
        {"after the selection", 2, {{0, 2}}, TRVTextRange{3, 2}},
        {"wraps to the start", 8, {{6, 2}}, TRVTextRange{0, 2}},
        {"skips selected ones on the way", 2, {{0, 2}, {3, 2}}, TRVTextRange{6, 2}},
        {"none left", 8, {{0, 2}, {3, 2}, {6, 2}}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TRVEditorCommands::nextOccurrence("ab", "ab ab ab", c.from, c.excluded), c.expected) << c.title;
    EXPECT_EQ(TRVEditorCommands::occurrences("aa", "aaaaa"), (Ranges{{0, 2}, {2, 2}}));
}

TEST(EditorCommandsTest, goToLineSelectsTheLineWithoutItsBreak) {
    struct Case {
        QString text;
        qsizetype line;
        TRVTextRange expected;
    };
    const std::vector<Case> cases{
        {"a\r\nb\r\nc", 2, {3, 1}}, {"a\r\nb\r\nc", 10, {6, 1}}, {"a\r\nb\r\nc", 0, {0, 1}},
        {"a\r\nb\r\nc", -4, {0, 1}}, {"a\nb\n", 3, {2, 1}},     {"a\rb", 2, {2, 1}},
        {"", 1, {0, 0}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TRVEditorCommands::lineSelection(c.text, c.line), c.expected)
            << c.text.toStdString() << " line " << c.line;
        FindEditor f(c.text);
        f.find.goToLine(c.line);
        EXPECT_EQ(f.selection(), c.expected);
    }
}

TEST(EditorCommandsTest, listsHaveAnItemPerLineThatHoldsText) {
    struct Case {
        QString selected;
        bool ordered;
        QString expected;
    };
    const std::vector<Case> cases{
        {"one\n\ntwo", false, "<ul>\n\t<li>one</li>\n\t<li>two</li>\n</ul>"},
        {"", false, "<ul>\n\t<li></li>\n</ul>"},
        {"only\n\n", true, "<ol>\n\t<li>only\n\n</li>\n</ol>"},
        {"a\r\n \t\nb", false, "<ul>\n\t<li>a\r</li>\n\t<li>b</li>\n</ul>"},
        {QStringLiteral("x\n\u3000\ny"), false, "<ul>\n\t<li>x</li>\n\t<li>y</li>\n</ul>"},
    };
    for (const Case &c : cases) EXPECT_EQ(TRVEditorCommands::listText(c.selected, c.ordered), c.expected);
}

TEST(EditorCommandsTest, insertingAListOrAWrapLeavesTheCaretAfterIt) {
    FindEditor f("say x");
    f.select(4, 1);
    EXPECT_TRUE(f.find.wrapSelection("<b>", "</b>"));
    EXPECT_EQ(f.text, "say <b>x</b>");
    EXPECT_EQ(f.selection(), (TRVTextRange{12, 0}));
    EXPECT_TRUE(f.find.insertList(false));
    EXPECT_EQ(f.text, "say <b>x</b><ul>\n\t<li></li>\n</ul>");
    EXPECT_EQ(f.selection().location, f.text.size());
    FindEditor readOnly("x", false);
    readOnly.select(0, 1);
    EXPECT_FALSE(readOnly.find.wrapSelection("<b>", "</b>"));
    EXPECT_FALSE(readOnly.find.insertList(true));
    EXPECT_EQ(readOnly.text, "x");
}

TEST(EditorCommandsTest, selectingAndReadingClampToTheText) {
    FindEditor f("0123456789");
    struct Case {
        qsizetype location, length;
        TRVTextRange expected;
    };
    for (const Case &c : {Case{5, 100, {5, 5}}, Case{-3, 2, {0, 2}}, Case{20, 1, {10, 0}}}) {
        f.find.select(c.location, c.length);
        EXPECT_EQ(f.selection(), c.expected);
    }
    EXPECT_EQ(f.find.textInRange({8, 2}), QStringLiteral("89"));
    EXPECT_FALSE(f.find.textInRange({8, 3}).has_value());
    f.select(2, 3);
    EXPECT_EQ(f.find.selectedText(), QStringLiteral("234"));
    EXPECT_TRUE(f.find.replaceText({8, 2}, "X"));
    EXPECT_EQ(f.text, "01234567X");
    EXPECT_FALSE(f.find.replaceText({8, 2}, "Y"));
    EXPECT_EQ(f.text, "01234567X");
}

TEST(EditorCommandsTest, selectAllOccurrencesUsesTheQueryOrTheSelection) {
    FindEditor f("banana");
    f.select(1, 1);
    f.find.selectAllOccurrences();
    EXPECT_EQ(rangesOf(f), (Ranges{{1, 1}, {3, 1}, {5, 1}}));
    EXPECT_EQ(f.view()->overlay()->marks(TRVTextOverlay::Layer::selections).size(), 2u);
    f.find.setQuery("AN");
    f.find.selectAllOccurrences();
    EXPECT_EQ(rangesOf(f), (Ranges{{1, 2}, {3, 2}}));
    // A caret after a word takes that word; after a space, nothing.
    FindEditor words("bar foo bar");
    words.select(11, 0);
    words.find.selectAllOccurrences();
    EXPECT_EQ(rangesOf(words), (Ranges{{0, 3}, {8, 3}}));
    FindEditor space("foo bar ");
    space.select(8, 0);
    space.find.selectAllOccurrences();
    space.find.addNextOccurrence();
    space.find.skipToNextOccurrence();
    EXPECT_EQ(rangesOf(space), (Ranges{{8, 0}}));
}

TEST(EditorCommandsTest, addAndSkipOccurrences) {
    FindEditor f("ab ab ab");
    f.select(0, 2);
    f.find.addNextOccurrence();
    EXPECT_EQ(rangesOf(f), (Ranges{{0, 2}, {3, 2}}));
    f.find.addNextOccurrence();
    EXPECT_EQ(rangesOf(f), (Ranges{{0, 2}, {3, 2}, {6, 2}}));
    f.find.addNextOccurrence();
    EXPECT_EQ(rangesOf(f), (Ranges{{0, 2}, {3, 2}, {6, 2}}));
    f.find.skipToNextOccurrence();
    EXPECT_EQ(rangesOf(f), (Ranges{{0, 2}, {3, 2}, {6, 2}}));

    FindEditor single("ab ab ab");
    single.select(0, 2);
    single.find.skipToNextOccurrence();
    EXPECT_EQ(rangesOf(single), (Ranges{{3, 2}}));

    FindEditor last("ab ab ab");
    last.select(6, 2);
    last.find.addNextOccurrence();
    EXPECT_EQ(rangesOf(last), (Ranges{{0, 2}, {6, 2}}));

    FindEditor caret("foo bar");
    caret.select(7, 0);
    caret.find.addNextOccurrence();
    EXPECT_EQ(rangesOf(caret), (Ranges{{4, 3}}));
}

TEST(EditorCommandsTest, typingIntoSeveralRangesIsOneUndoStep) {
    FindEditor f("ab ab ab");
    f.select(0, 2);
    f.find.addNextOccurrence();
    f.find.addNextOccurrence();
    QTest::keyClick(f.view(), 'X');
    FindEditor::settle();
    EXPECT_EQ(f.text, "X X X");
    EXPECT_EQ(rangesOf(f), (Ranges{{1, 0}, {3, 0}, {5, 0}}));
    EXPECT_EQ(f.view()->overlay()->carets(), (std::vector<qsizetype>{3, 5}));
    EXPECT_TRUE(f.find.undo());
    EXPECT_EQ(f.text, "ab ab ab");
    EXPECT_FALSE(f.find.canUndo());
}

TEST(EditorCommandsTest, backspaceDeleteReturnAndPasteReachEveryRange) {
    struct Case {
        const char *title;
        std::function<void(CodeTextView *)> keys;
        QString expected;
        Ranges ranges;
    };
    // Each case starts from three carets in "xy xy xy", made by deleting three
    // selected "ab" with one Backspace.
    const std::vector<Case> cases{
        {"backspace", [](CodeTextView *v) { QTest::keyClick(v, Qt::Key_Backspace); }, "y y y", {{0, 0}, {2, 0}, {4, 0}}},
        {"delete", [](CodeTextView *v) { QTest::keyClick(v, Qt::Key_Delete); }, "x x x", {{1, 0}, {3, 0}, {5, 0}}},
        {"return", [](CodeTextView *v) { QTest::keyClick(v, Qt::Key_Return); }, "x\ny x\ny x\ny",
         {{2, 0}, {6, 0}, {10, 0}}},
        {"paste",
         [](CodeTextView *v) {
             QApplication::clipboard()->setText("p\nq");
             QTest::keyClick(v, 'v', Qt::ControlModifier);
         },
         "xp\nqy xp\nqy xp\nqy", {{4, 0}, {10, 0}, {16, 0}}},
    };
    for (const Case &c : cases) {
        FindEditor f("xaby xaby xaby");
        f.select(1, 2);
        f.find.selectAllOccurrences();
        QTest::keyClick(f.view(), Qt::Key_Backspace);
        ASSERT_EQ(f.text, "xy xy xy") << c.title;
        ASSERT_EQ(rangesOf(f), (Ranges{{1, 0}, {4, 0}, {7, 0}})) << c.title;
        c.keys(f.view());
        FindEditor::settle();
        EXPECT_EQ(f.text, c.expected) << c.title;
        EXPECT_EQ(rangesOf(f), c.ranges) << c.title;
    }
}

TEST(EditorCommandsTest, returnInSeveralRangesTypesTheDocumentsLineBreak) {
    FindEditor f("a b\r\na b\r\n");
    f.select(1, 1);
    f.find.selectAllOccurrences();
    ASSERT_EQ(rangesOf(f).size(), 2u);
    QTest::keyClick(f.view(), Qt::Key_Return);
    EXPECT_EQ(f.text, "a\r\nb\r\na\r\nb\r\n");
}

TEST(EditorCommandsTest, aCaretMoveOrAClickCollapsesToThePrimaryRange) {
    FindEditor f("ab ab ab");
    f.select(0, 2);
    f.find.selectAllOccurrences();
    ASSERT_EQ(rangesOf(f).size(), 3u);
    QTest::keyClick(f.view(), Qt::Key_Right);
    EXPECT_EQ(rangesOf(f), (Ranges{{2, 0}}));
    EXPECT_TRUE(f.view()->overlay()->marks(TRVTextOverlay::Layer::selections).empty());
    f.select(0, 2);
    f.find.selectAllOccurrences();
    ASSERT_EQ(rangesOf(f).size(), 3u);
    QTest::mouseClick(f.view()->viewport(), Qt::LeftButton, {}, f.view()->cursorRect().center());
    EXPECT_EQ(rangesOf(f).size(), 1u);
}

TEST(EditorCommandsTest, parentAndChildElements) {
    FindEditor f("<p><b>x</b></p>");
    f.select(3, 8);
    f.find.selectParentTag();
    EXPECT_EQ(f.selection(), (TRVTextRange{0, 15}));
    f.find.selectChildTag();
    EXPECT_EQ(f.selection(), (TRVTextRange{3, 8}));
    f.select(6, 1);
    f.find.selectChildTag();
    EXPECT_EQ(f.selection(), (TRVTextRange{6, 1}));
}

TEST(EditorCommandsTest, undoFollowsTheGuardOfTheUndoManager) {
    FindEditor f("a");
    f.select(1, 0);
    QTest::keyClick(f.view(), 'b');
    TRVUndoManager *manager = f.editor->activeUndoManager();
    manager->beginUndoGrouping();
    manager->beginUndoGrouping();
    EXPECT_FALSE(f.find.canUndo());
    EXPECT_FALSE(f.find.undo());
    EXPECT_EQ(f.text, "ab");
    manager->endUndoGrouping();
    manager->endUndoGrouping();
    EXPECT_TRUE(f.find.undo());
    EXPECT_EQ(f.text, "a");
    EXPECT_TRUE(f.find.canRedo());
    EXPECT_TRUE(f.find.redo());
    EXPECT_EQ(f.text, "ab");
}

TEST(EditorCommandsTest, thousandsOfRangesAreEditedAndUndoneAsOneStepEach) {
    // Occurrences at line starts after CR LF, LF and CR, inside lines longer
    // than a soft break allows, and at the very end.
    QString text;
    for (int i = 0; i < 300; ++i) {
        text += QStringLiteral("class a%1 {}\r\n").arg(i);
        text += QStringLiteral("class b\n\rclass c\r");
        if (i % 50 == 0) {
            for (int k = 0; k < 120; ++k) text += QStringLiteral("x class y ");
            text += QLatin1Char('\n');
        }
    }
    text += QStringLiteral("class");
    const QString original = text;
    FindEditor f(text);
    f.select(0, 5);
    f.find.selectAllOccurrences();
    const qsizetype count = original.count(QStringLiteral("class"));
    ASSERT_GT(count, 1000);
    ASSERT_EQ(qsizetype(rangesOf(f).size()), count);

    QString typed = original;
    typed.replace(QStringLiteral("class"), QStringLiteral("X"));
    QTest::keyClick(f.view(), 'X', Qt::ShiftModifier);
    FindEditor::settle();
    ASSERT_TRUE(f.text == typed);
    EXPECT_TRUE(f.view()->codeDocument()->isInStep());

    // Two Backspaces: the X, then whatever stands before each caret, a CR LF as one.
    QString removed = original;
    removed.remove(QStringLiteral("class"));
    QTest::keyClick(f.view(), Qt::Key_Backspace);
    FindEditor::settle();
    ASSERT_TRUE(f.text == removed);
    QString joined = removed;
    const Ranges carets = rangesOf(f);
    for (auto it = carets.rbegin(); it != carets.rend(); ++it) {
        const qsizetype p = it->location;
        if (p == 0) continue;
        const qsizetype n = p >= 2 && joined.mid(p - 2, 2) == QStringLiteral("\r\n") ? 2 : 1;
        joined.remove(p - n, n);
    }
    QTest::keyClick(f.view(), Qt::Key_Backspace);
    FindEditor::settle();
    ASSERT_TRUE(f.text == joined);
    EXPECT_TRUE(f.view()->codeDocument()->isInStep());

    // One undo step each, back to the exact bytes.
    for (const QString *state : std::initializer_list<const QString *>{&removed, &typed, &original}) {
        ASSERT_TRUE(f.find.undo());
        FindEditor::settle();
        EXPECT_TRUE(f.text == *state);
    }
    EXPECT_FALSE(f.find.canUndo());
    for (const QString *state : std::initializer_list<const QString *>{&typed, &removed, &joined}) {
        ASSERT_TRUE(f.find.redo());
        FindEditor::settle();
        EXPECT_TRUE(f.text == *state);
    }
    EXPECT_TRUE(f.view()->codeDocument()->isInStep());
}
