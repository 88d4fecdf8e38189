/*
 * Drives the menu bar of real windows by triggering items and sending keys, then checks the result
 * in the window's layout, tabs and palettes. Most tests are tables: each row puts the model into a
 * state, uses an item and compares the model, the item's title, check or enabled state, and how
 * many signals were sent. The fixture opens windows on demand and keeps them until TearDown, which
 * first resets the palette manager that all tests share. Spies are made after a row's starting
 * state is set, so they count the command alone.
 */
#include "app/windows/corvallo_app.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "app/windows/main_window.h"
#include "app/welcome/welcome_window.h"
#include "palettes/palette_manager.h"
#include "publishing/server_session.h"
#include "platform/preferences.h"
#include "support/menu_items.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The titles of a menu of the bar, separators as "-".
QStringList menuTitles(QMenuBar *bar, const QString &menu) {
    // A path of one title finds the action of the top menu itself. A submenu adds just its own
    // title here, not its items.
    QStringList titles;
    for (QAction *action : menuItem(bar, {menu})->menu()->actions())
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return titles;
}

OpenFile makeTab(const QString &name, TRVFileKind kind = TRVFileKind::text) {
    OpenFile tab;
    // A fresh id keeps tabs apart even when their names are equal, and selection goes by this id.
    tab.id = QUuid::createUuid();
    tab.name = name;
    tab.kind = kind;
    // Equal text and saved text make the tab start without unsaved edits. The text is the same for
    // every kind, so a test that varies the kind varies nothing else.
    tab.text = tab.savedText = QStringLiteral("<p>x</p>");
    return tab;
}

// How many times the window's live view was asked for the command.
int asked(const QSignalSpy &spy, TRVPreviewCommand command) {
    // The signal's first argument is the command. One spy collects all the commands, so they have
    // to be told apart here.
    return int(std::count_if(spy.begin(), spy.end(), [command](const QList<QVariant> &arguments) {
        return arguments.at(0).value<TRVPreviewCommand>() == command;
    }));
}

class ViewWindowMenusTest : public ProjectTest {
public:
    // The palette manager outlives the test, so it is reset and lets go of the window's state
    // while the windows still exist. Clearing the windows first would leave it pointing at state
    // whose window is gone.
    void TearDown() override {
        TRVPaletteManager::shared().performReset();
        TRVPaletteManager::shared().app_state = nullptr;
        windows.clear();
        ProjectTest::TearDown();
    }
    // Returns once the window is active, as the key clicks in the tests reach menu shortcuts
    // through the active window. EXPECT is used because an ASSERT can't return from a function
    // with a result.
    MainWindow &openWindow() {
        windows.push_back(std::make_unique<MainWindow>(AppState::create()));
        MainWindow &window = *windows.back();
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        return window;
    }
    // Tabs made in place, the one at `selected` (none: -1) selected.
    static void setTabs(AppState &state, const OpenFileList &tabs, int selected) {
        ::setTabs(state.tabs(), tabs);
        // The id comes from the list passed in, so `selected` must be a valid index into it or
        // negative. A negative one clears the selection and the list isn't indexed.
        state.tabs().setSelectedFileID(selected < 0 ? std::nullopt : std::optional<QUuid>(tabs.at(selected).id));
    }
    // A missing item is recorded as a failure with its path, and null is still returned. Tests
    // that can't go on without the item assert on it again.
    QAction *action(MainWindow &window, const QStringList &path) {
        QAction *found = menuItem(window.menuBar(), path);
        EXPECT_NE(found, nullptr) << path.join(" ▸ ").toStdString();
        return found;
    }
    // "1" for each checked item of the View menu's layout items, in order.
    QString viewChecks(MainWindow &window) {
        // Six characters in the order of the titles below. A horizontal split with the live view
        // on top gives "010011": Split, Split Horizontally and Live View on Top are checked.
        QString result;
        for (const char *title : {"Code", "Split", "Preview", "Split Vertically", "Split Horizontally", "Live View on Top"})
            result += action(window, {"View", title})->isChecked() ? '1' : '0';
        return result;
    }

    // Held by pointer so that a reference from openWindow() stays valid when a second window is
    // added and the vector moves its elements.
    std::vector<std::unique_ptr<MainWindow>> windows;
};

} // namespace

