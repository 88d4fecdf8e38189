// The editor features as a window shows them: the element path, re-indenting,
// selecting a range of the shown document, and the find bar over the editor.

#include "app/workspace/editor_tab_strip.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_bar.h"
#include "app/editor/find_state.h"
#include "app/editor/html_breadcrumb_bar.h"
#include "app/common/symbol_button.h"
#include "app/windows/main_window.h"
#include "editor/code_document.h"
#include "editor/undo_manager.h"
#include "palettes/snippet_store.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/reindent_selected_file.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

// GoogleTest finds this by argument-dependent lookup. QString lives in the global namespace, so
// the printer has to stay there too, outside the unnamed namespace below. With it a failed check
// shows readable text.
static void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Flattens the path into a list of strings, outermost element first, so one comparison checks
// order, count and wording together.
QStringList labels(const HTMLBreadcrumbBar &bar) {
    QStringList out;
    for (const TRVBreadcrumbSegment &segment : bar.segments()) out.append(segment.label());
    return out;
}

} // namespace

// Gives a test its own AppState holding only the tabs it adds. Tests work on the state directly or
// build a MainWindow on it, and read the result back through tab().
class WindowEditorTest : public IsolatedTest {
protected:
    // The order matters: the shared stores are reset before the state is created, so a state that
    // reads them doesn't start with what an earlier test left.
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        TRVSnippetStore::resetShared();
        state = AppState::create();
    }
    // Undoes SetUp in reverse. The state is let go before the shared snippet store is reset and
    // before the base class cleans up.
    void TearDown() override {
        state.reset();
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }

    // Text and saved text start out equal, so the tab counts as unmodified until a test edits it.
    // The new tab also becomes the selected one, which means the last call decides what the editor
    // shows. Nothing is written to disk; the URL merely points below root().
    QUuid addTab(const QString &name, const QString &text, TRVFileKind kind = TRVFileKind::text) {
        OpenFile tab;
        tab.id = QUuid::createUuid();
        tab.name = name;
        tab.source = FileSource::local(QUrl::fromLocalFile(root() + "/" + name));
        tab.text = text;
        tab.savedText = text;
        tab.kind = kind;
        state->tabs().appendAndSelectTab(tab);
        return tab.id;
    }

    // The id must belong to an open tab, because the optional index is dereferenced unchecked. The
    // lookup runs again on each call, so a check made after an edit reads the current text.
    const OpenFile &tab(const QUuid &id) const { return state->tabs().openFiles().at(*state->tabs().tabIndex(id)); }

    std::shared_ptr<AppState> state;
};

TEST_F(WindowEditorTest, theBreadcrumbFollowsTheCaretAfterAPause) {
    // The attributes are picked to show how a label is built: an id wins over classes, giving
    // div#main and not div.a, and of several classes the first is used, giving p.intro.
    const QString page = "<html><body><div id=main class='a b'><p class='intro x'><span>hi</span></p></div></body></html>";
    addTab("index.html", page);
    HTMLBreadcrumbBar bar(*state);
    EXPECT_TRUE(bar.isComputing());
    const int inSpan = int(page.indexOf("hi"));
    state->tabs().setCursorOffset(inSpan);
    // Nothing is computed at once: the path comes once the caret rests.
    EXPECT_TRUE(bar.segments().isEmpty());
    EXPECT_TRUE(bar.isComputing());
    ASSERT_TRUE(waitUntil([&] { return !bar.isComputing(); }));
    EXPECT_EQ(labels(bar), (QStringList{"html", "body", "div#main", "p.intro", "span"}));
    // Moves in quick succession: only the last one's path is shown.
    state->tabs().setCursorOffset(int(page.indexOf("<p")));
    // Three characters into "<body" the caret stands inside the start tag itself, which already
    // counts as being in that element. The path ends at body, without the div that the move to
    // "<p" would have brought in.
    state->tabs().setCursorOffset(int(page.indexOf("<body")) + 3);
    ASSERT_TRUE(waitUntil([&] { return !bar.isComputing(); }));
    EXPECT_EQ(labels(bar), (QStringList{"html", "body"}));
    // Editing the text starts again.
    state->tabs().document(*state->tabs().selectedFileID())->edit(0, 0, "<main>", TRVSavedText::stays);
    EXPECT_TRUE(bar.isComputing());
    ASSERT_TRUE(waitUntil([&] { return !bar.isComputing(); }));
    // The inserted tag stands before <html> and is not closed, so it encloses the rest of the page
    // and leads the path wherever the caret is.
    EXPECT_EQ(labels(bar).first(), "main");
}

