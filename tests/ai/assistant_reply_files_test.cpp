// A whole assistant turn whose reply carries files, against a local server
// speaking Anthropic's wire format: the files land in the project, pictures
// drawn by the web engine, and an open tab takes the reply without losing
// what the user typed.

#include "ai/ai_service.h"
#include "ai_streams.h"
#include "app/ai/svg_web_rasteriser.h"
#include "platform/keychain.h"
#include "state/assistant_turns.h"
#include "support/tab_records.h"
#include "support/scripted_engines.h"
#include "support/scripted_http_server.h"
#include "tree/project_trees.h"
#include "workspace/open_document.h"
#include "workspace/project_fixture.h"
#include "workspace/window_status.h"

#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace {

// A blue ground with a yellow disc of radius 200 around (900, 315). The first test reads one pixel
// of each back from the written picture, so its colours and points must change together with this
// drawing.
const QString kReplyFilesHeroSVG = QStringLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"630\" viewBox=\"0 0 1200 630\">"
    "<rect width=\"1200\" height=\"630\" fill=\"#1a73e8\"/>"
    "<circle cx=\"900\" cy=\"315\" r=\"200\" fill=\"#ffcc00\"/></svg>");

// The reply object with these files, streamed in three pieces as a model would.
ScriptedHttpAnswer replyFilesAnswer(const QJsonArray &files) {
    // The reply has no "message", so the text shown in the chat has to be made up from the files'
    // outcome.
    const QString json =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"files", files}}).toJson(QJsonDocument::Compact));
    // The division rounds down and the last piece takes the rest: 100 characters go out as 33, 33
    // and 34. The cuts fall wherever they may in the JSON, so no single piece can be decoded by
    // itself.
    const qsizetype third = json.size() / 3;
    return ScriptedHttpAnswer::pieces({AnthropicWire::start(), AnthropicWire::textDelta(json.left(third)),
                                       AnthropicWire::textDelta(json.mid(third, third)),
                                       AnthropicWire::textDelta(json.mid(2 * third)), AnthropicWire::stop()},
                                      10ms, "text/event-stream");
}

// The action is "create" even where the file already exists. The test with the open tab relies on
// that: its reply still has to read "Updated about.html."
QJsonObject replyFile(const QString &path, const QString &content) {
    return {{"path", path}, {"action", "create"}, {"content", content}};
}

QImage replyFilesImage(const QString &path, QByteArray *format) {
    // A picture that can't be read comes back as a null image, which the caller's size check
    // catches before it looks at any pixel. The conversion gives the caller one pixel layout
    // whatever the file uses.
    QImageReader reader(path);
    *format = reader.format();
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// The suite name holds "AIKey": it takes turns with the other suites that
// store the engines' keys in the test keyring.
class AIKeyAssistantReplyFilesTest : public ProjectTest {
protected:
    // The order matters: the server listens and the engines point at it before the state is
    // created, and the key is stored once the service has started. Keys are cleared first so that
    // one left behind by an earlier run can't take part.
    void SetUp() override {
        ProjectTest::SetUp();
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        clearEngineKeysInKeyring();
        ASSERT_TRUE(server.isListening());
        // The tests add their answers after this call, so the server has to draw on this same
        // deque as the requests come in. Push an answer before sending the prompt that needs it.
        answerInTurn(server, answers);
        // The engine setup is shared by the whole process, not owned by the fixture. The previous
        // one is kept here and put back in TearDown.
        saved = pointEnginesAt(server.base(), false);
        SvgRasteriser::install(std::make_shared<TRVWebSvgRasteriser>());
        project = makeFolder(QStringLiteral("site"));
        state = AppState::create();
        state->setLocalFolder(url(project));
        ASSERT_TRUE(waitUntil([&] { return state->ai().hasStarted(); }));
        runTask(state->ai().setAPIKey(sentinelKey, AIVendor::anthropic));
    }
    // The state goes first, while the rasteriser and the engine setup it works with are still in
    // place. Only then are those reset, the keys removed and the base fixture taken down.
    void TearDown() override {
        state.reset();
        SvgRasteriser::install(nullptr);
        AIService::setEngineSetupForTesting(saved);
        clearEngineKeysInKeyring();
        ProjectTest::TearDown();
    }
    // The last message of the conversation: the reply to the prompt.
    QString replyText() const {
        // Without messages this is an empty text, so a reply that never came shows up as a failed
        // comparison instead of an access past the end.
        const auto &messages = state->ai().messages();
        return messages.isEmpty() ? QString() : messages.last().text;
    }

    ScriptedHttpServer server;
    std::deque<ScriptedHttpAnswer> answers;
    AIEngineSetup saved;
    QString project;
    std::shared_ptr<AppState> state;
};

} // namespace

