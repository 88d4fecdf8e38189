/*
 * Drives a real sidebar with synthetic clicks, keys and pointer events, and checks the selection,
 * tabs, dialogs, tooltips and pixels that follow. A typical test writes files to disk or into an
 * in-memory server, opens the project, calls show, acts on a row by its path, and then settles or
 * waits for the result. show has to come before any helper that goes through the view. The
 * window's state belongs to the fixture, but the transfer registry, the image preview window and
 * Qt's tooltip are shared by the whole process, so what one test leaves in them can be seen by the
 * next.
 */
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "sidebar/sidebar_fixture.h"
#include "support/test_paths.h"

#include "app/palettes/image_preview_window.h"
#include "app/common/theme.h"
#include "preview/preview_server.h"
#include "state/outside_changes.h"
#include "transfer/connection_config.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QTcpServer>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

namespace {

// Searches labels at any depth. isVisible is also false when a parent is hidden, so a text inside
// a hidden section doesn't count as shown.
bool hasVisibleText(const SidebarView &view, const QString &text) {
    for (const QLabel *label : view.findChildren<QLabel *>())
        if (label->text() == text && label->isVisible()) return true;
    return false;
}

// The text must match to the letter, the ellipsis included. Gives the first match, or null when
// there is none, so a caller that triggers the result needs the entry to exist.
QAction *actionNamed(const QMenu *menu, const QString &text) {
    for (QAction *action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

// Each tree has its own delegate lookup here, since fades and tooltips are asked of the delegate
// that paints that side. The cast gives null for a delegate of another type.
const FileRowDelegate *delegateOf(const SidebarView &view, bool isLocal) {
    return qobject_cast<const FileRowDelegate *>(view.treeView(isLocal)->itemDelegate());
}

} // namespace

// ---- Clicks ----

TEST_F(SidebarTest, aPlainClickOnAServerFileSelectsItAndReturnOpensItOnlyWhileConnected) {
    auto server = attachServer("/www");
    server->addFile("/www/page.html", "<p>server</p>");
    openProject();
    // Connecting before show works because settle stops early while there is no view. The sidebar
    // is then built over a server tree that is already listed.
    connectServer(server, "/www");
    show();
    // Forgets the calls made while connecting and listing, so that the download check below sees
    // only what the click caused.
    server->calls.clear();

    click(false, "/www/page.html");
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{"/www/page.html"});
    EXPECT_FALSE(state->selection().treeSelectionIsLocal());
    EXPECT_TRUE(view->isTreeFocused());
    EXPECT_TRUE(tabPaths().isEmpty()) << "a click downloads nothing";
    EXPECT_FALSE(server->calls.join(' ').contains("download"));

    // The state is set by hand and no connection is made. The row stays selected throughout, so
    // the connection state is the only thing that differs between the two Return presses.
    state->session().setConnectionState(ConnectionState::connecting());
    key(Qt::Key_Return);
    EXPECT_TRUE(tabPaths().isEmpty()) << "Return while connecting does nothing";

    state->session().setConnectionState(ConnectionState::connected());
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{"/www/page.html"}; }));
    // The text matches what the server holds, which shows that Return fetched the file and didn't
    // just open an empty tab.
    EXPECT_EQ(state->tabs().selectedFile()->text, "<p>server</p>");
}

TEST_F(SidebarTest, modifierClicksChangeOnlyTheSelection) {
    for (const char *name : {"a.html", "b.html", "c.html"}) writeFile(local(name), "x");
    openProject();
    show();
    // A plain click selects a.html and opens it. This gives the modifier clicks a selection to
    // change and a single tab that must stay alone.
    click(true, local("a.html"));
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("a.html")}; }));

    // Ctrl adds to the selection: {a} becomes {a, c}, and the click below with both modifiers
    // makes it {a, b, c}.
    click(true, local("c.html"), Qt::ControlModifier);
    EXPECT_EQ(state->selection().treeSelectionPaths(), (QSet<QString>{local("a.html"), local("c.html")}));
    click(true, local("b.html"), Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(state->selection().treeSelectionPaths(),
              (QSet<QString>{local("a.html"), local("b.html"), local("c.html")}))
        << "Ctrl wins over Shift: b is toggled in";
    // Only a non-empty selection is asked for after the Shift click. Which rows the range covers
    // isn't pinned down here.
    click(true, local("a.html"), Qt::ShiftModifier);
    EXPECT_FALSE(state->selection().treeSelectionPaths().isEmpty());
    // Gives a tab opened by mistake the chance to appear. Without this the check below could pass
    // merely because the opening was still queued.
    runPostedWork();
    EXPECT_EQ(tabPaths(), QStringList{local("a.html")}) << "no tab opened by a modifier click";
}

TEST_F(SidebarTest, aPlainClickReplacesAnUnchangedTabWhileAltAndMiddleClicksOpenMoreTabs) {
    for (const char *name : {"a.html", "b.html", "c.html", "d.html"}) writeFile(local(name), "x");
    openProject();
    show();
    click(true, local("a.html"));
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("a.html")}; }));
    // The tab of a.html has no edits, so b.html takes its place. The tabs go from [a] to [b], then
    // to [b, c] with Alt, and the middle click adds d at the end.
    click(true, local("b.html"));
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("b.html")}; }));
    click(true, local("c.html"), Qt::AltModifier);
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList({local("b.html"), local("c.html")}); }));
    click(true, local("d.html"), {}, Qt::MiddleButton);
    ASSERT_TRUE(waitUntil([&] { return tabPaths().size() == 3; }));
    EXPECT_EQ(tabPaths().last(), local("d.html"));
}

TEST_F(SidebarTest, aClickOnAServerFolderOpensAndListsItAndASecondClickClosesIt) {
    auto server = attachServer("/www");
    server->addFile("/www/img/logo.svg", "<svg/>");
    openProject();
    connectServer(server, "/www");
    show();
    click(false, "/www/img");
    // Waits for the child's row and not just for the folder to be expanded, because the row also
    // needs the server's listing to arrive.
    ASSERT_TRUE(waitUntil([&] { return view->rowModel(false)->rowOfPath("/www/img/logo.svg") >= 0; }));
    EXPECT_TRUE(state->trees().expanded().contains("/www/img"));
    click(false, "/www/img");
    // Closing is waited for as well, so the test doesn't depend on the click changing the expanded
    // set at once.
    ASSERT_TRUE(waitUntil([&] { return !state->trees().expanded().contains("/www/img"); }));
}

// ---- Keys ----

