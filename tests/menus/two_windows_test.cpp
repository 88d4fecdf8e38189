/*
 * Opens a main window and a project window together and checks that a command changes the right
 * one and leaves the other as it was. The fixture gives each window its own project and page and
 * puts a spy on its connection sheet requests. trace() turns a window into values that can be
 * compared, so a test edits a trace to the expected outcome, gives the command and compares a
 * fresh trace with it. The shared palette manager is tied to the main window's state, so it must
 * be released before that window goes.
 */
#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "app/preview/preview_pane_view.h"
#include "palettes/links_palette_model.h"
#include "palettes/palette_manager.h"
#include "platform/json_coding.h"
#include "publishing/server_session.h"
#include "settings/settings_request.h"
#include "state/links_palette_binding.h"
#include "state/project_lifecycle.h"
#include "support/menu_items.h"
#include "support/project_windows.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QDialog>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// What a command may change in one window: its connection sheet requests, its
// live view's reloads and modes, its insert sheet and its page's text.
struct WindowTrace {
    // Counted by a spy since SetUp, so tests compare it with an earlier count and not with zero.
    int sheets = 0;
    int reloads = 0;
    bool inspecting = false;
    bool editing = false;
    bool insertSheet = false;
    QString text;
    // Compares all six fields, so a side effect in a field the test had no interest in fails it
    // too.
    bool operator==(const WindowTrace &) const = default;
};

// GoogleTest prints both traces with this when a comparison fails. It has to stay in the namespace
// of WindowTrace to be found.
std::ostream &operator<<(std::ostream &out, const WindowTrace &t) {
    return out << "sheets " << t.sheets << " reloads " << t.reloads << " inspecting " << t.inspecting << " editing "
               << t.editing << " insert sheet " << t.insertSheet << " text " << t.text.toStdString();
}

// A main window and a project window, each with a project and its page open
// beside the live view.
class TwoWindowsTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        // Set before either window is made, since the tests need a window's code editor and its
        // live view at the same time.
        Preferences::standard().setString("TRVEditorLayout", "split");
        main = std::make_unique<MainWindow>(AppState::create());
        main->show();
        const QString mainFolder = makeProject("main");
        main->state().lifecycle().openLocalFolder(url(mainFolder));
        openTab(main->state(), mainFolder + "/index.html");

        const ProjectBookmark bookmark = ProjectBookmarkStore::shared().add(url(makeProject("other")));
        // The same key opens the project window and then finds it in the controller.
        const QString key = QStringLiteral("p:") + json::uuidText(bookmark.id);
        main->state().lifecycle().openSiteInNewWindow(key);
        other = TRVProjectWindowController::shared().window(key);
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(other->state().localFolder());
        openTab(other->state(), other->state().localFolder()->toLocalFile() + "/index.html");
        ASSERT_TRUE(runPostedWork());
        // This order fixes the places of the spies: 0 for the main window, 1 for the project
        // window. The index given to trace() relies on it.
        for (MainWindow *window : {main.get(), other.data()}) {
            ASSERT_TRUE(waitUntil([window] { return window->contentView()->previewPane() != nullptr; }));
            sheetSpies.push_back(std::make_unique<QSignalSpy>(window->contentView(), &ContentView::connectionSheetRequested));
        }
        TRVPaletteManager::shared().app_state = &main->state();
    }
    // The order matters: the shared manager lets go of the main window's state before main is
    // destroyed, and the spies go before the windows they watch. This also runs after a failed
    // ASSERT in SetUp, when other may still be null.
    void TearDown() override {
        TRVPaletteManager::shared().app_state = nullptr;
        for (const char *name : {"Elements", "Links"}) TRVPaletteManager::shared().hide(name);
        sheetSpies.clear();
        closeProjectWindowsDroppingEdits(*dialogs);
        main.reset();
        ProjectTest::TearDown();
    }

    // Needs an open preview pane and a selected tab in the window, which SetUp provides. The index
    // must belong to the same window, or the sheet count comes from the other one.
    WindowTrace trace(MainWindow &window, int index) const {
        WindowTrace t;
        t.sheets = int(sheetSpies.at(index)->size());
        PreviewPaneView *pane = window.contentView()->previewPane();
        t.reloads = pane->reloadToken();
        t.inspecting = pane->isInspecting();
        t.editing = pane->isEditingText();
        t.insertSheet = window.contentView()->insertSheet() != nullptr;
        t.text = window.state().tabs().selectedFile()->text;
        return t;
    }
    // A sheet left open would already set insertSheet in the next trace, and the next Insert row
    // would pass without its command doing anything.
    void closeInsertSheets() {
        for (MainWindow *window : {main.get(), other.data()})
            if (QDialog *sheet = window->contentView()->insertSheet()) sheet->reject();
    }

    std::unique_ptr<MainWindow> main;
    // The fixture doesn't own this window, so the pointer turns null by itself when the window is
    // destroyed.
    QPointer<MainWindow> other;
    std::vector<std::unique_ptr<QSignalSpy>> sheetSpies;
};

} // namespace

