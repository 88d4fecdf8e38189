// The Elements palette, the Insert Element and the Insert Table sheets in the
// real window on a project with index.html open: what a click does, the
// sheets' insertions as one undo step, which window answers, and the
// clipboard without a document.

#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/windows/main_window.h"
#include "app/palettes/elements_panel_view.h"
#include "app/palettes/insert_element_sheet.h"
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/palette_roots.h"
#include "app/palettes/table_builder_sheet.h"
#include "editor/undo_manager.h"
#include "palettes/palette_manager.h"
#include "state/project_lifecycle.h"
#include "support/window_test.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Clicks rows of the Elements palette and checks the text, sheets, status line and clipboard that
// result. A test with a document calls openProject first, which leaves the caret at the end of
// index.html, then showPalette, which builds a palette root for a given model, then click, which
// sends a mouse press to one row. Results are read back from the AppState and from the main
// window's content view, which holds the open sheet. The palette manager is shared between tests,
// so TearDown resets it before the windows and their models go.
class ElementsPaletteTest : public WindowTest {
protected:
    void TearDown() override {
        TRVPaletteManager::shared().performReset();
        TRVPaletteManager::shared().app_state = nullptr;
        palette.reset();
        otherWindow.reset();
        WindowTest::TearDown();
        otherState.reset();
    }

    // The main window on a project with index.html open, the caret at the end.
    void openProject(const QByteArray &page = "<h1>site</h1>") {
        // The folder and page exist before the window is shown and the folder is opened, so the
        // tab opened below has a file to load.
        const QString folder = makeProject("site");
        writeFile(folder + "/index.html", page);
        window = std::make_unique<MainWindow>(state);
        window->show();
        state->lifecycle().openLocalFolder(url(folder));
        openTab(*state, folder + "/index.html");
        // The find state must know the text view too, not just the editor, because the tests
        // select and insert through the find state.
        ASSERT_TRUE(waitUntil([&] { return window->editor() && window->editor()->textView() && find().textView(); }));
        // A zero-length selection at the text's size is a caret at the end. With the default page
        // that is position 13.
        find().select(text().size(), 0);
    }
    // The palette's root as the palette manager makes it, for the main window's model.
    ElementsPanelView &showPalette(AppState *model) {
        // The fixture owns this root and the returned panel is its content, so the reference holds
        // only until the next showPalette or TearDown.
        palette.reset(makePaletteRoot("Elements", model));
        palette->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(palette.get()));
        auto *root = qobject_cast<TRVElementsPaletteRoot *>(palette.get());
        EXPECT_TRUE(root);
        auto *panel = root ? qobject_cast<ElementsPanelView *>(root->content()) : nullptr;
        EXPECT_TRUE(panel);
        return *panel;
    }
    // A click on the row as the window system delivers it, with the modifiers held.
    static void click(ElementsPanelView &panel, const QString &id, Qt::KeyboardModifiers modifiers = {}) {
        // A failed ASSERT returns from this helper only; the calling test goes on to its own
        // checks.
        TRVElementRow *row = panel.rowFor(id);
        ASSERT_TRUE(row) << id.toStdString();
        // The click is aimed at the row's position in the window. A row still scrolled out of the
        // list would map to a point where some other widget, or none, is found.
        panel.list()->ensureWidgetVisible(row);
        QWidget *top = row->window();
        // Sent to the native window rather than to the row, so Qt itself works out which widget
        // lies under the point, as with a real click.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, modifiers, row->mapTo(top, row->rect().center()));
        QCoreApplication::processEvents();
    }
    TRVFindState &find() { return *TRVFindState::of(*state); }
    CodeTextView *textView() { return window->editor()->textView(); }
    // Read from the selected tab's file in the model, not from the editor widget, so an insertion
    // that reached only the widget would fail the comparisons.
    QString text() { return state->tabs().selectedFile()->text; }
    // Puts the text at the caret and selects it.
    void typeAndSelect(const QString &typed) {
        // Needs the caret at the end of the text, since the selection below is counted back from
        // there. After "<h1>site</h1>", typing "abc" gives 16 characters, so 16 - 3 = 13 is
        // selected with length 3.
        ASSERT_TRUE(find().insertAtSelection(typed));
        find().select(text().size() - typed.size(), typed.size());
        ASSERT_EQ(find().selectedText(), typed);
    }
    template <typename Sheet> Sheet *sheetOf(MainWindow &w) {
        // Gives null both when the window has no sheet and when its sheet is of the other type, so
        // a test can tell the two sheets apart by the type it asks for.
        return qobject_cast<Sheet *>(w.contentView()->insertSheet());
    }
    static int openSheets() {
        // Counts over the whole application, so a sheet that appeared on the wrong window is
        // noticed too. Each match adds 1, and a closed sheet that still exists adds 0 because it
        // isn't visible.
        int count = 0;
        for (QWidget *widget : QApplication::topLevelWidgets())
            count += (qobject_cast<InsertElementSheet *>(widget) || qobject_cast<TableBuilderSheet *>(widget)) &&
                     widget->isVisible();
        return count;
    }

    std::unique_ptr<QWidget> palette;
    std::shared_ptr<AppState> otherState;
    // Declared after otherState, so if the fixture is destroyed without TearDown the window still
    // goes before the model it was built on.
    std::unique_ptr<MainWindow> otherWindow;
};

} // namespace

