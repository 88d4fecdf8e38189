// The CSS Designer beside a real main window: each control writes exactly its
// declaration as one undo step, the list follows the editor, and rebuilding
// the rows never writes.

#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/palettes/css_designer_view.h"
#include "app/palettes/palette_roots.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/tab_records.h"
#include "support/async_helpers.h"
#include "support/drawn_text.h"
#include "support/window_test.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Read from the system's installed copy, so the tests that use this sheet stop in openBootstrap()
// when the package is absent.
const char *const bootstrapPath = "/usr/share/javascript/bootstrap5/css/bootstrap.css";
// Two style elements, so rules must be gathered from separate blocks. The first rule holds two
// declarations on one line, the second only a space between its braces. The expected edits below
// are spelled against this exact spacing, so a changed blank here changes them too.
const char *const page = "<html><head>\n<style>\n.title { font-size: 12px; font-weight: bold; }\n</style>\n"
                         "</head><body><h1 class=title>Hi</h1>\n<style>\n.empty { }\n</style>\n</body></html>\n";

// What an edit changed: the text it took out and the text it put in, the
// rest of both texts being equal.
std::pair<QString, QString> difference(const QString &before, const QString &after) {
    // The common start is measured first and the common end afterwards. Going from "12px" to
    // "14px", the start takes "1", the end takes "px", and the result is "2" and "4". Where an
    // edit could be placed in two ways the start wins: removing a declaration between two spaces
    // is reported with the space after it, not the one before.
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    qsizetype suffix = 0;
    // The end may only use characters the start has not claimed. From "aa" to "aaa" the start
    // takes two, which leaves none of the shorter text, so the result is nothing removed and "a"
    // inserted. Without this bound the same characters would count twice and the lengths below
    // would go negative.
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    // Equal texts give two empty strings, which is how the tests express that nothing was written.
    return {before.mid(prefix, before.size() - prefix - suffix), after.mid(prefix, after.size() - prefix - suffix)};
}

// Fixture for the designer: the test opens files into the inherited state, then makes the view
// over that state's tabs. The helpers look controls up by object name, so renaming an object in
// the view breaks them.
class CSSDesignerViewTest : public WindowTest {
protected:
    void TearDown() override {
        // The view works on the tabs of the state, so it goes before the base class tears down. A
        // test that made no view has a null pointer here, and deleting null does nothing.
        delete view.data();
        // Work posted by the view's destruction runs while the state still exists.
        runPostedWork();
        WindowTest::TearDown();
    }