TEST_F(ViewWindowMenusTest, theBarHoldsTheMenusInOrder_withTheirKeys_andTheItemsWithoutAServiceDisabled) {
    MainWindow &window = openWindow();
    const QString folder = makeProject("site");
    window.state().lifecycle().openLocalFolder(url(folder));
    // The selected HTML page is what lets Inspect Element and Edit Text in Preview be enabled
    // below. Being the only tab, it also keeps the four Next and Previous items disabled.
    openTab(window.state(), folder + "/index.html");
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(tabNames(window.state()), QStringList{"index.html"});
    QStringList menus;
    for (QAction *top : window.menuBar()->actions()) menus << top->text();
    EXPECT_EQ(menus, (QStringList{"File", "Edit", "Find", "Insert", "View", "Assistant", "Tools", "Window", "Help"}));
    // "Hide Panel" appears here because the bottom panel starts out visible and attached; the
    // title changes with that state.
    EXPECT_EQ(menuTitles(window.menuBar(), "View"),
              (QStringList{"Code", "Split", "Preview", "-", "Split Vertically", "Split Horizontally", "Live View on Top",
                           "-", "Refresh Live View", "Inspect Element", "Edit Text in Preview", "-", "Hide Panel", "-",
                           "Next File", "Previous File", "-", "Enter Full Screen"}));
    EXPECT_EQ(menuTitles(window.menuBar(), "Help"),
              (QStringList{"Send Feedback…", "-", "Lumora Account…", "-", "About Corvallo Pro", "Check for Updates…"}));

    struct Row {
        QStringList path;
        QString key;
        bool enabled;
    };
    const QList<Row> rows{
        {{"View", "Code"}, "Meta+Ctrl+1", true},
        {{"View", "Split"}, "Meta+Ctrl+2", true},
        {{"View", "Preview"}, "Meta+Ctrl+3", true},
        {{"View", "Split Vertically"}, "Meta+Ctrl+V", true},
        {{"View", "Split Horizontally"}, "Meta+Ctrl+H", true},
        {{"View", "Live View on Top"}, "Meta+Ctrl+T", false},
        {{"View", "Refresh Live View"}, "F5", true},
        {{"View", "Inspect Element"}, "Meta+Ctrl+I", true},
        {{"View", "Edit Text in Preview"}, "Meta+Ctrl+E", true},
        {{"View", "Hide Panel"}, "Ctrl+J", true},
        {{"View", "Next File"}, "Ctrl+Shift+]", false},
        {{"View", "Previous File"}, "Ctrl+Shift+[", false},
        {{"View", "Enter Full Screen"}, "Meta+Ctrl+F", true},
        {{"Assistant", "Stop Response"}, "Ctrl+.", false},
        {{"Assistant", "Clear Conversation"}, "Ctrl+K", false},
        {{"Tools", "Validate", "As XML"}, "Ctrl+Alt+Shift+X", true},
        {{"Tools", "Validate", "Current Document (W3C)"}, "Ctrl+Alt+Shift+W", true},
        {{"Tools", "Validate", "Live Document (W3C)"}, "", true},
        {{"Tools", "Extract Inline SVGs to Files"}, "Ctrl+Alt+Shift+S", true},
        {{"Window", "AI Chat"}, "Ctrl+1", true},
        {{"Window", "Log"}, "Ctrl+2", true},
        {{"Window", "DOM"}, "Ctrl+3", true},
        {{"Window", "Snippets"}, "Ctrl+4", true},
        {{"Window", "Elements"}, "Ctrl+5", true},
        {{"Window", "CSS"}, "Ctrl+6", true},
        {{"Window", "Inspector"}, "Ctrl+7", true},
        {{"Window", "Chat"}, "Ctrl+8", true},
        {{"Window", "Transfer"}, "Ctrl+9", true},
        {{"Window", "Feedback"}, "F7", true},
        {{"Window", "Projects"}, "F8", true},
        {{"Window", "Next Document"}, "Ctrl+`", false},
        {{"Window", "Previous Document"}, "Ctrl+Shift+`", false},
        {{"Help", "Send Feedback…"}, "", true},
        {{"Help", "Lumora Account…"}, "", true},
    };
    // Live View on Top is enabled only for the horizontal split, so the vertical one is set to
    // match the disabled state in its row.
    window.state().layout().setSplitOrientation(TRVSplitOrientation::vertical);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.join(" ▸ ").toStdString());
        QAction *item = action(window, row.path);
        ASSERT_NE(item, nullptr);
        // Compared as key sequences and not as text, so the spelling of a shortcut in the table
        // doesn't matter.
        EXPECT_EQ(item->shortcut(), QKeySequence(row.key));
        EXPECT_EQ(item->isEnabled(), row.enabled);
        EXPECT_FALSE(item->icon().isNull());
    }
    // Disabled items stay so when their key is pressed: nothing happens.
    QSignalSpy commands(&window.state().layout(), &WindowLayout::previewCommandRequested);
    QSignalSpy sheets(&window.state().session(), &ServerSession::connectionSheetRequested);
    QTest::keyClick(&window, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_X, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    // Neither count can be negative, so a sum of 0 means that neither signal was sent.
    EXPECT_EQ(commands.size() + sheets.size(), 0);
}

