// The Projects palette's view over the main window's real model, offscreen,
// with the real project windows.
#include "app/windows/main_window.h"
#include "app/palettes/links_palette_view.h"
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/windows/project_window_controller.h"
#include "app/workspace/window_top_bar.h"
#include "app/common/chrome_button.h"
#include "palettes/palette_manager.h"
#include "app/common/theme.h"
#include "state/project_lifecycle.h"
#include "support/project_windows.h"
#include "workspace/project_fixture.h"

#include <QAction>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

namespace {

// Rows appear in the order in which link() added them, and the tests address them by that number.
class LinksPaletteViewTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        main = std::make_unique<MainWindow>(AppState::create());
        // The root gets a pointer to the main window's state, so it must not outlive main.
        // TearDown and the order of the members both see to that.
        root = std::make_unique<TRVLinksPaletteRoot>(&main->state());
        root->resize(270, 320);
        root->show();
        view = root->view();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        // Project windows go first, while the state and the dialogs still exist to settle their
        // unsaved edits. Then root goes before main, and the base fixture comes last.
        closeProjectWindowsDroppingEdits(*dialogs);
        root.reset();
        main.reset();
        ProjectTest::TearDown();
    }

    // Creates a project folder and adds it to the shared bookmark store. The palette picks the new
    // entry up without a further call from the test.
    ProjectBookmark link(const QString &name) { return ProjectBookmarkStore::shared().add(url(makeProject(name))); }
    // In viewport coordinates, which fit both the mouse events sent to the viewport and the
    // picture grabbed from it.
    QRect rowRect(int row) const { return view->list()->visualRect(view->list()->model()->index(row, 0)); }
    static QStringList titles(const QList<QAction *> &actions) {
        QStringList out;
        // A dash for a separator lets one list comparison check titles, order and grouping
        // together.
        for (const QAction *a : actions) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }
    static QAction *entry(const QList<QAction *> &actions, const QString &title) {
        for (QAction *a : actions)
            if (a->text() == title) return a;
        // ADD_FAILURE records the missing title and goes on, as a function that returns a value
        // can't use FAIL().
        ADD_FAILURE() << "no entry " << title.toStdString();
        return nullptr;
    }
    // Returns a copy, so a test can keep a row's old state and compare it after the model has
    // changed.
    TRVLinkItem item(int row) const { return view->model().items().at(row); }

    // How many pixels of the area satisfy the test.
    static int count(const QImage &image, const QRect &area, const std::function<bool(QColor)> &test) {
        int n = 0;
        // QRect's bottom and right are the last row and column inside it, hence <=. An empty
        // rectangle gives 0.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (test(image.pixelColor(x, y))) ++n;
        return n;
    }
    static bool orange(QColor c) { return c.red() > 200 && c.green() > 110 && c.green() < 180 && c.blue() < 80; }

    std::unique_ptr<MainWindow> main;
    std::unique_ptr<TRVLinksPaletteRoot> root;
    TRVLinksPaletteView *view = nullptr;
};

} // namespace

TEST_F(LinksPaletteViewTest, doubleClickingARowOpensItsWindow_andTheRowReadsOpenUntilTheWindowCloses) {
    link("alpha");
    const ProjectBookmark beta = link("beta");
    ASSERT_EQ(view->list()->model()->rowCount(), 2);
    EXPECT_EQ(view->footer()->countLabel()->text(), "2 projects");
    // Queued work has to run before the label's shortened text is final. displayedText() is what
    // is drawn, text() the whole string.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(view->footer()->countLabel()->displayedText(), "2 projects") << "not cut short";
    // The same key names the project's window and the selected row of the model.
    const QString key = TRVLinksPaletteModel::siteKey(beta.id);
    EXPECT_FALSE(item(1).isOpen);

    // A real double click: a click, then the second press as a double click.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    QTest::mouseDClick(view->list()->viewport(), Qt::LeftButton, {}, rowRect(1).center());
    ASSERT_TRUE(waitUntil([&] { return TRVProjectWindowController::shared().hasWindow(key); }));
    EXPECT_EQ(view->model().selectedID(), key);
    EXPECT_TRUE(item(1).isOpen);
    EXPECT_EQ(item(1).badge, "open");
    EXPECT_FALSE(item(0).isOpen);
    EXPECT_EQ(main->state().activeProjectID(), std::nullopt) << "the main window keeps its project";

    closeProjectWindowsDroppingEdits(*dialogs);
    ASSERT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
    // The test makes no call to the model in between: closing the window is enough to take away
    // the open mark and the badge.
    EXPECT_FALSE(item(1).isOpen);
    EXPECT_EQ(item(1).badge, std::nullopt);
}