    // Opens a file as a tab and returns once its text is the selected tab's. A failed assertion in
    // here ends only this helper, not the calling test.
    void open(const QString &name, const QByteArray &bytes) {
        // The empty path marks the first call, which makes the folder and the window; later calls
        // add files to the same project.
        if (project.isEmpty()) {
            project = QDir(makeFolder("site")).canonicalPath();
            state->lifecycle().openLocalFolder(url(project));
            window = std::make_unique<MainWindow>(state);
            window->resize(1000, 700);
            window->show();
        }
        // The file has to be on disk before the tree opens it.
        writeFile(project + "/" + name, bytes);
        runTask(
            state->treeOpening().openFile(RemoteFile{name, project + "/" + name, false, 0, std::nullopt}, true, true));
        ASSERT_TRUE(waitUntil([&] { return window->editor() && text() == QString::fromUtf8(bytes); }));
    }
    void openBootstrap() {
        QFile file(bootstrapPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "libjs-bootstrap5 is installed";
        open("bootstrap.css", file.readAll());
    }
    // Works with or without an open file, since it needs only the tabs. It waits for the first
    // parse, so a test that wants to see the loading state has to build the view by hand.
    void makeView() {
        view = qobject_cast<CSSDesignerView *>(makeCSSDesignerRoot(&state->tabs()));
        ASSERT_TRUE(view);
        view->resize(360, 640);
        view->show();
        settle();
    }
    // Rules are read on a worker, so this comes before any look at rules() that depends on a newly
    // opened or reselected sheet.
    void settle() { ASSERT_TRUE(waitUntil([&] { return !view->model().isParsePending(); })); }
    // Picks a rule by its key, whose middle part is the selector in the keys used here, and then
    // shows the given tab. The rules must already be parsed.
    void select(const QString &key, CSSDesignerModel::Tab tab) {
        ASSERT_TRUE(findCSSRule(view->model().rules(), key)) << key.toStdString();
        // findCSSRule() returns a pointer into the model's own vector, so its distance from data()
        // is the index, and the list shows the rules in that order. A pointer to the third rule
        // gives row 2.
        const int row = int(findCSSRule(view->model().rules(), key) - view->model().rules().data());
        // Through the list, as a click does.
        QListView *list = view->ruleList();
        // Bootstrap has over a thousand rules, so the row may lie far outside the visible part.
        list->scrollTo(list->model()->index(row, 0));
        emit list->clicked(list->model()->index(row, 0));
        // Checked without waiting: the selection has to take effect within the click itself.
        ASSERT_EQ(view->model().selectedKey(), key);
        view->model().setTab(tab);
    }
    // Null when the present tab has no row for the property. The pointer does not survive a
    // rebuild of the rows, so look it up again after changing the tab or the rule.
    QWidget *row(const QString &property) const {
        return view->findChild<QWidget *>("cssProperty:" + property);
    }
    template<typename T>
    T *control(const QString &property, const QString &name = {}) const {
        // Without a name the first child of the type is taken, which suits rows with a single such
        // control. Length rows need the name to tell the number field from the unit button. A
        // missing row gives null rather than a crash, so callers assert on the result.
        QWidget *found = row(property);
        return found ? (name.isEmpty() ? found->findChild<T *>() : found->findChild<T *>(name)) : nullptr;
    }
    // Commits a field's text with Return.
    static void enter(QLineEdit *field, const QString &typed) {
        field->setFocus();
        // The typed text must replace the old one; otherwise "14" would be added to the "12"
        // already there.
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
    }

    QString text() const {
        // With no file selected a null id is looked up, and the result is an empty string when no
        // tab is found.
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        return tab ? tab->text : QString();
    }
    // Needs a selected tab, because the optional id is dereferenced unchecked. Tests compare
    // counts before and after an action instead of relying on an absolute number.
    size_t undoSteps() const {
        return state->tabs().document(*state->tabs().selectedFileID())->history().undoSteps.size();
    }

    // Empty until the first open(); afterwards the canonical path of the folder that all files of
    // the test go into.
    QString project;
    // Turns null by itself when the view is destroyed, which lets TearDown() delete it without
    // asking.
    QPointer<CSSDesignerView> view;
};

} // namespace

// The rules are read off the main thread: until the first ones come, the
// list shows that it is loading, not that the sheet has none.
TEST_F(CSSDesignerViewTest, theListShowsItsLoadingStateUntilTheFirstRulesArrive) {
    // Each parse waits on the worker until the test lets it go.
    QSemaphore parses;
    // Runs on every way out, including a failed assertion, so a worker still waiting in acquire()
    // can finish. It is declared after the semaphore and is therefore destroyed before it.
    const auto letParsesGo = qScopeGuard([&] { parses.release(100); });
    open("site.css", ".a { color: red; }\n.b { top: 0; }\n");
    // Not makeView(), which would settle and so wait for the very parse that is being held back.
    view = qobject_cast<CSSDesignerView *>(makeCSSDesignerRoot(&state->tabs()));
    ASSERT_TRUE(view);
    // Set before the view is shown. Each parse uses up one permit, and there are none yet, so the
    // loading state below is held still instead of being caught by luck.
    view->model().setWorkerHookForTesting([&parses](quint64) { parses.acquire(); });
    view->resize(360, 640);
    view->show();
    EXPECT_TRUE(view->isShowingLoading());
    EXPECT_TRUE(view->model().isLoading());
    // One permit lets exactly one parse through.
    parses.release();
    settle();
    EXPECT_FALSE(view->isShowingLoading());
    EXPECT_EQ(view->model().rules().size(), 2u);

    // A sheet without rules: the empty list's message once it is read.
    open("empty.css", "/* nothing yet */\n");
    // The second sheet needs its own permit. open() could return without it because it waits for
    // the document's text, not for the rules.
    parses.release();
    settle();
    EXPECT_FALSE(view->isShowingLoading());
    EXPECT_TRUE(view->findChild<QLabel *>("cssEmptyListMessage")->isVisible());
}

