// The welcome card offscreen: when it shows at launch, what closes it, its
// deferred actions, its content and its tool tooltips against the real menus.
#include "app/common/main_loop_deferrer.h"
#include "app/windows/main_window.h"
#include "app/welcome/welcome_content_view.h"
#include "app/welcome/welcome_recent_row.h"
#include "app/welcome/welcome_window.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "support/drawn_text.h"
#include "support/manual_clock.h"
#include "support/menu_items.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"
#include "workspace/launch_preferences.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The card with a fake application around it.
class WelcomeWindowTest : public IsolatedTest {
protected:
    // The window is one shared object for the whole process, so what an earlier test left in it is
    // overwritten here. The environment's closures read the fixture's fields when they are called:
    // a test changes a field and the window sees it at its next question, with no need to set the
    // environment again.
    void SetUp() override {
        IsolatedTest::SetUp();
        model = AppState::create();
        TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
        welcome.state = model;
        welcome.didShowAtLaunch = false;
        welcome.mainWindowIsVisible = [this] { return mainVisible; };
        TRVWelcomeWindow::Environment environment;
        environment.applicationIsActive = [this] { return active; };
        environment.hasModalWindow = [this] { return modal; };
        environment.isAuthorizing = [this] { return authorizing; };
        environment.mainWindow = [this] { return mainWindow; };
        welcome.setEnvironment(environment);
        // With the manual clock the launch deadline passes only when a test advances it.
        welcome.setClock(clock);
    }
    // The card is closed first, while the fake environment still answers. The closures hold the
    // fixture's address and the window outlives the fixture, so they must be replaced before the
    // fixture goes. The window also lets go of the model before the fixture drops its own
    // reference.
    void TearDown() override {
        TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
        welcome.closePanel();
        welcome.setClock(TRVClock::system());
        welcome.setEnvironment(TRVWelcomeWindow::Environment::standard());
        welcome.mainWindowIsVisible = nullptr;
        welcome.state.reset();
        model.reset();
        IsolatedTest::TearDown();
    }
    TRVWelcomeWindow &welcome() { return TRVWelcomeWindow::shared(); }
    // Until what was posted and deferred has run.
    static bool settle() {
        // Posted work runs first because it can defer more work; the deferrer's queue is then
        // watched until it is empty. A false result means that one of the two didn't finish, so
        // callers assert on it.
        return runPostedWork() && waitUntil([] { return MainLoopDeferrer::shared().pendingCount() == 0; });
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<AppState> model;
    QWidget *mainWindow = nullptr;
    // By default no main window is visible, so a launch showing is owed rather than done at once.
    // Tests that want it at once set this to true first.
    bool mainVisible = false;
    bool active = true;
    bool modal = false;
    bool authorizing = false;
};

} // namespace

TEST_F(WelcomeWindowTest, atLaunchWithTheMainWindowVisibleItShowsAtOnce_butFromInsideAnotherLoopOnALaterTurn) {
    mainVisible = true;
    welcome().showAtLaunchIfNeeded();
    EXPECT_TRUE(welcome().isPresented()) << "the launch's turn is the outermost loop's";
    EXPECT_TRUE(welcome().panel()->isVisible());
    EXPECT_EQ(welcome().panel()->size(), QSize(880, 650));
    EXPECT_FALSE(welcome().isOwed());

    welcome().dismiss();
    // Asked from inside a loop nested in the outermost one (a menu's, a
    // dialog's): not there, later.
    std::optional<bool> shownInside;
    // The first timer fires inside outermost.exec() and starts the second loop, where the inner
    // timer fires. The inner loop quits first, so control returns to the outer closure, which then
    // ends the outer loop.
    QEventLoop outermost, nested;
    QTimer::singleShot(0, &outermost, [&] {
        QTimer::singleShot(0, &nested, [&] {
            welcome().showAtLaunchIfNeeded();
            shownInside = welcome().isPresented();
            nested.quit();
        });
        nested.exec();
        outermost.quit();
    });
    outermost.exec();
    // The optional is still empty if the inner timer never fired, so comparing with false also
    // proves that the question was asked inside the nested loop.
    EXPECT_EQ(shownInside, false);
    ASSERT_TRUE(waitUntil([&] { return welcome().isPresented(); }));
}

// The launch leaves a showing owed because mainVisible is false. Turning the event loop isn't
// enough to bring the card; the key change is. Once it has been shown and dismissed, both ways in
// are tried again and neither may show it.
TEST_F(WelcomeWindowTest, atLaunchAMainWindowBecomingKeyLaterShowsItThenAndOnlyOnce) {
    welcome().showAtLaunchIfNeeded();
    ASSERT_TRUE(welcome().isOwed());
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(welcome().isPresented());
    welcome().mainWindowBecameKey();
    ASSERT_TRUE(waitUntil([&] { return welcome().isPresented(); }));
    welcome().dismiss();
    // Neither the deadline nor another key change brings it back.
    welcome().mainWindowBecameKey();
    EXPECT_EQ(clock->sleeping(), 0) << "the deadline's wait ended";
    clock->advance(TRVWelcomeWindow::launchDeadline);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(welcome().isPresented());
}

