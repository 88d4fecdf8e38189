// The assistant's per-turn costs:
// 1. the project context of a site of 10,000 files in 400 folders plus a
//    node_modules of 20,000, beside `rg --files` listing the same tree (the
//    peer), median of 5 runs each;
// 2. the main thread's CPU time of a turn's start (tab taken, walk awaited on
//    a worker thread, turn text built): target under 16 ms;
// 3. 4,000 streamed pieces (64,000 characters with emoji and combining
//    marks) through a real turn on the on-device engine: the main thread's
//    time per piece (target p99 under 2 ms), beside the same pieces with a
//    full recount of the answer after each; the count is checked.

#include "ai/ai_service.h"
#include "ai/assistant.h"
#include "ai/grapheme_tally.h"
#include "ai/on_device_provider.h"
#include "ai/project_context_walk.h"
#include "bench_process.h"
#include "platform/graphemes.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "state/app_state.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes three measurements in a temporary folder, each building on the last. A generated site is
// walked and compared with rg, then the same site is opened in an AppState to sample this thread's
// CPU time while a turn's context and text are built. For the third, PieceModel replaces the
// on-device model and a real turn runs through the AI service, with the gaps between
// messageChanged signals as the cost per piece. The walk's file count and the reply's character
// count are both checked, and a mismatch ends the run with exit code 1.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Makes 400 folders of 25 files, the 10,000 that main expects to be listed, and 400 packages of 50
// files under node_modules, which the walk must leave out.
void makeSite(const QString &root) {
    const QByteArray html = "<!doctype html><html><head><link rel=\"stylesheet\" href=\"../site.css\"></head>"
                            "<body><h1>Page</h1><p>Some text of the page.</p></body></html>\n";
    for (int folder = 0; folder < 400; ++folder) {
        // Twenty parts share a section: folder 45 becomes section2/part45.
        const QString dir = root + QStringLiteral("/section%1/part%2").arg(folder / 20).arg(folder);
        QDir().mkpath(dir);
        for (int i = 0; i < 25; ++i) {
            // Of every five files one is css, one js, one png and two html, so a folder has 5, 5,
            // 5 and 10 of them. All hold the same HTML bytes, whatever their extension.
            const char *ext = i % 5 == 0 ? "css" : i % 5 == 1 ? "js" : i % 5 == 2 ? "png" : "html";
            writeFile(dir + QStringLiteral("/file%1.%2").arg(i).arg(QLatin1String(ext)), html);
        }
    }
    for (int folder = 0; folder < 400; ++folder) {
        const QString dir = root + QStringLiteral("/node_modules/pkg%1/lib").arg(folder);
        QDir().mkpath(dir);
        for (int i = 0; i < 50; ++i) writeFile(dir + QStringLiteral("/m%1.js").arg(i), "module.exports = 1;\n");
    }
}

// Needs at least one value. Five runs give index 2, the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Needs at least one value, since size() - 1 would wrap around on an empty vector. For 4,000
// values p = 0.99 picks index 3,960.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * p))];
}

// An on-device model that hands its answer over as growing snapshots, one
// per turn of the event loop.
class PieceModel : public OnDeviceModel {
public:
    // Each entry is the whole answer so far, not just the new piece. It has to be filled before a
    // session is made, because the session works from its own list.
    QStringList snapshots;
    Availability availability() const override { return Availability::available; }
    std::unique_ptr<Session> makeSession(const QString &) override { return std::make_unique<PieceSession>(snapshots); }

private:
    class PieceSession : public Session {
    public:
        // An interval of 0 fires once the pending events are handled, so other work gets its turn
        // between two snapshots.
        explicit PieceSession(QStringList snapshots) : m_snapshots(std::move(snapshots)) { m_timer.setInterval(0); }
        void respond(const QString &, Receiver receiver) override {
            // Kept in the session because respond returns before the first snapshot goes out.
            m_receiver = std::move(receiver);
            // The lambda uses this without a context object; that holds because the timer is a
            // member, and its connections end when the session is destroyed.
            QObject::connect(&m_timer, &QTimer::timeout, [this] {
                // The end gets a tick of its own after the last snapshot, so 4,000 snapshots take
                // 4,001 ticks. The timer stops first, so finished is not called again.
                if (m_next >= m_snapshots.size()) {
                    m_timer.stop();
                    m_receiver.finished();
                    return;
                }
                m_receiver.snapshot(m_snapshots.at(m_next++));
            });
            m_timer.start();
        }
        // Ends the snapshots without reporting finished.
        void cancel() override { m_timer.stop(); }