TEST_F(CSSDesignerViewTest, aColourPickOnBootstrapsButtonIsOneUndoStepOfItsDeclarationOnly) {
    openBootstrap();
    makeView();
    // A loose lower bound, enough to show that a large sheet was read without tying the test to
    // one exact count.
    EXPECT_GT(view->model().rules().size(), 1000u);
    select("|.btn|0", CSSDesignerModel::Tab::text);
    QToolButton *well = control<QToolButton>("color", "cssColorWell");
    ASSERT_TRUE(well);
    auto *field = control<CSSTextField>("color");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "var(--bs-btn-color)");
    const QString before = text();
    // Both baselines are taken after the rows are built, so only the pick can account for a
    // difference.
    const size_t steps = undoSteps();

    well->click();
    // The dialog is already a child of the view when click() returns, so it is opened without
    // blocking the test.
    auto *dialog = view->findChild<QColorDialog *>("cssColorDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    EXPECT_EQ(dialog->currentColor(), QColor(128, 128, 128)) << "a variable is no colour: the grey well";
    // Dragging through colours writes nothing; the pick does.
    dialog->setCurrentColor(Qt::blue);
    // Two colours are tried so that the final text shows which one was written: the last, not the
    // first.
    dialog->setCurrentColor(Qt::red);
    EXPECT_EQ(text(), before);
    dialog->accept();
    // The old and new values share neither their first nor their last character, so the difference
    // shows both in full.
    EXPECT_EQ(difference(before, text()), (std::pair<QString, QString>{"var(--bs-btn-color)", "#FF0000"}));
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(field->text(), "#FF0000") << "the row shows what the document says";
    EXPECT_EQ(view->model().selectedKey(), "|.btn|0");
}

TEST_F(CSSDesignerViewTest, eachControlWritesExactlyItsDeclaration) {
    open("page.html", page);
    makeView();
    ASSERT_EQ(view->model().rules().size(), 2u) << "a rule from each style element";
    select("|.title|0", CSSDesignerModel::Tab::text);
    // Runs one action and compares text and history around it. Empty removed and inserted strings
    // mean that nothing may be written, and then the undo count has to stay as well; any other
    // edit must add exactly one step.
    const auto edit = [&](const char *what, const std::function<void()> &act, const QString &removed,
                          const QString &inserted) {
        const QString before = text();
        const size_t steps = undoSteps();
        act();
        EXPECT_EQ(difference(before, text()), (std::pair<QString, QString>{removed, inserted})) << what;
        EXPECT_EQ(undoSteps(), steps + (removed.isEmpty() && inserted.isEmpty() ? 0 : 1)) << what;
    };

    auto *size = control<CSSTextField>("font-size", "cssLengthNumber");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->text(), "12");
    EXPECT_EQ(control<QToolButton>("font-size", "cssLengthUnit")->text(), "px");
    // "12px" becomes "14px", and the shared "1" and "px" fall out of the difference. The unit is
    // kept although only a number was typed.
    edit("a number with the row's unit", [&] { enter(size, "14"); }, "2", "4");
    EXPECT_EQ(view->model().currentValue("font-size"), "14px");

    auto *weight = control<QComboBox>("font-weight");
    ASSERT_TRUE(weight);
    EXPECT_EQ(weight->currentText(), "bold");
    EXPECT_EQ(weight->itemText(0), "—");
    // activated() is the signal of a user's choice; setting the index from code would not send it.
    // The space after the semicolon goes with the declaration, so no double blank is left.
    edit("the em dash removes the declaration", [&] { emit weight->activated(0); }, "font-weight: bold; ", "");
    EXPECT_EQ(weight->currentText(), "—");

    // The comma expression switches the tab first, since the width row is looked up among the
    // layout rows.
    auto *widthUnit = (view->model().setTab(CSSDesignerModel::Tab::layout), control<QToolButton>("width", "cssLengthUnit"));
    ASSERT_TRUE(widthUnit);
    EXPECT_EQ(widthUnit->text(), "—");
    // Sends what opening the menu would send, without popping it up, so anything prepared at that
    // moment is there before the actions are read.
    emit widthUnit->menu()->aboutToShow();
    const QList<QAction *> units = widthUnit->menu()->actions();
    ASSERT_EQ(units.size(), 9);
    EXPECT_EQ(units.at(1)->text(), "px");
    edit("a unit without a number writes nothing", [&] { units.at(1)->trigger(); }, "", "");

    auto *display = control<QComboBox>("display");
    // The rule still has a declaration, so the new one goes on a line after it, and the blank
    // before the brace stays: "font-size: 14px;", a line break, then " display: flex; }".
    edit("a keyword chosen", [&] { emit display->activated(int(display->findText("flex"))); }, "", "\n display: flex;");

    // The empty rule of the second style element: the new declaration takes
    // a line, and the brace moves down.
    select("|.empty|0", CSSDesignerModel::Tab::all);
    EXPECT_TRUE(view->findChild<QLabel *>("cssNoDeclarations"));
    EXPECT_FALSE(view->findChild<CSSTextField *>("cssNewProperty")) << "no add row in an empty rule";
    // The All tab lists only what is declared, but the layout rows exist for an empty rule too.
    view->model().setTab(CSSDesignerModel::Tab::layout);
    auto *gap = control<CSSTextField>("gap", "cssLengthNumber");
    ASSERT_TRUE(gap);
    // A unit typed into the number field is taken along with the number.
    edit("gap in an empty rule", [&] { enter(gap, "1rem"); }, "", "\n  gap: 1rem;\n");
    EXPECT_TRUE(text().contains(".empty {\n  gap: 1rem;\n }\n</style>"));
}