TEST_F(SidebarTest, arrowKeysWalkTheTreeOpeningLocalFilesAndStepIntoFolders) {
    writeFile(local("css/site.css"), "body {}");
    writeFile(local("page.html"), "<p>page</p>");
    openProject();
    show();
    // Nothing is selected yet, so the first Down has no row to start from and takes the top one.
    // The folder css is listed above page.html, which makes it the first row.
    view->scrollArea()->setFocus();

    key(Qt::Key_Down);
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{local("css")}) << "the first row";
    EXPECT_TRUE(tabPaths().isEmpty()) << "a folder is only selected";
    key(Qt::Key_Down);
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("page.html")}; })) << "a local file opens";

    // Steps back from page.html to css. The first Right then expands the closed folder, and only a
    // second one, with the children listed, moves the selection inside.
    key(Qt::Key_Up);
    key(Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return state->trees().expanded().contains(local("css")); }));
    key(Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] {
        return state->selection().treeSelectionPaths() == QSet<QString>{local("css/site.css")};
    })) << "the second Right steps into the folder";
    // Left on a file goes to the folder that holds it. The folder itself stays selected and isn't
    // closed by this one press.
    key(Qt::Key_Left);
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{local("css")});
}

TEST_F(SidebarTest, returnOnAServerFileOpensTextButNeverARasterImage) {
    auto server = attachServer("/www");
    // The upper-case ending checks that the kind of file is told without regard to case. An image
    // in SVG is text, so the other file does open.
    server->addFile("/www/photo.JPG", "jpeg");
    server->addFile("/www/logo.svg", "<svg/>");
    openProject();
    connectServer(server, "/www");
    show();
    click(false, "/www/photo.JPG");
    key(Qt::Key_Return);
    // A refusal leaves nothing to wait for, so the queued work is run before the tabs are checked
    // to be empty.
    runPostedWork();
    EXPECT_TRUE(tabPaths().isEmpty());
    click(false, "/www/logo.svg");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{"/www/logo.svg"}; }));
}

TEST_F(SidebarTest, deleteAndBackspaceAskOnceThenTrashTheSelectedFiles) {
    // Both keys run in the same window, one round each. The first round trashes the three files,
    // and the second writes them again under the same names.
    for (const int deleteKey : {int(Qt::Key_Delete), int(Qt::Key_Backspace)}) {
        SCOPED_TRACE(deleteKey);
        const QStringList names{"one.txt", "two.txt", "three.txt"};
        for (const QString &name : names) writeFile(local(name), "x");
        // The view is null only in the first round. Calling show again would make a second
        // sidebar, and TearDown deletes just the last parent.
        if (!view) {
            openProject();
            show();
        }
        // The files were written straight to disk, so the folder has to be listed again. Otherwise
        // the second round would find no rows to click.
        state->outsideChanges().refreshLocalListings({project});
        settle();
        // Alerts pile up in the list, so it is emptied for each round and the count of one below
        // holds for this key alone.
        dialogs->alerts.clear();
        // Answers the single question with choice 0, the one that lets the deletion go ahead, as
        // the vanished files show.
        dialogs->alertAnswers = {0};
        // Ctrl clicks gather the three files without opening any of them, so no tab is involved in
        // the deletion.
        click(true, local("one.txt"), Qt::ControlModifier);
        click(true, local("two.txt"), Qt::ControlModifier);
        click(true, local("three.txt"), Qt::ControlModifier);
        ASSERT_EQ(state->selection().treeSelectionPaths().size(), 3);
        key(deleteKey);
        // The files leave the disk some time after the key, so the wait ends only when none of the
        // three exists any more.
        ASSERT_TRUE(waitUntil([&] {
            return std::none_of(names.begin(), names.end(), [&](const QString &n) { return QFileInfo::exists(local(n)); });
        }));
        ASSERT_EQ(dialogs->alerts.size(), 1);
        EXPECT_EQ(dialogs->alerts.first().message, "Move 3 items to the Trash?");
    }
}

TEST_F(SidebarTest, deleteOnANonEmptyServerFolderShowsTheReasonAndAsksNothing) {
    auto server = attachServer("/www");
    server->addFile("/www/dir/x.txt", "x");
    openProject();
    connectServer(server, "/www");
    show();
    // A plain click would also expand the folder and list it. With Ctrl it is only selected, so
    // the key acts on a folder whose contents haven't been shown.
    click(false, "/www/dir", Qt::ControlModifier);
    key(Qt::Key_Delete);
    EXPECT_EQ(state->status().statusMessage(),
              "Only empty folders can be deleted from the server: expand the folder and delete its contents first.");
    // The refusal comes before any question: the reason stands in the status, no alert was raised,
    // and the file inside is still on the server.
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    EXPECT_TRUE(server->hasFile("/www/dir/x.txt"));
}

TEST_F(SidebarTest, deleteWithNothingCurrentIsIgnoredAndReachesTheParent) {
    writeFile(local("a.txt"), "x");
    openProject();
    show();
    view->scrollArea()->setFocus();
    key(Qt::Key_Delete);
    // Qt passes a key that a widget ignores on to its parent, where KeyRecorder notes it. A key
    // the sidebar handles never gets that far, so after Down the list still holds only Delete.
    EXPECT_EQ(parent->keys, QList<int>{Qt::Key_Delete});
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    key(Qt::Key_Down);
    EXPECT_EQ(parent->keys, QList<int>{Qt::Key_Delete}) << "a handled key stops in the sidebar";
}

// ---- Pixels ----

TEST_F(SidebarTest, aSelectedRowIsFilledGreenFromX8WithWhiteText) {
    writeFile(local("a.html"), "x");
    openProject();
    show();
    click(true, local("a.html"));
    const QImage row = rowImage(true, local("a.html"));
    const int middle = row.height() / 2;
    // The fill has begun at x = 8 but not at x = 6, which leaves a margin on the left. On the
    // right it still covers the ninth pixel from the end, for example x = 251 in a row 260 wide.
    EXPECT_EQ(row.pixelColor(8, middle).rgb(), TRVTheme::green().rgb());
    EXPECT_NE(row.pixelColor(6, middle).rgb(), TRVTheme::green().rgb());
    EXPECT_EQ(row.pixelColor(row.width() - 9, middle).rgb(), TRVTheme::green().rgb());
    // Counting starts at 14 + 46 = 60, well past the left edge of the content, so that the white
    // found there belongs to the name.
    EXPECT_GT(countColor(row, Qt::white, FileRowDelegate::contentLeft(0) + 46), 10) << "white name";
    // The small tolerance of 8 keeps blended edge pixels of the white text from being taken for
    // the grey ink.
    EXPECT_EQ(countColor(row, TRVTheme::inkSecondary(), 0, -1, 8), 0) << "no file ink on a selected row";
}

