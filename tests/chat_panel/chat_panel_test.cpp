// The chat and log panel offscreen: the panel's tab rules against a fake pair
// of palettes, the log's colours, the chat's counter, and whole exchanges with
// the assistant against a local server speaking the Anthropic wire format.

#include "ai/ai_service.h"
#include "ai/ai_streams.h"
#include "app/ai/bottom_panel_view.h"
#include "app/ai/chat_palette_roots.h"
#include "app/ai/chat_tab_view.h"
#include "app/ai/log_tab_view.h"
#include "platform/keychain.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"
#include "settings/settings_request.h"
#include "workspace/window_layout.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTest>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace {

// Two palettes that are only flags; shows and hides post the notifications
// as the palette manager does.
struct ChatPanelFakePalettes {
    QSet<QString> visible;
    QStringList calls;
    BottomPanelPalettes hooks() {
        BottomPanelPalettes palettes;
        palettes.isVisible = [this](const QString &name) { return visible.contains(name); };
        palettes.show = [this](const QString &name) {
            calls.append("show " + name);
            visible.insert(name);
        };
        palettes.hide = [this](const QString &name) {
            calls.append("hide " + name);
            visible.remove(name);
        };
        return palettes;
    }
};

class ChatPanelTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        state = std::make_unique<AppState>();
        TransferLog::shared().setLines({});
    }
    void TearDown() override {
        state.reset();
        IsolatedTest::TearDown();
    }
    std::unique_ptr<AppState> state;
};

} // namespace

TEST(ChatCounterText, readsCharactersThenSecondsWithOneDecimalInAnyLocale) {
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        qint64 characters;
        double seconds;
        const char *text;
    };
    const QList<Case> cases{{1532, 12.04, "1532 characters · 12.0s"},
                            {2048, 3.27, "2048 characters · 3.3s"},
                            {0, 0.4, "0 characters · 0.4s"},
                            {1, -2.5, "1 characters · 0.0s"},
                            {7, std::nan(""), "7 characters · 0.0s"},
                            {1234567, 0.05, "1234567 characters · 0.1s"}};
    for (const Case &c : cases) EXPECT_EQ(ChatTabView::counterText(c.characters, c.seconds), QString::fromUtf8(c.text));
    QLocale::setDefault(saved);
}

TEST_F(ChatPanelTest, tabsFollowTheTwoPalettes) {
    struct Case {
        const char *name;
        bool chatVisible;
        bool logVisible;
        BottomTab chosen;
        QList<BottomTab> attached;
        std::optional<BottomTab> shown;
        BottomTab afterKeep;
    };
    using T = BottomTab;
    const QList<Case> cases{
        {"both attached, log chosen", false, false, T::log, {T::chat, T::log}, T::log, T::log},
        {"chat detached while chosen", true, false, T::chat, {T::log}, T::log, T::log},
        {"log detached, chat chosen", false, true, T::chat, {T::chat}, T::chat, T::chat},
        {"log detached while chosen", false, true, T::log, {T::chat}, T::chat, T::chat},
        {"both detached", true, true, T::log, {}, std::nullopt, T::log},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ChatPanelFakePalettes palettes;
        if (c.chatVisible) palettes.visible.insert("Chat");
        if (c.logVisible) palettes.visible.insert("Log");
        state->layout().setBottomTab(c.chosen);
        BottomPanelView panel(state->layout(), state->ai(), state->assistantTurns(), palettes.hooks());
        EXPECT_EQ(panel.attachedTabs(), c.attached);
        EXPECT_EQ(panel.shownTab(), c.shown);
        EXPECT_EQ(state->layout().bottomTab(), c.chosen) << "asking changes nothing";
        EXPECT_EQ(panel.chatTabButton()->isVisibleTo(&panel), !c.chatVisible);
        EXPECT_EQ(panel.logTabButton()->isVisibleTo(&panel), !c.logVisible);
        EXPECT_EQ(panel.detachButton()->isVisibleTo(&panel), c.shown.has_value());
        EXPECT_EQ(panel.currentPage() != nullptr, c.shown.has_value());
        EXPECT_EQ(panel.chatView() != nullptr, c.shown == T::chat);
        QSignalSpy writes(&state->layout(), &WindowLayout::bottomTabChanged);
        panel.keepSelectionAttached();
        EXPECT_EQ(state->layout().bottomTab(), c.afterKeep);
        EXPECT_EQ(writes.size(), c.afterKeep == c.chosen ? 0 : 1) << "written only on a change";
    }
}

