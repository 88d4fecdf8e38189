// Tool dispatch, its argument readers and the tools it serves itself.

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/tool_catalog_entry.h"
#include "automation/tool_table.h"
#include "automation/command_frame.h"
#include "loopback_server.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "workspace/open_file.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

#include <exception>

// These tests drive the automation server in-process, from a tool name and JSON arguments to a
// result or an error object. The fixture starts each test with reset shared stores and a fresh
// server, and a test that needs a window creates the state and hands it over through setMainState.
// Failures travel as exceptions, which the helpers turn into a code and message pair so that both
// can be compared at once. Other tests hold the tool table against the catalogue, both the
// server's own table and one built with deliberate gaps, and this printer spells out the four
// lists of a failed comparison.
inline void PrintTo(const TRVToolTable::Mismatch &m, std::ostream *os) {
    *os << "without handler: " << m.withoutHandler.join(", ").toStdString()
        << "; without entry: " << m.withoutEntry.join(", ").toStdString()
        << "; handled twice: " << m.handledTwice.join(", ").toStdString()
        << "; raw text differs: " << m.rawTextDiffers.join(", ").toStdString();
}

namespace {

// Owns one server and at most one window state. The server is given only a raw pointer to the
// state, so teardown releases the server first and the state after it. The shared stores are reset
// on both sides of a test, so saved connections don't leak from one test into the next.
class AutomationDispatchTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        server = std::make_unique<TRVCommandServer>(&Preferences::standard());
    }
    void TearDown() override {
        server.reset();
        state.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    QJsonObject run(const QString &name, const QJsonObject &arguments = {}) {
        return runTask(server->runTool(name, arguments)).toObject();
    }
    // Gives the code and message of a failed call. A call that succeeds gives two empty strings,
    // so a comparison with an expected error fails by itself, while a check that only rules out
    // certain errors still passes.
    std::pair<QString, QString> runFailure(const QString &name, const QJsonObject &arguments = {}) {
        try {
            runTask(server->runTool(name, arguments));
        } catch (...) {
            // Inside the handler current_exception still refers to what the tool threw, whatever
            // its type. Going through errorObject means that these tests see the same mapping that
            // CommandErrorMapping checks case by case.
            const QJsonObject e = TRVCommandServer::errorObject(std::current_exception());
            return {e["code"].toString(), e["message"].toString()};
        }
        return {};
    }
    // Puts a connection with a chosen id into the shared store and returns the same value, so a
    // test can compare the store's list with it later. The id has to be a well-formed UUID,
    // because QUuid turns other text into the null id.
    ConnectionConfig saved(const char *id) {
        ConnectionConfig c;
        c.id = QUuid::fromString(QString::fromLatin1(id));
        c.name = "Site";
        c.host = "example.com";
        ConnectionStore::shared().add(c);
        return c;
    }

    std::unique_ptr<TRVCommandServer> server;
    std::shared_ptr<AppState> state;
};