TEST_F(SidebarTest, rowContentStartsAt14Plus16PerLevelAndThePendingDotShowsOnlyWhileConnected) {
    writeFile(local("a/b/c/deep.html"), "x");
    writeFile(local("top.html"), "x");
    auto server = attachServer("/www");
    openProject();
    attach(*state, server, project, "/www");
    // The folders are marked as expanded before their contents are loaded. Both are needed for the
    // deep row to exist: its listing, and every folder above it open.
    state->trees().setExpanded({project, local("a"), local("a/b"), local("a/b/c")});
    runTask(state->trees().loadLocalFolders({local("a"), local("a/b"), local("a/b/c")}));
    // Only the deep file gets a state. top.html has none, so it counts as still being checked and
    // shows the pending dot.
    state->badges().setSyncStates({{local("a/b/c/deep.html"), TRVSyncState::localNewer}});
    show();

    const QColor orange = TRVTheme::badgeOrange();
    const QImage deep = rowImage(true, local("a/b/c/deep.html"));
    // Three levels down the content starts at 14 + 3 × 16 = 62, which is where the badge slot
    // begins.
    EXPECT_EQ(FileRowDelegate::contentLeft(3), 62);
    // The end of a column range is left out, so this covers x = 0 to 61 and the next check x = 62
    // to 73, the 12 pixels of the slot.
    EXPECT_EQ(countTinted(deep, orange, 0, 62), 0) << "nothing of the badge left of x = 62";
    EXPECT_GT(countTinted(deep, orange, 62, 62 + 12), 0) << "the badge in its slot at x = 62";

    const QColor grey = TRVTheme::badgeGrey();
    // At the top level the same slot covers x = 14 to 25. The tolerance is narrow because other
    // greys are drawn in a row too.
    EXPECT_GT(countColor(rowImage(true, local("top.html")), grey, 14, 26, 6), 0) << "pending dot while connected";
    state->session().setConnectionState(ConnectionState::disconnected());
    settle();
    // The dot fades out over the frames drawn.
    ASSERT_TRUE(waitUntil([&] {
        // Called for its painting and not for its picture: a fade moves on only as the row is
        // drawn, so waiting without this would never end.
        rowImage(true, local("top.html"));
        return !delegateOf(*view, true)->isFading();
    }, 10000));
    EXPECT_EQ(countColor(rowImage(true, local("top.html")), grey, 14, 26, 6), 0) << "no dot when not connected";
}

TEST_F(SidebarTest, theFilterIconIsGreenWhileAFilterIsSet) {
    openProject();
    show();
    const QColor green = TRVTheme::green();
    EXPECT_EQ(countTinted(view->filterButton()->grab().toImage(), green), 0);
    // The icon is compared in three states, none, images and all, so that a colour that stayed on
    // after the filter was cleared would be caught.
    state->trees().setLocalFilter(TRVLocalFileFilter::images);
    settle();
    EXPECT_GT(countTinted(view->filterButton()->grab().toImage(), green), 0);
    state->trees().setLocalFilter(TRVLocalFileFilter::all);
    settle();
    EXPECT_EQ(countTinted(view->filterButton()->grab().toImage(), green), 0);
}

// ---- Badges ----

TEST(FileRowBadgeTable, everySyncStateOfAFileAndAFolder) {
    // One row for each pair of state and kind. A badge of nullopt means that nothing is drawn in
    // the slot.
    struct Case {
        TRVSyncState state;
        bool isFolder;
        std::optional<FileRowBadge> badge;
    };
    // Arrows up are orange and ask for an upload, arrows down are blue and ask for a download. The
    // symbol and the colour go together in every row that uses them.
    const QString up = "arrow.up.circle.fill", down = "arrow.down.circle.fill";
    const QColor orange = TRVTheme::badgeOrange(), blue = TRVTheme::badgeBlue();
    // A file can't be mixed, so that pair has no badge, while a folder gets one. A folder uses the
    // same words for newer and for unpublished local files, as both need an upload.
    const QList<Case> cases{
        {TRVSyncState::inSync, false, std::nullopt},
        {TRVSyncState::inSync, true, std::nullopt},
        {TRVSyncState::localNewer, false, FileRowBadge{up, orange, "Local file is newer — upload to update the server"}},
        {TRVSyncState::localNewer, true, FileRowBadge{up, orange, "Contains local changes — upload to update the server"}},
        {TRVSyncState::remoteNewer, false,
         FileRowBadge{down, blue, "A newer version is on the server — download to update your copy"}},
        {TRVSyncState::remoteNewer, true,
         FileRowBadge{down, blue, "Contains files with a newer version on the server — download to update"}},
        {TRVSyncState::localOnly, false, FileRowBadge{up, orange, "Not on the server yet — upload to publish it"}},
        {TRVSyncState::localOnly, true, FileRowBadge{up, orange, "Contains local changes — upload to update the server"}},
        {TRVSyncState::remoteOnly, false, FileRowBadge{down, blue, "Only on the server — download to get a local copy"}},
        {TRVSyncState::remoteOnly, true,
         FileRowBadge{down, blue, "Only on the server — download to get a local copy of the folder"}},
        {TRVSyncState::mixed, false, std::nullopt},
        {TRVSyncState::mixed, true,
         FileRowBadge{"circle.lefthalf.filled", TRVTheme::badgePurple(),
                      "Not fully in sync — its contents are in different states; open the folder to see which"}},
        {TRVSyncState::unknown, false, FileRowBadge{"trv.sync.pending", TRVTheme::badgeGrey(), "Checking sync status…"}},
        {TRVSyncState::unknown, true,
         FileRowBadge{"trv.sync.pending", TRVTheme::badgeGrey(), "Checking sync status of the folder contents…"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(syncStateName(c.state) + std::string(c.isFolder ? " folder" : " file"));
        EXPECT_EQ(fileRowBadge(c.isFolder, c.state, true), c.badge);
        // Only the pending dot depends on the connection. A file of unknown state gives the grey
        // dot when connected and nothing otherwise, while localNewer gives the same orange badge
        // both times.
        const bool needsConnection = c.state == TRVSyncState::unknown;
        EXPECT_EQ(fileRowBadge(c.isFolder, c.state, false), needsConnection ? std::nullopt : c.badge);
    }
}

TEST_F(SidebarTest, aPullableServerRowSaysClickToPullAndTheSpinnerWinsWhileItTransfers) {
    auto server = attachServer("/www");
    server->addFile("/www/new.html", "<p>new</p>");
    openProject();
    connectServer(server, "/www");
    state->badges().setRemoteSyncStates({{"/www/new.html", TRVSyncState::remoteOnly}});
    show();
    // Takes a copy of the row, so the tooltip calls below go on describing the same file even if
    // the model's rows change.
    const TreeRow row = view->rowModel(false)->treeRow(view->rowModel(false)->rowOfPath("/www/new.html"));
    const QRect rect = rowRect(false, "/www/new.html");
    // The tooltip depends on where the pointer is, so the point is worked out from the row's
    // rectangle and its depth, as the delegate places the badge.
    const QPoint badge = FileRowDelegate::badgeRect(rect, row.depth).center();
    EXPECT_EQ(delegateOf(*view, false)->toolTip(row, rect, badge),
              "Only on the server — download to get a local copy. Click to pull.");

    // Only an entry in the registry: nothing is transferred. The row finds it by its path, and
    // both the facts and the tooltip follow at once, without a repaint or a settle in between.
    TRVTransfer transfer = TRVTransfer::started("new.html", "/www/new.html", TRVTransfer::Direction::download);
    TRVTransferRegistry::shared().begin(transfer);
    EXPECT_TRUE(view->rowFacts(row, false).isTransferRunning);
    EXPECT_EQ(delegateOf(*view, false)->toolTip(row, rect, badge), "Syncing…");
    TRVTransferRegistry::shared().markDone(transfer.id);
    // Marking the transfer done brings the first tooltip back, since the sync state itself was
    // never changed.
    EXPECT_EQ(delegateOf(*view, false)->toolTip(row, rect, badge),
              "Only on the server — download to get a local copy. Click to pull.");

    // The click lands on the badge and not on the middle of the row, so it downloads the file into
    // the project and opens no tab.
    QTest::mouseClick(tree(false)->viewport(), Qt::LeftButton, {}, badge);
    ASSERT_TRUE(waitUntil([&] { return readFile(local("new.html")) == "<p>new</p>"; })) << "the badge pulls";
    EXPECT_TRUE(tabPaths().isEmpty());
}

// ---- Sections ----

TEST_F(SidebarTest, theHeaderAndTheSectionTitlesNameTheProjectAndTheServerFolder) {
    auto server = attachServer("/public_html");
    openProject();
    connectServer(server, "/public_html");
    show();
    const QString full = QFileInfo(project).absoluteFilePath();
    EXPECT_TRUE(view->projectHeader()->isVisible());
    EXPECT_EQ(view->projectHeader()->toolTip(), full);
    EXPECT_EQ(view->projectHeader()->accessibleName(), "site, " + full);
    // The project's folder is named site and is shown in capitals, while the server's path keeps
    // its case, which matters in a path.
    EXPECT_EQ(view->localHeader()->title(), "LOCAL — SITE");
    EXPECT_EQ(view->serverHeader()->title(), "FILES — /public_html");
    EXPECT_TRUE(hasVisibleText(*view, "This folder is empty — create or drag files here"));
    EXPECT_FALSE(view->openFolderButton()->isVisible());
}

TEST_F(SidebarTest, withoutAProjectOnlyTheOpenFolderButtonShows) {
    show();
    EXPECT_TRUE(view->openFolderButton()->isVisible());
    EXPECT_FALSE(view->projectHeader()->isVisible());
    EXPECT_FALSE(view->connectionsHeader()->isVisible());
    EXPECT_FALSE(view->localHeader()->isVisible());
    // Without a project the menu offers a single action, with nothing about new files or the file
    // manager.
    QMenu *menu = view->makeBackgroundMenu(view);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), "Open Local Folder…");

    // Only the active connection is set, and no project is opened. The section appears for that
    // one row, but a new connection stays disabled because it would have no project to belong to.
    state->session().setActiveConnection(connection("/www"));
    settle();
    EXPECT_TRUE(view->connectionsHeader()->isVisible()) << "the active connection alone";
    EXPECT_EQ(view->connectionRows().size(), 1);
    EXPECT_FALSE(view->newConnectionButton()->isEnabled());
    EXPECT_EQ(view->newConnectionButton()->toolTip(), "Open a project folder first: a connection belongs to a project.");
    EXPECT_FALSE(view->projectHeader()->isVisible());
}