TEST_F(CSSDesignerViewTest, theAllTabEditsRemovesAndAdds) {
    open("page.html", page);
    makeView();
    select("|.title|0", CSSDesignerModel::Tab::all);
    auto *add = view->findChild<QToolButton *>("cssAddDeclaration");
    auto *property = view->findChild<CSSTextField *>("cssNewProperty");
    auto *value = view->findChild<CSSTextField *>("cssNewValue");
    ASSERT_TRUE(add && property && value);
    EXPECT_EQ(add->toolTip(), "Add declaration");
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClicks(property, "  ");
    // The two blanks stay in the field, so the name typed below is really "  color". The
    // declaration is expected as "color: teal", which shows that the name is trimmed.
    EXPECT_FALSE(add->isEnabled()) << "spaces are no property";
    const QString before = text();
    // Return obeys the same condition as the button: no write, and the draft is kept.
    QTest::keyClick(property, Qt::Key_Return);
    EXPECT_EQ(text(), before);
    EXPECT_EQ(property->text(), "  ");
    QTest::keyClicks(property, "color");
    EXPECT_TRUE(add->isEnabled());
    QTest::keyClicks(value, "teal");
    QTest::keyClick(value, Qt::Key_Return);
    EXPECT_TRUE(text().contains(".title { font-size: 12px; font-weight: bold;\n color: teal; }")) << text().toStdString();
    // The rebuild is posted, not done inside the key press. After it the three pointers found
    // above must not be used, so each control is looked up again.
    runPostedWork();
    // The rows were built again for the third declaration.
    add = view->findChild<QToolButton *>("cssAddDeclaration");
    ASSERT_TRUE(add);
    EXPECT_TRUE(view->findChild<CSSTextField *>("cssNewProperty")->text().isEmpty());
    EXPECT_TRUE(view->findChild<CSSTextField *>("cssNewValue")->text().isEmpty());
    EXPECT_FALSE(add->isEnabled());

    // The rows now count three; remove the first.
    const QList<QToolButton *> trash = view->findChildren<QToolButton *>("cssRemoveDeclaration");
    // font-size, font-weight and the added color, in the order of the text.
    ASSERT_EQ(trash.size(), 3);
    EXPECT_EQ(trash.at(0)->toolTip(), "Remove declaration");
    const QString withColor = text();
    trash.at(0)->click();
    EXPECT_TRUE(text().contains(".title { font-weight: bold;\n color: teal; }"));
    // Removal also rebuilds later, so the names are read only after the posted work has run.
    runPostedWork();
    const QList<CSSTextField *> names = view->findChildren<CSSTextField *>("cssDeclarationName");
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names.at(0)->text(), "font-weight");
}

