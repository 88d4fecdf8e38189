// The snippet tools over 127.0.0.1 against a real window offscreen, and the
// Snippets palette inserting into that window's editor.

#include "window_tool_fixture.h"

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/editor/multi_selection.h"
#include "app/palettes/snippets_panel_view.h"
#include "editor/code_document.h"
#include "palettes/snippet_store.h"
#include "workspace/editor_layout.h"
#include "workspace/window_layout.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace {

// Gives each test a window with a code editor and a small library: a folder with one usable and
// one empty snippet, and one snippet outside any folder. The helpers reach the editor through the
// window's TRVFindState, so a document must be open before select is called.
class SnippetToolsTest : public WindowToolCallTest {
protected:
    void SetUp() override {
        // Dropped before the window is set up and again after it is torn down, so the library held
        // in memory doesn't pass from one test to the next or vanish under a live window.
        TRVSnippetStore::resetShared();
        WindowToolCallTest::SetUp();
        // The helpers work on a text view, so the layout must be one that shows the code editor.
        state().layout().setEditorLayout(TRVEditorLayout::code);
        // The values are identifier, name, trigger and body. The three differ on purpose: a full
        // one, one without a body and one without a trigger.
        userSnippet = {QUuid::createUuid(), "Card", "card", "<div class=\"card\"></div>"};
        emptySnippet = {QUuid::createUuid(), "Blank", "blank", ""};
        rootSnippet = {QUuid::createUuid(), "Top", "", "top"};
        TRVSnippetStore::shared().setLibrary(
            {{{QUuid::createUuid(), "Blocks", {userSnippet, emptySnippet}}}, {rootSnippet}});
        TRVSnippetStore::shared().save();
    }
    void TearDown() override {
        WindowToolCallTest::TearDown();
        TRVSnippetStore::resetShared();
    }
    // The editor is ready only after the posted work has run. An ASSERT in here ends just this
    // helper, so the calling test goes on after a failure.
    void openDocument(const QString &name, const QByteArray &bytes) {
        writeFile(at(name), bytes);
        const ToolAnswer a = call("tabs.open", {{"path", name}});
        ASSERT_TRUE(a.ok()) << a;
        runPostedWork();
        ASSERT_NE(TRVFindState::of(state())->textView(), nullptr);
    }
    // Without an editor or a document the result is an empty string, which looks the same as an
    // empty document.
    QString editorText() {
        const CodeTextView *view = TRVFindState::of(state())->textView();
        return view && view->codeDocument() ? view->codeDocument()->exactText() : QString();
    }
    // Several selections left from an earlier step would each take part in the next edit, so they
    // are collapsed to one first. A length of 0 only places the caret.
    void select(qsizetype location, qsizetype length) {
        TRVFindState::of(state())->textView()->multiSelection()->collapse();
        TRVFindState::of(state())->select(location, length);
    }
    TRVSnippet userSnippet;
    TRVSnippet emptySnippet;
    TRVSnippet rootSnippet;
};

QStringList categoryNames(const ToolAnswer &a) {
    QStringList out;
    for (const QJsonValue &c : a.object().value("categories").toArray())
        out.append(c.toObject().value("category").toString());
    return out;
}

} // namespace

