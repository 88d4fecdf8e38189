/*
 * Checks how errors of several kinds become a TransferError and then the sentence a user reads.
 * Errors travel as std::exception_ptr, so one table can mix transfer, network, system and plain
 * runtime errors. TransferError::from looks at the type and code first and at the text later, and
 * gives nothing when no rule fits; classified turns that nothing into connectionFailed. The user's
 * sentence and the description that names the case are separate outputs, and the tests keep them
 * apart.
 */
#include "transfer/network_error.h"
#include "transfer/transfer_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace {

using Case = TransferError::Case;

struct UserTextCase {
    TransferError error;
    const char *text;
};

// A detail is trimmed before use. For hostNotFound, "  word \n" becomes "(word)" after the
// sentence, while " \n\t" leaves nothing, so the parentheses are dropped too. Cases such as
// tlsFailed put the detail after a colon instead.
TEST(TransferErrorTest, userTextsAreTheWholeSentences) {
    const std::vector<UserTextCase> cases{
        {TransferError::authenticationFailed("Login incorrect."), "Authentication failed: Login incorrect."},
        {TransferError::protocolError(550, "No such file"), "Server error (550): No such file"},
        {TransferError::tlsFailed("bad"), "TLS negotiation failed: bad"},
        {TransferError::connectionFailed("Server address missing."), "Connection failed: Server address missing."},
        {TransferError::hostNotFound(""), "Server not found. Check the host name."},
        {TransferError::hostNotFound(" \n\t"), "Server not found. Check the host name."},
        {TransferError::hostNotFound("  word \n"), "Server not found. Check the host name. (word)"},
        {TransferError::connectionRefused("POSIX ECONNREFUSED"),
         "The server refused the connection. Check the port. (POSIX ECONNREFUSED)"},
        {TransferError::connectionLost(""), "The connection was lost. Reconnect and try again."},
        {TransferError::invalidResponse("x"), "Invalid response from the server: x"},
        {TransferError::notConnected(), "No active connection. Connect to a server before continuing."},
        {TransferError::timeout(), "The connection timed out."},
        {TransferError::concurrentUse(),
         "Another operation is already using this connection. Wait for it to finish and try again."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.userText(), QString::fromUtf8(c.text));
        // what() returns a C string, so the characters are compared; EXPECT_EQ would compare two
        // pointers.
        EXPECT_STREQ(c.error.what(), c.text);
        EXPECT_EQ(localizedDescription(c.error), QString::fromUtf8(c.text));
    }
}

// The same refusal carries a different detail by its source: NetworkError gives the symbol,
// std::system_error only the number. 111 is ECONNREFUSED on Linux, so that row holds for that
// platform. An error no rule recognises shows its own text, without the "Connection failed:" that
// classified would bring.
TEST(TransferErrorTest, theTextLogsShowIsTheSentenceNeverACaseNameOrACodeAlone) {
    const struct {
        const char *name;
        std::exception_ptr error;
        const char *text;
    } cases[] = {
        {"authentication", std::make_exception_ptr(TransferError::authenticationFailed("Login incorrect.")),
         "Authentication failed: Login incorrect."},
        {"refused by the network", std::make_exception_ptr(NetworkError::posix(ECONNREFUSED)),
         "The server refused the connection. Check the port. (POSIX ECONNREFUSED)"},
        {"refused as a system error", std::make_exception_ptr(std::system_error(ECONNREFUSED, std::generic_category())),
         "The server refused the connection. Check the port. (POSIX errno 111)"},
        {"an error that is no transfer error", std::make_exception_ptr(std::runtime_error("Disk full.")), "Disk full."},
    };
    for (const auto &c : cases) {
        const QString text = userErrorText(c.error);
        EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
        // An opening parenthesis followed by a quote is how description() writes a case with a
        // value, as in connectionLost("..."), so finding it would mean that text had reached the
        // user.
        EXPECT_FALSE(text.contains("(\"")) << c.name << ": no case name with its values";
    }
}