TEST_F(ViewWindowMenusTest, layoutChecksFollowTheModel_andLiveViewOnTopIsEnabledOnlyForTheHorizontalSplit) {
    MainWindow &window = openWindow();
    WindowLayout &layout = window.state().layout();
    struct Row {
        TRVEditorLayout editor;
        TRVSplitOrientation orientation;
        bool onTop;
        QString checks; // Code, Split, Preview, Split Vertically, Split Horizontally, Live View on Top
        bool onTopEnabled;
    };
    using L = TRVEditorLayout;
    using O = TRVSplitOrientation;
    // A split direction is checked only while the split layout is chosen: code with a vertical
    // split gives "100000", not "100100". Live View on Top shows its flag even when the item is
    // disabled, as in "100001" for code, vertical and on top.
    const QList<Row> rows{
        {L::code, O::vertical, false, "100000", false},    {L::code, O::vertical, true, "100001", false},
        {L::code, O::horizontal, false, "100000", true},   {L::code, O::horizontal, true, "100001", true},
        {L::split, O::vertical, false, "010100", false},   {L::split, O::vertical, true, "010101", false},
        {L::split, O::horizontal, false, "010010", true},  {L::split, O::horizontal, true, "010011", true},
        {L::preview, O::vertical, false, "001000", false}, {L::preview, O::horizontal, true, "001001", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString("%1 %2 %3").arg(rawValue(row.editor), rawValue(row.orientation)).arg(row.onTop).toStdString());
        // The state is set on the model and the menu is never opened, so the checks and the
        // enabled state must follow the model's changes by themselves.
        layout.setEditorLayout(row.editor);
        layout.setSplitOrientation(row.orientation);
        layout.setPreviewOnTop(row.onTop);
        EXPECT_EQ(viewChecks(window), row.checks);
        EXPECT_EQ(action(window, {"View", "Live View on Top"})->isEnabled(), row.onTopEnabled);
    }
}

