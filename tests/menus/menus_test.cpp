/*
 * Drives the menu bar of real main windows and checks what its items do. A test opens a window
 * over a fresh model and a project folder on disk, finds items by their path of titles, then
 * presses keys or triggers actions and compares enabled states, document text, dialogs and files.
 * Views and model catch up through posted work, so many checks run that work or wait for a
 * condition first. Answers to dialogs are set before the action that asks. Key presses need the
 * window to be active.
 */
#include "app/windows/app_delegate.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "app/workspace/content_view.h"
#include "app/windows/corvallo_app.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_bar.h"
#include "app/editor/find_state.h"
#include "app/workspace/editor_pane_view.h"
#include "app/workspace/editor_tab_strip.h"
#include "app/windows/main_window.h"
#include "app/menus/menu_bar.h"
#include "app/windows/project_window_controller.h"
#include "app/common/shortcuts.h"
#include "editor/undo_manager.h"
#include "palettes/element_library.h"
#include "palettes/palette_manager.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "support/menu_items.h"
#include "transfer/connection_config.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSet>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Every action of the menu and its submenus, with its path of titles.
void collect(QMenu *menu, const QString &prefix, QList<std::pair<QString, QAction *>> &out) {
    // Goes depth first and builds paths such as "File ▸ New File…". An item that opens a submenu
    // is recorded itself, before the items inside it. Submenus that are filled when they open show
    // what they hold at this moment.
    for (QAction *action : menu->actions()) {
        if (action->isSeparator()) continue;
        const QString path = prefix + QStringLiteral(" ▸ ") + action->text();
        out.append({path, action});
        if (action->menu()) collect(action->menu(), path, out);
    }
}

// The path starts with the title of the top menu, but the top menus themselves are not in the
// result.
QList<std::pair<QString, QAction *>> allItems(QMenuBar *bar) {
    QList<std::pair<QString, QAction *>> out;
    for (QAction *top : bar->actions())
        if (top->menu()) collect(top->menu(), top->text(), out);
    return out;
}

// A small element library: an html category with a div and the landmarks but "main".
QList<TRVElementCategory> fixtureLibrary() {
    // Starts from the real categories, so their names and order stay, and empties them. The first
    // one gets the structure group below; the others stay without groups, which is what disables
    // their submenus.
    QList<TRVElementCategory> library = TRVElementCategory::all();
    for (TRVElementCategory &category : library) category.groups.clear();
    TRVElementGroup structure{QStringLiteral("structure"), QStringLiteral("Structure"), {}};
    structure.elements.append({"div", "Div", "square.dashed", "<div>\n</div>", "div", false});
    // The titles are in capitals, "HEADER" where the standard library says "Header", so a test can
    // tell which library a menu was built from. arg() fills both places of %1, giving
    // <header></header>.
    for (const char *tag : {"header", "nav", "aside", "article", "section", "footer"})
        structure.elements.append({tag, QString(tag).toUpper(), "square.dashed", QString("<%1></%1>").arg(tag), tag, false});
    library[0].groups.append(structure);
    return library;
}

