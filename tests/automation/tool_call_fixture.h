/*
 * Drives tool calls end to end: a JSON body goes through curl to a server on the loopback port,
 * and the HTTP answer is folded into a ToolAnswer that tests compare and print. The base fixture
 * owns the server and its port; the derived one adds a window state with an open project and hands
 * it to that server. Set-up runs base first, so the server exists before the state is registered
 * with it, and tear-down drops the state before the server.
 */
#pragma once

// Tool calls through the automation server in this process, sent by curl
// over 127.0.0.1, against window models over real folders on disk.

#include "automation/command_server.h"
#include "http_exchange.h"
#include "loopback_server.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/project_fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

inline void PrintTo(const QJsonObject &o, std::ostream *os) {
    *os << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

// What one call answered: its result, or its error's code and message.
struct ToolAnswer {
    int status = 0;
    QJsonValue result;
    QString code;
    QString message;

    // A refused tool call also comes back with status 200, for example with the code
    // "invalid_arguments", so the status alone doesn't prove success.
    bool ok() const { return status == 200 && code.isEmpty(); }
    QJsonObject object() const { return result.toObject(); }
    std::pair<QString, QString> failure() const { return {code, message}; }
};

inline std::ostream &operator<<(std::ostream &out, const ToolAnswer &a) {
    // A JSON document takes only an object or an array at its top, so the result is wrapped under
    // "r" to print plain values such as true or 3 as well.
    return out << "status " << a.status << " " << a.code.toStdString() << " " << a.message.toStdString() << " "
               << QJsonDocument(QJsonObject{{"r", a.result}}).toJson(QJsonDocument::Compact).toStdString();
}

class ToolCallTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        // Fills in port by reference; 0 afterwards means that no port was obtained.
        server = startLoopbackServer(port);
        ASSERT_NE(port, 0);
        ASSERT_EQ(server->activePort(), port) << server->lastError().value_or(QString()).toStdString();
    }
    void TearDown() override {
        server.reset();
        ProjectTest::TearDown();
    }

    ToolAnswer call(const QString &tool, const QJsonObject &arguments = {}) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"tool", tool}, {"arguments", arguments}}).toJson(QJsonDocument::Compact);
        return callRaw(body);
    }
    // A request body as given (for bytes a JSON writer won't produce).
    ToolAnswer callRaw(const QByteArray &body) {
        // "@-" makes curl read the body from standard input, so bodies of megabytes don't meet the
        // command line's length limit, and --data-binary leaves line breaks as they are.
        const HttpExchange e =
            curl(automationHeaders(server->runToken()) + QStringList{"-H", "Content-Type: application/json", "--data-binary", "@-",
                  QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(port)}, body);
        ToolAnswer answer;
        answer.status = e.status;
        const QJsonObject json = e.json();
        answer.result = json.value("result");
        answer.code = e.errorCode();
        answer.message = e.errorMessage();
        return answer;
    }

    // One call and the failure it must give.
    struct FailureCase {
        const char *tool;
        QJsonObject arguments;
        QString code;
        QString message;
    };
    // N is deduced from the table, so a test adds a row without keeping a count.
    template <size_t N>
    void expectFailures(const FailureCase (&cases)[N]) {
        for (const FailureCase &c : cases) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.tool, QJsonDocument(c.arguments).toJson(QJsonDocument::Compact)).toStdString());
            const ToolAnswer a = call(c.tool, c.arguments);
            EXPECT_EQ(a.failure(), std::make_pair(c.code, c.message)) << a;
        }
    }

    static QByteArray checksum(const QString &path) {
        return QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
    }

    quint16 port = 0;
    std::unique_ptr<TRVCommandServer> server;
};

// The main window: a window model with the project "site" open.
class ProjectWindowToolTest : public ToolCallTest {
protected:
    void SetUp() override {
        ToolCallTest::SetUp();
        state = AppState::create();
        // Passes a plain pointer; this fixture's shared pointer is what keeps the state alive
        // during the calls.
        server->setMainState(state.get());
        project = makeProject("site");
        state->lifecycle().openLocalFolder(url(project));
        ASSERT_EQ(state->localFolder(), url(project));
        // Its home page opens once the folder is listed.
        ASSERT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolder(project); }));
        runPostedWork();
    }
    void TearDown() override {
        state.reset();
        ToolCallTest::TearDown();
    }
    QString at(const QString &relative) const { return project + "/" + relative; }

    std::shared_ptr<AppState> state;
    QString project;
};
