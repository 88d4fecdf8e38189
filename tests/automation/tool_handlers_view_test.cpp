// The view tools, called over 127.0.0.1 by curl, against a real window
// offscreen: the bottom panel's AI Chat tab, the layout, the live view's
// actions and the sample site.

#include "window_tool_fixture.h"
#include "support/tab_records.h"

#include "app/ai/bottom_panel_view.h"
#include "app/workspace/content_view.h"
#include "app/preview/preview_pane_view.h"
#include "palettes/palette_geometry.h"
#include "palettes/palette_manager.h"
#include "palettes/palette_window.h"
#include "platform/preferences.h"
#include "workspace/editor_layout.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QPushButton>
#include <QSignalSpy>

namespace {

// The palette manager is shared by the whole process, while each test has its own window. The
// fixture ties the manager to this window's state for the length of one test and unties it
// afterwards, so palettes opened by one test don't reach the next.
class ViewToolsTest : public WindowToolCallTest {
protected:
    void SetUp() override {
        // The base class comes first, because the state handed to the palette manager belongs to
        // the window it sets up.
        WindowToolCallTest::SetUp();
        TRVPaletteManager::shared().app_state = &state();
    }
    void TearDown() override {
        // The reverse order of SetUp: palettes are reset while they still have a state, then the
        // pointer is dropped, and only then may the base class take the window down. Otherwise the
        // shared manager would keep a pointer to a state that is gone.
        TRVPaletteManager::shared().performReset();
        TRVPaletteManager::shared().app_state = nullptr;
        WindowToolCallTest::TearDown();
    }

    WindowLayout &layout() { return state().layout(); }
    BottomPanelView *bottomPanel() { return mainWindow->findChild<BottomPanelView *>(); }
    // Null is a normal answer: the code layout has no preview pane. Callers look the pane up again
    // after each layout change instead of keeping the pointer.
    PreviewPaneView *previewPane() {
        const ContentView *content = mainWindow->findChild<ContentView *>();
        return content ? content->previewPane() : nullptr;
    }
    // Every file gets the same HTML text whatever its name. When page.php or style.css is later
    // refused as not being HTML, the name decided that, not the content.
    void openThroughTools(const QString &name) {
        writeFile(at(name), "<!doctype html><p>Hello</p>\n");
        const ToolAnswer a = call("tabs.open", {{"path", name}});
        ASSERT_TRUE(a.ok()) << a;
        runPostedWork();
    }
};

// Names the three states of the optional argument in a trace; "absent" is the call that toggles.
QString visibility(std::optional<bool> visible) { return visible ? (*visible ? "true" : "false") : "absent"; }

} // namespace