TEST_F(WelcomeWindowTest, atLaunchWithoutAMainWindowItShowsAfterTheDeadline) {
    welcome().showAtLaunchIfNeeded();
    // The whole list is compared, so the launch must have asked the clock for exactly one wait, of
    // the full deadline.
    EXPECT_EQ(clock->requested, std::vector<std::chrono::milliseconds>{TRVWelcomeWindow::launchDeadline});
    // Stops one millisecond short to pin the boundary: the card is still owed here, and the single
    // millisecond added below brings it, although no main window has appeared.
    clock->advance(TRVWelcomeWindow::launchDeadline - std::chrono::milliseconds(1));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(welcome().isPresented()) << "it waits for the main window first";
    EXPECT_TRUE(welcome().isOwed());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return welcome().isPresented(); }, 10000));
    EXPECT_FALSE(welcome().isOwed());
}

// A caller that marks the launch as shown ends the debt without the card appearing. Both triggers,
// the key change and the deadline, are then fired to show that neither is still armed.
TEST_F(WelcomeWindowTest, markShownAtLaunchCancelsAnOwedShowing) {
    welcome().showAtLaunchIfNeeded();
    welcome().markShownAtLaunch();
    EXPECT_TRUE(welcome().didShowAtLaunch);
    EXPECT_FALSE(welcome().isOwed());
    EXPECT_EQ(clock->sleeping(), 0) << "the deadline's wait ended";
    welcome().mainWindowBecameKey();
    clock->advance(TRVWelcomeWindow::launchDeadline);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(welcome().isPresented());
}

// The first dismiss finds neither a card nor an owed showing and must not emit a change. The
// second comes while a showing is owed and drops it, so a later key change finds nothing to show.
TEST_F(WelcomeWindowTest, dismissCancelsAnOwedShowingAndWithNothingPendingChangesNothing) {
    QSignalSpy changes(&welcome(), &TRVWelcomeWindow::isPresentedChanged);
    welcome().dismiss();
    EXPECT_EQ(changes.size(), 0);
    welcome().showAtLaunchIfNeeded();
    welcome().dismiss();
    EXPECT_FALSE(welcome().isOwed());
    welcome().mainWindowBecameKey();
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(welcome().isPresented());
}

TEST_F(WelcomeWindowTest, withoutAModelShowDoesNothing) {
    // Clears only the window's own reference; the fixture still holds the model.
    welcome().state.reset();
    welcome().show(false);
    EXPECT_FALSE(welcome().isPresented());
}

// Showing a card that is already up must not add watches, or each event would be handled several
// times and closing would leave some behind. The panel itself stays after closing, merely hidden,
// which is why it can still be asked about its visibility.
TEST_F(WelcomeWindowTest, repeatedShowingsInstallOneWatchOfEachKindAndClosingRemovesThemAll) {
    for (int i = 0; i < 3; ++i) welcome().show(false);
    EXPECT_EQ(welcome().installedWatchCount(), 2) << "the event filter and the deactivation watch";
    welcome().closePanel();
    EXPECT_EQ(welcome().installedWatchCount(), 0);
    EXPECT_FALSE(welcome().panel()->isVisible());
}

// Hiding with the application is not closing: isPresented stays true while the panel is invisible,
// and isHiddenForDeactivation tells the two states apart. Code that needs the card on screen must
// ask the panel.
TEST_F(WelcomeWindowTest, itHidesWithTheApplicationAndComesBackWithIt) {
    welcome().show(false);
    welcome().applicationActivationChanged(false);
    EXPECT_FALSE(welcome().panel()->isVisible());
    EXPECT_TRUE(welcome().isPresented());
    EXPECT_TRUE(welcome().isHiddenForDeactivation());
    welcome().applicationActivationChanged(true);
    EXPECT_TRUE(welcome().panel()->isVisible());
    EXPECT_FALSE(welcome().isHiddenForDeactivation());
}

// With the application inactive, show only installs one watch and waits for activation. The wish
// to reveal, passed as true, is not carried over: when the card appears later no reveal is
// requested.
TEST_F(WelcomeWindowTest, showInTheBackgroundWaitsForTheApplicationWithoutRevealing) {
    active = false;
    QSignalSpy reveals(&welcome(), &TRVWelcomeWindow::revealUpdatesRequested);
    welcome().show(true);
    EXPECT_FALSE(welcome().isPresented());
    EXPECT_EQ(welcome().installedWatchCount(), 1);
    active = true;
    welcome().applicationActivationChanged(true);
    EXPECT_TRUE(welcome().isPresented());
    EXPECT_EQ(reveals.size(), 0);
}

