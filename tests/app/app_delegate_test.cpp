/*
 * Checks what the application does with URLs it is told to open, with a request to come back to
 * the front, and with its entry in the Window menu. The fixture swaps the delegate's link and
 * folder callbacks for ones that note each call in one shared list, and the folder callback then
 * runs the real opening code, so a test sees both the order of calls and their effect on the
 * model. The delegate needs its appState set before it can open files; until then they collect in
 * its pending list.
 */
#include "app/windows/app_delegate.h"
#include "app/windows/main_window.h"
#include "app/windows/main_window_close_guard.h"
#include "state/open_dropped_folders.h"
#include "state/project_lifecycle.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class AppDelegateTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
        // The scheme is noted before the answer is given, so a refused link leaves its entry too:
        // a mailto URL gives "link mailto" and then false.
        delegate.handleLink = [this](const QUrl &link) {
            order << "link " + link.scheme();
            return link.scheme() == "lu-corvallo";
        };
        // One call makes one entry, with the names joined: two folders passed together read "open
        // a,b", while two separate calls would read "open a" and "open b".
        delegate.openFolders = [this](const QList<QUrl> &urls, AppState &s) {
            QStringList names;
            for (const QUrl &u : urls) names << u.fileName();
            order << "open " + names.join(',');
            openDroppedFolders(urls, s);
        };
    }
    // Made after the stores are reset (a model holds on to them).
    std::shared_ptr<AppState> state;
    TRVAppDelegate delegate;
    QStringList order;
};

} // namespace

