/*
 * Drives the main window's content area and the welcome view as real widgets, and checks that they
 * follow the window's model. The usual path is to change the model (layout, status, session, a
 * palette request), let the event loop run where the effect comes in later, then read back panes,
 * texts and signals. Tests that need a window build it on the fixture's `state`, so a value set on
 * the model before the window exists is what the window starts with. Alerts are answered through
 * the fixture's `dialogs`, where an answer is the index of a button, so the order of the buttons
 * matters to these tests.
 */
#include "app/workspace/asset_placeholder.h"
#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/workspace/editor_pane_view.h"
#include "app/windows/main_window.h"
#include "app/welcome/welcome_view.h"
#include "app/common/window_fit.h"
#include "app/workspace/window_top_bar.h"
#include "editor/code_document.h"
#include "editor/undo_manager.h"
#include "palettes/palette_manager.h"
#include "publishing/server_session.h"
#include "state/project_lifecycle.h"
#include "support/window_test.h"
#include "transfer/connection_config.h"
#include "app/tree/sidebar_view.h"
#include "workspace/editor_layout.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Adds two helpers to WindowTest, which brings `state`, `window` and `dialogs`. The window is
// built on the shared `state`, so a test can change the model directly and watch the widgets.
class ContentViewTest : public WindowTest {
protected:
    // The returned view belongs to `window`, so the reference is good until `window` is replaced
    // or reset. Calling this a second time in a test would leave the first reference dangling.
    ContentView &show() {
        window = std::make_unique<MainWindow>(state);
        window->show();
        return *window->contentView();
    }
    // The names of the editor area's shown panes, in order.
    static QStringList shownPanes(const ContentView &view) {
        QStringList names;
        for (int i = 0; i < view.editorArea()->count(); ++i) {
            QWidget *pane = view.editorArea()->widget(i);
            // isVisibleTo asks whether the pane would show if the editor area did. isVisible would
            // also depend on the window itself being on screen, and a hidden window would make the
            // list empty.
            if (pane->isVisibleTo(view.editorArea())) names << pane->objectName();
        }
        return names;
    }
};

} // namespace

