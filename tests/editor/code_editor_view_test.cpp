/*
 * Drives the editor with key and mouse events, and checks the document's text, what the view shows
 * and what undo gives back. Some tests open files through AppState and a MainWindow; most put a
 * Bound document into a CodeEditorView of their own and swap documents with setValue. Text and
 * history stay with the document, so they must survive a swap. Colouring, layout and signals may
 * need turns of the event loop, which is why settle comes before many checks. The snippet store
 * and the image preview window are shared by the whole process, so the fixture resets the stores
 * around each test.
 */
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_layout.h"
#include "app/editor/code_text_view.h"
#include "app/editor/line_number_ruler.h"
#include "app/editor/multi_selection.h"
#include "app/workspace/editor_palettes.h"
#include "app/workspace/editor_tab_strip.h"
#include "app/windows/main_window.h"
#include "app/palettes/image_preview_window.h"
#include "editor/code_document.h"
#include "editor/html_syntax_highlighter.h"
#include "editor/undo_manager.h"
#include "palettes/snippet_store.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/tree_opening.h"
#include "support/async_helpers.h"
#include "support/tab_records.h"
#include "support/test_environment.h"
#include "workspace/editor_layout.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"';
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            *os << "\\u" << QString::number(c.unicode(), 16).rightJustified(4, '0').toStdString();
        else
            *os << char(c.unicode());
    }
    *os << '"';
}

namespace {

// A document of the test's own, shown in an editor the way the window shows
// a tab; it counts the changes of its text.
struct Bound {
    // Has to be declared before text: members are initialised in declaration order, and text
    // refers to a string inside this document.
    std::unique_ptr<OpenDocument> document;
    const QString &text;
    int edits = 0;

    Bound(const QString &initial, int) : document(std::make_unique<OpenDocument>(textRecord(initial))), text(document->text()) {
        // The document is also the context object, so the connection ends with it. Undo and redo
        // count in edits as well as typing, since they change the text too.
        QObject::connect(document.get(), &OpenDocument::textChanged, document.get(), [this] { ++edits; });
    }
    // The lambda above holds this, and text refers into the first object's document, so a copy
    // would count in the wrong object.
    Bound(const Bound &) = delete;
    Bound &operator=(const Bound &) = delete;
    // Another writer gives the document a new text (one undo step).
    void set(const QString &value) { document->write(value, TRVSavedText::stays); }
    // The Bound keeps ownership and lends the document through a plain get(). Tests declare it
    // before the editor, so the editor is destroyed first. The hooks are what connects the view to
    // the snippet store and the image preview.
    CodeEditorView::Value value() {
        CodeEditorView::Value v;
        v.textHooks = editorPaletteHooks();
        v.document = document.get();
        return v;
    }
};

void settle() {
    // One turn can post work for the next, so a single pass would leave some of it undone.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

void typeText(QWidget *view, const QString &text) {
    // toLatin1 gives 0 for characters outside Latin-1, so this suits plain text only. The whole
    // string is typed before the events settle, as quick typing would be.
    for (const QChar c : text) QTest::keyClick(view, c.toLatin1());
    settle();
}

// The caret at an exact offset.
void placeCaret(CodeEditorView &editor, qsizetype offset) { editor.textView()->selectExactRange({offset, 0}); }

} // namespace

class CodeEditorViewTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The base class goes first, so that the stores are reset inside the isolated environment.
        resetSharedStores();
        TRVSnippetStore::resetShared();
    }
    void TearDown() override {
        // The reverse order of SetUp: the snippet store is dropped while the isolated environment
        // still stands, and no library reaches the next test.
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }
};

TEST_F(CodeEditorViewTest, oneKeystrokeIsOneChangeOfTheModel) {
    const QString folder = makeFolder("site");
    QFile file(folder + "/index.html");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p>Hello</p>\r\n");
    file.close();
    const std::shared_ptr<AppState> state = AppState::create();
    // Code only: a preview keeps a snapshot of the text it last showed, so the
    // keystroke after each of its loads takes a copy.
    state->layout().setEditorLayout(TRVEditorLayout::code);
    MainWindow window(state);
    window.show();
    // The 14 is the length of the bytes written above: 12 for the markup and 2 for CR LF.
    RemoteFile entry{"index.html", folder + "/index.html", false, 14, std::nullopt};
    runTask(state->treeOpening().openFile(entry, true, true));
    settle();
    CodeEditorView *editor = window.editor();
    ASSERT_TRUE(editor);
    placeCaret(*editor, 3);
    // The spies are made after the file has opened and the caret is placed, so they count the
    // keystroke and not the signals of opening.
    QSignalSpy edited(&state->tabs(), &Tabs::tabTextEdited);
    QSignalSpy changed(&state->tabs(), &Tabs::openFilesChanged);
    QTest::keyClick(editor->textView(), 'X');
    settle();
    EXPECT_EQ(edited.count(), 1);
    EXPECT_EQ(changed.count(), 0) << "a keystroke is not a change of the tab list";
    EXPECT_EQ(state->tabs().openFiles().first().text, "<p>XHello</p>\r\n");
    // The caret was at 3, just after "<p>", and moves past the X.
    EXPECT_EQ(state->tabs().cursorOffset(), 4);
    // The model's change came back to the editor without touching its history.
    EXPECT_TRUE(editor->activeUndoManager()->canUndo());
    EXPECT_EQ(window.tabBar()->tabText(0), "index.html");
    EXPECT_TRUE(window.tabBar()->showsModifiedMark(0));
    // Later keystrokes change the model's text where it is: no copy of it.
    const QChar *buffer = state->tabs().openFiles().first().text.constData();
    QTest::keyClick(editor->textView(), 'Y');
    QTest::keyClick(editor->textView(), 'Z');
    settle();
    EXPECT_EQ(state->tabs().openFiles().first().text.constData(), buffer);
    EXPECT_EQ(state->tabs().openFiles().first().text, "<p>XYZHello</p>\r\n");
    // X, Y and Z were typed in one go and form one undo step. Being back at the saved text must
    // also clear the modified state and the mark on the tab.
    editor->activeUndoManager()->undo();
    settle();
    EXPECT_EQ(state->tabs().openFiles().first().text, "<p>Hello</p>\r\n");
    EXPECT_FALSE(state->tabs().openFiles().first().isModified());
    EXPECT_FALSE(window.tabBar()->showsModifiedMark(0));
}

