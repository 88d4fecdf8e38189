/*
 * Tests the life of project windows: opening one from a key, finding it through the shared window
 * controller, and closing it with unsaved tabs, a live server session or running transfers. A
 * fixture holds a calling window that never owns the project; tests open keys through that
 * window's lifecycle object and then read the result from the controller, the opened window's
 * model and the scripted alerts. Closing is checked in steps: set the answers, call close, run the
 * posted work where needed, then run the deferred deletions, after which the window must be gone
 * and its model expired. The controller, transfer registry, shutdown counter and preferences are
 * process-wide, so tests use fresh keys per row and compare counts relative to an earlier reading
 * where other work could be included.
 */
#include "app/windows/main_window.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "app/windows/main_window_close_guard.h"
#include "app/windows/project_window_controller.h"
#include "app/windows/termination.h"
#include "app/windows/window_services.h"
#include "platform/command_error.h"
#include "automation/command_server.h"
#include "editor/undo_manager.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "support/project_windows.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_registry.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QRandomGenerator>
#include <QScreen>
#include <QStatusBar>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A server session that records what is asked of it; its logout takes a while.
class SlowLogoutClient : public FileTransferClient {
public:
    // Apart from disconnect, each operation completes without suspending and gives a fixed answer,
    // so the logout is the one thing a test has to wait for.
    QCoro::Task<> connect(ConnectionConfig, QString) override { co_return; }
    QCoro::Task<> disconnect() override {
        // The entry is added after the pause, so finding it in calls proves that the logout ran to
        // its end and did not merely start.
        co_await QCoro::sleepFor(100ms);
        calls << QStringLiteral("disconnect");
    }
    QCoro::Task<QString> currentDirectory() override { co_return QStringLiteral("/"); }
    QCoro::Task<RemoteFileList> list(QString) override { co_return RemoteFileList{}; }
    QCoro::Task<QByteArray> download(QString) override { co_return QByteArray(); }
    QCoro::Task<> upload(QByteArray, QString) override { co_return; }
    QCoro::Task<> deleteFile(QString) override { co_return; }
    QCoro::Task<> makeDirectory(QString) override { co_return; }
    QCoro::Task<> removeDirectory(QString) override { co_return; }
    QCoro::Task<> rename(QString, QString) override { co_return; }

    QStringList calls;
};

// Makes a rectangle readable in a failure message: origin 0,20 with width 1200 and height 760
// becomes "0,20 1200x760".
std::string describe(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Delivers pending deleteLater requests at once; the null receiver means those of any object.
// Ordinary event processing may hold them back until control returns to an outer loop, and checks
// made right after a close would then still find the window object.
void deleteClosedWindows() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

} // namespace

class ProjectWindowsTest : public ProjectTest {
protected:
    // The base set-up runs first, and the calling window is created but not shown; the tests need
    // its model and status, not its pixels. One test relies on it still being hidden.
    void SetUp() override {
        ProjectTest::SetUp();
        caller = std::make_unique<MainWindow>(AppState::create());
        // The counter object is the connection's context: when the fixture is destroyed the
        // connection goes with it, so the shared controller, which outlives the test, cannot call
        // into a dead fixture.
        QObject::connect(&TRVProjectWindowController::shared(), &TRVProjectWindowController::windowsChanged, &counter,
                         [this] { ++changes; });
    }
    void TearDown() override {
        // Whatever a test left open goes without its edits.
        closeProjectWindowsDroppingEdits(*dialogs);
        // Teardown mirrors set-up: project windows go first, then the window they were opened
        // from, and the base fixture last, because the scripted dialogs are still needed while
        // windows close.
        caller.reset();
        ProjectTest::TearDown();
    }

    // Links a project folder with a few files and gives its key.
    QString linkProject(const QString &name, QString *folder = nullptr) {
        // The folder argument is optional; tests that touch the files on disk pass it to learn
        // where the project was made.
        const QString path = makeProject(name);
        if (folder) *folder = path;
        const ProjectBookmark bookmark = ProjectBookmarkStore::shared().add(url(path));
        // The key is "p:" followed by the bookmark's id, so the project has to be in the store
        // before a key for it can exist.
        return QStringLiteral("p:") + json::uuidText(bookmark.id);
    }

