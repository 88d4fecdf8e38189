// editor.validateW3C over 127.0.0.1 by curl, against a real window offscreen
// whose checker is the local Nu HTML Checker or a scripted peer.

#include "window_tool_fixture.h"

#include "app/search/validation_sheet.h"
#include "search/validation_state.h"
#include "support/scripted_http_server.h"
#include "support/scoped_env.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "running_app.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Drives the checks through the same window state the tool uses: a test points validation() at a
// checker first, calls the tool, then reads the outcome both from the answer and from that state.
class ValidateToolTest : public WindowToolCallTest {
protected:
    // Opens the page through tabs.open, by its relative name, so the tab is made the way a tool
    // client makes it. Posted work is run before returning, so queued window updates are done when
    // the test goes on. A failed ASSERT leaves only this helper, not the calling test.
    void openPage(const QString &name, const QByteArray &text) {
        writeFile(at(name), text);
        const ToolAnswer a = call("tabs.open", {{"path", name}});
        ASSERT_TRUE(a.ok()) << a;
        runPostedWork();
    }
    TRVValidationState &validation() { return state().validation(); }
};

const QByteArray kPage = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><title>t</title></head>\n<body>\n"
                         "<p>a</div>\n<section><p>x</p></section>\n</body>\n</html>\n";

} // namespace

TEST_F(ValidateToolTest, sendsTheTabsUnsavedTextToTheCheckerAndAnswersItsMessages) {
    // The port named here is local to the test and hides the fixture's own port, which the bridge
    // test below needs and therefore picks another name.
    CORVALLO_REQUIRE_SERVICE(port, "CORVALLO_TEST_VNU_PORT");
    validation().useChecker(TRVNuChecker(QUrl(QStringLiteral("http://127.0.0.1:%1/?out=json").arg(port))));
    // The saved text has no div in it, so a "Stray end tag" message can only come from the text
    // put into the tab afterwards.
    openPage("page.html", "<p>saved</p>");
    // The editor holds an unsaved text; that is what goes to the checker.
    const std::optional<OpenFile> tab = state().tabs().selectedFile();
    ASSERT_TRUE(tab);
    state().tabs().setOpenTabText(tab->source.url().toLocalFile(), QString::fromUtf8(kPage));
    const ToolAnswer a = call("editor.validateW3C");
    ASSERT_TRUE(a.ok()) << a;
    const QJsonObject result = a.object();
    EXPECT_EQ(result.value("name").toString(), "page.html");
    EXPECT_EQ(result.value("source").toString(), "document");
    EXPECT_EQ(result.value("errors").toInt(), 1);
    EXPECT_EQ(result.value("warnings").toInt(), 1);
    const QJsonArray messages = result.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    // The whole object is compared, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(messages[0].toObject(), QJsonObject({{"severity", "error"},
                                                   {"message", "Stray end tag “div”."},
                                                   {"line", 5},
                                                   {"column", 5}}));
    // For the warning only severity and line are fixed, which leaves its wording free to differ
    // between checkers.
    EXPECT_EQ(messages[1].toObject().value("severity").toString(), "warning");
    EXPECT_EQ(messages[1].toObject().value("line").toInt(), 6);
    // The sheet opened in the window too, with the list.
    EXPECT_TRUE(validation().isPresented());
    // The sheet is fetched through a pointer, so it has to be known to exist before its rows are
    // counted; two rows match the two messages in the answer.
    ASSERT_NE(mainWindow->validationSheet()->sheet(), nullptr);
    EXPECT_EQ(mainWindow->validationSheet()->sheet()->rows().size(), 2);
}

TEST_F(ValidateToolTest, failsWithoutATextTab_orWithTheCheckersFailure) {
    // Called before any page is opened, so the missing tab is what ends the call. The scripted
    // checker is not even set up yet.
    EXPECT_EQ(call("editor.validateW3C").failure(),
              std::make_pair(QString("not_found"), QString("No editable tab is open in this window.")));
    ScriptedHttpServer server;
    // The body "busy" doesn't show up in the expected message; the status code alone is reported.
    server.script("/nu/", ScriptedHttpAnswer::text(503, "busy"));
    validation().useChecker(TRVNuChecker(server.url("/nu/?out=json")));
    openPage("page.html", kPage);
    EXPECT_EQ(call("editor.validateW3C").failure(),
              std::make_pair(QString("failed"), QString("The validator returned HTTP 503.")));
    // The sheet keeps the failure for the user.
    EXPECT_EQ(validation().failureMessage(), "The validator returned HTTP 503.");
    // A page is open by now, so the refusal comes from the argument itself: "live" takes a
    // boolean, not a string.
    EXPECT_EQ(call("editor.validateW3C", {{"live", "yes"}}).code, "invalid_arguments");
}