TEST_F(WindowEditorTest, theBreadcrumbShowsOnlyForHTMLDocumentsWithAPath) {
    struct Case {
        const char *name;
        TRVFileKind kind;
        bool html;
    };
    // The suffix is compared without regard to case, and .htm counts as well. "page.xhtml" is
    // turned down although its name ends in the letters html, and "p.html" is turned down because
    // its kind is image.
    for (const Case &c : {Case{"INDEX.HTML", TRVFileKind::text, true}, Case{"a.htm", TRVFileKind::text, true},
                          Case{"page.xhtml", TRVFileKind::text, false}, Case{"page.php", TRVFileKind::text, false},
                          Case{"p.html", TRVFileKind::image, false}}) {
        // addTab selects the new tab, and isHTMLDocument judges the selected one, so no separate
        // selection is needed here.
        addTab(c.name, "<p>x</p>", c.kind);
        EXPECT_EQ(HTMLBreadcrumbBar::isHTMLDocument(*state), c.html) << c.name;
    }
    const QUuid html = addTab("index.html", "<p>x</p>");
    const QUuid css = addTab("site.css", "p { }");
    // The stylesheet was added last and is selected, so the HTML tab has to be brought back before
    // the bar is built. Offset 3 is then the x just behind "<p>".
    state->tabs().selectTab(html);
    state->tabs().setCursorOffset(3);
    HTMLBreadcrumbBar bar(*state);
    bar.show();
    ASSERT_TRUE(waitUntil([&] { return !bar.isComputing(); }));
    EXPECT_EQ(labels(bar), QStringList{"p"});
    EXPECT_TRUE(bar.isVisible());
    state->tabs().selectTab(css);
    // Hidden at once, without waiting.
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(bar.segments().isEmpty());
    // Switching away also drops the computation, so no late result can bring the strip back over
    // the stylesheet.
    EXPECT_FALSE(bar.isComputing());
    // A document without tags has no path, and the strip stays hidden.
    state->tabs().selectTab(html);
    // The range 0 to 8 is the whole of "<p>x</p>" (3 + 1 + 4 characters), so no tag is left.
    state->tabs().document(html)->edit(0, 8, "plain text", TRVSavedText::stays);
    ASSERT_TRUE(waitUntil([&] { return !bar.isComputing(); }));
    EXPECT_FALSE(bar.isVisible());
}

TEST_F(WindowEditorTest, segmentsReadTheirLabelsAndAClickSelectsTheStartTag) {
    const QString page = "<div id=main class='a b'><p class='intro x'><span>hi</span></p></div>";
    addTab("index.html", page);
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(runPostedWork());
    CodeEditorView *editor = window.editor();
    ASSERT_TRUE(editor);
    // A selection of length 0 is a plain caret. Here the position travels from the text view
    // through the window to the bar, where the tests above set it on the tabs directly.
    editor->textView()->selectExactRange({page.indexOf("hi"), 0});
    HTMLBreadcrumbBar *bar = window.breadcrumbBar();
    // Both conditions are needed: a bar that has merely stopped computing could still show the
    // path for an earlier caret position.
    ASSERT_TRUE(waitUntil([&] { return bar->segments().size() == 3 && !bar->isComputing(); }));
    EXPECT_EQ(labels(*bar), (QStringList{"div#main", "p.intro", "span"}));
    const QList<QAbstractButton *> buttons = bar->segmentButtons();
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_EQ(buttons.at(0)->toolTip(), "Jump to div#main");
    EXPECT_EQ(buttons.at(1)->toolTip(), "Jump to p.intro");
    EXPECT_EQ(buttons.at(2)->toolTip(), "Jump to span");
    // A chevron between two segments, none before the first.
    EXPECT_EQ(bar->findChildren<TRVSymbolButton *>().size(), 2);
    buttons.at(1)->click();
    // 19 is the length of "<p class='intro x'>", so the click selects the whole start tag and
    // neither the content nor the end tag.
    EXPECT_EQ(editor->textView()->selectedExactRange(), (TRVTextRange{page.indexOf("<p"), 19}));
}