TEST_F(CodeEditorViewTest, aNewTabShowsTheTopOfItsText) {
    const QString folder = makeFolder("site");
    QFile file(folder + "/long.html");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Each line is 12 bytes, so 300 of them give the 3600 passed below, far more than fits in the
    // window.
    for (int i = 0; i < 300; ++i) file.write("<p>line</p>\n");
    file.close();
    const std::shared_ptr<AppState> state = AppState::create();
    MainWindow window(state);
    window.show();
    runTask(state->treeOpening().openFile(RemoteFile{"long.html", folder + "/long.html", false, 3600, std::nullopt},
                                          true, true));
    settle();
    ASSERT_TRUE(window.editor());
    // Checks the scroll position twice, through the text view and through the ruler, since the two
    // could disagree.
    EXPECT_EQ(window.editor()->textView()->topBlock().blockNumber(), 0);
    EXPECT_EQ(window.editor()->ruler()->visibleLabels().front().number, 1);
}

TEST_F(CodeEditorViewTest, filesOpenUnmodifiedAndKeepTheirExactBytes) {
    struct Case {
        const char *title;
        QByteArray bytes;
        bool latin1;
    };
    // The literals are split after an escape such as \xa0 because a hex escape takes in every hex
    // digit that follows, and the next letter b is one. In the Latin-1 case the byte E9 is
    // followed by CR, which is not valid UTF-8, so the file has to be read as Latin-1.
    const std::vector<Case> cases{
        {"CR LF", "<p>a</p>\r\n<p>b</p>\r\n", false},
        {"lone CR", "<p>a</p>\r<p>b</p>\r", false},
        {"no-break space", "a\xc2\xa0" "b\n", false},
        {"line separator", "a\xe2\x80\xa8" "b\n", false},
        {"paragraph separator", "a\xe2\x80\xa9" "b", false},
        {"byte order mark", "\xef\xbb\xbf<html>\n", false},
        {"Latin-1", "caf\xe9\r\n", true},
        {"mixed", "a\r\nb\nc\rd\xe2\x80\xa8\xc2\xa0", false},
    };
    const QString folder = makeFolder("site");
    const std::shared_ptr<AppState> state = AppState::create();
    MainWindow window(state);
    window.show();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const QString path = folder + QString("/page%1.html").arg(index++);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        runTask(state->treeOpening().openFile(
            RemoteFile{QFileInfo(path).fileName(), path, false, c.bytes.size(), std::nullopt}, true, true));
        settle();
        CodeEditorView *editor = window.editor();
        ASSERT_TRUE(editor);
        // Encodes back the way the file was read, so the comparison covers every byte. toUtf8 adds
        // no byte order mark, so that case passes only if the mark is part of the text.
        const auto encode = [&](const QString &text) { return c.latin1 ? text.toLatin1() : text.toUtf8(); };
        // A copy of the record as it is now; it does not follow later edits, so it is fetched
        // again after the Backspace.
        OpenFile tab = *state->tabs().selectedFile();
        EXPECT_FALSE(tab.isModified());
        EXPECT_EQ(encode(tab.text), c.bytes);
        // A character typed and taken back again leaves the same bytes.
        placeCaret(*editor, 1);
        QTest::keyClick(editor->textView(), 'Z');
        settle();
        EXPECT_TRUE(state->tabs().selectedFile()->isModified());
        QTest::keyClick(editor->textView(), Qt::Key_Backspace);
        settle();
        tab = *state->tabs().selectedFile();
        // The state depends on the text and not on whether a key was pressed: text equal to the
        // saved one counts as unmodified.
        EXPECT_FALSE(tab.isModified());
        EXPECT_EQ(encode(tab.text), c.bytes);
        EXPECT_TRUE(editor->activeDocument()->isInStep());
    }
}

TEST_F(CodeEditorViewTest, switchingDocumentsKeepsEachHistory) {
    Bound textA{"alpha", 0};
    Bound textB{"beta", 0};
    CodeEditorView editor(textA.value());
    editor.show();
    placeCaret(editor, 5);
    typeText(editor.textView(), "1");
    // Swaps the shown document in the same view. The caret must be placed again before typing, as
    // each document has its own text and length.
    editor.setValue(textB.value());
    placeCaret(editor, 4);
    typeText(editor.textView(), "2");
    editor.setValue(textA.value());
    // The view must show the edited text on return, not the one the document was first given.
    EXPECT_EQ(editor.textView()->toPlainText(), "alpha1");
    ASSERT_TRUE(editor.activeUndoManager()->canUndo());
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textA.text, "alpha");
    editor.setValue(textB.value());
    ASSERT_TRUE(editor.activeUndoManager()->canUndo());
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textB.text, "beta");
    // One typed character and one undo in each document make four changes; switching and showing
    // add none.
    EXPECT_EQ(textA.edits + textB.edits, 4);
}

