/*
 * Drives a real editor view with simulated key presses and checks that a typed snippet trigger
 * turns into the snippet's body on Tab. A SnippetTab owns the document and hands the view a value
 * pointing at it; the tests then read the text back from the document, not from the view. The
 * snippets come from the shared store and the trigger prefix from the standard preferences, so the
 * fixture resets the shared store around each test.
 */
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/workspace/editor_palettes.h"
#include "palettes/snippet_store.h"
#include "platform/preferences.h"
#include "support/tab_records.h"
#include "support/test_environment.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A tab's document of the test's own, shown in an editor as the window shows it.
struct SnippetTab {
    std::unique_ptr<OpenDocument> document;
    SnippetTab(const QString &text, const QString &fileName)
        : document(std::make_unique<OpenDocument>(textRecord(text, fileName))) {}
    const QString &text() const { return document->text(); }
    // The value carries a plain pointer to the document, so a tab has to outlive its editor. The
    // tests declare the tab first, and the editor is therefore destroyed first.
    CodeEditorView::Value value() {
        CodeEditorView::Value v;
        v.textHooks = editorPaletteHooks();
        v.document = document.get();
        return v;
    }
};

QString starterBody(const QString &folderName, const QString &name) {
    for (const TRVSnippetFolder &folder : TRVSnippetStore::shared().library().folders)
        if (folder.name == folderName)
            for (const TRVSnippet &snippet : folder.snippets)
                if (snippet.name == name) return snippet.body;
    // The caller asserts that the body isn't empty, so a renamed starter snippet fails there and
    // not in a comparison with nothing.
    return {};
}

} // namespace

class SnippetEditorTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        TRVSnippetStore::resetShared();
    }
    void TearDown() override {
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }
};

// Typed keys in the editor with the starter library of a first start.
TEST_F(SnippetEditorTest, typedTriggersExpandOnTabAndOneUndoTakesThemBack) {
    struct Case {
        const char *file;
        const char *typed;
        const char *folder;
        const char *snippet;
    };
    const std::vector<Case> cases{
        {"index.html", "//nav", "HTML", "Navigation List"},
        {"page.php", "//table", "HTML", "Basic Table"},
        {"notes.md", "//table", "HTML", "Basic Table"},
        {"style.css", "//flcenter", "CSS", "Flex Center"},
        {"notes.md", "//lists", "Markdown", "Lists"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.typed);
        const QString body = starterBody(c.folder, c.snippet);
        ASSERT_FALSE(body.isEmpty());
        SnippetTab tab{"<p>\n", c.file};
        CodeEditorView editor(tab.value());
        editor.show();
        CodeTextView *view = editor.textView();
        view->setFocus();
        // "<p>\n" is four characters, so {4, 0} is an empty selection at the start of the second
        // line.
        view->selectExactRange({4, 0});
        QTest::keyClicks(view, c.typed);
        QCoreApplication::processEvents();
        ASSERT_EQ(tab.text(), QString("<p>\n") + c.typed);
        QTest::keyClick(view, Qt::Key_Tab);
        QCoreApplication::processEvents();
        EXPECT_EQ(tab.text(), "<p>\n" + body);
        EXPECT_EQ(view->selectedExactRange(), (TRVTextRange{4 + body.size(), 0}));
        // One undo brings back the typed trigger: the expansion is a step apart from the typing.
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(tab.text(), QString("<p>\n") + c.typed);
    }
}

// A CRLF body goes into an LF document as it is stored, and a changed prefix
// counts from the next Tab.
TEST_F(SnippetEditorTest, bodiesAreInsertedExactlyAndThePrefixIsReadAtEachTab) {
    TRVSnippetStore::shared().setLibrary(
        {{{QUuid::createUuid(), "HTML", {{QUuid::createUuid(), "Lines", "lines", "one\r\ntwo\r\n"}}}}, {}});
    SnippetTab tab{"a\n", "index.html"};
    CodeEditorView editor(tab.value());
    editor.show();
    CodeTextView *view = editor.textView();
    view->setFocus();
    view->selectExactRange({2, 0});
    QTest::keyClicks(view, ";;lines");
    QTest::keyClick(view, Qt::Key_Tab);
    // The 7 typed characters match no trigger yet, so Tab adds two spaces instead.
    EXPECT_EQ(tab.text(), "a\n;;lines  ") << "the prefix is still \"//\"";
    Preferences::standard().setString("TRVSnippetTriggerPrefix", ";;");
    // Backtab takes the two spaces away again, which puts the trigger right before the caret for
    // the next Tab.
    QTest::keyClick(view, Qt::Key_Backtab);
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_EQ(tab.text(), "a\none\r\ntwo\r\n");
}
