// The chat under Xvfb while a local server streams a 64,000-character plain
// answer in 4,000 pieces as fast as it can, in a real main window: the main
// thread's time in the bottom panel's updates and the window's paints per
// 16 ms frame (median, p99, frames over 16 ms and over 50 ms, the longest),
// with the chat tab shown, beside the same stream with the log tab shown in
// its place, in the same run. Then the log tab shown while 2,500 lines are
// appended one by one (the first 2,000 fill it, the next 500 push the oldest
// out): p50 and p99 per line, the line's repaint included.
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"

#include "ai/ai_service.h"
#include "app/ai/bottom_panel_view.h"
#include "app/ai/chat_tab_view.h"
#include "app/windows/application_setup.h"
#include "app/windows/main_window.h"
#include "state/app_state.h"
#include "state/assistant_turns.h"
#include "transfer/remote_file.h"
#include "transfer/transfer_log.h"
#include "workspace/window_layout.h"

#include <QApplication>
#include <QWindow>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

constexpr int pieceCount = 4000;
constexpr double frameMs = 1000.0 / 60.0;

// The blank line at the end closes the event. Compact JSON has no raw line breaks, so the whole
// object fits on its one data line.
QByteArray sse(const QByteArray &type, const QJsonObject &data) {
    return "event: " + type + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

// 16 characters a piece: words, and a line break every 40 pieces.
QJsonArray answerPieces() {
    // The first element holds two events, each of the 4,000 deltas has an element of its own and
    // the last holds three events, so the body has 4,002 pieces.
    QJsonArray pieces;
    pieces.append(QString::fromUtf8(
        sse("message_start", QJsonObject{{"type", "message_start"},
                                         {"message", QJsonObject{{"id", "msg_bench"},
                                                                 {"type", "message"},
                                                                 {"role", "assistant"},
                                                                 {"content", QJsonArray{}},
                                                                 {"model", "claude-bench"}}}}) +
        sse("content_block_start",
            QJsonObject{{"type", "content_block_start"},
                        {"index", 0},
                        {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}})));
    for (int i = 0; i < pieceCount; ++i) {
        // "plain " is 6 characters, the padded number 4, " word" 5 and the separator 1, which
        // makes 16. The count stays even only while piece numbers have at most four digits.
        QString text = QStringLiteral("plain ") + QString::number(i).rightJustified(4, '0') + QStringLiteral(" word");
        // Pieces 39, 79 and so on to 3999 end in a line break, so the answer is 100 lines of 640
        // characters, each counted with its break.
        text += (i % 40 == 39) ? QStringLiteral("\n") : QStringLiteral(" ");
        pieces.append(QString::fromUtf8(sse("content_block_delta",
                                            QJsonObject{{"type", "content_block_delta"},
                                                        {"index", 0},
                                                        {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}})));
    }
    pieces.append(QString::fromUtf8(
        sse("content_block_stop", QJsonObject{{"type", "content_block_stop"}, {"index", 0}}) +
        sse("message_delta", QJsonObject{{"type", "message_delta"},
                                         {"delta", QJsonObject{{"stop_reason", "end_turn"}}},
                                         {"usage", QJsonObject{{"output_tokens", pieceCount}}}}) +
        sse("message_stop", QJsonObject{{"type", "message_stop"}})));
    return pieces;
}

// The application measuring the time of every outermost event it delivers
// while recording, counted for the frame it began in when it went to the
// panel (or an object it owns, such as its timers) or painted the window.
class TimingApplication : public QApplication {
public:
    using QApplication::QApplication;

    // Delivering one event can deliver others inside it, so this method re-enters itself. `depth`
    // tells the outermost call from the nested ones, and only outermost time goes to `all`, or
    // nested work would count twice there.
    bool notify(QObject *receiver, QEvent *event) override {
        if (!recording) return QApplication::notify(receiver, event);
        // Asked first: the event may delete its receiver.
        const bool outer = depth == 0;
        // A panel widget's paint usually arrives nested in the window's own event, so paints count
        // at any depth and other panel events only when outermost. `inPanelEvent` keeps a paint
        // inside an already counted panel event from being added again.
        const bool mine = !inPanelEvent && inPanel(receiver) && (outer || event->type() == QEvent::Paint);
        const bool windowEvent = outer && isWindow(receiver);
        const qint64 start = clock.nsecsElapsed();
        ++depth;
        if (mine) inPanelEvent = true;
        const bool handled = QApplication::notify(receiver, event);
        if (mine) inPanelEvent = false;
        --depth;
        const double ms = double(clock.nsecsElapsed() - start) / 1e6;
        // The whole duration goes to the frame in which the event began. One that starts at 40 ms
        // and runs for 30 ms is charged to frame 2 (40 / 16.67 = 2.4), so a frame's sum can exceed
        // its length.
        const int frame = int(double(start) / 1e6 / frameMs);
        // The three sums overlap: a panel paint nested in a window event adds to `panel`, `window`
        // and `all` alike. Frames in which nothing was delivered get no entry.
        if (outer) all[frame] += ms;
        if (mine) panel[frame] += ms;
        if (windowEvent) window[frame] += ms;
        return handled;
    }

    // Clears the previous figures and restarts the clock, so frame numbers begin at 0 again.
    // Callers must read the maps before they start the next recording.
    void startRecording(QWidget *watchedPanel, QWidget *watchedWindow) {
        all.clear();
        panel.clear();
        window.clear();
        this->watchedPanel = watchedPanel;
        this->watchedWindow = watchedWindow;
        clock.start();
        recording = true;
    }
    void stopRecording() { recording = false; }

    std::map<int, double> all;
    // The panel's own events and its widgets' paints.
    std::map<int, double> panel;
    // Events to the window itself: its paint of every dirty widget and the flush to the screen.
    std::map<int, double> window;

private:
    bool inPanel(QObject *receiver) const {
        for (QObject *object = receiver; object; object = object->parent())
            if (object == watchedPanel) return true;
        return false;
    }
    bool isWindow(QObject *receiver) const {
        // The window's events may go to the widget or to its native QWindow, which is a separate
        // object, so both are matched. The handle is null until the native window exists.
        return watchedWindow && (receiver == watchedWindow || receiver == static_cast<QObject *>(watchedWindow->windowHandle()));
    }

    QElapsedTimer clock;
    bool recording = false;
    // Deliveries in progress while recording; 0 means that the next one is outermost.
    int depth = 0;
    bool inPanelEvent = false;
    QWidget *watchedPanel = nullptr;
    QWidget *watchedWindow = nullptr;
};

// One case's figures over all its rounds. Frame samples and seconds accumulate, while `characters`
// keeps the last round's reply length.
struct FrameFigures {
    std::vector<double> panel;
    std::vector<double> window;
    std::vector<double> all;
    double seconds = 0;
    qint64 characters = 0;
};

// Appends the values without their frame numbers. Numbers restart with each recording, so frame 5
// of two rounds must stay two samples instead of being summed.
void addFrames(const std::map<int, double> &frames, std::vector<double> &into) {
    for (const auto &[frame, ms] : frames)
        if (ms > 0) into.push_back(ms);
}

void printFrames(const char *label, const std::vector<double> &frames) {
    if (frames.empty()) {
        std::printf("  %-34s no frames\n", label);
        return;
    }
    const Stats stats = statsOf(frames);
    // Counts frames strictly above the limit. The limit passed is 16, not `frameMs`, so a frame
    // with 16.3 ms of work counts as over.
    const auto over = [&](double limit) { return std::count_if(frames.begin(), frames.end(), [&](double ms) { return ms > limit; }); };
    std::printf("  %-34s %5zu frames  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  >16 ms: %ld  >50 ms: %ld\n", label,
                frames.size(), stats.p50, stats.p99, stats.max, long(over(16)), long(over(50)));
}

} // namespace

