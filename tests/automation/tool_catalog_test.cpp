// The tool catalogue as GET /mcp/tools serves it.

#include "automation/command_server.h"
#include "automation/tool_catalog_entry.h"
#include "http_exchange.h"
#include "loopback_server.h"
#include "platform/preferences.h"
#include "search/nu_checker.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// The member at a slash-separated path of object keys.
QJsonValue at(const QJsonValue &value, const QString &path) {
    // A step through a missing key or a value that is no object yields an undefined value, so a
    // wrong path fails the caller's comparison instead of crashing. "inputSchema/properties/scope"
    // takes three steps down.
    QJsonValue v = value;
    for (const QString &key : path.split(u'/')) v = v.toObject().value(key);
    return v;
}

// Compared whole with the schema of each "window" argument, so a change to the served wording must
// be made here too.
const QString kWindowDescription = QStringLiteral("Window to act on, from windows.list. Defaults to the main window.");

class ToolCatalogTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Reset before the test as well as after it, so that neither an earlier test nor this one
        // passes on shared state.
        resetSharedStores();
        startServer();
    }
    void TearDown() override {
        server.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    void startServer() {
        // The old server goes first, because a test may call this again halfway through to get a
        // fresh start. The port is overwritten then, and later requests read the new port and
        // token.
        server.reset();
        server = startLoopbackServer(port);
        ASSERT_NE(port, 0);
        ASSERT_EQ(server->activePort(), port) << server->lastError().value_or(QString()).toStdString();
    }
    // The body of GET /mcp/tools, as a client receives it.
    QByteArray listing() const {
        const HttpExchange e = curl(automationHeaders(server->runToken()) + QStringList{QStringLiteral("http://127.0.0.1:%1/mcp/tools").arg(port)});
        // Not an ASSERT, which can't be used in a function that returns a value; after a wrong
        // status the caller still gets the body.
        EXPECT_EQ(e.status, 200);
        return e.body;
    }
    // A body that doesn't parse gives an empty array here, not an error.
    QJsonArray tools() const { return QJsonDocument::fromJson(listing()).object().value("tools").toArray(); }
    static QJsonObject byName(const QJsonArray &tools, const QString &name) {
        for (const QJsonValue &tool : tools)
            if (at(tool, "name").toString() == name) return tool.toObject();
        // Records the failure and returns an empty object, so the caller goes on and its own
        // lookups find nothing.
        ADD_FAILURE() << "no tool " << name.toStdString();
        return {};
    }
    static QStringList names(const QJsonArray &tools) {
        QStringList list;
        for (const QJsonValue &tool : tools) list.append(at(tool, "name").toString());
        return list;
    }

    quint16 port = 0;
    std::unique_ptr<TRVCommandServer> server;
};