TEST_F(SidebarTest, theBackgroundMenuReportsAProjectFolderThatIsGone) {
    openProject();
    show();
    QMenu *menu = view->makeBackgroundMenu(view);
    QStringList titles;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"New File…", "New Folder…", "Open Project Folder", "Show in File Manager"}));
    // The menu was built while the folder existed, and the folder is removed afterwards. The error
    // therefore has to come from a check made when the action runs.
    ASSERT_TRUE(QDir(project).removeRecursively());
    actionNamed(menu, "Open Project Folder")->trigger();
    EXPECT_EQ(state->status().errorMessage(), "The project folder no longer exists.");
}

TEST_F(SidebarTest, thePortLabelFollowsThePreviewServer_andLeavesTheProjectsTitleWhole) {
    // Replaces the fixture's folder before anything is opened, so that the title is longer and has
    // to share its line with the port.
    project = makeFolder("mysite");
    openProject();
    show();
    EXPECT_FALSE(view->portLabel()->isVisible());
    // Listening without naming a port lets the system pick a free one. The probe is closed again
    // so that the preview server can take that port.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 wanted = probe.serverPort();
    probe.close();
    runTask(state->previewServer().start(QUrl::fromLocalFile(project), wanted));
    settle();
    // The label is compared with the port the server reports and not with the one asked for, so
    // the test also holds if the two differ.
    const auto port = state->previewServer().activePort();
    ASSERT_TRUE(port);
    EXPECT_TRUE(view->portLabel()->isVisible());
    EXPECT_EQ(view->portLabel()->text(), QString(":%1").arg(*port));
    EXPECT_EQ(view->portLabel()->toolTip(), QString("Local server running at http://127.0.0.1:%1").arg(*port));
    parent->resize(216, 700); // the sidebar's width in a new window
    settle();
    EXPECT_EQ(view->localHeader()->shownTitle(), "LOCAL — MYSITE") << "the port doesn't squeeze the title";
    // The label's corner is mapped into the sidebar's coordinates first, since its own position is
    // relative to its direct parent.
    const QRect shown(view->portLabel()->mapTo(view, QPoint(0, 0)), view->portLabel()->size());
    EXPECT_TRUE(view->rect().contains(shown)) << "the port shows whole";
    // Serving another linked project, the window's server is not this project's.
    const QString other = makeFolder("other");
    // The server still runs and has a port, but it serves another folder. The label has to compare
    // the folders and can't go by the port alone.
    runTask(state->previewServer().start(QUrl::fromLocalFile(other), wanted));
    settle();
    ASSERT_TRUE(state->previewServer().activePort());
    EXPECT_FALSE(view->portLabel()->isVisible());
    // The same folder written with a slash at the end still counts as this project, so the paths
    // can't be compared as plain text.
    runTask(state->previewServer().start(QUrl::fromLocalFile(project + "/"), wanted));
    settle();
    EXPECT_TRUE(view->portLabel()->isVisible());
    state->previewServer().stop();
    settle();
    EXPECT_FALSE(view->portLabel()->isVisible());
}

// ---- Connections ----