class MenusTest : public ProjectTest {
public:
    // The windows go before the base class cleans up, since they still use the project and the
    // stores.
    void TearDown() override {
        windows.clear();
        ProjectTest::TearDown();
    }
    // The fixture owns the window. The vector holds pointers, so a returned reference stays valid
    // when more windows are added and ends with windows.clear(). The default argument is evaluated
    // on each call, so windows opened without a state don't share a model.
    MainWindow &openWindow(std::shared_ptr<AppState> state = AppState::create()) {
        windows.push_back(std::make_unique<MainWindow>(std::move(state)));
        MainWindow &window = *windows.back();
        window.show();
        window.activateWindow();
        // Qt matches a window's shortcuts only while that window is active, so key presses sent
        // earlier would do nothing.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }
    // A project with a tab of each kind the rules tell apart.
    QString makeMixedProject(const QString &name) {
        const QString folder = makeProject(name);
        // The capitals are deliberate input: the extension has to be recognised as HTML whatever
        // its case.
        writeFile(folder + "/INDEX.HTML", "<p>abc</p>");
        writeFile(folder + "/style.css", "p { color: red; }");
        writeFile(folder + "/notes.zzz", "notes");
        // A real 4 by 3 picture encoded in memory, so that the tab gets an image which can be
        // decoded.
        QImage picture(4, 3, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        writeFile(folder + "/logo.png", png);
        return folder;
    }
    // Opens the folder and one file of it in the window, the editor showing it.
    void openFolderAndTab(MainWindow &window, const QString &folder, const QString &file) {
        // The root listing has to be there before a file is opened from it. The assertion at the
        // end leaves only this helper and not the calling test. The editor may appear later still,
        // so tests that touch it wait for window.editor() themselves.
        window.state().lifecycle().openLocalFolder(url(folder));
        waitForRootListing(window.state());
        openTab(window.state(), folder + "/" + file);
        ASSERT_TRUE(runPostedWork());
    }
    // Opens a page holding the text in a tab and selects all of it in the editor.
    CodeTextView *openAndSelect(MainWindow &window, const QString &name, const QString &text) {
        // Needs an open project folder, since the page is written into it. The checks are EXPECT
        // because googletest's ASSERT can't return from a function with a result. The view gets
        // the focus so that typed keys reach it, and typing right away replaces the whole selected
        // text.
        const QString path = window.state().localFolder()->toLocalFile() + "/" + name;
        writeFile(path, text.toUtf8());
        openTab(window.state(), path);
        EXPECT_TRUE(runPostedWork());
        EXPECT_TRUE(waitUntil([&] { return window.editor() != nullptr; }));
        CodeTextView *view = window.editor()->textView();
        view->setFocus();
        view->selectAll();
        return view;
    }
    // Reads the tab's model and not the text view, so it shows an edit once that has reached the
    // model. A tab must be selected.
    QString selectedText(MainWindow &window) const { return window.state().tabs().selectedFile()->text; }

    std::vector<std::unique_ptr<MainWindow>> windows;
};

} // namespace

TEST_F(MenusTest, everyShortcutOfTheTableIsUnique_andTheItemsCarryTheirKeys) {
    QSet<QKeySequence> seen;
    for (const TRVShortcuts::Row &row : TRVShortcuts::table()) {
        if (row.command == TRVCommand::dontSave) continue; // a button of the close question, not a menu key
        EXPECT_FALSE(seen.contains(row.sequence)) << row.sequence.toString().toStdString();
        seen.insert(row.sequence);
    }
    MainWindow &window = openWindow();
    QMenuBar *bar = window.menuBar();
    // A sample from the menus and their submenus, written out by hand and not taken from the
    // table, so that a wrong entry in the table shows up here.
    const QList<std::pair<QStringList, QString>> keys{
        {{"File", "New Connection…"}, "Ctrl+N"},
        {{"File", "New File…"}, "Meta+Ctrl+N"},
        {{"File", "Close File"}, "Ctrl+W"},
        {{"File", "Save"}, "Ctrl+S"},
        {{"File", "Publish All"}, "Ctrl+Return"},
        {{"File", "Preview in Browser"}, "Ctrl+Shift+B"},
        {{"Edit", "Select Parent Tag"}, "Ctrl+["},
        {{"Edit", "Select Child"}, "Ctrl+]"},
        {{"Edit", "Re-Indent"}, "Meta+I"},
        {{"Edit", "Settings…"}, "Ctrl+,"},
        {{"Edit", "Text", "Bold"}, "Ctrl+B"},
        {{"Edit", "Text", "Code"}, "Meta+Ctrl+Alt+C"},
        {{"Edit", "Paragraph Format", "Heading 3"}, "Meta+Ctrl+Alt+3"},
        {{"Edit", "List", "Unordered List"}, "Meta+Ctrl+Alt+U"},
        {{"Find", "Find in Current Document…"}, "Ctrl+F"},
        {{"Find", "Replace in Current Document…"}, "Ctrl+Alt+F"},
        {{"Find", "Skip and Add Next Match to Selection"}, "Meta+Ctrl+Alt+R"},
        {{"Insert", "Table…"}, "Ctrl+Alt+T"},
        {{"Window", "Minimize"}, "Ctrl+M"},
    };
    for (const auto &[path, key] : keys) {
        SCOPED_TRACE(path.join(" ▸ ").toStdString());
        QAction *action = menuItem(bar, path);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut(), QKeySequence(key));
    }
    QAction *redo = menuItem(bar, {"Edit", "Redo"});
    ASSERT_NE(redo, nullptr);
    // Redo can carry several keys, so this looks through the whole list and not just at the first
    // one, which shortcut() would give.
    EXPECT_TRUE(redo->shortcuts().contains(QKeySequence("Ctrl+Shift+Z")));
    // These have no key, and the item must then have an empty shortcut and not a leftover one.
    for (const char *title : {"Superscript", "Subscript", "Text Color…"})
        EXPECT_TRUE(menuItem(bar, {"Edit", "Text", title})->shortcut().isEmpty()) << title;
    EXPECT_TRUE(menuItem(bar, {"Find", "Find and Replace in Files…"})->shortcut().isEmpty());
}