TEST_F(CodeEditorViewTest, typingAfterComingBackToADocumentIsAnUndoStepOfItsOwn) {
    Bound textA{"alpha", 0};
    Bound textB{"beta", 0};
    CodeEditorView editor(textA.value());
    editor.show();
    placeCaret(editor, 5);
    typeText(editor.textView(), "12");
    editor.setValue(textB.value());
    editor.setValue(textA.value());
    // Offset 7 is the end of "alpha12", just where typing stopped. Without the switch in between,
    // the 3 would continue the same run, so this placement tests that leaving ended it.
    placeCaret(editor, 7);
    typeText(editor.textView(), "3");
    ASSERT_EQ(textA.text, "alpha123");
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textA.text, "alpha12") << "leaving the document ended the typing it had";
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textA.text, "alpha");
    // Exactly two steps: the 12 and the 3. Switching documents leaves none of its own.
    EXPECT_FALSE(editor.activeUndoManager()->canUndo());
}

TEST_F(CodeEditorViewTest, aDocumentChangedWhileHiddenShowsTheChangeAsOneUndoStep) {
    Bound textA{"<p>one</p>", 0};
    Bound textB{"two", 0};
    CodeEditorView editor(textA.value());
    editor.show();
    placeCaret(editor, 3);
    typeText(editor.textView(), "x");
    editor.setValue(textB.value());
    // The view shows the other document at this moment, so the change has to reach the history
    // without help from a view.
    textA.set("<p>reloaded from disk</p>");
    editor.setValue(textA.value());
    // Coming back must show the new text and must not replay or record it a second time, or the
    // undo below would not reach the typing.
    EXPECT_EQ(editor.textView()->toPlainText(), textA.text);
    EXPECT_TRUE(editor.activeDocument()->isInStep());
    ASSERT_TRUE(editor.activeUndoManager()->canUndo());
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textA.text, "<p>xone</p>") << "the typing before is one more undo away";
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textA.text, "<p>one</p>");
    EXPECT_EQ(editor.textView()->toPlainText(), "<p>one</p>");
}

TEST_F(CodeEditorViewTest, aWritersReplacementOfTheShownTextIsOneUndoStepAndTheSelectionFollows) {
    Bound text{"0123456789", 0};
    CodeEditorView editor(text.value());
    editor.show();
    placeCaret(editor, 10);
    typeText(editor.textView(), "x");
    // After the x the text has 11 units, so this selects from 4 to the end.
    editor.textView()->selectExactRange({4, 7});
    text.set("012345");
    EXPECT_EQ(editor.textView()->toPlainText(), "012345");
    // The selection ran from 4 to 11 and the new text has 6 units. The start stays at 4 and the
    // end is cut to 6, which leaves a length of 2. The view and the document must agree on it, and
    // both are checked without settling.
    EXPECT_EQ(editor.textView()->selectedExactRange(), (TRVTextRange{4, 2}));
    EXPECT_EQ(text.document->selection(), (TRVTextRange{4, 2}));
    ASSERT_TRUE(editor.activeUndoManager()->canUndo());
    editor.activeUndoManager()->undo();
    EXPECT_EQ(text.text, "0123456789x");
}

TEST_F(CodeEditorViewTest, aClosedDocumentIsLetGoAndTheOtherKeepsItsHistory) {
    Bound textA{"a", 0};
    Bound textB{"b", 0};
    CodeEditorView editor(textB.value());
    editor.show();
    // No caret was placed, so typing goes in at the start and gives "2b".
    typeText(editor.textView(), "2");
    editor.setValue(textA.value());
    typeText(editor.textView(), "1");
    // Closing the shown document leaves the editor empty but usable. The Bound still holds the
    // object, so the editor has to react to the close itself and not to the object's destruction.
    textA.document->close();
    EXPECT_FALSE(editor.shownDocument());
    EXPECT_FALSE(editor.activeDocument());
    EXPECT_EQ(editor.textView()->toPlainText(), "");
    editor.setValue(textB.value());
    // The other document was out of view when this one closed, and its text and undo step must be
    // untouched.
    EXPECT_EQ(editor.textView()->toPlainText(), "2b");
    ASSERT_TRUE(editor.activeUndoManager()->canUndo());
    editor.activeUndoManager()->undo();
    EXPECT_EQ(textB.text, "b");
}

TEST_F(CodeEditorViewTest, textIsColouredOutsideTheHistory) {
    Bound text{"<p class=\"x\">hi</p>", 0};
    CodeEditorView editor(text.value());
    editor.show();
    settle();
    const QTextBlock block = editor.activeDocument()->textDocument()->firstBlock();
    // Colours live in the block's QTextLayout and not in the character formats of the document.
    // Layout formats are not recorded by undo, which is why the history is still empty below.
    const QList<QTextLayout::FormatRange> formats = block.layout()->formats();
    ASSERT_FALSE(formats.isEmpty());
    EXPECT_EQ(formats.first().start, 0);
    EXPECT_EQ(formats.first().format.foreground().color(), HTMLSyntaxHighlighter::syntaxKeywordColor());
    EXPECT_FALSE(editor.activeUndoManager()->canUndo());
    // Typing a tag colours it at once.
    placeCaret(editor, 15);
    typeText(editor.textView(), "<b>");
    // The text before "</p>" is 15 units long, so the typed tag covers 15 to 18. A range counts
    // when it spans all three characters; it may be larger.
    bool tag = false;
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (range.start <= 15 && range.start + range.length >= 18)
            tag = range.format.foreground().color() == HTMLSyntaxHighlighter::syntaxKeywordColor();
    EXPECT_TRUE(tag);
    // The new tag has its colour already, but a fuller pass over the visible text is still
    // waiting. The two are separate steps.
    EXPECT_TRUE(editor.isVisibleHighlightPending());
}