TEST_F(WindowEditorTest, reindentingReportsWhatHappened) {
    struct Case {
        const char *name;
        QString text;
        TRVFileKind kind;
        ReindentResult result;
        QString expectedText;
        std::optional<QString> status;
        std::optional<QString> error;
    };
    // Where nothing is re-indented for want of a supported or editable tab, the expected status is
    // still the "Selected ..." message from adding the tab. The unsupported type reports through
    // the error message instead, while a picture gives no error.
    const std::vector<Case> cases{
        {"index.html", "<div>\n<p>x</p>\n</div>\n", TRVFileKind::text, ReindentResult::reindented,
         "<div>\n  <p>x</p>\n</div>\n", "Re-indented index.html.", std::nullopt},
        {"app.js", "if (a) {\nb();\n}\n", TRVFileKind::text, ReindentResult::reindented,
         "if (a) {\n  b();\n}\n", "Re-indented app.js.", std::nullopt},
        {"done.css", "p {\n  color: red;\n}\n", TRVFileKind::text, ReindentResult::alreadyIndented,
         "p {\n  color: red;\n}\n", "done.css is already indented.", std::nullopt},
        {"notes.txt", "a\n b\n", TRVFileKind::text, ReindentResult::unsupported, "a\n b\n",
         "Selected notes.txt",
         "notes.txt can't be re-indented: only HTML, CSS, JavaScript and PHP files are supported."},
        {"logo.png", "", TRVFileKind::image, ReindentResult::noEditableTab, "", "Selected logo.png",
         std::nullopt},
    };
    for (const Case &c : cases) {
        const QUuid id = addTab(c.name, c.text, c.kind);
        // The state is shared by the cases, so the error from notes.txt could otherwise still be
        // there when logo.png expects none.
        state->status().setErrorMessage(std::nullopt);
        EXPECT_EQ(reindentSelectedFile(state->tabs(), state->status()), c.result) << c.name;
        EXPECT_EQ(tab(id).text, c.expectedText) << c.name;
        EXPECT_EQ(tab(id).isModified(), c.result == ReindentResult::reindented) << c.name;
        EXPECT_EQ(state->status().statusMessage(), c.status) << c.name;
        EXPECT_EQ(state->status().errorMessage(), c.error) << c.name;
    }
    // No open tab has this fresh id, and the call must still answer noEditableTab.
    state->tabs().selectTab(QUuid::createUuid());
    EXPECT_EQ(reindentSelectedFile(state->tabs(), state->status()), ReindentResult::noEditableTab);
}

TEST_F(WindowEditorTest, theEditorShowsTheReindentedTextAsOneUndoStep) {
    const QUuid id = addTab("index.html", "<div>\n<p>x</p>\n</div>\n");
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(runPostedWork());
    CodeEditorView *editor = window.editor();
    ASSERT_TRUE(editor);
    editor->textView()->selectExactRange({0, 0});
    // The typed space puts an earlier step on the undo stack. Without it the test couldn't tell
    // one undo that reverts the re-indenting from one that goes back to the start.
    QTest::keyClick(editor->textView(), ' ');
    ASSERT_TRUE(editor->activeUndoManager()->canUndo());
    EXPECT_EQ(reindentSelectedFile(state->tabs(), state->status()), ReindentResult::reindented);
    // The change is made on the tabs, not in the editor, so posted work runs before the two texts
    // are compared.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(editor->activeDocument()->exactText(), tab(id).text);
    EXPECT_EQ(tab(id).text, "<div>\n  <p>x</p>\n</div>\n");
    ASSERT_TRUE(editor->activeUndoManager()->canUndo());
    editor->activeUndoManager()->undo();
    EXPECT_EQ(tab(id).text, " <div>\n<p>x</p>\n</div>\n") << "one undo gives back the typed text";
    EXPECT_EQ(editor->activeDocument()->exactText(), tab(id).text);
}