// A single value stands alone in quotes, several values get labels, and a case without values is
// the bare name with no parentheses. Quotes inside a value are escaped, so the end of the value
// stays clear.
TEST(TransferErrorTest, plainDescriptionIsTheCaseWithItsValues) {
    EXPECT_EQ(TransferError::connectionLost("POSIX ECONNRESET").description(), "connectionLost(\"POSIX ECONNRESET\")");
    EXPECT_EQ(TransferError::protocolError(550, "No \"such\" file").description(),
              "protocolError(code: 550, message: \"No \\\"such\\\" file\")");
    EXPECT_EQ(TransferError::timeout().description(), "timeout");
    EXPECT_EQ(errorDescription(TransferError::notConnected()), "notConnected");
}

struct ClassifyCase {
    const char *name;
    std::exception_ptr error;
    // Empty means that no rule may match, which is itself a result to check.
    std::optional<TransferError> expected;
};

std::exception_ptr posixNetwork(int code) { return std::make_exception_ptr(NetworkError::posix(code)); }
// The generic category makes the value an errno code, as in posixNetwork, but the exception type
// differs. The classifier therefore takes another rule and words the detail as "POSIX errno N".
std::exception_ptr posixObject(int code) {
    return std::make_exception_ptr(std::system_error(code, std::generic_category()));
}
// Carries no code, so only the text rules can recognise it.
std::exception_ptr plain(const char *text) { return std::make_exception_ptr(std::runtime_error(text)); }