TEST_F(AppDelegateTest, routesLinksFirstThenOpensTheFilesAsTheFolderDropDoes) {
    const QString a = makeProject("a");
    const QString b = makeProject("b");
    writeFile(a + "/x.html", "<p>x</p>");
    writeFile(a + "/y.html", "<p>y</p>");
    struct Case {
        QString name;
        QList<QUrl> urls;
        QStringList order;
        std::optional<QString> folder;  // the project afterwards (a path)
        std::optional<QString> status;
        QStringList tabs;
    };
    // Links are handled before files whatever their place in the list: the first case names the
    // folder first, yet "link lu-corvallo" comes before "open a". The other URLs keep their order
    // and go on in a single call. Of two folders the first opens and the status counts both; a
    // folder lying between files still becomes the project.
    const QList<Case> cases{
        {"a folder and a link", {url(a), QUrl("lu-corvallo://signin?code=1")},
         {"link lu-corvallo", "open a"}, a, "Project a", {}},
        {"two folders", {url(a), url(b)}, {"open a,b"}, a, "Dropped 2 folders: opened a", {}},
        {"a folder and two files", {url(a + "/x.html"), url(b), url(a + "/y.html")},
         {"open x.html,b,y.html"}, b, "Project b", {}},
        {"an unknown scheme is ignored", {QUrl("mailto:someone@example.com")}, {"link mailto"}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // A new model for each case, or the folder and status of the case before would still be
        // there when a case expects none.
        auto model = AppState::create();
        delegate.appState = model;
        order.clear();
        delegate.openURLs(c.urls);
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(model->localFolder(), c.folder ? std::optional<QUrl>(url(*c.folder)) : std::nullopt);
        EXPECT_EQ(model->status().statusMessage(), c.status);
    }
}

TEST_F(AppDelegateTest, filesOutsideAFolderOpenTheFirstInATab) {
    const QString a = makeProject("a");
    writeFile(a + "/x.html", "<p>x</p>");
    writeFile(a + "/y.html", "<p>y</p>");
    state->lifecycle().openLocalFolder(url(a));
    // The project's own first tab comes some time after openLocalFolder returns. Waiting for it
    // keeps it apart from the tabs the dropped files open.
    ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
    delegate.appState = state;

    delegate.openURLs({url(a + "/x.html"), url(a + "/y.html")});
    EXPECT_EQ(state->status().statusMessage(), "Dropped 2 files: opened x.html");
    ASSERT_TRUE(waitUntil([&] { return tabNames(*state).contains("x.html"); }));
    // A tab that must not come can't be waited for, so the queued work is run to its end before
    // y.html is found absent.
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(tabNames(*state).contains("y.html"));

    // One file: opened, with no status of its own.
    state->status().setStatusMessage(std::nullopt);
    delegate.openURLs({url(a + "/y.html")});
    ASSERT_TRUE(waitUntil([&] { return tabNames(*state).contains("y.html"); }));
    EXPECT_NE(state->status().statusMessage(), std::optional<QString>("Dropped 1 files: opened y.html"));
    // Only the drop summary is ruled out; a status about something else would pass.
    EXPECT_FALSE(state->status().statusMessage().value_or("").startsWith("Dropped"));
}

TEST_F(AppDelegateTest, filesBeforeTheModelExistsWaitInPending) {
    const QString a = makeProject("a");
    // This test leaves delegate.appState unset. The link still reaches handleLink, and only the
    // folder is held back.
    delegate.openURLs({QUrl("lu-corvallo://x"), url(a)});
    EXPECT_EQ(order, QStringList{"link lu-corvallo"}) << "links never wait";
    EXPECT_EQ(delegate.pending, QList<QUrl>{url(a)});
    // A second call adds to the queue behind what already waits there.
    delegate.openURLs({url(a + "/index.html")});
    EXPECT_EQ(delegate.pending, (QList<QUrl>{url(a), url(a + "/index.html")}));
}

TEST_F(AppDelegateTest, reopenRestoresAMinimisedMainWindowWithoutTheWelcomeWindow) {
    int welcomeShown = 0, opened = 0;
    delegate.showWelcomeAtLaunchIfNeeded = [&] { ++welcomeShown; };
    // The hook outlives this test but its lambda refers to local counters, so the last line of the
    // test empties it.
    openMainWindowHook() = [&] { ++opened; };
    delegate.appState = state;
    {
        // The block ends the window's life, so the steps after it run with no main window to
        // restore.
        MainWindow window(state);
        TRVMainWindowCloseGuard::shared().attach(&window, state);
        window.show();
        window.showMinimized();
        ASSERT_TRUE(waitUntil([&] { return window.isMinimized(); }));
        delegate.reopen();
        EXPECT_TRUE(waitUntil([&] { return !window.isMinimized(); }));
        EXPECT_EQ(opened, 0);
        EXPECT_EQ(welcomeShown, 0);
    }
    // No main window: a new one opens; the welcome window only while the model is idle.
    ASSERT_TRUE(state->isIdle());
    // The menu item and reopen() are both counted by the same two counters: an idle model raises
    // both to 1, and with a project opening only opened goes on to 2.
    delegate.mainWindowAction()->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(welcomeShown, 1);

    state->lifecycle().openLocalFolder(url(makeProject("busy")));
    ASSERT_FALSE(state->isIdle());
    delegate.reopen();
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(welcomeShown, 1);
    openMainWindowHook() = nullptr;
}

TEST_F(AppDelegateTest, theMainWindowItemGoesOnTopOfTheWindowMenuOnce) {
    QMenuBar bar;
    QMenu *window = bar.addMenu("Window");
    window->setObjectName("windowMenu");
    window->addAction("Minimize");
    delegate.installMainWindowMenuItem(&bar);
    delegate.installMainWindowMenuItem(&bar);
    // Two actions are "Main Window" and "Minimize"; a second install that wasn't recognised would
    // make three.
    ASSERT_EQ(window->actions().size(), 2);
    QAction *item = window->actions().first();
    EXPECT_EQ(item->text(), "Main Window");
    EXPECT_EQ(item->shortcut(), QKeySequence("Ctrl+0"));
    EXPECT_EQ(item->shortcutContext(), Qt::ApplicationShortcut);
}
