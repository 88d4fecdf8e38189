/*
 * Runs the application object with its real windows inside the test process, from the launch
 * through telling of startup problems to Quit. A test usually opens the main window, waits until
 * the delegate has its model, which marks the end of the launch steps it needs, and then triggers
 * actions as a user would. The Quit tests put edits or transfers into project windows, answer the
 * questions that come up and read the outcome from the files, the windows and the `terminated`
 * signal. Bookmarks, project windows, transfers and the session log live in objects shared by the
 * process, so they outlast a single window and the tests look things up there by key or id.
 */
#include "app/windows/app_delegate.h"
#include "app/windows/corvallo_app.h"
#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "app/windows/window_services.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "platform/single_instance.h"
#include "settings/settings_request.h"
#include "publishing/server_session.h"
#include "state/project_lifecycle.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_fixture.h"
#include "workspace/window_status.h"
#include "support/scoped_env.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QTest>
#include <QRandomGenerator>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives each test its own CorvalloApp on top of the project fixture. The app is made after the
// fixture is set up and destroyed before it is torn down, so its windows and model go while what
// the fixture provides is still there.
class CorvalloAppTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        app = std::make_unique<CorvalloApp>();
        // Nothing outside the window is shown or started.
        app->services.showWelcomeAtLaunch = [] {};
    }
    void TearDown() override {
        // Must come before the base class's TearDown, for the reason given at the class.
        app.reset();
        ProjectTest::TearDown();
    }
    std::unique_ptr<CorvalloApp> app;
};

} // namespace

// The model belongs to the app and not to the window: it must outlive the main window and be
// picked up by the next one.
TEST_F(CorvalloAppTest, theMainModelIsMadeOnFirstRead_andAMainWindowOpenedAgainShowsTheSameOne) {
    const std::shared_ptr<AppState> model = app->state();
    ASSERT_TRUE(model);
    EXPECT_EQ(app->state(), model);

    // A QPointer, because the window deletes itself after closing; the wait below sees that as the
    // pointer turning null.
    QPointer<MainWindow> first = app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState == model; })) << "the launch sequence ran";
    EXPECT_EQ(&first->state(), model.get());
    // Kept as a copy, since closing the window empties the model's folder and the reopened one is
    // compared with this value.
    const std::optional<QUrl> project = model->localFolder();
    ASSERT_TRUE(project) << "the launch opened the sample site";

    first->close();
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    EXPECT_EQ(app->state(), model) << "closing the main window does not free the model";

    // Ctrl+0 with no main window: a new one, on the same model.
    app->appDelegate().mainWindowAction()->trigger();
    QWidget *second = frontmostMainWindow();
    ASSERT_TRUE(second);
    EXPECT_EQ(&static_cast<MainWindow *>(second)->state(), model.get());
    // The close detached the project; the new window's launch opens it again.
    ASSERT_TRUE(waitUntil([&] { return model->localFolder() == project; }));
}