// Follows one reply from the stream to the disk and the window. The model is asked once; the
// summary, the drawn picture, the opened folders and the selected tab all come from that single
// answer.
TEST_F(AIKeyAssistantReplyFilesTest, aReplysPagesStylesAndPictureBecomeProjectFiles_shownInTheWindow) {
    QJsonObject hero = replyFile("images/hero.png", "");
    // A picture travels as a drawing: its content stays empty, the SVG comes in a field of its
    // own, and width and height give the size in pixels that the PNG must have.
    hero["imageSVG"] = kReplyFilesHeroSVG;
    hero["width"] = 1200;
    hero["height"] = 630;
    const QString page = "<!doctype html>\n<link rel=\"stylesheet\" href=\"css/site.css\">\n<img src=\"images/hero.png\">\n";
    const QString style = "body { margin: 0; font-family: \"Noto Sans\", sans-serif; }\n";
    // The summary lists the files in the order given here, so moving one changes the expected
    // text. The page comes first and is also the file that ends up selected.
    answers.push_back(replyFilesAnswer({replyFile("index.html", page), replyFile("css/site.css", style), hero}));

    runTask(state->assistantTurns().sendAssistantPrompt(QStringLiteral("Make me a home page with a hero picture.")));

    const QString summary = "Created index.html, css/site.css and images/hero.png.";
    EXPECT_EQ(replyText(), summary);
    EXPECT_EQ(state->status().statusMessage(), summary);
    EXPECT_EQ(state->ai().lastError(), std::nullopt);
    // Drawing the picture and writing the files must not cost a second request.
    ASSERT_EQ(server.requestsTo(QByteArrayView("/v1/messages")).size(), 1);

    EXPECT_EQ(readFile(project + "/index.html"), page.toUtf8());
    EXPECT_EQ(readFile(project + "/css/site.css"), style.toUtf8());
    QByteArray format;
    const QImage image = replyFilesImage(project + "/images/hero.png", &format);
    EXPECT_EQ(format, "png");
    ASSERT_EQ(image.size(), QSize(1200, 630));
    // (100, 100) lies well outside the disc and shows the ground #1a73e8. Each channel may be off
    // by 3, which leaves room for rounding while drawing, but the alpha has to be fully opaque.
    const QRgb background = image.pixel(100, 100);
    EXPECT_NEAR(qRed(background), 0x1a, 3);
    EXPECT_NEAR(qGreen(background), 0x73, 3);
    EXPECT_NEAR(qBlue(background), 0xe8, 3);
    EXPECT_EQ(qAlpha(background), 255);
    // The centre of the disc, #ffcc00. Red and blue sit at the ends of the range, 255 and 0, so a
    // one-sided limit is enough for them.
    const QRgb sun = image.pixel(900, 315);
    EXPECT_GT(qRed(sun), 250);
    EXPECT_NEAR(qGreen(sun), 0xcc, 3);
    EXPECT_LT(qBlue(sun), 5);

    // The folders that the reply created are open in the tree, so the new files can be seen.
    EXPECT_TRUE(state->trees().expanded().contains(project + "/css"));
    EXPECT_TRUE(state->trees().expanded().contains(project + "/images"));
    EXPECT_EQ(selectedName(*state), QString("index.html"));
    // The tab shows what is on disk, so it must not ask to be saved.
    EXPECT_FALSE(state->tabs().selectedFile()->isModified());
}

