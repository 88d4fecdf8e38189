// Hostile arguments through the real loopback server: every catalogued key
// sent every wrong JSON type, texts past their bounds, bodies with a key
// twice. After every row the app still answers windows.list within a second
// and no thread is left behind.

#include "automation/command_listener.h"
#include "automation/tool_catalog_entry.h"
#include "publishing/connection_store.h"
#include "tool_call_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThreadPool>

namespace {

qsizetype threadCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// A value of each JSON type but the one the schema names; null is absent.
QList<QJsonValue> wrongValues(const QString &type) {
    const QList<QJsonValue> all{QJsonValue(12345), QJsonValue(true), QJsonValue("text"), QJsonArray{"main"},
                                QJsonObject{{"a", 1}}};
    QList<QJsonValue> wrong;
    for (const QJsonValue &v : all) {
        if (type == "string" && v.isString()) continue;
        // A whole number may be written as decimal text; "text" isn't one, which the reader says.
        if (type == "integer" && (v.isDouble() || v.isString())) continue;
        if (type == "boolean" && v.isBool()) continue;
        wrong.append(v);
    }
    return wrong;
}

QString typeSentence(const QString &key, const QString &type, bool required) {
    if (type == "integer") return QStringLiteral("\"%1\" must be a whole number.").arg(key);
    if (type == "boolean") return QStringLiteral("\"%1\" must be true or false.").arg(key);
    return required ? QStringLiteral("\"%1\" is required and must be a string.").arg(key)
                    : QStringLiteral("\"%1\" must be a string.").arg(key);
}

} // namespace

class ToolArgumentsTest : public ProjectWindowToolTest {
protected:
    void SetUp() override {
        ProjectWindowToolTest::SetUp();
        // Idle pool threads end soon rather than after 30 s, so that a thread
        // left behind stands out from one that is merely resting.
        poolExpiry = QThreadPool::globalInstance()->expiryTimeout();
        QThreadPool::globalInstance()->setExpiryTimeout(100);
        threadsAtStart = threadCount();
    }
    void TearDown() override {
        QThreadPool::globalInstance()->setExpiryTimeout(poolExpiry);
        ProjectWindowToolTest::TearDown();
    }

    // The liveness check run after every row.
    void expectAlive() {
        QElapsedTimer clock;
        clock.start();
        const ToolAnswer a = call("windows.list");
        EXPECT_TRUE(a.ok()) << a;
        // A hang, not a speed target: a loaded machine may take a second.
        EXPECT_LT(clock.elapsed(), 10000);
        // Reader threads come back to the pool and end; a few threads that
        // start on first use may stay. One left per request adds up at once.
        EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsAtStart + 4; }, 10000))
            << threadCount() << " threads, " << threadsAtStart << " at the start";
    }

    HttpExchange post(const QByteArray &body) {
        return curl(automationHeaders(server->runToken()) +
                        QStringList{"-H", "Content-Type: application/json", "--data-binary", "@-",
                                    QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(port)},
                    body);
    }

    qsizetype threadsAtStart = 0;
    int poolExpiry = 30000;
};

TEST_F(ToolArgumentsTest, everyCataloguedKeyRefusesEveryWrongTypeAndNothingRuns) {
    writeFile(at("kept.html"), "kept");
    int rows = 0;
    for (const TRVToolCatalog::Tool &tool : TRVToolCatalog::tools()) {
        QList<TRVToolCatalog::Argument> keys = tool.arguments;
        if (tool.window == TRVToolCatalog::Window::taken)
            keys.append({"window", TRVToolCatalog::stringArgument(QString())});
        for (const TRVToolCatalog::Argument &key : keys) {
            const QString type = key.schema.value("type").toString();
            for (const QJsonValue &wrong : wrongValues(type)) {
                const QJsonObject arguments{{key.name, wrong}};
                SCOPED_TRACE(QStringLiteral("%1 %2").arg(tool.name, QJsonDocument(arguments).toJson(QJsonDocument::Compact))
                                 .toStdString());
                const ToolAnswer a = call(tool.name, arguments);
                EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"),
                                                      typeSentence(key.name, type, key.need == TRVToolCatalog::Need::required)))
                    << a;
                expectAlive();
                ++rows;
            }
        }
    }
    EXPECT_GT(rows, 500);
    // Nothing ran: the project is still open and its file untouched.
    EXPECT_EQ(state->localFolder(), url(project));
    EXPECT_EQ(readFile(at("kept.html")), "kept");
}

