// A question the window asks runs no event loop of its own: automation calls
// that arrive while it is open are served, and its answer is applied to the
// window as it is when the answer comes.
#include "http_exchange.h"
#include "support/tab_records.h"
#include "loopback_server.h"
#include "publishing/publisher.h"
#include "state/outside_changes.h"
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
    // index.html opened in a tab and edited ("mine " in front of its text),
    // with no question asked yet.
    QUuid openEditedIndex() {
        const QString path = project + "/index.html";
        writeFile(path, "<h1>site</h1>");
        closeAllTabs(state->tabs());
        openTab(*state, path);
        const QUuid id = state->tabs().selectedFileID().value();
        state->tabs().document(id)->edit(0, 0, "mine ", TRVSavedText::stays);
        questions.asked.clear();
        questions.gate = {};
        return id;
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
        const QUuid id = openEditedIndex();
        questions.answer = c.answer;

        writeFile(path, "<h1>theirs</h1>");
        state->outsideChanges().handle({path});
        ASSERT_EQ(questions.asked.size(), 1) << "the question is open";
        EXPECT_TRUE(state->outsideChanges().isResolvingConflict());

        // An agent writes the file while the question is open: it is served at once.
        const HttpExchange written =
            call(R"({"tool":"files.write","arguments":{"path":"index.html","text":"<h1>agent</h1>"}})");
        EXPECT_EQ(written.status, 200) << written.body.toStdString();
        EXPECT_EQ(readFile(path), "<h1>agent</h1>");
        EXPECT_EQ(state->tabs().documents().first()->text(), "<h1>agent</h1>");
        const HttpExchange listed = call(R"({"tool":"tabs.list","arguments":{}})");
        EXPECT_EQ(listed.status, 200) << listed.body.toStdString();

        questions.gate.release();
        ASSERT_TRUE(waitUntil([&] { return !state->outsideChanges().isResolvingConflict(); }));
        const TRVNewTab tab = withText(state->tabs(), state->tabs().openFiles().first());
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

// However often the file changes and whatever asks again, a tab has one
// question open; its answer takes in the disk as it is then, and what changed
// meanwhile in other tabs is looked at once it is answered.
TEST_F(OpenQuestionTest, aFileRewrittenWhileItsQuestionIsOpenGetsNoSecondQuestion) {
    const QString path = project + "/index.html";
    const QString other = project + "/other.html";
    writeFile(path, "<h1>site</h1>");
    writeFile(other, "<p>other</p>");
    openTab(*state, other);
    const QUuid otherID = state->tabs().selectedFileID().value();
    openTab(*state, path);
    const QUuid id = state->tabs().selectedFileID().value();
    state->tabs().document(id)->edit(0, 0, "mine ", TRVSavedText::stays);
    questions.answer = 0;

    for (int round = 1; round <= 5; ++round) {
        writeFile(path, QStringLiteral("<h1>theirs %1</h1>").arg(round).toUtf8());
        state->outsideChanges().handle({path});
    }
    writeFile(other, "<p>other, changed</p>");
    state->outsideChanges().handle({other});
    runTask(state->publisher().saveTab(id));
    ASSERT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(state->outsideChanges().keepOrReloadQuestion(id), QStringLiteral("\"index.html\" was modified by another app"));
    EXPECT_EQ(readFile(path), "<h1>theirs 5</h1>") << "the save waited for the answer instead of writing";
    EXPECT_EQ(state->tabs().document(otherID)->text(), "<p>other</p>")
        << "the other tab waits for the answer";

    // An agent's save fails at once, naming the question.
    const HttpExchange saved = call(R"({"tool":"tabs.save","arguments":{}})");
    EXPECT_EQ(saved.status, 200) << saved.body.toStdString();
    EXPECT_EQ(saved.errorMessage(),
              "index.html wasn't saved: the window is asking \u201c\"index.html\" was modified by another app\u201d, and "
              "only the user can answer that. Try again once it is answered.");
    EXPECT_EQ(questions.asked.size(), 1);

    writeFile(path, "<h1>theirs, last</h1>");
    questions.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !state->outsideChanges().isResolvingConflict(); }));
    const TRVNewTab tab = withText(state->tabs(), state->tabs().openFiles().at(*state->tabs().tabIndex(id)));
    EXPECT_EQ(tab.text, "mine <h1>site</h1>") << "the edit is kept";
    EXPECT_EQ(tab.savedText, "<h1>theirs, last</h1>") << "against the disk as it was at the answer";
    ASSERT_TRUE(waitUntil([&] {
        return state->tabs().document(otherID)->text() == "<p>other, changed</p>";
    })) << "the change to the other tab is taken once the question is answered";
    EXPECT_EQ(questions.asked.size(), 1);
    EXPECT_EQ(state->outsideChanges().keepOrReloadQuestion(id), std::nullopt);
}