// The keyword colour's ranges of a block, as its layout holds them.
std::vector<std::pair<int, int>> keywordRanges(const QTextBlock &block) {
    // Reads the layout without asking for one, so a block off screen reports just what has been
    // given to it so far.
    std::vector<std::pair<int, int>> ranges;
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (range.format.foreground().color() == HTMLSyntaxHighlighter::syntaxKeywordColor())
            ranges.emplace_back(range.start, range.length);
    return ranges;
}

// Typing with many selections colours every changed line: those shown at
// once, and those off screen by the time they are laid out (scrolled to, or
// measured), with undo putting the old colours back the same way.
TEST_F(CodeEditorViewTest, typingWithManySelectionsColoursEveryChangedLineWhenItIsShown) {
    Bound text{QString("xb> plain\n").repeated(3000), 0};
    CodeEditorView editor(text.value());
    editor.resize(600, 400);
    editor.show();
    settle();
    std::vector<TRVTextRange> ranges;
    // "plain" holds no x, so this makes 3000 selections, each one unit long and at the start of
    // its line.
    for (qsizetype at = text.text.indexOf('x'); at >= 0; at = text.text.indexOf('x', at + 1)) ranges.push_back({at, 1});
    editor.textView()->multiSelection()->setRanges(ranges);
    settle();
    // One key press replaces all 3000 selections and turns each line into "<b> plain".
    QTest::keyClick(editor.textView(), '<');
    settle();
    ASSERT_EQ(text.text, QString("<b> plain\n").repeated(3000));
    QTextDocument *document = editor.activeDocument()->textDocument();
    // "<b>" takes units 0 to 3, and this must be the only keyword range in the line.
    const std::vector<std::pair<int, int>> tag{{0, 3}};
    // The first line is shown.
    EXPECT_EQ(keywordRanges(document->firstBlock()), tag);
    // A line far down is coloured once it is laid out, whether measured or scrolled to.
    const QTextBlock middle = document->findBlockByNumber(1500);
    // Asking the layout for the rectangle forces this one block to be laid out, without scrolling
    // or painting.
    document->documentLayout()->blockBoundingRect(middle);
    EXPECT_EQ(keywordRanges(middle), tag);
    editor.textView()->selectExactRange({text.text.size(), 0});
    editor.textView()->ensureCursorVisible();
    editor.textView()->viewport()->repaint();
    settle();
    // The text ends with a line break, so the last block is empty and the one before it is the
    // last line with text.
    EXPECT_EQ(keywordRanges(document->lastBlock().previous()), tag);

    // Undo: the old colours come back, on screen and off.
    editor.activeUndoManager()->undo();
    settle();
    // A single undo has to take back all 3000 replacements together.
    ASSERT_EQ(text.text, QString("xb> plain\n").repeated(3000));
    editor.textView()->viewport()->repaint();
    // Without its "<" the line is no tag any more, so the list must be empty and not merely
    // shorter.
    EXPECT_TRUE(keywordRanges(editor.textView()->topBlock()).empty());
    editor.textView()->selectExactRange({text.text.size(), 0});
    editor.textView()->ensureCursorVisible();
    editor.textView()->viewport()->repaint();
    settle();
    EXPECT_TRUE(keywordRanges(document->lastBlock().previous()).empty());
    // A line not looked at before the undo. It is measured but not scrolled to, which tests the
    // off-screen path for removing colours.
    const QTextBlock other = document->findBlockByNumber(700);
    document->documentLayout()->blockBoundingRect(other);
    EXPECT_TRUE(keywordRanges(other).empty());
    EXPECT_TRUE(editor.activeDocument()->isInStep());
}

TEST_F(CodeEditorViewTest, linesAreOneAndAFifthTheirNaturalHeight) {
    Bound text{"one\ntwo", 0};
    CodeEditorView editor(text.value());
    editor.resize(600, 400);
    editor.show();
    settle();
    const QTextBlock block = editor.activeDocument()->textDocument()->firstBlock();
    // Has to come before lineAt below: the block's layout has no lines until it has been laid out.
    const QRectF rect = editor.activeDocument()->textDocument()->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineAt(0);
    EXPECT_NEAR(rect.height(), line.height() * CodeTextLayout::lineHeightMultiple, 0.5);
    // The extra height goes above the line and not below it. With a natural height of 20 and a
    // multiple of 1.2, the block is 24 high and the line starts at 4.
    EXPECT_NEAR(line.y(), line.height() * (CodeTextLayout::lineHeightMultiple - 1), 0.01);
}

TEST_F(CodeEditorViewTest, aTabCharacterReachesTwiceTheWidestAdvanceInEveryDocument) {
    Bound first{"\tone", 0};
    Bound second{"\ttwo", 0};
    CodeEditorView editor(first.value());
    editor.resize(600, 400);
    editor.show();
    settle();
    // Qt measures tab stops in pixels, so the interval is derived from the font and not from a
    // number of spaces.
    const qreal interval = 2 * QFontMetricsF(CodeEditorView::editorFont()).maxWidth();
    ASSERT_GT(interval, 0);
    // The second document is made after the view: the interval must reach it too.
    editor.setValue(second.value());
    settle();
    // The tab stop is part of each QTextDocument's default text option, so setting it on the
    // view's first document does nothing for the second. Both are measured.
    for (const Bound *shown : {&first, &second}) {
        QTextDocument *document = shown->document->codeDocument()->textDocument();
        const QTextBlock block = document->firstBlock();
        document->documentLayout()->blockBoundingRect(block);
        const QTextLine line = block.layout()->lineAt(0);
        ASSERT_TRUE(line.isValid());
        // The tab is the first character of its line, so its width is the whole interval up to the
        // first stop.
        EXPECT_NEAR(line.cursorToX(1) - line.cursorToX(0), interval, 0.5);
    }
    EXPECT_NEAR(editor.textView()->document()->defaultTextOption().tabStopDistance(), interval, 0.01);
}

