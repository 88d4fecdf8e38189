/*
 * Checks the pure parts of the MCP server, which turn JSON into JSON or text without any
 * connection. Tables of JSON literals go through parse and then into the function under test: the
 * label made from the client's details, the protocol version chosen, and the text an agent sees
 * for a tool's result. The last test pins the fixed parts of the initialize answer, so a change to
 * the bridge's version or instructions has to be made here too.
 */
#include "mcp_server.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Malformed JSON gives an empty object, not an error, so a typing slip in a case would act like
// {}.
QJsonObject parse(const char *json) { return QJsonDocument::fromJson(json).object(); }

struct LabelCase {
    const char *name;
    const char *params;
    // Empty when there is no usable name, which differs from a label that is present but has no
    // characters.
    std::optional<QString> label;
};

class ClientLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(ClientLabel, KeepsPrintableAsciiUpTo80) {
    EXPECT_EQ(clientLabelFrom(parse(GetParam().params)), GetParam().label);
}

// Characters outside printable ASCII are dropped, not replaced, so the emoji between two spaces
// leaves both of them in "Clude  Code 1". Removing CR and LF keeps the label on one line. Whether
// a name is empty is decided before the filtering: an empty name gives no label, while a name of
// one emoji gives an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClientLabel,
    ::testing::Values(
        LabelCase{"NameAndVersion", R"({"clientInfo":{"name":"claude-code","version":"2.1.0"}})",
                  QString("claude-code 2.1.0")},
        LabelCase{"EmptyVersionStillAddsTheSpace", R"({"clientInfo":{"name":"x","version":""}})", QString("x ")},
        LabelCase{"VersionNotAString", R"({"clientInfo":{"name":"x","version":2}})", QString("x")},
        LabelCase{"AccentsAndEmojiDropped",
                  "{\"clientInfo\":{\"name\":\"Cl\xC3\xA4ude \xF0\x9F\xA4\x96 Code\",\"version\":\"1\"}}",
                  QString("Clude  Code 1")},
        LabelCase{"LineBreaksDropped", R"({"clientInfo":{"name":"a\r\nX-Evil: 1","version":"1"}})",
                  QString("aX-Evil: 1 1")},
        LabelCase{"NothingPrintableLeft", "{\"clientInfo\":{\"name\":\"\xF0\x9F\xA4\x96\"}}", QString("")},
        LabelCase{"EmptyName", R"({"clientInfo":{"name":""}})", std::nullopt},
        LabelCase{"NameNotAString", R"({"clientInfo":{"name":5}})", std::nullopt},
        LabelCase{"NoClientInfo", R"({})", std::nullopt},
        LabelCase{"ClientInfoNotAnObject", R"({"clientInfo":"x"})", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ClientLabel, NameAndVersionCutTo80Characters) {
    const QJsonObject params{{"clientInfo", QJsonObject{{"name", QString(75, 'n')}, {"version", "1.2.3.4.5"}}}};
    // The limit applies to the joined label: 75 letters, one space and the first four characters
    // of the version make 80, out of 85.
    EXPECT_EQ(clientLabelFrom(params), QString(75, 'n') + " 1.2.");
}

struct VersionCase {
    const char *name;
    const char *params;
    const char *version;
};

class ProtocolVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(ProtocolVersion, AnswersTheAskedVersionWhenSupported) {
    const QJsonObject result = MCPServer::initializeResult(parse(GetParam().params));
    EXPECT_EQ(result.value("protocolVersion").toString(), GetParam().version);
}

// A supported version is echoed back, even an old one. A version that is unknown, not a string or
// missing gets the newest, 2025-06-18.
INSTANTIATE_TEST_SUITE_P(Cases, ProtocolVersion,
                         ::testing::Values(VersionCase{"Oldest", R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                                           VersionCase{"Middle", R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                                           VersionCase{"Newest", R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
                                           VersionCase{"Unknown", R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
                                           VersionCase{"NotAString", R"({"protocolVersion":20241105})", "2025-06-18"},
                                           VersionCase{"Missing", R"({})", "2025-06-18"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct ResultCase {
    const char *name;
    const char *answer; // the application's answer object
    const char *text;
};

class ResultText : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultText, ShowsTheResultToTheAgent) {
    const QJsonObject answer = parse(GetParam().answer);
    const auto it = answer.constFind("result");
    // Looked up with constFind so that a missing key becomes an empty optional while an explicit
    // null stays a value. The first two cases need that difference, although both must read
    // "Done."
    const std::optional<QJsonValue> result = it == answer.constEnd() ? std::nullopt : std::optional(it.value());
    EXPECT_EQ(MCPServer::resultText(result), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultText,
    ::testing::Values(ResultCase{"Absent", R"({"ok":true})", "Done."},
                      ResultCase{"Null", R"({"ok":true,"result":null})", "Done."},
                      ResultCase{"StringWithoutQuotes", R"({"ok":true,"result":"saved /a/b.html"})", "saved /a/b.html"},
                      ResultCase{"ObjectSortedAndIndented", R"({"result":{"b":1,"a":{"z":"x/y","c":[1,2]}}})",
                                 "{\n    \"a\": {\n        \"c\": [\n            1,\n            2\n        ],\n"
                                 "        \"z\": \"x/y\"\n    },\n    \"b\": 1\n}"},
                      ResultCase{"Array", R"({"result":["\u00e9"]})", "[\n    \"\xC3\xA9\"\n]"},
                      ResultCase{"Integer", R"({"result":42})", "42"},
                      ResultCase{"Fraction", R"({"result":2.5})", "2.5"},
                      ResultCase{"Boolean", R"({"result":false})", "false"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(InitializeResult, DescribesTheBridge) {
    const QJsonObject result = MCPServer::initializeResult({});
    // Whole objects are compared, so an extra capability fails as well. With listChanged false,
    // the client is told not to expect notices about changes to the tool list.
    EXPECT_EQ(result.value("capabilities"), QJsonObject({{"tools", QJsonObject{{"listChanged", false}}}}));
    EXPECT_EQ(result.value("serverInfo"), QJsonObject({{"name", "corvallo"}, {"version", "0.2.0"}}));
    EXPECT_EQ(result.value("instructions").toString(),
              QString::fromUtf8("Tools are provided by the Corvallo app running on this computer. They are only "
                                "available while the app is open with its automation server enabled in Settings "
                                "\xE2\x96\xB8 Automation."));
}

} // namespace
