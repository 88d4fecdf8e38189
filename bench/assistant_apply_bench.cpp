// Applying an assistant's reply in a main window (offscreen): a reply of 3,000
// small files in 30 folders, one of a 4 MB page, and one of 10,000 small
// files, each streamed by a local server in Anthropic's wire format in 4 KB
// pieces. For each: the whole turn (send until the reply shows the outcome)
// and the writing alone (the window's apply of the decoded files), each with
// its wall time and the longest main-thread stall (the longest gap between
// the ticks of a 5 ms timer). Every round writes into a folder of its own, so
// every file is created.
//
//   build/bench/bench_assistant_apply [rounds]      (bench/run-assistant-apply-bench)
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "state/assistant_turns.h"
#include "state/project_lifecycle.h"

#include "ai/ai_service.h"
#include "app/windows/application_setup.h"
#include "app/windows/main_window.h"
#include "state/app_state.h"
#include "support/stall_monitor.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Writes every reply into a server script up front, opens a one-page site in a main window, points
// the Anthropic engine at the local server and sends one prompt per round. The script lists its
// answers case by case and round by round, and the measuring loops must follow the same order,
// since folder names are worked out separately in both places. After each turn the shown message
// and the last file are checked, then the same reply is decoded and applied a second time without
// the network. A wrong outcome ends the run with exit code 1.
constexpr qsizetype pieceBytes = 4096;

// Compact JSON has no line breaks, which keeps the payload within a single data line; indented
// output would split it.
QByteArray sse(const QByteArray &type, const QJsonObject &data) {
    return "event: " + type + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

// The reply object streamed as text deltas of about 4 KB.
QJsonArray streamedReply(const QString &json) {
    // Each element is one piece for the server to send. The first joins the two opening events,
    // and the last joins the three closing ones.
    QJsonArray pieces;
    pieces.append(QString::fromUtf8(
        sse("message_start", QJsonObject{{"type", "message_start"},
                                         {"message", QJsonObject{{"id", "msg_bench"},
                                                                 {"type", "message"},
                                                                 {"role", "assistant"},
                                                                 {"content", QJsonArray{}},
                                                                 {"model", "claude-bench"}}}}) +
        sse("content_block_start", QJsonObject{{"type", "content_block_start"},
                                               {"index", 0},
                                               {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}})));
    // Steps through the reply in UTF-16 units, and mid shortens the last piece: a reply of 10,000
    // units becomes 4,096, 4,096 and 1,808. On the wire a piece is larger, because the reply's own
    // quotes and backslashes are escaped again inside the event's JSON.
    for (qsizetype at = 0; at < json.size(); at += pieceBytes)
        pieces.append(QString::fromUtf8(
            sse("content_block_delta",
                QJsonObject{{"type", "content_block_delta"},
                            {"index", 0},
                            {"delta", QJsonObject{{"type", "text_delta"}, {"text", json.mid(at, pieceBytes)}}}})));
    pieces.append(QString::fromUtf8(
        sse("content_block_stop", QJsonObject{{"type", "content_block_stop"}, {"index", 0}}) +
        sse("message_delta", QJsonObject{{"type", "message_delta"},
                                         {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                                         {"usage", QJsonObject{{"output_tokens", 16000}}}}) +
        sse("message_stop", QJsonObject{{"type", "message_stop"}})));
    return pieces;
}

// The action stays "create" even when main applies the same files a second time and they already
// exist.
QJsonObject replyFile(const QString &path, const QString &content) {
    return {{"path", path}, {"action", "create"}, {"content", content}};
}

// `count` pages of about 300 bytes in folders of 100, under `folder`.
QString manyFilesReply(const QString &folder, int count) {
    QJsonArray files;
    // Whole-number division puts 100 pages in each folder: page 2999 goes to section-29. main
    // rebuilds this path to check the last file, so the two must change together.
    for (int i = 0; i < count; ++i)
        files.append(replyFile(QStringLiteral("%1/section-%2/page-%3.html").arg(folder).arg(i / 100).arg(i),
                               QStringLiteral("<!doctype html>\n<title>Page %1</title>\n<link rel=\"stylesheet\" "
                                              "href=\"../site.css\">\n<h1>Page %1</h1>\n<p>%2</p>\n")
                                   .arg(i)
                                   .arg(QString(200, QLatin1Char('x')))));
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"message", "Done."}, {"files", files}}).toJson(QJsonDocument::Compact));
}