TEST_F(ChatPanelTest, detachingAndClosingAPaletteMovesTheTabOutAndBack) {
    ChatPanelFakePalettes palettes;
    state->layout().setBottomTab(BottomTab::chat);
    BottomPanelView panel(state->layout(), state->ai(), state->assistantTurns(), palettes.hooks());
    ChatTabView *chat = panel.chatView();
    ASSERT_NE(chat, nullptr);
    chat->promptField()->setPlainText("unsent");
    EXPECT_EQ(panel.detachButton()->toolTip(), "Detach AI Chat into a floating window");

    // The button detaches the tab shown when the strip was drawn.
    QTest::mouseClick(panel.detachButton(), Qt::LeftButton);
    EXPECT_EQ(palettes.calls, QStringList{"show Chat"});
    panel.syncDetached(BottomTab::chat);
    EXPECT_EQ(panel.attachedTabs(), QList<BottomTab>{BottomTab::log});
    EXPECT_EQ(state->layout().bottomTab(), BottomTab::log);
    EXPECT_NE(panel.logTab(), nullptr);
    EXPECT_EQ(panel.detachButton()->toolTip(), "Detach Log into a floating window");

    // Closing the palette brings the chat back, selected, with an empty field.
    palettes.visible.remove("Chat");
    panel.syncDetached(BottomTab::chat);
    EXPECT_EQ(panel.attachedTabs(), (QList<BottomTab>{BottomTab::chat, BottomTab::log}));
    EXPECT_EQ(state->layout().bottomTab(), BottomTab::chat);
    ASSERT_NE(panel.chatView(), nullptr);
    EXPECT_TRUE(panel.chatView()->promptField()->toPlainText().isEmpty());

    // Detaching the log while the chat shows leaves the selection.
    palettes.visible.insert("Log");
    panel.syncDetached(BottomTab::log);
    EXPECT_EQ(state->layout().bottomTab(), BottomTab::chat);
    EXPECT_FALSE(panel.logTabButton()->isVisibleTo(&panel));

    // The hide button hides the panel.
    ASSERT_TRUE(state->layout().isBottomPanelVisible());
    QTest::mouseClick(panel.hideButton(), Qt::LeftButton);
    EXPECT_FALSE(state->layout().isBottomPanelVisible());
    EXPECT_TRUE(panel.hideButton()->toolTip().endsWith("(Ctrl+J)"));
}

TEST_F(ChatPanelTest, logLinesTakeTheColourOfTheirFirstCharacter) {
    struct Case {
        const char *line;
        QColor color;
    };
    const QColor grey(201, 201, 207);
    const QList<Case> cases{{"> LIST /", QColor(123, 227, 168)}, {"425 No data connection", QColor(255, 95, 87)},
                            {"550 Not found", QColor(255, 95, 87)}, {"226 Transfer complete", QColor(40, 200, 64)},
                            {"✓ Uploaded index.html", grey},      {"→ Connecting", grey},
                            {"Sent 5 files", grey},               {"", grey}};
    QStringList lines;
    for (const Case &c : cases) {
        EXPECT_EQ(LogTabView::lineColor(QString::fromUtf8(c.line)), c.color) << c.line;
        lines.append(QString::fromUtf8(c.line));
    }
    LogTabView empty;
    EXPECT_EQ(empty.textView()->toPlainText(), "No transfer activity.");

    TransferLog::shared().setLines(lines);
    LogTabView tab;
    TRVLogPaletteRoot palette;
    auto *paletteLog = palette.findChild<LogTabView *>();
    ASSERT_NE(paletteLog, nullptr);
    QTextBlock block = tab.textView()->document()->begin();
    for (const Case &c : cases) {
        ASSERT_TRUE(block.isValid());
        EXPECT_EQ(block.text(), QString::fromUtf8(c.line));
        if (!block.text().isEmpty()) {
            EXPECT_EQ(block.begin().fragment().charFormat().foreground().color(), c.color) << c.line;
        }
        block = block.next();
    }
    for (int i = 0; i < 2100; ++i) TransferLog::shared().append(QString("2%1 line").arg(i));
    EXPECT_EQ(TransferLog::shared().lines().size(), 2000);
    EXPECT_EQ(tab.textView()->document()->blockCount(), 2000);
    EXPECT_EQ(tab.textView()->toPlainText(), paletteLog->textView()->toPlainText());
    EXPECT_TRUE(tab.textView()->toPlainText().endsWith("22099 line"));
}

