#pragma once

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "http_exchange.h"
#include "platform/preferences.h"
#include "workspace/project_fixture.h"

#include <functional>
#include <memory>

// An automation server of this process on a port that was free a moment ago,
// over the standard preferences; it has started when its active port is `port`.
inline std::unique_ptr<TRVCommandServer> startLoopbackServer(quint16 &port) {
    port = freeLocalPort();
    Preferences::standard().setInteger(TRVCommandServer::portKey, port);
    auto server = std::make_unique<TRVCommandServer>(&Preferences::standard());
    server->start();
    return server;
}

// The code and message a call fails with; empty when it succeeds.
inline std::pair<QString, QString> commandFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const TRVCommandError &e) {
        return {e.code(), e.message()};
    }
    return {};
}

// A server that isn't listening, whose main window is a model without a
// window; its tools are run in-process.
class InProcessToolTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        server = std::make_unique<TRVCommandServer>(&Preferences::standard());
        state = AppState::create();
        server->setMainState(state.get());
    }
    void TearDown() override {
        server.reset();
        state.reset();
        ProjectTest::TearDown();
    }
    std::unique_ptr<TRVCommandServer> server;
    std::shared_ptr<AppState> state;
};