TEST_F(SidebarTest, theConnectionsSectionListsConnectsAndManagesConnections) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING"); // the saved passwords
    openProject();
    show();
    EXPECT_TRUE(hasVisibleText(*view, "No connections for this project"));
    EXPECT_TRUE(view->newConnectionButton()->isEnabled());
    EXPECT_EQ(view->newConnectionButton()->toolTip(), "New connection");

    // Counts the clients made. Each connection attempt asks the factory for one, so the count
    // shows whether a click started connecting, and the fake client keeps the test off the
    // network.
    int made = 0;
    state->session().transferClientFactory = [&](TransferProtocol) {
        ++made;
        auto client = std::make_shared<FakeTransferClient>();
        client->addFolder("/www");
        return client;
    };
    ConnectionConfig active = connection("/www");
    active.name = "Active";
    ConnectionConfig other = connection("/www");
    other.name = "Other";
    state->connections().add(active);
    state->connections().add(other);
    // Both connections get a saved password under their own id, so that connecting can go on
    // without asking for one.
    runTask(state->connections().setPassword("secret", active.id));
    runTask(state->connections().setPassword("secret", other.id));
    state->session().setActiveConnection(active);
    state->session().setConnectionState(ConnectionState::connected());
    settle();
    ASSERT_EQ(view->connectionRows().size(), 2);
    EXPECT_FALSE(hasVisibleText(*view, "No connections for this project"));
    // The order of the rows isn't taken for granted: the active one is found by its id among the
    // two.
    ConnectionRow *activeRow = view->connectionRows()[0]->connection().id == active.id ? view->connectionRows()[0]
                                                                                       : view->connectionRows()[1];
    EXPECT_TRUE(activeRow->isActive());
    QTest::mouseClick(activeRow, Qt::LeftButton);
    runPostedWork();
    EXPECT_EQ(made, 0) << "a click on the connected active row does nothing";

    ConnectionRow *otherRow = nullptr;
    for (ConnectionRow *row : view->connectionRows())
        if (row->connection().id == other.id) otherRow = row;
    ASSERT_TRUE(otherRow);
    QTest::mouseClick(otherRow, Qt::LeftButton);
    // There may be no active connection for a moment while switching, so that is tested before its
    // id is read.
    ASSERT_TRUE(waitUntil([&] { return state->session().activeConnection() && state->session().activeConnection()->id == other.id; }));
    EXPECT_EQ(made, 1);
}

TEST_F(SidebarTest, theConnectionMenuMovesAndRemovesWithoutAsking) {
    openProject();
    show();
    ProjectBookmark first;
    first.id = QUuid::createUuid();
    first.name = "First";
    first.path = makeFolder("first");
    // Copies the first project and then changes id, name and path. The id matters most, because a
    // connection names its project by id.
    ProjectBookmark second = first;
    second.id = QUuid::createUuid();
    second.name = "Second";
    second.path = makeFolder("second");
    QList<ProjectBookmark> projects = state->projects().projects();
    // Adds to the list already there, so the project opened by the test stays in it.
    projects << first << second;
    state->projects().setProjects(projects);
    ConnectionConfig saved = connection("/www");
    saved.projectID = first.id;
    state->connections().add(saved);

    QMenu *menu = view->makeConnectionMenu(saved, view);
    QStringList titles;
    for (QAction *action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"Edit…", "Move to Project", "Remove Connection"}));
    QMenu *move = actionNamed(menu, "Move to Project")->menu();
    ASSERT_TRUE(move);
    // The mark for the current project is the action's icon, so an empty icon means that the
    // connection isn't in that project.
    EXPECT_FALSE(actionNamed(move, "First")->icon().isNull()) << "the connection's own project is checked";
    EXPECT_TRUE(actionNamed(move, "Second")->icon().isNull());
    // Moving changes the stored connection, which is read back from the store below. The local
    // copy in saved still names the first project.
    actionNamed(move, "Second")->trigger();
    ASSERT_EQ(state->connections().connections().size(), 1);
    EXPECT_EQ(state->connections().connections().first().projectID, second.id);

    // The outer optional tells whether the signal came at all, the inner one whether it carried a
    // connection. A single optional couldn't tell a signal without a connection from no signal.
    std::optional<std::optional<ConnectionConfig>> requested;
    QObject::connect(view, &SidebarView::connectionSheetRequested, view,
                     [&](const std::optional<ConnectionConfig> &c) { requested = c; });
    actionNamed(menu, "Edit…")->trigger();
    ASSERT_TRUE(requested);
    EXPECT_EQ(requested->value().id, saved.id);

    actionNamed(menu, "Remove Connection")->trigger();
    ASSERT_TRUE(waitUntil([&] { return state->connections().connections().isEmpty(); }));
    // Neither the move nor the removal raised an alert. The check stands last so that it covers
    // both.
    EXPECT_TRUE(dialogs->alerts.isEmpty());
}

// ---- Hover preview ----

namespace {

// Sends the pointer over a row of the local tree (or off the tree with an empty path).
void hover(SidebarTest &, QListView *tree, const std::optional<QRect> &row) {
    // Without a rectangle the pointer leaves the viewport, which ends the hover for whichever row
    // had it.
    if (!row) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(tree->viewport(), &leave);
        return;
    }
    // Moves to the middle of the row with no button held, so the event is a hover and not a drag.
    const QPointF at = row->center();
    QMouseEvent move(QEvent::MouseMove, at, tree->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(tree->viewport(), &move);
}

// A small picture that a test's loader can return, so that no image file has to be decoded.
QImage picture() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

} // namespace

TEST_F(SidebarTest, aHoveredImageShowsItsPictureAndASecondHoverReusesIt) {
    writeFile(local("logo.PNG"), "png");
    writeFile(local("notes.txt"), "text");
    openProject();
    show();
    int loads = 0;
    // Holds the load until it is released. Without the gate the picture could be there before the
    // loading card is checked.
    auto gate = std::make_shared<TestGate>();
    // Stands in for the real loading and counts its calls. The gate is captured by value, so the
    // loader shares in keeping it alive.
    view->thumbnailLoader = [&loads, gate](RemoteFile) -> QCoro::Task<ProjectTrees::ThumbnailResult> {
        ++loads;
        co_await gate->wait();
        co_return ProjectTrees::ThumbnailResult{picture()};
    };
    ImagePreviewWindow &preview = ImagePreviewWindow::shared();

    hover(*this, tree(true), rowRect(true, local("notes.txt")));
    EXPECT_EQ(loads, 0) << "a text file has no preview";
    hover(*this, tree(true), rowRect(true, local("logo.PNG")));
    ASSERT_TRUE(preview.card());
    EXPECT_TRUE(preview.card()->isLoading) << "the card opens loading";
    // Each hovered row has a token, and the preview window keeps the token of the row that shows
    // it. Comparing the two tells whether the card belongs to this row.
    const QUuid token = view->hoverStates().value(local("logo.PNG")).previewToken;
    EXPECT_EQ(preview.owner(), token);
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return preview.card() && preview.card()->image; }));
    EXPECT_EQ(loads, 1);

    // Moving to a row without a preview also ends the hover over the image, so the window has no
    // owner afterwards. The picture stays stored for the row, which the next hover relies on.
    hover(*this, tree(true), rowRect(true, local("notes.txt")));
    EXPECT_EQ(preview.owner(), std::nullopt) << "leaving hides this row's preview";
    hover(*this, tree(true), rowRect(true, local("logo.PNG")));
    ASSERT_TRUE(preview.card());
    EXPECT_TRUE(preview.card()->image) << "the stored picture, at once";
    EXPECT_EQ(loads, 1) << "no second load";
    // Ends the hover, because the preview window is shared and would otherwise stay up after this
    // test.
    hover(*this, tree(true), std::nullopt);
}