    // Opens the key from the calling window and gives the new window's model.
    AppState *openWindow(const QString &key) {
        // Goes through the calling window rather than straight to the controller, so the status
        // message shown there is exercised too. The result is null when no window is open for the
        // key afterwards, and the existing model when one already was.
        caller->state().lifecycle().openSiteInNewWindow(key);
        return TRVProjectWindowController::shared().state(key);
    }

    // An unset message reads as an empty string here, so a test that must prove no message was set
    // has to ask the optional itself.
    static QString callerStatus(const MainWindow &window) { return window.state().status().statusMessage().value_or(QString()); }

    std::unique_ptr<MainWindow> caller;
    QObject counter;
    // Number of windowsChanged signals since set-up. The tests expect one for an opening and one
    // for a completed close, and none for a cancelled close or for bringing a window forward.
    int changes = 0;
};

TEST_F(ProjectWindowsTest, aProjectKeyOpensOneWindowWithItsOwnModel_andOpeningItAgainBringsItForward) {
    QString folder;
    const QString key = linkProject("alpine", &folder);
    TRVProjectWindowController &windows = TRVProjectWindowController::shared();

    AppState *state = openWindow(key);
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state, &caller->state());
    EXPECT_FALSE(state->ownsMainWindow());
    ASSERT_TRUE(state->localFolder());
    // Canonical paths resolve symbolic links, so two spellings of the same temporary folder
    // compare equal.
    EXPECT_EQ(QDir(state->localFolder()->toLocalFile()).canonicalPath(), QDir(folder).canonicalPath());
    EXPECT_FALSE(caller->state().localFolder()) << "the calling window keeps its own project";
    MainWindow *window = windows.window(key);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "alpine — Corvallo Pro");
    EXPECT_EQ(&window->state(), state);
    EXPECT_TRUE(windows.hasWindow(key));
    TRVUndoManager *undo = windows.undoManager(window);
    EXPECT_NE(undo, nullptr);
    // The controller gives undo managers only for windows it opened; the calling window was made
    // directly by the fixture.
    EXPECT_EQ(windows.undoManager(caller.get()), nullptr);
    EXPECT_EQ(callerStatus(*caller), "Opened alpine in a new window");
    EXPECT_EQ(changes, 1);

    // Cleared so that the message checked below must come from the second opening and cannot be
    // left over from the first.
    caller->state().status().setStatusMessage(std::nullopt);
    EXPECT_EQ(openWindow(key), state) << "the same model";
    EXPECT_EQ(windows.window(key), window);
    EXPECT_EQ(windows.undoManager(window), undo);
    EXPECT_EQ(window->windowTitle(), "alpine — Corvallo Pro");
    EXPECT_EQ(windows.keys(), QStringList{key});
    EXPECT_EQ(callerStatus(*caller), "Opened alpine in a new window") << "also when only brought forward";
    EXPECT_EQ(changes, 1) << "bringing forward announces nothing";
}

TEST_F(ProjectWindowsTest, anUnknownKeyOpensNothingAndSaysNothing) {
    const QString unknownProject = QStringLiteral("p:") + json::uuidText(QUuid::createUuid());
    const QString unknownConnection = QStringLiteral("c:") + json::uuidText(QUuid::createUuid());
    // Covers a well-formed key of each kind whose id is in no store, a prefix that is neither
    // kind, and an empty key.
    for (const QString &key : {unknownProject, unknownConnection, QStringLiteral("x:nothing"), QString()}) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(openWindow(key), nullptr);
        EXPECT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
        // Checks the optional directly, because callerStatus would give the same text for no
        // message and for an empty one.
        EXPECT_FALSE(caller->state().status().statusMessage());
    }
    EXPECT_TRUE(TRVProjectWindowController::shared().keys().isEmpty());
    EXPECT_EQ(changes, 0);
}