// Checks the idle state, then an opened folder on a narrow and on a wide window, then the
// combinations of layout settings in one table.
TEST_F(ContentViewTest, theWorkspaceFollowsTheModelAndItsLayout) {
    ContentView &view = show();
    EXPECT_EQ(view.workspaceContent(), view.welcomeView()) << "idle: the welcome view fills the workspace";
    EXPECT_EQ(view.topBar()->height(), 50);
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    // Checked without a wait: the welcome view has to give way within the openLocalFolder call,
    // before the listing arrives.
    ASSERT_NE(view.workspaceContent(), view.welcomeView());
    // The home page opens once the folder's listing has come in.
    ASSERT_TRUE(waitUntil([&] { return state->tabs().selectedFile().has_value(); }));
    EXPECT_EQ(view.sidebar()->objectName(), "SidebarView");
    // In a layout without a preview pane previewPane() is null and counts as 0 in the sum.
    EXPECT_LE(view.sidebar()->minimumWidth() + view.editorPane()->minimumWidth() +
                  (view.previewPane() ? view.previewPane()->minimumWidth() : 0),
              view.width()) << "on the narrow test screen the panes' minimums fit the window";
    // Once the window has stopped following its framing, a resize is the user's.
    ASSERT_TRUE(waitUntil([&] { return !TRVWindowFit::isSettling(window.get()); }, 30000));
    // 1400 leaves room beyond the 180 of the sidebar and the 380 of the editor, so the minimums
    // that gave way on the narrow screen must be back at their full values.
    window->resize(1400, 760);
    runPostedWork();
    EXPECT_EQ(view.sidebar()->minimumWidth(), 180) << "with room for all, the full minimums";
    EXPECT_EQ(view.editorPane()->minimumWidth(), 380);
    EXPECT_EQ(view.sidebar()->maximumWidth(), 340);

    // One combination of the three layout settings, with the panes expected from left to right or
    // top to bottom and the expected direction of the splitter.
    struct Case {
        TRVEditorLayout layout;
        TRVSplitOrientation orientation;
        bool previewOnTop;
        QStringList panes;
        Qt::Orientation split;
    };
    const QStringList editorThenPreview{"EditorPaneView", "PreviewPaneView"};
    // With one pane showing, orientation and previewOnTop must not count, so the code and preview
    // rows flip both and expect the same result. In the split rows the model's `vertical` goes
    // with Qt::Horizontal, because QSplitter names the direction in which its panes are lined up:
    // side by side is horizontal.
    const QList<Case> cases{
        {TRVEditorLayout::code, TRVSplitOrientation::vertical, false, {"EditorPaneView"}, Qt::Horizontal},
        {TRVEditorLayout::code, TRVSplitOrientation::horizontal, true, {"EditorPaneView"}, Qt::Horizontal},
        {TRVEditorLayout::preview, TRVSplitOrientation::vertical, false, {"PreviewPaneView"}, Qt::Horizontal},
        {TRVEditorLayout::preview, TRVSplitOrientation::horizontal, true, {"PreviewPaneView"}, Qt::Horizontal},
        {TRVEditorLayout::split, TRVSplitOrientation::vertical, false, editorThenPreview, Qt::Horizontal},
        // Side by side, the preview stays on the right whatever previewOnTop says.
        {TRVEditorLayout::split, TRVSplitOrientation::vertical, true, editorThenPreview, Qt::Horizontal},
        {TRVEditorLayout::split, TRVSplitOrientation::horizontal, false, editorThenPreview, Qt::Vertical},
        {TRVEditorLayout::split, TRVSplitOrientation::horizontal, true, {"PreviewPaneView", "EditorPaneView"},
         Qt::Vertical},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.layout) << "/" << int(c.orientation) << "/" << c.previewOnTop);
        // The window stays open across the rows, so each row starts from the layout the last one
        // left, and the view passes through mixed settings until the third setter. The checks
        // follow at once, so the view has to be up to date when the setters return.
        state->layout().setPreviewOnTop(c.previewOnTop);
        state->layout().setSplitOrientation(c.orientation);
        state->layout().setEditorLayout(c.layout);
        EXPECT_EQ(shownPanes(view), c.panes);
        EXPECT_EQ(view.editorArea()->orientation(), c.split);
        // The preview pane must be gone altogether in the code layout, not just hidden; the next
        // test relies on this too.
        EXPECT_EQ(view.previewPane() != nullptr, c.layout != TRVEditorLayout::code);
    }
}

// Changing the layout takes the editor pane out of the split and puts it back. The test types
// first, so that a rebuilt editor would show up as lost text or an empty undo stack.
TEST_F(ContentViewTest, typedTextAndItsUndoSurviveSplitCodeSplit) {
    // Set before show(), so the window starts out with both panes.
    state->layout().setEditorLayout(TRVEditorLayout::split);
    ContentView &view = show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
    CodeEditorView *editor = window->editor();
    editor->textView()->setFocus();
    // Typing at the very end makes the typed text a suffix, which is what the endsWith checks
    // below look for.
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), "typed");
    ASSERT_TRUE(state->tabs().selectedFile()->text.endsWith("typed"));
    // Fills both preview hooks by hand. Neither is awaited here; what counts is that they are
    // non-empty, so that the switch to the code layout has something to clear.
    state->previewEditFlush = []() -> QCoro::Task<> { co_return; };
    state->previewLiveDOM = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };

    state->layout().setEditorLayout(TRVEditorLayout::code);
    EXPECT_FALSE(state->previewEditFlush) << "no preview pane, no registrations";
    EXPECT_FALSE(state->previewLiveDOM);
    state->layout().setEditorLayout(TRVEditorLayout::split);
    // Compares pointers, since an equal-looking new editor would have lost its undo history,
    // cursor and focus.
    EXPECT_EQ(window->editor(), editor) << "the same editor, moved";
    EXPECT_EQ(view.editorPane()->parentWidget(), view.editorArea());
    EXPECT_TRUE(editor->activeDocument()->exactText().endsWith("typed"));
    ASSERT_TRUE(editor->activeUndoManager()->canUndo());
    // The undo has to reach the tab's text in the model as well as the editor, so the check reads
    // the tab and not the document.
    editor->activeUndoManager()->undo();
    EXPECT_FALSE(state->tabs().selectedFile()->text.endsWith("typed"));
}