    private:
        QStringList m_snapshots;
        Receiver m_receiver;
        QTimer m_timer;
        qsizetype m_next = 0;
    };
};

QStringList makePieces() {
    // 16 characters a piece; some pieces end inside a character.
    const QStringList words{QStringLiteral("Hello café "), QStringLiteral("👍🏽 "), QStringLiteral("e\u0301a\u0308 "),
                            QStringLiteral("🇫🇷 "), QStringLiteral("👩‍👩‍👧 "), QStringLiteral("plain text. ")};
    QString all;
    while (Graphemes::count(all) < 64000) all += words.at(all.size() % words.size());
    // The loop adds whole words and can overshoot, so the text is cut back to exactly 64,000
    // characters as Graphemes counts them.
    all = Graphemes::prefix(all, 64000);
    QStringList pieces;
    // The step is in UTF-16 units and rounded down, and the last piece takes the rest through the
    // length of -1. A text of 64,003 units would give pieces of 16 and a last one of 19, so
    // nothing is lost.
    const qsizetype step = all.size() / 4000;
    for (qsizetype i = 0; i < 4000; ++i) pieces.append(all.mid(i * step, i == 3999 ? -1 : step));
    return pieces;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir work;
    prepareBenchEnvironment(work.path() + QStringLiteral("/home"));
    QCoreApplication app(argc, argv);
    Preferences::resetStandard();

    const QString site = work.path() + QStringLiteral("/site");
    makeSite(site);

    // 1. The walk beside rg --files.
    std::vector<double> ours, peer;
    qsizetype listed = 0;
    // The walk and rg take turns within each run, so changes in the machine's load or file cache
    // affect both.
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer t;
        t.start();
        const auto context = ProjectContextWalk::build(site, std::nullopt);
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        // A walk that returns nothing counts as 0 files and fails the check after the loop.
        listed = context ? context->files.size() : 0;
        QProcess rg;
        // The peer's time includes starting the rg process and collecting its output.
        t.restart();
        rg.start(QStringLiteral("rg"), {QStringLiteral("--files"), site});
        rg.waitForFinished(60000);
        peer.push_back(double(t.nsecsElapsed()) / 1e6);
        if (rg.exitCode() != 0) {
            std::fprintf(stderr, "rg --files failed: %s\n", rg.readAllStandardError().constData());
            return 1;
        }
    }
    // Also shows that node_modules was left out: with it the count would be 30,000.
    if (listed != 10000) {
        std::fprintf(stderr, "The context listed %lld files, not 10000.\n", qlonglong(listed));
        return 1;
    }
    std::printf("Project context of 10,000 files (+20,000 in node_modules), median of 5\n");
    std::printf("  %-24s %10s %10s %8s\n", "", "ours", "rg --files", "ratio");
    std::printf("  %-24s %8.2f ms %8.2f ms %7.2fx  (target at most 3x)\n", "walk", median(ours), median(peer),
                median(ours) / median(peer));

    // 2. The main thread's share of a turn's start.
    AppState state;
    state.setLocalFolder(QUrl::fromLocalFile(site));
    std::vector<double> starts;
    for (int run = 0; run < 5; ++run) {
        const double before = threadCpuMs();
        // The coroutine reaches its captures through the lambda object, so the lambda needs a name
        // and must live until runTask returns; a temporary would be gone after the first
        // suspension.
        auto body = [&]() -> QCoro::Task<int> {
            const AITurnContext context = co_await state.assistant().turnContext();
            const QString text = AIService::buildTurnText(QStringLiteral("Make it blue"), context.htmlContext,
                                                          context.fileName, context.project);
            co_return int(text.size());
        };
        runTask(body());
        // Only this thread's CPU time is counted, so the walk on its worker thread and the wait
        // for it stay out of the figure.
        starts.push_back(threadCpuMs() - before);
    }
    std::printf("Main-thread CPU time of a turn's start: %.2f ms (median of 5; target under 16 ms)\n", median(starts));

    // 3. Streamed pieces.
    const QStringList pieces = makePieces();
    auto model = std::make_shared<PieceModel>();
    QString snapshot;
    // Pieces a, b and c become the snapshots a, ab and abc. Afterwards snapshot holds the full
    // text, which the check below counts.
    for (const QString &piece : pieces) model->snapshots.append(snapshot += piece);
    AIEngineSetup setup = AIService::engineSetup();
    setup.onDeviceModel = model;
    AIService::setEngineSetupForTesting(setup);
    AIService &ai = state.ai();
    ai.setVendor(AIVendor::appleIntelligence);
    std::vector<double> gaps;
    QElapsedTimer clock;
    // -1 means no signal yet: the first one just sets the starting point, so n signals give n - 1
    // gaps.
    qint64 last = -1;
    QObject::connect(&ai, &AIService::messageChanged, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) gaps.push_back(double(now - last) / 1e6);
        last = now;
    });
    // Refuses any file edits, so the turn cannot change the site.
    auto noFiles = [](QList<AIFileEdit>) -> QCoro::Task<AIFilesOutcome> { co_return AIFilesOutcome::failed({}); };
    // An empty context keeps the project walk out of this turn.
    auto noContext = []() -> QCoro::Task<AITurnContext> { co_return AITurnContext{}; };
    clock.start();
    auto turn = [&]() -> QCoro::Task<int> {
        co_await ai.send(QStringLiteral("Talk"), noContext, noFiles);
        co_return 0;
    };
    runTask(turn());
    const AIMessage reply = ai.messages().last();
    // A fresh count of the full text is the reference for the total that was kept up piece by
    // piece.
    const qint64 full = Graphemes::count(snapshot);
    if (reply.responseCharacters != full) {
        std::fprintf(stderr, "The running count %lld differs from a full count %lld.\n",
                     qlonglong(reply.responseCharacters), qlonglong(full));
        return 1;
    }
    // The peer: the same pieces with a full recount after each.
    std::vector<double> recounts, tallies;
    QString received;
    for (const QString &piece : pieces) {
        QElapsedTimer t;
        t.start();
        received += piece;
        // volatile makes the compiler keep the count, whose result is not used otherwise.
        volatile qsizetype n = Graphemes::count(received);
        (void)n;
        recounts.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    // The string and the tally both start empty, so the second loop handles the same pieces from
    // the same state as the first.
    received.clear();
    GraphemeTally tally;
    for (const QString &piece : pieces) {
        QElapsedTimer t;
        t.start();
        tally.append(received, piece);
        tallies.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("4,000 pieces, %lld characters (count checked against a full recount)\n", qlonglong(full));
    std::printf("  main thread per piece in a turn (engine included): p50 %.3f ms, p99 %.3f ms (target p99 under 2 ms)\n",
                percentile(gaps, 0.5), percentile(gaps, 0.99));
    // The ratio shows how many times slower the recount is: 0.5 ms against 0.005 ms prints 100.0x.
    // The lower bound avoids dividing by zero when a tally is too quick for the clock.
    std::printf("  counting alone: ours p99 %.4f ms, full recount p99 %.4f ms, ratio %.1fx\n", percentile(tallies, 0.99),
                percentile(recounts, 0.99), percentile(recounts, 0.99) / std::max(1e-6, percentile(tallies, 0.99)));
    return 0;
}