TEST_F(ProjectWindowsTest, closingAsksOnlyWithUnsavedTabs_andEachAnswerDoesWhatItSays) {
    // One closing: what is done to the tab beforehand, the scripted answers, and what must hold
    // afterwards. The written flag says whether the file on disk must contain the edit, and is not
    // consulted when the folder was removed.
    struct Row {
        const char *name;
        bool edit;
        QList<int> answers; // 0 Save, 1 Cancel, 2 Don't Save
        bool removeFolderFirst;
        bool staysOpen;
        bool written;
        int alerts;        // the question, then the window's error alert
        const char *error; // the error alert's text
    };
    const Row rows[] = {
        {"nothing modified", false, {}, false, false, false, 0, nullptr},
        {"cancel", true, {1}, false, true, false, 1, nullptr},
        {"don't save", true, {2}, false, false, false, 1, nullptr},
        {"save", true, {0}, false, false, true, 1, nullptr},
        {"save into a folder deleted meanwhile", true, {0}, true, true, false, 2, "Couldn't save site.css."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QString folder;
        // The pointer difference is the row's index, so the rows get separate projects, close0 to
        // close4, and no row inherits tabs or files from another.
        const QString key = linkProject(QStringLiteral("close%1").arg(&row - rows), &folder);
        AppState *state = openWindow(key);
        ASSERT_NE(state, nullptr);
        const QString file = folder + "/css/site.css";
        const QByteArray original = readFile(file);
        openTab(*state, file);
        ASSERT_TRUE(tabNames(*state).contains("site.css"));
        if (row.edit) {
            for (const OpenFile &tab : state->tabs().openFiles())
                if (tab.name == "site.css") editTabText(state->tabs(), tab.id, "body { color: navy; }");
        }
        // Removed only after the tab was opened and edited, so the text exists in memory alone and
        // the save itself is what fails. The row then expects a second alert and a window that
        // stays open with the edit.
        if (row.removeFolderFirst) {
            ASSERT_TRUE(QDir(folder + "/css").removeRecursively());
        }
        // Reset just before the close, so the count and the order of alerts below describe this
        // close only.
        dialogs->alerts.clear();
        dialogs->alertAnswers = row.answers;
        // A weak pointer watches the model without keeping it alive; a shared one held here would
        // make the expiry check at the end of the row fail.
        std::weak_ptr<AppState> model;
        {
            MainWindow *window = TRVProjectWindowController::shared().window(key);
            model = window->sharedState();
            window->close();
        }
        // Work posted by the close has to run before the deletions are delivered, since the answer
        // to the question decides whether there is a window to delete.
        runPostedWork();
        deleteClosedWindows();

        EXPECT_EQ(TRVProjectWindowController::shared().hasWindow(key), row.staysOpen);
        EXPECT_EQ(dialogs->alerts.size(), row.alerts);
        if (!dialogs->alerts.isEmpty()) {
            EXPECT_EQ(dialogs->alerts.first().message, "Do you want to save the changes you made in this project?");
        }
        // The size is tested again because the expectation above does not stop the test, and
        // reading a second alert that is not there would crash it.
        if (row.error && dialogs->alerts.size() == 2) {
            EXPECT_EQ(dialogs->alerts.at(1).informativeText, row.error);
        }
        if (!row.removeFolderFirst) {
            EXPECT_EQ(readFile(file), row.written ? QByteArray("body { color: navy; }") : original);
        }
        if (row.staysOpen) {
            // An assertion, not an expectation: the next lines dereference state, which is valid
            // only while the controller still holds this very model.
            ASSERT_EQ(TRVProjectWindowController::shared().state(key), state);
            EXPECT_TRUE(state->tabs().hasUnsavedTabs()) << "the edits are still there";
            EXPECT_TRUE(TRVProjectWindowController::shared().window(key)->isVisible());
            // Put away for the next row.
            dialogs->alertAnswers = {2};
            TRVProjectWindowController::shared().window(key)->close();
            deleteClosedWindows();
        }
        EXPECT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
        // Also covers the rows that first stayed open, as they were closed with Don't Save just
        // above.
        EXPECT_TRUE(model.expired()) << "the closed window's model goes with it";
    }
    // Each of the five rows opens once and finally closes once, which makes ten signals. The
    // cancelled close and the failed save must add none.
    EXPECT_EQ(changes, 2 * int(std::size(rows)));
}

// Follows a connected window past its close: it leaves the controller at once, while its model
// lives on until the logout is done.
TEST_F(ProjectWindowsTest, aClosedWindowLeavesItsProjectsTabsRecorded_andEndsItsServerSessionBeforeTheProcessMayEnd) {
    QString folder;
    const QString key = linkProject("harbour", &folder);
    AppState *state = openWindow(key);
    ASSERT_NE(state, nullptr);
    openTab(*state, folder + "/css/site.css");
    const QUuid projectID = *state->activeProjectID();

    // The test keeps its own reference to the client, so the recorded calls can still be read once
    // the model that used it is gone.
    auto client = std::make_shared<SlowLogoutClient>();
    ConnectionConfig connection;
    connection.id = QUuid::createUuid();
    connection.host = QStringLiteral("example.test");
    connection.remotePath = QStringLiteral("/www");
    // The session is put together by hand to look connected, so no server is contacted and closing
    // has a client to log out.
    state->session().setActiveConnection(connection);
    state->session().setClient(client);
    state->session().setConnectionState(ConnectionState::connected());
    // Remembered separately from the live session; this is the value that must come back when the
    // project is opened again.
    state->session().storeLastConnectedConnectionID(connection.id);

    std::weak_ptr<AppState> model = TRVProjectWindowController::shared().window(key)->sharedState();
    // The shutdown counter is shared by the process, so the test compares against its starting
    // value instead of assuming zero.
    const int pendingBefore = ShutdownWork::shared().pending();
    TRVProjectWindowController::shared().window(key)->close();
    deleteClosedWindows();
    EXPECT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
    EXPECT_EQ(ShutdownWork::shared().pending(), pendingBefore + 1) << "quitting now waits for the logout";
    // Must stop the test on failure, because the following lines lock the pointer and dereference
    // the result.
    ASSERT_FALSE(model.expired()) << "the logout holds the model";
    EXPECT_FALSE(model.lock()->localFolder()) << "the project is detached";
    EXPECT_FALSE(model.lock()->activeProjectID());
    EXPECT_TRUE(model.lock()->tabs().openFiles().isEmpty());

    // Waiting runs the event loop, which lets the logout's pause elapse. The model may expire only
    // after that, so the recorded disconnect and the restored counter are checked afterwards.
    ASSERT_TRUE(waitUntil([&] { return model.expired(); }));
    EXPECT_EQ(client->calls, QStringList{"disconnect"});
    EXPECT_EQ(ShutdownWork::shared().pending(), pendingBefore);

    // Opened again, the project comes back with the tab it had.
    AppState *again = openWindow(key);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->activeProjectID(), projectID);
    EXPECT_TRUE(tabNames(*again).contains("site.css"));
    EXPECT_EQ(again->session().lastConnectedConnectionID(), connection.id) << "the last connection is remembered";
}