TEST_F(SnippetToolsTest, listGivesTheEightCategoriesAndTheUserItems) {
    const ToolAnswer all = call("snippets.list");
    ASSERT_TRUE(all.ok()) << all;
    EXPECT_EQ(categoryNames(all),
              QStringList({"HTML", "Form", "CSS", "jQuery Mobile", "PHP", "Markdown", "Heading", "Snippets"}));
    EXPECT_EQ(all.object().value("triggerPrefix").toString(), "//");

    const ToolAnswer mine = call("snippets.list", {{"category", "Snippets"}});
    ASSERT_TRUE(mine.ok()) << mine;
    const QJsonArray groups = mine.object().value("categories").toArray().at(0).toObject().value("groups").toArray();
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups.at(0).toObject().value("title").toString(), "My Snippets and folders");
    const QJsonArray items = groups.at(0).toObject().value("items").toArray();
    // The snippet without a body is listed as well; only inserting it is refused.
    ASSERT_EQ(items.size(), 3);
    // Root snippets first, without "folder"; then the folders' snippets with it.
    EXPECT_EQ(items.at(0).toObject(), QJsonObject({{"id", rootSnippet.id.toString(QUuid::WithoutBraces).toUpper()},
                                                   {"name", "Top"}, {"trigger", ""}, {"snippet", "top"}}));
    EXPECT_EQ(items.at(1).toObject().value("folder").toString(), "Blocks");
    EXPECT_EQ(items.at(1).toObject().value("trigger").toString(), "card");

    const ToolAnswer heading = call("snippets.list", {{"category", "Heading"}});
    EXPECT_EQ(categoryNames(heading), QStringList({"Heading"}));
    const QJsonArray headings = heading.object().value("categories").toArray().at(0).toObject().value("groups")
                                    .toArray().at(0).toObject().value("items").toArray();
    ASSERT_EQ(headings.size(), 6);
    // A built-in item has no "trigger" at all, while a user snippet without one has an empty
    // string.
    EXPECT_EQ(headings.at(1).toObject(), QJsonObject({{"id", "h2"}, {"name", "H2"}, {"snippet", "<h2></h2>"}}));

    // Triggers switched off: a prefix of spaces.
    Preferences::standard().setString("TRVSnippetTriggerPrefix", "   ");
    EXPECT_EQ(call("snippets.list", {{"category", "Heading"}}).object().value("triggerPrefix").toString(), "");

    // This tool wants the category in its exact letter case, unlike editor.insertSnippet, which
    // accepts "heading".
    const FailureCase failures[] = {
        {"snippets.list", {{"category", "html"}}, "invalid_arguments", "\"html\" isn't a snippet category."},
        {"snippets.list", {{"category", "Widgets"}}, "invalid_arguments", "\"Widgets\" isn't a snippet category."},
    };
    expectFailures(failures);
}

// One answer lists at most 2000 of the user's snippets, the first ones in
// order, and says when it was cut short.
TEST_F(SnippetToolsTest, aListOverTheSnippetBoundIsCutAndSaysSo) {
    // 1999 + 1 fills the bound exactly and isn't cut, while 1500 + 501 is one too many. The last
    // case shows that snippets outside folders can use up the bound alone.
    const struct {
        int rootSnippets;
        int folderSnippets;
        qsizetype listed;
        bool truncated;
    } cases[] = {
        {1999, 1, 2000, false},
        {1500, 501, 2000, true},
        {2500, 0, 2000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rootSnippets + c.folderSnippets);
        TRVSnippetLibrary library;
        for (int i = 0; i < c.rootSnippets; ++i)
            library.rootSnippets.append({QUuid::createUuid(), QStringLiteral("Root %1").arg(i), {}, "r"});
        TRVSnippetFolder folder{QUuid::createUuid(), "Blocks", {}};
        for (int i = 0; i < c.folderSnippets; ++i)
            folder.snippets.append({QUuid::createUuid(), QStringLiteral("In folder %1").arg(i), {}, "f"});
        library.folders.append(folder);
        TRVSnippetStore::shared().setLibrary(library);

        const ToolAnswer a = call("snippets.list", {{"category", "Snippets"}});
        ASSERT_TRUE(a.ok()) << a;
        const QJsonArray items = a.object().value("categories").toArray().at(0).toObject().value("groups").toArray()
                                     .at(0).toObject().value("items").toArray();
        ASSERT_EQ(items.size(), c.listed);
        EXPECT_EQ(items.at(0).toObject().value("name").toString(), "Root 0");
        // Snippets outside folders come first. With 1500 of them, 500 places are left for the
        // folder, so the last one listed is "In folder 499" and number 500 is dropped. With 2500
        // the last is "Root 1999".
        EXPECT_EQ(items.last().toObject().value("name").toString(),
                  c.rootSnippets >= c.listed ? QStringLiteral("Root %1").arg(c.listed - 1)
                                             : QStringLiteral("In folder %1").arg(c.listed - c.rootSnippets - 1));
        // The key is left out when nothing was cut, instead of being false as in the project
        // search.
        EXPECT_EQ(a.object().value("truncated"), c.truncated ? QJsonValue(true) : QJsonValue(QJsonValue::Undefined));
        // The whole listing is cut the same way.
        const ToolAnswer all = call("snippets.list");
        ASSERT_TRUE(all.ok()) << all;
        EXPECT_EQ(all.object().value("truncated"), a.object().value("truncated"));
        // The bound applies to the user's snippets only, so a cut never costs a category.
        EXPECT_EQ(categoryNames(all).size(), 8);
    }
}