TEST_F(ToolCatalogTest, theListingEqualsTheReferenceCatalogue) {
    QFile file(testFixturesDir() + "/automation/tool-catalog.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument reference = QJsonDocument::fromJson(file.readAll(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray served = tools();
    // Both sizes are fatal checks because the loop below indexes the two arrays with the same i.
    // The 88 entries are the 57 core ones and 31 from the other groups.
    ASSERT_EQ(served.size(), 88);
    ASSERT_EQ(reference.array().size(), 88);
    // Entry by entry first, so a difference names its tool.
    for (qsizetype i = 0; i < served.size(); ++i)
        EXPECT_EQ(served[i], reference.array()[i])
            << i + 1 << ": " << at(served[i], "name").toString().toStdString() << " / "
            << at(reference.array()[i], "name").toString().toStdString();
    // Entries must match in order, but the order of keys inside an object and the white space of
    // the reference file don't count, since parsed values are compared.
    EXPECT_EQ(served, reference.array());
    // Served again, byte for byte the same.
    EXPECT_EQ(listing(), listing());
}

// Walks each served tool from its outer keys down to the single enum value. Sets of allowed keys
// are used so that a new schema keyword fails here until it is added on purpose.
TEST_F(ToolCatalogTest, everySchemaUsesOnlyTheAllowedKeywordsAndForms) {
    const QSet<QString> entryKeys{"name", "description", "inputSchema"};
    const QSet<QString> argumentKeys{"type", "description", "enum"};
    const QSet<QString> argumentTypes{"string", "integer", "boolean"};
    QSet<QString> seen;
    for (const QJsonValue &value : tools()) {
        const QJsonObject tool = value.toObject();
        const QString name = tool["name"].toString();
        SCOPED_TRACE(name.toStdString());
        const QStringList keys = tool.keys();
        // Equality, not containment: a missing key fails just as an extra one does.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()), entryKeys);
        EXPECT_FALSE(seen.contains(name));
        seen.insert(name);
        // Digits are allowed only after the dot and not as the first character there, so
        // "editor.validateW3C" passes.
        EXPECT_TRUE(QRegularExpression("^[a-z][A-Za-z]*\\.[a-z][A-Za-z0-9]*$").match(name).hasMatch());
        EXPECT_FALSE(tool["description"].toString().trimmed().isEmpty());

        const QJsonObject schema = tool["inputSchema"].toObject();
        EXPECT_EQ(schema["type"], QJsonValue("object"));
        ASSERT_TRUE(schema["properties"].isObject());
        for (const QString &key : schema.keys())
            EXPECT_TRUE(key == "type" || key == "properties" || key == "required") << key.toStdString();
        const QJsonObject properties = schema["properties"].toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            const QJsonObject argument = it.value().toObject();
            for (const QString &key : argument.keys())
                EXPECT_TRUE(argumentKeys.contains(key)) << it.key().toStdString() << ": " << key.toStdString();
            EXPECT_TRUE(argumentTypes.contains(argument["type"].toString())) << it.key().toStdString();
            EXPECT_FALSE(argument["description"].toString().trimmed().isEmpty()) << it.key().toStdString();
            if (argument.contains("enum")) {
                EXPECT_EQ(argument["type"], QJsonValue("string"));
                const QJsonArray values = argument["enum"].toArray();
                EXPECT_FALSE(values.isEmpty());
                QSet<QString> distinct;
                for (const QJsonValue &v : values) {
                    EXPECT_TRUE(v.isString());
                    distinct.insert(v.toString());
                }
                // The set drops repeats, so "a", "b", "a" would give 2 against 3 and fail.
                EXPECT_EQ(distinct.size(), values.size()) << it.key().toStdString();
            }
        }
        if (properties.contains("window")) {
            EXPECT_EQ(properties["window"].toObject(),
                      (QJsonObject{{"type", "string"}, {"description", kWindowDescription}}));
        }
        if (schema.contains("required")) {
            const QJsonArray required = schema["required"].toArray();
            // A tool without required arguments must leave the keyword out instead of serving an
            // empty list.
            EXPECT_FALSE(required.isEmpty());
            for (const QJsonValue &v : required) {
                // A required name that isn't among the properties would demand an argument the
                // schema never describes.
                EXPECT_TRUE(properties.contains(v.toString())) << v.toString().toStdString();
                // The window has a default, the main window, so it must stay optional.
                EXPECT_NE(v.toString(), "window");
            }
        }
    }
}