// Settings that can't be read at the start or saved later are told: an alert
// over the first window for the unreadable file, and the session log and the
// windows' status lines for both.
TEST_F(CorvalloAppTest, aSettingsFileThatCantBeReadOrSavedIsTold) {
    // The file is written before Preferences is read again, and has to stay unreadable until the
    // notice has been made.
    const QString path = Preferences::standardFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // The JSON stops in the middle of a string, as a write that was cut short would leave it.
    garbage.write("{\"values\": {\"cut off");
    garbage.close();
    // Drops the loaded preferences, so the next call to standard() reads the broken file and makes
    // the notice.
    Preferences::resetStandard();
    const std::optional<QString> notice = Preferences::standard().unreadableFileNotice();
    ASSERT_TRUE(notice);
    // Emptied so that the lines found later come from this launch.
    TransferLog::shared().setLines({});

    QPointer<MainWindow> window = app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.first().message, "Your settings couldn't be read");
    EXPECT_EQ(dialogs->alerts.first().informativeText, *notice);
    EXPECT_TRUE(TransferLog::shared().lines().contains("✗ " + *notice));

    // The settings file's place is taken by a folder: no save can replace it.
    // (The saves of the start are in first: they run on a thread of their own.)
    Preferences::standard().flush();
    QFile::remove(path);
    // The folder inside keeps this one from being empty, so a save can't clear it out of the way
    // as an empty folder either.
    ASSERT_TRUE(QDir().mkpath(path + "/inside"));
    ASSERT_TRUE(window);
    // Saved on the preferences' own thread, the failure is told a moment later
    // (what else the start does may change the status line after it).
    QStringList told;
    // Every change is collected, because a later message may replace the one looked for before the
    // test gets to read it. A cleared message adds an empty string, which the filter below
    // ignores. With the window as context the connection ends with it.
    QObject::connect(&window->state().status(), &WindowStatus::errorMessageChanged, window.data(), [&] {
        if (window) told << window->state().status().errorMessage().value_or(QString());
    });
    // Which value is set does not matter; a change is what starts a save, and this save has to
    // fail.
    Preferences::standard().setBool("later", true);
    ASSERT_TRUE(waitUntil([&] { return !told.filter("Your settings couldn't be saved").isEmpty(); }, 10000))
        << told.join("\n").toStdString();
    const std::optional<QString> shown = told.filter("Your settings couldn't be saved").first();
    EXPECT_TRUE(shown->startsWith("Your settings couldn't be saved to " + path)) << shown->toStdString();
    EXPECT_TRUE(TransferLog::shared().lines().contains("✗ " + *shown));
    // Takes the folder off the settings path again, so that it does not block a file there after
    // the test.
    ASSERT_TRUE(QDir(path).removeRecursively());
}

// An instance lock the start had to move aside is told like an unreadable
// settings file: an alert over the first window and a line in the session log.
TEST_F(CorvalloAppTest, anInstanceLockMovedAsideIsTold) {
    const QString socket = root() + "/instance";
    // A named pipe stands where the lock file belongs. It is not a regular file, so it can't serve
    // as the lock, and the check has to move it aside and still come out as the primary instance.
    ASSERT_EQ(::mkfifo(QFile::encodeName(socket + ".lock").constData(), 0600), 0);
    SingleInstance instance(socket);
    ASSERT_EQ(instance.check("{}"), SingleInstance::Outcome::primary) << instance.errorText().toStdString();
    const std::optional<QString> notice = instance.setAsideNotice();
    ASSERT_TRUE(notice);
    TransferLog::shared().setLines({});
    // Handed over before the window opens, because the notice is told over the first window.
    app->setLockNotice(notice);
    app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.first().message, "The instance lock was set aside");
    EXPECT_EQ(dialogs->alerts.first().informativeText, *notice);
    EXPECT_TRUE(TransferLog::shared().lines().contains("✗ " + *notice));
}

// Two ways lead to the settings window, the shared request and openSettings(); both must end at
// the same widget.
TEST_F(CorvalloAppTest, theSettingsWindowIsOneWindowBroughtForward) {
    TRVSettingsRequests::shared().requestOpen();
    // Read straight after the request, so the window has to be made within the requestOpen call.
    QWidget *settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->windowTitle(), "Settings");
    EXPECT_EQ(settings->size(), QSize(760, 620));
    EXPECT_TRUE(settings->isVisible());
    TRVSettingsRequests::shared().requestOpen();
    EXPECT_EQ(app->openSettings(), settings);
    int count = 0;
    // Each comparison adds 0 or 1, which counts the visible windows with this title. A second
    // window made by mistake would raise the count to 2.
    for (QWidget *w : QApplication::topLevelWidgets()) count += w->windowTitle() == "Settings" && w->isVisible();
    EXPECT_EQ(count, 1);
    // Escape closes it, as a desktop's settings window closes.
    QPointer<QWidget> shown(settings);
    settings->activateWindow();
    // Key events sent before the window is active could miss the shortcut, so activation is waited
    // for.
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
    QTest::keyClick(settings, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); }));
}