TEST_F(SidebarTest, leavingBeforeTheLoadEndsDropsTheResultAndTheNextHoverLoadsAgain) {
    writeFile(local("photo.jpg"), "jpg");
    writeFile(local("a.txt"), "text");
    openProject();
    show();
    int loads = 0;
    auto gate = std::make_shared<TestGate>();
    // The gate is captured by reference here, because the test puts a new one in its place before
    // the second hover.
    view->thumbnailLoader = [&loads, &gate](RemoteFile) -> QCoro::Task<ProjectTrees::ThumbnailResult> {
        ++loads;
        // Copies the pointer into the coroutine's own frame, so a load that has begun keeps
        // waiting on its first gate even after the variable is given another.
        const std::shared_ptr<TestGate> door = gate;
        co_await door->wait();
        co_return ProjectTrees::ThumbnailResult{picture()};
    };
    hover(*this, tree(true), rowRect(true, local("photo.jpg")));
    // Leaves while the load is still held at the gate. The release after it lets the result arrive
    // late, when no hover wants it.
    hover(*this, tree(true), std::nullopt);
    gate->release();
    runPostedWork();
    const SidebarView::HoverState after = view->hoverStates().value(local("photo.jpg"));
    EXPECT_FALSE(after.thumbnail) << "the late result is dropped";
    // The flag alone therefore doesn't mean that a load is running, and the next hover must not be
    // held back by it.
    EXPECT_TRUE(after.isLoadingThumbnail) << "a cancelled load leaves the loading flag";

    // The first gate is already open. A new one holds the second load, so that the loading card
    // can be seen again.
    gate = std::make_shared<TestGate>();
    hover(*this, tree(true), rowRect(true, local("photo.jpg")));
    ASSERT_TRUE(ImagePreviewWindow::shared().card());
    EXPECT_TRUE(ImagePreviewWindow::shared().card()->isLoading);
    gate->release();
    ASSERT_TRUE(waitUntil([&] { return ImagePreviewWindow::shared().card()->image.has_value(); }));
    // The dropped result was not stored, so the second hover had to load anew: two loads in all.
    EXPECT_EQ(loads, 2);
    hover(*this, tree(true), std::nullopt);
}

TEST_F(SidebarTest, aRowThatLeavesTheTreeHidesItsPreview) {
    writeFile(local("gone.png"), "png");
    openProject();
    show();
    // A load that ends without a picture, so the card gives its reason for having none. It also
    // shows that a card without a picture still has an owner to clear.
    view->thumbnailLoader = [](RemoteFile) -> QCoro::Task<ProjectTrees::ThumbnailResult> {
        co_return ProjectTrees::ThumbnailResult{std::nullopt};
    };
    hover(*this, tree(true), rowRect(true, local("gone.png")));
    ASSERT_TRUE(waitUntil([&] {
        const auto card = ImagePreviewWindow::shared().card();
        return card && card->unavailableReason == QString("Preview unavailable");
    }));
    ASSERT_TRUE(ImagePreviewWindow::shared().owner());
    ASSERT_TRUE(QFile::remove(local("gone.png")));
    // Lists the folder again, since the file was removed behind the sidebar's back. The row goes
    // away under the pointer and no leave event is sent, so the preview must be hidden by the
    // row's removal.
    state->outsideChanges().refreshLocalListings({project});
    settle();
    ASSERT_EQ(view->rowModel(true)->rowOfPath(local("gone.png")), -1);
    EXPECT_EQ(ImagePreviewWindow::shared().owner(), std::nullopt);
    // The hover state goes with the row. Were it kept, a new file of the same name would start
    // with the old one's state.
    EXPECT_FALSE(view->hoverStates().contains(local("gone.png")));
}

TEST_F(SidebarTest, aHeicPhotoShowsItsThumbnailInItsRowAndADamagedOneIsUnavailable) {
    QFile fixture(testFixturesDir() + "/images/photo.heic");
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray heic = fixture.readAll();
    writeFile(local("photo.heic"), heic);
    // Half of the bytes, so the file has the right ending but can't be decoded. The upper-case
    // ending also checks that it is still taken for an image.
    writeFile(local("cut.HEIC"), heic.left(heic.size() / 2));
    openProject();
    show();
    ImagePreviewWindow &preview = ImagePreviewWindow::shared();

    // No loader is set in this test, so the picture comes from the sidebar's own loading and real
    // decoding.
    hover(*this, tree(true), rowRect(true, local("photo.heic")));
    ASSERT_TRUE(waitUntil([&] { return preview.card() && preview.card()->image; }));
    const SidebarView::HoverState photo = view->hoverStates().value(local("photo.heic"));
    ASSERT_TRUE(photo.thumbnail);
    EXPECT_EQ(photo.thumbnail->size(), QSize(128, 64));
    // Column 10 and column 118 of 128 lie far from the middle at 64, so blending where the two
    // halves meet can't affect them. They also show that the picture isn't mirrored.
    EXPECT_GT(photo.thumbnail->pixelColor(10, 32).red(), 150) << "the photo's red left half";
    EXPECT_GT(photo.thumbnail->pixelColor(118, 32).blue(), 150) << "the photo's blue right half";

    hover(*this, tree(true), rowRect(true, local("cut.HEIC")));
    ASSERT_TRUE(waitUntil([&] {
        const auto card = preview.card();
        return card && card->unavailableReason == QString("Preview unavailable");
    }));
    // A failed load leaves no picture behind, neither with the row's hover state nor among the
    // thumbnails kept by the trees.
    EXPECT_FALSE(view->hoverStates().value(local("cut.HEIC")).thumbnail);
    EXPECT_FALSE(state->trees().thumbnails().contains(local("cut.HEIC")));
    hover(*this, tree(true), std::nullopt);
}

// ---- New items, the header's path and scrolling ----

TEST_F(SidebarTest, theNewMenuCreatesAFileAndAFolderUnderTheNamesTyped) {
    openProject();
    show();
    QMenu menu;
    view->fillNewMenu(&menu, std::nullopt);
    QStringList titles;
    for (QAction *action : menu.actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"New File…", "New Folder…", "Open Local Folder…"}));

    // The answer is queued before the action runs, because the prompt takes it as soon as it
    // opens.
    dialogs->textAnswers = {QString("hello.html")};
    actionNamed(&menu, "New File…")->trigger();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(local("hello.html")); }));
    ASSERT_EQ(dialogs->textPrompts.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return tabPaths() == QStringList{local("hello.html")}; }));

    // An empty optional stands for a cancelled prompt, which is not the same as an empty name. No
    // folder may appear after it.
    dialogs->textAnswers = {std::nullopt};
    actionNamed(&menu, "New Folder…")->trigger();
    runPostedWork();
    EXPECT_EQ(QDir(project).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{}) << "a cancelled name";
    dialogs->textAnswers = {QString("img")};
    actionNamed(&menu, "New Folder…")->trigger();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(local("img")).isDir(); }));
}