TEST_F(LinksPaletteViewTest, theContextMenuActsOnTheClickedRow_andOnlySomeEntriesMoveTheSelection) {
    link("alpha");
    link("beta");
    link("gamma");
    // Row 2 is selected so that the menu made for row 1 shows which of the two it acts on.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rowRect(2).center());
    ASSERT_EQ(view->model().selectedID(), item(2).id);

    std::unique_ptr<QMenu> menu(view->makeItemMenu(rowRect(1).center()));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(titles(menu->actions()),
              QStringList({"Open in New Window", "-", "Open Site", "Open in Browser", "-", "Configure Project…", "-",
                           "Open Project", "Show in File Manager", "-", "Remove from Projects"}));
    for (const QAction *a : menu->actions()) EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // "Remove from Projects" is drawn as destructive: its title in red, and no other.
    menu->popup(view->list()->viewport()->mapToGlobal(rowRect(1).center()));
    // The geometry of the entries is read and the menu grabbed once it is visible, when its layout
    // is done.
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    const QImage picture = menu->grab().toImage();
    const auto redIn = [&](const QString &title) {
        // Cutting 20 pixels off the left keeps the icon column out, so that the title alone is
        // counted.
        const QRect area = menu->actionGeometry(entry(menu->actions(), title)).adjusted(20, 0, 0, 0);
        return count(picture, area, [](QColor c) {
            // A distance below 30 per channel takes in smoothed edges of the letters as well as
            // the pure theme red.
            const QColor red = TRVTheme::red();
            return std::abs(c.red() - red.red()) < 30 && std::abs(c.green() - red.green()) < 30 &&
                   std::abs(c.blue() - red.blue()) < 30;
        });
    };
    EXPECT_GT(redIn("Remove from Projects"), 10);
    EXPECT_EQ(redIn("Open Project"), 0);
    menu->close();
    const TRVLinkItem beta = item(1);
    entry(menu->actions(), "Open Project")->trigger();
    EXPECT_EQ(main->state().activeProjectID(), beta.project.id) << "the clicked row, not the selected one";
    // Opening a project from the menu moves the selection to it, here from gamma to beta.
    EXPECT_EQ(view->model().selectedID(), beta.id);

    std::unique_ptr<QMenu> other(view->makeItemMenu(rowRect(0).center()));
    const TRVLinkItem alpha = item(0);
    entry(other->actions(), "Remove from Projects")->trigger();
    // With alpha gone from row 0, beta moves up from row 1. The selection is kept by id and so
    // still names beta, not the project that now lies in its old row.
    ASSERT_EQ(view->list()->model()->rowCount(), 2);
    EXPECT_NE(item(0).id, alpha.id);
    EXPECT_EQ(view->model().selectedID(), beta.id) << "removing leaves the selection alone";
    // Two rows remain, so row 1 is the last and 40 pixels below it there is none. The result is
    // null, not an empty menu.
    EXPECT_EQ(view->makeItemMenu(QPoint(5, rowRect(1).bottom() + 40)), nullptr) << "no menu below the rows";

    // The options menu ends with the selected project's entries.
    const QList<QAction *> options = view->paletteMenuActions();
    // Two fixed entries, then the same list as in a row's menu, here for beta.
    EXPECT_EQ(titles(options),
              QStringList({"New Connection…", "Open Local Folder…", "-", "Open in New Window", "-", "Open Site",
                           "Open in Browser", "-", "Configure Project…", "-", "Open Project", "Show in File Manager",
                           "-", "Remove from Projects"}));
}