// The chat counts as shown only when the bottom panel is visible and the Chat tab is in front.
// Both parts decide what a toggle does: with the panel open on Log, the chat is not on screen, so
// toggling shows it instead of closing the panel.
TEST_F(ViewToolsTest, aiChatIsTheBottomPanelsChatTab_andThePanelOnScreenFollows) {
    using T = BottomTab;
    // The first two fields are the state before the call, the last two the state after it. For
    // example, Chat in front of a visible panel with no argument is a toggle to hidden: the answer
    // is false, the panel closes and Chat stays the selected tab.
    const struct Row {
        T tab;
        bool panelVisible;
        // With nullopt the argument is left out of the call, which is different from sending
        // false.
        std::optional<bool> visible;
        // Tells whether the chat is on screen, not whether the panel is. Hiding the chat while Log
        // is in front answers false although the panel stays open.
        bool answer;
        T tabAfter;
        bool panelAfter;
    } rows[] = {
        // Toggling with the Log tab in front brings the chat forward.
        {T::log, true, std::nullopt, true, T::chat, true},
        {T::chat, true, std::nullopt, false, T::chat, false},
        {T::chat, false, std::nullopt, true, T::chat, true},
        {T::log, false, std::nullopt, true, T::chat, true},
        // Hiding the chat while the Log tab is in front changes nothing.
        {T::log, true, false, false, T::log, true},
        {T::chat, true, false, false, T::chat, false},
        {T::chat, false, true, true, T::chat, true},
        {T::log, false, true, true, T::chat, true},
        {T::chat, true, true, true, T::chat, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 visible %3")
                         .arg(rawValue(row.tab), row.panelVisible ? "shown" : "hidden", visibility(row.visible))
                         .toStdString());
        // Both settings are made anew for each row, so the rows don't depend on each other and may
        // be reordered.
        layout().setBottomTab(row.tab);
        layout().setIsBottomPanelVisible(row.panelVisible);
        QJsonObject arguments{{"name", "aiChat"}};
        if (row.visible) arguments.insert("visible", *row.visible);
        const ToolAnswer a = call("windows.panel", arguments);
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object(), QJsonObject({{"name", "aiChat"}, {"visible", row.answer}}));
        EXPECT_EQ(layout().bottomTab(), row.tabAfter);
        EXPECT_EQ(layout().isBottomPanelVisible(), row.panelAfter);
        ASSERT_NE(bottomPanel(), nullptr);
        // From here on the widgets are checked and not just the layout's values, so a layout that
        // changes without the panel following is caught.
        EXPECT_EQ(bottomPanel()->isVisible(), row.panelAfter);
        EXPECT_EQ(bottomPanel()->chatTabButton()->isChecked(), row.tabAfter == T::chat);
    }
}

// Names must match in case and spacing: "aichat" and " log" are refused, not corrected. A name of
// blanks alone is reported as empty, not as an unknown panel.
TEST_F(ViewToolsTest, panelNamesAreCheckedExactly_withoutChangingTheWindow) {
    layout().setBottomTab(BottomTab::log);
    layout().setIsBottomPanelVisible(true);
    const QString panels = "use aiChat, chat, css, dom, elements, inspector, log, projects, snippets, transfer.";
    const FailureCase cases[] = {
        {"windows.panel", {{"name", "Chat"}}, "invalid_arguments", "\"Chat\" isn't a panel: " + panels},
        {"windows.panel", {{"name", "aichat"}, {"visible", true}}, "invalid_arguments", "\"aichat\" isn't a panel: " + panels},
        {"windows.panel", {{"name", " log"}}, "invalid_arguments", "\" log\" isn't a panel: " + panels},
        {"windows.panel", {{"name", "feedback"}}, "invalid_arguments", "\"feedback\" isn't a panel: " + panels},
        {"windows.panel", {{"name", "  "}}, "invalid_arguments", "\"name\" can't be empty."},
        {"windows.panel", {{"visible", true}}, "invalid_arguments", "\"name\" is required and must be a string."},
        {"windows.panel", {{"name", "aiChat"}, {"visible", "true"}}, "invalid_arguments", "\"visible\" must be true or false."},
        {"windows.panel", {{"name", "aiChat"}, {"window", "p:nothing"}}, "not_found",
         "There is no open window with key \"p:nothing\"."},
    };
    expectFailures(cases);
    // Some of the refused calls name a real panel with a bad "visible" or an unknown window, so
    // the state set at the start also proves that nothing was toggled before the arguments were
    // found wrong.
    EXPECT_EQ(layout().bottomTab(), BottomTab::log);
    EXPECT_TRUE(layout().isBottomPanelVisible());
    for (const QString &palette : TRVPaletteManager::paletteNames())
        EXPECT_FALSE(TRVPaletteManager::shared().isVisible(palette)) << palette.toStdString();
}

