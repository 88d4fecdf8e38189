#include "app/app_delegate.h"
#include "app/corvallo_app.h"
#include "app/main_window.h"
#include "app/project_window_controller.h"
#include "app/window_services.h"
#include "platform/json_coding.h"
#include "platform/notification_center.h"
#include "publishing/transfer_registry.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class CorvalloAppTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        app = std::make_unique<CorvalloApp>();
        // Nothing outside the window is shown or started.
        app->services.showWelcomeAtLaunch = [] {};
    }
    void TearDown() override {
        app.reset();
        ProjectTest::TearDown();
    }
    std::unique_ptr<CorvalloApp> app;
};

} // namespace

TEST_F(CorvalloAppTest, theMainModelIsMadeOnFirstRead_andAMainWindowOpenedAgainShowsTheSameOne) {
    const std::shared_ptr<AppState> model = app->state();
    ASSERT_TRUE(model);
    EXPECT_EQ(app->state(), model);

    QPointer<MainWindow> first = app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState == model; })) << "the launch sequence ran";
    EXPECT_EQ(&first->state(), model.get());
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

TEST_F(CorvalloAppTest, theSettingsWindowIsOneWindowBroughtForward) {
    NotificationCenter::shared().post("trvOpenSettingsRequested", QVariant(42));
    QWidget *settings = app->settingsWindow();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->windowTitle(), "Settings");
    EXPECT_EQ(settings->size(), QSize(760, 620));
    EXPECT_TRUE(settings->isVisible());
    NotificationCenter::shared().post("trvOpenSettingsRequested");
    EXPECT_EQ(app->openSettings(), settings);
    int count = 0;
    for (QWidget *w : QApplication::topLevelWidgets()) count += w->windowTitle() == "Settings" && w->isVisible();
    EXPECT_EQ(count, 1);
    settings->close();
}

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
    app->quitAction()->trigger();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(terminated.size(), 1);
}

TEST_F(CorvalloAppTest, quitWaitsForAWindowThatSaves_thenGoesOnWithTheOthers_andAFailedSaveStopsIt) {
    struct Row {
        const char *name;
        bool firstFolderGone;      // the first window's save fails
        QList<int> answers;        // the questions in the order they come
        QList<bool> windowsOpen;   // first, second project window afterwards
        bool terminated;
        int alerts;
    } rows[] = {
        {"save, then don't save", false, {0, 2}, {false, false}, true, 2},
        {"save, then save", false, {0, 0}, {false, false}, true, 2},
        {"save fails", true, {0}, {true, true}, false, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        app = std::make_unique<CorvalloApp>();
        app->services.showWelcomeAtLaunch = [] {};
        QSignalSpy terminated(app.get(), &CorvalloApp::terminated);
        QPointer<MainWindow> main = app->openMainWindow();
        ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
        ASSERT_TRUE(runPostedWork());

        // Two project windows, each with an edited tab, in the order Quit takes them.
        QMap<QString, QString> folders;
        for (int i = 0; i < 2; ++i) {
            const QString folder = makeProject(QStringLiteral("quit%1-%2").arg(&row - rows).arg(i));
            folders.insert("p:" + json::uuidText(ProjectBookmarkStore::shared().add(url(folder)).id), folder);
        }
        ASSERT_EQ(folders.size(), 2);
        QStringList files;
        QList<QPointer<MainWindow>> windows;
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            main->state().openSiteInNewWindow(it.key());
            MainWindow *window = TRVProjectWindowController::shared().window(it.key());
            ASSERT_NE(window, nullptr);
            files << it.value() + "/css/site.css";
            openTab(window->state(), files.last());
            window->state().tabs().editTabText(window->state().tabs().selectedFile()->id, 0, 0, "/* edit */ ");
            windows << window;
        }
        ASSERT_EQ(TRVProjectWindowController::shared().keys(), folders.keys());
        if (row.firstFolderGone) {
            ASSERT_TRUE(QDir(QFileInfo(files.first()).path()).removeRecursively());
        }
        dialogs->alerts.clear();
        dialogs->alertAnswers = row.answers;
        app->quitAction()->trigger();
        if (row.terminated) {
            ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
        } else {
            ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == row.alerts; }));
            ASSERT_TRUE(runPostedWork());
            EXPECT_EQ(terminated.size(), 0);
            EXPECT_TRUE(main && main->isVisible()) << "the main window stays";
        }
        ASSERT_EQ(dialogs->alerts.size(), row.alerts);
        EXPECT_EQ(dialogs->alerts.first().message, "Do you want to save the changes you made in this project?");
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(windows.at(i) && windows.at(i)->isVisible(), row.windowsOpen.at(i)) << "window " << i;
            const bool saved = row.answers.value(i, -1) == 0 && !(i == 0 && row.firstFolderGone);
            if (i == 0 && row.firstFolderGone) continue;
            EXPECT_EQ(readFile(files.at(i)).startsWith("/* edit */ "), saved) << "file " << i;
        }
        if (row.firstFolderGone) {
            EXPECT_EQ(dialogs->alerts.at(1).informativeText, "Couldn't save site.css.");
            EXPECT_TRUE(windows.first()->state().hasUnsavedTabs()) << "the edit is still there";
            // Quit again and drop the edits: now every window goes.
            dialogs->alertAnswers = {2, 2};
            app->quitAction()->trigger();
            ASSERT_TRUE(waitUntil([&] { return terminated.size() == 1; }));
            EXPECT_FALSE(main && main->isVisible());
        }
        app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(CorvalloAppTest, quitAsksAboutAWindowsRunningTransfers_cancelKeepsThemRunning_closeAnywayStopsThem) {
    QSignalSpy terminated(app.get(), &CorvalloApp::terminated);
    QPointer<MainWindow> main = app->openMainWindow();
    ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState != nullptr; }));
    ASSERT_TRUE(runPostedWork());
    const QString key = "p:" + json::uuidText(ProjectBookmarkStore::shared().add(url(makeProject("uploads"))).id);
    main->state().openSiteInNewWindow(key);
    QPointer<MainWindow> window = TRVProjectWindowController::shared().window(key);
    ASSERT_TRUE(window);
    const TRVTransfer record = TRVTransfer::started("site.css", "/www/css/site.css", TRVTransfer::Direction::upload);
    window->state().session().beginTransfer(record);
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
    EXPECT_EQ(dialogs->alerts.size(), 2) << "asked once more, nothing else";
    EXPECT_FALSE(main && main->isVisible());
    ASSERT_TRUE(recordOf());
    EXPECT_EQ(recordOf()->status, TRVTransfer::Status::failed);
    EXPECT_EQ(recordOf()->errorMessage, "Cancelled");
}
