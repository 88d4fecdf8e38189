// The connection and server file tools, called over 127.0.0.1 by curl,
// against the real vsftpd and sshd of the test session, with passwords in
// the test keyring.

#include "state/project_lifecycle.h"
#include "tool_call_fixture.h"
#include "support/tab_records.h"

#include "automation/command_frame.h"
#include "platform/scope_exit.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/server_operations.h"
#include "support/async_helpers.h"
#include "support/server_processes.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/ftp_client.h"
#include "transfer/sftp_client.h"
#include "transfer/sftp_session.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QDirIterator>
#include <QProcess>
#include <qcoro/qcorotimer.h>
#include <chrono>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One row per server the parameterised tests run against. portVariable is the name of the
// environment variable that holds the port, not the port itself. protocol serves both as the
// "protocol" argument and as the scheme of the host URL in connectThroughTools, so it has to be a
// spelling the tools accept for both.
struct ToolServer {
    const char *name;
    const char *portVariable;
    const char *protocol;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ToolServer. Without it a failing row would be printed as the raw bytes of three pointers.
void PrintTo(const ToolServer &s, std::ostream *os) { *os << s.name; }

// The secret stored under the connection's account, or empty.
QByteArray storedSecret(const QString &id) {
    // Asks the secret-tool program, so the check doesn't rely on the app's own way of reading the
    // keyring. The output is returned untrimmed because the callers compare it byte for byte. A
    // lookup that couldn't run also gives empty bytes, so a test that expects empty should first
    // have seen the secret under the same id.
    QProcess p;
    p.start(QStringLiteral("secret-tool"), {"lookup", "service", "com.qz.int.ferrowick", "account", "ftp." + id});
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// Base of both groups of tests here: the ones that need no server use it directly, and
// ServerToolsTest adds the server to it. Tests send their calls through record or created, so that
// the answers pile up in one buffer that can be searched for a password at the end.
class ConnectionToolsTest : public ProjectWindowToolTest {
protected:
    // Disconnects before the base class tears down, because the disconnect still needs state. The
    // test is for a client rather than for isConnected, so a session that holds a client in some
    // other state is closed too. runTask drives the coroutine, which would otherwise only be
    // created here.
    void TearDown() override {
        if (state && state->session().client()) runTask(state->serverOperations().disconnectServer(false));
        ProjectWindowToolTest::TearDown();
    }
    // Every answer, for the check that no password ever comes back.
    ToolAnswer record(const QString &tool, const QJsonObject &arguments = {}) {
        // The result goes in under a key because a JSON document can only hold an object or an
        // array at its top, while a result may be another kind of value. The message is added as
        // well, since a refusal could quote a password just as a result could. The secrets made up
        // in this file are letters, digits and hyphens, which JSON writes as they are, so a plain
        // byte search finds them.
        ToolAnswer a = call(tool, arguments);
        answers += QJsonDocument(QJsonObject{{"r", a.result}}).toJson() + a.message.toUtf8();
        return a;
    }
    // A failed create is reported but doesn't stop the caller: the entry is then an empty object,
    // and values read from it are undefined or empty. Tests that can't go on without the id fail
    // at their next call.
    QJsonObject created(const QJsonObject &arguments) {
        const ToolAnswer a = record("connections.create", arguments);
        EXPECT_TRUE(a.ok()) << a;
        return a.object().value("connection").toObject();
    }

    // Filled by record only. A test that moves megabytes uses call directly and so leaves nothing
    // here to search.
    QByteArray answers;
};

// Creates one connection per row, then sends a chain of updates to one more connection. A row
// lists only the keys it is about, and the loops compare just those, so defaults can be checked in
// one row and left out of the others.
TEST_F(ConnectionToolsTest, createAndUpdateReadTheirArgumentsAsTheTableSays) {
    const struct Case {
        const char *label;
        QJsonObject arguments;
        QJsonObject expected; // the keys checked in the entry
    } cases[] = {
        {"scheme, port and path in host", {{"name", "A"}, {"username", "u"}, {"host", "ftp://127.0.0.1:2121/x"}},
         {{"host", "127.0.0.1"}, {"port", 2121}, {"protocol", "ftp"}, {"remotePath", "/"}, {"passive", true}}},
        {"explicit port wins", {{"name", "A"}, {"username", "u"}, {"host", "h:2121"}, {"port", 2200}},
         {{"host", "h"}, {"port", 2200}}},
        {"protocol in capitals", {{"name", "A"}, {"username", "u"}, {"host", "h"}, {"protocol", "SFTP"}},
         {{"protocol", "sftp"}, {"port", 22}}},
        {"port as text", {{"name", "A"}, {"username", "u"}, {"host", "h"}, {"port", "21"}}, {{"port", 21}}},
        {"remote path as given", {{"name", " N "}, {"username", "u"}, {"host", " [::1]:990 "}, {"remotePath", "www/ "},
                                  {"passive", false}, {"protocol", "ftps"}},
         {{"name", " N "}, {"host", "::1"}, {"port", 990}, {"remotePath", "www/ "}, {"passive", false}}},
    };
    // The id is dereferenced on the next line, so the test has to stop here when the window has no
    // active project.
    ASSERT_TRUE(state->activeProjectID());
    const QString projectId = ToolFrame::identifierText(*state->activeProjectID());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QJsonObject entry = created(c.arguments);
        // A key the entry lacks reads as undefined, which equals none of the expected values, so a
        // missing key fails just like a wrong one.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(entry.value(it.key()), it.value()) << it.key().toStdString();
        // The ten keys are id, projectId, hasPassword, name, username, host, port, protocol,
        // remotePath and passive. The count makes the test fail when a key is added to the answer,
        // which matters most for one that would carry the password.
        EXPECT_EQ(entry.keys().size(), 10);
        EXPECT_EQ(entry.value("projectId").toString(), projectId);
        EXPECT_EQ(entry.value("hasPassword"), false);
    }
    // The rows reuse the name "A", so this also shows that connections with equal names are kept
    // side by side and not merged.
    EXPECT_EQ(ConnectionStore::shared().connections().size(), qsizetype(std::size(cases)));
    // A folder that isn't a linked project gives none.
    state->setActiveProjectID(std::nullopt);
    // The key is still there and holds an empty string. A missing key would read as undefined and
    // fail the comparison.
    EXPECT_EQ(created({{"name", "A"}, {"username", "u"}, {"host", "h"}}).value("projectId"), QJsonValue(QString()));

    // Made without port or protocol, so it starts from the defaults. The updates below build on
    // one another, and the first of them relies on the default port 21 being in place.
    const QString id = created({{"name", "B"}, {"username", "u"}, {"host", "h"}}).value("id").toString();
    // Changing the protocol to sftp leaves the port at 21, whereas a create with that protocol and
    // no port gives 22: an update touches only what it is given. An empty name is accepted here
    // though create refuses a blank one. A host with a port in it sets both, until a "port"
    // argument is given as well: "third:2223" with port 24 ends as 24.
    const struct Update {
        QJsonObject arguments;
        QJsonObject expected;
    } updates[] = {
        {{{"protocol", "sftp"}}, {{"protocol", "sftp"}, {"port", 21}}},
        {{{"name", ""}}, {{"name", ""}}},
        {{{"host", "sftp://other:2222/www"}}, {{"host", "other"}, {"port", 2222}}},
        {{{"host", "third:2223"}, {"port", 24}}, {{"host", "third"}, {"port", 24}}},
        {{{"remotePath", " /a "}, {"passive", false}, {"username", "v"}}, {{"remotePath", " /a "}, {"passive", false}, {"username", "v"}}},
    };
    for (const Update &u : updates) {
        QJsonObject arguments = u.arguments;
        // The id is sent in lower case whatever case it was returned in, and must still find the
        // connection.
        arguments["id"] = id.toLower();
        SCOPED_TRACE(QJsonDocument(arguments).toJson(QJsonDocument::Compact).toStdString());
        const ToolAnswer a = record("connections.update", arguments);
        ASSERT_TRUE(a.ok()) << a;
        const QJsonObject entry = a.object().value("connection").toObject();
        for (auto it = u.expected.begin(); it != u.expected.end(); ++it)
            EXPECT_EQ(entry.value(it.key()), it.value()) << it.key().toStdString();
        // This connection was created last and an update doesn't move it, so it is the last in the
        // list. The whole entry is compared, which shows that the update's answer is what was
        // stored.
        EXPECT_EQ(record("connections.list").object().value("connections").toArray().last().toObject(), entry);
    }
}

// Each create row is a valid set of arguments with one value replaced, so the expected sentence
// can only come from that value. The update rows aim at the one saved connection, which must come
// through all of them unchanged.
TEST_F(ConnectionToolsTest, badArgumentsAreRefused_andNothingIsSaved) {
    const QString id = created({{"name", "Keep"}, {"username", "u"}, {"host", "h"}}).value("id").toString();
    // value(0) gives a default config if the create above failed, where an index would be out of
    // range. The full config is kept, so a change to any compared field shows up at the end.
    const ConnectionConfig before = ConnectionStore::shared().connections().value(0);
    const QJsonObject base{{"name", "A"}, {"username", "u"}, {"host", "h"}};
    // Takes the object by value, so base stays valid for the next row.
    const auto with = [](QJsonObject o, const QString &key, const QJsonValue &v) {
        o[key] = v;
        return o;
    };
    const QString unknownId = "0C7D6A1E-0000-4000-8000-000000000001";
    const FailureCase cases[] = {
        {"connections.create", with(base, "name", " "), "invalid_arguments", "\"name\" can't be empty."},
        {"connections.create", with(base, "username", 3), "invalid_arguments", "\"username\" is required and must be a string."},
        {"connections.create", with(base, "host", "ftp:///x"), "invalid_arguments", "The host can't be empty."},
        {"connections.create", with(base, "protocol", "Gopher"), "invalid_arguments",
         "\"Gopher\" isn't a known protocol: use ftp, ftps or sftp."},
        {"connections.create", with(base, "port", 0), "invalid_arguments", "The port must be between 1 and 65535."},
        {"connections.create", with(base, "port", 70000), "invalid_arguments", "The port must be between 1 and 65535."},
        {"connections.create", with(base, "host", "h:0"), "invalid_arguments", "The port must be between 1 and 65535."},
        {"connections.create", with(base, "port", "21a"), "invalid_arguments", "\"port\" must be a whole number."},
        {"connections.create", with(base, "passive", "true"), "invalid_arguments", "\"passive\" must be true or false."},
        {"connections.update", {{"id", id}, {"protocol", "FTPX"}}, "invalid_arguments",
         "\"FTPX\" isn't a known protocol: use ftp, ftps or sftp."},
        {"connections.update", {{"id", id}, {"name", "changed"}, {"port", 65536}}, "invalid_arguments",
         "The port must be between 1 and 65535."},
        {"connections.update", {{"id", id}, {"host", " "}}, "invalid_arguments", "The host can't be empty."},
        {"connections.update", {{"id", unknownId}}, "not_found", "There is no saved connection with id " + unknownId + "."},
        {"connections.update", {{"id", "nonsense"}}, "not_found", "There is no saved connection with id nonsense."},
        {"connections.setPassword", {{"id", id}}, "invalid_arguments", "\"password\" is required and must be a string."},
        {"connections.connect", {{"id", unknownId}}, "not_found", "There is no saved connection with id " + unknownId + "."},
        {"connections.status", {{"window", "p:none"}}, "not_found", "There is no open window with key \"p:none\"."},
    };
    expectFailures(cases);
    ASSERT_EQ(ConnectionStore::shared().connections().size(), 1);
    EXPECT_EQ(ConnectionStore::shared().connections()[0], before);

    // Without a project folder, create fails before any argument is read.
    state->lifecycle().detachProject();
    // Called with no arguments on purpose. If they were read first, the answer would be
    // invalid_arguments for the missing name.
    EXPECT_EQ(record("connections.create").failure(),
              std::make_pair(QString("failed"), QString("Open a project folder first: a connection belongs to a project.")));
}

// Every text field, created or updated, refuses CR, LF and NUL (a server
// command would carry them along) and a length past its bound; the sentence
// names the field and nothing is stored. The app answers after every row.
TEST_F(ConnectionToolsTest, lineBreaksNulsAndOverlongFieldsAreRefusedByName) {
    const QString id = created({{"name", "Keep"}, {"username", "u"}, {"host", "h"}}).value("id").toString();
    const ConnectionConfig before = ConnectionStore::shared().connections().value(0);
    const QJsonObject base{{"name", "A"}, {"username", "u"}, {"host", "h"}};
    // key is the argument's name and label the wording in the sentence, which differ for
    // "username" and "user name". Most bounds count characters, but the path's counts UTF-8 bytes:
    // a slash and 2048 times é, at two bytes each, make 4097 bytes, one too many, though the text
    // has only 2049 characters.
    const struct Field {
        const char *key;
        const char *label;
        QString tooLong;
        QString tooLongMessage;
    } fields[] = {
        {"name", "name", QString(256, 'n'), "The name can't be longer than 255 characters."},
        {"host", "host", QString(256, 'h'), "The host can't be longer than 255 characters."},
        {"username", "user name", QString(256, 'u'), "The user name can't be longer than 255 characters."},
        // The argument's own bound is the field's.
        {"remotePath", "remote path", "/" + QString(2048, QChar(0xE9)),
         "\"remotePath\" is too long: it may hold at most 4096 bytes."},
        {"password", "password", QString(1025, 'p'), "The password can't be longer than 1024 characters."},
    };
    int rows = 0;
    for (const Field &field : fields) {
        QList<QPair<QString, QString>> values;
        // The odd text follows a valid address, so the odd character is the only thing wrong even
        // in the host field. The four values cover CR LF, LF alone, NUL and CR alone. The NUL is
        // joined in as a QChar because a string literal read as a C string would end there.
        for (const QString &odd : {QString("\r\nUSER evil"), QString("a\nDELE x"), QString("a") + QChar(0) + "b", QString("x\r y")})
            values.append({"127.0.0.1" + odd, QStringLiteral("The %1 can't hold a line break or a NUL character.").arg(field.label)});
        values.append({field.tooLong, field.tooLongMessage});
        for (const auto &[value, message] : values) {
            QJsonObject create = base;
            create[field.key] = value;
            QList<std::pair<QString, QJsonObject>> calls{{"connections.create", create}};
            // The password has a tool of its own for changing it later, so its second call goes
            // there and not to connections.update.
            if (QString(field.key) == "password")
                calls.append({"connections.setPassword", {{"id", id}, {"password", value}}});
            else
                calls.append({"connections.update", {{"id", id}, {field.key, value}}});
            for (const auto &[tool, arguments] : calls) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3").arg(tool, field.key, value.left(20).toHtmlEscaped()).toStdString());
                EXPECT_EQ(record(tool, arguments).failure(), std::make_pair(QString("invalid_arguments"), message));
                EXPECT_TRUE(record("windows.list").ok());
                ++rows;
            }
        }
    }
    // Five fields, with four odd values and one overlong value each, through two tools: 5 × 5 × 2
    // = 50. The count guards against loops that silently run over nothing; it has to change with
    // the tables above.
    EXPECT_EQ(rows, 50);
    ASSERT_EQ(ConnectionStore::shared().connections().size(), 1);
    EXPECT_EQ(ConnectionStore::shared().connections()[0], before);
    // At the bounds the fields are taken.
    const QJsonObject longest = created({{"name", QString(255, 'n')},
                                         {"username", QString(255, 'u')},
                                         {"host", QString(255, 'h')},
                                         {"remotePath", "/" + QString(2047, QChar(0xE9)) + "a"}});
    EXPECT_EQ(longest.value("name").toString().size(), 255);
    // One slash, 2047 times é at two bytes and one "a" give 1 + 4094 + 1 = 4096 bytes, exactly the
    // most that is allowed.
    EXPECT_EQ(longest.value("remotePath").toString().toUtf8().size(), 4096);
}