// A quit with nothing to save and nothing running goes through without questions. Stopping the
// automation is recorded, to show that the quit takes the termination path and does so once.
TEST_F(CorvalloAppTest, quitClosesTheWindowsAndEndsThroughTheTerminationPath) {
    QStringList steps;
    app->services.stopAutomation = [&] { steps << "stopAutomation"; };
    QSignalSpy terminated(app.get(), &CorvalloApp::terminated);
    QPointer<MainWindow> window = app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
    app->quitAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
    EXPECT_TRUE(window.isNull() || !window->isVisible());
    EXPECT_EQ(steps, QStringList{"stopAutomation"}) << "the automation server is stopped once";
    // A second Quit after the end must change nothing. The pending work is run before the count is
    // read, so that a late second signal would be seen.
    app->quitAction()->trigger();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(terminated.size(), 1);
}

// Quit asks window by window. A window that saves holds the quit up until its files are written,
// after which the next window is asked; a failed save ends the quit and leaves the remaining
// windows open.
TEST_F(CorvalloAppTest, quitWaitsForAWindowThatSaves_thenGoesOnWithTheOthers_andAFailedSaveStopsIt) {
    struct Row {
        const char *name;
        bool firstFolderGone;      // the first window's save fails
        // Indexes of the buttons: 0 is Save and 2 is Don't Save.
        QList<int> answers;        // the questions in the order they come
        QList<bool> windowsOpen;   // first, second project window afterwards
        bool terminated;
        // Counts questions and failure alerts together: in the last row one question and one alert
        // about the failed save make 2, and the second window is not asked.
        int alerts;
    } rows[] = {
        {"save, then don't save", false, {0, 2}, {false, false}, true, 2},
        {"save, then save", false, {0, 0}, {false, false}, true, 2},
        {"save fails", true, {0}, {true, true}, false, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a new app, so the welcome hook has to be set again before the window
        // opens.
        app = std::make_unique<CorvalloApp>();
        app->services.showWelcomeAtLaunch = [] {};
        QSignalSpy terminated(app.get(), &CorvalloApp::terminated);
        QPointer<MainWindow> main = app->openMainWindow();
        ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
        ASSERT_TRUE(runPostedWork());

        // Two project windows, each with an edited tab, in the order Quit takes them.
        QMap<QString, QString> folders;
        for (int i = 0; i < 2; ++i) {
            // `&row - rows` is the index of the row, so the folders are named from quit0-0 to
            // quit2-1 and rows do not share files.
            const QString folder = makeProject(QStringLiteral("quit%1-%2").arg(&row - rows).arg(i));
            folders.insert("p:" + json::uuidText(ProjectBookmarkStore::shared().add(url(folder)).id), folder);
        }
        ASSERT_EQ(folders.size(), 2);
        QStringList files;
        QList<QPointer<MainWindow>> windows;
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            main->state().lifecycle().openSiteInNewWindow(it.key());
            MainWindow *window = TRVProjectWindowController::shared().window(it.key());
            ASSERT_NE(window, nullptr);
            files << it.value() + "/css/site.css";
            openTab(window->state(), files.last());
            // Inserts a marker at the very start of the text. The tab then counts as unsaved, and
            // a look at the start of the file on disk tells whether it was written.
            window->state().tabs().document(window->state().tabs().selectedFile()->id)->edit(0, 0, "/* edit */ ", TRVSavedText::stays);
            windows << window;
        }
        // Confirms that the map's order is the controller's too; the answers and the expectations
        // by index depend on it.
        ASSERT_EQ(TRVProjectWindowController::shared().keys(), folders.keys());
        if (row.firstFolderGone) {
            // With its folder gone, site.css has nowhere to be written, so the save of the first
            // window fails.
            ASSERT_TRUE(QDir(QFileInfo(files.first()).path()).removeRecursively());
        }
        dialogs->alerts.clear();
        dialogs->alertAnswers = row.answers;
        app->quitAction()->trigger();
        if (row.terminated) {
            ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
        } else {
            // A quit that was stopped sends no signal, so the alerts are what can be waited for.
            // The posted work is run afterwards, so that a wrongly continued quit would still
            // show.
            ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == row.alerts; }));
            ASSERT_TRUE(runPostedWork());
            EXPECT_EQ(terminated.size(), 0);
            EXPECT_TRUE(main && main->isVisible()) << "the main window stays";
        }
        ASSERT_EQ(dialogs->alerts.size(), row.alerts);
        EXPECT_EQ(dialogs->alerts.first().message, "Do you want to save the changes you made in this project?");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(windows.at(i) && windows.at(i)->isVisible(), row.windowsOpen.at(i)) << "window " << i;
            // In the first row the answers 0 and 2 mean that file 0 has the marker on disk and
            // file 1 does not. In the last row the second window has no answer, so value() gives
            // -1 and its file must be unchanged.
            const bool saved = row.answers.value(i, -1) == 0 && !(i == 0 && row.firstFolderGone);
            // The first file went with its folder, so there is nothing on disk to compare.
            if (i == 0 && row.firstFolderGone) continue;
            EXPECT_EQ(readFile(files.at(i)).startsWith("/* edit */ "), saved) << "file " << i;
        }
        if (row.firstFolderGone) {
            EXPECT_EQ(dialogs->alerts.at(1).informativeText, "Couldn't save site.css.");
            EXPECT_TRUE(windows.first()->state().tabs().hasUnsavedTabs()) << "the edit is still there";
            // Quit again and drop the edits: now every window goes.
            dialogs->alertAnswers = {2, 2};
            app->quitAction()->trigger();
            ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
            EXPECT_FALSE(main && main->isVisible());
        }
        app.reset();
        // Windows closed with deleteLater are still waiting to be freed. Delivering those events
        // here keeps them from reaching into the next row.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Quits twice with a transfer running. Answer 0 must leave windows and transfer as they were,