TEST_F(TwoWindowsTest, eachMenuCommandActsOnTheWindowWhoseMenuWasUsed) {
    struct Row {
        QStringList path;
        // What the command changes in the window it was used in.
        std::function<void(WindowTrace &)> change;
    };
    const QList<Row> rows{
        {{"File", "New Connection…"}, [](WindowTrace &t) { ++t.sheets; }},
        {{"View", "Refresh Live View"}, [](WindowTrace &t) { ++t.reloads; }},
        {{"View", "Inspect Element"}, [](WindowTrace &t) { t.inspecting = !t.inspecting; }},
        {{"View", "Edit Text in Preview"}, [](WindowTrace &t) { t.editing = !t.editing; }},
        {{"Insert", "Table…"}, [](WindowTrace &t) { t.insertSheet = true; }},
        {{"Insert", "HTML", "Table"}, [](WindowTrace &t) { t.insertSheet = true; }},
        {{"Insert", "CSS", "Margin"}, [](WindowTrace &t) { t.text = "margin: 0;" + t.text; }},
    };
    for (const Row &row : rows) {
        for (MainWindow *used : {main.get(), other.data()}) {
            SCOPED_TRACE((row.path.join(" ▸ ") + (used == main.get() ? " in the main window" : " in the project window"))
                             .toStdString());
            // Taken afresh for each use, because earlier rows leave their mark: a toggle is
            // expected to flip whatever state it finds, and the counts go on rising.
            WindowTrace expectedMain = trace(*main, 0);
            WindowTrace expectedOther = trace(*other, 1);
            row.change(used == main.get() ? expectedMain : expectedOther);
            // Inserted text goes in at the start of the page.
            ASSERT_TRUE(waitUntil([used] { return used->editor() != nullptr; }));
            CodeTextView *view = used->editor()->textView();
            QTextCursor start = view->textCursor();
            start.setPosition(0);
            view->setTextCursor(start);
            QAction *item = menuItem(used->menuBar(), row.path);
            ASSERT_NE(item, nullptr);
            ASSERT_TRUE(item->isEnabled());
            item->trigger();
            ASSERT_TRUE(runPostedWork());
            EXPECT_EQ(trace(*main, 0), expectedMain);
            EXPECT_EQ(trace(*other, 1), expectedOther);
            closeInsertSheets();
        }
    }
}

TEST_F(TwoWindowsTest, theKeysOfOneWindowLeaveTheOtherAlone) {
    other->activateWindow();
    // Shortcuts are matched against the active window, so the keys must wait until this one is
    // active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(other.data()));
    const WindowTrace mainBefore = trace(*main, 0);
    WindowTrace otherExpected = trace(*other, 1);
    QTest::keyClick(other.data(), Qt::Key_F5);
    QTest::keyClick(other.data(), Qt::Key_N, Qt::ControlModifier);
    ++otherExpected.reloads;
    ++otherExpected.sheets;
    EXPECT_EQ(trace(*other, 1), otherExpected);
    EXPECT_EQ(trace(*main, 0), mainBefore);
}

TEST_F(TwoWindowsTest, settingsOpensTheOneSettingsWindowOnceFromEitherWindow) {
    QSignalSpy requests(&TRVSettingsRequests::shared(), &TRVSettingsRequests::openRequested);
    menuItem(other->menuBar(), {"Edit", "Settings…"})->trigger();
    // The counts 1 and then 2 show that each menu item sends exactly one request; a doubled
    // connection would already give 2 here.
    EXPECT_EQ(requests.size(), 1);
    menuItem(main->menuBar(), {"Edit", "Settings…"})->trigger();
    EXPECT_EQ(requests.size(), 2);
}

TEST_F(TwoWindowsTest, thePalettesCommandsActOnTheMainWindowTheyBelongTo) {
    const WindowTrace otherBefore = trace(*other, 1);
    // A palette shown from the project window's menu is still the main window's.
    menuItem(other->menuBar(), {"Window", "Elements"})->trigger();
    ASSERT_TRUE(TRVPaletteManager::shared().isVisible("Elements"));
    // Taken after the palette is shown, so that only the table request counts as a change.
    WindowTrace mainExpected = trace(*main, 0);
    TRVPaletteManager::shared().requestInsertTable(&main->state());
    mainExpected.insertSheet = true;
    EXPECT_EQ(trace(*main, 0), mainExpected);
    EXPECT_EQ(trace(*other, 1), otherBefore);
    closeInsertSheets();

    // The Projects palette's connection commands ask its own window's sheet.
    TRVLinksPaletteModel links(linksPaletteWindow(other->state()));
    links.requestNewConnection();
    // otherBefore still holds, as the comparison above found the project window unchanged.
    WindowTrace otherExpected = otherBefore;
    ++otherExpected.sheets;
    EXPECT_EQ(trace(*other, 1), otherExpected);
    // Only the sheet count is compared: closeInsertSheets() has closed the sheet that mainExpected
    // still records as open.
    EXPECT_EQ(trace(*main, 0).sheets, mainExpected.sheets);

    // Opening the Inspector turns inspecting on in the main window's live view only.
    menuItem(other->menuBar(), {"Window", "Inspector"})->trigger();
    EXPECT_TRUE(trace(*main, 0).inspecting);
    EXPECT_FALSE(trace(*other, 1).inspecting);
    // TearDown hides just Elements and Links, so this palette has to be hidden here.
    TRVPaletteManager::shared().hide("Inspector");
}