// Follows one password through create, removal, setting it again and deletion of the connection.
// After each step the keyring itself is asked, and after the first three hasPassword is checked as
// well, since the flag and the stored secret could drift apart.
TEST_F(ConnectionToolsTest, passwordsGoToTheKeyringAndNeverComeBack) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // New on every run, so a match in an answer or in the preferences file can't be left over from
    // an earlier one.
    const QString secret = "s3cr3t-" + QUuid::createUuid().toString(QUuid::Id128);
    const QJsonObject entry = created({{"name", "A"}, {"username", "u"}, {"host", "h"}, {"password", secret}});
    const QString id = entry.value("id").toString();
    EXPECT_EQ(entry.value("hasPassword"), true);
    EXPECT_EQ(storedSecret(id), secret.toUtf8());

    // An empty password is not refused: it removes the stored entry, and the answer reports
    // hasPassword as false.
    EXPECT_EQ(record("connections.setPassword", {{"id", id}, {"password", ""}}).object(),
              QJsonObject({{"id", id}, {"hasPassword", false}}));
    EXPECT_EQ(storedSecret(id), QByteArray());
    EXPECT_EQ(record("connections.list").object().value("connections").toArray()[0].toObject().value("hasPassword"), false);

    EXPECT_EQ(record("connections.setPassword", {{"id", id}, {"password", secret}}).object(),
              QJsonObject({{"id", id}, {"hasPassword", true}}));
    EXPECT_EQ(storedSecret(id), secret.toUtf8());
    EXPECT_EQ(record("connections.list").object().value("connections").toArray()[0].toObject().value("hasPassword"), true);

    // Deleting the connection has to take its keyring entry along. Nothing would point to that
    // entry any more, as it is filed under the connection's id.
    EXPECT_EQ(record("connections.delete", {{"id", id}}).object(), QJsonObject({{"deleted", id}}));
    EXPECT_EQ(storedSecret(id), QByteArray());
    EXPECT_FALSE(answers.contains(secret.toUtf8()));
    // Writes out pending settings first. Without this the file on disk could be older than the
    // calls above, and the search would prove nothing.
    Preferences::standard().flush();
    EXPECT_FALSE(readFile(Preferences::standard().filePath()).contains(secret.toUtf8()));
}

