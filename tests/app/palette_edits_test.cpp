// The palettes write into the selected tab's document whether or not the code
// editor is on screen: with the preview alone shown, each palette's edit
// changes the tab's text as one undo step.

#include "app/palettes/css_designer_edits.h"
#include "app/palettes/element_insertion.h"
#include "app/palettes/snippets_panel_view.h"
#include "palettes/snippet_store.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/window_test.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QUuid>

#include <functional>

#include <gtest/gtest.h>

namespace {

class PaletteEditsTest : public WindowTest {
protected:
    // The snippet store is shared by static state that outlives a fixture, so it is reset after
    // each test, before the base class tears its own part down.
    void TearDown() override {
        TRVSnippetStore::resetShared();
        WindowTest::TearDown();
    }
};

// Each case opens its own copy of the same page, page1.html to page4.html, so no case inherits
// text, selection or undo history from the one before it.
TEST_F(PaletteEditsTest, withThePreviewAloneEachPaletteEditIsOneUndoStepOfTheSelectedTab) {
    const QString page = "<style>.a { color: red; }</style>\n<p>old</p>\n";
    // Position 37: 33 characters of style element, one newline and three for the opening paragraph
    // tag. Together with the length 3 it selects exactly the word "old", which the element and
    // snippet cases replace or wrap.
    const qsizetype old = page.indexOf("old");
    struct Case {
        const char *palette;
        std::function<bool(AppState &)> edit;
        QString expected;
    };
    // Declared ahead of the cases because the Snippets lambda holds it by reference.
    const TRVSnippet card{QUuid::createUuid(), "Card", "card", "<div class=\"card\"></div>"};
    const std::vector<Case> cases{
        {"CSS Designer",
         [](AppState &state) { return CSSDesignerEdits(state.tabs()).setProperty(QString("|.a|0"), "color", "blue").has_value(); },
         "<style>.a { color: blue; }</style>\n<p>old</p>\n"},
        {"Elements",
         [](AppState &state) { return TRVElementInsertion::intoEditorOrClipboard(state, "<hr>"); },
         "<style>.a { color: red; }</style>\n<p><hr></p>\n"},
        {"Elements, wrapping the selection",
         [](AppState &state) { return TRVElementInsertion::wrapSelectionInSelectedDocument(state, "<b>", "</b>"); },
         "<style>.a { color: red; }</style>\n<p><b>old</b></p>\n"},
        {"Snippets",
         [&card](AppState &state) {
             SnippetsPanelView palette{QPointer<AppState>(&state)};
             palette.insert(card);
             return palette.model().status() == QString::fromUtf8("Inserted \u201CCard\u201D.");
         },
         "<style>.a { color: red; }</style>\n<p><div class=\"card\"></div></p>\n"},
    };

    const QString project = makeFolder("site");
    state->lifecycle().openLocalFolder(url(project));
    state->layout().setEditorLayout(TRVEditorLayout::preview);
    window = std::make_unique<MainWindow>(state);
    window->show();
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.palette);
        const QString name = QString("page%1.html").arg(++n);
        writeFile(project + "/" + name, page.toUtf8());
        runTask(
            state->treeOpening().openFile(RemoteFile{name, project + "/" + name, false, 0, std::nullopt}, true, true));
        OpenDocument *document = state->tabs().selectedDocument();
        ASSERT_TRUE(document);
        ASSERT_EQ(document->name(), name);
        // Checked for every case after its file has opened: had the layout changed to show the
        // editor, the edit would no longer prove anything about the preview alone.
        ASSERT_EQ(state->layout().editorLayout(), TRVEditorLayout::preview);
        // The CSS Designer case names its rule by key and leaves this selection unused; the other
        // three edits act on it.
        document->setSelection({old, 3});

        ASSERT_TRUE(c.edit(*state));
        EXPECT_EQ(state->tabs().selectedDocument()->text(), c.expected);
        EXPECT_TRUE(state->tabs().selectedFile()->isModified());
        ASSERT_TRUE(document->canUndo());
        document->undo();
        EXPECT_EQ(state->tabs().selectedDocument()->text(), page) << "one undo takes the whole edit back";
        EXPECT_FALSE(state->tabs().selectedFile()->isModified());
        // An empty history after a single undo shows two things: the edit was one step, and
        // neither opening the file nor setting the selection added another.
        EXPECT_FALSE(document->canUndo());
        EXPECT_EQ(readFile(project + "/" + name), page.toUtf8()) << "the file waits for a save";
    }
}

} // namespace