// One page of about 4 MB: 40,000 paragraphs.
QString bigPageReply(const QString &folder) {
    QString page = QStringLiteral("<!doctype html>\n<title>Big</title>\n");
    // Reserves room for the whole page up front, so that appending does not regrow the string. A
    // paragraph is 84 characters with its line break, so 40,000 of them take 3,360,000.
    page.reserve(4'200'000);
    for (int i = 0; i < 40'000; ++i)
        page += QStringLiteral("<p id=\"p%1\">Paragraph %1 of the long page, with some words in it to read.</p>\n").arg(i, 5, 10, QLatin1Char('0'));
    const QJsonArray files{replyFile(folder + QStringLiteral("/index.html"), page)};
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"message", "Done."}, {"files", files}}).toJson(QJsonDocument::Compact));
}

// One entry per round in each list, added in pairs: the wall time in seconds and the longest stall
// in milliseconds.
struct Figures {
    std::vector<double> seconds;
    std::vector<double> stallMs;
};

void print(const char *label, const Figures &figures) {
    // Without rounds there is nothing to summarize, so the row is left out.
    if (figures.seconds.empty()) return;
    const Stats time = statsOf(figures.seconds), stall = statsOf(figures.stallMs);
    std::printf("  %-34s time p50 %8.2f s  max %8.2f s   longest stall p50 %8.1f ms  max %8.1f ms\n", label, time.p50,
                time.max, stall.p50, stall.max);
}

} // namespace