// Opens the same project three times: with no saved frame, with the frame it was left in, and with
// a saved frame that lies off the screen.
TEST_F(ProjectWindowsTest, aWindowFirstFillsTheScreen_comesBackWhereItWasLeft_andIgnoresAFrameOnNoScreen) {
    const QString key = linkProject("frames");
    ASSERT_NE(openWindow(key), nullptr);
    MainWindow *window = TRVProjectWindowController::shared().window(key);
    const QRect available = window->screen()->availableGeometry();
    // (A screen smaller than the window's minimum size lowers the minimum.)
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    const QSize least = window->minimumSize();
    const QRect filled = available;
    // Frame geometry includes the window's decorations, whereas the plain geometry used further
    // down leaves them out; the two must not be mixed when comparing.
    ASSERT_TRUE(waitUntil([&] { return window->frameGeometry() == filled; }))
        << describe(window->frameGeometry()) << " for " << describe(filled);

    // Another frame inside the screen, no smaller than the (lowered) minimum.
    const QRect moved = window->geometry().adjusted(0, 20, 0, -20);
    // Below the minimum height the window would refuse this size and the wait that follows could
    // not succeed, so a screen that is too small fails here with a clear reason.
    ASSERT_GE(moved.height(), least.height());
    window->setGeometry(moved);
    // A window system may apply a new geometry later than the call, so the window is closed only
    // once the frame has really changed.
    ASSERT_TRUE(waitUntil([&] { return window->geometry() == moved; }));
    window->close();
    deleteClosedWindows();
    ASSERT_FALSE(TRVProjectWindowController::shared().hasWindow(key));

    ASSERT_NE(openWindow(key), nullptr);
    window = TRVProjectWindowController::shared().window(key);
    runPostedWork();
    EXPECT_EQ(window->geometry(), moved);
    window->close();
    deleteClosedWindows();

    // Replaces the saved frame while the window is closed, so the next opening reads this one. It
    // places a 1200 by 800 window at -90000,-90000, and the window must fill the screen as on its
    // first opening.
    Preferences::standard().setString("project:" + key, "-90000,-90000,1200,800");
    ASSERT_NE(openWindow(key), nullptr);
    window = TRVProjectWindowController::shared().window(key);
    EXPECT_TRUE(waitUntil([&] { return window->frameGeometry() == filled; })) << describe(window->frameGeometry());
}