// The order shows where two rules could fit. A NetworkError with a POSIX code is judged by the
// code alone, so EACCES gives nothing although its text says "connection refused". A
// std::system_error with another code goes on to the text rules, and ENOENT's text fits none.
// "Connection refused after it timed out" fits both refusal and timeout, and refusal is tried
// first. Text is matched without regard to case, as "BROKEN PIPE" shows.
TEST(TransferErrorTest, classifierFollowsItsRulesInOrder) {
    // Builds the number from the constant, so these rows hold whatever value the platform gives
    // each errno.
    const auto errnoDetail = [](int code) { return QStringLiteral("POSIX errno %1").arg(code); };
    const std::vector<ClassifyCase> cases{
        {"transfer error unchanged", std::make_exception_ptr(TransferError::protocolError(421, "bye")),
         TransferError::protocolError(421, "bye")},
        {"network reset", posixNetwork(ECONNRESET), TransferError::connectionLost("POSIX ECONNRESET")},
        {"network broken pipe", posixNetwork(EPIPE), TransferError::connectionLost("POSIX EPIPE")},
        {"network not connected", posixNetwork(ENOTCONN), TransferError::connectionLost("POSIX ENOTCONN")},
        {"network unreachable", posixNetwork(ENETUNREACH), TransferError::connectionLost("POSIX ENETUNREACH")},
        {"network timed out", posixNetwork(ETIMEDOUT), TransferError::timeout()},
        {"network refused", posixNetwork(ECONNREFUSED), TransferError::connectionRefused("POSIX ECONNREFUSED")},
        {"network other posix code", posixNetwork(EPROTO), std::nullopt},
        {"network other posix code, text not read",
         std::make_exception_ptr(NetworkError::posix(EACCES, "connection refused")), std::nullopt},
        {"dns", std::make_exception_ptr(NetworkError::dns(-2)), TransferError::hostNotFound("DNS error -2")},
        {"tls", std::make_exception_ptr(NetworkError::tls(11, "UnableToGetLocalIssuerCertificate", "untrusted")),
         TransferError::tlsFailed("TLS error 11: untrusted")},
        {"posix object reset", posixObject(ECONNRESET), TransferError::connectionLost(errnoDetail(ECONNRESET))},
        {"posix object timed out", posixObject(ETIMEDOUT), TransferError::timeout()},
        {"posix object refused", posixObject(ECONNREFUSED), TransferError::connectionRefused(errnoDetail(ECONNREFUSED))},
        {"posix object other code falls to text", posixObject(ENOENT), std::nullopt},
        {"text host", plain("Name or service not known"), TransferError::hostNotFound("Name or service not known")},
        {"text refused before timed out", plain("Connection refused after it timed out"),
         TransferError::connectionRefused("Connection refused after it timed out")},
        {"text reset", plain("Connection reset by peer"), TransferError::connectionLost("Connection reset by peer")},
        {"text broken pipe", plain("BROKEN PIPE"), TransferError::connectionLost("BROKEN PIPE")},
        {"text timeout", plain("read timeout"), TransferError::timeout()},
        {"unrecognised", plain("disk full"), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto result = TransferError::from(c.error);
        // The message spells out the case that came back, or "none" for an empty result, because
        // the row's name alone would not show which rule matched.
        EXPECT_EQ(result, c.expected) << c.name << ": got "
                                      << (result ? result->description().toStdString() : std::string("none"));
    }
}

TEST(TransferErrorTest, posixCodesAreNamedBySymbol) {
    EXPECT_EQ(NetworkError::posix(ECONNRESET).symbol(), "ECONNRESET");
    EXPECT_EQ(NetworkError::posix(EPROTO).symbol(), "EPROTO");
    EXPECT_EQ(NetworkError::posix(ECONNREFUSED).symbol(), "ECONNREFUSED");
    // glibc numbers its resolver errors below zero, and -2 is its EAI_NONAME.
    EXPECT_EQ(NetworkError::dns(-2).symbol(), "EAI_NONAME");
    EXPECT_EQ(NetworkError::posix(ECONNRESET).description(), "POSIX ECONNRESET: Connection reset by peer");
}

// An error may be classified at more than one level, so a TransferError has to pass through as it
// is, without gaining a second detail or changing case.
TEST(TransferErrorTest, classifyingTwiceGivesTheSameCase) {
    const auto once = TransferError::from(posixNetwork(ECONNRESET));
    // Stops here on an empty result, since dereferencing an empty optional below is undefined.
    ASSERT_TRUE(once);
    EXPECT_EQ(TransferError::from(*once), once);
}

TEST(TransferErrorTest, unrecognisedErrorsFallBackToConnectionFailed) {
    const TransferError e = TransferError::classified(plain("disk full"));
    EXPECT_EQ(e.errorCase(), Case::connectionFailed);
    EXPECT_EQ(e.message(), "disk full");
    // EPROTO has no rule of its own. The fallback keeps the system's text for it, so the cause is
    // not lost in the general case.
    EXPECT_EQ(TransferError::classified(posixNetwork(EPROTO)).message(), "Protocol error");
}

struct NoSuchFileCase {
    const char *name;
    std::exception_ptr error;
    bool expected;
};

// A server reply is judged by its code alone: 450 and 550 count even with "busy" or "Permission
// denied" as text, and 553 does not although it says "No such file". Other errors are judged by
// their text in any letter case. That includes connectionFailed, the case in which classified
// wraps an unrecognised error together with its text.
TEST(TransferErrorTest, missingFileTest) {
    const std::vector<NoSuchFileCase> cases{
        {"450", std::make_exception_ptr(TransferError::protocolError(450, "busy")), true},
        {"550", std::make_exception_ptr(TransferError::protocolError(550, "Permission denied")), true},
        {"553 speaking of a missing file", std::make_exception_ptr(TransferError::protocolError(553, "No such file")),
         false},
        {"text in any case", plain("The folder DOES NOT EXIST"), true},
        {"no such directory", plain("no such directory"), true},
        {"connection failed saying no such file", std::make_exception_ptr(TransferError::connectionFailed("No such file")),
         true},
        {"other", plain("disk full"), false},
    };
    for (const auto &c : cases) EXPECT_EQ(isNoSuchFileError(c.error), c.expected) << c.name;
}

} // namespace