int main(int argc, char **argv) {
    // Declared first and so destroyed last: the folder outlives the window, the app state and the
    // server process that use files in it.
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    // files must match the number of files in the reply. It also names the round's folder and
    // picks the file whose existence is checked.
    struct Case {
        const char *name;
        // Must give the same text for the same folder, because the reply is built once for the
        // server's script and again for the direct apply.
        std::function<QString(const QString &folder)> reply;
        int files;
    };
    const QList<Case> cases{{"3,000 files", [](const QString &f) { return manyFilesReply(f, 3000); }, 3000},
                            {"one 4 MB page", [](const QString &f) { return bigPageReply(f); }, 1},
                            {"10,000 files", [](const QString &f) { return manyFilesReply(f, 10000); }, 10000}};

    // One answer per turn, in the order the turns run.
    QJsonArray answers;
    // With three rounds this makes nine answers: turn-3000-0 to turn-3000-2, then the three turn-1
    // folders, then the three turn-10000 ones.
    for (const Case &c : cases)
        for (int round = 0; round < rounds; ++round)
            answers.append(QJsonObject{{"status", 200},
                                       {"headers", QJsonObject{{"Content-Type", "text/event-stream"}}},
                                       {"body", streamedReply(c.reply(QStringLiteral("turn-%1-%2").arg(c.files).arg(round)))},
                                       {"pauseMs", 0}});
    const QString scriptPath = home.path() + "/script.json";
    writeFile(scriptPath, QJsonDocument(QJsonObject{{"paths", QJsonObject{{"/v1/messages", answers}}}, {"logBodies", false}})
                              .toJson(QJsonDocument::Compact));
    // Lets go of the scripted replies, many megabytes of JSON, before anything is measured; the
    // server reads them from the file.
    answers = {};
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(CORVALLO_SCRIPTED_SERVER), {scriptPath});
    // The first output carries the port and shows that the server is up. The wait is long because
    // the script holds every reply of the run.
    if (!server.waitForReadyRead(60000)) {
        std::fprintf(stderr, "The scripted server did not start.\n");
        return 1;
    }
    const int port = QJsonDocument::fromJson(server.readLine()).object().value("port").toInt();
    // Starts from the current setup and replaces the host alone, so the other settings stay as
    // they were.
    AIEngineSetup setup = AIService::engineSetup();
    setup.anthropicHost = QStringLiteral("http://127.0.0.1:%1").arg(port);
    AIService::setEngineSetupForTesting(setup);

    const QString site = home.path() + "/site";
    // The folder and its page exist before the project is opened, so the window starts from a real
    // site.
    QDir().mkpath(site);
    writeFile(site + "/index.html", "<!doctype html>\n<title>Bench</title>\n");
    const std::shared_ptr<AppState> model = AppState::create();
    model->lifecycle().openLocalFolder(QUrl::fromLocalFile(site));
    MainWindow window(model);
    window.resize(1400, 900);
    window.show();
    AppState &state = window.state();
    AIService &ai = state.ai();
    while (!ai.hasStarted()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    await(ai.setAPIKey(QStringLiteral("bench-key-not-a-secret"), AIVendor::anthropic));
    // Lets work left over from opening the window and storing the key finish, so that it does not
    // show up as a stall in the first turn.
    for (int i = 0; i < 20; ++i) runUntilIdle();

    std::printf("Applying an assistant's reply, streamed in 4 KB pieces by a local server; %d rounds per case\n", rounds);
    std::printf("(main window offscreen; the longest main-thread stall is the longest gap between 5 ms timer ticks)\n");
    for (const Case &c : cases) {
        Figures turn, apply;
        for (int round = 0; round < rounds; ++round) {
            // Each turn starts from an empty conversation, so earlier replies do not make later
            // rounds heavier. The idle passes after it keep the cost of clearing out of the
            // timings.
            ai.clearConversation();
            for (int i = 0; i < 5; ++i) runUntilIdle();
            // Must equal the folder name built for the script: the second round of the first case
            // is turn-3000-1 in both places.
            const QString folder = QStringLiteral("turn-%1-%2").arg(c.files).arg(round);
            StallMonitor stalls;
            QElapsedTimer wall;
            stalls.start();
            wall.start();
            // Returns when the turn is over, so streaming, decoding and writing all fall between
            // the starts above and the readings below.
            await(state.assistantTurns().sendAssistantPrompt(QStringLiteral("Build the pages.")));
            turn.seconds.push_back(double(wall.nsecsElapsed()) / 1e9);
            turn.stallMs.push_back(stalls.stop());
            const QString shown = ai.messages().isEmpty() ? QString() : ai.messages().last().text;
            // "Done." is the message field of every scripted reply; another text, or an error that
            // is set, means the turn did not go through and its times would mislead.
            if (shown != QLatin1String("Done.") || ai.lastError()) {
                std::fprintf(stderr, "The %s turn ended with \"%s\" (error: %s).\n", c.name, qPrintable(shown.left(200)),
                             qPrintable(ai.lastError().value_or(QString())));
                return 1;
            }
            // Looks for the last page alone: 3,000 files give section-29/page-2999.html, and
            // 10,000 give section-99/page-9999.html. The one-page case is skipped, since it writes
            // index.html instead.
            if (c.files > 1 && !QFileInfo::exists(QStringLiteral("%1/%2/section-%3/page-%4.html")
                                                      .arg(site, folder)
                                                      .arg((c.files - 1) / 100)
                                                      .arg(c.files - 1))) {
                std::fprintf(stderr, "The %s turn did not write its last file.\n", c.name);
                return 1;
            }

            // The same files again, handed to the window's apply directly (all updated now).
            const std::optional<AIResponse> decoded = AIService::decodeReply(c.reply(folder));
            // Decoding is already done here, and the idle passes let the turn's leftover work
            // finish, so neither counts towards the apply.
            for (int i = 0; i < 5; ++i) runUntilIdle();
            stalls.start();
            wall.restart();
            // Dereferencing relies on the check above: the turn has just gone through with this
            // same reply.
            await(state.assistantTurns().applyAIChanges(*decoded->files));
            apply.seconds.push_back(double(wall.nsecsElapsed()) / 1e9);
            apply.stallMs.push_back(stalls.stop());
        }
        std::printf("%s:\n", c.name);
        print("whole turn (stream, decode, write)", turn);
        print("the window's apply alone", apply);
        // Shows each case's figures as soon as it is done, even when the output goes to a pipe or
        // a later case fails.
        std::fflush(stdout);
    }

    await(ai.deleteAPIKey(AIVendor::anthropic));
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
