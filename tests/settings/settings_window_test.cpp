// The settings window: its panes, pane requests, Done and Escape, offscreen.

#include "app/windows/app_delegate.h"
#include "app/automation/automation_pane.h"
#include "app/windows/corvallo_app.h"
#include "app/windows/main_window.h"
#include "app/settings/ai_pane.h"
#include "app/settings/general_pane.h"
#include "app/settings/projects_pane.h"
#include "app/settings/settings_view.h"
#include "support/menu_items.h"
#include "settings/settings_request.h"
#include "workspace/project_fixture.h"

#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test gets an application object of its own, and windows are opened through it. The pending
// pane name lives outside that object, so the fixture clears it before and after each test to keep
// a request from leaking into the next one.
class SettingsWindowTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        pendingSettingsPane().reset();
        app = std::make_unique<CorvalloApp>();
        // An empty function in place of the welcome step keeps that window from opening during the
        // tests.
        app->services.showWelcomeAtLaunch = [] {};
    }
    void TearDown() override {
        app.reset();
        pendingSettingsPane().reset();
        ProjectTest::TearDown();
    }
    // Gives null when no settings window is open, so tests assert on it before they use it.
    SettingsView *settings() const { return qobject_cast<SettingsView *>(app->settingsWindow()); }
    static QString sidebarSelection(SettingsView *view) {
        return view->findChild<QListWidget *>("settingsSidebar")->currentItem()->text();
    }
    // Closing deletes the window later, from the event loop. The QPointer turns null when that has
    // happened, so a following openSettings can't meet the old window.
    void closeAndWait() {
        QPointer<QWidget> window = app->settingsWindow();
        ASSERT_TRUE(window);
        window->close();
        ASSERT_TRUE(waitUntil([&] { return window.isNull(); })) << "deleted on close";
    }
    static int shownSettingsWindows() {
        // Each visible SettingsView adds 1. Hidden top-level windows are also in Qt's list and are
        // not counted.
        int count = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            count += qobject_cast<SettingsView *>(w) != nullptr && w->isVisible();
        return count;
    }

    std::unique_ptr<CorvalloApp> app;
};

} // namespace

TEST_F(SettingsWindowTest, theWindowShowsTheFivePanesBesideTheSidebar_andStartsOnAccount) {
    auto *view = qobject_cast<SettingsView *>(app->openSettings());
    ASSERT_TRUE(view);
    EXPECT_EQ(view->windowTitle(), "Settings");
    EXPECT_EQ(view->size(), QSize(760, 620));
    auto *sidebar = view->findChild<QListWidget *>("settingsSidebar");
    QStringList titles;
    for (int i = 0; i < sidebar->count(); ++i) titles << sidebar->item(i)->text();
    EXPECT_EQ(titles, QStringList({"Account", "General", "AI", "Projects", "Automation"}));
    EXPECT_EQ(sidebar->width(), 160);
    EXPECT_EQ(view->pane(), SettingsView::Pane::account);
    EXPECT_EQ(view->paneWidget()->objectName(), "AccountSettingsPane");

    // Pairs each sidebar row with the pane it must select and the class it must show. Row 0,
    // Account, was checked above as the starting pane, so the table begins at 1.
    const struct {
        int row;
        SettingsView::Pane pane;
        const char *className;
    } rows[] = {{1, SettingsView::Pane::general, "GeneralPane"},
                {2, SettingsView::Pane::ai, "AIPane"},
                {3, SettingsView::Pane::projects, "ProjectsPane"},
                {4, SettingsView::Pane::automation, "AutomationPane"}};
    for (const auto &r : rows) {
        sidebar->setCurrentRow(r.row);
        EXPECT_EQ(view->pane(), r.pane);
        ASSERT_TRUE(view->paneWidget());
        // The class name comes from Qt's meta-object, so a pane class without Q_OBJECT would
        // report the name of its base class here.
        EXPECT_STREQ(view->paneWidget()->metaObject()->className(), r.className);
        // QScrollArea puts its widget inside a viewport, so the area is the pane's grandparent and
        // not its parent.
        EXPECT_EQ(view->paneWidget()->parentWidget()->parentWidget(), view->findChild<QScrollArea *>("settingsPaneArea"));
    }

    // Each showing of the AI pane is a new pane, so its key rows start anew.
    view->setPane(SettingsView::Pane::ai);
    // A QPointer is needed because the old pane is freed further down; a plain pointer could not
    // tell.
    QPointer<QWidget> first = view->paneWidget();
    view->setPane(SettingsView::Pane::general);
    view->setPane(SettingsView::Pane::ai);
    EXPECT_NE(view->paneWidget(), first.data());
    // An object given to deleteLater lives until its DeferredDelete event is handled. Sending
    // those events here settles it at once, without running the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull()) << "the old pane is freed";
}

