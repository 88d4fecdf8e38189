#include "app/main_window.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "workspace/app_state.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/work_folders.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTabBar>

#include <gtest/gtest.h>

class MainWindowTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        reset();
    }
    void TearDown() override {
        reset();
        IsolatedTest::TearDown();
    }
    static void reset() {
        ConnectionStore::resetShared();
        ProjectBookmarkStore::resetShared();
        TRVSiteSettingsStore::resetShared();
        TRVSessionStore::resetShared();
        resetWorkFoldersForTesting();
    }
};

TEST_F(MainWindowTest, theLaunchOpensTheSampleSiteAndTheWindowShowsIt) {
    MainWindow window(AppState::create());
    window.show();
    EXPECT_EQ(window.windowTitle(), "Corvallo Pro");
    window.launch();
    EXPECT_EQ(window.windowTitle(), "Divov Ovevo — Corvallo Pro");

    auto *status = window.statusBar()->findChild<QLabel *>();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Project Divov Ovevo");

    auto *tabs = window.findChild<QTabBar *>();
    auto *text = window.findChild<QPlainTextEdit *>();
    ASSERT_TRUE(tabs && text);
    ASSERT_TRUE(waitUntil([&] { return tabs->count() == 1; }));
    EXPECT_EQ(tabs->tabText(0), "Home.dc.html");
    EXPECT_TRUE(text->toPlainText().contains("Slow tea, high above the valley."));
    EXPECT_EQ(status->text(), "Opened Home.dc.html");

    window.state().setErrorMessage(QString("Something went wrong."));
    EXPECT_EQ(status->text(), "Something went wrong.") << "the error line wins";
}