TEST_F(MenusTest, noTwoActionsOfAWindowShareAKey_withAProjectAndTheEditorOpen) {
    MainWindow &window = openWindow();
    openFolderAndTab(window, makeMixedProject("site"), "INDEX.HTML");
    ASSERT_TRUE(waitUntil([&] { return window.editor() != nullptr; }));
    TRVFindState::of(window.state())->open(true);
    ASSERT_TRUE(runPostedWork());
    // The bar's items and every action or shortcut that lives in the window's widgets.
    QMap<QKeySequence, QString> owners;
    QStringList collisions;
    // Records who holds a key and notes a collision when a different owner claims it. The same
    // owner may claim a key twice, and an empty key belongs to nobody.
    auto claim = [&](const QKeySequence &key, const QString &owner) {
        if (key.isEmpty()) return;
        if (owners.contains(key) && owners.value(key) != owner)
            collisions << key.toString() + ": " + owners.value(key) + " and " + owner;
        owners.insert(key, owner);
    };
    // Menus are widgets too and list their own actions. Without this set the walk over the widgets
    // would claim the menu keys a second time, under a class name, and report them as collisions.
    QSet<QAction *> counted;
    for (const auto &[path, action] : allItems(window.menuBar())) {
        counted.insert(action);
        for (const QKeySequence &key : action->shortcuts()) claim(key, path);
    }
    // findChildren() leaves out the window itself, whose own actions count as well.
    QList<QWidget *> widgets = window.findChildren<QWidget *>();
    widgets.append(&window);
    // Menu items were claimed above even while disabled, as they can become enabled later. Actions
    // found here count only if they are enabled now.
    for (QWidget *widget : widgets)
        for (QAction *action : widget->actions())
            if (!counted.contains(action) && action->isEnabled())
                for (const QKeySequence &key : action->shortcuts()) claim(key, widget->metaObject()->className());
    for (QShortcut *shortcut : window.findChildren<QShortcut *>())
        if (shortcut->isEnabled()) claim(shortcut->key(), shortcut->parent()->metaObject()->className());
    EXPECT_TRUE(collisions.isEmpty()) << collisions.join("\n").toStdString();
    // Guards against passing for want of input: with nothing collected there would be no
    // collisions either.
    EXPECT_GT(owners.size(), 40);
}