// Panel names are what a client sends, palette names are what the manager and the preferences use.
// They mostly differ by case, but "projects" stands for the palette "Links". aiChat is left out
// because it is a tab of the bottom panel and not a palette.
TEST_F(ViewToolsTest, eachPanelNameShowsAndHidesItsPalettesWindow) {
    const struct {
        const char *panel;
        const char *palette;
    } rows[] = {{"chat", "Chat"},           {"css", "CSS"}, {"dom", "DOM"},
                {"elements", "Elements"},   {"inspector", "Inspector"}, {"log", "Log"},
                {"projects", "Links"},      {"snippets", "Snippets"}, {"transfer", "Transfer"}};
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.panel);
        // Makes one call and checks its answer and the palette window against the same expected
        // visibility. Without a value the call toggles, so the result depends on the calls made
        // before it.
        auto expectCall = [&](std::optional<bool> visible, bool after) {
            QJsonObject arguments{{"name", row.panel}};
            if (visible) arguments.insert("visible", *visible);
            const ToolAnswer a = call("windows.panel", arguments);
            ASSERT_TRUE(a.ok()) << a;
            EXPECT_EQ(a.object(), QJsonObject({{"name", row.panel}, {"visible", after}}));
            // The window has to exist after hiding as well; a hidden palette is kept and merely
            // not shown.
            const TRVPaletteWindow *window = palettes.window(row.palette);
            ASSERT_NE(window, nullptr);
            EXPECT_EQ(window->isShown(), after);
            // The palette type is cast to its QWidget side at run time to reach the title and the
            // window flags.
            const auto *widget = dynamic_cast<const QWidget *>(window);
            ASSERT_NE(widget, nullptr);
            EXPECT_EQ(widget->windowTitle(), TRVPaletteGeometry::displayName(row.palette));
            EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        };
        // The order matters. An explicit show makes the starting state irrelevant, and its repeat
        // shows that it doesn't toggle. The two calls without a value then go to hidden and back
        // to shown, and the last two hide twice.
        expectCall(true, true);
        expectCall(true, true);
        expectCall(std::nullopt, false);
        expectCall(std::nullopt, true);
        expectCall(false, false);
        expectCall(false, false);
        // The stored key uses the palette's name, so for "projects" it is TRVPaletteVisible.Links.
        // The last call hid the palette, hence false.
        EXPECT_EQ(Preferences::standard().boolValue(QStringLiteral("TRVPaletteVisible.") + row.palette), false);
    }
}