TEST_F(ProjectWindowsTest, aConnectionKeyOpensItsWindowAtOnce_titledWithTheConnectionsName) {
    ConnectionConfig connection;
    connection.id = QUuid::createUuid();
    connection.name = QStringLiteral("Live site");
    connection.host = QStringLiteral("example.test");
    // Only the stored record exists, with no client or login behind it, so the window and its
    // title have to come from the record alone.
    ConnectionStore::shared().add(connection);
    const QString key = QStringLiteral("c:") + json::uuidText(connection.id);

    AppState *state = openWindow(key);
    ASSERT_NE(state, nullptr) << "the window does not wait for the connection";
    EXPECT_FALSE(state->ownsMainWindow());
    EXPECT_FALSE(state->localFolder());
    EXPECT_EQ(TRVProjectWindowController::shared().window(key)->windowTitle(), "Live site — Corvallo Pro");
    EXPECT_EQ(callerStatus(*caller), "Opened Live site in a new window");
    EXPECT_EQ(changes, 1);
}

TEST_F(ProjectWindowsTest, automationFindsAProjectWindowsModelByItsKeyWhileTheWindowIsOpen) {
    const QString key = linkProject("tools");
    TRVCommandServer server(&Preferences::standard());
    server.setMainState(&caller->state());
    // Turns both outcomes into one comparable pair: a model with empty text on success, or null
    // with the error's message when resolving throws.
    const auto resolve = [&]() -> std::pair<AppState *, QString> {
        try {
            return {server.windows().resolve({{"window", key}}), QString()};
        } catch (const TRVCommandError &error) {
            return {nullptr, error.message()};
        }
    };
    const QString notFound = QStringLiteral("There is no open window with key \"%1\".").arg(key);
    // The cast is needed because a bare nullptr would give the pair a different type from the one
    // resolve returns.
    EXPECT_EQ(resolve(), std::make_pair(static_cast<AppState *>(nullptr), notFound));

    AppState *state = openWindow(key);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(resolve(), std::make_pair(state, QString()));
    // The name "main" keeps meaning the state set on the server, even while a project window is
    // open.
    EXPECT_EQ(server.windows().resolve({{"window", "main"}}), &caller->state());

    TRVProjectWindowController::shared().window(key)->close();
    deleteClosedWindows();
    EXPECT_EQ(resolve(), std::make_pair(static_cast<AppState *>(nullptr), notFound));
}

// Fixed seeds: random edits over several tabs and random answers to the
// question; no answer but "Don't Save" loses an edit.
TEST_F(ProjectWindowsTest, fuzzNoCloseLosesAnEditUnlessToldNotToSave) {
    for (const quint32 seed : {7u, 19u, 2024u}) {
        SCOPED_TRACE(seed);
        // A generator seeded per round of the loop makes each run repeat the same edits and
        // answers, so a failure can be reproduced from the traced seed.
        QRandomGenerator random(seed);
        QString folder;
        const QString key = linkProject(QStringLiteral("fuzz%1").arg(seed), &folder);
        QStringList files;
        for (int i = 0; i < 4; ++i) {
            files.append(folder + QStringLiteral("/page%1.html").arg(i));
            // The pages are written before the project is opened, so each tab starts with text
            // that matches its file.
            writeFile(files.last(), QStringLiteral("<p>page %1</p>").arg(i).toUtf8());
        }
        AppState *state = openWindow(key);
        ASSERT_NE(state, nullptr);
        for (const QString &file : files) openTab(*state, file);

        QHash<QString, QByteArray> expected; // the text each file must end with
        for (const QString &file : files) expected[file] = readFile(file);
        // Iterates over a copy, because editing a tab inside the loop changes the state the list
        // was taken from.
        const OpenFileList tabs = state->tabs().openFiles();
        for (const OpenFile &tab : tabs) {
            // Skips tabs that are not one of the four pages, then leaves about a third of the rest
            // unedited. The random draw comes last in the condition, so other open tabs do not use
            // up numbers from the sequence.
            if (!tab.source.isLocal() || !files.contains(tab.source.url().toLocalFile()) || random.bounded(3) == 0) continue;
            const QString text = tab.text + QStringLiteral("<!-- %1 -->").arg(random.generate());
            editTabText(state->tabs(), tab.id, text);
            expected[tab.source.url().toLocalFile()] = text.toUtf8();
        }
        // Can be false when the draws skip all four pages; closing then asks nothing and the drawn
        // answer has no effect.
        const bool edited = state->tabs().hasUnsavedTabs();

        int answer = -1;
        for (int round = 0; round < 10 && TRVProjectWindowController::shared().hasWindow(key); ++round) {
            // The answers are 0 for Save, 1 for Cancel and 2 for Don't Save. Cancel leads to
            // another round, and the others end the loop by closing the window.
            answer = int(random.bounded(3));
            dialogs->alertAnswers = {answer};
            TRVProjectWindowController::shared().window(key)->close();
            runPostedWork();
            deleteClosedWindows();
            if (TRVProjectWindowController::shared().hasWindow(key)) {
                EXPECT_EQ(answer, 1) << "only Cancel keeps the window";
                EXPECT_TRUE(state->tabs().hasUnsavedTabs()) << "Cancel keeps every edit";
            }
        }
        // Reached when ten rounds in a row drew Cancel. Saving ends the run, and answer is updated
        // so that the check below compares the files instead of skipping them.
        if (TRVProjectWindowController::shared().hasWindow(key)) {
            dialogs->alertAnswers = {0};
            TRVProjectWindowController::shared().window(key)->close();
            runPostedWork();
            deleteClosedWindows();
            answer = 0;
        }
        ASSERT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
        for (const QString &file : files) {
            // Skipped only when the question was really asked. With no edits, a drawn 2 was never
            // used, and the files must still equal their original text.
            if (edited && answer == 2) continue; // told not to save
            EXPECT_EQ(readFile(file), expected.value(file)) << file.toStdString();
        }
    }
}