TEST_F(MenusTest, enabledStatesFollowTheWindowWithoutOpeningAMenu) {
    // The order matters: the n-th title here belongs to the n-th digit of a case's enabled string,
    // so an item added here needs a digit at the same place in each case.
    const QStringList items{"File ▸ New Connection…",     "File ▸ New File…",
                            "File ▸ Close Local Folder",   "File ▸ Close File",
                            "File ▸ Save",                 "File ▸ Download from Server",
                            "File ▸ Publish All",          "File ▸ Preview in Browser",
                            "File ▸ Disconnect",           "File ▸ Clear PHP Preview Staging",
                            "Edit ▸ Select Parent Tag",    "Edit ▸ Go to Line…",
                            "Edit ▸ Re-Indent",            "Edit ▸ Text ▸ Bold",
                            "Find ▸ Find in Current Document…", "Find ▸ Find Next",
                            "Find ▸ Replace",              "Find ▸ Replace All",
                            "Insert ▸ Heading ▸ H2",       "Find ▸ Find in Files…"};
    struct Case {
        QString name;
        std::function<void(MenusTest &, MainWindow &, const QString &)> setUp;
        QString enabled; // one letter per item, "1" enabled
    };
    // Read against the items, "11100000000000000001" means New Connection, New File, Close Local
    // Folder and Find in Files. From INDEX.HTML to style.css only the eleventh digit changes,
    // Select Parent Tag, which needs markup. The file without a known family also loses Re-Indent,
    // but keeps Bold.
    const QList<Case> cases{
        {"no folder", [](MenusTest &, MainWindow &, const QString &) {}, "00000000000000000000"},
        {"folder, no tab",
         [](MenusTest &, MainWindow &w, const QString &folder) {
             w.state().lifecycle().openLocalFolder(url(folder));
             waitForRootListing(w.state());
             ASSERT_TRUE(runPostedWork());
             // Opening a folder may leave tabs open, and this case needs a window with none.
             closeAllTabs(w.state().tabs());
         },
         "11100000000000000001"},
        {"INDEX.HTML", [](MenusTest &t, MainWindow &w, const QString &f) { t.openFolderAndTab(w, f, "INDEX.HTML"); },
         "11111001001111100011"},
        {"style.css", [](MenusTest &t, MainWindow &w, const QString &f) { t.openFolderAndTab(w, f, "style.css"); },
         "11111001000111100011"},
        {"image", [](MenusTest &t, MainWindow &w, const QString &f) { t.openFolderAndTab(w, f, "logo.png"); },
         "11111001000000100001"},
        {"unknown family", [](MenusTest &t, MainWindow &w, const QString &f) { t.openFolderAndTab(w, f, "notes.zzz"); },
         "11111001000101100011"},
        {"connected",
         [](MenusTest &t, MainWindow &w, const QString &f) {
             t.openFolderAndTab(w, f, "INDEX.HTML");
             ConnectionConfig connection;
             connection.host = "example.org";
             // No client is needed: the active connection and the connected state are enough to
             // turn on Download, Publish All, Disconnect and Clear PHP Preview Staging.
             w.state().session().setActiveConnection(connection);
             w.state().session().setConnectionState(ConnectionState::connected());
         },
         "11111111111111100011"},
        {"connecting",
         [](MenusTest &t, MainWindow &w, const QString &f) {
             t.openFolderAndTab(w, f, "INDEX.HTML");
             // The expected digits are those of plain INDEX.HTML, as a connection still being made
             // enables none of the server items.
             w.state().session().setConnectionState(ConnectionState::connecting());
         },
         "11111001001111100011"},
        {"query with results",
         [](MenusTest &t, MainWindow &w, const QString &f) {
             t.openFolderAndTab(w, f, "INDEX.HTML");
             ASSERT_TRUE(waitUntil([&] { return w.editor() != nullptr; }));
             // Matches found without choosing one, as after an edit.
             TRVFindState::of(w.state())->setQuery("abc");
             TRVFindState::of(w.state())->refreshMatches(false);
             // With matches but no current one, Find Next and Replace All are enabled and Replace
             // is not, since it has no match to act on.
             TRVFindState::of(w.state())->setCurrentIndex(std::nullopt);
             ASSERT_TRUE(waitUntil([&] { return !TRVFindState::of(w.state())->results().empty(); }));
         },
         "11111001001111110111"},
        {"query, after a step",
         [](MenusTest &t, MainWindow &w, const QString &f) {
             t.openFolderAndTab(w, f, "INDEX.HTML");
             ASSERT_TRUE(waitUntil([&] { return w.editor() != nullptr; }));
             TRVFindState::of(w.state())->open(false);
             ASSERT_TRUE(runPostedWork());
             QTest::keyClicks(w.findBar()->queryField(), "abc");
             ASSERT_TRUE(waitUntil([&] { return !TRVFindState::of(w.state())->results().empty(); }));
             // The step chooses a current match, and that turns on Replace, the one digit that
             // differs from the case before.
             QTest::keyClick(&w, Qt::Key_G, Qt::ControlModifier);
         },
         "11111001001111111111"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new window and a project folder of its own, site0, site1 and so on, keep tabs,
        // connection and query of one case out of the next.
        MainWindow &window = openWindow();
        c.setUp(*this, window, makeMixedProject(QString("site%1").arg(n++)));
        ASSERT_TRUE(runPostedWork());
        QMap<QString, QAction *> byPath;
        // The actions are read as they stand, with no aboutToShow sent, so a state that is brought
        // up to date only when its menu opens would fail here.
        for (const auto &[path, action] : allItems(window.menuBar())) byPath.insert(path, action);
        QString actual;
        for (const QString &path : items) {
            ASSERT_TRUE(byPath.contains(path)) << path.toStdString();
            actual += byPath.value(path)->isEnabled() ? '1' : '0';
        }
        // Comparing the whole string shows all the wrong items of a case in one message.
        EXPECT_EQ(actual, c.enabled);
        // Destroys the window, so the reference above must not be used after this.
        windows.clear();
    }
}

TEST_F(MenusTest, theBookmarksAndConnectionsEnableTheirSubmenus_whichListThemWhenOpened) {
    MainWindow &window = openWindow();
    QAction *recent = menuItem(window.menuBar(), {"File", "Recent Projects"});
    QAction *connectTo = menuItem(window.menuBar(), {"File", "Connect To"});
    ASSERT_TRUE(recent && connectTo);
    EXPECT_FALSE(recent->isEnabled());
    EXPECT_FALSE(connectTo->isEnabled());
    window.state().lifecycle().openLocalFolder(url(makeProject("Teas")));
    waitForRootListing(window.state());
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(recent->isEnabled()) << "the opened folder is a bookmark now";
    // The submenu is filled when it is about to open. No menu pops up in the test, so the signal
    // is sent by hand.
    emit recent->menu()->aboutToShow();
    QStringList titles;
    for (QAction *action : recent->menu()->actions()) titles << action->text();
    EXPECT_EQ(titles, QStringList{"Teas"});

    const std::optional<QUuid> project = window.state().activeProjectID();
    ASSERT_TRUE(project);
    // Both connections belong to the open project. One has a name and is listed by it; the other
    // has none and is listed by its host.
    ConnectionConfig named;
    named.id = QUuid::createUuid();
    named.name = "Live";
    named.host = "live.example.org";
    named.projectID = project;
    ConnectionConfig unnamed;
    unnamed.id = QUuid::createUuid();
    unnamed.host = "stage.example.org";
    unnamed.projectID = project;
    window.state().connections().add(named);
    window.state().connections().add(unnamed);
    // Checked with no posted work in between: adding a connection has to enable the item at once.
    EXPECT_TRUE(connectTo->isEnabled());
    emit connectTo->menu()->aboutToShow();
    titles.clear();
    for (QAction *action : connectTo->menu()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Live", "stage.example.org"}));
}

TEST_F(MenusTest, formatKeysEditTheDocumentAsOneUndoStep) {
    struct Case {
        QString text;
        bool selectAll;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    };
    const Qt::KeyboardModifiers markup = Qt::MetaModifier | Qt::ControlModifier | Qt::AltModifier;
    // With a selection the tags go around it, and for the list each of the two lines becomes an
    // item of its own. Without one, Ctrl+B puts an empty pair of tags at the cursor, so "abc" with
    // the cursor at the end becomes abc<strong></strong>.
    const QList<Case> cases{
        {"abc", true, Qt::Key_3, markup, "<h3>abc</h3>"},
        {"one\ntwo", true, Qt::Key_U, markup, "<ul>\n\t<li>one</li>\n\t<li>two</li>\n</ul>"},
        {"abc", false, Qt::Key_B, Qt::ControlModifier, "abc<strong></strong>"},
    };
    MainWindow &window = openWindow();
    openFolderAndTab(window, makeMixedProject("site"), "INDEX.HTML");
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        // A page of its own for each case, page0.html and so on, so that undo can't reach into an
        // earlier case.
        CodeTextView *view = openAndSelect(window, QString("page%1.html").arg(n++), c.text);
        if (!c.selectAll) view->moveCursor(QTextCursor::End);
        ASSERT_EQ(selectedText(window), c.text);
        // Sent to the window and not to the text view, so it is the menu's shortcut that answers.
        QTest::keyClick(&window, c.key, c.modifiers);
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(selectedText(window), c.expected);
        // A single undo has to bring back the whole text, even for the list, whose edit touches
        // several lines.
        window.editor()->activeUndoManager()->undo();
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(selectedText(window), c.text) << "one undo step";
    }
    // The Insert menu's H2 replaces the selection.
    openAndSelect(window, "heading.html", "abc");
    // Unlike the heading key above, which keeps the text inside its tags, this drops "abc" and
    // leaves an empty pair.
    menuItem(window.menuBar(), {"Insert", "Heading", "H2"})->trigger();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(selectedText(window), "<h2></h2>");
}

TEST_F(MenusTest, insertWithALibrary_replacesTheSelection_andLeavesOutMissingElements) {
    auto state = AppState::create();
    // Built here and not by openWindow(), because the menu bar has to be replaced before the
    // window is shown.
    windows.push_back(std::make_unique<MainWindow>(state));
    MainWindow &window = *windows.back();
    // A second bar over the fixture library, in place of the standard one.
    window.setMenuBar(buildMenuBar(window, *state, {[] { return fixtureLibrary(); }}));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Searched under the window's present bar, as setMenuBar() hands the standard one to
    // deleteLater() and it may live on for a while.
    QMenu *insert = window.menuBar()->findChild<QMenu *>("insertMenu");
    ASSERT_NE(insert, nullptr);
    QStringList titles;
    for (QAction *action : insert->actions())
        if (!action->isSeparator()) titles << action->text();
    // Elements the fixture lacks, such as Image, Paragraph and Main, are left out with no gap.
    // Heading and Table… stay although the fixture has neither. The capitals show that the titles
    // come from the fixture, and the categories follow at the end.
    EXPECT_EQ(titles, (QStringList{"Div", "Heading", "Table…", "HEADER", "NAV", "ASIDE", "ARTICLE", "SECTION", "FOOTER",
                                   "HTML", "Form", "CSS", "jQuery Mobile", "PHP", "Markdown"}));
    EXPECT_TRUE(menuItem(window.menuBar(), {"Insert", "HTML"})->isEnabled());
    EXPECT_FALSE(menuItem(window.menuBar(), {"Insert", "Form"})->isEnabled()) << "a category without groups";
    EXPECT_TRUE(menuItem(window.menuBar(), {"Insert", "Table…"})->isEnabled()) << "always: it asks for the table builder";

    openFolderAndTab(window, makeMixedProject("site"), "INDEX.HTML");
    openAndSelect(window, "abc.html", "abc");
    // Ctrl+Shift+D is the key of Div. Its markup takes the place of the selected "abc" and doesn't
    // go around it, and one undo brings the text back.
    QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(selectedText(window), "<div>\n</div>");
    window.editor()->activeUndoManager()->undo();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(selectedText(window), "abc");
}

TEST_F(MenusTest, insertWithTheLibrary_listsItsElements_andItsTablesAskThisWindowForTheBuilder) {
    MainWindow &window = openWindow();
    QMenu *insert = window.menuBar()->findChild<QMenu *>("insertMenu");
    ASSERT_NE(insert, nullptr);
    QStringList titles;
    for (QAction *action : insert->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Div", "Image", "Paragraph", "Heading", "Table…", "Figure", "Unordered List",
                                   "Ordered List", "List Item", "Hyperlink", "Header", "Navigation", "Main", "Aside",
                                   "Article", "Section", "Footer", "HTML", "Form", "CSS", "jQuery Mobile", "PHP",
                                   "Markdown"}));
    // Div needs a document to go into. Table… only asks for the builder, so it works without a
    // tab.
    EXPECT_FALSE(menuItem(window.menuBar(), {"Insert", "Div"})->isEnabled()) << "no tab open";
    EXPECT_TRUE(menuItem(window.menuBar(), {"Insert", "Table…"})->isEnabled());
    EXPECT_TRUE(menuItem(window.menuBar(), {"Insert", "Markdown", "Code Block"}));
    EXPECT_TRUE(menuItem(window.menuBar(), {"Insert", "PHP", "Paging (Limit/Offset)"}));

    // The manager is shared by the windows of the process, so its signal has to say which window
    // is meant.
    QSignalSpy posted(&TRVPaletteManager::shared(), &TRVPaletteManager::insertTableRequested);
    menuItem(window.menuBar(), {"Insert", "Table…"})->trigger();
    ASSERT_EQ(posted.count(), 1);
    // The first argument is the window's model, by which a window can tell its own requests from
    // those of others.
    EXPECT_EQ(posted[0][0].value<QObject *>(), &window.state()) << "for this window";
    ASSERT_TRUE(window.contentView()->insertSheet());
    // Closed so that the sheet found further down is a new one.
    window.contentView()->insertSheet()->reject();

    openFolderAndTab(window, makeMixedProject("site"), "INDEX.HTML");
    openAndSelect(window, "abc.html", "abc");
    // A copy of the text, to show that the Table element below leaves the document as it is until
    // the builder is done.
    const QString before = window.state().tabs().selectedFile()->text;
    menuItem(window.menuBar(), {"Insert", "HTML", "Table"})->trigger();
    EXPECT_EQ(window.state().tabs().selectedFile()->text, before) << "the table element opens the builder instead";
    ASSERT_TRUE(window.contentView()->insertSheet());
    EXPECT_TRUE(window.contentView()->isPresentingTableBuilder);
    window.contentView()->insertSheet()->reject();
    menuItem(window.menuBar(), {"Insert", "CSS", "Margin"})->trigger();
    ASSERT_TRUE(runPostedWork());
    // The text was still selected when the sheet closed, so the CSS snippet replaces it.
    EXPECT_EQ(selectedText(window), "margin: 0;");
}