TEST_F(WindowEditorTest, aKeystrokeReachesOnlyWhatShowsTheTabAndNeverTheWholeList) {
    addTab("other.html", "<p>other</p>");
    const QUuid id = addTab("index.html", "<p>x</p>");
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(runPostedWork());
    CodeEditorView *editor = window.editor();
    ASSERT_TRUE(editor);
    auto *strip = window.findChild<EditorTabStrip *>();
    ASSERT_TRUE(strip);
    int listChanges = 0;
    int modifiedChanges = 0;
    int textEdits = 0;
    // The counters are connected after the window has settled, so opening it isn't counted. Using
    // the window as context ends the connections with it, before TearDown releases the state that
    // sends the signals.
    QObject::connect(&state->tabs(), &Tabs::openFilesChanged, &window, [&] { ++listChanges; });
    QObject::connect(&state->tabs(), &Tabs::tabModifiedChanged, &window, [&] { ++modifiedChanges; });
    QObject::connect(&state->tabs(), &Tabs::tabTextEdited, &window, [&] { ++textEdits; });
    editor->textView()->selectExactRange({0, 0});
    for (const char key : {'a', 'b', 'c'}) QTest::keyClick(editor->textView(), key);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(tab(id).text, "abc<p>x</p>");
    EXPECT_EQ(listChanges, 0) << "typing never announces the whole tab list";
    EXPECT_EQ(textEdits, 3);
    EXPECT_EQ(modifiedChanges, 1) << "only the first keystroke changes the modified state";
    EXPECT_TRUE(strip->showsModifiedMark(1));
    EXPECT_FALSE(strip->showsModifiedMark(0));
    // The three letters were typed in a row and form one undo step. That one undo also brings back
    // the saved text, which is the second change of the modified state.
    editor->activeUndoManager()->undo();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(tab(id).text, "<p>x</p>");
    EXPECT_EQ(modifiedChanges, 2);
    EXPECT_FALSE(strip->showsModifiedMark(1));
    EXPECT_EQ(listChanges, 0);
}

TEST_F(WindowEditorTest, selectingAnEditorRangeClampsToTheShownText) {
    addTab("index.html", "0123456789");
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(runPostedWork());
    CodeTextView *view = window.editor()->textView();
    state->selectEditorRange(2, 3);
    EXPECT_EQ(view->selectedExactRange(), (TRVTextRange{2, 3}));
    EXPECT_TRUE(view->hasFocus());
    // Offset 40 lies behind the 10 characters, so the start is pulled back to 10, where no length
    // is left: the result is {10, 0}.
    state->selectEditorRange(40, 5);
    EXPECT_EQ(view->selectedExactRange(), (TRVTextRange{10, 0}));
    // With a picture shown instead of the editor, nothing happens.
    addTab("logo.png", "", TRVFileKind::image);
    state->selectEditorRange(1, 1);
    EXPECT_EQ(view->selectedExactRange(), (TRVTextRange{10, 0}));
}

TEST_F(WindowEditorTest, ctrlFOpensTheBarOverTheEditorAndReplaceAllUndoesInOneStep) {
    const QUuid id = addTab("index.html", "<p>one</p>\n<p>two</p>\n");
    MainWindow window(state);
    window.show();
    ASSERT_TRUE(runPostedWork());
    CodeTextView *view = window.editor()->textView();
    view->setFocus();
    // This selects the "p" of the first tag, which Ctrl+F then takes over as the query.
    view->selectExactRange({1, 1});
    QTest::keyClick(view, 'f', Qt::ControlModifier);
    TRVFindBar *bar = window.findBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->queryField()->text(), "p");
    ASSERT_TRUE(waitUntil([&] { return bar->isQueryFocused(); }));
    TRVFindState::of(*state)->setShowsReplace(true);
    QTest::keyClicks(bar->replacementField(), "section");
    // The query matches four times, in two start tags and two end tags. One Ctrl+Z further down
    // has to take back the four replacements together.
    bar->replaceAllButton()->click();
    EXPECT_EQ(tab(id).text, "<section>one</section>\n<section>two</section>\n");
    // Escape closes the bar and hands the focus back to the text view, which the Ctrl+Z below
    // relies on.
    QTest::keyClick(bar->queryField(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    ASSERT_TRUE(view->hasFocus());
    QTest::keyClick(view, 'z', Qt::ControlModifier);
    EXPECT_EQ(tab(id).text, "<p>one</p>\n<p>two</p>\n");
    // Undoing back to the saved text clears the modified state too.
    EXPECT_FALSE(tab(id).isModified());
}