TEST_F(CodeEditorViewTest, theRulerNumbersTheLinesOfTheExactText) {
    struct Case {
        const char *title;
        QString text;
        std::vector<int> numbers;
    };
    // Longer than two blocks can hold, so it fills at least three, and still must get a single
    // number.
    const QString longLine(CodeDocument::softBreakLength * 2 + 10, QLatin1Char('w'));
    const std::vector<Case> cases{
        {"empty document", "", {1}},
        {"ends with a line break", "a\nb\n", {1, 2, 3}},
        {"CR LF is one line break", "a\r\nb", {1, 2}},
        {"a long line is numbered once", longLine + "\nz", {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Bound text{c.text, 0};
        CodeEditorView editor(text.value());
        // Tall enough to show all the lines of each case, so the visible labels are the complete
        // list.
        editor.resize(400, 2000);
        editor.show();
        settle();
        std::vector<int> numbers;
        // Lies above any label expected, so that the first comparison passes whatever small offset
        // the first line has.
        qreal lastTop = -100;
        for (const auto &label : editor.ruler()->visibleLabels()) {
            numbers.push_back(label.number);
            // Strictly increasing tops also rule out two labels drawn at the same height.
            EXPECT_GT(label.top, lastTop);
            lastTop = label.top;
        }
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST_F(CodeEditorViewTest, theRulerWidensToHoldTheNumberOfTheLastLine) {
    QString lines;
    for (int i = 1; i <= 38200; ++i) lines += QStringLiteral("line %1\n").arg(i);
    Bound text{"short\n", 0};
    CodeEditorView editor(text.value());
    editor.resize(400, 300);
    editor.show();
    settle();
    const LineNumberRulerView *ruler = editor.ruler();
    const QFontMetricsF metrics(ruler->numberFont());
    // Every number is drawn right-aligned 8 pixels from the right edge and must
    // start inside the ruler, and the text must start beside it.
    const auto fits = [&](int number) {
        // The first part is the left edge of the drawn digits, the second says the text does not
        // slide under the ruler. Both are read when called, so the same check works after the
        // ruler has changed its width.
        return ruler->width() - metrics.horizontalAdvance(QString::number(number)) - 8 >= 0 &&
               editor.textView()->viewport()->geometry().left() >= ruler->geometry().right();
    };
    // Short texts get the minimum width; the ruler grows when its last number needs more.
    EXPECT_EQ(ruler->width(), LineNumberRulerView::ruleThickness);
    EXPECT_TRUE(fits(2));

    text.set(lines);
    settle();
    EXPECT_TRUE(fits(38147)) << "ruler " << ruler->width() << " wide";
    // The line break in the search text makes it match the whole number and not the start of a
    // longer one.
    editor.textView()->selectExactRange({lines.indexOf("line 38147\n"), 0});
    editor.textView()->ensureCursorVisible();
    settle();
    bool shown = false;
    for (const auto &label : ruler->visibleLabels()) shown = shown || label.number == 38147;
    EXPECT_TRUE(shown);

    // Back to a short text: the ruler narrows again.
    text.set("a\nb");
    settle();
    EXPECT_EQ(ruler->width(), LineNumberRulerView::ruleThickness);
}

TEST_F(CodeEditorViewTest, tabExpandsASnippetOrInsertsTwoSpaces) {
    // One folder with one snippet, so a trigger either means nav or nothing.
    TRVSnippetStore::shared().setLibrary(
        {{{QUuid::createUuid(), "HTML", {{QUuid::createUuid(), "Navigation List", "nav", "<nav></nav>"}}}}, {}});
    struct Case {
        const char *title;
        QString text;
        TRVTextRange selection;
        QString after;
        qsizetype caret;
    };
    // A trigger is replaced together with its "//": in "x //nav" offsets 2 to 7 go and the 11
    // units of the body come in, so the caret ends at 13. Case does not matter for the match.
    // Otherwise Tab puts in two spaces, which replace a selection: "abcdef" with bcd selected
    // becomes "a  ef" with the caret at 3.
    const std::vector<Case> cases{
        {"a trigger after the prefix", "x //nav", {7, 0}, "x <nav></nav>", 13},
        {"a trigger in capitals", "//NAV", {5, 0}, "<nav></nav>", 11},
        {"a selection", "abcdef", {1, 3}, "a  ef", 3},
        {"text that names no snippet", "//nope", {6, 0}, "//nope  ", 8},
        {"a letter before the prefix", "a//", {3, 0}, "a//  ", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Bound text{c.text, 0};
        CodeEditorView editor(text.value());
        editor.show();
        editor.textView()->selectExactRange(c.selection);
        QTest::keyClick(editor.textView(), Qt::Key_Tab);
        settle();
        EXPECT_EQ(text.text, c.after);
        EXPECT_EQ(editor.textView()->selectedExactRange(), (TRVTextRange{c.caret, 0}));
        // Removing the trigger and inserting the body has to be one change, or a single undo would
        // stop halfway with the trigger gone.
        EXPECT_EQ(text.edits, 1);
        // One undo step takes it back.
        editor.activeUndoManager()->undo();
        EXPECT_EQ(text.text, c.text);
    }
}

TEST_F(CodeEditorViewTest, backtabRemovesUpToTwoSpacesBeforeTheCaret) {
    struct Case {
        const char *title;
        QString text;
        TRVTextRange selection;
        QString after;
    };
    // Removes one or two spaces directly before the caret: three spaces leave one, and "a b" at 2
    // loses its single space. Tab characters are left alone, and a selection or the start of the
    // text makes the key do nothing. In "a\r\n  b" the spaces at 3 and 4 go and the line break
    // before them stays.
    const std::vector<Case> cases{
        {"a letter and two spaces", "a  ", {3, 0}, "a"},
        {"a letter and one space", "a b", {2, 0}, "ab"},
        {"three spaces", "   x", {3, 0}, " x"},
        {"a tab", "a\t", {2, 0}, "a\t"},
        {"a selection", "a  ", {1, 2}, "a  "},
        {"the start of the text", "  ", {0, 0}, "  "},
        {"spaces over a line break", "a\r\n  b", {5, 0}, "a\r\nb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Bound text{c.text, 0};
        CodeEditorView editor(text.value());
        editor.show();
        editor.textView()->selectExactRange(c.selection);
        // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier still set, so both are
        // sent.
        QTest::keyClick(editor.textView(), Qt::Key_Backtab, Qt::ShiftModifier);
        settle();
        EXPECT_EQ(text.text, c.after);
        // When nothing is removed there must be no change at all, not a replacement with equal
        // text.
        EXPECT_EQ(text.edits, c.text == c.after ? 0 : 1);
    }
}

TEST_F(CodeEditorViewTest, theContextMenuOffersSaveAsSnippetOnlyForASelection) {
    Bound text{"  <ul>\n  <li>\n", 0};
    CodeEditorView editor(text.value());
    editor.show();
    // The caller owns the returned menu, hence the unique_ptr.
    std::unique_ptr<QMenu> plain(editor.textView()->contextMenuFor({5, 5}));
    ASSERT_FALSE(plain->actions().isEmpty());
    EXPECT_NE(plain->actions().first()->text(), "Save as Snippet");

    // The whole text is 14 units long, two lines of 6 with their line feeds.
    editor.textView()->selectExactRange({0, 14});
    std::unique_ptr<QMenu> menu(editor.textView()->contextMenuFor({5, 5}));
    ASSERT_GE(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().at(0)->text(), "Save as Snippet");
    EXPECT_TRUE(menu->actions().at(1)->isSeparator());

    QString proposed;
    // The prompt is a replaceable static function. The test swaps it so that no modal dialog
    // blocks the run, and puts it back for the tests that follow.
    const auto original = CodeTextView::snippetPrompt;
    CodeTextView::snippetPrompt = [&](QWidget *, const QString &name) {
        proposed = name;
        // Blank answers on purpose: a name of spaces must fall back to the proposed one, and a
        // trigger of spaces must become empty.
        return std::optional<CodeTextView::SnippetAnswer>({"  ", "  "});
    };
    menu->actions().at(0)->trigger();
    CodeTextView::snippetPrompt = original;
    // The proposed name is the first line without its indentation.
    EXPECT_EQ(proposed, "<ul>");
    // After the starter folders.
    const TRVSnippetLibrary &library = TRVSnippetStore::shared().library();
    // The user had no folder of their own, so saving adds one after the five that are there from
    // the start.
    ASSERT_EQ(library.folders.size(), 6);
    EXPECT_EQ(library.folders.last().name, "My Snippets");
    ASSERT_EQ(library.folders.last().snippets.size(), 1);
    const TRVSnippet saved = library.folders.last().snippets.first();
    EXPECT_EQ(saved.name, "<ul>");
    EXPECT_EQ(saved.trigger, "");
    // The body keeps its indentation and its final line break; trimming applies to the name and
    // trigger alone.
    EXPECT_EQ(saved.body, "  <ul>\n  <li>\n");
}

TEST_F(CodeEditorViewTest, theTextViewReachesSnippetsAndPreviewsOnlyThroughItsHooks) {
    TRVSnippetStore::shared().setLibrary(
        {{{QUuid::createUuid(), "HTML", {{QUuid::createUuid(), "Navigation List", "nav", "<nav></nav>"}}}}, {}});
    Bound text{"//nav", 0};
    CodeEditorView::Value bare = text.value();
    // Leaves every hook unset, so the view must work with none of them present.
    bare.textHooks = {};
    CodeEditorView editor(std::move(bare));
    CodeTextView *view = editor.textView();
    view->selectExactRange({5, 0});
    // "//nav" would expand with the hooks in place. Here the two spaces are added after it.
    view->insertTab();
    EXPECT_EQ(text.text, "//nav  ") << "without hooks no snippet expands";

    QStringList saved;
    QStringList previews;
    // Hooks set after construction take effect at the next use, so the view must read them when it
    // needs them.
    view->hooks.defaultSnippetName = [](const QString &body) { return "named " + body; };
    view->hooks.saveSnippet = [&](const QString &name, const QString &trigger, const QString &body) {
        saved << name << trigger << body;
    };
    view->hooks.hideImagePreview = [&](const QUuid &owner) {
        // The preview is shared between views, so a hide request carries the id of the view that
        // asks. The hook can then ignore a request from a view that does not own the preview.
        previews << (owner == view->hoverOwner ? "hide own" : "hide other");
    };
    view->selectExactRange({0, 5});
    const auto original = CodeTextView::snippetPrompt;
    CodeTextView::snippetPrompt = [&](QWidget *, const QString &) {
        // The empty name makes the view use the name from the hook, and the trigger arrives
        // without its surrounding spaces.
        return std::optional<CodeTextView::SnippetAnswer>({"", " t "});
    };
    view->saveSelectionAsSnippet();
    CodeTextView::snippetPrompt = original;
    EXPECT_EQ(saved, (QStringList{"named //nav", "t", "//nav"}));
    EXPECT_EQ(TRVSnippetStore::shared().library().folders.size(), 1) << "the store is the hook's business";
    view->cancelHoverPreview();
    // Exactly one request is recorded, so selecting text and saving the snippet did not send any.
    EXPECT_EQ(previews, QStringList{"hide own"});
}

TEST_F(CodeEditorViewTest, theSaveAsSnippetDialogAsksForANameAndATrigger) {
    struct Case {
        const char *title;
        const char *button;
        std::optional<CodeTextView::SnippetAnswer> expected;
    };
    const std::vector<Case> cases{
        {"Save", "Save", CodeTextView::SnippetAnswer{"Menu", "mn"}},
        {"Cancel", "Cancel", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        bool inspected = false;
        // The prompt below blocks in the dialog's own event loop. The timer is set first, so that
        // it fires inside that loop, when the dialog is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            // Shows that the lambda ran; without it a prompt that returned at once would skip
            // every check in here unnoticed.
            inspected = true;
            QLineEdit *name = nullptr;
            QLineEdit *trigger = nullptr;
            // The fields are told apart by their placeholder text, so changing that wording breaks
            // the search.
            for (QLineEdit *field : dialog->findChildren<QLineEdit *>()) {
                if (field->placeholderText() == "Snippet name") name = field;
                if (field->placeholderText() == "Optional trigger") trigger = field;
            }
            QStringList labels;
            for (QLabel *label : dialog->findChildren<QLabel *>()) labels.append(label->text());
            EXPECT_TRUE(labels.contains("Name"));
            EXPECT_TRUE(labels.contains("Trigger"));
            EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QString &text) {
                return text.contains("Save the selected text as a reusable snippet.");
            }));
            const auto *form = dialog->findChild<QFormLayout *>();
            ASSERT_TRUE(form);
            EXPECT_TRUE(form->labelAlignment() & Qt::AlignRight);
            // Rejecting ends the dialog's event loop; a plain return would leave the test hanging
            // in it.
            if (!name || !trigger) {
                ADD_FAILURE() << "the name and trigger fields";
                dialog->reject();
                return;
            }
            EXPECT_EQ(name->text(), "<ul>") << "the default name";
            EXPECT_EQ(trigger->text(), "");
            // With the focus on the name, the user can type over the proposal at once.
            EXPECT_EQ(dialog->focusWidget(), name) << "the name field has the focus";
            name->setText("Menu");
            trigger->setText("mn");
            // The button is found by its caption and ends the prompt. The fields are filled in for
            // both cases, so Cancel is shown to discard what was entered.
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == c.button) button->click();
        });
        const auto answer = CodeTextView::snippetPrompt(nullptr, "<ul>");
        EXPECT_TRUE(inspected);
        // Checked before the fields are compared, because the expected answer is empty for Cancel
        // and must not be read then.
        ASSERT_EQ(answer.has_value(), c.expected.has_value());
        if (answer) {
            EXPECT_EQ(answer->name, c.expected->name);
            EXPECT_EQ(answer->trigger, c.expected->trigger);
        }
    }
}

TEST_F(CodeEditorViewTest, enterTypesTheDocumentsLineBreak) {
    // "one\r\ntwo" is 8 units, and the x run is long enough to need soft breaks in the second
    // line.
    Bound text{"one\r\ntwo" + QString(CodeDocument::softBreakLength * 2, QLatin1Char('x')), 0};
    CodeEditorView editor(text.value());
    editor.show();
    // In a block that starts after a soft break too.
    for (const qsizetype at : {qsizetype(3), qsizetype(8 + CodeDocument::softBreakLength)}) {
        // The second offset is softBreakLength + 1 units into its line, once the first Return has
        // moved that line by two. A block holds at most softBreakLength units, so the caret is
        // past the first soft break.
        placeCaret(editor, at);
        QTest::keyClick(editor.textView(), Qt::Key_Return);
        settle();
        // Return inserts both units of the break although the view itself knows a single paragraph
        // separator.
        EXPECT_EQ(text.text.mid(at, 2), "\r\n");
    }
    EXPECT_TRUE(editor.activeDocument()->isInStep());
}

TEST_F(CodeEditorViewTest, copyingGivesTheExactText) {
    Bound text{"a\r\nb" + QString(QChar(0xA0)) + "c", 0};
    CodeEditorView editor(text.value());
    editor.show();
    editor.textView()->selectExactRange({0, text.text.size()});
    // Qt's plain text turns a no-break space into a space and a paragraph break into a line feed.
    // The copied text must come from the exact text to keep both.
    editor.textView()->copy();
    editor.textView()->selectExactRange({text.text.size(), 0});
    // The paste goes in at the end, so the result is the original twice over, and the CR LF must
    // come through the clipboard whole.
    editor.textView()->paste();
    settle();
    EXPECT_EQ(text.text, "a\r\nb" + QString(QChar(0xA0)) + "c" + "a\r\nb" + QString(QChar(0xA0)) + "c");
}

TEST_F(CodeEditorViewTest, theActiveUndoManagerOfAWindowIsItsEditors) {
    QWidget window;
    Bound text{"x", 0};
    auto *editor = new CodeEditorView(text.value(), &window);
    QWidget other;
    window.show();
    other.show();
    settle();
    // The lookup goes by window: the one holding the editor gives its undo manager. A window
    // without an editor gives null, and so does a null window.
    EXPECT_EQ(CodeTextView::activeUndoManager(&window), editor->activeUndoManager());
    EXPECT_EQ(CodeTextView::activeUndoManager(&other), nullptr);
    EXPECT_EQ(CodeTextView::activeUndoManager(nullptr), nullptr);
}

TEST_F(CodeEditorViewTest, imageReferencesAroundACharacter) {
    struct Case {
        const char *title;
        QString text;
        qsizetype index;
        std::optional<QString> reference;
    };
    // The token grows from the index in both directions until a delimiter, such as a quote, an
    // equals sign or a bracket. In the first case index 14 is the a of a.PNG and the token starts
    // at 10. The extension is matched without regard to case, and a query or fragment stays in the
    // result but does not count as the path, so "?a.png" gives nothing. A surrogate pair ends the
    // token.
    const std::vector<Case> cases{
        {"in a src attribute", "<img src=\"img/a.PNG?v2#x\">", 14, "img/a.PNG?v2#x"},
        {"an equals sign ends it", "<img src=img/b.gif>", 12, "img/b.gif"},
        {"in a CSS url", "background: url(bg.webp);", 18, "bg.webp"},
        {"no image extension", "<a href=\"page.html\">", 12, std::nullopt},
        {"a query alone", "<img src=\"?a.png\">", 12, std::nullopt},
        {"stops at a character beyond the BMP", "x.png" + QString::fromUtf8("\xf0\x9f\x98\x80") + "y", 2, "x.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const auto found = CodeTextView::imageReference(c.text, c.index);
        ASSERT_EQ(found.has_value(), c.reference.has_value());
        if (found) {
            EXPECT_EQ(found->text, *c.reference);
        }
    }
}

TEST_F(CodeEditorViewTest, imageReferencesResolveOnlyInsideTheRoot) {
    const QString root = makeFolder("site");
    QDir(root).mkpath("pages/img");
    // A folder with an image's extension, to show that the name alone is not enough.
    QDir(root).mkpath("folder.png");
    QDir(root).mkpath("images");
    const auto touch = [](const QString &path) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    };
    touch(root + "/pages/img/a.PNG");
    touch(root + "/images/logo.png");
    const QString outside = makeFolder("outside");
    touch(outside + "/secret.png");
    // The link itself lies inside the root, so the check has to look at where it leads.
    ASSERT_TRUE(QFile::link(outside + "/secret.png", root + "/images/link.png"));
    // The document lies in pages, so "img/a.PNG" means pages/img/a.PNG, while a leading slash
    // starts from the root.
    const TRVLocalPreviewContext context{QUrl::fromLocalFile(root), "pages/index.html"};
    struct Case {
        const char *title;
        QString reference;
        QString expected; // empty: no file
    };
    // The query and fragment are dropped before the file is looked up, and %2E is decoded to a
    // dot. The last four cases give no file at all.
    const std::vector<Case> cases{
        {"relative to the document's folder", "img/a.PNG?v=1#top", root + "/pages/img/a.PNG"},
        {"from the root", "/images/logo.png", root + "/images/logo.png"},
        {"percent escapes", "/images/logo%2Epng", root + "/images/logo.png"},
        {"climbing out of the root", "../../outside/secret.png", ""},
        {"a link that points outside", "/images/link.png", ""},
        {"a folder", "/folder.png", ""},
        {"a missing file", "img/none.png", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const auto resolved = CodeTextView::resolveImageReference(c.reference, context);
        // One comparison serves both outcomes, since the canonical path of an empty name is empty.
        // Canonical paths also even out links in the test folder's own location.
        EXPECT_EQ(resolved.value_or(QString()), QFileInfo(c.expected).canonicalFilePath());
    }
}

TEST_F(CodeEditorViewTest, restingOnAnImageReferenceShowsItsPreview) {
    const QString root = makeFolder("site");
    QDir(root).mkpath("img");
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(root + "/img/a.png"));
    Bound text{"<img src=\"img/a.png\"> <p>text</p>", 0};
    auto value = text.value();
    // References are resolved against this context; it names the root and the document's place in
    // it.
    value.previewContext = TRVLocalPreviewContext{QUrl::fromLocalFile(root), "index.html"};
    CodeEditorView editor(value);
    editor.resize(500, 300);
    editor.show();
    settle();
    CodeTextView *view = editor.textView();
    // Turns a document position into a point in the viewport. The caret rectangle lies on the edge
    // between two characters, so the point moves 2 pixels to the right, into the character after
    // it.
    const auto pointAt = [&](int position) {
        QTextCursor cursor(view->document());
        cursor.setPosition(position);
        return view->cursorRect(cursor).center() + QPoint(2, 0);
    };
    ImagePreviewWindow &preview = ImagePreviewWindow::shared();
    // Calls the check directly and so does not depend on how long the mouse has to rest.
    view->evaluateHover(pointAt(14)); // inside img/a.png
    EXPECT_EQ(preview.owner(), view->hoverOwner);
    // The token img/a.png starts at 10, after the opening quote, and is 9 units long.
    EXPECT_EQ(view->shownTokenRange(), (TRVTextRange{10, 9}));
    // The view owns the preview at once, but the picture may arrive later, so the test waits for
    // it before reading the card.
    ASSERT_TRUE(waitUntil([&] { return preview.card() && preview.card()->image.has_value(); }));
    EXPECT_EQ(preview.card()->file.name, "a.png");
    EXPECT_EQ(preview.card()->image->size(), QSize(40, 20));
    EXPECT_TRUE(preview.isVisible());

    // Text that names no image ends the preview.
    view->evaluateHover(pointAt(27));
    // Position 27 is inside the word "text". Both the shared window and the view's record of the
    // shown token have to be cleared.
    EXPECT_FALSE(preview.owner());
    EXPECT_FALSE(view->shownTokenRange());

    // Pressing the mouse hides a shown preview.
    view->evaluateHover(pointAt(14));
    EXPECT_EQ(preview.owner(), view->hoverOwner);
    // The press is away from the image token, so hiding must not depend on where the mouse is
    // pressed.
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(30));
    EXPECT_FALSE(preview.owner());
    // Completes the click, so that the view is not left in the middle of a drag selection.
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(30));
}
