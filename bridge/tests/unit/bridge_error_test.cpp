/*
 * Compares the text of BridgeError and the output of bodySnippet with expected strings written out
 * in full. Both halves are driven by tables: a struct holds one case, an empty fixture class
 * carries it as the test parameter, and the lambda closing each table turns the case's name into
 * the test's name. Those names must therefore be unique within a table and made of letters, digits
 * and underscores, as GoogleTest demands.
 */
#include "bridge_error.h"

#include <gtest/gtest.h>

namespace {

// The error is built inside the table, so the arguments of each factory call stand right beside
// the text they must produce.
struct TextCase {
    const char *name;
    BridgeError error;
    QString text;
};

class BridgeErrorText : public ::testing::TestWithParam<TextCase> {};

// The whole string is compared, so a changed line break or space fails as surely as a changed
// word.
TEST_P(BridgeErrorText, ReadsAsTheAgentSeesIt) {
    EXPECT_EQ(GetParam().error.description(), GetParam().text);
}

// TokenNotFound shows the port twice, in the address and in the file name automation-51700.token,
// and joins its two folders with "and". An empty body leaves out the "Response:" part altogether.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeErrorText,
    ::testing::Values(
        TextCase{"AppUnreachable", BridgeError::appUnreachable("ports 51700-51719"),
                 QString::fromUtf8("Corvallo did not answer on 127.0.0.1 (ports 51700-51719).\n"
                                   "Either the app is not running, or its automation server is turned off.\n"
                                   "Open Corvallo, go to Settings \xE2\x96\xB8 Automation, turn the server on, and try again.")},
        TextCase{"HeaderRejected", BridgeError::headerRejected(51700),
                 QString::fromUtf8("Corvallo refused the request on 127.0.0.1:51700 (HTTP 403): it did not accept the "
                                   "automation handshake header this bridge sends.\nThe bridge and the app are out of "
                                   "sync \xE2\x80\x94 rebuild corvallo-mcp from the same version of the project as the "
                                   "running app.")},
        TextCase{"TokenNotFound", BridgeError::tokenNotFound(51700, {"/run/user/1000/Ferrowick", "/tmp/Ferrowick-1000"}),
                 "Corvallo refused the request on 127.0.0.1:51700 (HTTP 403): this bridge found no access token to "
                 "send with it.\nIt looked for automation-51700.token in /run/user/1000/Ferrowick and "
                 "/tmp/Ferrowick-1000.\nCorvallo writes that file under $XDG_RUNTIME_DIR: the program that starts "
                 "corvallo-mcp must pass XDG_RUNTIME_DIR on to it, with the value it has in the session where "
                 "Corvallo runs."},
        TextCase{"TimedOut", BridgeError::timedOut(15),
                 "Corvallo did not answer within 15 seconds. The app may be busy, or waiting on a dialog that blocks "
                 "it.\nDismiss anything on screen, wait for the app to go idle, then try again."},
        TextCase{"UnexpectedStatusWithoutBody", BridgeError::unexpectedStatus(500, ""),
                 "Corvallo answered with an unexpected HTTP status 500."},
        TextCase{"UnexpectedStatusWithBody", BridgeError::unexpectedStatus(404, "{\"ok\":false}"),
                 "Corvallo answered with an unexpected HTTP status 404. Response: {\"ok\":false}"},
        TextCase{"InvalidResponse", BridgeError::invalidResponse("no HTTP response"),
                 "Corvallo sent a response the bridge could not understand (no HTTP response)."},
        TextCase{"ConnectionRefused", BridgeError::connectionRefused(51703),
                 "Could not connect to Corvallo on 127.0.0.1:51703."}),
    [](const auto &info) { return std::string(info.param.name); });

struct SnippetCase {
    const char *name;
    QByteArray body;
    QString snippet;
};

class BodySnippet : public ::testing::TestWithParam<SnippetCase> {};

TEST_P(BodySnippet, ShortensTheBody) { EXPECT_EQ(bodySnippet(GetParam().body), GetParam().snippet); }

const QString kEllipsis = QString(QChar(0x2026));
// One character to a reader, but four bytes in UTF-8 and two UTF-16 units in a QString, so
// counting in either unit gives a different cut.
const QString kRocket = QString::fromUtf8("\xF0\x9F\x9A\x80");

// The ellipsis comes on top of the 300 characters: 301 letters give 300 plus one. EmojiAtTheCut
// holds 299 letters and two emoji, 301 characters in all; the first emoji is the 300th and stays
// whole, the second gives way to the ellipsis. Bytes that are not UTF-8 give an empty text, even
// with readable letters before them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BodySnippet,
    ::testing::Values(
        SnippetCase{"Empty", "", ""},
        SnippetCase{"OnlyWhiteSpace", " \r\n\t ", ""},
        SnippetCase{"Trimmed", "\n  not found \r\n", "not found"},
        SnippetCase{"ExactlyThreeHundred", QByteArray(300, 'a'), QString(300, 'a')},
        SnippetCase{"ThreeHundredAndOne", QByteArray(301, 'a'), QString(300, 'a') + kEllipsis},
        SnippetCase{"Thousand", QByteArray(1000, 'b'), QString(300, 'b') + kEllipsis},
        SnippetCase{"NotUtf8", QByteArray("abc\xff\xfe"), ""},
        // An emoji is one character: a cut never splits it.
        SnippetCase{"EmojiAtTheCut", QByteArray(299, 'a') + kRocket.toUtf8() + kRocket.toUtf8(),
                    QString(299, 'a') + kRocket + kEllipsis}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