TEST_F(ViewToolsTest, aiChatWithTheChatPaletteOpenClosesItAndShowsTheChatTab) {
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // Once both the Chat and the Log palettes are open, the bottom panel has no tab left of its
    // own. This is the fully detached state the rest of the test starts from.
    ASSERT_TRUE(call("windows.panel", {{"name", "chat"}, {"visible", true}}).ok());
    ASSERT_TRUE(call("windows.panel", {{"name", "log"}, {"visible", true}}).ok());
    layout().setBottomTab(BottomTab::log);
    ASSERT_TRUE(layout().isBottomPanelFullyDetached());
    // view.layout reports what is on screen, so a fully detached panel counts as not shown.
    EXPECT_EQ(call("view.layout", {}).object().value("bottomPanel"), false);

    // No "visible" is given, so this is a toggle. The chat in its palette doesn't count as the
    // chat tab being shown, so the toggle shows it in the panel.
    const ToolAnswer a = call("windows.panel", {{"name", "aiChat"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object(), QJsonObject({{"name", "aiChat"}, {"visible", true}}));
    // Only the Chat palette gives way. Log stays in its own window, and one tab back in the panel
    // is enough to end the detached state.
    EXPECT_FALSE(palettes.isVisible("Chat"));
    EXPECT_TRUE(palettes.isVisible("Log"));
    EXPECT_FALSE(layout().isBottomPanelFullyDetached());
    EXPECT_EQ(layout().bottomTab(), BottomTab::chat);
    EXPECT_TRUE(layout().isBottomPanelVisible());
}

TEST_F(ViewToolsTest, showingTheFullyDetachedBottomPanelClosesTheFrontTabsPaletteFirst) {
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // The second round starts with one palette closed by the first, so both are opened again
    // before the panel is fully detached once more.
    for (const BottomTab front : {BottomTab::log, BottomTab::chat}) {
        SCOPED_TRACE(rawValue(front).toStdString());
        ASSERT_TRUE(call("windows.panel", {{"name", "chat"}, {"visible", true}}).ok());
        ASSERT_TRUE(call("windows.panel", {{"name", "log"}, {"visible", true}}).ok());
        layout().setBottomTab(front);
        // Hidden beforehand, so that the panel being visible at the end is the work of the call.
        layout().setIsBottomPanelVisible(false);
        ASSERT_TRUE(layout().isBottomPanelFullyDetached());
        const ToolAnswer a = call("view.layout", {{"bottomPanel", true}});
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object().value("bottomPanel"), true);
        // Just the front tab's palette closes. With Log in front, Log must be closed and Chat
        // still open; with Chat in front it is the other way round.
        EXPECT_EQ(palettes.isVisible("Log"), front != BottomTab::log);
        EXPECT_EQ(palettes.isVisible("Chat"), front != BottomTab::chat);
        EXPECT_TRUE(layout().isBottomPanelVisible());
    }
}

// Types are checked for all fields before anything is applied; values are checked as each field is
// applied. So {"mode": "split", "orientation": "diagonal"} fails yet leaves the window in split,
// while a "bottomPanel" of "no" leaves the mode alone.
TEST_F(ViewToolsTest, layoutFieldsApplyInOrder_aFailureKeepsTheEarlierOnes) {
    layout().setEditorLayout(TRVEditorLayout::code);
    layout().setSplitOrientation(TRVSplitOrientation::vertical);
    layout().setPreviewOnTop(false);
    layout().setIsBottomPanelVisible(true);
    auto shape = [](const char *mode, const char *orientation, bool onTop, bool panel) {
        return QJsonObject{{"mode", mode}, {"orientation", orientation}, {"liveViewOnTop", onTop}, {"bottomPanel", panel}};
    };
    // Each row starts from the state the row before it left, so rows can't be moved or removed on
    // their own. The four settings made above are the start of the first row.
    const struct Row {
        // The tool sets the order, not the JSON. Orientation is applied before liveViewOnTop, so
        // going horizontal and on top works in one call. Going vertical with on top true ends
        // vertical with an error, and the flag keeps the value it had.
        QJsonObject arguments;
        QString failure; // empty: the call succeeds
        // Compared after failures too, since a failed call may have changed some fields.
        QJsonObject after;
    } rows[] = {
        {{}, {}, shape("code", "vertical", false, true)},
        {{{"mode", "split"}, {"orientation", "diagonal"}}, "\"orientation\" must be vertical or horizontal.",
         shape("split", "vertical", false, true)},
        {{{"liveViewOnTop", true}}, "Live View on Top needs a horizontal split.", shape("split", "vertical", false, true)},
        {{{"liveViewOnTop", false}}, {}, shape("split", "vertical", false, true)},
        {{{"orientation", "horizontal"}, {"liveViewOnTop", true}}, {}, shape("split", "horizontal", true, true)},
        {{{"mode", "Preview"}, {"bottomPanel", false}}, "\"mode\" must be code, split or preview.",
         shape("split", "horizontal", true, true)},
        // A wrong type stops the call before any field changes.
        {{{"mode", "preview"}, {"bottomPanel", "no"}}, "\"bottomPanel\" must be true or false.",
         shape("split", "horizontal", true, true)},
        {{{"mode", "preview"}}, {}, shape("preview", "horizontal", true, true)},
        {{{"orientation", "vertical"}, {"liveViewOnTop", true}}, "Live View on Top needs a horizontal split.",
         shape("preview", "vertical", true, true)},
        {{{"liveViewOnTop", false}, {"bottomPanel", false}, {"mode", 3}}, "\"mode\" must be a string.",
         shape("preview", "vertical", true, true)},
        {{{"liveViewOnTop", false}, {"bottomPanel", false}}, {}, shape("preview", "vertical", false, false)},
        {{{"mode", "code"}, {"bottomPanel", true}}, {}, shape("code", "vertical", false, true)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QJsonDocument(row.arguments).toJson(QJsonDocument::Compact).toStdString());
        const ToolAnswer a = call("view.layout", row.arguments);
        if (row.failure.isEmpty()) {
            ASSERT_TRUE(a.ok()) << a;
            EXPECT_EQ(a.object(), row.after);
        } else {
            EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"), row.failure)) << a;
        }
        // A call without arguments changes nothing and reads the layout. It is made after every
        // row because a failed call answers with an error and not with the layout.
        const ToolAnswer now = call("view.layout");
        ASSERT_TRUE(now.ok()) << now;
        EXPECT_EQ(now.object(), row.after);
        // The window and the stored settings follow.
        EXPECT_EQ(previewPane() != nullptr, row.after["mode"] != "code");
        ASSERT_NE(bottomPanel(), nullptr);
        // Only its own visibility: in the preview layout the editor column that holds it is hidden.
        EXPECT_EQ(!bottomPanel()->isHidden(), row.after["bottomPanel"].toBool());
        // The preferences hold the same words as the tool's answer, such as "split" or
        // "horizontal", and must follow even when the call failed partway.
        EXPECT_EQ(Preferences::standard().stringValue("TRVEditorLayout"), row.after["mode"].toString());
        EXPECT_EQ(Preferences::standard().stringValue("TRVSplitOrientation"), row.after["orientation"].toString());
    }
}

// The checks have an order that the rows rely on. An unknown action is refused first, even in the
// code layout; then the live view must be on screen; then inspect and editText need an HTML file.
// Refresh works without any tab.
TEST_F(ViewToolsTest, livePreviewActionsReachThePaneOnScreen_onlyWhenItIsShownAndHoldsHTML) {
    // Listens to this window's own layout, so a command sent anywhere else would leave the spy
    // empty.
    QSignalSpy posted(&layout(), &WindowLayout::previewCommandRequested);
    const QString notShown = "The live view isn't on screen: set view.layout mode to split or preview first.";
    const QString notHTML = "Inspect and Edit Text work on an HTML document: open one first.";
    const struct Row {
        TRVEditorLayout mode;
        // INDEX.HTM is accepted, so the extension is matched without regard to case, whereas the
        // action "Refresh" is refused for its capital letter.
        QString file; // opened through tabs.open; empty: no tab
        QString action;
        QString code; // empty: the call succeeds
        QString message;
        std::optional<TRVPreviewCommand> notification;
    } rows[] = {
        {TRVEditorLayout::code, "", "refresh", "failed", notShown, std::nullopt},
        {TRVEditorLayout::code, "index.html", "inspect", "failed", notShown, std::nullopt},
        {TRVEditorLayout::code, "", "reload", "invalid_arguments", "\"action\" must be refresh, inspect or editText.", std::nullopt},
        {TRVEditorLayout::split, "", "refresh", "", "", TRVPreviewCommand::refresh},
        {TRVEditorLayout::split, "", "inspect", "failed", notHTML, std::nullopt},
        {TRVEditorLayout::split, "page.php", "editText", "failed", notHTML, std::nullopt},
        {TRVEditorLayout::split, "style.css", "inspect", "failed", notHTML, std::nullopt},
        {TRVEditorLayout::split, "INDEX.HTM", "inspect", "", "", TRVPreviewCommand::toggleInspect},
        {TRVEditorLayout::preview, "page.html", "editText", "", "", TRVPreviewCommand::toggleEditText},
        {TRVEditorLayout::preview, "page.html", "Refresh", "invalid_arguments",
         "\"action\" must be refresh, inspect or editText.", std::nullopt},
        {TRVEditorLayout::split, "page.html", "refresh", "", "", TRVPreviewCommand::refresh},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE((row.file + " " + row.action + " in " + rawValue(row.mode)).toStdString());
        layout().setEditorLayout(row.mode);
        closeAllTabs(state().tabs());
        // Cleared as well as the tabs, so a row with no file really starts with nothing selected.
        state().tabs().setSelectedFileID(std::nullopt);
        if (!row.file.isEmpty()) openThroughTools(row.file);
        // Lets the window catch up with the new layout and tab before the pane is looked up; one
        // found earlier could belong to the previous row's layout.
        runPostedWork();
        PreviewPaneView *pane = previewPane();
        // The pane may carry its reload count and modes from one row to the next, so they are
        // noted here and the checks below measure the change instead of fixed values.
        const int reloads = pane ? pane->reloadToken() : 0;
        const bool inspecting = pane && pane->isInspecting();
        const bool editing = pane && pane->isEditingText();
        // Done last before the call, so commands from earlier rows or from opening the file aren't
        // counted.
        posted.clear();

        const ToolAnswer a = call("view.livePreview", {{"action", row.action}});
        if (!row.code.isEmpty()) {
            EXPECT_EQ(a.failure(), std::make_pair(row.code, row.message)) << a;
            // A refused action must not reach the live view at all, besides giving the right
            // message.
            EXPECT_TRUE(posted.isEmpty());
            continue;
        }
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object(), QJsonObject({{"action", row.action}, {"sent", true}}));
        ASSERT_EQ(posted.size(), 1);
        EXPECT_EQ(posted[0][0].value<TRVPreviewCommand>(), row.notification) << "asked of the window's own live view";
        ASSERT_NE(pane, nullptr);
        // One call has one effect: a refresh raises the token by exactly 1 and leaves both modes
        // alone, while inspect and editText each flip their own mode and don't reload.
        EXPECT_EQ(pane->reloadToken() - reloads, row.action == "refresh" ? 1 : 0);
        EXPECT_EQ(pane->isInspecting(), row.action == "inspect" ? !inspecting : inspecting);
        EXPECT_EQ(pane->isEditingText(), row.action == "editText" ? !editing : editing);
    }
}

