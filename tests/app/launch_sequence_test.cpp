#include "app/windows/app_delegate.h"
#include "app/windows/launch_sequence.h"
#include "automation/command_server.h"
#include "feedback/feedback_chat_vm.h"
#include "feedback/feedback_queue.h"
#include "platform/preferences.h"
#include "state/project_lifecycle.h"
#include "transfer/transfer_log.h"
#include "workspace/project_fixture.h"
#include "workspace/window_status.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The launch's services replaced by recorders. The once-only welcome flag and
// the preference behave as the real ones do.
class LaunchSequenceTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        state = AppState::create();
        services.installCrashCapture = [this] { calls << "installCrashCapture"; };
        services.loadAccount = [this] { calls << "loadAccount"; };
        services.setOpenMainWindowHook = [this](std::function<void()> hook) {
            calls << "setOpenMainWindowHook";
            openMainWindowHook = std::move(hook);
        };
        services.setWelcomeState = [this](std::shared_ptr<AppState> s) {
            calls << "setWelcomeState";
            welcomeState = std::move(s);
        };
        services.setWelcomeOpenSettings = [this](std::function<void()> action) {
            calls << "setWelcomeOpenSettings";
            welcomeOpenSettings = std::move(action);
        };
        services.openDroppedFolders = [this](const QList<QUrl> &urls, AppState &s) {
            calls << "openDroppedFolders";
            dropped = urls;
            LaunchServices::standard().openDroppedFolders(urls, s);
        };
        services.reopenLastProject = [this](AppState &s) {
            calls << "reopenLastProject";
            folderBeforeReopen = s.localFolder();
            s.lifecycle().reopenLastProject();
        };
        services.restorePalettes = [this](AppState &, QWidget *) { calls << "restorePalettes"; };
        services.welcomeShowsAtLaunch = LaunchServices::standard().welcomeShowsAtLaunch;
        services.welcomeDidShowAtLaunch = [this] { return welcomeShown; };
        services.showWelcomeAtLaunch = [this] {
            calls << "showWelcomeAtLaunch";
            welcomeShown = true;
        };
        services.startAutomation = [this](AppState &) { calls << "startAutomation"; };
        services.startFeedbackQueue = [this] { calls << "startFeedbackQueue"; };
        services.sendPendingCrashReports = [this] { calls << "sendPendingCrashReports"; };
    }

    void run() {
        calls.clear();
        runLaunchSequence(services, state, delegate, nullptr, [this] { ++mainWindowsOpened; },
                          [this] { ++settingsOpened; });
    }

    // Made after the stores are reset (a model holds on to them).
    std::shared_ptr<AppState> state;
    TRVAppDelegate delegate;
    LaunchServices services;
    QStringList calls;
    std::function<void()> openMainWindowHook, welcomeOpenSettings;
    std::shared_ptr<AppState> welcomeState;
    QList<QUrl> dropped;
    std::optional<QUrl> folderBeforeReopen;
    bool welcomeShown = false;
    int mainWindowsOpened = 0, settingsOpened = 0;
};

} // namespace

TEST_F(LaunchSequenceTest, runsItsStepsInOrder_andASecondOpeningSkipsTheWelcomeWindow) {
    run();
    EXPECT_EQ(calls, (QStringList{"installCrashCapture", "loadAccount", "setOpenMainWindowHook", "setWelcomeState",
                                  "setWelcomeOpenSettings", "reopenLastProject", "restorePalettes",
                                  "showWelcomeAtLaunch", "startAutomation", "startFeedbackQueue",
                                  "sendPendingCrashReports"}));
    EXPECT_EQ(delegate.appState, state);
    EXPECT_EQ(welcomeState, state);
    ASSERT_TRUE(openMainWindowHook && welcomeOpenSettings);
    openMainWindowHook();
    welcomeOpenSettings();
    EXPECT_EQ(mainWindowsOpened, 1);
    EXPECT_EQ(settingsOpened, 1);

    // The main window closed and opened again: the same model, and the
    // welcome window is not shown a second time (crash capture and the
    // feedback queue keep their own once-only flags).
    run();
    EXPECT_EQ(calls, (QStringList{"installCrashCapture", "loadAccount", "setOpenMainWindowHook", "setWelcomeState",
                                  "setWelcomeOpenSettings", "reopenLastProject", "restorePalettes",
                                  "startAutomation", "startFeedbackQueue", "sendPendingCrashReports"}));
    EXPECT_EQ(delegate.appState, state);
}