TEST_F(ElementsPaletteTest, ctrlClickInsertsTheSnippetOverTheSelectionAsOneUndoStep) {
    openProject();
    typeAndSelect("abc");
    // Taken with "abc" in the text, so the undo below must bring back the replaced selection and
    // not merely remove the snippet.
    const QString before = text();
    ElementsPanelView &panel = showPalette(state.get());
    click(panel, "div", Qt::ControlModifier);
    EXPECT_EQ(text(), "<h1>site</h1><div>\n\t\n</div>");
    EXPECT_EQ(panel.status(), "Inserted Div.");
    EXPECT_EQ(panel.lastInsertedID(), "div");
    EXPECT_TRUE(panel.rowFor("div")->isHighlighted());
    EXPECT_EQ(openSheets(), 0);
    // Asks for the focus widget of the editor's window rather than hasFocus(), which would also
    // need that window to be the active one while the palette is up.
    EXPECT_EQ(textView()->window()->focusWidget(), textView()) << "the editor has the focus in its window";
    ASSERT_TRUE(window->editor()->activeUndoManager()->canUndo());
    window->editor()->activeUndoManager()->undo();
    EXPECT_EQ(text(), before) << "one undo brings \"abc\" back";
}

TEST_F(ElementsPaletteTest, clickAndTheSheetSetClassAndIdAtTheCaret) {
    openProject();
    ElementsPanelView &panel = showPalette(state.get());
    click(panel, "div");
    EXPECT_EQ(panel.status(), QString("Configuring Div\u2026"));
    auto *sheet = sheetOf<InsertElementSheet>(*window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text(), "<h1>site</h1>") << "nothing before OK";
    EXPECT_EQ(sheet->titleLabel()->text(), "Insert Div");
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 460);
    EXPECT_FALSE(sheet->newRuleButton()->isEnabled());
    EXPECT_EQ(sheet->newRuleButton()->toolTip(), "Coming soon");
    EXPECT_EQ(sheet->classField()->placeholderText(), "Optional");
    // The outer blanks are dropped and the two inner ones kept: " hero  box " becomes "hero  box"
    // in the markup.
    QTest::keyClicks(sheet->classField(), " hero  box ");
    QTest::keyClicks(sheet->idField(), "top");
    // Return in the ID field accepts the sheet, so the text is checked without a click on OK.
    QTest::keyClick(sheet->idField(), Qt::Key_Return);
    EXPECT_EQ(text(), "<h1>site</h1><div class=\"hero  box\" id=\"top\">\n\t\n</div>");
    EXPECT_FALSE(window->contentView()->elementToInsert) << "closing clears the element";
    EXPECT_EQ(openSheets(), 0);
    EXPECT_FALSE(panel.status()) << "no \"Configuring\" once the sheet is closed";
    EXPECT_FALSE(panel.statusLine()->isVisible());

    // Cancelled, the sheet takes its announcement along too.
    click(panel, "section");
    // Fetched again because the first sheet has been closed; this click has made a new one.
    sheet = sheetOf<InsertElementSheet>(*window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(panel.status(), QString("Configuring Section\u2026"));
    sheet->reject();
    EXPECT_FALSE(panel.status());
}

