/*
 * Checks how closing a main window asks about running transfers and unsaved edits, and which
 * window then counts as the front one, owns the undo history or carries a question. The close
 * guard holds one window with its undo history at a time, while a separate registry orders the
 * main windows by activation. Closing finishes through the event loop, so a test queues the
 * scripted answers first, closes, and waits before it reads the result. Guard, registry and
 * reopening hook are shared by the whole process, so tests must not leave their own windows or
 * callbacks behind.
 */
#include "app/windows/app_delegate.h"
#include "app/dialogs/dialogs.h"
#include "app/windows/main_window.h"
#include "app/windows/main_window_close_guard.h"
#include "app/windows/project_window_controller.h"
#include "app/windows/window_services.h"
#include "editor/undo_manager.h"
#include "platform/json_coding.h"
#include "state/project_lifecycle.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "support/async_helpers.h"
#include "support/scripted_dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Owns the main windows a test makes. The pointers handed out by guardedWindow stay valid until
// the window is erased from the list or the list is cleared.
class MainWindowCloseGuardTest : public ProjectTest {
protected:
    // The hook goes first, since a test may have set one that captures its own local variables.
    // The windows go before the base class takes down what they were built on.
    void TearDown() override {
        openMainWindowHook() = nullptr;
        windows.clear();
        ProjectTest::TearDown();
    }
    // A main window on a model of its own, guarded.
    MainWindow *guardedWindow(std::shared_ptr<AppState> model = AppState::create()) {
        windows.push_back(std::make_unique<MainWindow>(std::move(model)));
        MainWindow *window = windows.back().get();
        // The guard holds a single window, so each call takes it away from the window guarded
        // before.
        TRVMainWindowCloseGuard::shared().attach(window, window->sharedState());
        return window;
    }
    // Activation is granted by the windowing system some time after the request, so the helper
    // waits for it. A failure returns from this helper only, not from the test.
    static void activate(QWidget *window) {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
    // Held by pointer, so the windows keep their addresses when the vector grows.
    std::vector<std::unique_ptr<MainWindow>> windows;
};

} // namespace

