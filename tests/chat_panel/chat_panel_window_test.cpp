// The panel in a real window offscreen: detaching the chat into the "Chat"
// palette and back through the palette manager, and the Assistant menu
// following the conversation of a scripted on-device model.

#include "ai/ai_service.h"
#include "app/ai/bottom_panel_view.h"
#include "app/ai/chat_palette_roots.h"
#include "app/ai/chat_tab_view.h"
#include "app/windows/main_window.h"
#include "palettes/palette_manager.h"
#include "palettes/palette_window.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/menu_items.h"
#include "support/scripted_on_device_model.h"
#include "support/test_environment.h"
#include "workspace/window_layout.h"

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ChatPanelWindowTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        saved = AIService::engineSetup();
        AIEngineSetup setup = saved;
        setup.onDeviceModel = model;
        AIService::setEngineSetupForTesting(setup);
        window = std::make_unique<MainWindow>(AppState::create());
        TRVPaletteManager::shared().app_state = &window->state();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitUntil([&] { return ai().hasStarted(); }));
    }
    void TearDown() override {
        TRVPaletteManager::shared().performReset();
        TRVPaletteManager::shared().app_state = nullptr;
        window.reset();
        AIService::setEngineSetupForTesting(saved);
        IsolatedTest::TearDown();
    }
    AIService &ai() { return window->state().ai(); }
    WindowLayout &layout() { return window->state().layout(); }
    BottomPanelView *panel() { return window->findChild<BottomPanelView *>(); }

    std::shared_ptr<ScriptedOnDeviceModel> model = std::make_shared<ScriptedOnDeviceModel>();
    AIEngineSetup saved;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(ChatPanelWindowTest, theChatDetachesIntoItsPaletteAndComesBackWhenItCloses) {
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    layout().setBottomTab(BottomTab::chat);
    ASSERT_NE(panel(), nullptr);
    ASSERT_TRUE(panel()->isVisibleTo(panel()->parentWidget()));
    QTest::mouseClick(panel()->detachButton(), Qt::LeftButton);
    ASSERT_TRUE(palettes.isVisible("Chat"));
    EXPECT_EQ(panel()->attachedTabs(), QList<BottomTab>{BottomTab::log});
    EXPECT_EQ(layout().bottomTab(), BottomTab::log);
    EXPECT_FALSE(panel()->chatTabButton()->isVisibleTo(panel()));
    auto *root = dynamic_cast<QWidget *>(palettes.window("Chat"))->findChild<TRVChatPaletteRoot *>();
    ASSERT_NE(root, nullptr);
    auto *floating = qobject_cast<ChatTabView *>(root->content());
    ASSERT_NE(floating, nullptr) << "the palette shows the main window's chat";

    // Both palettes open: the window hides the panel; a new panel starts without the log.
    palettes.show("Log", nullptr);
    EXPECT_TRUE(layout().isBottomPanelFullyDetached());
    EXPECT_FALSE(panel()->isVisibleTo(panel()->parentWidget()));
    BottomPanelView fresh(window->state().layout(), window->state().ai(), window->state().assistantTurns());
    EXPECT_TRUE(fresh.attachedTabs().isEmpty());
    palettes.hide("Log");
    BottomPanelView later(window->state().layout(), window->state().ai(), window->state().assistantTurns());
    EXPECT_EQ(later.attachedTabs(), QList<BottomTab>{BottomTab::log});

    palettes.hide("Chat");
    EXPECT_EQ(panel()->attachedTabs(), (QList<BottomTab>{BottomTab::chat, BottomTab::log}));
    EXPECT_EQ(layout().bottomTab(), BottomTab::chat);
    EXPECT_NE(panel()->chatView(), nullptr);
    EXPECT_TRUE(panel()->chatTabButton()->isVisibleTo(panel()));
}

TEST_F(ChatPanelWindowTest, theAssistantMenuFollowsTheConversation) {
    ai().setVendor(AIVendor::appleIntelligence);
    model->snapshots = {"One", "One two", "One two three"};
    model->pause = 300ms;
    QAction *stop = menuItem(window->menuBar(), {"Assistant", "Stop Response"});
    QAction *clear = menuItem(window->menuBar(), {"Assistant", "Clear Conversation"});
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(clear->isEnabled());

    ChatTabView *chat = panel()->chatView();
    ASSERT_NE(chat, nullptr);
    EXPECT_FALSE(chat->keyBanner()->isVisibleTo(chat)) << "never for the on-device engine";
    chat->promptField()->setPlainText("Hello");
    QTest::keyClick(chat->promptField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return ai().isStreaming(); }));
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(panel()->spinner()->isVisibleTo(panel())) << "the spinner stands by AI Chat";
    stop->trigger();
    ASSERT_TRUE(waitUntil([&] { return !ai().isStreaming() && !ai().isProcessing(); }));
    EXPECT_FALSE(stop->isEnabled());
    EXPECT_FALSE(panel()->spinner()->isVisibleTo(panel()));
    clear->trigger();
    EXPECT_TRUE(ai().messages().isEmpty());
    EXPECT_FALSE(clear->isEnabled());
}