// A question whose tab closed or whose file went away is closed unanswered,
// and an answer that comes later changes nothing.
TEST_F(OpenQuestionTest, aQuestionWhoseTabOrFileWentIsClosedUnanswered) {
    struct Case {
        const char *what;
        std::function<void(const QUuid &, const QString &)> goAway;
        bool tabStays;
    };
    const Case cases[] = {
        {"the tab closed", [this](const QUuid &id, const QString &) { state->tabs().closeFile(id); }, false},
        {"the file was deleted",
         [this](const QUuid &, const QString &path) {
             QFile::remove(path);
             state->outsideChanges().handle({path});
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = project + "/index.html";
        const QUuid id = openEditedIndex();
        questions.answer = 1; // "Reload and Discard Mine", once it comes

        writeFile(path, "<h1>theirs</h1>");
        state->outsideChanges().handle({path});
        ASSERT_EQ(questions.asked.size(), 1);
        ASSERT_TRUE(questions.asked.first().dismissal);
        EXPECT_FALSE(questions.asked.first().dismissal->isDismissed());

        c.goAway(id, path);
        EXPECT_TRUE(questions.asked.first().dismissal->isDismissed()) << "the window closes it";
        EXPECT_FALSE(state->outsideChanges().isResolvingConflict());
        EXPECT_EQ(state->outsideChanges().keepOrReloadQuestion(id), std::nullopt);

        questions.gate.release();
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(state->tabs().tabIndex(id).has_value(), c.tabStays);
        if (c.tabStays) {
            const TRVNewTab tab = withText(state->tabs(), state->tabs().openFiles().first());
            EXPECT_EQ(tab.text, "mine <h1>site</h1>") << "the late answer discards nothing";
            EXPECT_TRUE(tab.isModified());
        }
    }
}

// A save by an agent that would need the keep-or-reload answer (the file
// changed on disk since the tab read it) fails at once and puts the question
// to the user; nothing is written.
TEST_F(OpenQuestionTest, anAgentsSaveThatNeedsAnAnswerFailsAtOnceAndAsksTheUser) {
    const QString path = project + "/index.html";
    openEditedIndex();
    writeFile(path, "<h1>theirs, not yet seen</h1>");

    const HttpExchange saved = call(R"({"tool":"tabs.save","arguments":{}})");
    EXPECT_EQ(saved.status, 200) << saved.body.toStdString();
    EXPECT_TRUE(saved.errorMessage().startsWith(
        "index.html wasn't saved: the window is asking \u201c\"index.html\" was modified by another app\u201d"))
        << saved.errorMessage().toStdString();
    EXPECT_EQ(readFile(path), "<h1>theirs, not yet seen</h1>");
    ASSERT_EQ(questions.asked.size(), 1) << "the user is asked";
    EXPECT_TRUE(state->outsideChanges().isResolvingConflict());
    questions.answer = 0;
    questions.gate.release();
    ASSERT_TRUE(waitUntil([&] { return !state->outsideChanges().isResolvingConflict(); }));
    const HttpExchange again = call(R"({"tool":"tabs.save","arguments":{}})");
    EXPECT_EQ(again.status, 200) << again.body.toStdString();
    EXPECT_TRUE(again.json().value("ok").toBool()) << again.body.toStdString();
    EXPECT_EQ(readFile(path), "mine <h1>site</h1>");
}

} // namespace