// answer 1 must end the transfer and let the quit go through.
TEST_F(CorvalloAppTest, quitAsksAboutAWindowsRunningTransfers_cancelKeepsThemRunning_closeAnywayStopsThem) {
    QSignalSpy terminated(app.get(), &CorvalloApp::terminated);
    QPointer<MainWindow> main = app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
    ASSERT_TRUE(runPostedWork());
    const QString key = "p:" + json::uuidText(ProjectBookmarkStore::shared().add(url(makeProject("uploads"))).id);
    main->state().lifecycle().openSiteInNewWindow(key);
    QPointer<MainWindow> window = TRVProjectWindowController::shared().window(key);
    ASSERT_TRUE(window);
    // A record made by hand: no file is moved, but the session lists it as running, which is what
    // the quit question goes by.
    const TRVTransfer record = TRVTransfer::started("site.css", "/www/css/site.css", TRVTransfer::Direction::upload);
    window->state().session().beginTransfer(record);
    // Looks the record up by id in the registry shared by the process, because the window and its
    // session are gone once the quit has gone through. The result is a copy of the record as it is
    // now.
    const auto recordOf = [&]() -> std::optional<TRVTransfer> {
        for (const TRVTransfer &t : TRVTransferRegistry::shared().transfers())
            if (t.id == record.id) return t;
        return std::nullopt;
    };

    dialogs->alertAnswers = {0};
    app->quitAction()->trigger();
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.first().message, "Transfers are still running in this window.");
    EXPECT_TRUE(window && window->isVisible());
    EXPECT_TRUE(main && main->isVisible());
    EXPECT_EQ(terminated.size(), 0);
    ASSERT_TRUE(recordOf());
    EXPECT_EQ(recordOf()->status, TRVTransfer::Status::running);

    dialogs->alertAnswers = {1};
    app->quitAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
    // The alert list was not emptied, so 2 is one question for each quit.
    EXPECT_EQ(dialogs->alerts.size(), 2) << "asked once more, nothing else";
    EXPECT_FALSE(main && main->isVisible());
    ASSERT_TRUE(recordOf());
    // A stopped transfer must not stay listed as running; it ends as failed, with the reason in
    // its message.
    EXPECT_EQ(recordOf()->status, TRVTransfer::Status::failed);
    EXPECT_EQ(recordOf()->errorMessage, "Cancelled");
}