TEST_F(LinksPaletteViewTest, withoutALocalFolderOnlyLinkingIsOffered_andLinkingOpensTheChosenFolder) {
    EXPECT_EQ(view->footer()->countLabel()->text(), "0 projects");
    EXPECT_FALSE(view->newConnectionButton()->isEnabled());
    EXPECT_EQ(view->newConnectionButton()->toolTip(), "Open a project folder first: a connection belongs to a project.");
    EXPECT_TRUE(view->linkFolderButton()->isEnabled());
    EXPECT_EQ(view->linkFolderButton()->toolTip(), "Open Local Folder…");
    EXPECT_FALSE(view->connectionButton()->isEnabled());
    EXPECT_EQ(view->connectionButton()->toolTip(), "Select a project first.");
    QList<QAction *> options = view->paletteMenuActions();
    // With nothing selected, the entries for a project are left out entirely, not greyed.
    EXPECT_EQ(titles(options), QStringList({"New Connection…", "Open Local Folder…"}));
    EXPECT_FALSE(options[0]->isEnabled());
    EXPECT_EQ(options[0]->toolTip(), "Open a project folder first: a connection belongs to a project.");
    EXPECT_TRUE(options[1]->isEnabled());

    const QString folder = makeProject("chosen");
    // Set before the trigger, because the folder question takes its answer from this list. panels
    // records the question, which must be asked exactly once.
    dialogs->folderAnswers = {url(folder)};
    options[1]->trigger();
    ASSERT_TRUE(waitUntil([&] { return main->state().hasLocalFolder(); }));
    ASSERT_EQ(dialogs->panels.size(), 1);
    EXPECT_EQ(dialogs->panels[0].prompt, "Link");
    ASSERT_EQ(view->list()->model()->rowCount(), 1);
    EXPECT_EQ(item(0).name, "chosen");
    // A project counts as open when the main window has it, not just when it has a window of its
    // own.
    EXPECT_TRUE(item(0).isOpen);
    EXPECT_EQ(view->footer()->countLabel()->text(), "1 project");
    EXPECT_TRUE(view->newConnectionButton()->isEnabled());
    EXPECT_EQ(view->newConnectionButton()->toolTip(), "New Connection…");
    options = view->paletteMenuActions();
    EXPECT_TRUE(options[0]->isEnabled());
    // The menu entry keeps this help text once it is enabled, while the button's changes to its
    // title.
    EXPECT_EQ(options[0]->toolTip(), "Open a project folder first: a connection belongs to a project.");

    // The gear follows the selection.
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rowRect(0).center());
    // With a row selected and no connection made for it yet, the gear offers to create one.
    EXPECT_TRUE(view->connectionButton()->isEnabled());
    EXPECT_EQ(view->connectionButton()->toolTip(), "New FTP Connection…");
}

TEST_F(LinksPaletteViewTest, withoutAModelThePaletteSaysSo_andTheManagerShowsItUnderProjects) {
    // Without a state the root carries a label in place of the view but keeps its usual sizes.
    TRVLinksPaletteRoot bare(nullptr);
    EXPECT_EQ(bare.view(), nullptr);
    ASSERT_NE(bare.unavailableLabel(), nullptr);
    EXPECT_EQ(bare.unavailableLabel()->text(), "App state unavailable");
    EXPECT_EQ(bare.sizeHint(), QSize(270, 320));
    EXPECT_EQ(bare.minimumHeight(), 180);
    EXPECT_EQ(bare.width(), 270);

    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    // The manager is shared between tests, so palettes left from before are dropped first.
    palettes.performReset();
    // Set before show(), since the palette's content is built from it; without a state there would
    // be no view.
    palettes.app_state = &main->state();
    // Links is the key by which the manager knows the palette; Projects is the title the user
    // sees.
    palettes.show("Links", nullptr);
    runPostedWork();
    auto *panel = dynamic_cast<TRVPalettePanel *>(palettes.window("Links"));
    ASSERT_NE(panel, nullptr);
    auto *shown = panel->findChild<TRVLinksPaletteRoot *>();
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown->view(), nullptr);
    auto *chrome = panel->findChild<TRVPaletteChromeView *>();
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->titleLabel()->text(), "Projects");
    chrome->rebuildOptionsMenu();
    // mid(0, 2) compares the palette's first two entries and leaves open what follows them.
    EXPECT_EQ(titles(chrome->optionsMenu()->actions()).mid(0, 2), QStringList({"New Connection…", "Open Local Folder…"}));
    EXPECT_TRUE(chrome->optionsMenu()->toolTipsVisible()) << "the entries' help texts show";
    palettes.performReset();
    // app_state points into main, which TearDown destroys. The shared manager has to let go of it
    // here, once its palettes have been reset.
    palettes.app_state = nullptr;
    runPostedWork();
}