TEST_F(ViewWindowMenusTest, choosingALayoutItemSetsTheModelAndItsPreferences_andAChosenCheckedItemChangesNothing) {
    MainWindow &window = openWindow();
    WindowLayout &layout = window.state().layout();
    using L = TRVEditorLayout;
    using O = TRVSplitOrientation;
    struct Row {
        L editor;
        O orientation;
        bool onTop;
        QString item;
        L expectedEditor;
        O expectedOrientation;
        bool expectedOnTop;
        QString checks;
    };
    // Choosing a split direction also switches to the split layout: from code and vertical, Split
    // Horizontally leads to split and horizontal, "010010". Code and Preview keep the direction
    // for later. Live View on Top flips its flag, and the flag survives a change to the vertical
    // split, as the row ending in "010101" shows.
    const QList<Row> rows{
        {L::split, O::vertical, false, "Split", L::split, O::vertical, false, "010100"},
        {L::code, O::vertical, false, "Split Horizontally", L::split, O::horizontal, false, "010010"},
        {L::split, O::horizontal, false, "Split Horizontally", L::split, O::horizontal, false, "010010"},
        {L::preview, O::horizontal, true, "Split Vertically", L::split, O::vertical, true, "010101"},
        {L::split, O::horizontal, false, "Code", L::code, O::horizontal, false, "100000"},
        {L::code, O::vertical, false, "Preview", L::preview, O::vertical, false, "001000"},
        {L::code, O::vertical, false, "Code", L::code, O::vertical, false, "100000"},
        {L::split, O::horizontal, false, "Live View on Top", L::split, O::horizontal, true, "010011"},
        {L::split, O::horizontal, true, "Live View on Top", L::split, O::horizontal, false, "010010"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString("%1 from %2 %3").arg(row.item, rawValue(row.editor), rawValue(row.orientation)).toStdString());
        layout.setEditorLayout(row.editor);
        layout.setSplitOrientation(row.orientation);
        layout.setPreviewOnTop(row.onTop);
        // Made anew in each row after the setters, so that their own changes aren't counted.
        QSignalSpy layoutChanges(&layout, &WindowLayout::editorLayoutChanged);
        action(window, {"View", row.item})->trigger();
        EXPECT_EQ(layout.editorLayout(), row.expectedEditor);
        EXPECT_EQ(layout.splitOrientation(), row.expectedOrientation);
        EXPECT_EQ(layout.previewOnTop(), row.expectedOnTop);
        // A row that starts in the expected layout must stay silent. Split Vertically from preview
        // changes the layout and is announced once, even though the direction changes as well.
        EXPECT_EQ(layoutChanges.size(), row.editor == row.expectedEditor ? 0 : 1);
        // Triggering a checkable action can flip its check mark even when the model stays as it
        // is. Reading the checks again catches an item that lost its mark that way.
        EXPECT_EQ(viewChecks(window), row.checks);
        const Preferences &preferences = Preferences::standard();
        // Checked in the unchanged rows too, so the stored values must agree with the model
        // whether or not the item had anything to do.
        EXPECT_EQ(preferences.stringValue("TRVEditorLayout"), rawValue(row.expectedEditor));
        EXPECT_EQ(preferences.stringValue("TRVSplitOrientation"), rawValue(row.expectedOrientation));
        EXPECT_EQ(preferences.boolValue("TRVPreviewOnTop"), row.expectedOnTop);
    }
    // The keys reach the same items.
    QTest::keyClick(&window, Qt::Key_3, Qt::MetaModifier | Qt::ControlModifier);
    EXPECT_EQ(layout.editorLayout(), L::preview);
    QTest::keyClick(&window, Qt::Key_V, Qt::MetaModifier | Qt::ControlModifier);
    // One key takes the window from preview to split and also from the horizontal direction, left
    // by the last row, to the vertical one.
    EXPECT_EQ(layout.editorLayout(), L::split);
    EXPECT_EQ(layout.splitOrientation(), O::vertical);
}