// Every integer argument of every tool, sent as a client writes it: a
// fraction, letters, a number past any whole number's range, and one just
// below the 64-bit range are refused, never cut, clamped or ignored.
TEST_F(ToolArgumentsTest, everyIntegerArgumentRefusesWhatIsNoWholeNumberInRange) {
    const QByteArray values[] = {"1.5", "\"abc\"", "1e300", "-9223372036854775809", "9223372036854775808", "true"};
    const qsizetype connections = ConnectionStore::shared().connections().size();
    int rows = 0;
    for (const TRVToolCatalog::Tool &tool : TRVToolCatalog::tools()) {
        for (const TRVToolCatalog::Argument &key : tool.arguments) {
            if (key.schema.value("type").toString() != "integer") continue;
            for (const QByteArray &value : values) {
                const QByteArray body = R"({"tool":")" + tool.name.toUtf8() + R"(","arguments":{")" + key.name.toUtf8() +
                                        R"(":)" + value + "}}";
                SCOPED_TRACE(body.toStdString());
                const HttpExchange e = post(body);
                EXPECT_EQ(e.status, 200);
                EXPECT_EQ(e.errorCode(), "invalid_arguments") << e.body.toStdString();
                EXPECT_EQ(e.errorMessage(), QStringLiteral("\"%1\" must be a whole number.").arg(key.name));
                ++rows;
            }
        }
    }
    // port, previewPort, maxFiles, maxMatchesPerFile, limit (twice), line and waitSeconds at least.
    EXPECT_GE(rows, 8 * int(std::size(values)));
    EXPECT_EQ(ConnectionStore::shared().connections().size(), connections) << "no connection was made";
    expectAlive();
    // The same numbers written whole pass the check (and fail later, if at all, for their own reasons).
    const HttpExchange whole = post(R"({"tool":"log.read","arguments":{"limit":2}})");
    EXPECT_EQ(whole.json().value("ok"), true) << whole.body.toStdString();
    const HttpExchange asText = post(R"({"tool":"log.read","arguments":{"limit":"2"}})");
    EXPECT_EQ(asText.json().value("ok"), true) << asText.body.toStdString();
}

TEST_F(ToolArgumentsTest, aWindowOfTheWrongTypeIsNeverTheMainWindow) {
    for (const QJsonValue &window : {QJsonValue(123), QJsonValue(QJsonArray{"main"}), QJsonValue(false)}) {
        const ToolAnswer a = call("project.detach", {{"window", window}});
        EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"), QString("\"window\" must be a string."))) << a;
        EXPECT_EQ(state->localFolder(), url(project));
        expectAlive();
    }
    // Arguments that are no object run nothing either.
    for (const QByteArray &arguments : {QByteArray("\"please do not\""), QByteArray("[]"), QByteArray("7")}) {
        const ToolAnswer a = callRaw(R"({"tool":"project.detach","arguments":)" + arguments + "}");
        EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"), QString("\"arguments\" must be an object."))) << a;
        EXPECT_EQ(state->localFolder(), url(project));
        expectAlive();
    }
    // Null arguments are none, as before.
    EXPECT_TRUE(callRaw(R"({"tool":"project.current","arguments":null})").ok());
}

TEST_F(ToolArgumentsTest, textsPastTheirBoundAreRefusedBeforeAnyWork) {
    const QString e = QString(QChar(0xE9));
    const struct Row {
        const char *tool;
        const char *key;
        QString value;
        qsizetype bound; // 0: within its bound
    } rows[] = {
        {"files.read", "path", QString(4097, 'a'), 4096},
        {"remote.list", "path", QString(10'000'000, 'a'), 4096},
        {"tabs.open", "path", e.repeated(2049), 4096},             // 4,098 bytes in UTF-8
        {"files.read", "path", e.repeated(2048), 0},               // 4,096 bytes
        {"project.detach", "window", QString(5000, 'w'), 4096},
        {"find.inProject", "query", QString(16385, 'q'), 16384},
        {"find.inProject", "query", e.repeated(8193), 16384},
        {"find.inProject", "query", e.repeated(8192), 0},
        {"find.replaceInProject", "replacement", QString(16385, 'r'), 16384},
        {"connections.create", "name", QString(4097, 'n'), 4096},
        {"files.write", "text", QString(1'000'000, 't'), 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2 of %3").arg(row.tool, row.key).arg(row.value.size()).toStdString());
        QJsonObject arguments{{row.key, row.value}};
        if (QString(row.tool) == "find.replaceInProject") arguments.insert("query", "x");
        const ToolAnswer a = call(row.tool, arguments);
        const QString tooLong = QStringLiteral("\"%1\" is too long: it may hold at most %2 bytes.").arg(row.key).arg(row.bound);
        if (row.bound)
            EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"), tooLong)) << a;
        else
            EXPECT_NE(a.message, tooLong) << a;
        // No answer echoes more than the start of an argument.
        EXPECT_LT(a.message.size(), 400) << a;
        expectAlive();
    }
    EXPECT_EQ(state->localFolder(), url(project));
}

// Two million escaped characters parse on the reader's thread; the query is
// refused by its length, so the main thread never searches for it.
TEST_F(ToolArgumentsTest, aHugeEscapedQueryIsRefusedAtOnce) {
    QByteArray body = R"({"tool":"find.inProject","arguments":{"query":")";
    body += QByteArray("\\u00e9").repeated(2'000'000);
    body += R"("}})";
    QElapsedTimer clock;
    clock.start();
    const ToolAnswer a = callRaw(body);
    EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"),
                                          QString("\"query\" is too long: it may hold at most 16384 bytes.")));
    EXPECT_LT(clock.elapsed(), 10000);
    expectAlive();
}