TEST_F(ChatPanelTest, theChatPaletteWithoutAModelSaysSo) {
    TRVChatPaletteRoot without(nullptr);
    ASSERT_NE(without.unavailableLabel(), nullptr);
    EXPECT_EQ(without.unavailableLabel()->text(), "App state unavailable");
    TRVChatPaletteRoot with(state.get());
    EXPECT_NE(qobject_cast<ChatTabView *>(with.content()), nullptr);
}

namespace {

ScriptedHttpAnswer chatAnthropicAnswer(const QStringList &texts, std::chrono::milliseconds pause) {
    QList<QByteArray> pieces{AnthropicWire::start()};
    for (const QString &text : texts) pieces.append(AnthropicWire::textDelta(text));
    pieces.append(AnthropicWire::stop());
    return ScriptedHttpAnswer::pieces(pieces, pause, "text/event-stream");
}

// The suite name holds "AIKey": it stores the engines' keys in the test keyring.
class AIKeyChatTabTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearEngineKeysInKeyring();
        ASSERT_TRUE(server.isListening());
        answerInTurn(server, answers);
        saved = pointEnginesAt(server.base(), true);
        state = std::make_unique<AppState>();
        ASSERT_TRUE(waitUntil([&] { return state->ai().hasStarted(); }));
    }
    void TearDown() override {
        view.reset();
        state.reset();
        AIService::setEngineSetupForTesting(saved);
        clearEngineKeysInKeyring();
        IsolatedTest::TearDown();
    }
    AIService &ai() const { return state->ai(); }
    void type(const QString &text) {
        view->promptField()->setFocus();
        view->promptField()->setPlainText(text);
    }
    void pressReturn() { QTest::keyClick(view->promptField(), Qt::Key_Return); }

    ScriptedHttpServer server;
    std::deque<ScriptedHttpAnswer> answers;
    AIEngineSetup saved;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ChatTabView> view;
};

} // namespace

