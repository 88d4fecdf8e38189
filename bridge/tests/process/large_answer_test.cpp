// A large tool answer through the real binary: the reply on standard output
// is byte for byte the one made by parsing the answer, whichever form the
// application wrote it in.
#include "mcp_server.h"
#include "support/bridge_process.h"
#include "support/fixture_server.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <random>

using namespace std::chrono_literals;

namespace {

// A download's answer: 8 MiB of fixed-seed bytes in Base64, and a text with
// the characters a writer escapes.
QJsonObject largeDownloadResult() {
    std::mt19937 random(39);
    QByteArray bytes(8 * 1024 * 1024, Qt::Uninitialized);
    for (char &byte : bytes) byte = static_cast<char>(random());
    return {{"path", QString::fromUtf8("/site/caf\xC3\xA9 \"a\\b\".bin")},
            {"size", qint64(bytes.size())},
            {"text", QString::fromUtf8("line\none\ttab \x01 \xF0\x9F\xA4\x96 </script>")},
            {"contentBase64", QString::fromLatin1(bytes.toBase64())}};
}

struct AnswerForm {
    const char *name;
    QJsonDocument::JsonFormat format;
};

class LargeAnswer : public ::testing::TestWithParam<AnswerForm> {};

TEST_P(LargeAnswer, ReachesTheClientByteForByte) {
    const QJsonObject result = largeDownloadResult();
    const QByteArray body = QJsonDocument(QJsonObject{{"ok", true}, {"result", result}}).toJson(GetParam().format);
    FixtureServer app([&body](const FixtureRequest &) {
        FixtureReply reply;
        reply.body = body;
        return reply;
    });
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    ASSERT_TRUE(bridge.call(toolCall("big-1", "remote.download"), 60s));
    ASSERT_TRUE(bridge.finish());

    const QByteArray expected =
        QJsonDocument(MCPServer::resultMessage(QJsonValue("big-1"),
                                               MCPServer::toolContent(MCPServer::resultText(result), false)))
            .toJson(QJsonDocument::Compact);
    ASSERT_EQ(bridge.outputLines().size(), 1);
    const QByteArray &line = bridge.outputLines().first();
    EXPECT_EQ(line.size(), expected.size());
    EXPECT_TRUE(line == expected);
    // And the client reads the very result the application sent.
    const QString text = toolText(QJsonDocument::fromJson(line).object());
    EXPECT_EQ(QJsonDocument::fromJson(text.toUtf8()).object(), result);
}

INSTANTIATE_TEST_SUITE_P(Forms, LargeAnswer,
                         ::testing::Values(AnswerForm{"Compact", QJsonDocument::Compact},
                                           AnswerForm{"Indented", QJsonDocument::Indented}),
                         [](const auto &info) { return std::string(info.param.name); });

// A large upload's arguments reach the application as the client wrote them.
TEST(LargeArguments, ReachTheApplicationAsWritten) {
    const QJsonObject result = largeDownloadResult();
    FixtureServer app;
    ASSERT_TRUE(app.listen());
    BridgeProcess bridge;
    bridge.setPort(app.port());
    ASSERT_TRUE(bridge.start());
    const QByteArray arguments = "{ \"contentBase64\" : " +
                                 QJsonDocument(QJsonArray{result["contentBase64"]}).toJson(QJsonDocument::Compact).mid(1).chopped(1) +
                                 R"(, "path": "\/site\/up.bin", "n": 2.50 })";
    bridge.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments": )" + arguments +
                 "}}\n");
    ASSERT_TRUE(waitUntil([&] { return bridge.responses().size() == 1; }, 60s));
    ASSERT_TRUE(bridge.finish());

    ASSERT_EQ(app.requests().size(), 1);
    EXPECT_TRUE(app.requests()[0].body == R"({"arguments":)" + arguments + R"(,"tool":"echo"})");
    const QJsonObject echoed = QJsonDocument::fromJson(toolText(bridge.responses()[0]).toUtf8()).object();
    EXPECT_EQ(echoed["contentBase64"], result["contentBase64"]);
    EXPECT_EQ(echoed["path"], "/site/up.bin");
    EXPECT_EQ(echoed["n"], 2.5);
}

} // namespace