// The tools are called with no arguments at all, so one that looked at a required argument first
// would answer invalid_arguments instead of not_connected. connections.status is the exception:
// being disconnected is a normal answer there, not a failure.
TEST_F(ConnectionToolsTest, everyServerToolNeedsAConnectionBeforeItsArguments) {
    EXPECT_EQ(record("connections.status").object(), QJsonObject({{"connected", false}, {"state", "disconnected"}}));
    for (const char *tool : {"remote.list", "remote.refresh", "remote.download", "remote.upload", "remote.createFile",
                             "remote.mkdir", "remote.rmdir", "remote.delete", "remote.rename", "remote.uploadProject",
                             "remote.put", "remote.get", "remote.pull", "preview.clearPHPStaging"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(record(tool).failure(),
                  std::make_pair(QString("not_connected"),
                                 QString("No active connection. Connect to a server before continuing.")));
    }
}

// Against a real server: a connection made, connected and used by the tools.
class ServerToolsTest : public ConnectionToolsTest, public ::testing::WithParamInterface<ToolServer> {
protected:
    // Reads the session's settings from the environment and returns false, before anything is
    // made, if one is missing. An unset or non-numeric port converts to 0 and counts as missing.
    bool setUpServer() {
        user = qEnvironmentVariable("CORVALLO_TEST_USER");
        password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
        const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
        serverPort = quint16(qEnvironmentVariable(GetParam().portVariable).toUInt());
        if (user.isEmpty() || password.isEmpty() || home.isEmpty() || serverPort == 0) return false;
        // The tests expect to connect: an unknown host key is trusted as asked.
        dialogs->hostKeyAnswer = 0;
        // Each test gets a folder of its own under the server user's home, so listings and
        // whole-folder comparisons see only its files. The same absolute path is used on the local
        // disk and in the tool calls, which works only while the server shows its real paths.
        work = home + "/mcp-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        makeServerFolder(work);
        return true;
    }
    // The base class disconnects first, so the server no longer works in the folder when it is
    // removed. The check for empty matters: a QDir with an empty path stands for the current
    // folder, and that would be deleted instead.
    void TearDown() override {
        ConnectionToolsTest::TearDown();
        if (!work.isEmpty()) QDir(work).removeRecursively();
    }
    // The test process makes the folder, so it has to be handed to the server's user before
    // uploads into it can succeed. Only the given path is passed on, not the parents that mkpath
    // may make on the way.
    void makeServerFolder(const QString &path) const {
        QDir().mkpath(path);
        chownToServerUser(path, user);
    }
    // Writes straight to the disk, past the app's session. The app learns of the change only when
    // it asks the server again, which the tests with growing files depend on.
    void writeServerFile(const QString &path, const QByteArray &bytes) const {
        writeFile(path, bytes);
        chownToServerUser(path, user);
    }
    // Creates the connection through the tools and connects the main window.
    QString connectThroughTools(const QString &withPassword) {
        // Saves the connection and its password and returns the id; no session is opened here, so
        // a test still sends connections.connect itself. The host is given as a URL with scheme,
        // port and path, so every server test also covers splitting it: the port comes from there,
        // while the explicit remotePath wins over "/x".
        const QJsonObject entry =
            created({{"name", GetParam().name}, {"username", user}, {"protocol", GetParam().protocol},
                     {"host", QStringLiteral("%1://127.0.0.1:%2/x").arg(GetParam().protocol).arg(serverPort)},
                     {"remotePath", work}});
        EXPECT_EQ(entry.value("host"), "127.0.0.1");
        EXPECT_EQ(entry.value("port"), serverPort);
        const QString id = entry.value("id").toString();
        EXPECT_TRUE(record("connections.setPassword", {{"id", id}, {"password", withPassword}}).ok());
        return id;
    }

    // Closes the tab the project opened with, so the window starts without tabs.
    void closeTabs() {
        // The selection is cleared as well, so the selected tab a test reads later is one that its
        // own tabs.open selected.
        closeAllTabs(state->tabs());
        state->tabs().setSelectedFileID(std::nullopt);
    }

    QString user;
    QString password;
    quint16 serverPort = 0;
    // Empty until setUpServer has found all its settings, and TearDown removes the folder only
    // when this is set.
    QString work;
};

// A macro and not a function because ASSERT_TRUE leaves only the function it stands in: in a
// helper the test body would carry on without a server. The do-while makes it one statement. For
// ftps the test CA must be trusted before the first connect, or the server's certificate wouldn't
// be accepted.
#define REQUIRE_TOOL_SERVER()                                                                              \
    do {                                                                                                   \
        CORVALLO_REQUIRE_SERVICE(serverPortText, GetParam().portVariable);                                 \
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");                                        \
        CORVALLO_REQUIRE_SERVICE(testUser, "CORVALLO_TEST_USER");                                          \
        if (QLatin1String(GetParam().protocol) == QLatin1String("ftps")) {                                 \
            CORVALLO_REQUIRE_SERVICE(ca, "CORVALLO_TEST_CA_CERT");                                         \
            trustTestCA();                                                                                 \
        }                                                                                                  \
        ASSERT_TRUE(setUpServer());                                                                        \
    } while (0)

// Runs the file tools in one session, in an order where each step uses what the one before left
// behind: a folder, files in it, a rename, deletes, and last the folder itself. The effects are
// read back from the server's disk, so an answer that claims success without doing the work fails.
TEST_P(ServerToolsTest, connectWorkOnTheServerAndDisconnect) {
    REQUIRE_TOOL_SERVER();
    const QString id = connectThroughTools(password);
    const QJsonObject listed = record("connections.list").object().value("connections").toArray()[0].toObject();
    EXPECT_EQ(listed.value("hasPassword"), true);

    ToolAnswer a = record("connections.connect", {{"id", id}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object().value("connected"), true);
    EXPECT_EQ(a.object().value("state"), "connected");
    EXPECT_EQ(a.object().value("connection").toObject().value("id"), id);
    // The connect answers with the same object that a status call gives, so a caller needs no
    // second call to learn the state.
    EXPECT_EQ(record("connections.status").object(), a.object());

    // The slash at the end of the parent isn't doubled, and the blanks around the name are
    // dropped: the result is one folder, "docs".
    a = record("remote.mkdir", {{"parent", work + "/"}, {"name", " docs "}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", work + "/docs"}})) << a;
    EXPECT_TRUE(QFileInfo(work + "/docs").isDir());

    const QString text = QString::fromUtf8("<p>héllo</p>\n");
    // Both contents are given and the text is the one written. Its size is counted in UTF-8 bytes:
    // the 13 characters make 14 bytes because é takes two.
    a = record("remote.upload", {{"path", work + "/docs/a.html"}, {"text", text}, {"contentBase64", "AAAA"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", work + "/docs/a.html"}, {"size", qint64(text.toUtf8().size())}})) << a;
    EXPECT_EQ(readFile(work + "/docs/a.html"), text.toUtf8());
    QByteArray binary;
    // 7 and 256 have no common factor, so the bytes run through all 256 values before they repeat.
    // NUL is among them, which is why the download further down must come without "text".
    for (int i = 0; i < 20000; ++i) binary.append(char((i * 7) % 256));
    a = record("remote.upload", {{"path", work + "/docs/b.bin"}, {"contentBase64", QString::fromLatin1(binary.toBase64())}});
    EXPECT_EQ(a.object().value("size"), binary.size()) << a;
    EXPECT_EQ(readFile(work + "/docs/b.bin"), binary);

    a = record("remote.download", {{"path", work + "/docs/a.html"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", work + "/docs/a.html"}, {"size", qint64(text.toUtf8().size())},
                                       {"contentBase64", QString::fromLatin1(text.toUtf8().toBase64())}, {"text", text}}))
        << a;
    a = record("remote.download", {{"path", work + "/docs/b.bin"}});
    EXPECT_EQ(QByteArray::fromBase64(a.object().value("contentBase64").toString().toLatin1()), binary) << a;
    EXPECT_FALSE(a.object().contains("text"));

    a = record("remote.list", {{"path", work + "/docs"}});
    ASSERT_TRUE(a.ok()) << a;
    QStringList names;
    for (const QJsonValue &item : a.object().value("items").toArray()) names << item.toObject().value("name").toString();
    // Sorted before comparing, as the order in which a server lists names isn't part of what is
    // tested.
    names.sort();
    EXPECT_EQ(names, QStringList({"a.html", "b.bin"}));
    // Without a path the tool lists the connection's own folder and names it in the answer.
    a = record("remote.list");
    EXPECT_EQ(a.object().value("path"), work) << a;
    EXPECT_EQ(record("remote.refresh").object(), QJsonObject({{"refreshed", true}}));

    // createFile refuses a name that is taken, whereas upload replaces the file. The next line
    // makes sure the refusal came before a byte was written.
    a = record("remote.createFile", {{"path", work + "/docs/a.html"}, {"text", "replaced"}});
    EXPECT_EQ(a.failure(), std::make_pair(QString("already_exists"), work + "/docs/a.html already exists.")) << a;
    EXPECT_EQ(readFile(work + "/docs/a.html"), text.toUtf8());
    // With neither "text" nor "contentBase64" createFile makes an empty file, while upload insists
    // on one of them. Existence is checked separately below because an empty read alone doesn't
    // show that the file is there.
    a = record("remote.createFile", {{"path", work + "/docs/empty.txt"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", work + "/docs/empty.txt"}})) << a;
    EXPECT_EQ(readFile(work + "/docs/empty.txt"), QByteArray());
    EXPECT_TRUE(QFileInfo::exists(work + "/docs/empty.txt"));

    a = record("remote.rename", {{"path", work + "/docs/a.html"}, {"newName", "c.html"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", work + "/docs/c.html"}})) << a;
    EXPECT_EQ(readFile(work + "/docs/c.html"), text.toUtf8());
    a = record("remote.delete", {{"path", work + "/docs/c.html"}});
    EXPECT_EQ(a.object(), QJsonObject({{"deleted", work + "/docs/c.html"}})) << a;
    EXPECT_FALSE(QFileInfo::exists(work + "/docs/c.html"));

    // The folder still holds b.bin and empty.txt, so it must not be removed. Only the start of the
    // message is compared: what follows is the reason, which differs between servers. Once both
    // files are deleted, the same call succeeds.
    a = record("remote.rmdir", {{"path", work + "/docs"}});
    EXPECT_EQ(a.code, "failed") << a;
    EXPECT_TRUE(a.message.startsWith("Couldn't delete " + work + "/docs. ")) << a;
    EXPECT_TRUE(QFileInfo(work + "/docs/b.bin").exists());
    for (const char *file : {"b.bin", "empty.txt"}) EXPECT_TRUE(record("remote.delete", {{"path", work + "/docs/" + file}}).ok());
    EXPECT_EQ(record("remote.rmdir", {{"path", work + "/docs"}}).object(), QJsonObject({{"deleted", work + "/docs"}}));
    EXPECT_FALSE(QFileInfo::exists(work + "/docs"));

    EXPECT_EQ(record("connections.disconnect").object(), QJsonObject({{"connected", false}}));
    EXPECT_FALSE(state->session().isConnected());
    EXPECT_FALSE(answers.contains(password.toUtf8()));
    Preferences::standard().flush();
    EXPECT_FALSE(readFile(Preferences::standard().filePath()).contains(password.toUtf8()));
}

// Runs calls that must all fail over one live session, then looks at the disk. keep.txt and a must
// be unchanged, n.txt, the target of the content rows, must not exist, and the session must still
// be connected.
TEST_P(ServerToolsTest, refusalsLeaveTheServerAsItWas) {
    REQUIRE_TOOL_SERVER();
    // This file would be the victim if the line break in the first row reached an FTP server as
    // the start of a second command.
    writeServerFile(work + "/keep.txt", "keep");
    writeServerFile(work + "/a", "a");
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());

    // The content rows need a strict check: Qt's default decoding skips characters it doesn't
    // know, so "AA\nAA" or "QUJD QUJD" would pass as valid. "A-_=" uses the URL alphabet, which
    // isn't taken either. The root rows give the same folder as itself, with a slash and with
    // "/.", so the path has to be normalised before it is compared with the connection's root.
    const struct Case {
        const char *tool;
        QJsonObject arguments;
        QString code;
        QString message; // a prefix when it ends in "…"
    } cases[] = {
        {"remote.download", {{"path", work + "/a\r\nDELE keep.txt"}}, "failed", "Couldn't download " + work + "/a\r\nDELE keep.txt. …"},
        {"remote.delete", {{"path", work + "/"}}, "failed", "The connection's root folder can't be deleted."},
        {"remote.delete", {{"path", work + "/."}}, "failed", "The connection's root folder can't be deleted."},
        {"remote.rmdir", {{"path", work}}, "failed", "The connection's root folder can't be deleted."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"text", QJsonValue()}}, "invalid_arguments", "Pass either \"text\" or \"contentBase64\"."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "AAA"}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "AA\nAA"}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.createFile", {{"path", work + "/n.txt"}, {"contentBase64", "A-_="}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "===="}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "QQ=A"}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        // Padding ends the text: never inside a group, never before another group.
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "Q==="}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "QQ==QUJD"}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", "QUJD QUJD"}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        // Three characters but four UTF-8 bytes: whole groups of bytes are no excuse.
        {"remote.upload", {{"path", work + "/n.txt"}, {"contentBase64", QString::fromUtf8("QU\xC3\xA9")}}, "invalid_arguments", "contentBase64 isn't valid base64."},
        {"remote.createFile", {{"path", work + "/n.txt"}, {"contentBase64", "QUJD"}, {"window", "p:x"}}, "not_found", "There is no open window with key \"p:x\"."},
        {"remote.createFile", {{"path", work + "/n.txt"}, {"contentBase64", "QUJD"}, {"text", 3}}, "invalid_arguments", "\"text\" must be a string."},
        {"remote.mkdir", {{"parent", work}, {"name", "a/b"}}, "failed", "\"a/b\" isn't a valid name: it can't contain \"/\" or line breaks."},
        {"remote.rename", {{"path", work + "/a"}, {"newName", "b"}, {"isDirectory", "no"}}, "invalid_arguments", "\"isDirectory\" must be true or false."},
        {"remote.download", {{"path", " "}}, "invalid_arguments", "\"path\" can't be empty."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.tool, QJsonDocument(c.arguments).toJson(QJsonDocument::Compact)).toStdString());
        const ToolAnswer a = record(c.tool, c.arguments);
        EXPECT_EQ(a.code, c.code) << a;
        // U+2026 is the ellipsis that marks a prefix in the table. It is cut off before the
        // comparison, as it isn't part of the real message.
        if (c.message.endsWith(QChar(0x2026)))
            EXPECT_TRUE(a.message.startsWith(c.message.chopped(1))) << a;
        else
            EXPECT_EQ(a.message, c.message) << a;
    }
    EXPECT_EQ(readFile(work + "/keep.txt"), "keep");
    EXPECT_EQ(readFile(work + "/a"), "a");
    EXPECT_FALSE(QFileInfo::exists(work + "/n.txt"));
    EXPECT_TRUE(state->session().isConnected());
}

// A window that answers alerts a while after they are asked, keeping each
// with the window's connection state at the time.
class SlowAnsweringWindow : public WindowServices {
public:
    // Keeps a reference, so the AppState has to outlive this object. The state in turn is given a
    // pointer to it, which must be taken back before this object goes.
    explicit SlowAnsweringWindow(AppState &state) : m_state(state) {}
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &) override { return std::nullopt; }
    int runAlert(const TRVAlert &) override { return -1; }
    // The alert and the state are recorded before the wait, so they show the moment of asking. The
    // answer is read only after the 300 ms, during which the event loop runs on and the connect
    // has to stay suspended.
    QCoro::Task<int> askAlert(TRVAlert alert) override {
        alerts.append(alert);
        statesWhileAsked.append(m_state.session().connectionState().kind());
        co_await QCoro::sleepFor(std::chrono::milliseconds(300));
        co_return answer;
    }

    // Index of the button pressed. 0 is the first one, "Trust and Connect"; with -1, the value at
    // the start, no button is taken and the connect is cancelled.
    int answer = -1;
    QList<TRVAlert> alerts;
    // Runs in step with alerts: the entry at an index is the connection state when that alert was
    // asked.
    QList<ConnectionState::Case> statesWhileAsked;

private:
    AppState &m_state;
};

// connections.connect to a server whose host key is unknown asks the window
// it acts on and waits: Cancel fails it and records nothing, Trust records the
// key, and the next connect asks nothing.
TEST_P(ServerToolsTest, anUnknownHostKeyIsAskedAboutInTheWindowTheConnectActsOn) {
    // Only SSH has host keys to ask about. The skip comes before the server is required, so the
    // FTP rows need nothing set up.
    if (QLatin1String(GetParam().protocol) != QLatin1String("sftp")) GTEST_SKIP() << "SSH only";
    REQUIRE_TOOL_SERVER();
    SlowAnsweringWindow window(*state);
    state->setWindowServices(&window);
    // The window lives on this test's stack while state lasts into TearDown, which still
    // disconnects. Being declared after the window, this runs before the window is destroyed, also
    // when an assertion ends the test early. state is checked in case it is already gone.
    const ScopeExit windowGone([this] {
        if (state) state->setWindowServices(nullptr);
    });
    const QString id = connectThroughTools(password);
    // Brackets and port are how OpenSSH's known_hosts writes a host that isn't on port 22. The
    // same text is expected in the messages and at the start of the recorded line.
    const QString host = QStringLiteral("[127.0.0.1]:%1").arg(serverPort);
    const QString fingerprint = qEnvironmentVariable("CORVALLO_TEST_SSHD_HOST_KEY_FINGERPRINT");

    ToolAnswer a = record("connections.connect", {{"id", id}});
    EXPECT_EQ(a.code, "failed") << a;
    EXPECT_EQ(a.message, QStringLiteral("Connection failed: the host key of %1 was not trusted, so the connection was "
                                        "cancelled before logging in.")
                             .arg(host));
    EXPECT_EQ(record("connections.status").object().value("state"), "failed");
    // A refused key must leave no trace. The check is that the file doesn't exist at all, so it
    // relies on the test starting without one.
    EXPECT_FALSE(QFileInfo::exists(SFTPSession::knownHostsPath()));
    ASSERT_EQ(window.alerts.size(), 1);
    EXPECT_EQ(window.alerts[0].message, QStringLiteral("The authenticity of host “%1” can’t be established.").arg(host));
    EXPECT_TRUE(window.alerts[0].informativeText.startsWith(QStringLiteral("ED25519 key fingerprint is %1.").arg(fingerprint)))
        << window.alerts[0].informativeText.toStdString();
    EXPECT_EQ(window.alerts[0].buttons, (QList<TRVAlertButton>{{"Trust and Connect", {}, false}, {"Cancel", {}, false}}));
    // The connect is still under way while the question is open: neither failed nor connected
    // before the user has answered.
    EXPECT_EQ(window.statesWhileAsked, QList<ConnectionState::Case>{ConnectionState::Case::connecting});

    window.answer = 0;
    a = record("connections.connect", {{"id", id}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object().value("state"), "connected");
    // The second connect asked again because the cancelled one recorded nothing. From here on the
    // count must stay at 2.
    EXPECT_EQ(window.alerts.size(), 2);
    EXPECT_TRUE(readFile(SFTPSession::knownHostsPath()).startsWith(host.toUtf8() + " ssh-ed25519 "));

    // Only a new session checks the host key again, so the connection has to be closed before the
    // recorded key can be tried.
    ASSERT_TRUE(record("connections.disconnect").ok());
    a = record("connections.connect", {{"id", id}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(window.alerts.size(), 2) << "a recorded key is not asked about again";
    EXPECT_TRUE(dialogs->hostKeyAlerts.isEmpty()) << "asked in the window, not the fallback";
}

// The text the connect failed with is kept by the session and comes back as "reason" in a later
// status call. The password is random, so the search at the end would find it if either answer
// quoted it.
TEST_P(ServerToolsTest, aWrongPasswordFailsTheConnect_andTheStatusSaysWhy) {
    REQUIRE_TOOL_SERVER();
    const QString wrong = "wrong-" + QUuid::createUuid().toString(QUuid::Id128);
    const QString id = connectThroughTools(wrong);
    const ToolAnswer a = record("connections.connect", {{"id", id}});
    EXPECT_EQ(a.code, "failed") << a;
    EXPECT_FALSE(a.message.isEmpty());
    const QJsonObject status = record("connections.status").object();
    EXPECT_EQ(status.value("state"), "failed");
    EXPECT_EQ(status.value("connected"), false);
    EXPECT_EQ(status.value("reason"), a.message);
    EXPECT_FALSE(answers.contains(wrong.toUtf8()));
}

// Names on the server as its disk holds them: a trailing space and bytes that aren't UTF-8.
TEST_P(ServerToolsTest, oddNamesOnTheServerAreListedAndNotConfused) {
    REQUIRE_TOOL_SERVER();
    // Two files whose names differ only in the space at the end. If names were trimmed somewhere
    // between listing and call, one would be taken for the other; their different contents and the
    // delete below would show it.
    writeServerFile(work + "/note.txt ", "spaced");
    writeServerFile(work + "/note.txt", "plain");
    // Built as bytes because 0xE9 on its own is not valid UTF-8, so a QString can't carry the name
    // to the disk unchanged. The C file functions take the bytes as they are.
    const QByteArray rawName = QFile::encodeName(work) + "/caf\xe9.txt";
    {
        FILE *f = std::fopen(rawName.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("latin", f);
        std::fclose(f);
    }
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    const ToolAnswer list = record("remote.list");
    QStringList names;
    for (const QJsonValue &item : list.object().value("items").toArray()) names << item.toObject().value("name").toString();
    EXPECT_TRUE(names.contains("note.txt ")) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains("note.txt"));
    EXPECT_EQ(record("remote.download", {{"path", work + "/note.txt "}}).object().value("text"), "spaced");
    // Deletes the name without the space. The file with the space must still be there afterwards
    // with its own content.
    EXPECT_TRUE(record("remote.delete", {{"path", work + "/note.txt"}}).ok());
    EXPECT_EQ(readFile(work + "/note.txt "), "spaced");
    // The file with the raw name must have survived listing, download and delete. It is then
    // removed by the same bytes, as its name has no exact QString form.
    EXPECT_EQ(::access(rawName.constData(), F_OK), 0);
    ::unlink(rawName.constData());
}

TEST_P(ServerToolsTest, putGetPullAndUploadTheProject_mirrorTheProjectOnTheServer) {
    REQUIRE_TOOL_SERVER();
    // These exist on the server only. get and pull bring them into the project further down, and
    // the comparison of both trees at the end counts on that.
    makeServerFolder(work + "/pulled");
    writeServerFile(work + "/pulled/p.html", "pulled");
    writeServerFile(work + "/fresh.html", "fresh");
    // A folder next to the project, within reach of "../outside". Its checksum and its listing are
    // compared after the failing calls, so a write through such a path would be noticed even if
    // the answer were an error.
    const QString outside = makeFolder("outside");
    writeFile(outside + "/sentinel.txt", "keep");
    const QByteArray sentinel = checksum(outside + "/sentinel.txt");
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());

    // A whole folder is put with one call, by its path in the project. Its counterpart on the
    // server is the same relative path below the connection's folder, so css/site.css lands in
    // work/css/site.css.
    ToolAnswer a = record("remote.put", {{"path", "css"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_FALSE(a.object().value("result").toString().isEmpty());
    EXPECT_EQ(readFile(work + "/css/site.css"), "body { color: teal; }");
    a = record("remote.get", {{"path", "fresh.html"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(readFile(project + "/fresh.html"), "fresh");
    // pull is given a server path and works out the place in the project from it: what lies under
    // work in "pulled" goes to "pulled" in the project.
    a = record("remote.pull", {{"path", work + "/pulled"}, {"isDirectory", true}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(readFile(project + "/pulled/p.html"), "pulled");

    // put and get take project paths and answer outside_project when these lead out. pull takes a
    // server path, so one outside the connection's folder has no counterpart in the project, and
    // the answer is "failed" with that reason.
    const FailureCase cases[] = {
        {"remote.put", {{"path", "missing.html"}}, "not_found", "missing.html doesn't exist."},
        {"remote.put", {{"path", ".."}}, "outside_project", ".. is outside the project folder."},
        {"remote.get", {{"path", "../outside/sentinel.txt"}}, "outside_project",
         "../outside/sentinel.txt is outside the project folder."},
        {"remote.pull", {{"path", work + "/../../x"}}, "failed",
         work + "/../../x has no mirrored place in the project: open the project the connection belongs to."},
        {"remote.pull", {{"path", "/elsewhere/a.html"}}, "failed",
         "/elsewhere/a.html has no mirrored place in the project: open the project the connection belongs to."},
        {"remote.pull", {{"path", work + "/a"}, {"isDirectory", "yes"}}, "invalid_arguments",
         "\"isDirectory\" must be true or false."},
        {"remote.get", {{"path", " "}}, "invalid_arguments", "\"path\" can't be empty."},
    };
    expectFailures(cases);
    EXPECT_EQ(checksum(outside + "/sentinel.txt"), sentinel);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"sentinel.txt"}));

    writeFile(project + "/new/deep.html", "deep");
    a = record("remote.uploadProject");
    ASSERT_TRUE(a.ok()) << a;
    QProcess diff;
    // diff -r gives exit code 0 only when both trees hold the same names with the same bytes. So
    // it would also report a file that is on the server alone, which is why fresh.html and pulled
    // had to be fetched into the project first.
    diff.start("diff", {"-r", project, work});
    ASSERT_TRUE(diff.waitForFinished(30000));
    EXPECT_EQ(diff.exitCode(), 0) << diff.readAllStandardOutput().toStdString();

    a = record("preview.clearPHPStaging");
    EXPECT_EQ(a.object(), QJsonObject({{"result", "PHP preview staging cleared"}})) << a;
    EXPECT_EQ(state->status().statusMessage(), QString("PHP preview staging cleared"));
}

// A name that can't be sent exactly (bytes that aren't UTF-8) is skipped with
// what lies below it; the upload goes on and names what it skipped.
TEST_P(ServerToolsTest, uploadProjectSkipsNamesThatCantBeSentExactly_andGoesOn) {
    REQUIRE_TOOL_SERVER();
    writeFile(project + "/a-good.html", "good");
    writeFile(project + "/z-after.html", "after");
    // The bytes 0xFF and 0xFE occur nowhere in UTF-8, so neither name can be turned into text and
    // back unchanged. The files are made with POSIX calls on raw bytes for the same reason.
    const QByteArray badFile = QFile::encodeName(project) + "/m-bad\xff.html";
    const QByteArray badFolder = QFile::encodeName(project) + "/n-dir\xfe";
    ASSERT_EQ(::mkdir(badFolder.constData(), 0755), 0);
    // inner.html has an ordinary name but lies in the folder that can't be sent. It is left out
    // with that folder and not counted: the answer speaks of 2 skipped names, the file and the
    // folder.
    for (const QByteArray &path : {badFile, badFolder + "/inner.html"}) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path.toStdString();
        ASSERT_EQ(::write(fd, "bad", 3), 3);
        ::close(fd);
    }
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    // Emptied so that the two lines counted at the end can only come from this upload.
    TransferLog::shared().setLines({});

    const ToolAnswer a = record("remote.uploadProject");
    ASSERT_TRUE(a.ok()) << a;
    const QString result = a.object().value("result").toString();
    EXPECT_TRUE(result.contains("; skipped 2 whose name can't be sent exactly: m-bad")) << result.toStdString();
    EXPECT_EQ(readFile(work + "/a-good.html"), "good");
    EXPECT_EQ(readFile(work + "/z-after.html"), "after");
    EXPECT_EQ(readFile(work + "/index.html"), readFile(project + "/index.html"));
    // Looks for the readable start of the names, because a copy sent under a garbled name would
    // still begin with it.
    for (const QString &entry : QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        EXPECT_FALSE(entry.startsWith("m-bad") || entry.startsWith("n-dir")) << entry.toStdString();
    // One log line for each skipped name, and none for inner.html below the folder.
    const QStringList logged = TransferLog::shared().lines().filter("a name that can't be sent exactly");
    EXPECT_EQ(logged.size(), 2) << TransferLog::shared().lines().join('\n').toStdString();
    EXPECT_TRUE(record("windows.list").ok());
}

// Put Project with one file the server refuses (a folder stands where it
// would go): every other file reaches the server, and the answer, the status
// line and the log name the refused one with the server's reason and say how
// many were sent and how many not.
TEST_P(ServerToolsTest, uploadProjectNamesTheFileTheServerRefused_andSendsEveryOther) {
    REQUIRE_TOOL_SERVER();
    // The names sort on both sides of n-refused.html and one lies in a subfolder, so files are
    // left to send after the refusal in that order, and stopping at the first error would show.
    const QStringList sent = {"a-first.html", "m-middle.html", "sub/deep.html", "z-last.html"};
    for (const QString &file : sent) writeFile(project + "/" + file, file.toUtf8());
    writeFile(project + "/n-refused.html", "refused");
    // A folder with the file's name makes the server itself refuse the upload, with no need to
    // change permissions or break the connection.
    makeServerFolder(work + "/n-refused.html");
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    TransferLog::shared().setLines({});
    QStringList statusErrors;
    // Gathers each error as it is set, because the status holds only the latest one. The signal
    // also comes when the error is cleared; that leaves no text and is passed over.
    QObject::connect(&state->status(), &WindowStatus::errorMessageChanged, state.get(), [&] {
        if (state->status().errorMessage()) statusErrors.append(*state->status().errorMessage());
    });

    const ToolAnswer a = record("remote.uploadProject");
    EXPECT_FALSE(a.ok()) << a;
    int files = 0;
    // Counts the files in the project as they are now, so the expected number doesn't depend on
    // what the fixture puts there. One is taken off below for the refused file.
    for (QDirIterator it(project, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++files;
    // Compared up to the opening bracket only, as the server's own reason follows. The call counts
    // as failed although all the other files were sent.
    EXPECT_TRUE(a.message.startsWith(QStringLiteral("Put %1 (%2 files) to the server \u00b7 1 file could not be sent: "
                                                     "n-refused.html (")
                                         .arg(QFileInfo(project).fileName())
                                         .arg(files - 1)))
        << a.message.toStdString();
    EXPECT_EQ(statusErrors, QStringList{a.message}) << "the status line says the same";
    for (const QString &file : sent) EXPECT_EQ(readFile(work + "/" + file), file.toUtf8()) << file.toStdString();
    EXPECT_EQ(readFile(work + "/index.html"), readFile(project + "/index.html"));
    EXPECT_TRUE(QFileInfo(work + "/n-refused.html").isDir()) << "the server's folder is untouched";
    const QStringList lines = TransferLog::shared().lines();
    // The log has one line for the refused file itself and, checked next, one for the whole upload
    // with the same text as the answer.
    EXPECT_EQ(lines.filter("✗ Put n-refused.html: ").size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("✗ " + a.message)) << lines.join('\n').toStdString();
    EXPECT_TRUE(record("windows.list").ok()) << "the session goes on";
}

TEST_P(ServerToolsTest, downloadsAnswerTextOnlyForText_andRefuseWhatNoCallCanCarry) {
    REQUIRE_TOOL_SERVER();
    QByteArray nul(9000, 'a');
    // One NUL at index 8191, the last of the first 8192 bytes, among 9000 letters. It is enough
    // for the file not to be answered as text.
    nul[8191] = '\0';
    const QByteArray large(5 * 1024 * 1024, 'a');
    // One byte more than 32 MiB, the smallest size that has to be refused.
    const QByteArray tooLarge(32 * 1024 * 1024 + 1, 'z');
    writeServerFile(work + "/empty.txt", "");
    writeServerFile(work + "/large.txt", large);
    writeServerFile(work + "/nul.txt", nul);
    writeServerFile(work + "/latin.txt", "caf\xe9");
    writeServerFile(work + "/listed.bin", tooLarge);
    // The remote.list below covers work but not this subfolder. So the size of listed.bin can be
    // known from a listing beforehand, while the file in here must be refused without one.
    makeServerFolder(work + "/unlisted");
    writeServerFile(work + "/unlisted/big.bin", tooLarge);
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ASSERT_TRUE(record("remote.list").ok());

    // An empty file has a text, the empty string, which is not the same as having none. large.txt
    // is nothing but letters, yet comes without text because of its 5 MiB. In latin.txt the byte
    // 0xE9 isn't valid UTF-8 and is read as é for the text, while contentBase64 still carries the
    // 4 bytes as they are on the disk.
    const struct Case {
        const char *name;
        QByteArray bytes;
        QJsonValue text; // undefined: no text
    } cases[] = {
        {"empty.txt", "", QString()},
        {"large.txt", large, QJsonValue::Undefined},
        {"nul.txt", nul, QJsonValue::Undefined},
        {"latin.txt", "caf\xe9", QString::fromUtf8("café")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ToolAnswer a = record("remote.download", {{"path", work + "/" + c.name}});
        // Prints code and message only. The whole answer would put some 7 MB of Base64 into the
        // test output.
        ASSERT_TRUE(a.ok()) << a.code.toStdString() << " " << a.message.toStdString();
        EXPECT_EQ(a.object().value("size"), qint64(c.bytes.size()));
        EXPECT_EQ(a.object().value("contentBase64"), QString::fromLatin1(c.bytes.toBase64()));
        EXPECT_EQ(a.object().value("text"), c.text);
    }
    for (const QString &path : {work + "/listed.bin", work + "/unlisted/big.bin"}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(record("remote.download", {{"path", path}}).failure(),
                  std::make_pair(QString("failed"),
                                 "Couldn't download " + path + ". It is larger than 32 MB, the most a tool call can carry."));
    }
}

// The listing said small, but the file grew past the limit afterwards: the
// download stops once it passes the limit, and the same session goes on.
TEST_P(ServerToolsTest, aFileThatGrewPastTheLimitAfterItsListingIsRefused_andTheSessionGoesOn) {
    REQUIRE_TOOL_SERVER();
    // The order matters: write it small, list it, then replace it with the large content. The
    // limit then can't be enforced from the listed size and has to be kept while reading.
    writeServerFile(work + "/grown.bin", "small");
    writeServerFile(work + "/after.txt", "after");
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ASSERT_TRUE(record("remote.list").ok());
    // Held to the end of the test. While it is held, a new client can't be given the same address,
    // so equal pointers at the end do mean the same session.
    const FileTransferClientPtr client = state->session().client();
    writeServerFile(work + "/grown.bin", QByteArray(32 * 1024 * 1024 + 1, 'g'));

    const QString path = work + "/grown.bin";
    EXPECT_EQ(record("remote.download", {{"path", path}}).failure(),
              std::make_pair(QString("failed"),
                             "Couldn't download " + path + ". It is larger than 32 MB, the most a tool call can carry."));
    // Stopping in the middle of a transfer could leave unread data or replies on the connection. A
    // download of another file that comes back whole shows that nothing was left over.
    const ToolAnswer a = record("remote.download", {{"path", work + "/after.txt"}});
    EXPECT_EQ(a.object().value("text"), "after") << a;
    EXPECT_EQ(state->session().client(), client) << "no reconnect";
    EXPECT_TRUE(state->session().isConnected());
}

// The file is listed at 1 KiB and then grown to 40 MiB: the read stops at the
// piece that would pass 32 MiB, and the next listing runs on the same session.
TEST_P(ServerToolsTest, aFileGrownTo40MiBAfterItsListingStopsAtTheLimit_andTheNextListingWorks) {
    REQUIRE_TOOL_SERVER();
    const QString path = work + "/grown-large.bin";
    writeServerFile(path, QByteArray(1024, 'k'));
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ASSERT_TRUE(record("remote.list").ok());
    const FileTransferClientPtr client = state->session().client();
    QProcess truncate;
    // Extends the file in place with zeros and writes no data, so it is quick, and the file keeps
    // its owner and stays readable for the server.
    truncate.start(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("40M"), path});
    ASSERT_TRUE(truncate.waitForFinished(10000) && truncate.exitCode() == 0);
    ASSERT_EQ(QFileInfo(path).size(), 40 * 1024 * 1024);

    EXPECT_EQ(record("remote.download", {{"path", path}}).failure(),
              std::make_pair(QString("failed"),
                             "Couldn't download " + path + ". It is larger than 32 MB, the most a tool call can carry."));
    // A listing after the stopped download has to get its own reply and not the rest of the file.
    // That it names the grown file shows it was read properly.
    const ToolAnswer listing = record("remote.list");
    ASSERT_TRUE(listing.ok()) << listing;
    EXPECT_TRUE(QJsonDocument(QJsonObject{{"r", listing.result}}).toJson().contains("grown-large.bin")) << listing;
    EXPECT_EQ(state->session().client(), client) << "no reconnect";
    EXPECT_TRUE(state->session().isConnected());
}

// Megabytes of Base64 both ways, byte for byte; over plain FTP the largest
// file a call carries (the others move a smaller one, to keep the run short).
TEST_P(ServerToolsTest, largeFilesGoUpAndComeBackWhole) {
    REQUIRE_TOOL_SERVER();
    const bool largest = QLatin1String(GetParam().protocol) == QLatin1String("ftp");
    // Exactly 32 MiB for plain FTP, so the limit itself is allowed and only a byte more is
    // refused. The memory starts uninitialised, as the next lines fill all of it: the size is a
    // multiple of 4 and the generator writes whole 32-bit numbers.
    QByteArray bytes((largest ? 32 : 6) * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(39);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / qsizetype(sizeof(quint32)));
    const QString encoded = QString::fromLatin1(bytes.toBase64());
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());

    const QString path = work + "/large.bin";
    // Uses call and not record, which would copy tens of megabytes into answers.
    ToolAnswer a = call("remote.upload", {{"path", path}, {"contentBase64", encoded}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", path}, {"size", qint64(bytes.size())}})) << a.code.toStdString() << " "
                                                                                        << a.message.toStdString();
    // Compared inside EXPECT_TRUE so that a difference doesn't print both contents in full. The
    // same holds for the Base64 below.
    EXPECT_TRUE(readFile(path) == bytes);
    a = call("remote.download", {{"path", path}});
    ASSERT_TRUE(a.ok()) << a.code.toStdString() << " " << a.message.toStdString();
    EXPECT_EQ(a.object().value("size"), qint64(bytes.size()));
    EXPECT_TRUE(a.object().value("contentBase64").toString() == encoded);
    EXPECT_FALSE(a.object().contains("text"));

    // The last group of four with no, one and two padding characters.
    for (const QByteArray &small : {QByteArray(), QByteArray("\xff"), QByteArray("\0\x80"), QByteArray("\xfb\xef\xbe"),
                                     QByteArray("abcd"), QByteArray("\x01\x02\x03\x04\xfe")}) {
        // The byte 0xFF becomes "/w==", with two padding characters; the five bytes become eight
        // characters with one; "\xfb\xef\xbe" becomes "++++" with none. The empty content gives an
        // empty string, which still counts as content and makes a file of size 0. Each upload
        // replaces the file of the one before.
        SCOPED_TRACE(small.toBase64().toStdString());
        a = call("remote.upload", {{"path", path}, {"contentBase64", QString::fromLatin1(small.toBase64())}});
        EXPECT_EQ(a.object().value("size"), qint64(small.size())) << a;
        EXPECT_EQ(readFile(path), small);
    }
}

// Long Base64 (decoded straight from the request body) meets the same rules,
// in the same order, as short Base64, and "text" still wins.
TEST_P(ServerToolsTest, longContentTakesTheSameChecksAsShort) {
    REQUIRE_TOOL_SERVER();
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    // 60001 is 3 × 20000 + 1, so one byte is left for the last group: 20001 groups make 80004
    // characters, and the last two are "==".
    QByteArray bytes(60'001, Qt::Uninitialized);
    QRandomGenerator generator(64);
    for (char &b : bytes) b = char(generator.bounded(256));
    const QByteArray encoded = bytes.toBase64(); // ends in "=="
    // Keeps the content on the long side. If someone shortened it below 64 KiB, the rows could
    // pass without testing what they are meant for.
    ASSERT_GE(encoded.size(), 64 * 1024);
    // The broken copies keep the full length and differ in one character, far from both ends. A
    // check of the length or of the last group alone would miss it.
    QByteArray paddingInside = encoded;
    paddingInside[40'000] = '=';
    QByteArray spaceInside = encoded;
    spaceInside[40'000] = ' ';
    const QString invalid = "contentBase64 isn't valid base64.";
    // Each call its own file: a file the listing shows can't be created again.
    int made = 0;
    auto next = [&] { return work + QStringLiteral("/n%1.bin").arg(++made); };
    // A row without a failure expects success, because the empty pair is what an answer without an
    // error gives. One byte less leaves 60000 bytes, so 80000 characters and no padding. "A
    // character too many" breaks the length rule with 80005, while "padding then a group" has
    // 80008, a multiple of four, and must be refused for the padding in the middle.
    const struct Case {
        const char *name;
        const char *tool;
        QJsonObject arguments;
        QByteArray written; // what the file holds after a call that succeeds
        std::pair<QString, QString> failure = {};
    } cases[] = {
        {"whole", "remote.upload", {{"path", next()}, {"contentBase64", QString::fromLatin1(encoded)}}, bytes},
        {"without its last byte", "remote.upload", {{"path", next()}, {"contentBase64", QString::fromLatin1(bytes.chopped(1).toBase64())}}, bytes.chopped(1)},
        {"created", "remote.createFile", {{"path", next()}, {"contentBase64", QString::fromLatin1(encoded)}}, bytes},
        {"text wins", "remote.upload", {{"path", next()}, {"text", "hi"}, {"contentBase64", QString::fromLatin1(encoded)}}, "hi"},
        {"long text wins", "remote.upload", {{"path", next()}, {"text", QString::fromLatin1(spaceInside)}, {"contentBase64", QString::fromLatin1(encoded)}}, spaceInside},
        {"text not a string", "remote.upload", {{"path", next()}, {"text", 3}, {"contentBase64", QString::fromLatin1(encoded)}}, {}, {"invalid_arguments", "\"text\" must be a string."}},
        {"padding inside", "remote.upload", {{"path", next()}, {"contentBase64", QString::fromLatin1(paddingInside)}}, {}, {"invalid_arguments", invalid}},
        {"a space inside", "remote.createFile", {{"path", next()}, {"contentBase64", QString::fromLatin1(spaceInside)}}, {}, {"invalid_arguments", invalid}},
        {"a character too many", "remote.upload", {{"path", next()}, {"contentBase64", QString::fromLatin1(encoded + "A")}}, {}, {"invalid_arguments", invalid}},
        {"padding then a group", "remote.upload", {{"path", next()}, {"contentBase64", QString::fromLatin1(encoded + "QUJD")}}, {}, {"invalid_arguments", invalid}},
        {"no path", "remote.upload", {{"contentBase64", QString::fromLatin1(encoded)}}, {}, {"invalid_arguments", "\"path\" is required and must be a string."}},
        {"no such window", "remote.createFile", {{"path", next()}, {"contentBase64", QString::fromLatin1(encoded)}, {"window", "p:x"}}, {}, {"not_found", "There is no open window with key \"p:x\"."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row without a path gets a stand-by name here, only so that there is a file to look
        // for afterwards.
        const QString path = c.arguments.value("path").toString(work + "/n.bin");
        const ToolAnswer a = record(c.tool, c.arguments);
        EXPECT_EQ(a.failure(), c.failure) << a;
        if (c.failure.first.isEmpty()) {
            EXPECT_TRUE(readFile(path) == c.written);
            // Only upload reports a size, so the full answer is compared for that tool alone.
            if (QLatin1String(c.tool) == QLatin1String("remote.upload")) {
                EXPECT_EQ(a.object(), QJsonObject({{"path", path}, {"size", qint64(c.written.size())}}));
            }
        } else {
            EXPECT_FALSE(QFileInfo::exists(path));
        }
    }
    // Escaped slashes send the same text another way through the parser.
    const auto escapedBody = [&](const QString &path, const QByteArray &text) {
        // Qt writes slashes unescaped, so the escaped form has to be put in by hand. The check
        // below makes sure that the text has a slash and stands unchanged in the body; otherwise
        // nothing would be replaced and the call would repeat an earlier row. Only the content is
        // rewritten, not the path.
        QByteArray body = QJsonDocument(QJsonObject{{"tool", "remote.upload"},
                                                    {"arguments", QJsonObject{{"path", path}, {"contentBase64", QString::fromLatin1(text)}}}})
                              .toJson(QJsonDocument::Compact);
        EXPECT_TRUE(text.contains('/') && body.contains(text));
        return body.replace(body.indexOf(text), text.size(), QByteArray(text).replace("/", "\\/"));
    };
    const QString escaped = next();
    // Sent with callRaw, as building the request from a JSON object again would lose the escapes.
    EXPECT_TRUE(callRaw(escapedBody(escaped, encoded)).ok());
    EXPECT_TRUE(readFile(escaped) == bytes);
    const QString escapedInvalid = next();
    EXPECT_EQ(callRaw(escapedBody(escapedInvalid, paddingInside)).failure(), std::make_pair(QString("invalid_arguments"), invalid));
    EXPECT_FALSE(QFileInfo::exists(escapedInvalid));
}

// The one-call tools make one attempt: a dropped session is reported, not
// logged in again behind the caller's back. The next call that retries logs
// the window in again.
TEST_P(ServerToolsTest, anUploadOnADroppedSessionFailsOnce_andTheNextRetryingCallReconnects) {
    REQUIRE_TOOL_SERVER();
    int clientsMade = 0;
    // A login needs a new client and clients come from this factory, so the count tells how often
    // the window has logged in. It has to be set before the connect. FTPClient serves both ftp and
    // ftps.
    state->session().transferClientFactory = [&clientsMade](TransferProtocol proto) -> FileTransferClientPtr {
        ++clientsMade;
        if (proto == TransferProtocol::sftp) return std::make_shared<SFTPClient>();
        return std::make_shared<FTPClient>();
    };
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ASSERT_EQ(clientsMade, 1);
    // Ends the server's side of the session without a word to the app, which still believes it is
    // connected. At least one process must have been hit, or the upload below would run on a
    // healthy session.
    ASSERT_GT(killHoldersOf(serverSideOfConnections(serverPort)), 0);

    const QString path = work + "/once.txt";
    ToolAnswer a = record("remote.upload", {{"path", path}, {"text", "once"}});
    EXPECT_EQ(a.code, "failed") << a;
    EXPECT_TRUE(a.message.startsWith("Couldn't upload " + path + ". ")) << a;
    EXPECT_GT(a.message.size(), ("Couldn't upload " + path + ". ").size()) << "the reason follows";
    EXPECT_EQ(clientsMade, 1) << "the upload logged in again";
    // The failed attempt left nothing behind and, as isConnected on the next line shows, did not
    // change the window's state either.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(state->session().isConnected()) << "a one-call tool ended the session";

    writeServerFile(work + "/seen.txt", "seen");
    // remote.list does retry: it finds the session dead, logs in once more and answers as if
    // nothing had happened. That makes the second client.
    a = record("remote.list");
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(clientsMade, 2);
    QStringList names;
    for (const QJsonValue &item : a.object().value("items").toArray()) names << item.toObject().value("name").toString();
    EXPECT_EQ(names, QStringList({"seen.txt"}));
    EXPECT_EQ(record("connections.status").object().value("state"), "connected");
    EXPECT_TRUE(TransferLog::shared().lines().join('\n').contains("reconnecting to 127.0.0.1"));
    // The same upload that failed before now goes through on the new session, without a third
    // login.
    a = record("remote.upload", {{"path", path}, {"text", "twice"}});
    EXPECT_TRUE(a.ok()) << a;
    EXPECT_EQ(readFile(path), "twice");
    EXPECT_EQ(clientsMade, 2);
}

// A connected window without a project folder has nothing to put or get.
TEST_P(ServerToolsTest, aWindowWithoutAProjectHasNothingToPutOrGet) {
    REQUIRE_TOOL_SERVER();
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    // Takes the folder away while the connection stays, which the next line confirms. The refusals
    // below can then only be about the missing project and not about the server.
    state->setLocalFolder(std::nullopt);
    ASSERT_TRUE(state->session().isConnected());
    for (const char *tool : {"remote.uploadProject", "remote.put", "remote.get"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(record(tool, {{"path", "index.html"}}).failure(),
                  std::make_pair(QString("no_project"), QString("No project folder is open in this window.")));
    }
    // pull fails in its own way: it starts from a server path, so what it misses is the matching
    // place in the project, not the project as such.
    EXPECT_EQ(record("remote.pull", {{"path", work + "/a.html"}}).failure(),
              std::make_pair(QString("failed"),
                             work + "/a.html has no mirrored place in the project: open the project the connection belongs to."));
    // None of the refused calls may have put anything on the server.
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A server file opened in a tab through the tools, changed in the tab and saved.
TEST_P(ServerToolsTest, aServerTabSavesToTheServer_andWhileDisconnectedKeepsItsChanges) {
    REQUIRE_TOOL_SERVER();
    writeServerFile(work + "/page.html", "<p>old</p>");
    // With the other tabs gone the page is the only one open, which lets the checks below use
    // index 0.
    closeTabs();
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ToolAnswer a = record("tabs.open", {{"path", work + "/page.html"}, {"isLocal", false}});
    ASSERT_TRUE(a.ok()) << a;
    // With no tab selected the lookup gets a null id and should find nothing, so the assertion on
    // the next line ends the test.
    const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->text, "<p>old</p>");
    // Takes the 3 characters from offset 3 and puts "new" in their place: "<p>old</p>" becomes
    // "<p>new</p>".
    state->tabs().document(tab->id)->edit(3, 3, "new", TRVSavedText::stays);
    const QJsonObject saved{{"saved", "page.html"}, {"path", work + "/page.html"}};

    // Disconnected with the change still unsaved. The save has to fail without losing anything:
    // the tab stays open and modified with its text, and the server keeps the old file.
    ASSERT_TRUE(record("connections.disconnect").ok());
    a = record("tabs.save", {{"id", ToolFrame::identifierText(tab->id)}});
    EXPECT_EQ(a.code, "failed") << a;
    EXPECT_TRUE(a.message.startsWith("Upload failed")) << a;
    EXPECT_TRUE(a.message.endsWith(" The file on the server is unchanged and your changes are still in this tab.")) << a;
    ASSERT_EQ(state->tabs().openFiles().size(), 1);
    EXPECT_EQ(state->tabs().documents()[0]->text(), "<p>new</p>");
    EXPECT_TRUE(state->tabs().openFiles()[0].isModified());
    EXPECT_EQ(readFile(work + "/page.html"), "<p>old</p>");

    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    // Without an id the selected tab is saved. The text kept from before the failed save now
    // reaches the server, and the tab stops counting as modified.
    a = record("tabs.save");
    EXPECT_EQ(a.object(), saved) << a;
    EXPECT_EQ(readFile(work + "/page.html"), "<p>new</p>");
    EXPECT_FALSE(state->tabs().openFiles()[0].isModified());
}

// The project's own files in tabs: tabs.save writes the disk only,
// tabs.publishAll saves and uploads each modified one to its server path.
TEST_P(ServerToolsTest, publishAllUploadsTheProjectsModifiedFiles_andTabsSaveOnlySavesThem) {
    REQUIRE_TOOL_SERVER();
    // Differs from the project's index.html, so it can be told at any point whether an upload has
    // happened.
    writeServerFile(work + "/index.html", "<h1>server</h1>");
    closeTabs();
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ToolAnswer a = record("tabs.open", {{"path", "index.html"}});
    ASSERT_TRUE(a.ok()) << a;
    const QUuid index = state->tabs().selectedFile()->id;
    ASSERT_TRUE(record("tabs.open", {{"path", "css/site.css"}}).ok());
    const QUuid css = state->tabs().selectedFile()->id;

    // A length of 0 replaces nothing, so this puts the text at the very beginning of the file.
    state->tabs().document(index)->edit(0, 0, "<!-- saved -->", TRVSavedText::stays);
    a = record("tabs.save", {{"id", ToolFrame::identifierText(index)}});
    EXPECT_EQ(a.object(), QJsonObject({{"saved", "index.html"}, {"path", project + "/index.html"}})) << a;
    EXPECT_EQ(readFile(project + "/index.html"), "<!-- saved --><h1>site</h1>");
    EXPECT_EQ(readFile(work + "/index.html"), "<h1>server</h1>") << "a save leaves the server alone";
    EXPECT_EQ(state->status().statusMessage(), QString("Saved index.html"));

    state->tabs().document(index)->edit(0, 0, "<!-- published -->", TRVSavedText::stays);
    state->tabs().document(css)->edit(0, 0, "/* published */ ", TRVSavedText::stays);
    // Clears the registry of finished transfers, so that the uploads listed at the end are the
    // ones of this publish.
    TRVTransferRegistry::shared().clearFinished();
    a = record("tabs.publishAll");
    EXPECT_EQ(a.object(), QJsonObject({{"started", true}, {"pending", 2}})) << a;
    // publishAll answers before it is done, so the files can be checked only when the closing
    // status message is there. If the wait runs out, the status error is printed as the likeliest
    // clue.
    ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == QString("Published 2 files"); }, 30000))
        << state->status().errorMessage().value_or(QString()).toStdString();
    // Both comments are there, the later one in front, as each was inserted at offset 0. The
    // upload took the text just saved and not the older one on the disk.
    EXPECT_EQ(readFile(work + "/index.html"), "<!-- published --><!-- saved --><h1>site</h1>");
    EXPECT_EQ(readFile(work + "/css/site.css"), "/* published */ body { color: teal; }") << "its server folder was made";
    EXPECT_EQ(readFile(project + "/css/site.css"), "/* published */ body { color: teal; }");
    for (const OpenFile &tab : state->tabs().openFiles()) EXPECT_FALSE(tab.isModified()) << tab.name.toStdString();
    QStringList uploaded;
    for (const TRVTransfer &t : TRVTransferRegistry::shared().transfers())
        if (t.direction == TRVTransfer::Direction::upload && t.status == TRVTransfer::Status::done) uploaded << t.path;
    // The uploads finished in the order in which the tabs were opened, and each went to the path
    // below work that matches its place in the project.
    EXPECT_EQ(uploaded, QStringList({work + "/index.html", work + "/css/site.css"}));
}

// A project file the server refuses stays pending once saved: tabs.publishAll
// counts it though no tab is modified, and sends it once the server takes it.
TEST_P(ServerToolsTest, publishAllCountsAFileTheServerRefused_andSendsItOnceTheServerTakesIt) {
    REQUIRE_TOOL_SERVER();
    writeServerFile(work + "/index.html", "<h1>server</h1>");
    // Read-only even for its owner, so the server's user can't open it for writing and the upload
    // is refused while the session stays healthy.
    ASSERT_EQ(::chmod(QFile::encodeName(work + "/index.html").constData(), 0444), 0);
    closeTabs();
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    ASSERT_TRUE(record("tabs.open", {{"path", "index.html"}}).ok());
    const QUuid index = state->tabs().selectedFile()->id;
    state->tabs().document(index)->edit(0, 0, "<!-- published -->", TRVSavedText::stays);
    // The same answer is expected twice: first for the modified tab, then for the saved file that
    // is still owed to the server.
    const QJsonObject onePending{{"started", true}, {"pending", 1}};
    ToolAnswer a = record("tabs.publishAll");
    EXPECT_EQ(a.object(), onePending) << a;
    ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == QString("Published 0 files"); }, 30000));
    const QStringList lines = TransferLog::shared().lines();
    ASSERT_FALSE(lines.isEmpty());
    // The status says "Published 0 files" and the log adds which file is missing. The server's
    // reason in the brackets isn't compared, as its wording depends on the server.
    EXPECT_TRUE(lines.last().startsWith("\u2717 Published 0 files \u00b7 1 file could not be sent: index.html ("))
        << lines.last().toStdString();
    // The disk has the new text and the tab is unmodified, so the second publishAll can't find the
    // file by looking for modified tabs. The refusal has to be remembered separately.
    EXPECT_FALSE(state->tabs().selectedFile()->isModified()) << "saved on disk";
    EXPECT_EQ(readFile(work + "/index.html"), "<h1>server</h1>");

    ASSERT_EQ(::chmod(QFile::encodeName(work + "/index.html").constData(), 0644), 0);
    // The first run's message is taken away, so the wait below can only be ended by the second
    // run.
    state->status().setStatusMessage(std::nullopt);
    a = record("tabs.publishAll");
    EXPECT_EQ(a.object(), onePending) << a;
    ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == QString("Published 1 files"); }, 30000))
        << state->status().errorMessage().value_or(QString()).toStdString();
    EXPECT_EQ(readFile(work + "/index.html"), readFile(project + "/index.html"));
    EXPECT_TRUE(readFile(work + "/index.html").startsWith("<!-- published -->"));
    // Once the file has been sent it is no longer owed: nothing is pending and no publish is
    // started.
    EXPECT_EQ(record("tabs.publishAll").object(), QJsonObject({{"started", false}, {"pending", 0}}));
}

// A server that holds every transfer to 16 KiB/s, so uploads take seconds.
class SlowServerToolsTest : public ServerToolsTest {};

// publishAll must answer at once and work on in the background. The slow server makes the
// difference visible: all three tabs are still modified when the answer arrives. The fixture class
// has no code of its own; it exists so that this test can have its own list of servers.
TEST_P(SlowServerToolsTest, publishAllAnswersBeforeAnyUploadEnds_thenEveryTabIsPublished) {
    REQUIRE_TOOL_SERVER();
    const QStringList names = {"a.html", "b.html", "c.html"};
    for (const QString &name : names) writeServerFile(work + "/" + name, "old " + name.toUtf8());
    closeTabs();
    const QString id = connectThroughTools(password);
    ASSERT_TRUE(record("connections.connect", {{"id", id}}).ok());
    QMap<QString, QUuid> tabs;
    for (const QString &name : names) {
        ASSERT_TRUE(record("tabs.open", {{"path", work + "/" + name}, {"isLocal", false}}).ok());
        tabs[name] = state->tabs().selectedFile()->id;
    }
    // About 1.5 s per upload at the server's rate.
    QMap<QString, QByteArray> edited;
    for (const QString &name : names) {
        // 24576 times the first letter of the name and a line break, put in front of the old text.
        // The old text is added below, so the map ends up holding the whole content expected on
        // the server. A different letter for each file shows up a mix-up between tabs.
        edited[name] = QByteArray(24 * 1024, name.at(0).toLatin1()) + "\n";
        state->tabs().document(tabs[name])->edit(0, 0, QString::fromLatin1(edited[name]), TRVSavedText::stays);
        edited[name] += "old " + name.toUtf8();
    }
    // Selects the middle tab, neither the first nor the last to be uploaded. If publishing
    // selected each tab in turn, the check at the end would find another one.
    ASSERT_TRUE(record("tabs.select", {{"id", ToolFrame::identifierText(tabs["b.html"])}}).ok());

    const ToolAnswer a = record("tabs.publishAll");
    EXPECT_EQ(a.object(), QJsonObject({{"started", true}, {"pending", 3}})) << a;
    // No upload has ended yet: every tab still has unsaved changes.
    for (const OpenFile &tab : state->tabs().openFiles()) EXPECT_TRUE(tab.isModified()) << tab.name.toStdString();

    // Three uploads of about 1.5 s take some 4.5 s one after the other, so 60 s leaves ample room.
    ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage() == QString("Published 3 files"); }, 60000))
        << state->status().errorMessage().value_or(QString()).toStdString();
    for (const OpenFile &tab : state->tabs().openFiles()) EXPECT_FALSE(tab.isModified()) << tab.name.toStdString();
    for (const QString &name : names) EXPECT_EQ(readFile(work + "/" + name), edited[name]) << name.toStdString();
    EXPECT_EQ(state->tabs().selectedFileID(), tabs["b.html"]);
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores, and they must differ within one list.
const ToolServer kToolServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", "ftp"},
    {"vsftpd_TLS", "CORVALLO_TEST_VSFTPD_TLS_PORT", "ftps"},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", "sftp"},
};

// Used for both lists below, so a failure names the server and not just an index.
std::string toolServerName(const ::testing::TestParamInfo<ToolServer> &info) { return info.param.name; }

// Runs each ServerToolsTest test once per server, three times in all.
INSTANTIATE_TEST_SUITE_P(Servers, ServerToolsTest, ::testing::ValuesIn(kToolServers), toolServerName);
// A separate list, since TEST_P ties a test to the suite it names: the slow server runs only the
// SlowServerToolsTest test and not the ones of its base class.
INSTANTIATE_TEST_SUITE_P(Servers, SlowServerToolsTest,
                         ::testing::Values(ToolServer{"vsftpd_slow", "CORVALLO_TEST_VSFTPD_SLOW_PORT", "ftp"}),
                         toolServerName);

} // namespace