TEST_F(ViewWindowMenusTest, thePreviewItemsAskTheirWindowsLiveView_andInspectAndEditNeedAnHTMLTextTab) {
    MainWindow &window = openWindow();
    AppState &state = window.state();
    QSignalSpy notifications(&state.layout(), &WindowLayout::previewCommandRequested);
    // F5 alone, with no tab and no preview pane open.
    QTest::keyClick(&window, Qt::Key_F5);
    // Refresh doesn't depend on a tab: the request is sent with nothing open, unlike the two items
    // tested below.
    EXPECT_EQ(asked(notifications, TRVPreviewCommand::refresh), 1);

    struct Row {
        QString name;
        TRVFileKind kind;
        bool hasTab;
        bool enabled;
    };
    // The name must end in .htm or .html in any case, and the kind must be text: "INDEX.HTM"
    // passes, while "page.htmlx" and an oversize "big.html" don't. In the last row an HTML tab is
    // open but not selected, which isn't enough; its name serves just as a label.
    const QList<Row> rows{
        {"INDEX.HTM", TRVFileKind::text, true, true},     {"page.html", TRVFileKind::text, true, true},
        {"page.php", TRVFileKind::text, true, false},     {"big.html", TRVFileKind::oversize, true, false},
        {"data.html", TRVFileKind::binary, true, false},  {"page.htmlx", TRVFileKind::text, true, false},
        {"none", TRVFileKind::text, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // The tab under test comes second, after a stylesheet, so a rule that looked at the first
        // tab instead of the selected one would fail.
        if (row.hasTab) setTabs(state, {makeTab("style.css"), makeTab(row.name, row.kind)}, 1);
        else setTabs(state, {makeTab("index.html")}, -1);
        EXPECT_EQ(action(window, {"View", "Inspect Element"})->isEnabled(), row.enabled);
        EXPECT_EQ(action(window, {"View", "Edit Text in Preview"})->isEnabled(), row.enabled);
        notifications.clear();
        // Both keys are pressed in the disabled rows too, where they must send nothing. Clearing
        // the spy before them keeps each row's counts to 0 or 1.
        QTest::keyClick(&window, Qt::Key_I, Qt::MetaModifier | Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_E, Qt::MetaModifier | Qt::ControlModifier);
        EXPECT_EQ(asked(notifications, TRVPreviewCommand::toggleInspect), row.enabled ? 1 : 0);
        EXPECT_EQ(asked(notifications, TRVPreviewCommand::toggleEditText), row.enabled ? 1 : 0);
    }
}

TEST_F(ViewWindowMenusTest, thePanelItemsTitleAndActionFollowTheVisibleAndDetachedPanel) {
    MainWindow &window = openWindow();
    WindowLayout &layout = window.state().layout();
    struct Row {
        bool visible;
        bool detached;
        QString titleBefore;
        bool visibleAfter;
        QString titleAfter;
        int announced;
    };
    // The title is "Hide Panel" only when the panel is visible and not fully detached. In the
    // third row the key makes a detached panel visible, yet the title stays "Show Panel" because
    // the detached flag still holds. In the fourth it was visible already, so nothing is
    // announced.
    const QList<Row> rows{
        {true, false, "Hide Panel", false, "Show Panel", 1},
        {false, false, "Show Panel", true, "Hide Panel", 1},
        {false, true, "Show Panel", true, "Show Panel", 1},
        {true, true, "Show Panel", true, "Show Panel", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString("visible %1, detached %2").arg(row.visible).arg(row.detached).toStdString());
        layout.setIsBottomPanelVisible(row.visible);
        layout.setIsBottomPanelFullyDetached(row.detached);
        // Finding the item by its title is itself the check of the title before the key. The
        // pointer is kept because the title may differ afterwards.
        QAction *panel = menuItem(window.menuBar(), {"View", row.titleBefore});
        ASSERT_NE(panel, nullptr);
        QSignalSpy announced(&layout, &WindowLayout::isBottomPanelVisibleChanged);
        QTest::keyClick(&window, Qt::Key_J, Qt::ControlModifier);
        EXPECT_EQ(layout.isBottomPanelVisible(), row.visibleAfter);
        EXPECT_EQ(panel->text(), row.titleAfter);
        EXPECT_EQ(announced.size(), row.announced);
    }
    // Choosing it again shows the hidden panel.
    layout.setIsBottomPanelFullyDetached(false);
    layout.setIsBottomPanelVisible(true);
    QAction *panel = action(window, {"View", "Hide Panel"});
    // The first trigger hides the panel and the second shows it, through the same action although
    // its title changed in between.
    panel->trigger();
    panel->trigger();
    EXPECT_TRUE(layout.isBottomPanelVisible());
    EXPECT_EQ(panel->text(), "Hide Panel");
}

TEST_F(ViewWindowMenusTest, showPanelWithBothTabsInPalettesClosesTheFrontTabsPaletteAndShowsThePanel) {
    MainWindow &window = openWindow();
    WindowLayout &layout = window.state().layout();
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // Ties the shared manager to this window's state before the palettes open, so that moving the
    // two tabs out is recorded in this window's layout.
    palettes.app_state = &window.state();
    palettes.show("Chat", nullptr);
    palettes.show("Log", nullptr);
    layout.setBottomTab(BottomTab::log);
    // The panel is now hidden as well as detached, so the one command has to bring back a tab and
    // make the panel visible.
    layout.setIsBottomPanelVisible(false);
    ASSERT_TRUE(layout.isBottomPanelFullyDetached());
    QAction *panel = action(window, {"View", "Show Panel"});
    ASSERT_NE(panel, nullptr);
    panel->trigger();
    // Log is the front tab, so its palette alone closes. With that tab back in the panel the
    // layout is no longer fully detached, although Chat stays in its palette.
    EXPECT_FALSE(palettes.isVisible("Log"));
    EXPECT_TRUE(palettes.isVisible("Chat"));
    EXPECT_FALSE(layout.isBottomPanelFullyDetached());
    EXPECT_TRUE(layout.isBottomPanelVisible());
    EXPECT_EQ(panel->text(), "Hide Panel");
}

TEST_F(ViewWindowMenusTest, thePaletteItemsToggleTheirPalettes_andSendFeedbackOnlyShows) {
    MainWindow &window = openWindow();
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // The item's title and the palette's name are kept apart because they can differ: the Projects
    // item opens the palette named "Links". AI Chat isn't listed, since it shows a tab of the
    // bottom panel instead of toggling a palette.
    const struct {
        const char *item;
        const char *palette;
    } rows[] = {{"Log", "Log"},           {"DOM", "DOM"}, {"Snippets", "Snippets"},   {"Elements", "Elements"},
                {"CSS", "CSS"},           {"Inspector", "Inspector"}, {"Chat", "Chat"}, {"Transfer", "Transfer"},
                {"Feedback", "Feedback"}, {"Projects", "Links"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.item);
        QAction *item = action(window, {"Window", row.item});
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_TRUE(palettes.isVisible(row.palette));
        item->trigger();
        EXPECT_FALSE(palettes.isVisible(row.palette));
    }
    // By their keys: Ctrl+8 and F8.
    QTest::keyClick(&window, Qt::Key_8, Qt::ControlModifier);
    EXPECT_TRUE(palettes.isVisible("Chat"));
    QTest::keyClick(&window, Qt::Key_F8);
    EXPECT_TRUE(palettes.isVisible("Links"));
    QAction *feedback = action(window, {"Help", "Send Feedback…"});
    // Triggered twice on purpose: a toggle would have closed the palette again, but this item
    // leaves it open. F7 belongs to the toggling item and closes it.
    feedback->trigger();
    feedback->trigger();
    EXPECT_TRUE(palettes.isVisible("Feedback"));
    QTest::keyClick(&window, Qt::Key_F7);
    EXPECT_FALSE(palettes.isVisible("Feedback"));
}

TEST_F(ViewWindowMenusTest, stepTabWrapsRound_andDoesNothingWithOneTabOrNoneSelected) {
    MainWindow &window = openWindow();
    AppState &state = window.state();
    const OpenFileList three{makeTab("a.html"), makeTab("b.css"), makeTab("c.js")};
    struct Row {
        OpenFileList tabs;
        int selected;
        QString item;
        bool enabled;
        int expected; // -1: none selected
    };
    // With three tabs, Next from index 2 wraps to 0 and Previous from 0 wraps to 2. A single tab
    // disables the items. Two tabs with none selected leave them enabled, but the step has no
    // starting point and the selection stays empty.
    const QList<Row> rows{
        {three, 2, "Next File", true, 0},
        {three, 0, "Previous File", true, 2},
        {three, 1, "Next File", true, 2},
        {three, 2, "Next Document", true, 0},
        {three, 0, "Previous Document", true, 2},
        {{three.at(0)}, 0, "Next File", false, 0},
        {{three.at(0)}, 0, "Previous Document", false, 0},
        {{three.at(0), three.at(1)}, -1, "Next File", true, -1},
        {{three.at(0), three.at(1)}, -1, "Previous Document", true, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString("%1 of %2 tabs, %3 selected").arg(row.item).arg(row.tabs.size()).arg(row.selected).toStdString());
        setTabs(state, row.tabs, row.selected);
        // The Window menu calls its items Next and Previous Document, the View menu Next and
        // Previous File. The title's ending tells which menu to search.
        const QString menu = row.item.endsWith("Document") ? "Window" : "View";
        QAction *item = action(window, {menu, row.item});
        EXPECT_EQ(item->isEnabled(), row.enabled);
        // Through the operation itself too: the menu's rule isn't what stops it.
        const int step = row.item.startsWith("Next") ? +1 : -1;
        if (row.enabled) item->trigger();
        else CorvalloApp::stepTab(state, step);
        const std::optional<qsizetype> index = state.tabs().selectedFileIndex();
        // No selection is turned into -1 to match the table.
        EXPECT_EQ(index ? int(*index) : -1, row.expected);
    }
    // The shifted keys as the window gets them.
    setTabs(state, three, 0);
    // The bracket key belongs to the View menu and moves from 0 to 1. The backquote key belongs to
    // the Window menu and moves back to 0, so both menus step through the same tabs.
    QTest::keyClick(&window, Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(state.tabs().selectedFileIndex(), std::optional<qsizetype>(1));
    QTest::keyClick(&window, Qt::Key_QuoteLeft, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(state.tabs().selectedFileIndex(), std::optional<qsizetype>(0));
}

TEST_F(ViewWindowMenusTest, theWindowMenuListsTheTabs_andAKeystrokeRetitlesOnlyTheEditedTabsItem) {
    MainWindow &window = openWindow();
    AppState &state = window.state();
    const QString folder = makeProject("site");
    writeFile(folder + "/style.css", "p { color: red; }");
    state.lifecycle().openLocalFolder(url(folder));
    openTab(state, folder + "/index.html");
    openTab(state, folder + "/style.css");
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(tabNames(state), (QStringList{"index.html", "style.css"}));
    const QUuid index = state.tabs().openFiles().at(0).id;
    const QUuid style = state.tabs().openFiles().at(1).id;
    // Inserts at the start and leaves the saved text as it was, so index.html counts as edited. It
    // stays unsaved to the end of the test, which is why its bullet is expected each time.
    state.tabs().document(index)->edit(0, 0, "x", TRVSavedText::stays);
    state.tabs().selectTab(index);
    ASSERT_TRUE(runPostedWork());

    QMenu *menu = action(window, {"Window"})->menu();
    auto documentItems = [&] {
        // The tabs' items are the last ones in the menu, one for each open tab. The menu is read
        // again on every call, so the result shows added and removed items, while a list kept from
        // before doesn't.
        const QList<QAction *> actions = menu->actions();
        const qsizetype count = state.tabs().openFiles().size();
        return count ? actions.mid(actions.size() - count) : QList<QAction *>{};
    };
    QList<QAction *> items = documentItems();
    ASSERT_EQ(items.size(), 2);
    // With two tab items at the end, the third action from the end is the separator in front of
    // them.
    EXPECT_TRUE(menu->actions().at(menu->actions().size() - 3)->isSeparator());
    EXPECT_EQ(items.at(0)->text(), "• index.html");
    EXPECT_EQ(items.at(1)->text(), "style.css");
    EXPECT_TRUE(items.at(0)->isChecked());
    EXPECT_FALSE(items.at(1)->isChecked());
    EXPECT_FALSE(items.at(0)->icon().isNull());

    // Typing in style.css: its item gets the mark; the items stay the same
    // objects and index.html's is left alone.
    state.tabs().selectTab(style);
    EXPECT_TRUE(items.at(1)->isChecked());
    EXPECT_FALSE(items.at(0)->isChecked());
    // The spies start after the tab switch, because the moved check mark makes both actions send
    // changed() as well.
    QSignalSpy indexChanges(items.at(0), &QAction::changed);
    QSignalSpy styleChanges(items.at(1), &QAction::changed);
    // The first keystroke makes the text differ from the saved one and adds the bullet. The next
    // two find the title already right, so they must not touch the action.
    for (const char *typed : {"a", "b", "c"}) state.tabs().document(style)->edit(0, 0, typed, TRVSavedText::stays);
    // Compares pointers, so a menu that was rebuilt with equal titles would fail.
    EXPECT_EQ(documentItems(), items);
    EXPECT_EQ(items.at(1)->text(), "• style.css");
    EXPECT_EQ(styleChanges.size(), 1) << "retitled once, on the first keystroke";
    EXPECT_EQ(indexChanges.size(), 0);

    // Choosing the checked item changes nothing; choosing the other selects it.
    QSignalSpy selections(&state.tabs(), &Tabs::selectedFileIDChanged);
    items.at(1)->trigger();
    EXPECT_EQ(selections.size(), 0);
    // A trigger can clear the check of a checkable action, so the item of the selected tab has to
    // keep or regain its mark without a selection change.
    EXPECT_TRUE(items.at(1)->isChecked());
    items.at(0)->trigger();
    EXPECT_EQ(state.tabs().selectedFileID(), std::optional<QUuid>(index));

    // Saving drops the mark; closing a tab drops its item.
    state.tabs().selectTab(style);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
    // Waits for the title, since the save need not be finished when the key click returns.
    ASSERT_TRUE(waitUntil([&] { return items.at(1)->text() == "style.css"; }));
    // Each letter was put in at position 0, so a, b and c end up reversed in front of "p { color:
    // red; }".
    EXPECT_EQ(readFile(folder + "/style.css"), "cbap { color: red; }");
    state.tabs().closeFile(style);
    ASSERT_TRUE(runPostedWork());
    // Fetched again because the old list still holds the pointer to the closed tab's item.
    items = documentItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.at(0)->text(), "• index.html");
    // Searches the whole menu: documentItems() now looks at the last action alone and would miss a
    // stale item further up.
    const QList<QAction *> remaining = menu->actions();
    EXPECT_TRUE(std::none_of(remaining.begin(), remaining.end(), [](QAction *a) { return a->text().contains("style.css"); }));

    // A renamed tab's item takes the new name.
    OpenDocument *renamed = state.tabs().documents().at(0);
    // Keeps the source and changes just the name. The unsaved edit remains, so the bullet does
    // too.
    renamed->moveTo(renamed->source(), "home.html");
    ASSERT_EQ(documentItems().size(), 1);
    EXPECT_EQ(documentItems().at(0)->text(), "• home.html");
}

TEST_F(ViewWindowMenusTest, aiChatShowsThePanelWithTheChatTab_andLumoraAccountRevealsTheAccountCard) {
    MainWindow &window = openWindow();
    WindowLayout &layout = window.state().layout();
    // Starts from the opposite of the goal, with another tab in front and the panel hidden, so the
    // key has to change both.
    layout.setBottomTab(BottomTab::log);
    layout.setIsBottomPanelVisible(false);
    // The chat's own palette closes, giving its tab back.
    TRVPaletteManager::shared().show("Chat", nullptr);
    QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(layout.bottomTab(), BottomTab::chat);
    EXPECT_TRUE(layout.isBottomPanelVisible());
    EXPECT_FALSE(TRVPaletteManager::shared().isVisible("Chat"));
    // Already there: nothing is announced.
    QSignalSpy tabChanges(&layout, &WindowLayout::bottomTabChanged);
    QSignalSpy panelChanges(&layout, &WindowLayout::isBottomPanelVisibleChanged);
    action(window, {"Window", "AI Chat"})->trigger();
    // Both counts must be 0, so neither the tab nor the panel was set again with a signal.
    EXPECT_EQ(tabChanges.size() + panelChanges.size(), 0);

    TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
    // The welcome window is shared by all tests. It gets this window's state for the command and
    // is dismissed and made to release that state at the end, so nothing of this test remains in
    // it.
    welcome.state = window.sharedState();
    QSignalSpy reveals(&welcome, &TRVWelcomeWindow::revealUpdatesRequested);
    action(window, {"Help", "Lumora Account…"})->trigger();
    EXPECT_EQ(reveals.size(), 1);
    EXPECT_TRUE(welcome.isPresented());
    welcome.dismiss();
    welcome.state.reset();
}

TEST_F(ViewWindowMenusTest, aKeyActsOnTheFrontWindowsModelOnly_andFullScreenTogglesThatWindow) {
    MainWindow &first = openWindow();
    // Both windows start with the same layout and the first of two tabs selected, so any later
    // difference comes from the keys.
    first.state().layout().setEditorLayout(TRVEditorLayout::split);
    setTabs(first.state(), {makeTab("a.html"), makeTab("b.html")}, 0);
    MainWindow &second = openWindow();
    second.state().layout().setEditorLayout(TRVEditorLayout::split);
    setTabs(second.state(), {makeTab("c.html"), makeTab("d.html")}, 0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));

    // One key each for the layout, the tabs and the bottom panel, so that three separate parts of
    // the model are checked for reaching the wrong window.
    QTest::keyClick(&second, Qt::Key_1, Qt::MetaModifier | Qt::ControlModifier);
    QTest::keyClick(&second, Qt::Key_BracketRight, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&second, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(second.state().layout().editorLayout(), TRVEditorLayout::code);
    EXPECT_EQ(second.state().tabs().selectedFileIndex(), std::optional<qsizetype>(1));
    EXPECT_FALSE(second.state().layout().isBottomPanelVisible());
    EXPECT_EQ(first.state().layout().editorLayout(), TRVEditorLayout::split);
    EXPECT_EQ(first.state().tabs().selectedFileIndex(), std::optional<qsizetype>(0));
    EXPECT_TRUE(first.state().layout().isBottomPanelVisible());
    // The menus are compared as well as the models, since each window's bar must show its own
    // layout.
    EXPECT_TRUE(action(first, {"View", "Split"})->isChecked());
    EXPECT_TRUE(action(second, {"View", "Code"})->isChecked());

    QAction *fullScreen = action(second, {"View", "Enter Full Screen"});
    fullScreen->trigger();
    EXPECT_TRUE(second.isFullScreen());
    EXPECT_FALSE(first.isFullScreen());
    // The title stays the same in full screen, and the same item leaves it again.
    EXPECT_EQ(fullScreen->text(), "Enter Full Screen");
    fullScreen->trigger();
    EXPECT_FALSE(second.isFullScreen());
}