// The reply must replace the text of the open tab as one undoable edit and leave the file on disk
// alone. Anything else would cost the user either the typing or the saved version.
TEST_F(AIKeyAssistantReplyFilesTest, aReplyToAnOpenTabWithUnsavedTextLosesNothing_oneUndoGivesTheTypingBack) {
    const QString about = project + "/about.html";
    const QByteArray onDisk = "<h1>About</h1>\n<p>Saved text.</p>\n";
    writeFile(about, onDisk);
    openTab(*state, about);
    // This is the tab as it was before the typing and is used below for its id. The later checks
    // ask for the tab again to see its current state.
    const OpenFile tab = state->tabs().openTab(url(about)).value();
    OpenDocument *document = state->tabs().document(tab.id);
    ASSERT_NE(document, nullptr);
    // Typed, never saved: non-ASCII, a CR LF and a trailing blank.
    document->edit(onDisk.indexOf("</p>"), 0, QStringLiteral(" Zoë wrote this ☕\r\n "), TRVSavedText::stays);
    // Read back from the document rather than put together here, so the final comparison is with
    // what the document really held, CR LF included.
    const QString typed = state->tabs().document(state->tabs().openTab(url(about))->id)->text();
    ASSERT_TRUE(state->tabs().openTab(url(about))->isModified());

    const QString fromModel = "<h1>About us</h1>\n<p>Written by the assistant.</p>\n";
    answers.push_back(replyFilesAnswer({replyFile("about.html", fromModel)}));
    runTask(state->assistantTurns().sendAssistantPrompt(QStringLiteral("Rewrite the about page.")));

    EXPECT_EQ(replyText(), "Updated about.html.");
    const TRVNewTab after = withText(state->tabs(), *state->tabs().openTab(url(about)));
    // The tab now holds the model's text and counts as modified, because the disk still has the
    // old page.
    EXPECT_EQ(after.text, fromModel);
    EXPECT_TRUE(after.isModified());
    EXPECT_EQ(state->tabs().selectedFileID(), tab.id);
    EXPECT_EQ(readFile(about), onDisk) << "the disk keeps its file";
    // Uses the document fetched before the turn, so the reply must have gone into this same
    // document. Had it been applied as several edits, one undo would bring back only part of the
    // typing.
    document->undo();
    EXPECT_EQ(state->tabs().document(state->tabs().openTab(url(about))->id)->text().toUtf8(), typed.toUtf8()) << "one undo, byte for byte";
}

TEST_F(AIKeyAssistantReplyFilesTest, theWritingsOutcomeBecomesTheReply_withItsWarning_failureOrMissingProject) {
    struct Case {
        const char *name;
        QJsonObject reply;
        // Once a case has dropped the project no later case opens it again, so the cases without a
        // project must come last.
        bool withProject;
        QString replyText;
    };
    // The cases run in order on one state and build on each other. The second creates page.html,
    // and that is the tab which the fourth, without a project, fills with "z". In the third, one
    // path is absolute and a/../../y.html climbs one folder above the project, so nothing is left
    // to write and the warning becomes the whole reply.
    const QList<Case> cases{
        {"the model's message, every file written with its folder, every path skipped",
         {{"message", "Updated the page."},
          {"files", QJsonArray{replyFile("quiet-a.html", "<p>a</p>"), replyFile("sub2/quiet-b.php", "<?php echo 1;"),
                               replyFile(".git/config", "[core]")}}},
         true,
         "Updated the page.\n\nCreated quiet-a.html and sub2/quiet-b.php.\n\nSkipped 1 path(s) the assistant may not "
         "write (hidden names, tool folders such as .git or node_modules, control characters): .git/config."},
        {"the model's message, then the warning",
         {{"message", "Here is your page."},
          {"files", QJsonArray{replyFile("page.html", "<p>page</p>"), replyFile("../x.html", "<p>out</p>")}}},
         true,
         "Here is your page.\n\nCreated page.html.\n\nSkipped 1 path(s) outside the project folder: ../x.html."},
        {"nothing inside the project",
         {{"files", QJsonArray{replyFile(root() + "/x.html", "x"), replyFile("a/../../y.html", "y")}}},
         true,
         "None of the requested paths were inside the project folder."},
        {"no project: the selected tab takes the page",
         {{"files", QJsonArray{replyFile("z.html", "z")}}},
         false,
         "Changes applied to page.html."},
        {"no project and only a picture",
         {{"files", QJsonArray{QJsonObject{{"path", "hero.png"}, {"content", ""}, {"imageSVG", "<svg/>"}}}}},
         false,
         "Open a project folder so the assistant can create files."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.withProject) state->setLocalFolder(std::nullopt);
        // Built here and sent as one delta, because replyFilesAnswer can't carry a "message".
        const QString json = QString::fromUtf8(QJsonDocument(c.reply).toJson(QJsonDocument::Compact));
        answers.push_back(ScriptedHttpAnswer::pieces({AnthropicWire::start(), AnthropicWire::textDelta(json),
                                                      AnthropicWire::stop()},
                                                     10ms, "text/event-stream"));
        runTask(state->assistantTurns().sendAssistantPrompt(QStringLiteral("Go.")));
        EXPECT_EQ(replyText(), c.replyText);
    }
    // The file keeps the second case's text: the "z" of the fourth went into the tab and not to
    // the disk.
    EXPECT_EQ(readFile(project + "/page.html"), "<p>page</p>");
    EXPECT_EQ(state->tabs().selectedDocument()->text(), "z") << "the picture's SVG never becomes the page's text";
    // Looks for the refused paths in the folder above the project, where ../x.html and
    // a/../../y.html would have landed.
    EXPECT_EQ(QDir(root()).entryList({"x.html", "y.html", "z.html"}, QDir::Files), QStringList());
    EXPECT_FALSE(QFileInfo::exists(project + "/z.html"));
}