TEST_F(MainWindowCloseGuardTest, attachingTwiceKeepsTheUndoHistory_andAnotherWindowGetsANewOne) {
    TRVMainWindowCloseGuard &guard = TRVMainWindowCloseGuard::shared();
    MainWindow *first = guardedWindow();
    // Becomes null when the manager is deleted, which lets the test see the old history go without
    // touching freed memory.
    const QPointer<TRVUndoManager> firstUndo = guard.windowUndo();
    ASSERT_TRUE(firstUndo);
    int value = 0;
    // The actions are never run here; one entry is enough to tell this history from a new, empty
    // one.
    firstUndo->registerUndo([&] { value = 0; }, [&] { value = 1; });
    EXPECT_EQ(undoManagerForWindow(first), firstUndo.data());

    guard.attach(first, first->sharedState());
    EXPECT_EQ(guard.windowUndo(), firstUndo.data()) << "the same window keeps its history";
    EXPECT_TRUE(guard.windowUndo()->canUndo());
    EXPECT_EQ(guard.guarded(), first);

    MainWindow *second = guardedWindow();
    EXPECT_TRUE(firstUndo.isNull()) << "the old window's history went";
    ASSERT_TRUE(guard.windowUndo());
    EXPECT_FALSE(guard.windowUndo()->canUndo()) << "a new history";
    EXPECT_EQ(undoManagerForWindow(second), guard.windowUndo());
    // The first window still exists; it has merely stopped being the guarded one.
    EXPECT_EQ(undoManagerForWindow(first), nullptr) << "no longer the guarded window";

    // A project window answers with its own session's history; others with none.
    const QString folder = makeProject("side");
    const ProjectBookmark bookmark = ProjectBookmarkStore::shared().add(url(folder));
    // Project windows are looked up by a text key, here "p:" followed by the bookmark's id.
    const QString key = "p:" + json::uuidText(bookmark.id);
    TRVProjectWindowController &projects = TRVProjectWindowController::shared();
    projects.open(AppState::create(), "side", key);
    // The controller's window, not the test's, so it is watched through a guarded pointer.
    QPointer<MainWindow> project = projects.window(key);
    ASSERT_TRUE(project);
    ASSERT_TRUE(projects.undoManager(project));
    EXPECT_EQ(undoManagerForWindow(project), projects.undoManager(project));
    EXPECT_NE(undoManagerForWindow(project), guard.windowUndo());
    QWidget plain;
    EXPECT_EQ(undoManagerForWindow(&plain), nullptr);
    EXPECT_EQ(undoManagerForWindow(nullptr), nullptr);
    EXPECT_FALSE(mainWindowRegistry().contains(project)) << "project windows are never main windows";
    project->close();
    // Deferred deletions are not carried out by ordinary event processing at this level, so they
    // are sent explicitly to make the closed window go before the test ends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each row: a main window with one local tab (edited or not), maybe busy,
// closed with the answers given. Expected: open or closed, the bytes on disk,
// the alerts shown, the edit still there, the model torn down.
TEST_F(MainWindowCloseGuardTest, closingTheMainWindowFollowsTheAnswers) {
    // Answers are used up in the order the questions appear, transfers before saving. With {1, 1}
    // on a busy, edited window, the first 1 is Close Anyway and the second is Cancel: two alerts,
    // and the window stays open.
    struct Row {
        const char *name;
        bool edited;
        bool busy;
        bool failSave;
        QList<int> answers; // busy: 0 Cancel, 1 Close Anyway; save: 0 Save, 1 Cancel, 2 Don't Save
        bool staysOpen;
        int alerts; // the questions, then the window's error alert
        bool saved;
    };
    const QList<Row> rows{
        {"nothing modified", false, false, false, {}, false, 0, false},
        {"Cancel", true, false, false, {1}, true, 1, false},
        {"Don't Save", true, false, false, {2}, false, 1, false},
        {"Save", true, false, false, {0}, false, 1, true},
        {"Save fails", true, false, true, {0}, true, 2, false},
        {"busy, Cancel", false, true, false, {0}, true, 1, false},
        {"busy, Close Anyway", false, true, false, {1}, false, 1, false},
        {"busy, Close Anyway, Cancel", true, true, false, {1, 1}, true, 2, false},
    };
    // Gives each row a folder of its own, site0, site1 and so on, so no row sees files or changes
    // from another.
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = makeProject(QStringLiteral("site%1").arg(n++));
        const QString page = folder + "/pages/page.html";
        writeFile(page, "<p>saved</p>");
        MainWindow *window = guardedWindow();
        AppState &state = window->state();
        window->show();
        state.lifecycle().openLocalFolder(url(folder));
        openTab(state, page);
        ASSERT_EQ(selectedName(state), "page.html");
        if (row.edited) {
            const QUuid id = state.tabs().selectedFile()->id;
            // Inserts at the very start and replaces nothing, so a successful save leaves the
            // comment in front of the paragraph. The saved text is left as it was, which is what
            // makes the tab count as modified.
            state.tabs().document(id)->edit(0, 0, "<!-- edit -->", TRVSavedText::stays);
        }
        // Removed only after the page is open in a tab, so loading succeeds and the later save has
        // no folder to write to.
        if (row.failSave) QDir(folder + "/pages").removeRecursively();
        state.status().setIsBusy(row.busy);
        // Alerts are counted from here, so those of earlier rows must not be in the list.
        dialogs->alerts.clear();
        dialogs->alertAnswers = row.answers;

        window->close();
        // A closing window can be waited for by its disappearance. One that stays open shows no
        // change, so the posted work is run to give a wrong close the chance to happen. A failed
        // save also needs a wait for its second alert, the error.
        if (!row.staysOpen) {
            ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
        } else {
            ASSERT_TRUE(runPostedWork());
            if (row.failSave) {
                ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 2; }));
            }
        }
        EXPECT_EQ(window->isVisible(), row.staysOpen);
        EXPECT_EQ(dialogs->alerts.size(), row.alerts) << "at most one question per answer";
        if (row.edited && row.alerts > 0) {
            // The transfer question comes first, so on a busy window the save question is alert 1
            // instead of 0.
            EXPECT_EQ(dialogs->alerts.at(row.busy ? 1 : 0).message,
                      "Do you want to save the changes you made in this project?");
        }
        if (row.busy) {
            EXPECT_EQ(dialogs->alerts.first().message, "Transfers are still running in this window.");
        }
        // The page's folder is gone in this row, so the alert is checked in place of the bytes on
        // disk.
        if (row.failSave) {
            EXPECT_EQ(dialogs->alerts.last().informativeText, "Couldn't save page.html.");
        } else {
            EXPECT_EQ(readFile(page), row.saved ? "<!-- edit --><p>saved</p>" : "<p>saved</p>");
        }
        if (row.staysOpen) {
            EXPECT_EQ(state.localFolder(), url(folder)) << "nothing torn down";
            EXPECT_EQ(state.tabs().hasUnsavedTabs(), row.edited) << "the edit stays";
            EXPECT_EQ(TRVMainWindowCloseGuard::shared().guarded(), window);
        } else {
            EXPECT_FALSE(state.localFolder()) << "the project is detached";
            EXPECT_TRUE(state.tabs().openFiles().isEmpty());
            EXPECT_EQ(TRVMainWindowCloseGuard::shared().guarded(), nullptr);
        }
        // Windows that stayed open are closed here: no longer busy, and with answer 2, Don't Save,
        // for a remaining edit. The next row then starts without an open window from this one.
        state.status().setIsBusy(false);
        dialogs->alertAnswers = {2};
        window->close();
        ASSERT_TRUE(runPostedWork());
    }
}

