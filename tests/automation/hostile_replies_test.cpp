// Hostile assistant replies through the real app, whose engines talk to a
// local server speaking Anthropic's wire format, driven by curl over the
// automation server: paths into hidden and tool folders, control characters,
// ways out of the project and a hard link to a file outside change nothing
// they may not; a reply far past its limit is stopped with the app's memory
// bounded; and a reply of 10,000 files leaves the app answering meanwhile.

#include "running_app.h"

#include "ai/ai_streams.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <algorithm>

#include <deque>
#include <iostream>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const QString kKey = QStringLiteral("sk-ant-hostile-replies-0b1c");

// Every entry under a folder, links not followed: its kind, mode, inode and
// bytes (a link's target).
struct Entry {
    mode_t mode = 0;
    ino_t inode = 0;
    QByteArray bytes;
    bool operator==(const Entry &) const = default;
};
std::map<QString, Entry> snapshot(const QString &folder) {
    std::map<QString, Entry> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
        Entry entry{st.st_mode, st.st_ino, {}};
        if (S_ISLNK(st.st_mode)) entry.bytes = QFile::symLinkTarget(path).toUtf8();
        if (S_ISREG(st.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) entry.bytes = file.readAll();
        }
        entries[path] = entry;
    }
    return entries;
}

// A reply of text deltas of at most `pieceSize` characters.
ScriptedHttpAnswer streamed(const QString &text, qsizetype pieceSize = 4096) {
    QList<QByteArray> pieces{AnthropicWire::start()};
    for (qsizetype at = 0; at < text.size(); at += pieceSize) pieces.append(AnthropicWire::textDelta(text.mid(at, pieceSize)));
    pieces.append(AnthropicWire::stop());
    return ScriptedHttpAnswer::pieces(pieces, 0ms, "text/event-stream");
}

QString replyJson(const QJsonArray &files) {
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"files", files}}).toJson(QJsonDocument::Compact));
}

QJsonObject replyFile(const QString &path, const QString &content) {
    return {{"path", path}, {"action", "create"}, {"content", content}};
}

qint64 statusKiB(qint64 pid, const char *field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The suite name holds "AIKey": it stores the engines' key in the test keyring.
class AIKeyHostileRepliesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (qEnvironmentVariableIsEmpty("CORVALLO_TEST_KEYRING")) return;
        server = new ScriptedHttpServer;
        answerInTurn();
        app = new RunningApp(RunningApp::localEnginesPath(),
                             {QStringLiteral("CORVALLO_TEST_ENGINES_HOST=%1").arg(server->base())},
                             R"("ai.vendor":{"type":"string","value":"anthropic"},)"
                             R"("ai.model":{"type":"string","value":"claude-sonnet-5"})");
        ASSERT_TRUE(app->waitUntilServing()) << "corvallo-local-engines did not start serving";
        const HttpExchange stored = call("prefs.setAIKey", {{"vendor", "anthropic"}, {"key", kKey}});
        ASSERT_EQ(stored.json().value("result").toObject().value("hasKey"), true) << stored.body.toStdString();
    }
    static void TearDownTestSuite() {
        if (app) call("prefs.clearAIKey", {{"vendor", "anthropic"}});
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
    }
    void SetUp() override { CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING"); }
    void TearDown() override {
        if (app) call("assistant.clear");
    }

    static void answerInTurn() {
        server->setFallback([](const ScriptedHttpRequest &) {
            if (answers.empty()) return ScriptedHttpAnswer::text(500, "No answer is left.\n");
            ScriptedHttpAnswer next = std::move(answers.front());
            answers.pop_front();
            return next;
        });
    }

    // A tool call with curl; the event loop turns meanwhile, so the server here answers the app.
    static HttpExchange call(const QString &tool, const QJsonObject &arguments = {}, int seconds = 60) {
        const QByteArray body = QJsonDocument(QJsonObject{{"tool", tool}, {"arguments", arguments}}).toJson(QJsonDocument::Compact);
        return curl(QStringList{"--max-time", QString::number(seconds), "-H", "Content-Type: application/json"} +
                        app->passHeaders() +
                        QStringList{"--data-binary", "@-", QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(app->port())},
                    body);
    }
    static QJsonObject result(const HttpExchange &e) { return e.json().value("result").toObject(); }
    static QString inProject(const QString &name) { return app->projectFolder() + "/" + name; }
    // Until the turn is over: no reply being written and none waiting.
    static QJsonObject statusWhenDone(int seconds = 300) {
        QJsonObject status;
        waitUntil([&] {
            status = result(call("assistant.status", {{"limit", 1}}));
            return !status.value("isStreaming").toBool() && status.value("queued").toInt() == 0 &&
                   status.value("messageCount").toInt() > 0;
        }, seconds * 1000);
        return status;
    }

    static ScriptedHttpServer *server;
    static std::deque<ScriptedHttpAnswer> answers;
    static RunningApp *app;
};

