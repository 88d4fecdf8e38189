#pragma once

#include "app/windows/main_window.h"
#include "state/app_state.h"
#include "workspace/project_fixture.h"

#include <memory>

// A project test with a window model and, once a test makes it, the main
// window over it; the window goes before its model.
class WindowTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
    }
    void TearDown() override {
        window.reset();
        state.reset();
        ProjectTest::TearDown();
    }

    std::shared_ptr<AppState> state;
    std::unique_ptr<MainWindow> window;
};