// Destroying the widget directly bypasses the close event and its questions, so the controller
// must notice the destruction itself. No events are run before the checks: the entry and the model
// have to be gone as soon as delete returns.
TEST_F(ProjectWindowsTest, aWindowDeletedWithoutClosingTakesItsSessionAndModelAlong) {
    const QString key = linkProject("gone");
    ASSERT_NE(openWindow(key), nullptr);
    MainWindow *window = TRVProjectWindowController::shared().window(key);
    std::weak_ptr<AppState> model = window->sharedState();
    delete window;
    EXPECT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
    EXPECT_EQ(TRVProjectWindowController::shared().state(key), nullptr);
    EXPECT_TRUE(model.expired());
}

TEST_F(ProjectWindowsTest, aProjectWindowIsNeverTakenForTheMainWindow) {
    ASSERT_NE(openWindow(linkProject("side")), nullptr);
    // Registers the calling window as a main window while it is still hidden. The visible project
    // window is then the only candidate on screen, and it must not be returned.
    TRVMainWindowCloseGuard::shared().attach(caller.get(), caller->sharedState());
    EXPECT_EQ(frontmostMainWindow(), nullptr) << "the main window is hidden";
    caller->show();
    EXPECT_EQ(frontmostMainWindow(), caller.get());
}