// A window's question needs the user: the card makes way when one shows,
// and the launch doesn't put the card over one that is open.
TEST_F(WelcomeWindowTest, aWindowsQuestionClosesTheCard_andTheLaunchDoesntCoverOne) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    mainWindow = &main;
    welcome().show(false);
    ASSERT_TRUE(welcome().isPresented());
    auto *box = new QMessageBox(QMessageBox::Warning, "Corvallo Pro", "\"index.html\" was modified by another app",
                                QMessageBox::Ok, &main);
    box->setWindowModality(Qt::WindowModal);
    // Unlike exec, open returns at once. Nothing turns the event loop before the checks below, so
    // the card must close while the box is being shown, not on a later turn.
    box->open();
    EXPECT_FALSE(welcome().isPresented());
    EXPECT_FALSE(welcome().panel()->isVisible());

    // The fixture's flag stands for the open question, as the environment doesn't look at the box
    // itself. With mainVisible also true, the modal window is the one thing left that keeps the
    // card away.
    modal = true;
    mainVisible = true;
    welcome().showAtLaunchIfNeeded();
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(welcome().isPresented()) << "not over the open question";
    box->reject();
    delete box;
}

// Each row opens the card, does one step and checks two things: whether the card closed, and
// whether that went through the panel's onDismiss. Only Esc and Ctrl+W take that road; clicks
// elsewhere, menus and other keys close the card without it.
TEST_F(WelcomeWindowTest, closingTable) {
    QWidget main;
    main.resize(400, 300);
    main.show();
    mainWindow = &main;
    // A top-level tool window with no parent, so a click in it falls neither in the card nor in
    // the main window.
    QWidget palette(nullptr, Qt::Tool);
    palette.resize(200, 200);
    palette.show();
    // Placed as the account card, the field gives the panel a text input that can hold the focus
    // for the inField rows.
    auto *field = new QLineEdit;
    welcome().setAccountCard(field);
    enum class Step { clickInside, clickMain, clickPalette, menu, contextMenu, key, ctrlKey };
    struct Row {
        const char *what;
        Step step;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool inField;
        bool closes;
        bool throughDismiss;
    };
    // Focus decides what a key does. In the field, typing and editing shortcuts such as Ctrl+C and
    // Ctrl+Shift+Z belong to the text and leave the card open, while Ctrl+O and Esc still close
    // it. Outside the field a plain letter is enough. Ctrl+Shift+W closes as any such key does,
    // not as Ctrl+W.
    const Row rows[] = {
        {"click inside", Step::clickInside, 0, {}, false, false, false},
        {"click in the main window", Step::clickMain, 0, {}, false, true, false},
        {"click in a palette", Step::clickPalette, 0, {}, false, true, false},
        {"a menu shown", Step::menu, 0, {}, false, true, false},
        {"a context menu shown", Step::contextMenu, 0, {}, false, true, false},
        {"a key in the field", Step::key, Qt::Key_A, {}, true, false, false},
        {"Ctrl+C in the field", Step::key, Qt::Key_C, Qt::ControlModifier, true, false, false},
        {"Ctrl+Shift+Z in the field", Step::key, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, true, false, false},
        {"Ctrl+O in the field", Step::key, Qt::Key_O, Qt::ControlModifier, true, true, false},
        {"a key outside a field", Step::key, Qt::Key_A, {}, false, true, false},
        {"Esc", Step::key, Qt::Key_Escape, {}, false, true, true},
        {"Esc in the field", Step::key, Qt::Key_Escape, {}, true, true, true},
        {"Ctrl+W", Step::key, Qt::Key_W, Qt::ControlModifier, false, true, true},
        {"Ctrl+Shift+W", Step::key, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier, false, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        welcome().show(false);
        ASSERT_TRUE(welcome().isPresented());
        TRVWelcomePanel *panel = welcome().panel();
        int dismissals = 0;
        // The wrapper counts and then calls the original, so dismissing still works. It refers to
        // variables of this turn of the loop, so the original must be put back before the row
        // ends.
        const std::function<void()> original = panel->onDismiss;
        panel->onDismiss = [&] {
            ++dismissals;
            original();
        };
        panel->activateWindow();
        if (row.inField) field->setFocus();
        else panel->setFocus();
        QMenu menu(&main);
        menu.addAction("Item");
        switch (row.step) {
        case Step::clickInside:
            QTest::mouseClick(welcome().contentView(), Qt::LeftButton, {}, QPoint(500, 400));
            break;
        case Step::clickMain:
            QTest::mouseClick(&main, Qt::LeftButton, {}, QPoint(20, 20));
            break;
        case Step::clickPalette:
            QTest::mouseClick(&palette, Qt::LeftButton, {}, QPoint(20, 20));
            break;
        case Step::menu:
        case Step::contextMenu:
            // popup returns at once, where exec would block until the menu closed. The two menu
            // rows differ only in position: one opens near the screen's corner, as a menu would,
            // the other at a point inside the main window.
            menu.popup(row.step == Step::menu ? QPoint(10, 10) : main.mapToGlobal(QPoint(50, 50)));
            menu.close();
            break;
        case Step::key:
        case Step::ctrlKey:
            QTest::keyClick(row.inField ? static_cast<QWidget *>(field) : panel, Qt::Key(row.key), row.modifiers);
            break;
        }
        EXPECT_EQ(!welcome().isPresented(), row.closes);
        // Asks only which road was taken, not how often the callback ran.
        EXPECT_EQ(dismissals > 0, row.throughDismiss);
        panel->onDismiss = original;
        // Rows that leave the card open would otherwise hand it on to the next row.
        welcome().closePanel();
    }

    // Nothing closes it while a modal window is up or a sign-in is authorizing.
    for (bool *flag : {&modal, &authorizing}) {
        *flag = true;
        welcome().show(false);
        QTest::mouseClick(&main, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(welcome().panel(), Qt::Key_A);
        EXPECT_TRUE(welcome().isPresented());
        // Esc is tried only in the sign-in case; the modal case checks just the click and the
        // plain key.
        if (flag == &authorizing) {
            QTest::keyClick(welcome().panel(), Qt::Key_Escape);
            EXPECT_TRUE(welcome().isPresented()) << "Esc waits for the sign-in too";
        }
        welcome().closePanel();
        *flag = false;
    }
    // The shared window outlives this test, so the field is taken out of its account slot again.
    welcome().setAccountCard(nullptr);
}

TEST(MainLoopDeferrer, runsNothingInsideAMenuOrADialogLoopAndRunsRightAfter) {
    for (bool dialogCase : {false, true}) {
        SCOPED_TRACE(dialogCase ? "QDialog::exec" : "QMenu::exec");
        bool ran = false;
        bool ranInside = false;
        // Deferred before the menu or dialog starts its loop, so that loop is the first to turn
        // with the closure waiting. The deferrer has to recognise the nested loop and hold the
        // closure back.
        MainLoopDeferrer::run(nullptr, [&] { ran = true; });
        QMenu menu;
        menu.addAction("Item");
        QDialog dialog;
        // Closed from inside its loop, after the loop has had many turns.
        int turns = 0;
        // The condition counts its own polls and holds at the fortieth, which gives the closure
        // many chances to run too early. The value of ran is copied before the loop is closed,
        // because the closure may run as soon as the loop has ended.
        const auto closer = whenTrue([&] { return ++turns >= 40; }, [&] {
            ranInside = ran;
            if (dialogCase) dialog.reject();
            else menu.close();
        });
        if (dialogCase) dialog.exec();
        else menu.exec(QPoint(10, 10));
        EXPECT_FALSE(ranInside);
        EXPECT_TRUE(waitUntil([&] { return ran; }));
    }
}

// The context goes before the event loop turns. The dropped closure must also leave the pending
// count, or whoever waits for zero, as settle does, would never finish.
TEST(MainLoopDeferrer, dropsAClosureWhoseContextIsGone) {
    bool ran = false;
    auto *context = new QObject;
    MainLoopDeferrer::run(context, [&] { ran = true; });
    delete context;
    ASSERT_TRUE(runPostedWork());
    ASSERT_TRUE(waitUntil([] { return MainLoopDeferrer::shared().pendingCount() == 0; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(MainLoopDeferrer::shared().pendingCount(), 0);
}

// The rule matches the closing table's rows where the field has the focus. Esc dismisses, a plain
// letter doesn't, and neither do the text shortcuts on A, C, V, X and Shift+Z; other Ctrl
// combinations, such as Ctrl+O, do. Outside a field a plain letter closes the card although this
// function says false.
TEST(WelcomeKeys, dismissKeyTable) {
    struct Row {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool dismisses;
    };
    const Row rows[] = {
        {Qt::Key_Escape, {}, true},          {Qt::Key_A, {}, false},
        {Qt::Key_A, Qt::ControlModifier, false}, {Qt::Key_C, Qt::ControlModifier, false},
        {Qt::Key_V, Qt::ControlModifier, false}, {Qt::Key_X, Qt::ControlModifier, false},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, false},
        {Qt::Key_O, Qt::ControlModifier, true},  {Qt::Key_N, Qt::ControlModifier, true},
        {Qt::Key_Comma, Qt::ControlModifier, true},
    };
    for (const Row &row : rows) EXPECT_EQ(welcomeIsDismissKey(row.key, row.modifiers), row.dismisses) << row.key;
}

// ---- Content ----

namespace {
// Tests the card's content as a widget of its own: each test builds a view on a fresh model with
// fixed values, without going through the shared card window, its environment or its clock.
class WelcomeContentTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        model = AppState::create();
        // Only the test's own projects (not the sample site).
        model->projects().setProjects({});
    }
    void TearDown() override {
        model.reset();
        IsolatedTest::TearDown();
    }
    // The version, build, processor and date are fixed, so the expected texts hold on any machine
    // and day. The date is passed as a function that captures a copy, so it stays valid after this
    // call returns.
    TRVWelcomeContentView::Values values(QDate today, QList<TRVWelcomeApp> apps = {}) {
        TRVWelcomeContentView::Values v;
        v.shortVersion = "2.5";
        v.build = "311";
        v.today = [today] { return today; };
        v.processor = "aarch64";
        v.apps = std::move(apps);
        return v;
    }
    static QString labelText(QWidget &view, const QString &name) {
        auto *label = view.findChild<QLabel *>(name);
        // A missing label gives a marker text, so a comparison fails readably instead of
        // dereferencing null, and absent is told apart from empty.
        return label ? label->text() : QString("<missing>");
    }
    std::shared_ptr<AppState> model;
};
} // namespace

TEST_F(WelcomeContentTest, headerTextsFromTheBuildValuesAndTheClock) {
    struct Row {
        QDate today;
        QString info;
    };
    const Row rows[] = {{QDate(2023, 5, 1), QString::fromUtf8("Lumora 2023 \u00b7 aarch64")},
                        {QDate(2026, 5, 1), QString::fromUtf8("Lumora 2023\u20132026 \u00b7 aarch64")}};
    for (const Row &row : rows) {
        TRVWelcomeContentView view(*model, values(row.today));
        EXPECT_EQ(labelText(view, "corvallo.welcome.name"), "Corvallo Pro");
        EXPECT_EQ(labelText(view, "corvallo.welcome.shortVersion"), "2.5");
        EXPECT_EQ(labelText(view, "corvallo.welcome.version"), "Version 2.5 (311)");
        EXPECT_EQ(labelText(view, "corvallo.welcome.info"), row.info);
    }
    TRVWelcomeContentView::Values bare = values(QDate(2026, 1, 1));
    bare.shortVersion.clear();
    bare.build.clear();
    TRVWelcomeContentView view(*model, bare);
    EXPECT_EQ(labelText(view, "corvallo.welcome.version"), "Version  ()");
    // The view is never shown, so isVisible would be false for any label. isVisibleTo tells
    // whether the label would appear along with the view, and so shows that an empty short version
    // hides its label.
    EXPECT_FALSE(view.findChild<QLabel *>("corvallo.welcome.shortVersion")->isVisibleTo(&view));
}

TEST_F(WelcomeContentTest, noRecentProjectsAndNoAppsSectionWithTheEmptyList) {
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    EXPECT_TRUE(view.findChild<QLabel *>("corvallo.welcome.noRecent")->isVisibleTo(&view));
    EXPECT_EQ(labelText(view, "corvallo.welcome.noRecent"), "No recent projects.");
    EXPECT_TRUE(view.recentRows().isEmpty());
    // The two empty states work differently: the "no recent" label exists and is shown or hidden,
    // while the apps heading isn't created at all without apps, so here null is the right answer.
    EXPECT_EQ(view.findChild<QLabel *>("corvallo.welcome.appsHeading"), nullptr);
    EXPECT_NE(view.findChild<QWidget *>("corvallo.welcome.account"), nullptr);

    TRVWelcomeContentView withApps(*model, values(QDate(2026, 1, 1), {{"Sketchpad", "Draw", "", QUrl("https://a.example/s")}}));
    EXPECT_NE(withApps.findChild<QLabel *>("corvallo.welcome.appsHeading"), nullptr);
}

TEST_F(WelcomeContentTest, rowsFollowTheStoreWithReachabilityAndTheCurrentProject) {
    const QString kept = makeFolder("Kept Site");
    const QString gone = makeFolder("Gone Site");
    ProjectBookmarkStore &store = model->projects();
    const ProjectBookmark keptMark = store.add(QUrl::fromLocalFile(kept), &model->folderAccess());
    const ProjectBookmark goneMark = store.add(QUrl::fromLocalFile(gone), &model->folderAccess());
    // Removed only after it was added, so the store keeps a bookmark whose folder has gone.
    ASSERT_TRUE(QDir(gone).removeRecursively());
    model->setActiveProjectID(keptMark.id);
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    QList<TRVWelcomeRecentRow *> rows = view.recentRows();
    ASSERT_EQ(rows.size(), 2);
    std::sort(rows.begin(), rows.end(), [](auto *a, auto *b) { return a->y() < b->y(); });
    TRVWelcomeRecentRow *first = nullptr;
    TRVWelcomeRecentRow *second = nullptr;
    // Rows are told apart by project id: first is the reachable, current project and second the
    // missing one, whatever order the view lists them in.
    for (TRVWelcomeRecentRow *row : rows) (row->project().id == keptMark.id ? first : second) = row;
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(view.findChild<QLabel *>("corvallo.welcome.noRecent")->isVisibleTo(&view));
    EXPECT_EQ(first->nameLabel()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(second->nameLabel()->font().weight(), QFont::Normal);
    EXPECT_TRUE(first->mainButton()->isEnabled());
    EXPECT_EQ(first->detailLabel()->fullText(), keptMark.path);
    EXPECT_FALSE(second->mainButton()->isEnabled());
    EXPECT_EQ(second->detailLabel()->fullText(), QString::fromUtf8("Not available \u2014 moved, deleted or out of reach"));

    QSignalSpy opens(&view, &TRVWelcomeContentView::openRecentRequested);
    QSignalSpy removes(&view, &TRVWelcomeContentView::removeRecentRequested);
    // A real mouse event, so that the disabled button itself has to ignore it.
    QTest::mouseClick(second->mainButton(), Qt::LeftButton);
    EXPECT_EQ(opens.size(), 0) << "an unreachable row ignores clicks";
    EXPECT_EQ(second->removeOpacity(), 0.0) << "the remove button keeps its place, unseen";
    // Sent straight to the row, as hovering would do it, so the test doesn't depend on where the
    // pointer is. The coordinates carry no meaning.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(second, &enter);
    EXPECT_EQ(second->removeOpacity(), 1.0);
    second->removeButton()->click();
    ASSERT_EQ(removes.size(), 1);
    EXPECT_EQ(removes[0][0].value<ProjectBookmark>().id, goneMark.id);
    first->mainButton()->click();
    ASSERT_EQ(opens.size(), 1);

    // Removing from the store removes the row.
    model->lifecycle().forgetProject(goneMark.id);
    ASSERT_TRUE(waitUntil([&] { return view.recentRows().size() == 1; }));
}

// A change makes again only the rows whose content it changed.
TEST_F(WelcomeContentTest, aChangeRedoesOnlyTheRowsItTouches) {
    ProjectBookmarkStore &store = model->projects();
    QList<ProjectBookmark> marks;
    for (const char *name : {"One", "Two", "Three"})
        marks.append(store.add(QUrl::fromLocalFile(makeFolder(name)), &model->folderAccess()));
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    ASSERT_EQ(view.recentRows().size(), 3);
    // The counter and the row pointers are checked together: a rebuilt row could land at the old
    // address, which the pointers alone would miss, and the counter alone wouldn't tell which rows
    // were kept.
    const int made = view.rowsMade();
    const QList<TRVWelcomeRecentRow *> before = view.recentRows();

    // The selected tab, the open tabs, a connection of no project: no row changes.
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = QStringLiteral("a.html");
    tab.source = FileSource::local(QUrl::fromLocalFile(root() + "/a.html"));
    model->tabs().appendAndSelectTab(tab);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(view.rowsMade(), made);
    EXPECT_EQ(view.recentRows(), before);

    // The last row becomes the current project: that row alone is made again.
    const QString lastPath = view.recentRows().last()->project().path;
    for (const ProjectBookmark &mark : marks)
        if (mark.path == lastPath) model->setActiveProjectID(mark.id);
    ASSERT_TRUE(runPostedWork());
    // One row more than before, so 3 becomes 4, while the first two must still be the same
    // widgets.
    EXPECT_EQ(view.rowsMade(), made + 1);
    EXPECT_EQ(view.recentRows().mid(0, 2), before.mid(0, 2));
    EXPECT_EQ(view.recentRows().last()->nameLabel()->font().weight(), QFont::DemiBold);
}

TEST_F(WelcomeContentTest, newConnectionTooltipAndToolTilesFollowTheModelLive) {
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    auto *button = view.findChild<QPushButton *>("corvallo.welcome.newConnection");
    EXPECT_EQ(button->toolTip(), welcomeNewConnectionTip(false));
    TRVWelcomeToolTile *inspector = view.tile(TRVWelcomeTool::inspector);
    EXPECT_FALSE(inspector->isEnabled());
    EXPECT_EQ(inspector->toolTip(), "Open an HTML page in the editor first.");
    EXPECT_TRUE(view.tile(TRVWelcomeTool::snippets)->isEnabled());
    model->setLocalFolder(QUrl::fromLocalFile(makeFolder("site")));
    // One view lives through the whole test, so the new texts must come from the model's change,
    // which may reach the view on a later turn. The expected texts come from the same functions
    // that the value tests pin word by word.
    ASSERT_TRUE(waitUntil([&] { return button->toolTip() == welcomeNewConnectionTip(true); }));
    EXPECT_EQ(view.tile(TRVWelcomeTool::findInFiles)->toolTip(),
              TRVWelcomeTools::helpText(std::nullopt, true, TRVWelcomeTool::findInFiles));
}

TEST_F(WelcomeContentTest, showAtLaunchWritesThePreference) {
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    auto *box = view.findChild<QCheckBox *>("corvallo.welcome.showAtLaunch");
    EXPECT_TRUE(box->isChecked()) << "true when the key is absent";
    // The box starts checked, so unchecking is a real change and toggled fires; setting true first
    // would emit nothing. The result is read back through the preference, not from the box.
    box->setChecked(false);
    EXPECT_FALSE(welcomeShowsAtLaunch());
    box->setChecked(true);
    EXPECT_TRUE(welcomeShowsAtLaunch());
}

TEST_F(WelcomeContentTest, revealScrollsTheAccountSlotToTheBottomOfTheColumn) {
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    auto *card = new QWidget;
    // Tall enough to make the column overflow; without that the scroll bar would have no range and
    // revealing could move nothing.
    card->setMinimumHeight(400);
    view.setAccountCard(card);
    view.accountSlot()->setVisible(true);
    view.show();
    QScrollBar *bar = view.rightColumn()->verticalScrollBar();
    // The range is known only after the shown view has been laid out, so scrolling waits for it.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
    bar->setValue(0);
    view.revealAccountCard();
    EXPECT_EQ(bar->value(), 0) << "it waits a quarter of a second";
    QWidget *viewport = view.rightColumn()->viewport();
    // The slot's bottom edge ends up 16 px (the column's padding) above the visible area's bottom.
    const auto slotBottom = [&] { return view.accountSlot()->mapTo(viewport, QPoint(0, view.accountSlot()->height())).y(); };
    // The slot's bottom is measured in viewport coordinates: in a viewport 600 px high it must
    // come to rest at 584. The limit of three seconds leaves ample room for the quarter second
    // that the reveal waits.
    ASSERT_TRUE(waitUntil([&] { return slotBottom() == viewport->height() - 16; }, 3000))
        << slotBottom() << " in a viewport of " << viewport->height();
    EXPECT_GT(bar->value(), 0);
}

// ---- The tools against the real menu bar ----

TEST_F(WelcomeContentTest, eachToolsMenuPathNamesAnItemOfTheMenuBarWithItsShortcut) {
    MainWindow window(model);
    QMenuBar *bar = window.findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    // Cuts a trailing shortcut off the path: "Find ▸ Find in Files… (Ctrl+Shift+F)" gives the path
    // and "Ctrl+Shift+F". The bracket must open with a modifier or a function key, so other
    // bracketed text at the end stays part of the title.
    static const QRegularExpression shortcutAtEnd(QStringLiteral("^(.*) \\(((?:Ctrl|Alt|Shift|F\\d)[^()]*)\\)$"));
    for (TRVWelcomeTool tool : TRVWelcomeTools::all()) {
        QString path = TRVWelcomeTools::menuPath(tool);
        SCOPED_TRACE(path.toStdString());
        // Stays empty when the path names no shortcut, and the comparison below then requires that
        // the menu item has none either.
        QString shortcut;
        if (const QRegularExpressionMatch match = shortcutAtEnd.match(path); match.hasMatch()) {
            path = match.captured(1);
            shortcut = match.captured(2);
        }
        QStringList titles = path.split(QString::fromUtf8(" \u25b8 "));
        // The settings item opens on the AI pane: the pane is not a menu item.
        if (tool == TRVWelcomeTool::aiSettings) {
            // The shortcut stood after the pane's name and is already cut off, so the last title
            // is exactly "AI". Taking it away leaves Edit and the settings item to look up.
            EXPECT_EQ(titles.takeLast(), "AI");
        }
        QAction *action = menuItem(bar, titles);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->shortcut().toString(QKeySequence::NativeText), shortcut);
    }
    // The card's own texts that name menus.
    EXPECT_NE(menuItem(bar, {"Help", "About Corvallo Pro"}), nullptr);
    EXPECT_EQ(menuItem(bar, {"File", "Open Local Folder…"})->shortcut().toString(QKeySequence::NativeText), "Ctrl+O");
    EXPECT_EQ(menuItem(bar, {"File", "New Connection…"})->shortcut().toString(QKeySequence::NativeText), "Ctrl+N");
}

// ---- Actions ----

TEST_F(WelcomeWindowTest, openLocalFolderClosesTheCardFirstAndACancelBringsItBack) {
    auto dialogs = ScriptedDialogs::install();
    welcome().show(false);
    QPushButton *open = welcome().contentView()->findChild<QPushButton *>("corvallo.welcome.openFolder");
    // An empty answer stands for cancelling the folder question.
    dialogs->folderAnswers = {std::nullopt};
    // The card may already be back by the time the test looks, so isPresented alone couldn't show
    // that it ever went. This flag turns false at the first change that hides the card and stays
    // so.
    bool presentedWhenAsked = true;
    QObject::connect(&welcome(), &TRVWelcomeWindow::isPresentedChanged, &welcome(), [&] {
        if (!welcome().isPresented()) presentedWhenAsked = false;
    });
    open->click();
    EXPECT_TRUE(welcome().isPresented()) << "the action waits for a later turn";
    ASSERT_TRUE(waitUntil([&] { return dialogs->panels.size() == 1; }));
    EXPECT_FALSE(presentedWhenAsked) << "the card went before the folder question";
    ASSERT_TRUE(waitUntil([&] { return welcome().isPresented(); })) << "a cancel leaves it as it was";

    const QString folder = makeFolder("Chosen");
    dialogs->folderAnswers = {QUrl::fromLocalFile(folder)};
    open->click();
    ASSERT_TRUE(waitUntil([&] { return model->hasLocalFolder(); }));
    EXPECT_EQ(model->localFolder()->toLocalFile(), folder);
    EXPECT_FALSE(welcome().isPresented());
    ScriptedDialogs::uninstall();
}

TEST_F(WelcomeWindowTest, anUnavailableToolDoesNothingAndAnAvailableOneClosesTheCard) {
    welcome().show(false);
    TRVWelcomeContentView *content = welcome().contentView();
    // Enabling the tile by hand and emitting its signal gets past the tile's own guard. The window
    // must then find out for itself that the inspector has no HTML page to work on.
    content->tile(TRVWelcomeTool::inspector)->setEnabled(true);
    emit content->toolRequested(TRVWelcomeTool::inspector);
    // Without this wait the next check could pass merely because the deferred action hadn't run
    // yet.
    ASSERT_TRUE(settle());
    EXPECT_TRUE(welcome().isPresented());
    // Needs neither a tab nor a folder, so it is available on the empty model.
    emit content->toolRequested(TRVWelcomeTool::aiSettings);
    ASSERT_TRUE(waitUntil([&] { return !welcome().isPresented(); }));
}

// ---- Appearance ----

TEST_F(WelcomeContentTest, aPaletteChangeRedrawsWithTheOtherAccent) {
    const QPalette original = QApplication::palette();
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    view.show();
    auto *open = view.findChild<QPushButton *>("corvallo.welcome.openFolder");
    const auto openColour = [&] {
        const QImage image = view.grab().toImage();
        // geometry() is relative to the button's parent, so the parent's position is added to
        // reach the view's coordinates; this holds as long as the parent sits directly in the
        // view. The offset picks a point just inside the left edge, to read the fill and not the
        // label.
        return image.pixelColor(open->geometry().translated(open->parentWidget()->pos()).topLeft() + QPoint(4, 16));
    };
    EXPECT_EQ(openColour().rgb(), welcomeAccent(false).rgb());

    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x26, 0x28, 0x2b));
    dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Base, QColor(0x30, 0x33, 0x36));
    dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3d, 0x40));
    dark.setColor(QPalette::ButtonText, QColor(0xe8, 0xe8, 0xe8));
    dark.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
    dark.setColor(QPalette::Mid, QColor(0x50, 0x53, 0x56));
    QApplication::setPalette(dark);
    ASSERT_TRUE(runPostedWork());
    // The accent shows that the view noticed the new palette; the pixel below shows that the
    // button was really painted with it.
    EXPECT_EQ(view.accent(), welcomeAccent(true));
    EXPECT_EQ(openColour().rgb(), welcomeAccent(true).rgb()) << "redrawn with the dark triple";
    // The palette belongs to the whole application, so later tests would inherit the dark one.
    QApplication::setPalette(original);
}

