// The chat in the application's main window on a real X server with a window
// manager (Xvfb and openbox): the application object starts as main() starts
// it, the engine's key sits in the test keyring, a local server plays the
// Anthropic stream, and the prompts are typed and clicked with xdotool. Then
// the chat is detached into its palette and comes back.
#include "ai/ai_service.h"
#include "ai/ai_streams.h"
#include "app/ai/bottom_panel_view.h"
#include "app/ai/chat_palette_roots.h"
#include "app/ai/chat_tab_view.h"
#include "app/windows/app_delegate.h"
#include "app/windows/corvallo_app.h"
#include "app/workspace/editor_pane_view.h"
#include "app/windows/main_window.h"
#include "app/palettes/palette_chrome.h"
#include "palettes/palette_manager.h"
#include "palettes/palette_window.h"
#include "platform/keychain.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "support/xvfb_display.h"
#include "workspace/window_layout.h"

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// xcb reads DISPLAY when the application object is made: the scenario runs in
// a child of this program started on a private display.
const char *const chatUnderX = "CORVALLO_CHAT_UNDER_X";

} // namespace

// The suite name holds "AIKey": its child stores an engine key in the test keyring.
TEST(AIKeyChatDesktop, runsOnAPrivateXDisplayWithAWindowManager) {
    if (qEnvironmentVariableIsSet(chatUnderX)) GTEST_SKIP() << "this is the child";
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    for (const char *tool : {"xdotool", "xwd", "convert"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) FAIL() << tool << " is missing (scripts/install-deps).";
    XvfbDisplay display(400 + int(getpid() % 200), 13, "1600x1000x24", XvfbDisplay::WindowManager::openbox);
    ASSERT_FALSE(display.name().isEmpty()) << display.failure().toStdString();
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert(chatUnderX, "1");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=AIKeyChatDesktopTest.*"});
    ASSERT_TRUE(child.waitForFinished(400000));
    const QString output = QString::fromUtf8(child.readAll());
    std::cout << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << "the scenario ran and passed";
}

namespace {

ScriptedHttpAnswer desktopAnthropicAnswer(const QString &stem, int count, std::chrono::milliseconds pause) {
    QList<QByteArray> pieces{AnthropicWire::start()};
    for (int i = 0; i < count; ++i) pieces.append(AnthropicWire::textDelta(QString("%1%2 ").arg(stem).arg(i)));
    pieces.append(AnthropicWire::stop());
    return ScriptedHttpAnswer::pieces(pieces, pause, "text/event-stream");
}

class AIKeyChatDesktopTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        if (!qEnvironmentVariableIsSet(chatUnderX)) GTEST_SKIP() << "runs in the child of AIKeyChatDesktop";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearEngineKeysInKeyring();
        ASSERT_TRUE(server.isListening());
        answerInTurn(server, answers);
        saved = pointEnginesAt(server.base(), true);
        Preferences::standard().setBool("trv.showSplashAtLaunch", false);

        app = std::make_unique<CorvalloApp>();
        app->services.showWelcomeAtLaunch = [] {};
        app->start();
        window = app->openMainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState == app->state(); }, 30000))
            << "the launch sequence ran";
        ASSERT_TRUE(waitUntil([&] { return ai().hasStarted(); }));
    }
    void TearDown() override {
        if (app) {
            TRVPaletteManager::shared().performReset();
            if (window) window->close();
            app.reset();
        }
        if (qEnvironmentVariableIsSet(chatUnderX)) {
            AIService::setEngineSetupForTesting(saved);
            clearEngineKeysInKeyring();
        }
        IsolatedTest::TearDown();
    }

    AppState &state() { return *app->state(); }
    AIService &ai() { return state().ai(); }
    BottomPanelView *panel() { return window->findChild<BottomPanelView *>(); }
    ChatTabView *chat() { return panel() ? panel()->chatView() : nullptr; }

    // Runs a tool while this process keeps answering its windows and the server.
    bool tool(const QStringList &arguments) {
        QProcess process;
        process.start(arguments.first(), arguments.mid(1));
        if (!process.waitForStarted(5000)) return false;
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    bool activate() {
        return tool({"xdotool", "windowactivate", "--sync", QString::number(window->winId())});
    }
    bool click(QWidget *widget) {
        const QPoint at = widget->mapToGlobal(widget->rect().center());
        return tool({"xdotool", "mousemove", "--sync", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }
    bool key(const QString &sequence) { return activate() && tool({"xdotool", "key", "--clearmodifiers", sequence}); }
    // Typed into the prompt field by the keyboard, then Return.
    bool typePrompt(const QString &text) {
        if (!activate() || !click(chat()->promptField())) return false;
        if (!tool({"xdotool", "type", "--delay", "15", text})) return false;
        return waitUntil([&] { return chat()->promptField()->toPlainText() == text; }, 10000);
    }
    // Whether the widget shows whole in the chat's list.
    bool shownWhole(QWidget *widget) {
        QWidget *viewport = chat()->list()->viewport();
        return widget->isVisible() && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint()), widget->size()));
    }
    // Where a widget's middle lies across the chat's list, from 0 (left) to 1 (right).
    double across(QWidget *widget) {
        QWidget *viewport = chat()->list()->viewport();
        return double(widget->mapTo(viewport, widget->rect().center()).x()) / viewport->width();
    }

    ScriptedHttpServer server;
    std::deque<ScriptedHttpAnswer> answers;
    AIEngineSetup saved;
    std::unique_ptr<CorvalloApp> app;
    QPointer<MainWindow> window;
};

} // namespace