TEST_F(SettingsWindowTest, paneRequestsOpenOrSwitchTheWindow_andInvalidNamesAreClearedAndIgnored) {
    // Closed window, "AI": the window opens on AI.
    requestSettingsPane("AI");
    // Nothing has called openSettings, so the request alone must have opened the window.
    ASSERT_TRUE(settings());
    EXPECT_TRUE(settings()->isVisible());
    EXPECT_EQ(settings()->pane(), SettingsView::Pane::ai);
    EXPECT_EQ(sidebarSelection(settings()), "AI");
    EXPECT_EQ(pendingSettingsPane(), std::nullopt);

    // Valid names move the window from before to after. Names that match no pane, such as
    // lower-case "ai", "Settings" and the empty one, have the same value in both, so any move
    // would show.
    const struct {
        const char *name;
        SettingsView::Pane before;
        SettingsView::Pane after;
    } cases[] = {
        {"Account", SettingsView::Pane::general, SettingsView::Pane::account},
        {"Projects", SettingsView::Pane::account, SettingsView::Pane::projects},
        {"ai", SettingsView::Pane::general, SettingsView::Pane::general},
        {"Settings", SettingsView::Pane::automation, SettingsView::Pane::automation},
        {"", SettingsView::Pane::ai, SettingsView::Pane::ai},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsView *view = settings();
        view->setPane(c.before);
        requestSettingsPane(QString::fromUtf8(c.name));
        // The same pointer means the request was served by the open window and not by a new one.
        EXPECT_EQ(settings(), view) << "the one window";
        EXPECT_EQ(view->pane(), c.after);
        // Ignored names must be cleared too, or they would stay behind for the next showing.
        EXPECT_EQ(pendingSettingsPane(), std::nullopt);
        EXPECT_EQ(shownSettingsWindows(), 1);
    }

    // A request nobody answered waits for the next showing, however it is opened.
    closeAndWait();
    // Sets the name directly, without requestSettingsPane, so nobody is told of it. The window
    // opened next has to find it by itself and clear it.
    pendingSettingsPane() = "Automation";
    auto *view = qobject_cast<SettingsView *>(app->openSettings());
    EXPECT_EQ(view->pane(), SettingsView::Pane::automation);
    EXPECT_EQ(pendingSettingsPane(), std::nullopt);
}

TEST_F(SettingsWindowTest, doneAndEscapeClose_andReopeningStartsOnAccount) {
    // Runs both ways of closing through the same steps. Each starts on Projects, so opening on
    // Account afterwards shows that the last pane is not remembered.
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Done");
        auto *view = qobject_cast<SettingsView *>(app->openSettings());
        view->setPane(SettingsView::Pane::projects);
        QPointer<QWidget> shown(view);
        if (escape) {
            // The key event is sent only once the window is active, since shortcuts depend on the
            // active window.
            view->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view));
            // The key goes to the pane and not to the window, so Escape must work while the focus
            // is inside a pane.
            QTest::keyClick(view->paneWidget(), Qt::Key_Escape);
        } else {
            view->findChild<QPushButton *>("settingsDone")->click();
        }
        ASSERT_TRUE(waitUntil([&] { return shown.isNull(); }));
        auto *again = qobject_cast<SettingsView *>(app->openSettings());
        EXPECT_EQ(again->pane(), SettingsView::Pane::account);
        closeAndWait();
    }
}

TEST_F(SettingsWindowTest, theWindowKeepsItsMinimumSize) {
    QWidget *view = app->openSettings();
    EXPECT_EQ(view->minimumSize(), QSize(620, 400));
    // Asks for less than the minimum in both directions. The size is read after the posted work
    // has run, so a later layout pass can't shrink the window unnoticed.
    view->resize(300, 200);
    ASSERT_TRUE(runPostedWork());
    EXPECT_GE(view->width(), 620);
    EXPECT_GE(view->height(), 400);
}

TEST_F(SettingsWindowTest, settingsTwiceFromTheMenuGivesOneWindow) {
    QPointer<MainWindow> window = app->openMainWindow();
    // The state is set some time after the window opens, so the menu is used only once it is
    // there.
    ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
    QAction *item = menuItem(window->menuBar(), {"Edit", "Settings…"});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    item->trigger();
    QPointer<QWidget> first = app->settingsWindow();
    ASSERT_TRUE(first);
    // Leaves the starting pane, so a window that was rebuilt or reset by the second trigger would
    // be back on Account.
    qobject_cast<SettingsView *>(first.data())->setPane(SettingsView::Pane::general);
    item->trigger();
    EXPECT_EQ(app->settingsWindow(), first.data());
    EXPECT_EQ(qobject_cast<SettingsView *>(first.data())->pane(), SettingsView::Pane::general) << "not rebuilt";
    EXPECT_EQ(shownSettingsWindows(), 1);
}