TEST_F(MenusTest, saveAndFindKeysWork_andCloseFileAsksForAModifiedTab) {
    MainWindow &window = openWindow();
    const QString folder = makeMixedProject("site");
    window.state().lifecycle().openLocalFolder(url(folder));
    waitForRootListing(window.state());
    CodeTextView *view = openAndSelect(window, "tea.html", "tea and more tea");
    // Removes the selection that openAndSelect() made; otherwise the "x" would replace the whole
    // text.
    view->moveCursor(QTextCursor::Start);
    QTest::keyClicks(view, "x");
    ASSERT_TRUE(runPostedWork());
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    // The file is polled because the save may finish after the key press has returned.
    ASSERT_TRUE(waitUntil([&] { return readFile(folder + "/tea.html") == "xtea and more tea"; }));
    view->selectAll();

    // Ctrl+F opens the find bar; the query enables Find Next at once, and Ctrl+G steps.
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    TRVFindState &find = *TRVFindState::of(window.state());
    EXPECT_TRUE(find.isVisible());
    QAction *next = menuItem(window.menuBar(), {"Find", "Find Next"});
    QLineEdit *field = window.findBar()->queryField();
    // Empties the field whatever Ctrl+F has put into it, so that the next check starts from an
    // empty query.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(next->isEnabled());
    QTest::keyClicks(field, "tea");
    // No posted work runs before this check. The item follows the query itself, while the matches
    // arrive later and are waited for below.
    EXPECT_TRUE(next->isEnabled()) << "typing a query enables Find Next at once";
    // "xtea and more tea" holds the word twice, at offsets 1 and 14.
    ASSERT_TRUE(waitUntil([&] { return find.results().size() == 2; }));
    window.editor()->textView()->setFocus();
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    ASSERT_TRUE(find.currentIndex().has_value());
    const qsizetype first = *find.currentIndex();
    QTest::keyClick(&window, Qt::Key_G, Qt::ControlModifier);
    // With two matches the step goes from 0 to 1 or wraps from 1 to 0, so the test needn't know
    // which came first.
    EXPECT_EQ(*find.currentIndex(), (first + 1) % 2);

    // Close File on a modified tab asks; Cancel keeps it, Don't Save closes it.
    window.editor()->textView()->setFocus();
    QTest::keyClicks(window.editor()->textView(), "y");
    ASSERT_TRUE(runPostedWork());
    const qsizetype tabs = window.state().tabs().openFiles().size();
    dialogs->alerts.clear();
    // An answer is the position of a button, counted from zero: 1 is Cancel and 2 is Don't Save in
    // this question. The list of alerts is emptied first so that the count covers this question
    // alone.
    dialogs->alertAnswers = {1};
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.first().message, "Do you want to save the changes you made to tea.html?");
    EXPECT_EQ(window.state().tabs().openFiles().size(), tabs);
    dialogs->alertAnswers = {2};
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(window.state().tabs().openFiles().size(), tabs - 1);
    // The "y" typed after the save was thrown away with the tab, so the file keeps what Ctrl+S
    // wrote.
    EXPECT_EQ(readFile(folder + "/tea.html"), "xtea and more tea");
}