TEST_F(SnippetToolsTest, insertFindsTheSnippetFirstAndReplacesTheSelectionAsOneStep) {
    // Without a tab: the snippet checks come first.
    const FailureCase withoutTab[] = {
        {"editor.insertSnippet", {{"category", "Widgets"}, {"name", "x"}}, "invalid_arguments",
         "\"Widgets\" isn't a snippet category: see snippets.list."},
        {"editor.insertSnippet", {{"category", "Snippets"}, {"name", " nothing "}}, "not_found",
         "There is no snippet \" nothing \" in Snippets. See snippets.list."},
        {"editor.insertSnippet", {{"category", "snippets"}, {"name", "BLANK"}}, "failed",
         "The snippet \"Blank\" has no body yet."},
        {"editor.insertSnippet", {{"category", "Heading"}, {"name", "h2"}}, "not_found",
         "No editable tab is open in this window."},
        {"editor.insertSnippet", {{"category", "Heading"}}, "invalid_arguments", "\"name\" is required and must be a string."},
    };
    // The checks run in a fixed order: arguments and category, then the snippet, then its body,
    // and the tab last. So a caller learns of a wrong name even with no file open, and only the
    // valid "h2" gets as far as the missing tab.
    expectFailures(withoutTab);

    openDocument("index.html", "<p>old</p>\n");
    // Selects "old", the three characters after "<p>".
    select(3, 3);
    // The category is in lower case and the name has spaces around it; both are still found, and
    // the answer gives the snippet's proper name.
    const ToolAnswer h2 = call("editor.insertSnippet", {{"category", "heading"}, {"name", " h2 "}});
    ASSERT_TRUE(h2.ok()) << h2;
    EXPECT_EQ(h2.object().value("inserted").toString(), "H2");
    EXPECT_EQ(editorText(), "<p><h2></h2></p>\n");
    // This is the length of the whole document after the insertion, 17 characters here, not the 9
    // of the snippet.
    EXPECT_EQ(h2.object().value("length").toInteger(), editorText().size());
    EXPECT_TRUE(h2.object().value("canUndo").toBool());

    // A user snippet by trigger, by name and by identifier, in any letter case.
    for (const QString &name : {QString("CARD"), QString("card"), userSnippet.id.toString(QUuid::WithoutBraces)}) {
        SCOPED_TRACE(name.toStdString());
        // With only a caret at the start nothing is replaced, so the result must be the body
        // followed by the old text.
        select(0, 0);
        const QString before = editorText();
        const ToolAnswer a = call("editor.insertSnippet", {{"category", "Snippets"}, {"name", name}});
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object().value("inserted").toString(), "Card");
        EXPECT_EQ(editorText(), userSnippet.body + before);
        ASSERT_TRUE(call("editor.undo").ok());
        EXPECT_EQ(editorText(), before);
    }
    // Each pass of the loop has undone its own insertion, so this undo takes back the heading and
    // brings the replaced "old" with it, in one step.
    ASSERT_TRUE(call("editor.undo").ok());
    EXPECT_EQ(editorText(), "<p>old</p>\n");
}

