// A question the window asks runs no event loop of its own: automation calls
// that arrive while it is open are served, and its answer is applied to the
// window as it is when the answer comes.
#include "http_exchange.h"
#include "loopback_server.h"
#include "support/manual_clock.h"
#include "workspace/open_document.h"
#include "workspace/window_services.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Holds every alert open until the test answers it.
class HeldQuestions : public WindowServices {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &) override { return std::nullopt; }
    int runAlert(const TRVAlert &) override {
        ADD_FAILURE() << "a model asked a question with a nested event loop";
        return -1;
    }
    QCoro::Task<int> askAlert(TRVAlert alert) override {
        asked.append(alert);
        co_await gate.wait();
        co_return answer;
    }
    QList<TRVAlert> asked;
    TestGate gate;
    int answer = -1;
};

class OpenQuestionTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        server = startLoopbackServer(port);
        ASSERT_EQ(server->activePort(), port) << server->lastError().value_or(QString()).toStdString();
        project = makeProject("site");
        state = AppState::create();
        state->setLocalFolder(url(project));
        state->setWindowServices(&questions);
        server->setMainState(state.get());
    }
    void TearDown() override {
        server.reset();
        state.reset();
        ProjectTest::TearDown();
    }
    HttpExchange call(const QByteArray &body) const {
        return curl(automationHeaders(server->runToken()) +
                    QStringList{"-H", "Content-Type: application/json", "--data-binary", body,
                                QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(port)});
    }

    quint16 port = 0;
    std::unique_ptr<TRVCommandServer> server;
    QString project;
    std::shared_ptr<AppState> state;
    HeldQuestions questions;
};

TEST_F(OpenQuestionTest, aCallDuringTheKeepOrReloadQuestionIsAnsweredAndTheAnswerMeetsTheWindowAsItIsThen) {
    struct Case {
        const char *title;
        int answer;
        QString text;      // the tab's text once the question is answered
        bool modified;     // and whether it counts as modified
    };
    const Case cases[] = {
        {"Keep My Changes", 0, "<h1>agent</h1>", false},
        {"Reload and Discard Mine", 1, "<h1>agent</h1>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const QString path = project + "/index.html";
        writeFile(path, "<h1>site</h1>");
        state->tabs().setOpenFiles({});
        openTab(*state, path);
        const QUuid id = state->tabs().selectedFileID().value();
        state->tabs().editTabText(id, 0, 0, "mine ");
        questions.asked.clear();
        questions.gate = {};
        questions.answer = c.answer;

        writeFile(path, "<h1>theirs</h1>");
        state->handleOutsideChanges({path});
        ASSERT_EQ(questions.asked.size(), 1) << "the question is open";
        EXPECT_TRUE(state->isResolvingConflict());

        // An agent writes the file while the question is open: it is served at once.
        const HttpExchange written =
            call(R"({"tool":"files.write","arguments":{"path":"index.html","text":"<h1>agent</h1>"}})");
        EXPECT_EQ(written.status, 200) << written.body.toStdString();
        EXPECT_EQ(readFile(path), "<h1>agent</h1>");
        EXPECT_EQ(state->tabs().openFiles().first().text, "<h1>agent</h1>");
        const HttpExchange listed = call(R"({"tool":"tabs.list","arguments":{}})");
        EXPECT_EQ(listed.status, 200) << listed.body.toStdString();

        questions.gate.release();
        ASSERT_TRUE(waitUntil([&] { return !state->isResolvingConflict(); }));
        const OpenFile tab = state->tabs().openFiles().first();
        EXPECT_EQ(tab.text, c.text);
        EXPECT_EQ(tab.isModified(), c.modified);
        EXPECT_EQ(readFile(path), "<h1>agent</h1>") << "the disk keeps the agent's write";
        // Nothing was lost on the way: undo gives back the user's edit.
        OpenDocument *document = state->tabs().document(id);
        ASSERT_TRUE(document);
        while (document->canUndo() && document->text() != "mine <h1>site</h1>") document->undo();
        EXPECT_EQ(document->text(), "mine <h1>site</h1>");
    }
}

} // namespace