TEST_F(MenusTest, aKeyInOneWindowActsOnThatWindowsModelOnly) {
    MainWindow &first = openWindow();
    openFolderAndTab(first, makeMixedProject("one"), "INDEX.HTML");
    MainWindow &second = openWindow();
    openFolderAndTab(second, makeMixedProject("two"), "INDEX.HTML");
    openAndSelect(second, "abc.html", "abc");
    // Both windows are on screen, and the keys below only count for the one that is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    const QStringList firstTabs = tabNames(first.state());
    const qsizetype secondTabs = second.state().tabs().openFiles().size();
    QTest::keyClick(&second, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(selectedText(second), "<strong>abc</strong>");
    // Checked against the page the first window opened with; an action bound to the wrong model
    // would change it.
    EXPECT_EQ(selectedText(first), "<p>abc</p>");
    // Bold has modified the tab, so closing it asks, and 2 answers Don't Save.
    dialogs->alertAnswers = {2};
    QTest::keyClick(&second, Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(second.state().tabs().openFiles().size(), secondTabs - 1);
    EXPECT_EQ(tabNames(first.state()), firstTabs);
}

TEST_F(MenusTest, putProjectAsksFirst_andCancelStartsNothing) {
    MainWindow &window = openWindow();
    const QString folder = makeMixedProject("Teas");
    openFolderAndTab(window, folder, "INDEX.HTML");
    ConnectionConfig connection;
    connection.host = "example.org";
    connection.remotePath = "/www";
    window.state().session().setActiveConnection(connection);
    window.state().session().setConnectionState(ConnectionState::connected());
    QAction *put = menuItem(window.menuBar(), {"File", "Put Project on Server…"});
    ASSERT_NE(put, nullptr);
    dialogs->alerts.clear();
    // Button 1 is Cancel, as the list of buttons below confirms.
    dialogs->alertAnswers = {1};
    // Triggered directly: the rule wants a linked server folder, which a session without a client lacks.
    put->trigger();
    ASSERT_EQ(dialogs->alerts.size(), 1);
    const TRVAlert &alert = dialogs->alerts.first();
    EXPECT_EQ(alert.message, "Put “Teas” on the server?");
    EXPECT_EQ(alert.informativeText, "Every file in the project folder is uploaded to /www on example.org. Files with "
                                     "the same name on the server are replaced.");
    ASSERT_EQ(alert.buttons.size(), 2);
    EXPECT_EQ(alert.buttons.at(0).title, "Put Project");
    EXPECT_EQ(alert.buttons.at(1).title, "Cancel");
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(window.state().status().errorMessage().has_value()) << "nothing was started";

    // There is no client and nothing was staged, and the command still has to finish and report
    // that in the status.
    menuItem(window.menuBar(), {"File", "Clear PHP Preview Staging"})->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return window.state().status().statusMessage() == std::optional<QString>("PHP preview staging cleared");
    }));
}

