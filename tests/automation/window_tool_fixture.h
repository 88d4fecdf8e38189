#pragma once

// Tool calls against a real main window shown offscreen, over a project
// folder on disk, starting without tabs.

#include "state/project_lifecycle.h"
#include "tool_call_fixture.h"
#include "support/tab_records.h"

#include "app/windows/main_window.h"
#include "tree/project_trees.h"
#include "workspace/tabs.h"

class WindowToolCallTest : public ToolCallTest {
protected:
    void SetUp() override {
        ToolCallTest::SetUp();
        mainWindow = std::make_unique<MainWindow>(AppState::create());
        mainWindow->show();
        server->setMainState(&state());
        project = makeProject("site");
        state().lifecycle().openLocalFolder(url(project));
        ASSERT_EQ(state().localFolder(), url(project));
        // Opening a project opens its home page once the folder is listed;
        // the tests start without tabs.
        ASSERT_TRUE(waitUntil([&] { return !state().trees().isLoadingLocalFolder(project); }));
        runPostedWork();
        closeAllTabs(state().tabs());
        state().tabs().setSelectedFileID(std::nullopt);
    }
    void TearDown() override {
        // Close without the unsaved-changes question.
        closeAllTabs(state().tabs());
        mainWindow.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ToolCallTest::TearDown();
    }
    AppState &state() { return mainWindow->state(); }
    QString at(const QString &relative) const { return project + "/" + relative; }

    std::unique_ptr<MainWindow> mainWindow;
    QString project;
};