// The failing cases run first against one server that records its requests. Its count must be 0
// after them and 1 after the final successful call, so a case that validates must not be moved
// ahead of the check for no requests.
TEST_F(ValidateToolTest, liveValidatesTheRenderedDocument_orSaysWhyItCouldNot) {
    ScriptedHttpServer server;
    server.script("/nu/", ScriptedHttpAnswer::json(R"({"messages":[]})"));
    validation().useChecker(TRVNuChecker(server.url("/nu/?out=json")));
    openPage("page.html", kPage);
    // Without this hook the tool has no way to ask for the rendered document, which is the case
    // where it tells the user to show the live view.
    state().previewLiveDOM = nullptr;
    EXPECT_EQ(call("editor.validateW3C", {{"live", true}}).failure(),
              std::make_pair(QString("failed"),
                             QString("Show the live view (View ▸ Split or Preview) to validate the rendered document.")));
    EXPECT_FALSE(validation().isPresented()) << "the state stays untouched when nothing was validated";
    // The optional holds a value here, a null QString, and not nullopt. The tool must treat that
    // as no document too.
    std::optional<QString> rendered = QString();
    // The captured reference lives in the lambda object, not in the coroutine's frame, so both the
    // stored hook and the local variable have to outlast the running task.
    state().previewLiveDOM = [&rendered]() -> QCoro::Task<std::optional<QString>> { co_return rendered; };
    EXPECT_EQ(call("editor.validateW3C", {{"live", true}}).failure(),
              std::make_pair(QString("failed"), QString("The live view has no document to validate yet.")));
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception is then kept in the task and surfaces when the task is awaited, instead of leaving
    // the call that creates it.
    state().previewLiveDOM = []() -> QCoro::Task<std::optional<QString>> {
        throw std::runtime_error("the page went away");
        co_return std::nullopt;
    };
    // A failing hook gives the same message as an empty document; the exception's own text isn't
    // passed on.
    EXPECT_EQ(call("editor.validateW3C", {{"live", true}}).failure().second,
              "The live view has no document to validate yet.");
    EXPECT_TRUE(server.requests().isEmpty());

    const QString page = QStringLiteral("<!DOCTYPE html>\n<html><body><p id=\"added\"></p></body></html>");
    state().previewLiveDOM = [page]() -> QCoro::Task<std::optional<QString>> { co_return page; };
    const ToolAnswer a = call("editor.validateW3C", {{"live", true}});
    ASSERT_TRUE(a.ok()) << a;
    // An empty list from the checker still yields one entry, of severity "info", which counts
    // neither as an error nor as a warning.
    EXPECT_EQ(a.object(), QJsonObject({{"name", "page.html"},
                                       {"source", "live"},
                                       {"errors", 0},
                                       {"warnings", 0},
                                       {"messages", QJsonArray{QJsonObject{
                                                        {"severity", "info"},
                                                        {"message", "No issues reported by the W3C validator."}}}}}));
    // The body must equal the rendered page and not kPage, which is what the editor tab still
    // holds.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().body, page.toUtf8());
    EXPECT_FALSE(state().status().errorMessage());
}

TEST_F(ValidateToolTest, theOfficialMCPClientValidatesThroughTheBridge) {
    CORVALLO_REQUIRE_SERVICE(vnuPort, "CORVALLO_TEST_VNU_PORT");
    validation().useChecker(TRVNuChecker(QUrl(QStringLiteral("http://127.0.0.1:%1/?out=json").arg(vnuPort))));
    openPage("page.html", kPage);
    // The bridge runs in a process of its own and learns the fixture's port from the environment,
    // so this object has a name and lives until the client has finished.
    const ScopedEnv bridgePort("TRV_MCP_PORT", QByteArray::number(port));
    const QString callTool = testSourceDir() + "/tests/automation/mcp/call-tool";
    const auto [exitCode, output] =
        runClient(callTool, {RunningApp::bridgePath(), "editor.validateW3C", R"({"window":"main"})"}, {}, 180000);
    ASSERT_EQ(exitCode, 0) << output.toStdString();
    // Only the last output line is the answer. Trimming comes first, since a trailing newline
    // would make the last piece empty.
    const QJsonObject answer = QJsonDocument::fromJson(output.trimmed().split('\n').last()).object();
    EXPECT_FALSE(answer.value("isError").toBool()) << output.toStdString();
    // The tool's result is JSON inside a string of the outer JSON, so it is parsed a second time.
    const QJsonObject result = QJsonDocument::fromJson(answer.value("text").toString().toUtf8()).object();
    EXPECT_EQ(result.value("name").toString(), "page.html");
    EXPECT_EQ(result.value("source").toString(), "document");
    EXPECT_EQ(result.value("errors").toInt(), 1);
    EXPECT_EQ(result.value("warnings").toInt(), 1);
    EXPECT_EQ(result.value("messages").toArray().first().toObject().value("message").toString(), "Stray end tag “div”.");
}
