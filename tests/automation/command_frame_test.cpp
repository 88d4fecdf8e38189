// The handlers' frame, in-process: argument readers, lookups by identifier,
// result forms and the error-text rule.

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/command_frame.h"
#include "automation/error_text_watch.h"
#include "automation/tool_table.h"
#include "loopback_server.h"
#include "platform/preferences.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "workspace/open_file.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <exception>

namespace {

// Runs a tool to its end without a loop of its own, so the test can start
// another call while this one waits; records how it failed (empty: it didn't).
QCoro::Task<> recordOutcome(TRVCommandServer &server, QString name, std::optional<std::pair<QString, QString>> &out) {
    // The server and out are references that are used again after the wait, so the caller must
    // keep both alive until out is set. The name is taken by value and so lives in the coroutine's
    // frame. While the call is waiting, out stays without a value, which is what the tests poll
    // for.
    try {
        co_await server.runTool(name, {});
        // A pair of empty strings marks success, so that "finished without error" differs from
        // "not finished yet".
        out = std::pair<QString, QString>();
    } catch (...) {
        const QJsonObject e = TRVCommandServer::errorObject(std::current_exception());
        out = std::make_pair(e["code"].toString(), e["message"].toString());
    }
}

// The arguments as a client's JSON text reads.
QJsonObject parsed(const char *json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

} // namespace

// Whole numbers only, within ±(2^63 - 1): a fraction, a boolean or a value
// past the range is refused, never cut or clamped.
TEST(ArgumentReaders, optionalIntAsTheTableSays) {
    // The limits are written as JSON text because they need exact integers: as a double,
    // 9223372036854775807 would become 2^63, one past the range. A number such as 5.0 counts as
    // whole, and text may carry a plus or a minus sign.
    const QJsonObject args = parsed(R"({"text12": "12", "minus0": "-0", "plus": "+42", "neg": "-7", "five": 5.0,
        "max": 9223372036854775807, "aboveMin": -9223372036854775807, "maxText": "9223372036854775807",
        "aboveMinText": "-9223372036854775807", "null": null})");
    // Null and an absent key both give no value, which is not an error for an optional argument.
    const struct Good {
        const char *key;
        std::optional<qint64> value;
    } good[] = {
        {"text12", 12}, {"minus0", 0}, {"plus", 42}, {"neg", -7}, {"five", 5},
        {"max", std::numeric_limits<qint64>::max()}, {"aboveMin", -std::numeric_limits<qint64>::max()},
        {"maxText", std::numeric_limits<qint64>::max()}, {"aboveMinText", -std::numeric_limits<qint64>::max()},
        {"null", std::nullopt}, {"absent", std::nullopt},
    };
    for (const Good &c : good) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ToolFrame::optionalInt(args, c.key), c.value);
    }
    // The first entries sit just outside the range. -2^63 would fit a qint64 but is refused,
    // because the range is the same on both sides of zero. Text is read more strictly than
    // numbers: "4.0", "1e3", a leading space and digits other than ASCII ones are refused. An
    // empty string isn't treated as absent.
    const QJsonObject bad = parsed(R"({"over": "9223372036854775808", "underText": "-9223372036854775809",
        "overNumber": 9223372036854775808, "under": -9223372036854775809, "min": -9223372036854775808,
        "minText": "-9223372036854775808", "huge": 1e300, "n15": 1.5, "n127": 12.7, "nm29": -2.9, "t": true,
        "f": false, "empty": "", "sign": "-", "space": " 42", "dot": "4.0", "exp": "1e3", "array": [1],
        "object": {}, "word": "twelve", "abc": "abc", "arabic": "١٢"})");
    // The keys drive the loop and appear in the expected message, so a new bad value needs only a
    // new member in the JSON above.
    for (const QString &key : bad.keys()) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_EQ(commandFailure([&] { ToolFrame::optionalInt(bad, key); }),
                  std::make_pair(QString("invalid_arguments"), QStringLiteral("\"%1\" must be a whole number.").arg(key)));
    }
}