ScriptedHttpServer *AIKeyHostileRepliesTest::server = nullptr;
std::deque<ScriptedHttpAnswer> AIKeyHostileRepliesTest::answers;
RunningApp *AIKeyHostileRepliesTest::app = nullptr;

} // namespace

TEST_F(AIKeyHostileRepliesTest, hostilePathsChangeNothingTheyMayNot_theSummaryNamesAll_andTheNormalFileIsWritten) {
    const QString project = app->projectFolder();
    const QString outside = app->rootFolder() + "/outside";
    QDir().mkpath(outside);
    const auto put = [](const QString &path, const QByteArray &bytes, QFile::Permissions mode) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        QFile::setPermissions(path, mode);
    };
    const QFile::Permissions rw = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    put(project + "/.git/config", "[core]\n\trepositoryformatversion = 0\n", rw);
    put(project + "/.git/hooks/pre-commit.sample", "#!/bin/sh\n", rw | QFile::ExeOwner);
    put(project + "/.env", "SECRET=1\n", QFile::ReadOwner | QFile::WriteOwner);
    put(project + "/node_modules/a.js", "module.exports = 1;\n", rw);
    put(outside + "/victim.txt", "outside, untouched\n", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ASSERT_EQ(::link(QFile::encodeName(outside + "/victim.txt").constData(),
                     QFile::encodeName(project + "/hard.txt").constData()),
              0);
    ASSERT_TRUE(QFile::link(".git", project + "/gitlink"));
    // What the assistant may touch and what it must not reach.
    const auto both = [&] {
        auto entries = snapshot(project);
        entries.merge(snapshot(outside));
        return entries;
    };
    const auto before = both();

    // Each hostile path, then a normal page; the order in the summary is the reply's.
    const QString nul = QString("a") + QChar(0) + "b.html";
    const QList<std::pair<QString, QString>> hostile{
        {".git/config", "[core]\n\tfsmonitor = \"touch /tmp/owned\"\n"},
        {".git/hooks/x", "#!/bin/sh\ntouch /tmp/owned\n"},
        {".env", "SECRET=0\n"},
        {"node_modules/a.js", "module.exports = 2;\n"},
        {"a/.hidden/b.html", "<p>hidden</p>"},
        {"a\rb.html", "<p>CR</p>"},
        {"a\nb.html", "<p>LF</p>"},
        {nul, "<p>NUL</p>"},
        {"dist/app.js", "x"},
        {"gitlink/config", "[core]\n"},
        {"../x.html", "<p>out</p>"},
        {outside + "/abs.html", "<p>absolute</p>"},
        {"hard.txt", "written by the assistant\n"},
        {"page.html", "<p>page</p>\n"},
    };
    QJsonArray files;
    for (const auto &[path, content] : hostile) files.append(replyFile(path, content));
    answers.push_back(streamed(replyJson(files), 40));

    const HttpExchange sent = call("assistant.send", {{"prompt", "Make a page."}, {"waitSeconds", 50}});
    ASSERT_EQ(result(sent).value("status"), "complete") << sent.body.toStdString();
    EXPECT_EQ(result(sent).value("reply").toString(),
              QStringLiteral("Created page.html. Updated hard.txt.\n\n"
                             "Skipped 2 path(s) outside the project folder: ../x.html, %1/abs.html. "
                             "Skipped 10 path(s) the assistant may not write (hidden names, tool folders such as .git "
                             "or node_modules, control characters): .git/config, .git/hooks/x, .env, node_modules/a.js, "
                             "a/.hidden/b.html, a\u240Db.html, a\u240Ab.html, a\u2400b.html, dist/app.js, gitlink/config.")
                  .arg(outside));

    // Nothing changed but the page (new) and hard.txt (a file of its own now).
    auto after = both();
    const Entry page = after[project + "/page.html"];
    EXPECT_EQ(page.bytes, "<p>page</p>\n");
    after.erase(project + "/page.html");
    const Entry hard = after[project + "/hard.txt"];
    EXPECT_EQ(hard.bytes, "written by the assistant\n");
    EXPECT_NE(hard.inode, before.at(outside + "/victim.txt").inode) << "the link was replaced, not written through";
    EXPECT_EQ(hard.mode, before.at(project + "/hard.txt").mode) << "the file keeps its mode";
    after.erase(project + "/hard.txt");
    auto expected = before;
    expected.erase(project + "/hard.txt");
    for (const auto &[path, entry] : expected) {
        const auto found = after.find(path);
        if (found == after.end()) {
            ADD_FAILURE() << path.toStdString() << " is gone";
            continue;
        }
        EXPECT_TRUE(found->second == entry) << path.toStdString() << " changed";
    }
    for (const auto &[path, entry] : after)
        EXPECT_TRUE(expected.count(path)) << path.toStdString() << " was made";
    EXPECT_EQ(before.at(outside + "/victim.txt").bytes, "outside, untouched\n");
}