TEST_F(ElementsPaletteTest, wrapAroundTheSelectionAndTheVoidElement) {
    openProject("<p>");
    typeAndSelect("Hello");
    ElementsPanelView &panel = showPalette(state.get());
    click(panel, "div");
    auto *sheet = sheetOf<InsertElementSheet>(*window);
    ASSERT_TRUE(sheet);
    sheet->setPosition(TRVInsertPosition::wrapSelection);
    EXPECT_FALSE(sheet->hintLabel()->isVisibleTo(sheet)) << "text was selected: no hint";
    sheet->classField()->setText(" hero  box ");
    sheet->idField()->setText("top");
    sheet->okButton()->click();
    // The selected text goes straight between the tags, without the line breaks and tab that an
    // insertion at the caret puts inside a div.
    EXPECT_EQ(text(), "<p><div class=\"hero  box\" id=\"top\">Hello</div>");
    EXPECT_EQ(textView()->window()->focusWidget(), textView());

    // Relies on the wrap having left the caret after the closing div tag: typeAndSelect inserts at
    // the caret but selects at the end of the text, and its last check fails if the two differ.
    typeAndSelect("pic");
    click(panel, "image");
    sheet = sheetOf<InsertElementSheet>(*window);
    ASSERT_TRUE(sheet);
    // Wrapping stays chosen although an image has nothing to wrap with. The hint says so, and OK
    // then replaces the selected "pic" with the tag.
    sheet->setPosition(TRVInsertPosition::wrapSelection);
    EXPECT_TRUE(sheet->hintLabel()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->hintLabel()->text(), QString("Image has no closing tag \u2014 it will be inserted at the cursor."));
    sheet->classField()->setText("x");
    sheet->okButton()->click();
    EXPECT_EQ(text(), "<p><div class=\"hero  box\" id=\"top\">Hello</div><img class=\"x\" src=\"\" alt=\"\">");
}