TEST(ArgumentReaders, optionalBoolTakesOnlyJsonFlags_andOptionalStringOnlyStrings) {
    const QJsonObject args = parsed(R"({"yes": true, "no": false, "null": null, "text": "true", "one": 1, "zero": 0,
        "array": [], "s": " a ", "n": 3})");
    EXPECT_EQ(ToolFrame::optionalBool(args, "yes"), true);
    EXPECT_EQ(ToolFrame::optionalBool(args, "no"), false);
    EXPECT_EQ(ToolFrame::optionalBool(args, "null"), std::nullopt);
    EXPECT_EQ(ToolFrame::optionalBool(args, "absent"), std::nullopt);
    // Neither the word "true" nor the numbers 1 and 0 stand in for a flag; they are refused, not
    // converted.
    for (const char *key : {"text", "one", "zero", "array"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(commandFailure([&] { ToolFrame::optionalBool(args, key); }),
                  std::make_pair(QString("invalid_arguments"), QStringLiteral("\"%1\" must be true or false.").arg(key)));
    }
    EXPECT_EQ(ToolFrame::optionalString(args, "s"), " a ");
    // Unlike the number and flag readers, this one doesn't refuse a wrong type: a number, an array
    // or a flag reads just like an absent key.
    for (const char *key : {"n", "null", "array", "yes", "absent"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ToolFrame::optionalString(args, key), std::nullopt);
    }
}