TEST_F(MenusTest, recentProjectsOpensAProjectWindow_andQuitAsksThereFirst) {
    CorvalloApp app;
    // Replaced by a step that does nothing, so no welcome window comes up and takes the focus.
    app.services.showWelcomeAtLaunch = [] {};
    QSignalSpy terminated(&app, &CorvalloApp::terminated);
    // The app owns its windows and may delete them on quitting. QPointer then turns null, where a
    // plain pointer would dangle.
    QPointer<MainWindow> main = app.openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return app.appDelegate().appState != nullptr; }));
    ASSERT_TRUE(runPostedWork());
    const QString folder = makeMixedProject("Teas");
    const ProjectBookmark bookmark = ProjectBookmarkStore::shared().add(url(folder));

    // Recent Projects lists the bookmark and opens it in a window of its own.
    QMenu *recent = main->menuBar()->findChild<QMenu *>("recentProjectsMenu");
    ASSERT_NE(recent, nullptr);
    emit recent->aboutToShow();
    QAction *teas = nullptr;
    for (QAction *action : recent->actions())
        if (action->text() == "Teas") teas = action;
    ASSERT_NE(teas, nullptr);
    // Kept to show that the project opens in another window and the main one stays as it is.
    const std::optional<QUrl> mainProject = main->state().localFolder();
    teas->trigger();
    // The controller finds its windows by this key: "p:" and the bookmark's id in capitals without
    // braces. Another spelling of the same id would find nothing.
    const QString key = "p:" + bookmark.id.toString(QUuid::WithoutBraces).toUpper();
    QPointer<MainWindow> project = TRVProjectWindowController::shared().window(key);
    ASSERT_TRUE(project);
    EXPECT_EQ(main->state().localFolder(), mainProject) << "the main window keeps its project";
    QAction *mainWindowItem = menuItem(project->menuBar(), {"Window", "Main Window"});
    ASSERT_NE(mainWindowItem, nullptr);
    EXPECT_EQ(mainWindowItem->shortcut(), QKeySequence("Ctrl+0"));

    // A modified tab in the project window: Quit asks there; Cancel keeps both windows.
    openTab(project->state(), folder + "/INDEX.HTML");
    const QUuid id = project->state().tabs().selectedFile()->id;
    // Inserts "x" at the start and leaves the saved text alone, so the document differs from its
    // file and counts as modified.
    project->state().tabs().document(id)->edit(0, 0, "x", TRVSavedText::stays);
    project->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(project));
    dialogs->alerts.clear();
    dialogs->alertAnswers = {1};
    // Sent to the project window although the question concerns the whole app: quitting has to
    // work from there too.
    QTest::keyClick(project, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_TRUE(project && project->isVisible());
    EXPECT_TRUE(main && main->isVisible());
    EXPECT_EQ(terminated.size(), 0);

    // Don't Save: every window closes and the process ends.
    dialogs->alertAnswers = {2};
    // The first attempt was cancelled, so quitting has to be possible again and asks anew.
    QTest::keyClick(project, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
    // A closed window may be deleted already or only hidden, and either will do.
    EXPECT_TRUE(main.isNull() || !main->isVisible());
    // The inserted "x" never reached the disk.
    EXPECT_EQ(readFile(folder + "/INDEX.HTML"), "<p>abc</p>");
}

TEST_F(MenusTest, undoKeysGoToTheFocusWidget_andTheMenuItemToTheWindowsDocument) {
    MainWindow &window = openWindow();
    openFolderAndTab(window, makeMixedProject("site"), "INDEX.HTML");
    CodeTextView *view = openAndSelect(window, "page.html", "abc");
    // Puts the cursor behind the text, so that "d" is added to it and doesn't replace the
    // selection.
    view->moveCursor(QTextCursor::End);
    QTest::keyClicks(view, "d");
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(selectedText(window), "abcd");

    // The find bar's field keeps its own history for Ctrl+Z.
    TRVFindState::of(window.state())->open(false);
    ASSERT_TRUE(runPostedWork());
    QLineEdit *field = window.findBar()->queryField();
    field->setFocus();
    QTest::keyClicks(field, "q");
    ASSERT_EQ(field->text(), "q");
    // A focused line edit claims the standard undo key before the window's shortcuts see it, so it
    // takes back its own "q". If the menu item got the key, the document would lose its "d".
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(selectedText(window), "abcd") << "the document is untouched";

    // In the editor Ctrl+Z undoes the typing; the menu item, from the tab
    // strip, undoes in the window's document too.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(selectedText(window), "abc");
    // Redo puts the "d" back, which leaves one edit for the menu item to undo.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(selectedText(window), "abcd");
    // The tab strip has no text to undo, so the menu item must reach the selected document without
    // the editor having the focus.
    window.tabBar()->setFocus();
    menuItem(window.menuBar(), {"Edit", "Undo"})->trigger();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(selectedText(window), "abc");
}