TEST_F(ElementsPaletteTest, theTableBuilderFromTheInsertMenuAndFromThePalette) {
    openProject();
    QAction *table = nullptr;
    // The item is looked up by its visible titles, so renaming the Insert menu or its Table item
    // makes the ASSERT below fail.
    for (QAction *menu : window->menuBar()->actions())
        if (menu->menu() && menu->text() == "Insert")
            for (QAction *item : menu->menu()->actions())
                if (item->text() == "Table…") table = item;
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->isEnabled());
    table->trigger();
    auto *sheet = sheetOf<TableBuilderSheet>(*window);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(window->contentView()->isPresentingTableBuilder);
    sheet->okButton()->click();
    // The caret was at the end, so whatever follows the original 13 characters is the inserted
    // markup.
    const QString markup = text().mid(QString("<h1>site</h1>").size());
    EXPECT_EQ(markup, TRVTableOptions{}.html());
    EXPECT_EQ(markup.split('\n').size(), 19);
    EXPECT_FALSE(window->contentView()->isPresentingTableBuilder);
    ASSERT_TRUE(window->editor()->activeUndoManager()->canUndo());
    window->editor()->activeUndoManager()->undo();
    EXPECT_EQ(text(), "<h1>site</h1>");

    // The palette's table opens the builder whatever the modifiers; Markdown's inserts.
    ElementsPanelView &panel = showPalette(state.get());
    // Ctrl inserts a div at once, but a table still opens its builder, so the click is made with
    // Ctrl held to show that it makes no difference.
    click(panel, "table", Qt::ControlModifier);
    EXPECT_EQ(panel.status(), QString("Opening the table builder\u2026"));
    sheet = sheetOf<TableBuilderSheet>(*window);
    ASSERT_TRUE(sheet);
    sheet->rowsField()->setValue(1);
    sheet->columnsField()->setValue(250);
    EXPECT_EQ(sheet->columnsField()->value(), 100) << "the stepper's range";
    sheet->columnsField()->setValue(1);
    QTest::keyClicks(sheet->paddingField(), " 12 ");
    // Selected first so that typing replaces the old width. "5" and "50" are numbers and are
    // taken, "50x" is not, and so 50 remains.
    sheet->widthField()->selectAll();
    QTest::keyClicks(sheet->widthField(), "50x");
    EXPECT_EQ(sheet->options().width, 50) << "text that is not a number keeps the last valid value";
    sheet->cancelButton()->click();
    EXPECT_EQ(text(), "<h1>site</h1>") << "Cancel changes nothing";
    EXPECT_FALSE(panel.status()) << "the builder's announcement goes with it";
    panel.setCategory(TRVElementCategory::Kind::markdown);
    click(panel, "md-table");
    EXPECT_EQ(openSheets(), 0);
    EXPECT_TRUE(text().endsWith("| Cell | Cell |"));
    // Takes the label's own text and not status(), because the label is what a change of category
    // could empty or redraw.
    const QString inserted = panel.statusLine()->text();
    ASSERT_FALSE(inserted.isEmpty());
    panel.setCategory(TRVElementCategory::Kind::html);
    EXPECT_EQ(panel.statusLine()->text(), inserted) << "the status survives a change of category";
    EXPECT_EQ(panel.status(), "Inserted Table.");
}

TEST_F(ElementsPaletteTest, withTwoWindowsOnlyThePalettesWindowAnswers) {
    openProject();
    // A second model with its own window: both windows can present sheets, and both are reached
    // through the one shared palette manager.
    otherState = AppState::create();
    otherWindow = std::make_unique<MainWindow>(otherState);
    otherWindow->show();
    otherState->lifecycle().openLocalFolder(url(makeProject("other")));
    ElementsPanelView &panel = showPalette(state.get());
    click(panel, "div");
    EXPECT_EQ(openSheets(), 1);
    auto *sheet = sheetOf<InsertElementSheet>(*window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parentWidget(), window.get());
    EXPECT_FALSE(otherWindow->contentView()->insertSheet());
    // With a sheet already up a further click neither adds a second nor replaces the first: the
    // count stays 1 and the pointer is the same.
    click(panel, "paragraph");
    EXPECT_EQ(openSheets(), 1) << "the open sheet keeps its window";
    EXPECT_EQ(sheetOf<InsertElementSheet>(*window), sheet);
    sheet->reject();
    EXPECT_EQ(openSheets(), 0);

    // A request that names no window goes to the main window: the one activated last.
    otherWindow->activateWindow();
    // The main window is decided by activation, which arrives from the window system later, so the
    // request must wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(otherWindow.get()));
    TRVPaletteManager::shared().requestInsertTable(nullptr);
    EXPECT_EQ(openSheets(), 1);
    EXPECT_TRUE(sheetOf<TableBuilderSheet>(*otherWindow));
    EXPECT_FALSE(window->contentView()->insertSheet());
}

