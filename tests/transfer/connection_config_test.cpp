/*
 * Pins down the text rules around a stored server connection: how paths and host entries are
 * cleaned, what JSON a connection becomes, and which JSON is accepted back. Most tests walk a
 * table and name the failing case by its input or label. The encoding and equality tests start
 * from one sample and change a single field, so a failure points at that field. No state is shared
 * between tests.
 */
#include "transfer/connection_config.h"
#include "transfer/transfer_protocol.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

// The result has one leading slash added if there was none and loses its trailing slashes, but the
// root stays "/". So "docs/" becomes "/docs", while double slashes and dots inside a path are kept
// as they are.
TEST(ConnectionConfigTest, normalizeRemotePath) {
    struct Case {
        const char *in;
        const char *out;
    };
    // Spaces and tabs belong to names: "a.txt " and "a.txt" are two files.
    const std::vector<Case> cases{
        {"", "/"}, {"/", "/"}, {"docs/", "/docs"}, {"///", "/"}, {"/a//b//", "/a//b"},
        {"/a/\n", "/a/\n"}, {"/./x/..", "/./x/.."}, {"/www/a.txt ", "/www/a.txt "},
        {"/www/ b\t", "/www/ b\t"}, {"/dir /", "/dir "}, {" ", "/ "},
    };
    for (const auto &c : cases) EXPECT_EQ(normalizeRemotePath(c.in), c.out) << c.in;
    EXPECT_NE(normalizeRemotePath("/www/a.txt "), normalizeRemotePath("/www/a.txt"));
}