TEST_F(CSSDesignerViewTest, theListFollowsTypingInTheEditor_andRebuildingTheRowsNeverWrites) {
    open("page.html", page);
    openBootstrap();
    makeView();
    select("|.btn|0", CSSDesignerModel::Tab::text);
    const size_t rules = view->model().rules().size();
    CodeTextView *editor = window->editor()->textView();
    editor->setFocus();
    // Typing at the very end makes the new rule the last one, where rules().back() finds it.
    editor->moveCursor(QTextCursor::End);
    const size_t steps = undoSteps();
    const int builds = view->rowBuilds();
    QTest::keyClicks(editor, ".zz{}");
    // No event loop wait comes between the typing and this check, so the model has to hold the
    // parse back until the typing stops.
    EXPECT_EQ(view->model().rules().size(), rules) << "not before the pause";
    ASSERT_TRUE(waitUntil([&] { return view->model().rules().size() == rules + 1; }));
    EXPECT_EQ(view->model().rules().back().selector, ".zz");
    EXPECT_EQ(view->model().selectedKey(), "|.btn|0");
    // The new baseline for the rebuilds below. How many steps the five keys make is left open;
    // there only have to be some.
    const size_t typed = undoSteps();
    EXPECT_GT(typed, steps);

    // Every control kind is rebuilt from scratch for each tab and selection;
    // the document's history moves only with the user's own typing.
    for (CSSDesignerModel::Tab tab : {CSSDesignerModel::Tab::decoration, CSSDesignerModel::Tab::layout,
                                      CSSDesignerModel::Tab::all, CSSDesignerModel::Tab::text}) {
        view->model().setTab(tab);
        // An empty rule and a filled one alternate, so each tab builds its rows both with and
        // without declared values.
        select("|.zz|0", tab);
        select("|.btn|0", tab);
    }
    const QUuid sheet = *state->tabs().selectedFileID();
    // The page was opened first, so it is at index 0. Leaving the sheet and coming back makes the
    // view read a different document each way.
    state->tabs().selectTab(state->tabs().openFiles().at(0).id);
    settle();
    state->tabs().selectTab(sheet);
    settle();
    // Four tabs with two selections each are eight changes of rule, so more than eight builds are
    // expected. This proves that the unchanged history below was really put to the test.
    EXPECT_GT(view->rowBuilds(), builds + 8);
    EXPECT_EQ(undoSteps(), typed);
    EXPECT_EQ(view->model().rules().size(), rules + 1);
}

TEST_F(CSSDesignerViewTest, theFieldsCommitRules) {
    QWidget host;
    int commits = 0;
    QString committed;
    // The field stands alone here, without a model: the callback counts commits and keeps the last
    // text. The optional width is left out, while the live field below passes 96.
    auto *field = new CSSTextField("value", "bold", std::nullopt, [&](const QString &text) {
        ++commits;
        committed = text;
    }, &host);
    auto *other = new QLineEdit(&host);
    other->move(0, 40);
    host.show();
    host.activateWindow();
    // Focus events reach the fields only in an active window, and the rules on leaving a field
    // depend on them.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &host; }));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(commits, 2) << "Return commits an unchanged text";
    other->setFocus();
    EXPECT_EQ(commits, 2) << "no commit when leaving an unchanged field";
    field->setFocus();
    // Puts the cursor at the end with nothing selected, so "er" turns "bold" into "bolder" instead
    // of replacing it.
    field->end(false);
    QTest::keyClicks(field, "er");
    field->setValue("normal");
    EXPECT_EQ(field->text(), "bolder") << "the draft being typed stays";
    other->setFocus();
    // The two commits by Return plus one for leaving a changed field.
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(committed, "bolder");
    field->setValue("lighter");
    EXPECT_EQ(field->text(), "lighter") << "without the focus the field follows its value";

    // A live field commits on Return only.
    auto *live = new CSSTextField("property", "", 96, [&](const QString &) { ++commits; }, &host);
    QString bound;
    live->bindLive([&](const QString &text) { bound = text; });
    live->setFocus();
    QTest::keyClicks(live, "gap");
    EXPECT_EQ(bound, "gap");
    other->setFocus();
    // Leaving is no commit here although the text changed, unlike the first field. The count
    // therefore stays at 3.
    EXPECT_EQ(commits, 3);
    EXPECT_EQ(live->width(), 96);
}

TEST_F(CSSDesignerViewTest, aReParseKeepsTheDraftOfTheFocusedField) {
    open("page.html", page);
    makeView();
    view->activateWindow();
    // The view is a window of its own here and has to be active, or the field would not hold the
    // focus that protects its draft.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == view; }));
    select("|.title|0", CSSDesignerModel::Tab::text);
    auto *family = control<CSSTextField>("font-family");
    auto *size = control<CSSTextField>("font-size", "cssLengthNumber");
    ASSERT_TRUE(family && size);
    family->setFocus();
    // Typed but not committed, so the document does not know of it yet.
    QTest::keyClicks(family, "Ari");
    const size_t steps = undoSteps();
    // Ends just before the second digit of "12px". The search position plus this length is
    // therefore the "2", and replacing that one character gives "16px".
    const QString at = ".title { font-size: 1";
    state->tabs().document(*state->tabs().selectedFileID())->edit(text().indexOf(at) + at.size(), 1, "6",
                                                                  TRVSavedText::stays);
    // The size pointer found before the edit is still used, so the rows must be updated in place.
    // Building them again would destroy the focused field along with its draft.
    ASSERT_TRUE(waitUntil([&] { return size->text() == "16"; })) << "the other fields follow";
    EXPECT_EQ(family->text(), "Ari");
    // The one step is the edit made above; the draft adds none.
    EXPECT_EQ(undoSteps(), steps + 1);
}

