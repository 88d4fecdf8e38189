#include "app/app_delegate.h"
#include "app/corvallo_app.h"
#include "app/main_window.h"
#include "app/window_services.h"
#include "platform/notification_center.h"
#include "workspace/project_fixture.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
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