TEST_F(SidebarTest, theHeaderDropsTheHomePrefixFromThePathItShows) {
    struct Case {
        QString folder;
        QString shown;
    };
    // Only the leading "/home/" is dropped, so the user's name stays. "/homes/shop" begins with
    // the same letters but is another folder, so it is shown whole.
    for (const Case &c : QList<Case>{{"/home/ann/Sites/shop", "ann/Sites/shop"},
                                     {"/srv/www/shop", "/srv/www/shop"},
                                     {"/homes/shop", "/homes/shop"}})
        EXPECT_EQ(SidebarView::shownProjectPath(c.folder), c.shown);
    show();
    // Sets the folder directly, so the path needn't exist on this machine. The tooltip and the
    // accessible name keep the full path; only the shown text is shortened.
    state->setLocalFolder(QUrl::fromLocalFile("/home/ann/Sites/shop"));
    settle();
    EXPECT_EQ(view->projectHeader()->toolTip(), "/home/ann/Sites/shop");
    EXPECT_EQ(view->projectHeader()->accessibleName(), "shop, /home/ann/Sites/shop");
}

TEST_F(SidebarTest, stepsBeyondTheVisibleRowsScrollThemIntoViewAsLittleAsNeeded) {
    // Two digits padded with a zero, page00 to page59, make the order by name the same as the
    // order by number. The last row is then page59.
    for (int i = 0; i < 60; ++i) writeFile(local(QString("page%1.html").arg(i, 2, 10, QChar('0'))), "x");
    openProject();
    show();
    QScrollBar *bar = view->scrollArea()->verticalScrollBar();
    // The rows must be taller than the view, or there would be nothing to scroll and the checks
    // below would mean little.
    ASSERT_GT(bar->maximum(), 0);
    view->scrollArea()->setFocus();
    key(Qt::Key_Up);
    ASSERT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{local("page59.html")}) << "Up selects the last row";
    const auto rowVisible = [&](const QString &path) {
        const QRect rect = rowRect(true, path);
        // The tree lies inside the scroll area, so a row's position is mapped into the outer
        // viewport before it is compared with the visible height.
        const QPoint top = tree(true)->viewport()->mapTo(view->scrollArea()->viewport(), rect.topLeft());
        return top.y() >= 0 && top.y() + rect.height() <= view->scrollArea()->viewport()->height();
    };
    EXPECT_TRUE(rowVisible(local("page59.html")));
    const int bottom = bar->value();
    EXPECT_GT(bottom, 0);
    // Moves up to page58, which is already in view just above the last row, so the bar must keep
    // its value.
    key(Qt::Key_Up);
    EXPECT_EQ(bar->value(), bottom) << "a row already shown scrolls nothing";
}

TEST_F(SidebarTest, aRightClickOnARowAsksForItsContextMenu) {
    writeFile(local("a.html"), "x");
    auto server = attachServer("/www");
    server->addFile("/www/b.html", "x");
    openProject();
    connectServer(server, "/www");
    show();
    QList<std::pair<QString, bool>> asked;
    QObject::connect(view, &SidebarView::rowContextMenuRequested, view,
                     [&](const RemoteFile &file, bool isLocal, const QPoint &) { asked.append({file.path, isLocal}); });
    for (const bool isLocal : {true, false}) {
        const QString path = isLocal ? local("a.html") : QString("/www/b.html");
        const QPoint at = rowRect(isLocal, path).center();
        // The event goes straight to the tree's viewport, without a mouse press. The position is
        // given both within the viewport and on the screen.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree(isLocal)->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(tree(isLocal)->viewport(), &event);
    }
    // Each request carries the file's path and its side, in the order of the clicks. A request
    // made twice would also fail here.
    EXPECT_EQ(asked, (QList<std::pair<QString, bool>>{{local("a.html"), true}, {"/www/b.html", false}}));
    EXPECT_TRUE(state->selection().treeSelectionPaths().isEmpty()) << "a right-click selects nothing by itself";
}

TEST_F(SidebarTest, theFilterMenuHoldsTwoExclusiveGroupsCheckedAtTheCurrentChoices) {
    openProject();
    show();
    // Chosen before the menu is filled, so that the check mark has to come from the current
    // setting and not from the first entry.
    state->trees().setLocalSort(TRVLocalFileSort::size);
    QMenu menu;
    view->fillFilterMenu(&menu);
    QStringList checked, titles;
    for (QAction *action : menu.actions()) {
        // A section is a separator that carries a text. Its title is therefore taken before
        // separators are skipped, and only real choices are asked whether they are checked.
        titles << action->text(); // the groups' titles are sections
        if (action->isSeparator()) continue;
        if (action->isChecked()) checked << action->text();
    }
    EXPECT_EQ(titles, QStringList({"Filter by Type", "All Files", "HTML", "CSS", "JavaScript", "PHP", "Images", "Other",
                                   "Sort by", "Name", "Date Modified", "Size", "Kind"}));
    EXPECT_EQ(checked, QStringList({"All Files", "Size"}));
    // Each trigger changes the setting and moves the mark inside its own group. Images takes it
    // from All Files, and Kind takes it from Size.
    actionNamed(&menu, "Images")->trigger();
    actionNamed(&menu, "Kind")->trigger();
    EXPECT_EQ(state->trees().localFilter(), TRVLocalFileFilter::images);
    EXPECT_EQ(state->trees().localSort(), TRVLocalFileSort::kind);
    EXPECT_FALSE(actionNamed(&menu, "All Files")->isChecked()) << "one choice per group";
    EXPECT_FALSE(actionNamed(&menu, "Size")->isChecked());
}

// ---- Connection rows and section titles ----