TEST_F(LaunchSequenceTest, theWelcomeWindowFollowsTheSplashPreference) {
    struct Case {
        std::optional<bool> preference;
        bool shows;
    };
    for (const Case &c : {Case{std::nullopt, true}, Case{false, false}, Case{true, true}}) {
        welcomeShown = false;
        if (c.preference) Preferences::standard().setValue("trv.showSplashAtLaunch", *c.preference);
        else Preferences::standard().remove("trv.showSplashAtLaunch");
        run();
        EXPECT_EQ(calls.contains("showWelcomeAtLaunch"), c.shows) << (c.preference ? int(*c.preference) : -1);
    }
}

TEST_F(LaunchSequenceTest, foldersHandedOverBeforeLaunchOpenFirst_andTheLastProjectLeavesThemAlone) {
    // A last project to reopen, from an earlier run.
    const QString earlier = makeProject("earlier");
    {
        auto before = AppState::create();
        before->lifecycle().openLocalFolder(url(earlier));
        ASSERT_EQ(before->localFolder(), url(earlier));
    }
    newRun();
    state = AppState::create();
    const QString a = makeProject("a");
    const QString b = makeProject("b");
    delegate.openURLs({url(a), url(b)});
    EXPECT_EQ(delegate.pending, (QList<QUrl>{url(a), url(b)})) << "no model yet: the folders wait";

    run();
    EXPECT_EQ(calls.mid(5, 2), (QStringList{"openDroppedFolders", "reopenLastProject"}));
    EXPECT_EQ(dropped, (QList<QUrl>{url(a), url(b)}));
    EXPECT_TRUE(delegate.pending.isEmpty());
    EXPECT_EQ(folderBeforeReopen, url(a));
    EXPECT_EQ(state->localFolder(), url(a)) << "the reopen acted only on a window without a project";
    EXPECT_EQ(state->status().statusMessage(), "Dropped 2 folders: opened a");

    // Opened once: the next opening has nothing pending.
    run();
    EXPECT_FALSE(calls.contains("openDroppedFolders"));
}

// The real automation step against the shared server. The server tries the
// preferred port first, so a free port of the system's keeps the test off the
// fixed automation ports.
TEST_F(LaunchSequenceTest, theAutomationStepStartsTheServerOnce_andOnlyWhenThePreferenceIsOn) {
    TRVCommandServer &server = TRVCommandServer::shared();
    services.startAutomation = LaunchServices::standard().startAutomation;
    const auto listeningLines = [] {
        return TransferLog::shared().lines().filter("Command server listening on 127.0.0.1:").size();
    };
    const struct Case {
        std::optional<bool> enabled;
        bool starts;
    } cases[] = {{std::nullopt, false}, {false, false}, {true, true}};
    for (const Case &c : cases) {
        const std::string what = c.enabled ? (*c.enabled ? "on" : "off") : "unset";
        server.stop();
        ASSERT_FALSE(server.activePort()) << what;
        TransferLog::shared().setLines({});
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 freePort = probe.serverPort();
        probe.close();
        // Not a new preferences object: the process-wide stores hold the standard one.
        Preferences::standard().remove(TRVCommandServer::enabledKey);
        Preferences::standard().setInteger(TRVCommandServer::portKey, freePort);
        if (c.enabled) Preferences::standard().setBool(TRVCommandServer::enabledKey, *c.enabled);

        // Two openings of the launch; the start waits for the event loop.
        for (int opening = 1; opening <= 2; ++opening) {
            run();
            QCoreApplication::processEvents();
            EXPECT_EQ(server.mainState(), state.get()) << what;
            EXPECT_EQ(server.activePort(), c.starts ? std::optional<quint16>(freePort) : std::nullopt)
                << what << ", opening " << opening;
            EXPECT_EQ(listeningLines(), c.starts ? 1 : 0) << what << ", opening " << opening;
        }
    }
    // The termination path stops it again.
    LaunchServices::standard().stopAutomation();
    EXPECT_FALSE(server.activePort());
    server.setMainState(nullptr);
}

namespace {

// The real feedback step: the conversation is made from the stored history
// before the queue starts, so it follows every outcome of the launch.
TEST_F(LaunchSequenceTest, theFeedbackStepLoadsTheConversationAndStartsTheQueue) {
    Preferences::standard().setData(QStringLiteral("TRVFeedbackChatHistory"),
                                    R"([{"text":"earlier","imageCount":0,"ts":5.5,"ok":true,"queued":false}])");
    services.startFeedbackQueue = LaunchServices::standard().startFeedbackQueue;
    run();
    ASSERT_EQ(TRVFeedbackChatVM::shared().history().size(), 1);
    EXPECT_EQ(TRVFeedbackChatVM::shared().history().first().text, "earlier");
    EXPECT_TRUE(TRVFeedbackQueue::shared().started());
}

} // namespace