// Follows requests made outside the view: those for a connection arrive as a signal, those for an
// insert sheet as flags on the view that last until the sheet closes.
TEST_F(ContentViewTest, newConnectionAndInsertNotificationsSetTheirFlags) {
    ContentView &view = show();
    QSignalSpy sheet(&view, &ContentView::connectionSheetRequested);
    state->session().requestConnectionSheet();
    EXPECT_EQ(sheet.count(), 0) << "no object and no folder: nothing";
    ConnectionConfig config;
    config.name = "Live";
    // A request that carries a connection goes through even with no folder open; the one above,
    // without either, was dropped.
    state->session().requestConnectionSheet(config);
    ASSERT_EQ(sheet.count(), 1);
    // takeFirst also removes the entry, so the counts further down start from 0 again and a 1
    // means one new signal.
    auto asked = sheet.takeFirst().at(0).value<std::optional<ConnectionConfig>>();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->name, "Live");

    state->lifecycle().openLocalFolder(url(makeProject("site")));
    state->session().requestConnectionSheet();
    ASSERT_EQ(sheet.count(), 1) << "with a folder: a new connection";
    // The signal's argument is an empty optional here, which is how a new connection is told from
    // an existing one such as "Live".
    EXPECT_FALSE(sheet.takeFirst().at(0).value<std::optional<ConnectionConfig>>());
    view.sidebarView()->newConnectionButton()->click();
    EXPECT_EQ(sheet.count(), 1) << "the sidebar's + asks through the same signal";
    // The palette manager is shared by the whole process, so a request names its window by that
    // window's AppState. A view must ignore requests that carry another one, as the `other`
    // requests below check.
    QObject *const thisWindow = state.get();
    TRVPaletteManager::shared().requestInsertTable(thisWindow);
    EXPECT_TRUE(view.isPresentingTableBuilder);
    ASSERT_TRUE(view.insertSheet());
    // The sheet is closed as a user's Cancel would do it. The flag has to follow the sheet, or it
    // would go on claiming that a table builder is open.
    view.insertSheet()->reject();
    EXPECT_FALSE(view.isPresentingTableBuilder) << "closing the sheet clears the flag";
    auto other = AppState::create();
    TRVPaletteManager::shared().requestInsertTable(other.get());
    EXPECT_FALSE(view.isPresentingTableBuilder) << "a request for another window";

    // The element travels with the request, and the view keeps it until the sheet closes; id and
    // snippet are compared to see that it arrived whole.
    TRVElement paragraph;
    paragraph.id = "paragraph";
    paragraph.tag = "p";
    paragraph.snippet = "<p></p>";
    TRVPaletteManager::shared().requestInsertElement(thisWindow, paragraph);
    ASSERT_TRUE(view.elementToInsert);
    EXPECT_EQ(view.elementToInsert->id, "paragraph");
    EXPECT_EQ(view.elementToInsert->snippet, "<p></p>");
    ASSERT_TRUE(view.insertSheet());
    view.insertSheet()->reject();
    EXPECT_FALSE(view.elementToInsert) << "closing the sheet clears the element";
    TRVPaletteManager::shared().requestInsertElement(other.get(), paragraph);
    EXPECT_FALSE(view.elementToInsert) << "a request for another window";
    EXPECT_FALSE(view.insertSheet()) << "a request for another window";
}