TEST_F(AutomationDispatchTest, requiredStringChecksTypeAndBlankness) {
    // A default QJsonValue is JSON null, not undefined, so "null" is a key that is present with
    // the wrong type. The no-break space checks that blankness covers more than ASCII white space.
    const QJsonObject args{{"blank", "  \t\n "}, {"padded", " a "}, {"empty", ""}, {"number", 3}, {"null", QJsonValue()},
                           {"nbsp", QString(QChar(0x00A0))}};
    // Blankness is only tested, not repaired: the surrounding spaces come back with the text.
    EXPECT_EQ(ToolFrame::requiredString(args, "padded"), " a ");
    // The third argument permits empty text. It lets white space alone through too, as the next
    // check shows.
    EXPECT_EQ(ToolFrame::requiredString(args, "empty", true), "");
    EXPECT_EQ(ToolFrame::requiredString(args, "blank", true), "  \t\n ");
    // There are two distinct refusals: a string with nothing visible in it "can't be empty", while
    // an absent key, null and a number share the text about a required string.
    const struct Case {
        const char *key;
        QString message;
    } cases[] = {
        {"blank", "\"blank\" can't be empty."},
        {"empty", "\"empty\" can't be empty."},
        {"nbsp", "\"nbsp\" can't be empty."},
        {"number", "\"number\" is required and must be a string."},
        {"null", "\"null\" is required and must be a string."},
        {"missing", "\"missing\" is required and must be a string."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(commandFailure([&] { ToolFrame::requiredString(args, c.key); }),
                  std::make_pair(QString("invalid_arguments"), c.message));
    }
}

TEST_F(AutomationDispatchTest, resolveWindowTakesTheMainWindowForAbsentEmptyMainOrNonString) {
    const auto notReady = std::make_pair(QString("not_found"), QString("The app's main window isn't ready yet."));
    // No main window has been set yet, so even the default window can't be resolved.
    EXPECT_EQ(commandFailure([&] { server->windows().resolve({}); }), notReady);
    state = AppState::create();
    server->setMainState(state.get());
    for (const QJsonValue &window : {QJsonValue(), QJsonValue(""), QJsonValue("main"), QJsonValue(4), QJsonValue(true)}) {
        QJsonObject args;
        if (!window.isUndefined()) args["window"] = window;
        EXPECT_EQ(server->windows().resolve(args), state.get());
    }
    // Keys are compared exactly. Neither a capital letter nor a leading space is forgiven, and the
    // message quotes the key as it was sent.
    EXPECT_EQ(commandFailure([&] { server->windows().resolve({{"window", "Main"}}); }),
              std::make_pair(QString("not_found"), QString("There is no open window with key \"Main\".")));
    EXPECT_EQ(commandFailure([&] { server->windows().resolve({{"window", " main"}}); }).second,
              "There is no open window with key \" main\".");
    // A window that has gone is not ready.
    state.reset();
    // The fixture held the state and has just released it, while the server still has whatever it
    // kept from setMainState. It must notice the loss and answer as it did before a window was
    // set.
    EXPECT_EQ(commandFailure([&] { server->windows().resolve({}); }), notReady);
}

TEST_F(AutomationDispatchTest, connectionArgumentFindsTheIdInEitherCase_andCallsAnythingElseNotFound) {
    const ConnectionConfig c = saved("C0FFEE00-1234-4ABC-8DEF-000000000001");
    EXPECT_EQ(ToolFrame::connectionArgument({{"id", "c0ffee00-1234-4abc-8def-000000000001"}}).id, c.id);
    EXPECT_EQ(ToolFrame::connectionArgument({{"id", "C0FFEE00-1234-4ABC-8DEF-000000000001"}}).id, c.id);
    // The second text is the saved id in braces and the third is the same id without hyphens.
    // QUuid itself reads the braced form, so the reader has to insist on the plain hyphenated
    // form. The last id is well formed but not saved. All four give the same answer, with the id
    // quoted as it was sent.
    for (const char *id : {"abc", "{C0FFEE00-1234-4ABC-8DEF-000000000001}", "C0FFEE0012344ABC8DEF000000000001",
                           "C0FFEE00-1234-4ABC-8DEF-000000000002"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(commandFailure([&] { ToolFrame::connectionArgument({{"id", id}}); }),
                  std::make_pair(QString("not_found"), QStringLiteral("There is no saved connection with id %1.").arg(id)));
    }
    // A number is stopped by the string check before any lookup, hence the different code.
    EXPECT_EQ(commandFailure([&] { ToolFrame::connectionArgument({{"id", 5}}); }).first, "invalid_arguments");
}

TEST_F(AutomationDispatchTest, connectionsDeleteAnswersTheUpperCaseId_andAnUnknownIdDeletesNothing) {
    const ConnectionConfig keep = saved("00000000-0000-4000-8000-00000000000a");
    saved("00000000-0000-4000-8000-00000000000b");
    // The refusal repeats the id in the caller's lower case, whereas the successful deletion below
    // answers with the upper-case form.
    EXPECT_EQ(runFailure("connections.delete", {{"id", "00000000-0000-4000-8000-00000000000c"}}),
              std::make_pair(QString("not_found"),
                             QString("There is no saved connection with id 00000000-0000-4000-8000-00000000000c.")));
    EXPECT_EQ(ConnectionStore::shared().connections().size(), 2);
    EXPECT_EQ(run("connections.delete", {{"id", "00000000-0000-4000-8000-00000000000b"}}),
              QJsonObject({{"deleted", "00000000-0000-4000-8000-00000000000B"}}));
    // The whole list is compared, which shows both that the right connection went and that the
    // other is unchanged.
    EXPECT_EQ(ConnectionStore::shared().connections(), QList<ConnectionConfig>{keep});
    // And the deletion was saved.
    ConnectionStore::resetShared();
    EXPECT_EQ(ConnectionStore::shared().connections(), QList<ConnectionConfig>{keep});
}

TEST_F(AutomationDispatchTest, disconnectAndDetachAnswerTheirFixedResults) {
    EXPECT_EQ(runFailure("connections.disconnect").second, "The app's main window isn't ready yet.");
    // A key that isn't the main window's is reported as unknown even while there is no main
    // window, so the two failures stay apart.
    EXPECT_EQ(runFailure("project.detach", {{"window", "p:X"}}).second, "There is no open window with key \"p:X\".");
    state = AppState::create();
    server->setMainState(state.get());
    const QString folder = makeFolder("site");
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
    // Stops here if the folder didn't open, since the detach check at the end would then pass
    // without having detached anything.
    ASSERT_TRUE(state->localFolder().has_value());
    // Planted by hand because this test never connects. The disconnect has to remove it even when
    // there is no connection to end.
    Preferences::standard().setString("trv.lastConnectedConnectionID", "00000000-0000-4000-8000-00000000000a");
    // Not connected: still answers that it is not.
    EXPECT_EQ(run("connections.disconnect", {{"window", "main"}}), QJsonObject({{"connected", false}}));
    EXPECT_FALSE(Preferences::standard().contains("trv.lastConnectedConnectionID"));
    EXPECT_EQ(run("project.detach"), QJsonObject({{"project", QJsonValue::Null}}));
    EXPECT_FALSE(state->localFolder().has_value());
}

// The catalogue against the dispatch, through the table itself: every
// catalogued tool has exactly one handler and every handler an entry.
TEST_F(AutomationDispatchTest, everyCataloguedToolHasExactlyOneHandler_andEveryHandlerAnEntry) {
    using TRVToolCatalog::Group;
    const QStringList core = TRVToolCatalog::names(Group::core);
    QStringList grouped;
    for (Group group : {Group::editor, Group::find, Group::snippets, Group::assistant, Group::view, Group::remote,
                        Group::account})
        grouped += TRVToolCatalog::names(group);
    // These totals are pinned by hand. A tool added to or removed from the catalogue changes 57 or
    // 31 here, and also the 88 (57 + 31) that the next test expects of an empty table.
    EXPECT_EQ(core.size(), 57);
    EXPECT_EQ(grouped.size(), 31);
    EXPECT_EQ(core.first(), "windows.list");
    EXPECT_EQ(core.last(), "log.read");
    const TRVToolTable::Mismatch mismatch = server->tools().mismatch();
    EXPECT_EQ(mismatch.withoutHandler, QStringList());
    EXPECT_EQ(mismatch.withoutEntry, QStringList());
    EXPECT_EQ(mismatch.handledTwice, QStringList());
    EXPECT_EQ(mismatch.rawTextDiffers, QStringList());
    const QStringList names = core + grouped;
    // A set drops repeats, so its size falls below the list's as soon as a name occurs twice,
    // within a group or across two.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size()) << "each name once";
    // Each tool is called without arguments and without a window, so many are bound to be refused.
    // Success or another error is accepted; only the two answers that would mean the tool isn't
    // served are ruled out.
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const auto failure = runFailure(name);
        EXPECT_NE(failure.first, "unknown_tool");
        EXPECT_FALSE(failure.second.contains("isn't available in this version")) << failure.second.toStdString();
    }
    // Lookup is by the exact name: another case, a trailing space, a bare prefix and the empty
    // name are all unknown.
    for (const char *name : {"Windows.list", "windows.list ", "editor.Undo", "windows", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(runFailure(name), std::make_pair(QString("unknown_tool"),
                                                   QStringLiteral("There is no tool named \"%1\".").arg(name)));
    }
}

// The same check names each way a table can part from the catalogue.
TEST_F(AutomationDispatchTest, theTableCheckNamesMissingExtraDoubleAndRawTextHandlers) {
    // Makes a handler that answers with a fixed value. The value is captured in the closure and
    // not copied into the coroutine's frame, so the closure must live until the task it returned
    // has finished. The table outlives its calls here.
    const auto answers = [](QJsonValue value) {
        return [value](QJsonObject) -> QCoro::Task<QJsonValue> { co_return value; };
    };
    TRVToolTable table;
    EXPECT_EQ(table.mismatch().withoutHandler.size(), 88);
    for (const TRVToolCatalog::Tool &tool : TRVToolCatalog::tools()) {
        // Two tools are left out on purpose so that the first comparison has something missing to
        // report.
        if (tool.name == "remote.upload" || tool.name == "log.read") continue;
        // The catalogue says which tools take raw text, and each must be registered through the
        // matching method; the wrong one shows up in rawTextDiffers, as provoked below.
        if (tool.base64 == TRVToolCatalog::Base64::raw)
            table.addRawText(tool.name, [](QJsonObject, std::optional<QByteArrayView>) -> QCoro::Task<QJsonValue> {
                co_return QJsonValue();
            });
        else
            table.add(tool.name, answers(QJsonValue()));
    }
    EXPECT_EQ(table.mismatch(), TRVToolTable::Mismatch({{"log.read", "remote.upload"}, {}, {}, {}}));
    // Both missing tools are now registered, but each through the method for the other kind. They
    // leave the first list and appear in the last.
    table.add("remote.upload", answers(QJsonValue()));
    table.addRawText("log.read", [](QJsonObject, std::optional<QByteArrayView>) -> QCoro::Task<QJsonValue> {
        co_return QJsonValue();
    });
    table.add("test.extra", answers(QJsonValue()));
    // With the loop's registration this makes three handlers for one name, counting the immediate
    // one below, yet handledTwice lists the name once.
    table.add("windows.list", answers(QJsonValue("second")));
    table.addImmediate("windows.list", [](const QJsonObject &) { return QJsonValue("third"); });
    EXPECT_EQ(table.mismatch(),
              TRVToolTable::Mismatch({{}, {"test.extra"}, {"windows.list"}, {"log.read", "remote.upload"}}));
    // The first handler stays.
    EXPECT_TRUE(runTask(table.call("windows.list", {})).isNull());
}

TEST_F(AutomationDispatchTest, aHandlerAnsweringNullIsAResult_notAnUnknownTool) {
    // Null is a legitimate answer. An unknown tool is signalled by an exception instead, so
    // dispatch must not take a null result to mean that no handler was found.
    server->tools().add("test.null", [](QJsonObject) -> QCoro::Task<QJsonValue> { co_return QJsonValue(QJsonValue::Null); });
    EXPECT_TRUE(runTask(server->runTool("test.null", {})).isNull());
    EXPECT_EQ(runFailure("test.other").first, "unknown_tool");
}

TEST(CommandErrorMapping, fileErrorsByCase_otherErrorsAsFailed) {
    // Holding exception_ptr lets one table carry unrelated exception types without throwing them.
    // A TRVCommandError keeps its own code, a TRVFileOpError gets one by its case, and a plain
    // runtime_error becomes "failed" with its own text.
    const struct Case {
        std::exception_ptr error;
        QString code;
        QString message;
    } cases[] = {
        {std::make_exception_ptr(TRVCommandError("invalid_arguments", "Bad.")), "invalid_arguments", "Bad."},
        {std::make_exception_ptr(TRVFileOpError::outsideProject("../x")), "outside_project",
         "../x is outside the project folder."},
        {std::make_exception_ptr(TRVFileOpError::notFound("a.html")), "not_found", "a.html doesn't exist."},
        {std::make_exception_ptr(TRVFileOpError::alreadyExists("a")), "already_exists", "a already exists."},
        {std::make_exception_ptr(TRVFileOpError::notText("a.png")), "not_text", "a.png isn't a text file."},
        {std::make_exception_ptr(TRVFileOpError::tooLarge("big")), "too_large",
         "big is larger than 4 MB and can't be read as text."},
        {std::make_exception_ptr(TRVFileOpError::failed("It broke.")), "failed", "It broke."},
        {std::make_exception_ptr(TRVFileOpError::noProject()), "no_project", "No project folder is open in this window."},
        {std::make_exception_ptr(TRVFileOpError::notConnected()), "not_connected",
         "No active connection. Connect to a server before continuing."},
        {std::make_exception_ptr(std::runtime_error("Network is unreachable.")), "failed", "Network is unreachable."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        // The whole object is compared, so an additional member would fail the test as well.
        EXPECT_EQ(TRVCommandServer::errorObject(c.error), QJsonObject({{"code", c.code}, {"message", c.message}}));
    }
}

} // namespace