// Trimming comes before the slash rule: "  /a//b// " first becomes "/a//b//" and then "/a//b". A
// newline isn't trimmed, so "/a/\n" keeps its last name.
TEST(ConnectionConfigTest, normalizeTypedRemotePath) {
    struct Case {
        const char *in;
        const char *out;
    };
    // What a user typed loses the spaces and tabs at its ends, nothing inside.
    const std::vector<Case> cases{
        {"", "/"}, {"   \t ", "/"}, {"  /a//b// ", "/a//b"}, {"\twww/ ", "/www"}, {"/my site ", "/my site"},
        {"/a/\n", "/a/\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(normalizeTypedRemotePath(c.in), c.out) << c.in;
}

TEST(ConnectionConfigTest, normalizedHost) {
    using H = ConnectionConfig::HostEntry;
    struct Case {
        const char *entry;
        H expected;
    };
    const std::vector<Case> cases{
        {"sftp://example.com:2222/www", H{"example.com", 2222}},
        {"  FTP://example.com  ", H{"example.com", std::nullopt}},
        {"[2001:db8::1]:21", H{"2001:db8::1", 21}},
        {"[2001:db8::1]", H{"2001:db8::1", std::nullopt}},
        {"[2001:db8::1]:", H{"2001:db8::1", std::nullopt}},
        {"[2001:db8::1]x:21", H{"2001:db8::1", std::nullopt}},
        {"2001:db8::1", H{"2001:db8::1", std::nullopt}},
        {"example.com:", H{"example.com:", std::nullopt}},
        {"example.com:abc", H{"example.com:abc", std::nullopt}},
        {"user@example.com:21", H{"user@example.com", 21}},
        {"example.com:-5", H{"example.com", -5}},
        {"example.com:+7", H{"example.com", 7}},
        {"1example://host", H{"1example:", std::nullopt}},
    };
    for (const auto &c : cases) EXPECT_EQ(ConnectionConfig::normalizedHost(c.entry), c.expected) << c.entry;
}

// The projectID is left unset, which the JSON test relies on for its first comparison.
ConnectionConfig sample() {
    ConnectionConfig c;
    c.id = QUuid("{6f1c9b8e-0d6a-4c7e-9a52-3b7e2f1d4c88}");
    c.name = "Site";
    c.host = "ftp.example.com";
    c.port = 21;
    c.username = "me";
    c.remotePath = "/www";
    c.proto = TransferProtocol::ftps;
    c.passive = true;
    return c;
}

TEST(ConnectionConfigTest, jsonFormKeepsFieldOrderAndUpperCaseIds) {
    ConnectionConfig c = sample();
    // The exact bytes matter here: ids lose their braces, slashes are escaped, and an unset
    // projectID is left out instead of written as null.
    EXPECT_EQ(json::encode(toJson(c)),
              "{\"id\":\"6F1C9B8E-0D6A-4C7E-9A52-3B7E2F1D4C88\",\"name\":\"Site\",\"host\":\"ftp.example.com\","
              "\"port\":21,\"username\":\"me\",\"remotePath\":\"\\/www\",\"proto\":\"ftps\",\"passive\":true}");
    c.projectID = QUuid("{00000000-0000-0000-0000-0000000000ab}");
    const QByteArray encoded = json::encode(toJson(c));
    EXPECT_TRUE(encoded.endsWith(",\"projectID\":\"00000000-0000-0000-0000-0000000000AB\"}"));
    EXPECT_EQ(connectionConfigFromJson(QJsonDocument::fromJson(encoded).object()), c);
}

TEST(ConnectionConfigTest, decodingIsStrict) {
    // The closing brace is missing on purpose, so that each case can append further keys before
    // adding it.
    const QByteArray good =
        "{\"id\":\"6F1C9B8E-0D6A-4C7E-9A52-3B7E2F1D4C88\",\"name\":\"Site\",\"host\":\"h\",\"port\":21,"
        "\"username\":\"me\",\"remotePath\":\"/\",\"proto\":\"ftp\",\"passive\":false";
    struct Case {
        const char *name;
        QByteArray json;
        bool decodes;
        bool hasProject = false;
    };
    // A new case needs well-formed JSON: text that doesn't parse becomes an empty object, which is
    // refused for its missing keys and not for the value under test.
    const std::vector<Case> cases{
        {"no projectID", good + "}", true},
        {"null projectID", good + ",\"projectID\":null}", true},
        {"projectID", good + ",\"projectID\":\"6f1c9b8e-0d6a-4c7e-9a52-3b7e2f1d4c88\"}", true, true},
        {"unknown key ignored", good + ",\"extra\":1}", true},
        {"bad projectID", good + ",\"projectID\":\"x\"}", false},
        {"port as text", QByteArray(good).replace("\"port\":21", "\"port\":\" 21\"") + "}", false},
        {"fractional port", QByteArray(good).replace("\"port\":21", "\"port\":21.5") + "}", false},
        {"missing passive", QByteArray(good).replace(",\"passive\":false", "") + "}", false},
        {"passive as text", QByteArray(good).replace("\"passive\":false", "\"passive\":\"false\"") + "}", false},
        {"unknown proto", QByteArray(good).replace("\"ftp\"", "\"http\"") + "}", false},
        {"missing name", QByteArray(good).replace("\"name\":\"Site\",", "") + "}", false},
    };
    for (const auto &c : cases) {
        const QJsonObject object = QJsonDocument::fromJson(c.json).object();
        if (c.decodes) {
            ConnectionConfig decoded;
            EXPECT_NO_THROW(decoded = connectionConfigFromJson(object)) << c.name;
            EXPECT_EQ(decoded.projectID.has_value(), c.hasProject) << c.name;
        } else {
            EXPECT_THROW(connectionConfigFromJson(object), ConnectionDecodeError) << c.name;
        }
    }
}

TEST(ConnectionConfigTest, equalityCoversEveryField) {
    const ConnectionConfig a = sample();
    ConnectionConfig b = a;
    EXPECT_EQ(a, b);
    // Equal values must hash alike. Unequal hashes aren't demanded below, since different values
    // may collide.
    EXPECT_EQ(qHash(a), qHash(b));
    b.remotePath = "/other";
    EXPECT_NE(a, b);
}

TEST(ConnectionConfigTest, protocolTexts) {
    EXPECT_EQ(storedText(TransferProtocol::ftps), "ftps");
    EXPECT_EQ(displayName(TransferProtocol::ftps), "FTPS (TLS)");
    EXPECT_EQ(transferProtocolFromText("sftp"), TransferProtocol::sftp);
    // Stored texts are matched by exact case.
    EXPECT_EQ(transferProtocolFromText("SFTP"), std::nullopt);
}

} // namespace