// Three calls cover the three starting points: nothing opened yet, the site known but its home
// page closed, and the home page already open.
TEST_F(ViewToolsTest, theSampleSiteOpensWithItsHomePageSelected) {
    const ToolAnswer a = call("project.openSample");
    ASSERT_TRUE(a.ok()) << a;
    const QString site = sampleSiteURL()->toLocalFile();
    const QString home = site + "/" + kSampleSiteHomePage;
    // Both values are full local paths, with the selected page lying directly under the root.
    EXPECT_EQ(a.object(), QJsonObject({{"root", site}, {"selected", home}}));
    EXPECT_EQ(state().localFolder(), QUrl::fromLocalFile(site));
    ASSERT_TRUE(state().tabs().selectedFile());
    EXPECT_TRUE(state().tabs().selectedFile()->text.contains("Divov Ovevo"));
    EXPECT_EQ(state().status().errorMessage(), std::nullopt);

    // Again, with the home page closed: it opens again; with it open, the same tab stays.
    closeAllTabs(state().tabs());
    state().tabs().setSelectedFileID(std::nullopt);
    const ToolAnswer again = call("project.openSample");
    ASSERT_TRUE(again.ok()) << again;
    EXPECT_EQ(again.object(), a.object());
    // Kept to tell a reused tab from one closed and opened again: the third call's answer would
    // look the same in both cases, but a new tab would have another id.
    const QUuid tab = *state().tabs().selectedFileID();
    const ToolAnswer third = call("project.openSample");
    ASSERT_TRUE(third.ok()) << third;
    EXPECT_EQ(third.object(), a.object());
    EXPECT_EQ(state().tabs().selectedFileID(), tab);
    // Opening the site repeatedly must not pile up tabs for the home page.
    EXPECT_EQ(state().tabs().openFiles().size(), 1);
}

// Installing the site first puts its files on disk, so the home page can be removed before the
// tool runs. The call must still succeed and name the root: a missing home page is not a failure.
TEST_F(ViewToolsTest, aSampleSiteWithoutItsHomePageAnswersAnEmptySelection) {
    ASSERT_TRUE(installSampleSite());
    const QString site = sampleSiteURL()->toLocalFile();
    ASSERT_TRUE(QFile::remove(site + "/" + kSampleSiteHomePage));
    const ToolAnswer a = call("project.openSample");
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object(), QJsonObject({{"root", site}, {"selected", ""}}));
}