// At the height it asks for, with a long list of rules, the Text tab shows
// every one of its rows without scrolling.
TEST_F(CSSDesignerViewTest, atItsOwnHeightEveryRowOfTheTextTabShows) {
    open("many.css", "a { color: red; } b { } c { } d { } e { } f { } g { } h { } i { } j { }");
    makeView();
    // Replaces the fixed size from makeView(), which would otherwise decide how many rows fit.
    view->resize(view->sizeHint());
    select("|a|0", CSSDesignerModel::Tab::text);
    ASSERT_TRUE(runPostedWork());
    auto *scroll = view->findChild<QScrollArea *>("cssRowsScroll");
    ASSERT_TRUE(scroll && scroll->widget());
    // Walks the model's own list of rows, so a property added to the tab later is covered without
    // changing the test.
    for (const CSSDesignerModel::PropertyRow &property : CSSDesignerModel::propertyRows(CSSDesignerModel::Tab::text)) {
        SCOPED_TRACE(property.name.toStdString());
        QWidget *shown = row(property.name);
        ASSERT_TRUE(shown);
        // Mapped into the viewport's coordinates, where a row scrolled or cut off at the bottom
        // reaches past the rectangle. Containing the whole rectangle is required, not merely
        // touching it.
        const QRect inView(shown->mapTo(scroll->viewport(), QPoint(0, 0)), shown->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView))
            << "row at " << inView.y() << ".." << inView.bottom() << " of " << scroll->viewport()->height();
    }
}

// The texts as drawn: read as the labels draw them, whole, inside the palette.
TEST_F(CSSDesignerViewTest, theTextsOfTheListAndTheEditorArea) {
    // No file has been opened, so these are the texts for an empty set of tabs.
    makeView();
    const auto label = [&](const char *name) { return view->findChild<QLabel *>(name); };
    EXPECT_TRUE(drawsWholeText(label("cssEmptyListMessage"), "No file open."));
    EXPECT_TRUE(drawsWholeText(label("cssNoRuleMessage"), "Select a selector to edit its properties."));
    EXPECT_TRUE(drawsWholeText(label("cssFooterCount"), ""));
    EXPECT_FALSE(label("cssHeaderCount")->isVisible());
    // A null message stands for a sheet with rules, where the list shows instead. The script holds
    // valid CSS text on purpose: the kind of file decides, not its content. One and three rules
    // cover the singular and plural of the footer.
    const struct {
        const char *name;
        const char *text;
        const char *message;
        const char *header;
        const char *footer;
    } cases[] = {
        {"script.js", "a { }", "The CSS Designer works on .css files and the <style> blocks of HTML pages.", "", ""},
        {"empty.css", "", "No CSS rules found. Add a rule to the stylesheet, or a <style> block to the page.", "", ""},
        {"one.css", "a { }", nullptr, "1", "1 selector"},
        {"three.css", "a { } b { } c { }", nullptr, "3", "3 selectors"},
    };
    for (const auto &c : cases) {
        open(c.name, c.text);
        settle();
        // The layout follows the new texts over the next turns (a list shown
        // again takes a second pass), before they are drawn.
        waitUntil([&] {
            // The outcome of this wait is not checked; the expectations below repeat the
            // comparisons and so name the text that differs.
            return (!c.message || drawsWholeText(label("cssEmptyListMessage"), c.message)) &&
                   drawsWholeText(label("cssHeaderCount"), c.header) && drawsWholeText(label("cssFooterCount"), c.footer);
        });
        if (c.message) {
            EXPECT_TRUE(drawsWholeText(label("cssEmptyListMessage"), c.message)) << c.name;
        }
        EXPECT_TRUE(drawsWholeText(label("cssHeaderCount"), c.header)) << c.name;
        EXPECT_TRUE(drawsWholeText(label("cssFooterCount"), c.footer)) << c.name;
        // The list and the message exclude each other.
        EXPECT_EQ(view->ruleList()->isVisible(), !c.message) << c.name;
    }
    // Without a state the root is the label itself. It has no parent, so the unique_ptr owns it.
    std::unique_ptr<QWidget> lost(makePaletteRoot("CSS", nullptr));
    auto *lostLabel = qobject_cast<QLabel *>(lost.get());
    ASSERT_TRUE(lostLabel);
    lostLabel->show();
    EXPECT_TRUE(drawsWholeText(lostLabel, "App state unavailable"));
}