TEST_F(MainWindowCloseGuardTest, theLastActivatedMainWindowIsTheFrontOne) {
    MainWindow *a = guardedWindow();
    MainWindow *b = guardedWindow();
    MainWindow *c = guardedWindow();
    // Window b is activated twice and must move to the front rather than appear twice: a, b, c, b
    // gives the order b, c, a.
    for (MainWindow *window : {a, b, c, b}) activate(window);
    QList<QWidget *> order = mainWindowRegistry().windows();
    // The registry is process-wide, so only a minimum is required and only the first three entries
    // are compared.
    ASSERT_GE(order.size(), 3);
    EXPECT_EQ(order.mid(0, 3), (QList<QWidget *>{b, c, a}));
    EXPECT_EQ(frontmostMainWindow(), b);

    // Hidden windows are passed over, a minimised one is not.
    b->hide();
    a->hide();
    c->showMinimized();
    EXPECT_EQ(frontmostMainWindow(), c);
    // A deleted window leaves the set by itself.
    windows.erase(std::find_if(windows.begin(), windows.end(), [c](const auto &w) { return w.get() == c; }));
    EXPECT_FALSE(mainWindowRegistry().windows().contains(c));
    // Windows a and b are still registered but hidden, so none qualifies until a is shown again.
    EXPECT_EQ(frontmostMainWindow(), nullptr);
    a->show();
    EXPECT_EQ(frontmostMainWindow(), a);
}

TEST_F(MainWindowCloseGuardTest, showMainWindowRestoresTheMinimisedWindow_orOpensOneWhenNoneIsLeft) {
    int opened = 0;
    // The hook only counts and makes no window, so each later call to showMainWindow still finds
    // none and asks again.
    openMainWindowHook() = [&] { ++opened; };
    MainWindow *window = guardedWindow();
    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    showMainWindow();
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(opened, 0);

    // Nothing is modified or busy, so the close goes through without a question. The window object
    // remains, hidden, and must not be brought back.
    window->close();
    ASSERT_TRUE(runPostedWork());
    ASSERT_FALSE(window->isVisible());
    showMainWindow();
    EXPECT_EQ(opened, 1) << "closed: a new main window";
    windows.clear();
    showMainWindow();
    EXPECT_EQ(opened, 2) << "deleted: a new main window";

    openMainWindowHook() = nullptr;
    showMainWindow();
    EXPECT_EQ(opened, 2) << "without the hook, nothing";
}

TEST_F(MainWindowCloseGuardTest, aQuestionShowsOverTheActiveWindow_elseOverTheFrontMainWindow) {
    ScriptedDialogs::uninstall(); // the real message box
    MainWindow *main = guardedWindow();
    activate(main);
    QWidget project;
    project.setWindowTitle("Tea Garden");
    activate(&project);

    const TRVAlert alert{"Do you want to save the changes you made in this project?", {}, {{"Save", {}, false}}};
    // Runs the alert and returns the widget it was shown over, or null if it had none. runAlert
    // blocks until the box is closed, so a timer firing inside the box's own event loop has to
    // find and dismiss it.
    auto parentOfNextQuestion = [&] {
        QPointer<QWidget> parent;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                auto *question = qobject_cast<QMessageBox *>(window);
                // The timer may fire before the box is on screen; such a round is passed over and
                // the next comes 10 ms later.
                if (!question || !question->isVisible()) continue;
                // Read before the box is rejected, since rejecting ends runAlert and the box may
                // then be gone.
                parent = question->parentWidget();
                question->reject();
            }
        });
        poll.start(10);
        TRVDialogs::runAlert(alert);
        return parent.data();
    };
    EXPECT_EQ(parentOfNextQuestion(), &project);

    // Whether the main window becomes active again or none is, the question goes there.
    project.hide();
    EXPECT_EQ(parentOfNextQuestion(), main);
}
