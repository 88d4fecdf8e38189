// The main window after an assistant's reply wrote a page, a style sheet and
// a picture: the tree shows the new folders, the page is open and the status
// line says what was made. Under a real display, the picture of the screen.

#include "ai/ai_service.h"
#include "ai/ai_streams.h"
#include "app/ai/svg_web_rasteriser.h"
#include "platform/keychain.h"
#include "state/assistant_turns.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "support/window_test.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// One entry of the reply's "files" list. A picture uses the same shape with empty content, and the
// caller adds the SVG and its size.
QJsonObject replyWindowFile(const QString &path, const QString &content) {
    return {{"path", path}, {"action", "create"}, {"content", content}};
}

// The suite name holds "AIKey": it takes turns with the other suites that
// store the engines' keys in the test keyring.
class AIKeyAssistantReplyWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearEngineKeysInKeyring();
        // The engine setup is shared by the whole process, so the old one is kept for TearDown and
        // only the host is changed in a copy. Requests for this engine then go to the scripted
        // server.
        saved = AIService::engineSetup();
        AIEngineSetup setup = saved;
        setup.anthropicHost = server.base();
        AIService::setEngineSetupForTesting(setup);
        // The reply carries its picture as SVG while the file wanted is a PNG, so a rasteriser has
        // to be installed before the reply is handled.
        SvgRasteriser::install(std::make_shared<TRVWebSvgRasteriser>());
    }
    // The window goes before the state it was built on, and both go before the rasteriser and the
    // engine setup are put back. The keys are cleared again so that the next suite finds none.
    void TearDown() override {
        window.reset();
        state.reset();
        SvgRasteriser::install(nullptr);
        AIService::setEngineSetupForTesting(saved);
        clearEngineKeysInKeyring();
        WindowTest::TearDown();
    }

    ScriptedHttpServer server;
    AIEngineSetup saved;
};

} // namespace

TEST_F(AIKeyAssistantReplyWindowTest, theWindowShowsTheWrittenFiles_theHomePageOpenAndTheSummaryOnTheStatusLine) {
    const QString project = makeFolder("site");
    const QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"630\">"
                        "<rect width=\"1200\" height=\"630\" fill=\"#0b6e4f\"/>"
                        "<text x=\"80\" y=\"340\" font-size=\"96\" fill=\"#ffffff\">Bakery</text></svg>";
    QJsonObject hero = replyWindowFile("images/hero.png", "");
    hero["imageSVG"] = svg;
    hero["width"] = 1200;
    hero["height"] = 630;
    // The picture stands last, and the status line checked below names the files in this same
    // order.
    const QJsonObject reply{
        {"files", QJsonArray{replyWindowFile("index.html", "<!doctype html>\n<title>Bakery</title>\n"
                                                           "<link rel=\"stylesheet\" href=\"css/site.css\">\n"
                                                           "<h1>Fresh bread</h1>\n<img src=\"images/hero.png\">\n"),
                             replyWindowFile("css/site.css", "h1 { color: #0b6e4f; }\n"), hero}}};
    const QString json = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    // Every request gets the same answer, streamed in pieces 10 ms apart. The first 40 characters
    // end just after the quote that opens the first "content" value, so neither piece is valid
    // JSON and they must be joined before parsing.
    server.setFallback([json](const ScriptedHttpRequest &) {
        return ScriptedHttpAnswer::pieces({AnthropicWire::start(), AnthropicWire::textDelta(json.left(40)),
                                           AnthropicWire::textDelta(json.mid(40)), AnthropicWire::stop()},
                                          10ms, "text/event-stream");
    });

    state->setLocalFolder(url(project));
    window = std::make_unique<MainWindow>(state);
    window->resize(1400, 860);
    window->show();
    // The AI service starts some time after the window is shown; the key is set only once it has.
    ASSERT_TRUE(waitUntil([&] { return state->ai().hasStarted(); }));
    runTask(state->ai().setAPIKey(sentinelKey, AIVendor::anthropic));

    // Returns when the whole turn is over, files written, so the checks below need no waiting.
    runTask(
        state->assistantTurns().sendAssistantPrompt(QStringLiteral("A home page for my bakery with a hero picture.")));

    EXPECT_EQ(state->status().statusMessage(), QString("Created index.html, css/site.css and images/hero.png."));
    // Reads the file from disk, which shows that a real PNG of the requested size was written and
    // not the SVG text.
    QImageReader picture(project + "/images/hero.png");
    EXPECT_EQ(picture.format(), "png");
    EXPECT_EQ(picture.size(), QSize(1200, 630));
    // Nobody opened these folders in the tree; writing files into them expanded them.
    EXPECT_TRUE(state->trees().expanded().contains(project + "/css"));
    EXPECT_TRUE(state->trees().expanded().contains(project + "/images"));
    EXPECT_EQ(selectedName(*state), QString("index.html"));
    EXPECT_EQ(tabNames(*state), QStringList{"index.html"});
}