TEST_F(AIKeyChatTabTest, aStreamedExchangeWithAQueuedPromptThenStop) {
    runTask(ai().setAPIKey(sentinelKey, AIVendor::anthropic));
    QStringList pieces;
    for (int i = 0; i < 40; ++i) pieces.append(QString("word%1 ").arg(i));
    answers.push_back(chatAnthropicAnswer(pieces, 50ms));
    view = std::make_unique<ChatTabView>(state->ai(), state->assistantTurns());
    view->resize(480, 400);
    view->show();
    EXPECT_FALSE(view->keyBanner()->isVisibleTo(view.get())) << "a key is stored";
    EXPECT_TRUE(view->introduction()->isVisibleTo(view.get()));

    type(" \n  ");
    EXPECT_FALSE(view->sendButton()->isEnabled());
    pressReturn();
    EXPECT_EQ(view->promptField()->toPlainText(), " \n  ") << "a blank prompt stays";

    type("  Make the title red\n ");
    EXPECT_TRUE(view->sendButton()->isEnabled());
    EXPECT_EQ(view->sendButton()->toolTip(), "Send");
    pressReturn();
    EXPECT_TRUE(view->promptField()->toPlainText().isEmpty()) << "the field empties at once";
    ASSERT_TRUE(waitUntil([&] { return ai().isStreaming() && ai().messages().size() == 2; }));
    const AIMessage user = ai().messages().at(0);
    const QUuid reply = ai().messages().at(1).id;
    EXPECT_EQ(user.text, "Make the title red");
    ASSERT_NE(view->bubble(user.id), nullptr);
    EXPECT_EQ(view->bubble(user.id)->text(), "Make the title red");
    EXPECT_EQ(view->counter(user.id), nullptr) << "a user message has no counter";
    EXPECT_FALSE(view->introduction()->isVisibleTo(view.get()));
    ASSERT_NE(view->counter(reply), nullptr);
    ASSERT_TRUE(waitUntil([&] { return view->bubble(reply)->text().startsWith("word0 word1"); }));
    EXPECT_TRUE(view->stopButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->sendButton()->toolTip(), "Queue this message");
    const QString early = view->counter(reply)->text();
    EXPECT_TRUE(early.contains(" characters · ")) << early.toStdString();
    ASSERT_TRUE(waitUntil([&] { return view->counter(reply)->text() != early; })) << "the counter ticks";

    type("And the footer");
    pressReturn();
    ASSERT_TRUE(waitUntil([&] { return view->queuedBubbles().size() == 1; }));
    EXPECT_EQ(view->queuedBubbles().first()->text(), "And the footer");

    QTest::mouseClick(view->stopButton(), Qt::LeftButton);
    EXPECT_TRUE(view->queuedBubbles().isEmpty()) << "the queue is emptied";
    ASSERT_TRUE(waitUntil([&] { return !ai().isStreaming() && !ai().isProcessing(); }));
    EXPECT_FALSE(view->stopButton()->isVisibleTo(view.get()));
    ASSERT_TRUE(waitUntil([&] { return ai().message(reply)->responseSeconds.has_value(); }));
    ASSERT_TRUE(runPostedWork());
    const AIMessage ended = *ai().message(reply);
    EXPECT_TRUE(waitUntil([&] { return !view->countersTick(); })) << "a finished reply's counter stands still";
    EXPECT_EQ(view->counter(reply)->text(), ChatTabView::counterText(ended.responseCharacters, *ended.responseSeconds));

    QTest::mouseClick(view->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(ai().messages().isEmpty());
    EXPECT_EQ(view->bubble(reply), nullptr);
    EXPECT_TRUE(view->introduction()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->errorLine()->isVisibleTo(view.get()));
}

TEST_F(AIKeyChatTabTest, theBannerShowsWithoutAKeyAndOpensTheAISettings) {
    view = std::make_unique<ChatTabView>(state->ai(), state->assistantTurns());
    view->show();
    ASSERT_EQ(ai().vendor(), AIVendor::anthropic);
    EXPECT_TRUE(view->keyBanner()->isVisibleTo(view.get()));
    pendingSettingsPane().reset();
    QTest::mouseClick(view->openSettingsButton(), Qt::LeftButton);
    EXPECT_EQ(pendingSettingsPane(), QString("AI"));
    pendingSettingsPane().reset();

    // An answer that fails leaves the error line at the end.
    type("Hello");
    pressReturn();
    ASSERT_TRUE(waitUntil([&] { return ai().lastError().has_value() && !ai().isProcessing(); }));
    EXPECT_TRUE(view->errorLine()->isVisibleTo(view.get()));
    EXPECT_EQ(view->errorLine()->text(), *ai().lastError());

    runTask(ai().setAPIKey(sentinelKey, AIVendor::anthropic));
    ASSERT_TRUE(waitUntil([&] { return !view->keyBanner()->isVisibleTo(view.get()); })) << "a stored key hides it";
    ai().setVendor(AIVendor::appleIntelligence);
    EXPECT_FALSE(view->keyBanner()->isVisibleTo(view.get())) << "never for the on-device engine";
}