TEST_F(AIKeyChatDesktopTest, aTypedPromptStreamsItsReply_aQueuedOneGoesWithStop_andTheChatDetachesAndComesBack) {
    runTask(ai().setAPIKey(sentinelKey, AIVendor::anthropic));
    ASSERT_EQ(ai().vendor(), AIVendor::anthropic);
    // The first answer: 40 pieces over 2 s. The second is slow enough to be
    // still streaming while the third prompt is typed; the third is never asked.
    answers.push_back(desktopAnthropicAnswer("word", 40, 50ms));
    answers.push_back(desktopAnthropicAnswer("slow", 40, 500ms));

    // Window ▸ AI Chat (Ctrl+1) shows the panel with the chat in front.
    ASSERT_TRUE(key("ctrl+1"));
    ASSERT_TRUE(waitUntil([&] { return chat() && chat()->isVisible(); }, 10000));
    EXPECT_FALSE(chat()->keyBanner()->isVisible()) << "a key is stored";
    EXPECT_EQ(panel()->chatTabButton()->text(), "AI Chat");
    // At first the panel is tall enough for a prompt and its answer.
    EXPECT_EQ(panel()->height(), int(WindowLayout::defaultBottomPanelHeight));

    ASSERT_TRUE(typePrompt("Make the title red"));
    ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return chat()->promptField()->toPlainText().isEmpty(); }, 3000));
    EXPECT_TRUE(ai().messages().size() < 2 || !ai().messages().at(1).responseSeconds)
        << "the field emptied before the answer was complete";
    ASSERT_TRUE(waitUntil([&] { return ai().messages().size() == 2; }, 10000));
    const QUuid firstPrompt = ai().messages().at(0).id;
    const QUuid firstReply = ai().messages().at(1).id;
    ChatBubble *userBubble = chat()->bubble(firstPrompt);
    ChatBubble *replyBubble = chat()->bubble(firstReply);
    ASSERT_NE(userBubble, nullptr);
    ASSERT_NE(replyBubble, nullptr);
    EXPECT_EQ(userBubble->text(), "Make the title red");
    ASSERT_TRUE(waitUntil([&] { return replyBubble->text().startsWith("word0 "); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return userBubble->isVisible() && replyBubble->isVisible(); }));
    EXPECT_GT(across(userBubble), 0.5) << "the user's bubble on the right";
    EXPECT_LT(across(replyBubble), 0.5) << "the reply on the left";

    // While it streams: the spinner right of "AI Chat", a growing bubble, a ticking counter.
    ASSERT_TRUE(waitUntil([&] { return ai().isStreaming(); }));
    QWidget *spinner = panel()->spinner();
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_GT(spinner->mapTo(panel(), QPoint()).x(), panel()->chatTabButton()->mapTo(panel(), QPoint()).x());
    const qsizetype early = replyBubble->text().size();
    const QString earlyCount = chat()->counter(firstReply)->text();
    EXPECT_TRUE(earlyCount.contains(" characters · ")) << earlyCount.toStdString();
    EXPECT_TRUE(waitUntil([&] { return replyBubble->text().size() > early; }, 10000)) << "the reply grows";
    EXPECT_TRUE(waitUntil([&] { return chat()->counter(firstReply)->text() != earlyCount; }, 10000))
        << "the counter ticks";

    // At the end the counter reads the reply's figures and stands still.
    ASSERT_TRUE(waitUntil([&] { return ai().message(firstReply)->responseSeconds.has_value(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return !ai().isProcessing(); }, 10000));
    const AIMessage ended = *ai().message(firstReply);
    // The bubble is redrawn on the next frame, which a busy machine may run
    // late: until then it shows the streamed text, its last blank included.
    EXPECT_TRUE(ended.text.endsWith("word39"));
    EXPECT_TRUE(waitUntil([&] { return replyBubble->text() == ended.text; }))
        << replyBubble->text().toStdString() << " for " << ended.text.toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return chat()->counter(firstReply)->text() ==
               ChatTabView::counterText(ended.responseCharacters, *ended.responseSeconds);
    }));
    const QString finalCount = chat()->counter(firstReply)->text();
    EXPECT_TRUE(waitUntil([&] { return !chat()->countersTick(); })) << "a finished reply's counter stands still";
    EXPECT_EQ(chat()->counter(firstReply)->text(), finalCount);
    const QString replyText = replyBubble->text();
    EXPECT_EQ(replyText, ended.text);
    EXPECT_FALSE(spinner->isVisible());
    // The whole exchange shows in the transcript, the prompt above its answer.
    EXPECT_TRUE(waitUntil([&] { return shownWhole(userBubble) && shownWhole(replyBubble); }))
        << "the list shows " << chat()->list()->viewport()->height() << " px";

    // The panel's handle dragged up 300 px: the height the user gave it is kept.
    auto *pane = window->findChild<EditorPaneView *>();
    ASSERT_NE(pane, nullptr);
    const int lowHeight = panel()->height();
    const QPoint handle = pane->resizeHandle()->mapToGlobal(pane->resizeHandle()->rect().center());
    ASSERT_TRUE(tool({"xdotool", "mousemove", QString::number(handle.x()), QString::number(handle.y()), "sleep", "0.1",
                      "mousedown", "1", "sleep", "0.1"}));
    for (int step = 1; step <= 4; ++step)
        ASSERT_TRUE(tool({"xdotool", "mousemove", QString::number(handle.x()), QString::number(handle.y() - 75 * step),
                          "sleep", "0.1"}));
    ASSERT_TRUE(tool({"xdotool", "mouseup", "1"}));
    EXPECT_TRUE(waitUntil([&] { return panel()->height() >= lowHeight + 150; }))
        << panel()->height() << " after " << lowHeight;
    EXPECT_TRUE(waitUntil([&] { return state().layout().bottomPanelHeight() == panel()->height(); }))
        << "remembered as the window's layout is";

    // A second prompt streams; a third typed meanwhile waits in the queue.
    ASSERT_TRUE(typePrompt("And the footer"));
    ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return ai().isStreaming() && ai().messages().size() == 4; }, 10000));
    ASSERT_TRUE(typePrompt("Then the menu"));
    EXPECT_EQ(chat()->sendButton()->toolTip(), "Queue this message");
    ASSERT_TRUE(tool({"xdotool", "key", "--clearmodifiers", "Return"}));
    ASSERT_TRUE(waitUntil([&] { return chat()->queuedBubbles().size() == 1; }, 5000))
        << "the second answer ended before the third prompt was queued";
    ChatBubble *queued = chat()->queuedBubbles().first();
    EXPECT_EQ(queued->text(), "Then the menu");
    ASSERT_TRUE(waitUntil([&] { return queued->isVisible(); }));
    EXPECT_GT(across(queued), 0.5) << "a queued prompt on the right";
    EXPECT_FALSE(chat()->keyBanner()->isVisible());

    // Stop: the queued bubble and the stop button go.
    ASSERT_TRUE(chat()->stopButton()->isVisible());
    ASSERT_TRUE(click(chat()->stopButton()));
    ASSERT_TRUE(waitUntil([&] { return chat()->queuedBubbles().isEmpty(); }, 5000));
    ASSERT_TRUE(waitUntil([&] { return !ai().isProcessing(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !chat()->stopButton()->isVisible(); }));
    EXPECT_TRUE(ai().queued().isEmpty());

    // Detached: the strip holds only "Log", which is selected; the palette
    // shows the main window's conversation.
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    ASSERT_TRUE(click(panel()->detachButton()));
    ASSERT_TRUE(waitUntil([&] { return palettes.isVisible("Chat"); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return panel()->attachedTabs() == QList<BottomTab>{BottomTab::log}; }));
    EXPECT_EQ(state().layout().bottomTab(), BottomTab::log);
    EXPECT_FALSE(panel()->chatTabButton()->isVisible());
    auto *paletteWindow = dynamic_cast<QWidget *>(palettes.window("Chat"));
    ASSERT_NE(paletteWindow, nullptr);
    ASSERT_TRUE(waitUntil([&] { return paletteWindow->isVisible(); }));
    auto *floating = paletteWindow->findChild<ChatTabView *>();
    ASSERT_NE(floating, nullptr);
    ASSERT_NE(floating->bubble(firstPrompt), nullptr);
    EXPECT_EQ(floating->bubble(firstPrompt)->text(), "Make the title red");
    ASSERT_NE(floating->bubble(firstReply), nullptr);
    EXPECT_EQ(floating->bubble(firstReply)->text(), replyText);
    // It opens at the newest message.
    QScrollBar *floatingBar = floating->list()->verticalScrollBar();
    EXPECT_TRUE(waitUntil([&] { return floatingBar->maximum() > 0 && floatingBar->value() == floatingBar->maximum(); }))
        << floatingBar->value() << " of " << floatingBar->maximum();
    // A long reply fills the palette's width rather than a narrow column.
    QWidget *floatingList = floating->list()->viewport();
    EXPECT_TRUE(waitUntil([&] { return floating->bubble(firstReply)->width() > floatingList->width() / 2; }))
        << floating->bubble(firstReply)->width() << " in " << floatingList->width();

    // Its close button: "AI Chat" comes back before "Log", selected.
    auto *chrome = paletteWindow->findChild<TRVPaletteChromeView *>();
    ASSERT_NE(chrome, nullptr);
    ASSERT_TRUE(click(chrome->closeButton()));
    ASSERT_TRUE(waitUntil([&] { return !palettes.isVisible("Chat"); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return panel()->attachedTabs() == QList<BottomTab>{BottomTab::chat, BottomTab::log}; }));
    EXPECT_EQ(state().layout().bottomTab(), BottomTab::chat);
    ASSERT_TRUE(waitUntil([&] { return panel()->chatTabButton()->isVisible(); }));
    EXPECT_LT(panel()->chatTabButton()->mapTo(panel(), QPoint()).x(), panel()->logTabButton()->mapTo(panel(), QPoint()).x());
    ASSERT_NE(chat(), nullptr);
    EXPECT_NE(chat()->bubble(firstReply), nullptr);

    // Both palettes open (detach, then Window ▸ Log, Ctrl+2): the window hides the panel.
    ASSERT_TRUE(click(panel()->detachButton()));
    ASSERT_TRUE(waitUntil([&] { return palettes.isVisible("Chat"); }, 10000));
    ASSERT_TRUE(key("ctrl+2"));
    ASSERT_TRUE(waitUntil([&] { return palettes.isVisible("Log"); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return state().layout().isBottomPanelFullyDetached(); }));
    EXPECT_TRUE(waitUntil([&] { return !panel()->isVisible(); }));
    palettes.hide("Chat");
    // A panel made while the Log palette is open starts without the log.
    BottomPanelView fresh(state().layout(), state().ai(), state().assistantTurns());
    EXPECT_EQ(fresh.attachedTabs(), QList<BottomTab>{BottomTab::chat});
    EXPECT_TRUE(waitUntil([&] { return panel()->isVisible(); }));
}
