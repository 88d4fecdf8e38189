/*
 * Checks how the application state reaches its window through WindowServices and its signals.
 * RecordingWindow stands in for a window: it stores each panel or alert it is handed and gives
 * back a preset reply. The tests compare what the model does with a window set, with only the
 * scripted fallback, and with neither. The last test covers the other direction, where the model
 * emits signals for the title and the editor range and a spy collects them.
 */
#include "state/project_lifecycle.h"
#include "workspace/project_fixture.h"
#include "workspace/window_services.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A window's answers: counts what it was asked.
class RecordingWindow : public WindowServices {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override {
        panels.append(panel);
        // An empty answer is what a cancelled panel gives, so the caller has to leave the local
        // folder unset.
        return std::nullopt;
    }
    int runAlert(const TRVAlert &alert) override {
        alerts.append(alert);
        return answer;
    }
    QList<TRVFolderPanel> panels;
    QList<TRVAlert> alerts;
    int answer = 1; // Cancel
};

using WindowServicesTest = ProjectTest;

TEST_F(WindowServicesTest, aModelAsksItsWindowAndWithoutOneTheFallback) {
    AppState state;
    RecordingWindow window;
    state.setWindowServices(&window);
    state.lifecycle().chooseAndOpenLocalFolder();
    ASSERT_EQ(window.panels.size(), 1);
    EXPECT_EQ(window.panels[0], (TRVFolderPanel{"Link", "Choose the project's local folder"}));
    EXPECT_EQ(window.panels[0], ProjectLifecycle::localFolderPanel());
    EXPECT_TRUE(dialogs->panels.isEmpty()) << "the fallback is not asked while a window answers";
    EXPECT_FALSE(state.hasLocalFolder()) << "a cancelled panel opens nothing";

    state.setWindowServices(nullptr);
    // The window has to be taken away first: the scripted answer is used up only when the question
    // goes to the fallback.
    dialogs->folderAnswers = {url(root())};
    state.lifecycle().chooseAndOpenLocalFolder();
    EXPECT_EQ(window.panels.size(), 1);
    EXPECT_EQ(dialogs->panels.size(), 1);
    ASSERT_TRUE(state.hasLocalFolder());
    EXPECT_EQ(state.localFolder()->toLocalFile(), url(root()).toLocalFile());
}

TEST_F(WindowServicesTest, withoutAnyAnswerEveryQuestionIsCancelled) {
    ScriptedDialogs::uninstall();
    AppState state;
    state.lifecycle().chooseAndOpenLocalFolder();
    EXPECT_FALSE(state.hasLocalFolder());
    EXPECT_EQ(WindowServices::fallback().askToSaveChanges(), WindowServices::SaveAnswer::cancel);
}

TEST_F(WindowServicesTest, theSaveQuestionMapsItsButtons) {
    RecordingWindow window;
    // Buttons are matched by index. A result of -1 matches no button and ends as cancel, so an
    // unexpected reply neither saves nor discards.
    const std::vector<std::pair<int, WindowServices::SaveAnswer>> rows = {
        {0, WindowServices::SaveAnswer::save},
        {1, WindowServices::SaveAnswer::cancel},
        {2, WindowServices::SaveAnswer::dontSave},
        {-1, WindowServices::SaveAnswer::cancel},
    };
    for (const auto &[button, expected] : rows) {
        window.answer = button;
        EXPECT_EQ(window.askToSaveChanges(), expected) << button;
    }
    ASSERT_EQ(window.alerts.size(), 4);
    EXPECT_EQ(window.alerts[0].message, "Do you want to save the changes you made in this project?");
    EXPECT_EQ(window.alerts[0].buttons.size(), 3);
    EXPECT_EQ(window.alerts[0].buttons[2].title, "Don't Save");
}

TEST_F(WindowServicesTest, theModelAsksForTheTitleAndTheEditorRangeBySignal) {
    AppState state;
    QSignalSpy title(&state, &AppState::windowTitleChanged);
    QSignalSpy activated(&state.lifecycle(), &ProjectLifecycle::projectActivated);
    QSignalSpy range(&state, &AppState::editorRangeRequested);
    state.lifecycle().openLocalFolder(url(makeProject("My Site")));
    waitForWatcher(state);
    EXPECT_EQ(activated.count(), 1);
    ASSERT_FALSE(title.isEmpty());
    EXPECT_EQ(title.last().at(0).toString(), "My Site — Corvallo Pro");

    state.setOwnsMainWindow(false);
    // Clearing the spy after the ownership change makes the empty check speak only of the
    // updateWindowTitle call that follows.
    title.clear();
    state.updateWindowTitle();
    EXPECT_TRUE(title.isEmpty()) << "a model that doesn't own the main window leaves its title alone";

    state.selectEditorRange(4, 2);
    ASSERT_EQ(range.count(), 1);
    EXPECT_EQ(range.at(0).at(0).value<qsizetype>(), 4);
    EXPECT_EQ(range.at(0).at(1).value<qsizetype>(), 2);
}

} // namespace