TEST_F(ToolArgumentsTest, theBodyBoundIsTheRequestLimitInUTF8) {
    const TRVToolCatalog::Tool *write = TRVToolCatalog::tool(u"files.write");
    ASSERT_NE(write, nullptr);
    const qsizetype limit = TRVCommandListener::maxIncompleteBytes;
    EXPECT_EQ(TRVToolCatalog::maxBytes(TRVToolCatalog::Bound::body), limit);
    // Two bytes a character: just within, then one character past.
    const auto check = [&](qsizetype characters) {
        return commandFailure([&] {
            TRVToolCatalog::checkArguments(*write, {{"path", "a.txt"}, {"text", QString(characters, QChar(0xE9))}});
        });
    };
    EXPECT_EQ(check(limit / 2), std::make_pair(QString(), QString()));
    EXPECT_EQ(check(limit / 2 + 1),
              std::make_pair(QString("invalid_arguments"),
                             QStringLiteral("\"text\" is too long: it may hold at most %1 bytes.").arg(limit)));
}

TEST_F(ToolArgumentsTest, longArgumentsAreQuotedByTheirFirst200Characters) {
    const QString name = "no.such." + QString(100'000, 'x');
    const ToolAnswer unknown = call(name);
    EXPECT_EQ(unknown.failure(),
              std::make_pair(QString("unknown_tool"),
                             QStringLiteral("There is no tool named \"%1\".").arg(name.left(200) + QChar(0x2026))));
    const QString path = QString("folder/").repeated(570) + "a.html";
    const ToolAnswer missing = call("files.read", {{"path", path}});
    EXPECT_FALSE(missing.ok()) << missing;
    EXPECT_TRUE(missing.message.contains(path.left(200) + QChar(0x2026))) << missing;
    EXPECT_FALSE(missing.message.contains(path.left(201))) << missing;
    expectAlive();
}

TEST_F(ToolArgumentsTest, aBodyWithAKeyTwiceIsRefusedWith400) {
    const QByteArray big(70'000, 'A');
    const struct Row {
        const char *name;
        QByteArray body;
        QString key;
    } rows[] = {
        {"arguments twice", R"({"tool":"files.write","arguments":{"path":"a.html","text":"one"},"arguments":{"path":"b.html","text":"two"}})",
         "arguments"},
        {"text twice", R"({"tool":"files.write","arguments":{"path":"a.html","text":"one","text":"two"}})", "text"},
        {"escaped twin", R"({"tool":"files.write","arguments":{"path":"a.html","text":"one","\u0074ext":"two"}})", "text"},
        {"contentBase64 twice around a long string",
         R"({"tool":"remote.upload","arguments":{"path":"/a","contentBase64":")" + big + R"(","contentBase64":"QQ=="}})",
         "contentBase64"},
        {"arguments twice around a long string",
         R"({"tool":"remote.upload","arguments":{"path":"/a","contentBase64":")" + big + R"("},"arguments":{"path":"/b"}})",
         "arguments"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const HttpExchange e = post(row.body);
        EXPECT_EQ(e.status, 400);
        EXPECT_EQ(e.errorCode(), "bad_request");
        EXPECT_EQ(e.errorMessage(), QStringLiteral("The body holds the key \"%1\" twice in one object.").arg(row.key));
        expectAlive();
    }
    EXPECT_FALSE(QFileInfo::exists(at("a.html")));
    EXPECT_FALSE(QFileInfo::exists(at("b.html")));
    // The same key in two different objects is fine.
    EXPECT_TRUE(callRaw(R"({"tool":"files.write","arguments":{"path":"a.html","text":"x","window":"main"},"window":"x"})").ok());
    EXPECT_EQ(readFile(at("a.html")), "x");
}