// The recovery pair names the message it belongs to. The folder button may appear when that
// message equals the error shown; a pair left from another error gets a plain OK.
TEST_F(ContentViewTest, theErrorAlertOffersTheFolderOnlyForItsOwnMessage) {
    show();
    struct Case {
        QString error;
        QString recoveryMessage;
        QStringList buttons;
    };
    const QList<Case> cases{
        {"The folder is gone.", "The folder is gone.", {"Open Local Folder…", "Cancel"}},
        {"Another failure.", "The folder is gone.", {"OK"}},
    };
    for (const Case &c : cases) {
        // Emptied for each row, so that waiting for a size of 1 means this row's alert and not the
        // last one's.
        dialogs->alerts.clear();
        dialogs->alertAnswers = {1};
        state->status().setErrorMessage(c.error);
        // The pair is set after the message, so the alert has to be put together after both calls:
        // one built inside setErrorMessage would miss the folder button of the first row.
        state->status().setErrorRecoveryPair(TRVErrorRecoveryPair{c.recoveryMessage, TRVErrorRecovery::chooseProjectFolder});
        ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 1; }));
        EXPECT_EQ(dialogs->alerts.first().message, "Error");
        EXPECT_EQ(dialogs->alerts.first().informativeText, c.error);
        QStringList titles;
        for (const TRVAlertButton &b : dialogs->alerts.first().buttons) titles << b.title;
        EXPECT_EQ(titles, c.buttons);
        EXPECT_FALSE(state->status().errorMessage()) << "closing it clears the error";
        EXPECT_FALSE(state->status().errorRecoveryPair());
    }
}

// Answers the same alert twice, first with its second button and then with its first. Both fields
// must be empty after the cancel, or the old site would still be there for the next result.
TEST_F(ContentViewTest, cancelOnCheckOnlineClearsBothFields) {
    show();
    QString opened;
    window->contentView()->openProjectConfiguration = [&](const QString &site) { opened = site; };
    dialogs->alertAnswers = {1};
    // The site is set before the result, so it is already in place when the result text arrives.
    state->status().setCheckOnlineMissingBaseURLSite(QString("SITE-KEY"));
    state->status().setCheckOnlineResult(QString("Set the base address first."));
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 1; }));
    EXPECT_EQ(dialogs->alerts.first().message, "Check Online");
    EXPECT_EQ(dialogs->alerts.first().buttons.first().title, "Open Project Configuration");
    EXPECT_FALSE(state->status().checkOnlineResult());
    EXPECT_FALSE(state->status().checkOnlineMissingBaseURLSite());
    EXPECT_TRUE(opened.isEmpty());

    // Answer 0 is the button that opens the configuration. The alert list is not emptied in
    // between, so the second alert makes the size 2.
    dialogs->alertAnswers = {0};
    state->status().setCheckOnlineMissingBaseURLSite(QString("SITE-KEY"));
    state->status().setCheckOnlineResult(QString("Set the base address first."));
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 2; }));
    EXPECT_EQ(opened, "SITE-KEY");
}

// The counts cover no project at all, exactly the limit, and one more than the limit.
TEST_F(ContentViewTest, theWelcomeViewListsTheFirstSixLinkedProjects) {
    for (int count : {0, 6, 7}) {
        SCOPED_TRACE(count);
        // Starts each count with an empty project list. Without this the lists would add up, and
        // the round for 7 would hold 13 projects.
        resetProcessStores();
        state = AppState::create();
        for (int i = 0; i < count; ++i) state->projects().add(url(makeFolder(QString("p%1-%2").arg(count).arg(i))));
        TRVWelcomeView view(*state);
        view.resize(900, 700);
        EXPECT_EQ(view.openFolderButton()->text(), "Open Local Folder…");
        EXPECT_EQ(view.showsRecentCaption(), count > 0);
        const QList<QPushButton *> rows = view.recentButtons();
        // For 7 projects this is min(7, 6) = 6 rows. The loop below compares the tooltips in list
        // order, so the seventh project is the one left out.
        ASSERT_EQ(rows.size(), std::min(count, 6));
        for (int i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i]->toolTip(), state->projects().projects()[i].path);
    }
}