TEST_F(ElementsPaletteTest, withoutADocumentTheSnippetGoesToTheClipboard) {
    window = std::make_unique<MainWindow>(state);
    window->show();
    // A known old value, so the snippet found on the clipboard later can only have been put there
    // by the click.
    QGuiApplication::clipboard()->setText("old");
    ElementsPanelView &panel = showPalette(state.get());
    EXPECT_EQ(panel.hintLabel()->text(), QString("Click to set class and ID \u00B7 Ctrl-click to insert"));
    EXPECT_EQ(panel.footer()->countLabel()->text(), "19 elements");
    EXPECT_EQ(panel.footer()->countLabel()->displayedText(), "19 elements") << "not cut";
    // A sentence: wrapped in the header, never cut.
    EXPECT_TRUE(panel.hintLabel()->wordWrap());
    EXPECT_EQ(panel.hintLabel()->textFormat(), Qt::PlainText);
    // Runs the pending layout first; before it the label's width and height say nothing about the
    // room its lines have.
    ASSERT_TRUE(runPostedWork());
    EXPECT_LE(panel.hintLabel()->heightForWidth(panel.hintLabel()->width()), panel.hintLabel()->height())
        << "every line of it has room";
    // Goes through the picker's index instead of setCategory, so the link from the combo box to
    // the shown category is tested as well.
    panel.categoryPicker()->setCurrentIndex(panel.categoryPicker()->findText("CSS"));
    EXPECT_EQ(panel.category(), TRVElementCategory::Kind::css);
    EXPECT_EQ(panel.hintLabel()->text(), "Click a snippet to insert it at the cursor");
    EXPECT_EQ(panel.footer()->countLabel()->text(), "32 elements");
    click(panel, "css-margin");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "margin: 0;");
    EXPECT_EQ(panel.status(), QString("No text file open \u2014 copied Margin to the clipboard."));
    EXPECT_TRUE(panel.statusLine()->isVisible());
    EXPECT_TRUE(panel.rowFor("css-margin")->isHighlighted());
    panel.setCategory(TRVElementCategory::Kind::html);
    EXPECT_FALSE(panel.rowFor("div")->isHighlighted());
    EXPECT_TRUE(panel.statusLine()->isVisible()) << "the status line stays";
    EXPECT_EQ(panel.rowFor("div")->toolTip(), "Insert Div");
}

TEST_F(ElementsPaletteTest, theSheetOverTheMainWindow_thePaletteStepsAsideWhileItIsUp) {
    openProject("<!doctype html>\n<html>\n<body>\n<h1>site</h1>\n<p>");
    window->resize(1000, 700);
    window->move(10, 10);
    typeAndSelect("Hello");
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // This test uses the manager's own panel instead of showPalette's bare root, because it is the
    // manager that hides panels while a dialog is up. The pointer is not owning; TearDown clears
    // it.
    palettes.app_state = state.get();
    palettes.show("Elements", window->windowHandle());
    auto *panel = dynamic_cast<TRVPalettePanel *>(palettes.window("Elements"));
    ASSERT_NE(panel, nullptr);
    auto *view = panel->content()->findChild<ElementsPanelView *>();
    ASSERT_NE(view, nullptr);
    click(*view, "div");
    EXPECT_TRUE(view->rowFor("div")->isHighlighted());
    EXPECT_EQ(view->status(), QString("Configuring Div\u2026"));
    // Asked relative to the panel, since the panel itself is hidden under the sheet and
    // isVisible() would be false for anything in it.
    EXPECT_TRUE(view->statusLine()->isVisibleTo(panel));
    auto *sheet = sheetOf<InsertElementSheet>(*window);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->parentWidget(), window.get()) << "on the main window, not the palette";
    EXPECT_FALSE(panel->isVisible()) << "no palette over the sheet";
    EXPECT_TRUE(palettes.dialogHiding().snapshot().contains("Elements"));
    sheet->setPosition(TRVInsertPosition::wrapSelection);
    QTest::keyClicks(sheet->classField(), "hero");
    QTest::keyClicks(sheet->idField(), "top");

    QTest::keyClick(sheet->idField(), Qt::Key_Return);
    EXPECT_TRUE(text().endsWith("<p><div class=\"hero\" id=\"top\">Hello</div>"));
    EXPECT_TRUE(waitUntil([&] { return panel->isVisible(); })) << "back once the sheet is gone";
    // Zero means the hiding begun for the sheet was also ended, not just that the panel happens to
    // be visible again.
    EXPECT_EQ(palettes.dialogHiding().depth(), 0);
}