TEST_F(ToolCatalogTest, theCoreEntriesHoldTheirCounts) {
    const QJsonArray core = TRVToolCatalog::entries(TRVToolCatalog::Group::core);
    ASSERT_EQ(core.size(), 57);
    QMap<QString, int> types;
    int withRequired = 0, withWindow = 0;
    QStringList enums;
    for (const QJsonValue &tool : core) {
        const QJsonObject schema = tool["inputSchema"].toObject();
        const QJsonObject properties = schema["properties"].toObject();
        for (auto it = properties.begin(); it != properties.end(); ++it) {
            // A type seen for the first time starts at 0 and is counted, so an unexpected or
            // missing type adds an entry of its own and breaks the map comparison below.
            ++types[at(it.value(), "type").toString()];
            if (it.value().toObject().contains("enum")) enums.append(tool["name"].toString() + " " + it.key());
        }
        // The bool adds 1 or 0.
        withRequired += schema.contains("required");
        withWindow += properties.contains("window");
    }
    // Together 133 arguments over the 57 core tools. Adding, removing or retyping one argument
    // means changing these numbers along with the reference catalogue.
    EXPECT_EQ(types, (QMap<QString, int>{{"string", 113}, {"integer", 6}, {"boolean", 14}}));
    EXPECT_EQ(withRequired, 33);
    EXPECT_EQ(withWindow, 45);
    // Listed in catalogue order, so moving one of these tools past another fails here too.
    EXPECT_EQ(enums, QStringList({"connections.create protocol", "connections.update protocol", "find.inProject scope"}));

    const QJsonObject find = at(byName(core, "find.inProject"), "inputSchema/properties/scope").toObject();
    EXPECT_EQ(find["enum"], QJsonArray({"currentProject", "allProjects"}));
    EXPECT_EQ(at(byName(core, "connections.create"), "inputSchema/required"), QJsonArray({"name", "host", "username"}));
    // Tools without arguments still serve an empty "properties" object, and no "required".
    for (const char *name : {"windows.list", "connections.list", "project.list"})
        EXPECT_EQ(byName(core, name)["inputSchema"].toObject(),
                  (QJsonObject{{"type", "object"}, {"properties", QJsonObject{}}}))
            << name;
}

TEST_F(ToolCatalogTest, theGroupsFollowTheCoreEntriesInTheirOrder) {
    const QJsonArray all = tools();
    using TRVToolCatalog::Group;
    QList<QJsonArray> groups;
    // This order is the order of serving; the joined list below is compared with the listing
    // position by position.
    for (Group group : {Group::editor, Group::find, Group::snippets, Group::assistant, Group::view, Group::remote,
                        Group::account})
        groups.append(TRVToolCatalog::entries(group));
    QList<qsizetype> sizes;
    QJsonArray joined = TRVToolCatalog::entries(TRVToolCatalog::Group::core);
    for (const QJsonArray &group : groups) {
        sizes.append(group.size());
        for (const QJsonValue &entry : group) joined.append(entry);
    }
    // These add up to 31, which with the 57 core entries makes the 88 served.
    EXPECT_EQ(sizes, QList<qsizetype>({8, 2, 3, 4, 6, 5, 3}));
    EXPECT_EQ(all, joined);
    const QStringList listed = names(all);
    EXPECT_EQ(listed.first(), "windows.list");
    // Index 56 is the last of the 57 core entries and 57 the first of the editor group, so these
    // two lines pin the seam between them.
    EXPECT_EQ(listed[56], "log.read");
    EXPECT_EQ(listed[57], "editor.undo");
    EXPECT_EQ(listed.last(), "account.openSettings");
}

// The server's table knows exactly the listed names: every one reaches a handler.
TEST_F(ToolCatalogTest, everyListedNameReachesAHandler) {
    const QStringList listed = names(tools());
    // The names helper in the catalogue must agree with what is served, in the same order.
    EXPECT_EQ(listed.mid(0, 57), TRVToolCatalog::names(TRVToolCatalog::Group::core));
    EXPECT_EQ(listed.size(), 57 + 31);

    // Calls go out with empty arguments. A tool may refuse them with another error, such as one
    // for a missing argument, and still pass; only "unknown_tool" shows that a listed name has no
    // handler.
    for (const QString &name : listed) {
        const HttpExchange e =
            curl(automationHeaders(server->runToken()) + QStringList{"-H", "Content-Type: application/json", "--data-binary",
                  QJsonDocument(QJsonObject{{"tool", name}, {"arguments", QJsonObject{}}}).toJson(QJsonDocument::Compact),
                  QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(port)});
        // Tool errors also arrive with status 200, so another status means that the request itself
        // was turned away.
        ASSERT_EQ(e.status, 200) << name.toStdString();
        EXPECT_NE(e.errorCode(), "unknown_tool") << name.toStdString();
    }
}