TEST_F(LinksPaletteViewTest, rowsDrawTheirStateWhereItBelongs) {
    const ProjectBookmark own = link("own");
    const ProjectBookmark served = link("served");
    const ProjectBookmark gone = link("gone");
    link("plain");
    ConnectionConfig server;
    server.id = QUuid::createUuid();
    server.name = "server";
    // projectID ties the connection to the second row, which is what gives that row its globe.
    server.projectID = served.id;
    ConnectionStore::shared().add(server);
    main->state().lifecycle().openLinkedProject(own);
    // The bookmark stays while its folder goes, and that makes the project unreachable.
    ASSERT_TRUE(QDir(gone.path).removeRecursively());
    view->model().refreshReachability();
    // The checks finish on their own time. A picture taken before the count is 0 could show the
    // row without its warning.
    ASSERT_TRUE(waitUntil([&] { return view->model().reachabilityChecksRunning() == 0; }));
    QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rowRect(0).center());
    ASSERT_TRUE(runPostedWork());

    const QImage image = view->list()->viewport()->grab().toImage();
    const QFont font = view->list()->font();
    // Row 3 is in no special state, so a pixel near its top right corner gives the plain
    // background.
    const QColor background = image.pixelColor(rowRect(3).right() - 2, rowRect(3).top() + 1);
    const struct {
        int row;
        bool accent;
        bool globe;
        bool orange;
        bool statusIcon;
    } rows[] = {
        {0, true, false, false, true},  // open and selected: accent, capsule, checkmark
        {1, false, true, false, false}, // a connection: the globe
        {2, false, false, true, true},  // unreachable: orange status and warning
        {3, false, false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.row);
        const QRect rect = rowRect(row.row);
        const TRVLinkItem shown = item(row.row);
        const QColor corner = image.pixelColor(rect.right() - 2, rect.top() + 1);
        EXPECT_EQ(corner != background, row.accent);
        const QRect globe = TRVLinksRowDelegate::globeRect(rect, shown, font);
        // Pixels are compared with the row's own corner, not with the plain background. Otherwise
        // the accent filling row 0 would count as an icon.
        EXPECT_EQ(count(image, globe, [&](QColor c) { return c != corner; }) > 0, row.globe);
        EXPECT_EQ(count(image, rect, orange) > 0, row.orange);
        const QRect status = TRVLinksRowDelegate::statusIconRect(rect, shown, font);
        // An empty rectangle counts as no icon, whatever lies in the picture.
        EXPECT_EQ(!status.isEmpty() && count(image, status, [&](QColor c) { return c != corner; }) > 0, row.statusIcon);
    }
    EXPECT_EQ(item(0).badge, "open");
    EXPECT_TRUE(item(2).warning);

    // The globe's help text.
    const QRect globe = TRVLinksRowDelegate::globeRect(rowRect(1), item(1), font);
    // The help event is sent straight to the viewport with its local and global position, so no
    // hovering delay is involved.
    QHelpEvent help(QEvent::ToolTip, globe.center(), view->list()->viewport()->mapToGlobal(globe.center()));
    QCoreApplication::sendEvent(view->list()->viewport(), &help);
    EXPECT_EQ(QToolTip::text(), "This project has an FTP connection");
    // The tool tip belongs to the whole application and would otherwise linger into the next test.
    QToolTip::hideText();
}

TEST_F(LinksPaletteViewTest, theTopBarsProjectsItemTogglesThePalette) {
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    palettes.performReset();
    // The button works on the shared manager, which therefore gets the state of the same main
    // window the button sits in.
    palettes.app_state = &main->state();
    auto *bar = main->findChild<WindowTopBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(bar->projectsButton()->isEnabled());
    bar->projectsButton()->click();
    // The palette's showing and hiding may leave posted work, so the queue is run before the
    // visibility is read.
    runPostedWork();
    EXPECT_TRUE(palettes.isVisible("Links"));
    bar->projectsButton()->click();
    runPostedWork();
    EXPECT_FALSE(palettes.isVisible("Links"));
    // The palettes are reset before the pointer is cleared, and both happen while main is still
    // alive.
    palettes.performReset();
    palettes.app_state = nullptr;
    runPostedWork();
}