TEST_F(ProjectWindowsTest, aWindowWithTransfersRunningAsksBeforeItStopsThem_andOnlyItsOwnCount) {
    // What could make the close ask: the window's busy flag, a running transfer of its own, one
    // already finished, or one that belongs to the calling window.
    enum class Cause { busy, ownTransfer, ownTransferFinished, otherWindowsTransfer };
    // Answers are used in the order the questions appear, and their numbers mean different things
    // in each. In {1, 1} the first is Close Anyway and the second cancels the save question, so
    // the window stays. A dismissed alert, -1, must count as Cancel.
    struct Row {
        const char *name;
        Cause cause;
        QList<int> answers; // 0 Cancel, 1 Close Anyway, then the save question
        bool edited;
        bool staysOpen;
        int alerts;
    } rows[] = {
        {"busy: cancel", Cause::busy, {0}, false, true, 1},
        {"busy: dismissed", Cause::busy, {-1}, false, true, 1},
        {"busy: close anyway", Cause::busy, {1}, false, false, 1},
        {"busy: close anyway, then cancel the save question", Cause::busy, {1, 1}, true, true, 2},
        {"busy: close anyway, then don't save", Cause::busy, {1, 2}, true, false, 2},
        {"its transfer: cancel", Cause::ownTransfer, {0}, false, true, 1},
        {"its transfer: close anyway", Cause::ownTransfer, {1}, false, false, 1},
        {"its transfer, finished", Cause::ownTransferFinished, {}, false, false, 0},
        {"another window's transfer", Cause::otherWindowsTransfer, {}, false, false, 0},
    };
    TRVTransferRegistry &registry = TRVTransferRegistry::shared();
    // Looks a transfer up by id. An id that is not found gives done with the text "missing", which
    // matches none of the expectations below, so a vanished record fails the test.
    const auto statusOf = [&](const QUuid &id) {
        for (const TRVTransfer &t : registry.transfers())
            if (t.id == id) return std::make_pair(t.status, t.errorMessage.value_or(QString()));
        return std::make_pair(TRVTransfer::Status::done, QStringLiteral("missing"));
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString key = linkProject(QStringLiteral("busy%1").arg(&row - rows));
        AppState *state = openWindow(key);
        ASSERT_NE(state, nullptr);
        if (row.edited) {
            // The project's first tab may not be there yet when openWindow returns, and taking the
            // first element of an empty list would crash.
            ASSERT_TRUE(waitUntil([&] { return !state->tabs().openFiles().isEmpty(); }));
            const OpenFile first = state->tabs().openFiles().at(0);
            editTabText(state->tabs(), first.id, first.text + "<!-- edit -->");
        }
        // Made for each row but handed to a session only by the transfer cases; the busy rows rely
        // on the flag alone.
        const TRVTransfer record = TRVTransfer::started("site.css", "/www/css/site.css", TRVTransfer::Direction::upload);
        switch (row.cause) {
        case Cause::busy: state->status().setIsBusy(true); break;
        case Cause::ownTransfer: state->session().beginTransfer(record); break;
        case Cause::ownTransferFinished:
            state->session().beginTransfer(record);
            registry.markDone(record.id);
            break;
        case Cause::otherWindowsTransfer: caller->state().session().beginTransfer(record); break;
        }
        dialogs->alerts.clear();
        dialogs->alertAnswers = row.answers;
        TRVProjectWindowController::shared().window(key)->close();
        runPostedWork();
        deleteClosedWindows();
        EXPECT_EQ(TRVProjectWindowController::shared().hasWindow(key), row.staysOpen);
        // Stops the test on a wrong count, because the checks below read alerts by position.
        ASSERT_EQ(dialogs->alerts.size(), row.alerts);
        if (row.alerts > 0) {
            EXPECT_EQ(dialogs->alerts.first().message, "Transfers are still running in this window.");
            EXPECT_EQ(dialogs->alerts.first().informativeText,
                      "If you close it now, they stop, and a file being uploaded may be left incomplete on the server.");
            ASSERT_EQ(dialogs->alerts.first().buttons.size(), 2);
            EXPECT_EQ(dialogs->alerts.first().buttons.at(0).title, "Cancel");
            EXPECT_EQ(dialogs->alerts.first().buttons.at(1).title, "Close Anyway");
        }
        if (row.alerts == 2) {
            EXPECT_EQ(dialogs->alerts.at(1).message, "Do you want to save the changes you made in this project?");
        }
        // Closing must fail only the transfers of the closed window; a cancelled close, or a close
        // of some other window, leaves them running.
        switch (row.cause) {
        case Cause::ownTransfer:
            if (row.staysOpen) {
                EXPECT_EQ(statusOf(record.id).first, TRVTransfer::Status::running) << "an open window's transfer runs on";
            } else {
                EXPECT_EQ(statusOf(record.id), std::make_pair(TRVTransfer::Status::failed, QStringLiteral("Cancelled")))
                    << "the closed window's transfer is stopped";
            }
            break;
        case Cause::otherWindowsTransfer:
            EXPECT_EQ(statusOf(record.id).first, TRVTransfer::Status::running) << "the other window's transfer runs on";
            // Finished by hand so that it does not stay running in the shared registry for later
            // rows and tests.
            registry.markDone(record.id);
            break;
        default: break;
        }
        if (row.staysOpen) {
            // Both reasons for the transfer question are cleared first, so this close can raise
            // only the save question, and the single answer 2 then means Don't Save.
            state->status().setIsBusy(false);
            registry.markDone(record.id);
            dialogs->alertAnswers = {2};
            TRVProjectWindowController::shared().window(key)->close();
            deleteClosedWindows();
            EXPECT_FALSE(TRVProjectWindowController::shared().hasWindow(key));
        }
    }
}