TEST_F(WelcomeContentTest, aPathWithMarkupInItIsDrawnAsTheTextItIs) {
    // A folder whose path reads "…/<i>demo</i>".
    const QString folder = makeFolder("<i>demo<") + "/i>";
    // A folder name can't contain a slash, so the closing tag is spread over two levels: a folder
    // named "<i>demo<" and inside it one named "i>". Joined by the separator they read as complete
    // markup.
    ASSERT_TRUE(QDir().mkpath(folder));
    const ProjectBookmark mark = model->projects().add(QUrl::fromLocalFile(folder), &model->folderAccess());
    // Makes sure the stored path still has the tags; without them the rest of the test would prove
    // nothing.
    ASSERT_TRUE(mark.path.contains("<i>demo</i>"));
    TRVWelcomeContentView view(*model, values(QDate(2026, 1, 1)));
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(view.recentRows().size(), 1);
    TRVWelcomeElidedLabel *detail = view.recentRows().constFirst()->detailLabel();
    // With Qt's automatic format, text that looks like markup is drawn as rich text, and the tags
    // would vanish from the path.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);
    EXPECT_TRUE(detail->text().endsWith("<i>demo</i>")) << detail->text().toStdString();
    // Every character drawn, none taken for a tag.
    const int needed = detail->fontMetrics().horizontalAdvance(detail->text());
    // Tags taken as markup would leave fewer glyphs and so a narrower stretch of ink. The four
    // pixels allow for the blank space that the advance counts before the first glyph and after
    // the last.
    EXPECT_GE(inkBounds(detail).width(), needed - 4) << "ink " << inkBounds(detail).width() << " for " << needed;
    // The tooltip shows the path as it is.
    QTextDocument tip;
    // A tooltip that looks like rich text is rendered as such, so the path in it has to be
    // escaped. Reading it as HTML and taking the plain text gives what the user sees; an unescaped
    // path would lose its tags here.
    tip.setHtml(view.recentRows().constFirst()->mainButton()->toolTip());
    EXPECT_EQ(tip.toPlainText(), mark.path);
}