// Quits again and again with random answers and then compares the files with what was typed. The
// rule it checks: when the app has ended, an edit is on disk unless the last answer for its window
// was Don't Save.
TEST_F(CorvalloAppTest, fuzzQuitLosesNoEditUnlessToldNotToSave) {
    const QString transfersQuestion = QStringLiteral("Transfers are still running in this window.");
    // A plain name, one with spaces inside and at its end, and one with letters outside ASCII,
    // since all of these have to survive the way from tab to file.
    const QStringList names = {"page.html", "trailing .html ", "ünïcode.html"};
    // The seeds are fixed, so the edits and transfers drawn for a seed are the same on each run.
    for (const quint32 seed : {3u, 41u, 977u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        app = std::make_unique<CorvalloApp>();
        app->services.showWelcomeAtLaunch = [] {};
        QSignalSpy terminated(app.get(), &CorvalloApp::terminated);
        QPointer<MainWindow> main = app->openMainWindow();
        ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
        ASSERT_TRUE(runPostedWork());

        // Three project windows; each file edited or not, each window with a transfer running or not.
        QHash<QString, QStringList> filesOf;  // by key
        QHash<QString, QByteArray> original;  // by file
        QHash<QString, QByteArray> edited;    // by file, what an edit made of it
        QHash<QString, QUuid> transferOf;     // by key
        for (int w = 0; w < 3; ++w) {
            const QString folder = makeFolder(QStringLiteral("fuzz%1-%2").arg(seed).arg(w));
            const QString key = "p:" + json::uuidText(ProjectBookmarkStore::shared().add(url(folder)).id);
            for (const QString &name : names) {
                const QString file = folder + "/" + name;
                writeFile(file, QStringLiteral("<p>%1</p>").arg(name).toUtf8());
                // Read back from disk, so the comparison later is between bytes that both went
                // through the file system.
                original[file] = readFile(file);
                filesOf[key] << file;
            }
            main->state().lifecycle().openSiteInNewWindow(key);
            MainWindow *window = TRVProjectWindowController::shared().window(key);
            ASSERT_NE(window, nullptr);
            AppState &model = window->state();
            for (const QString &file : filesOf[key]) {
                openTab(model, file);
                const std::optional<OpenFile> tab = model.tabs().selectedFile();
                // The edit below goes to the selected tab, so the test makes sure that it is the
                // file just opened; otherwise `edited` would record the change under the wrong
                // name.
                ASSERT_TRUE(tab && tab->source.url().toLocalFile() == file) << file.toStdString();
                // One file in three on average stays unedited, so windows with all, some or none
                // of their files changed can come up.
                if (random.bounded(3) == 0) continue;
                const QString mark = QStringLiteral("<!-- %1 -->").arg(random.generate());
                model.tabs().document(tab->id)->edit(0, 0, mark, TRVSavedText::stays);
                // The mark goes in front of the old text. With the number 7, page.html would be
                // expected as `<!-- 7 --><p>page.html</p>`.
                edited[file] = mark.toUtf8() + original[file];
            }
            if (random.bounded(2) == 0) {
                const TRVTransfer record = TRVTransfer::started(names.first(), "/www/" + names.first(), TRVTransfer::Direction::upload);
                model.session().beginTransfer(record);
                transferOf[key] = record.id;
            }
        }

        // Each question answered at random; the asking window is the first left open.
        bool finishing = false;
        // By window key, the last answer to a save question. A later round may ask the same window
        // again, and then the newer answer replaces the older.
        QHash<QString, int> lastSaveAnswer;
        // Runs while an alert is up, after it was added to the list and before its answer is
        // taken, so the answer can depend on which question is being asked.
        dialogs->duringAlert = [&] {
            const QString asking = TRVProjectWindowController::shared().keys().value(0);
            int answer = 0;
            if (dialogs->alerts.last().message == transfersQuestion) {
                // Here 0 keeps the transfers running, which stops the quit, and 1 closes anyway.
                // This answer is not noted in lastSaveAnswer, because it says nothing about edits.
                answer = finishing ? 1 : int(random.bounded(2));
            } else {
                answer = finishing ? 0 : int(random.bounded(3));
                lastSaveAnswer[asking] = answer;
            }
            dialogs->alertAnswers = {answer};
        };
        // Triggers Quit and waits until it has either ended the app or come to rest. A cancelled
        // quit sends no signal, so rest is taken to be that no open project window is still
        // saving. The posted work then lets follow-up steps run before the next round starts.
        const auto quitSettled = [&] {
            app->quitAction()->trigger();
            return waitUntil([&] {
                if (!terminated.isEmpty()) return true;
                for (const QString &key : TRVProjectWindowController::shared().keys())
                    if (TRVCloseSaves::shared().isSaving(TRVProjectWindowController::shared().window(key))) return false;
                return true;
            }) && runPostedWork();
        };
        // Up to six rounds with random answers; the loop stops early once the app has ended.
        for (int round = 0; round < 6 && terminated.isEmpty(); ++round) ASSERT_TRUE(quitSettled());
        if (terminated.isEmpty()) {
            // Save and close anyway from here on.
            finishing = true;
            ASSERT_TRUE(quitSettled());
        }
        ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
        // The hook holds references to variables of this round, so it is taken off before they go
        // out of scope.
        dialogs->duringAlert = nullptr;
        EXPECT_TRUE(TRVProjectWindowController::shared().keys().isEmpty());

        for (auto it = filesOf.cbegin(); it != filesOf.cend(); ++it) {
            const bool dropped = lastSaveAnswer.value(it.key(), -1) == 2;
            for (const QString &file : it.value()) {
                SCOPED_TRACE(file.toStdString());
                const QByteArray onDisk = readFile(file);
                // A file that was not edited is expected to be just as it was written.
                const QByteArray wanted = edited.value(file, original.value(file));
                if (dropped) {
                    // An earlier round may have saved the file before Don't Save was chosen, so
                    // both the old and the edited content pass. Anything else, such as a file cut
                    // short, fails.
                    EXPECT_TRUE(onDisk == wanted || onDisk == original.value(file)) << onDisk.toStdString();
                } else {
                    EXPECT_EQ(onDisk, wanted) << "an edit is on disk unless Don't Save was chosen";
                }
            }
        }
        // The windows are closed by now, so the transfers are found by id in the shared registry.
        // None of them may still be listed as running.
        for (const QUuid &id : std::as_const(transferOf))
            for (const TRVTransfer &t : TRVTransferRegistry::shared().transfers())
                if (t.id == id) {
                    EXPECT_EQ(t.status, TRVTransfer::Status::failed);
                }
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CorvalloAppTest, aHandOffNothingCouldOpenIsReportedByTheFrontWindowNamingTheTarget) {
    const QString bin = makeFolder("bin");
    QFile script(bin + "/xdg-open");
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // This script takes the place of the system's opener: it writes a message and exits with 3, so
    // any hand-off through it counts as failed.
    script.write("#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    // The script's folder comes first in PATH, so it is found before an installed xdg-open, while
    // other programs can still be found behind it.
    ScopedEnv path("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
    MainWindow *window = app->openMainWindow();
    ASSERT_TRUE(window);
    // The error shows in the status line and as an alert, which clears it once answered.
    QStringList shown;
    // Keeps the texts that were set and skips the clearing, so the list holds the errors in the
    // order they came.
    QObject::connect(&window->state().status(), &WindowStatus::errorMessageChanged, window, [&] {
        if (const auto text = window->state().status().errorMessage()) shown << *text;
    });
    const QString folder = makeFolder("site");
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    const QString expected = "Couldn't open " + folder + ": no application is set up to open it.";
    // Compares the whole list, so the message must come exactly once, with nothing else before it,
    // and must name the folder.
    EXPECT_TRUE(waitUntil([&] { return shown == QStringList{expected}; })) << shown.join("\n").toStdString();
}