TEST_F(SidebarTest, anActiveRowShowsTheLinkAndTheDetailLineShortenedInTheMiddle) {
    ConnectionConfig c = connection("/home/ann/public_html/a/very/long/folder/name/that/goes/on/www");
    c.proto = TransferProtocol::ftps;
    c.username = "ann";
    c.host = "ftp.example.test";
    // Built on its own, without a sidebar or a connection, so the state is just what is passed in
    // here.
    ConnectionRow active(c, true, ConnectionState::failed("Login refused"));
    // The width of 220 is too small for the detail text with its long path, which forces the
    // shortening checked below.
    active.resize(220, active.sizeHint().height());
    EXPECT_EQ(active.detailText(), "FTPS (TLS) · ann@ftp.example.test · " + c.remotePath);
    const QString shown = active.shownDetailText();
    EXPECT_TRUE(shown.startsWith("FTPS (TLS)")) << shown.toStdString();
    // Both the start with the protocol and the end of the path survive, with the ellipsis between
    // them. Cutting at the end would lose the folder's name.
    EXPECT_TRUE(shown.endsWith("on/www")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Only the red dot marks the failure: the failure's text is never drawn.
    const QImage failed = active.grab().toImage();
    EXPECT_GT(countColor(failed, TRVTheme::red(), 0, -1, 8), 4);
    EXPECT_EQ(countColor(failed, TRVTheme::brightGreen(), 0, -1, 8), 0);

    // Given as connected although it isn't the active row, so that a green mark would be drawn if
    // the state alone decided it.
    ConnectionRow inactive(c, false, ConnectionState::connected());
    inactive.resize(220, inactive.sizeHint().height());
    EXPECT_LT(inactive.sizeHint().height(), active.sizeHint().height()) << "no detail line";
    const QImage plain = inactive.grab().toImage();
    EXPECT_EQ(countColor(plain, TRVTheme::brightGreen(), 0, -1, 8), 0) << "no state mark on an inactive row";
    // A tolerance of only 2, as the fill of a highlighted row may lie close to the plain
    // background.
    EXPECT_EQ(countColor(plain, TRVTheme::sidebarRowFill(), 0, -1, 2), 0) << "no highlight";
    for (const auto &[protocol, label] : {std::pair{TransferProtocol::ftp, "FTP"}, std::pair{TransferProtocol::sftp, "SFTP"}})
        EXPECT_EQ(ConnectionRow::protocolLabel(protocol), label);
}

TEST_F(SidebarTest, aSectionTitleWiderThanTheColumnIsShortenedInTheMiddle) {
    SectionHeader header("FILES — /home/ann/public_html/a/very/long/folder/name/that/goes/on/www");
    header.resize(180, header.sizeHint().height());
    header.show();
    // Lets the pending layout and resize events run, so that shownTitle is worked out for the
    // width of 180.
    QCoreApplication::processEvents();
    const QString shown = header.shownTitle();
    EXPECT_TRUE(shown.startsWith("FILES")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("www")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));

    // Its tooltip shows it whole; a title that fits has none.
    const auto tooltipAt = [](SectionHeader &over) {
        const QPoint at(20, over.height() / 2);
        // A tooltip normally comes after the pointer has rested for a while. Sending the help
        // event asks for it at once.
        QHelpEvent help(QEvent::ToolTip, at, over.mapToGlobal(at));
        QCoreApplication::sendEvent(&over, &help);
        if (!QToolTip::isVisible()) return QString();
        QTextDocument shown; // read as the tooltip draws it
        // The tooltip's text may be marked up, with characters written as entities. Reading it as
        // HTML gives back the words that are seen.
        shown.setHtml(QToolTip::text());
        return shown.toPlainText();
    };
    EXPECT_EQ(tooltipAt(header).toStdString(), header.title().toStdString());
    // The application has a single tooltip, so the first is put away before the next header is
    // asked.
    QToolTip::hideText();
    SectionHeader fits("LOCAL — SITE");
    fits.resize(180, fits.sizeHint().height());
    fits.show();
    QCoreApplication::processEvents();
    // Makes sure that this title really fits at 180, since the missing tooltip means something
    // only then.
    ASSERT_EQ(fits.shownTitle(), fits.title());
    EXPECT_EQ(tooltipAt(fits), QString());
}

TEST_F(SidebarTest, aChangedBadgeFadesInWhileTheOldOneFadesOut) {
    writeFile(local("page.html"), "x");
    auto server = attachServer("/www");
    openProject();
    attach(*state, server, project, "/www");
    // Sets a first state before the sidebar is shown, so the later change has an old badge, here
    // none, to fade from.
    state->badges().setSyncStates({{local("page.html"), TRVSyncState::inSync}});
    show();
    const QColor orange = TRVTheme::badgeOrange();
    // Counts orange in the badge slot of a top-level row, x = 14 to 25. Each call also paints the
    // row, and that moves a fade on.
    const auto badgePixels = [&] { return countTinted(rowImage(true, local("page.html")), orange, 14, 26); };
    EXPECT_EQ(badgePixels(), 0) << "in sync: no badge";

    state->badges().setSyncStates({{local("page.html"), TRVSyncState::localNewer}});
    // Painted right after the change, with no settle between, so the picture is from the start of
    // the fade and has fewer clearly orange pixels.
    const int atOnce = badgePixels();
    const auto fadedIn = [&] {
        badgePixels();
        return !delegateOf(*view, true)->isFading();
    };
    ASSERT_TRUE(waitUntil(fadedIn, 10000));
    const int faded = badgePixels();
    EXPECT_GT(faded, 0);
    EXPECT_LT(atOnce, faded) << "the new badge starts faint";

    state->badges().setSyncStates({{local("page.html"), TRVSyncState::inSync}});
    // The new state has no badge at all, so whatever orange is still there right after the change
    // comes from the old one.
    EXPECT_GT(badgePixels(), 0) << "the old badge fades out";
    ASSERT_TRUE(waitUntil(fadedIn, 10000));
    EXPECT_EQ(badgePixels(), 0);
}

TEST_F(SidebarTest, theLocalSectionStacksItsHeaderAboveItsRows) {
    for (const char *name : {"css", "images", "js"}) QDir().mkpath(project + "/" + name);
    for (const char *name : {"index.html", "teas.html", "visit.php"}) {
        // Opening for writing is enough to create the file, and it is closed when the loop's turn
        // ends. Its contents don't matter here.
        QFile file(project + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The sidebar is shown first and the project opened afterwards, so the section has to be laid
    // out again when its rows arrive.
    SidebarView &sidebar = show();
    openProject();
    // All positions are mapped into the scrolled content, so they can be compared with each other
    // whatever the scroll position is.
    QWidget *content = sidebar.scrollArea()->widget();
    const QRect header(sidebar.localHeader()->mapTo(content, QPoint(0, 0)), sidebar.localHeader()->size());
    const QRect rows(tree(true)->mapTo(content, QPoint(0, 0)), tree(true)->size());
    ASSERT_TRUE(sidebar.localHeader()->isVisible());
    ASSERT_TRUE(tree(true)->isVisible());
    // The bottom of a QRect is its last row of pixels: a header at y = 0 that is 24 high ends at
    // 23, and rows placed right below it start at 24.
    EXPECT_LE(header.bottom(), rows.top()) << "header " << header.top() << "–" << header.bottom() << ", rows from "
                                           << rows.top();
    const QRect connections(sidebar.connectionsHeader()->mapTo(content, QPoint(0, 0)),
                            sidebar.connectionsHeader()->size());
    // Completes the order from top to bottom: connections, then the local header, then its rows.
    EXPECT_LE(connections.bottom(), header.top());
}