TEST_F(SnippetToolsTest, addTrimsSavesAndShowsInThePaletteAtOnce) {
    SnippetsPanelView palette{QPointer<AppState>(&state())};
    palette.show();
    const qsizetype rowsBefore = palette.model().rows().size();
    const ToolAnswer a =
        call("snippets.add", {{"name", "  Footer  "}, {"trigger", " foot\n"}, {"body", "  <footer></footer>\n"}});
    ASSERT_TRUE(a.ok()) << a;
    const QString id = a.object().value("id").toString();
    EXPECT_EQ(id, id.toUpper());
    // No folder was named, so the snippet goes into "My Snippets", which is created because the
    // library has only "Blocks". Name and trigger lose the spaces around them; the body, checked
    // below, keeps its own since they matter when it is inserted.
    EXPECT_EQ(a.object(), QJsonObject({{"id", id}, {"name", "Footer"}, {"trigger", "foot"}, {"folder", "My Snippets"}}));
    const TRVSnippetLibrary &library = TRVSnippetStore::shared().library();
    ASSERT_EQ(library.folders.size(), 2);
    EXPECT_EQ(library.folders.at(1).name, "My Snippets");
    EXPECT_EQ(library.folders.at(1).snippets.at(0).body, "  <footer></footer>\n");
    // Saved before the answer: another reader of the preferences file has it.
    Preferences other(Preferences::standardFilePath());
    // A missing preference becomes empty bytes, and the assertion after it stops the test before
    // an absent library is read.
    const auto stored = TRVSnippetStore::decode(other.dataValue(TRVSnippetStore::preferenceKey).value_or(QByteArray()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->folders.at(1).snippets.at(0).name, "Footer");
    // The palette shows the new folder and snippet already.
    EXPECT_EQ(palette.model().rows().size(), rowsBefore + 2);
    ASSERT_NE(palette.itemFor(QUuid(id)), nullptr);
    EXPECT_EQ(palette.itemFor(QUuid(id))->text(1), "foot");
    // A second call with the same name is another snippet in the same folder.
    const ToolAnswer again = call("snippets.add", {{"name", "Footer"}, {"body", "x"}});
    ASSERT_TRUE(again.ok()) << again;
    EXPECT_NE(again.object().value("id"), a.object().value("id"));
    EXPECT_EQ(TRVSnippetStore::shared().library().folders.at(1).snippets.size(), 2);
    // A body of only spaces counts as empty, although the spaces around a real body are kept.
    const FailureCase failures[] = {
        {"snippets.add", {{"name", "n"}, {"body", "   "}}, "invalid_arguments", "\"body\" can't be empty."},
        {"snippets.add", {{"body", "b"}}, "invalid_arguments", "\"name\" is required and must be a string."},
    };
    expectFailures(failures);
}

TEST_F(SnippetToolsTest, paletteInsertsOverTheSelectionAsOneUndoStepOrCopies) {
    SnippetsPanelView palette{QPointer<AppState>(&state())};
    palette.show();
    // No tab open: onto the clipboard.
    palette.insert(userSnippet);
    // The body isn't lost when there is no editor to take it: the palette copies it and says so in
    // its status.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), userSnippet.body);
    EXPECT_EQ(palette.model().status(),
              QString::fromUtf8("No text file open \u2014 copied \u201CCard\u201D to the clipboard."));

    openDocument("index.html", "<p>old</p>\n");
    select(3, 3);
    // Choosing the row must also reach the model, because the button inserts the snippet selected
    // there.
    palette.tree()->setCurrentItem(palette.itemFor(userSnippet.id));
    ASSERT_EQ(palette.model().selectedSnippetID(), userSnippet.id);
    // The button is looked up by type alone, so adding another push button to the palette could
    // change which one is clicked.
    QTest::mouseClick(palette.findChild<QPushButton *>(), Qt::LeftButton);
    EXPECT_EQ(editorText(), "<p>" + userSnippet.body + "</p>\n");
    EXPECT_EQ(palette.model().status(), QString::fromUtf8("Inserted \u201CCard\u201D."));
    // One undo must bring back the selected text and remove the snippet together.
    ASSERT_TRUE(TRVFindState::of(state())->undo());
    EXPECT_EQ(editorText(), "<p>old</p>\n");

    // Now a document is open, so the empty body is the only reason for doing nothing. The status
    // explains it and the text stays as it was.
    palette.insert(emptySnippet);
    EXPECT_EQ(palette.model().status(), "This snippet has no body yet.");
    EXPECT_EQ(editorText(), "<p>old</p>\n");
}