// Compares raw bytes, not parsed JSON, so that a change in key order or spacing between two
// answers shows as well.
TEST_F(ToolCatalogTest, listingsAreByteIdenticalAcrossCallsAndStarts) {
    const QByteArray first = listing();
    EXPECT_EQ(listing(), first);
    // A new server in the same process, so the text may not depend on the port, the token or
    // anything else that belongs to one start.
    startServer();
    EXPECT_EQ(listing(), first);
    // Keeps the equalities above from passing on bodies that are equally empty or cut short.
    EXPECT_GT(first.size(), 10000);
}

// The texts that name the platform, and the example address.
TEST_F(ToolCatalogTest, textsNameThisPlatform) {
    const QJsonArray all = tools();
    // Each text is a fragment that must occur in the description, not the whole of it. Some end in
    // a space, which requires the description to go on after that sentence or phrase.
    const struct Case {
        const char *tool;
        const char *argument; // empty: the tool's own description
        const char *text;
    } cases[] = {
        {"connections.create", "password", "Password, stored in the system keyring and never returned."},
        {"connections.setPassword", "", "password in the system keyring. "},
        {"prefs.setAIKey", "", "API key in the system keyring. "},
        {"prefs.clearAIKey", "", "API key from the system keyring."},
        {"editor.validate", "", "It runs on this computer, "},
        {"project.attach", "", "the app has access to a folder only when the user picks it there"},
        {"prefs.set", "previewBrowser", "Desktop file ID of the browser"},
        {"account.status", "", "The Lumora account on this computer, "},
        {"site.set", "baseURL", "Public address of the site, such as \"https://www.example.com\". "},
    };
    for (const Case &c : cases) {
        const QJsonObject tool = byName(all, c.tool);
        // The first character of an empty argument is the terminating zero, which selects the
        // tool's own description. With "previewBrowser" the path becomes
        // "inputSchema/properties/previewBrowser/description".
        const QString text = *c.argument ? at(tool, QStringLiteral("inputSchema/properties/%1/description").arg(c.argument)).toString()
                                         : tool["description"].toString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.text))) << c.tool << " " << c.argument << ": " << text.toStdString();
    }
    // Searches the listing as one text, so the words are caught in tools that have no row in the
    // table above. The match is case-sensitive.
    const QString whole = QString::fromUtf8(listing());
    for (const char *word : {"macOS", "Keychain", "Mac,", "Mac.", "Bundle identifier"})
        EXPECT_FALSE(whole.contains(QLatin1String(word))) << word;
    // The host in the description is taken from the checker's own constant, so the text must
    // follow when the checker changes its host.
    EXPECT_TRUE(byName(all, "editor.validateW3C")["description"].toString().contains(
        QStringLiteral("(%1).").arg(TRVNuChecker::host)));
    EXPECT_EQ(TRVNuChecker::endpoint().toString(), QStringLiteral("https://validator.w3.org/nu/?out=json"));
}

TEST_F(ToolCatalogTest, snippetToolsOfferTheCategoryNames) {
    const QStringList categories{"HTML", "Form", "CSS", "jQuery Mobile", "PHP", "Markdown", "Heading", "Snippets"};
    // Order counts here and in the served enums below, so a new or moved category must be changed
    // in this list as well.
    EXPECT_EQ(TRVToolCatalog::snippetCategoryNames(), categories);
    const QJsonArray all = tools();
    for (const char *name : {"snippets.list", "editor.insertSnippet"})
        EXPECT_EQ(at(byName(all, name), "inputSchema/properties/category/enum"),
                  QJsonArray::fromStringList(categories))
            << name;
}

// Needs no server or fixture, as the schema is built by a plain function. The values are
// deliberately unsorted: "b", "a", "c" would come back as "a", "b", "c" if the function sorted
// them.
TEST(StringEnumSchema, hasExactlyTypeDescriptionAndValuesInOrder) {
    EXPECT_EQ(TRVToolCatalog::stringEnumSchema("Pick one.", {"b", "a", "c"}),
              (QJsonObject{{"type", "string"}, {"description", "Pick one."}, {"enum", QJsonArray({"b", "a", "c"})}}));
}

} // namespace