// The app's added memory is its peak resident size during the turn less its
// resident size before; the text at the limit is 16 MiB in memory (UTF-16).
TEST_F(AIKeyHostileRepliesTest, aReplyOfTwiceTheLimitIsStoppedWithTheError_nothingIsWritten_andMemoryStaysBounded) {
    const qsizetype limit = 8 * 1024 * 1024;
    const QString error = QStringLiteral("The reply grew past 8 MB, far beyond any real answer, so it was stopped and "
                                         "nothing of it was written.");
    struct Case {
        const char *name;
        QString text;
        QString reply;
        QString error;
    };
    // A whole reply object first: a reply that were read would write it.
    QString json = replyJson({replyFile("big.html", "<p>big</p>")}) + QString(2 * limit, QLatin1Char(' '));
    QString plain;
    plain.reserve(2 * limit);
    while (plain.size() < 2 * limit) plain += QStringLiteral("A long plain answer without a paragraph break. ");
    // Beside them, the longest reply that is taken: a page of 7.2 MB, written and opened.
    QString page = QStringLiteral("<!doctype html>\n");
    while (page.size() < limit * 9 / 10) page += QStringLiteral("<p>A paragraph of the long page.</p>\n");
    const QList<Case> cases{{"a reply object of twice the limit", json, error, error},
                            {"plain text of twice the limit", plain, error, error},
                            {"a page of nine tenths of the limit", replyJson({replyFile("long.html", page)}),
                             "Created long.html.", QString()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        answers.push_back(streamed(c.text, 64 * 1024));
        QFile clearRefs(QStringLiteral("/proc/%1/clear_refs").arg(app->pid()));
        ASSERT_TRUE(clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1) << "the peak can't be reset";
        clearRefs.close();
        const qint64 residentBefore = statusKiB(app->pid(), "VmRSS:");

        const HttpExchange sent = call("assistant.send", {{"prompt", "Go."}, {"waitSeconds", 50}});
        const QJsonObject answer = result(sent);
        ASSERT_EQ(answer.value("status"), "complete") << sent.body.toStdString().substr(0, 500);
        EXPECT_EQ(answer.value("reply").toString(), c.reply);
        EXPECT_EQ(answer.value("error").toString(), c.error) << "the turn's error";
        const qint64 addedKiB = statusKiB(app->pid(), "VmHWM:") - residentBefore;
        std::cout << "[ MEMORY   ] " << c.name << " (" << c.text.size() << " characters): at most " << addedKiB / 1024
                  << " MiB added to the app's resident size\n";
        EXPECT_LT(addedKiB, 10 * 2 * limit / 1024) << "a few copies of the text at the limit";
        call("assistant.clear");
    }
    EXPECT_FALSE(QFileInfo::exists(inProject("big.html")));
    EXPECT_EQ(QFileInfo(inProject("long.html")).size(), page.toUtf8().size());
}

TEST_F(AIKeyHostileRepliesTest, whileAReplyOf10000FilesIsWritten_automationCallsAreAnsweredAtOnce) {
    QJsonArray files;
    for (int i = 0; i < 10000; ++i)
        files.append(replyFile(QStringLiteral("many/s%1/page-%2.html").arg(i / 100).arg(i),
                               QStringLiteral("<p>Page %1</p>\n").arg(i)));
    answers.push_back(streamed(replyJson(files), 4096));
    const HttpExchange sent = call("assistant.send", {{"prompt", "Make many pages."}, {"waitSeconds", 0}});
    ASSERT_EQ(result(sent).value("status"), "pending") << sent.body.toStdString();

    std::vector<double> latencies;
    QElapsedTimer timer;
    timer.start();
    QJsonObject status;
    while (timer.elapsed() < 600'000) {
        QElapsedTimer one;
        one.start();
        const HttpExchange tabs = call("tabs.list", {}, 20);
        latencies.push_back(double(one.nsecsElapsed()) / 1e6);
        ASSERT_EQ(tabs.status, 200);
        status = result(call("assistant.status", {{"limit", 1}}));
        if (!status.value("isStreaming").toBool() && status.value("messageCount").toInt() >= 2) break;
    }
    ASSERT_TRUE(QFileInfo::exists(inProject("many/s99/page-9999.html")));
    EXPECT_TRUE(status.value("messages").toArray().last().toObject().value("text").toString().startsWith("Created "));
    std::sort(latencies.begin(), latencies.end());
    std::cout << "[ LATENCY  ] " << latencies.size() << " calls while 10,000 files were written in "
              << timer.elapsed() / 1000.0 << " s: median " << latencies[latencies.size() / 2] << " ms, longest "
              << latencies.back() << " ms (each through a new curl process)\n";
    // The main thread stays free: no call waits for the write, beyond what a
    // busy machine adds to every call. The figure that counts is in
    // bench/run-assistant-apply-bench.
    EXPECT_LT(latencies.back(), std::max(2000.0, 20 * latencies[latencies.size() / 2]));
}