TEST(ResultForms, identifiersUpperCaseAndDatesInWholeUtcSeconds) {
    const QUuid id = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
    EXPECT_EQ(ToolFrame::identifierText(id), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    // The offset is 3600 seconds, so 10:30 local time is 09:30 UTC. The 789 milliseconds are
    // dropped; rounding would have given 09:30:01.
    const QDateTime local(QDate(2025, 3, 1), QTime(10, 30, 0, 789), QTimeZone(3600));
    EXPECT_EQ(ToolFrame::dateText(local), "2025-03-01T09:30:00Z");
    // Only the 36-character hyphenated form parses, in either case. The refused ones are the id in
    // braces, without hyphens, one digit short, and with a "g" in place of a hex digit.
    const struct Case {
        const char *text;
        bool parses;
    } cases[] = {
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", true}, {"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", true},
        {"{0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d}", false}, {"0a1b2c3d4e5f4a6b8c7d9e0f1a2b3c4d", false},
        {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4", false}, {"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4g", false},
        {"abc", false}, {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsedId = ToolFrame::parseIdentifier(c.text);
        EXPECT_EQ(parsedId.has_value(), c.parses);
        // EXPECT_EQ lets the test go on after a failure, so the value must be checked before it is
        // dereferenced.
        if (parsedId) {
            EXPECT_EQ(*parsedId, id);
        }
    }
}

using FrameWindowTest = InProcessToolTest;

TEST_F(FrameWindowTest, lookupsFindEitherCase_andCallMalformedOrUnknownIdsNotFound) {
    const QString folder = makeProject("site");
    state->lifecycle().openLocalFolder(url(folder));
    openTab(*state, folder + "/index.html");
    // Opening the folder has to have made it the active project, since the optional is
    // dereferenced unchecked.
    const QUuid projectID = *state->activeProjectID();
    const QUuid tabID = state->tabs().openFiles().at(0).id;
    for (const QString &text : {projectID.toString(QUuid::WithoutBraces).toLower(), projectID.toString(QUuid::WithoutBraces).toUpper()})
        EXPECT_EQ(ToolFrame::projectArgument({{"id", text}}, *state).id, projectID);
    for (const QString &text : {tabID.toString(QUuid::WithoutBraces).toLower(), tabID.toString(QUuid::WithoutBraces).toUpper()})
        EXPECT_EQ(ToolFrame::tabArgument({{"id", text}}, *state).id, tabID);
    const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The default toString puts braces round the id, so the second text names a real project in a
    // form the reader refuses. The last is well formed but freshly generated, so it belongs to
    // neither a project nor a tab.
    for (const QString &id : {QStringLiteral("abc"), projectID.toString(), other}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_EQ(commandFailure([&] { ToolFrame::projectArgument({{"id", id}}, *state); }),
                  std::make_pair(QString("not_found"), QStringLiteral("There is no linked project with id %1.").arg(id)));
        EXPECT_EQ(commandFailure([&] { ToolFrame::tabArgument({{"id", id}}, *state); }),
                  std::make_pair(QString("not_found"), QStringLiteral("There is no open tab with id %1.").arg(id)));
    }
    EXPECT_EQ(commandFailure([&] { ToolFrame::tabArgument({{"id", 7}}, *state); }),
              std::make_pair(QString("invalid_arguments"), QString("\"id\" is required and must be a string.")));
    // Nothing in this test connects, so the requirement fails by throwing.
    EXPECT_EQ(commandFailure([&] { ToolFrame::requireConnected(*state); }),
              std::make_pair(QString("not_connected"), QString("No active connection. Connect to a server before continuing.")));
    state->lifecycle().detachProject();
    // Only the expected exception type is caught. Any other leaves the test body and is reported
    // by the framework as a failure, and an accepted call reaches ADD_FAILURE.
    try {
        server->windows().withProject({});
        ADD_FAILURE() << "a window without a project was accepted";
    } catch (const TRVFileOpError &e) {
        EXPECT_EQ(e.kind(), TRVFileOpError::Case::noProject);
    }
}

// A call whose operation set the window's error text still fails with it when
// a second call on the same window clears the text before the first resumes.
TEST_F(FrameWindowTest, anErrorTextClearedByAnotherCallStillFailsTheCallThatCausedIt) {
    const QString folder = makeProject("site");
    state->lifecycle().openLocalFolder(url(folder));
    TestGate gate;
    // Stands in for a slow operation: it sets the window's error text, then stays suspended at the
    // gate until the test releases it. It captures by reference, so the test waits for the outcome
    // before its locals go.
    server->tools().add("test.failsLate", [&](QJsonObject) -> QCoro::Task<QJsonValue> {
        // Made before the text is set, so that it is already watching when the error appears and
        // doesn't depend on the text still being there at check().
        const TRVErrorTextWatch watch(*state);
        state->status().setErrorMessage(QStringLiteral("Couldn't do the first thing."));
        co_await gate.wait();
        // Reports the noted error by throwing, so the successful return below isn't reached.
        watch.check();
        co_return QJsonValue(true);
    });
    std::optional<std::pair<QString, QString>> first;
    QCoro::Task<> pending = recordOutcome(*server, "test.failsLate", first);
    // The rename must not start until the first call has set its text and is suspended; otherwise
    // there would be nothing for it to clear.
    ASSERT_TRUE(waitUntil([&] { return gate.hasWaiters(); }));
    // The second call succeeds and clears the text on its way.
    const QJsonObject renamed = runTask(server->runTool("files.rename", {{"path", "index.html"}, {"newName", "home.html"}})).toObject();
    EXPECT_EQ(renamed.value("path").toString(), folder + "/home.html");
    // Confirms that the text is really gone. If it were still set, the last check would pass even
    // for a watch that merely read the window's current text.
    EXPECT_FALSE(state->status().errorMessage().has_value());
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    EXPECT_EQ(*first, std::make_pair(QString("failed"), QString("Couldn't do the first thing.")));
}

TEST_F(FrameWindowTest, aCallWhoseWindowClosesWhileItWaitsFailsWithTheClosedText) {
    TestGate gate;
    std::shared_ptr<AppState> other = AppState::create();
    // The handler captures the shared pointer itself by reference, and that pointer is empty once
    // the test resets it. After the wait the handler may therefore go only through the watch, not
    // through the pointer.
    server->tools().add("test.waits", [&](QJsonObject) -> QCoro::Task<QJsonValue> {
        const TRVErrorTextWatch watch(*other);
        co_await gate.wait();
        // The window given to the watch no longer exists by now, so the check has to recognise
        // that and fail without reading from it.
        watch.check();
        co_return QJsonValue(true);
    });
    std::optional<std::pair<QString, QString>> outcome;
    QCoro::Task<> pending = recordOutcome(*server, "test.waits", outcome);
    // The window may go only once the handler is suspended at the gate. Released any earlier, the
    // handler would dereference an empty pointer when making its watch.
    ASSERT_TRUE(waitUntil([&] { return gate.hasWaiters(); }));
    other.reset();
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::make_pair(QString("failed"), QString("The window closed before the operation finished.")));
}