int main(int argc, char **argv) {
    // Declared first and so destroyed last: the script, the site and whatever else uses this
    // folder are done with it before it is removed.
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    TimingApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to 1 round; without an argument
    // there are 3.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    // The server: one answer per turn, a warm-up turn first.
    QJsonArray answers;
    const QJsonObject answer{{"status", 200},
                             {"headers", QJsonObject{{"Content-Type", "text/event-stream"}}},
                             {"body", answerPieces()},
                             {"pauseMs", 0}};
    // One answer for the warm-up and two per round, shown and hidden: 7 for 3 rounds. This has to
    // match the calls of `turn` below.
    for (int i = 0; i < 1 + 2 * rounds; ++i) answers.append(answer);
    const QString scriptPath = home.path() + "/script.json";
    writeFile(scriptPath, QJsonDocument(QJsonObject{{"paths", QJsonObject{{"/v1/messages", answers}}}}).toJson());
    QProcess server;
    server.start(QStringLiteral(CORVALLO_SCRIPTED_SERVER), {scriptPath});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "The scripted server did not start: %s\n", server.readAllStandardError().constData());
        return 1;
    }
    // The server's first line of output is a JSON object with the port it listens on, so nothing
    // can be set up before it has been read.
    const int port = QJsonDocument::fromJson(server.readLine()).object().value("port").toInt();
    AIEngineSetup setup = AIService::engineSetup();
    // Both hosts lead to the local server, and the setup is in place before the AppState is
    // created and the first prompt is sent.
    setup.anthropicHost = QStringLiteral("http://127.0.0.1:%1").arg(port);
    setup.geminiHost = setup.anthropicHost;
    AIService::setEngineSetupForTesting(setup);

    // A site with a page open, as the chat is used.
    const QString site = home.path() + "/site";
    QDir().mkpath(site);
    writeFile(site + "/index.html", "<!doctype html>\n<title>Bench</title>\n<p>Hello</p>\n");
    const std::shared_ptr<AppState> model = AppState::create();
    model->lifecycle().openLocalFolder(QUrl::fromLocalFile(site));
    RemoteFile page;
    page.name = QStringLiteral("index.html");
    page.path = site + "/index.html";
    page.size = QFileInfo(page.path).size();
    await(model->treeOpening().openFile(page, true, true));
    MainWindow window(model);
    window.resize(1400, 900);
    window.show();
    window.activateWindow();
    // The loop below holds the run until the AI service has started and the native window is
    // exposed. Before that the window handle may be null and there is no painting to measure.
    AppState &state = window.state();
    AIService &ai = state.ai();
    while (!ai.hasStarted() || !window.windowHandle() || !window.windowHandle()->isExposed())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    await(ai.setAPIKey(QStringLiteral("bench-key-not-a-secret"), AIVendor::anthropic));
    state.layout().setIsBottomPanelVisible(true);
    BottomPanelView *panel = window.findChild<BottomPanelView *>();
    if (!panel) {
        std::fprintf(stderr, "The main window has no bottom panel.\n");
        return 1;
    }

    FrameFigures shown, hidden;
    // Runs one streamed answer with the chosen tab in front. A null `into` marks the warm-up:
    // nothing is recorded, and it returns before the figures and the checks on the reply.
    auto turn = [&](bool chatShown, FrameFigures *into) {
        ai.clearConversation();
        state.layout().setBottomTab(chatShown ? BottomTab::chat : BottomTab::log);
        // Lets the cleared conversation and the tab switch settle, so that their layout and paints
        // stay out of the recording.
        for (int i = 0; i < 20; ++i) runUntilIdle();
        // The chat view may not exist at all, which counts as hidden. If the wrong tab were in
        // front, the two cases would no longer be what their labels say, so the run ends here.
        if (chatShown != (panel->chatView() != nullptr && panel->chatView()->isVisible())) {
            std::fprintf(stderr, "The panel did not show the %s tab (panel %s, chat %s).\n", chatShown ? "chat" : "log",
                         panel->isVisible() ? "visible" : "hidden",
                         panel->chatView() ? (panel->chatView()->isVisible() ? "visible" : "hidden") : "none");
            std::exit(1);
        }
        if (into) app.startRecording(panel, &window);
        QElapsedTimer wall;
        wall.start();
        // The first loop below waits for the turn to begin. Without it, the second could see no
        // processing yet and end before the stream had started.
        sendChatPrompt(state.assistantTurns(), QStringLiteral("Write a long plain answer."));
        while (!ai.isProcessing()) runUntilIdle();
        while (ai.isProcessing()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        // The last coalesced update, its layout and its paint.
        const qint64 end = wall.elapsed() + 500;
        while (wall.elapsed() < end) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        app.stopRecording();
        if (!into) return;
        addFrames(app.panel, into->panel);
        addFrames(app.all, into->all);
        addFrames(app.window, into->window);
        // The wall time includes the 500 ms tail kept for the last paint, in both cases alike.
        into->seconds += double(wall.elapsed()) / 1000.0;
        const QList<AIMessage> &messages = ai.messages();
        into->characters = messages.isEmpty() ? 0 : messages.last().text.size();
        if (chatShown) {
            ChatBubble *bubble = panel->chatView()->bubble(messages.last().id);
            // A chat that drew nothing would look fast. The bubble must therefore hold the whole
            // text, be visible and be at least 200 pixels high before the round counts.
            if (!bubble || bubble->text().size() < into->characters || !bubble->isVisible() || bubble->height() < 200) {
                std::fprintf(stderr, "The reply's bubble does not show the whole reply (%lld of %lld characters, %d px high%s).\n",
                             static_cast<long long>(bubble ? bubble->text().size() : 0),
                             static_cast<long long>(into->characters), bubble ? bubble->height() : 0,
                             bubble && bubble->isVisible() ? "" : ", hidden");
                std::exit(1);
            }
        }
        // A failed turn has no full stream behind its figures, so it ends the run with exit code
        // 1.
        if (ai.lastError()) {
            std::fprintf(stderr, "The turn failed: %s\n", qPrintable(*ai.lastError()));
            std::exit(1);
        }
    };
    // Uses up the first answer and takes the costs of a first turn out of the figures.
    turn(true, nullptr);
    // The two cases alternate, so a slow spell of the machine is likely to touch both and not just
    // one.
    for (int round = 0; round < rounds; ++round) {
        turn(true, &shown);
        turn(false, &hidden);
    }

    std::printf("Chat stream: %d pieces, %lld characters, %d rounds per case (Xvfb, openbox)\n", pieceCount,
                static_cast<long long>(shown.characters), rounds);
    std::printf(" The panel's updates, layouts and paints per 16 ms frame:\n");
    printFrames("chat tab shown", shown.panel);
    printFrames("chat tab hidden (log shown)", hidden.panel);
    if (!shown.panel.empty() && !hidden.panel.empty())
        std::printf("  difference: p50 %+.2f ms, p99 %+.2f ms\n", statsOf(shown.panel).p50 - statsOf(hidden.panel).p50,
                    statsOf(shown.panel).p99 - statsOf(hidden.panel).p99);
    std::printf(" The window's repaint and flush to the screen per 16 ms frame:\n");
    printFrames("chat tab shown", shown.window);
    printFrames("chat tab hidden (log shown)", hidden.window);
    // These figures already contain the outermost panel and window time printed above, so the
    // tables must not be added together.
    std::printf(" All main-thread work per 16 ms frame (network, model, views):\n");
    printFrames("chat tab shown", shown.all);
    printFrames("chat tab hidden (log shown)", hidden.all);
    std::printf("  wall time per stream: shown %.2f s, hidden %.2f s\n", shown.seconds / rounds, hidden.seconds / rounds);

    // The log tab, 2,500 lines one by one.
    ai.clearConversation();
    state.layout().setBottomTab(BottomTab::log);
    TransferLog::shared().setLines({});
    for (int i = 0; i < 20; ++i) runUntilIdle();
    std::vector<double> filling, full, flushes;
    const QStringList kinds{QStringLiteral("> STOR /site/page-%1.html"), QStringLiteral("226 Transfer complete %1"),
                            QStringLiteral("550 No such file %1"), QStringLiteral("→ Uploading page-%1.html")};
    // Per line: the append (the tab's update runs in it) and then the
    // panel's events and the window's paint, not the window's other work.
    for (int i = 0; i < 2500; ++i) {
        QElapsedTimer line;
        line.start();
        TransferLog::shared().append(kinds.at(i % kinds.size()).arg(i));
        const double append = double(line.nsecsElapsed()) / 1e6;
        // Recording starts only after the append has been timed, so the append's own work and the
        // events that follow it are measured once each. It also empties `app.window`, which the
        // wait below relies on.
        app.startRecording(panel, &window);
        // Until the window has painted the line (at most 50 ms).
        QElapsedTimer wait;
        wait.start();
        while (app.window.empty() && wait.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        runUntilIdle();
        app.stopRecording();
        double after = 0;
        // Sums over all frames, since the work for one line can fall into more than one of them.
        for (const auto &[frame, ms] : app.panel) after += ms;
        (i < 2000 ? filling : full).push_back(append + after);
        // Kept apart from the line's own figure, because panel paints nested in the window's event
        // are in `after` already and would count twice.
        double flush = 0;
        for (const auto &[frame, ms] : app.window) flush += ms;
        flushes.push_back(flush);
    }
    const Stats fill = statsOf(filling), bound = statsOf(full);
    std::printf("Log tab, one line at a time (its update, the panel's events and paints):\n");
    std::printf("  lines 1-2,000     p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms\n", fill.p50, fill.p99, fill.max);
    std::printf("  at the bound (500)  p50 %6.3f ms  p99 %6.3f ms  max %6.3f ms\n", bound.p50, bound.p99, bound.max);
    const Stats flush = statsOf(flushes);
    std::printf("  the window's repaint and flush per line: p50 %6.3f ms  p99 %6.3f ms\n", flush.p50, flush.p99);

    // Takes back the key set for the run, while the application and its service are still alive.
    await(ai.deleteAPIKey(AIVendor::anthropic));
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