TEST_F(ContentViewTest, aLongProjectNameIsShortenedInTheMiddleWithTheFullPathAsTooltip) {
    const QString name = "a-very-long-project-name-that-goes-on-and-on-and-on-well-past-the-row-end-of-the-list";
    const QString folder = makeFolder(name);
    state->projects().add(url(folder));
    TRVWelcomeView view(*state);
    view.resize(900, 700);
    view.show();
    QPushButton *row = view.recentButtons().first();
    // The text is shortened to the row's width, which is settled after the view has been laid out.
    // So the test waits for a real width first, and then for the text to change.
    ASSERT_TRUE(waitUntil([&] { return row->width() > 100; }));
    ASSERT_TRUE(waitUntil([&] { return row->text() != name; }));
    // U+2026 is the single ellipsis character, not three dots. With the start and the end of the
    // name both kept, the cut must lie in the middle.
    EXPECT_TRUE(row->text().contains(QChar(0x2026)));
    EXPECT_TRUE(row->text().startsWith("a-very")) << row->text().toStdString();
    EXPECT_TRUE(row->text().endsWith("list")) << row->text().toStdString();
    EXPECT_EQ(row->toolTip(), folder);
}

TEST_F(ContentViewTest, aShortProjectNameIsShownWhole) {
    state->projects().add(url(makeFolder("alpha-site")));
    TRVWelcomeView view(*state);
    view.resize(900, 700);
    view.show();
    QPushButton *row = view.recentButtons().first();
    ASSERT_TRUE(waitUntil([&] { return row->width() > 100; }));
    // A short name brings no change to wait for, so the pending work is run first to give a wrong
    // shortening the chance to happen.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(row->text(), "alpha-site");
}

TEST_F(ContentViewTest, thePlaceholderDescribesATabThatIsNotText) {
    AssetPlaceholder placeholder;
    placeholder.resize(400, 300);
    OpenFile image;
    image.name = "logo.png";
    image.kind = TRVFileKind::image;
    // Sizes count 1000 bytes to a KB: 24000 gives "24 KB", while steps of 1024 would give about
    // 23.
    image.byteSize = 24000;
    placeholder.setFile(image);
    EXPECT_EQ(placeholder.nameText(), "logo.png");
    EXPECT_EQ(placeholder.descriptionText(), "PNG image · 24 KB");
    OpenFile binary;
    binary.name = "blob";
    binary.kind = TRVFileKind::binary;
    // The same placeholder is used again, so the image's type and size must not linger in the text
    // of the second file.
    placeholder.setFile(binary);
    EXPECT_EQ(placeholder.descriptionText(), "File — no preview available");
}

// Takes the window down to its own minimum width and checks by geometry that the controls at its
// right-hand side are not pushed out of it.
TEST_F(ContentViewTest, onANarrowScreenPublishAndThePreviewStayInsideTheWindow) {
    state->layout().setEditorLayout(TRVEditorLayout::split);
    window = std::make_unique<MainWindow>(state);
    window->show();
    state->lifecycle().openLocalFolder(url(makeProject("site")));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
    // The test screen (800 wide) is narrower than the window's wanted minimum,
    // as a 1600-wide display at scale 2 is: the window gets as narrow as it may.
    ASSERT_LT(window->minimumWidth(), 1100) << "the minimum gave way to the screen";
    window->resize(window->minimumWidth(), 700);
    runPostedWork();
    ContentView &view = *window->contentView();
    const QRect inside = window->rect();
    // Widget positions are relative to their parent, so they are mapped to the window's
    // coordinates before being compared with the window's rectangle.
    auto rectIn = [&](QWidget *widget) { return QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size()); };
    // topBar() may be the bar itself or a widget that holds it; both are accepted.
    auto *bar = qobject_cast<WindowTopBar *>(view.topBar());
    if (!bar) bar = view.topBar()->findChild<WindowTopBar *>();
    ASSERT_NE(bar, nullptr);
    QWidget *publish = bar->publishButton();
    ASSERT_NE(publish, nullptr);
    // Publish shows in the bar, or in the bar's overflow menu with its button inside the window.
    auto *overflow = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
    if (publish->isVisible())
        EXPECT_TRUE(inside.contains(rectIn(publish))) << "Publish is reachable";
    else
        EXPECT_TRUE(overflow && overflow->isVisible() && inside.contains(rectIn(overflow))) << "Publish is reachable";
    ASSERT_NE(view.previewPane(), nullptr);
    EXPECT_TRUE(inside.contains(rectIn(view.previewPane()))) << "the preview is whole";
    // A sliver of a pane would also lie inside the window, so its width is checked as well.
    EXPECT_GT(view.previewPane()->width(), 100);
}
