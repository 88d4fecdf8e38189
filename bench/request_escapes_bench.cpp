// Time of a files.write call whose text is N "\n" escapes, at N, 2N, 4N and
// 8N: the request read in 64 KiB pieces, the body's checks and parse (the
// reader thread's part), then the tool on the main thread. Each stage's
// ratio per doubling is printed; linear work gives about 2.
//
//   build/bench/bench_request_escapes [N]      (N defaults to 512000)

#include "bench_process.h"
#include "automation/call_body.h"
#include "automation/command_request.h"
#include "automation/command_server.h"
#include "automation/tool_catalog_entry.h"
#include "platform/preferences.h"
#include "state/app_state.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Builds the whole HTTP request in memory. Each escape is two body bytes, a backslash and an n, so
// 512000 of them give 1,024,000 bytes besides the JSON around them. The length header is taken
// from the finished body, so the two agree for any count.
QByteArray request(qsizetype escapes) {
    QByteArray body = R"({"tool":"files.write","arguments":{"path":"big.txt","text":")";
    body.reserve(body.size() + 2 * escapes + 8);
    for (qsizetype i = 0; i < escapes; ++i) body += "\\n";
    body += R"("}})";
    return "POST /mcp/call HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Milliseconds for each stage of one request. Main fills it by position, so the order of the
// fields matters.
struct Times {
    double read = 0;
    double parse = 0;
    double tool = 0;
    double total() const { return read + parse + tool; }
};

// The request is built before the clock starts, so its cost stays out of the figures. A request
// that is not read as complete, or has a repeated key, aborts the program instead of giving a
// meaningless time.
Times measure(TRVCommandServer &server, qsizetype escapes) {
    const QByteArray bytes = request(escapes);
    Times t;
    QElapsedTimer clock;
    clock.start();
    TRVCommandRequestReader reader;
    TRVCommandRequest::ParseResult result;
    // Cutting each piece copies it, and that copy counts as read time. The default 1x request
    // takes 16 pieces, the last one shorter; only the result of the last append is kept.
    for (qsizetype at = 0; at < bytes.size(); at += 65536) result = reader.append(bytes.mid(at, 65536));
    t.read = double(clock.nsecsElapsed()) / 1e6;
    if (result.kind != TRVCommandRequest::ParseResult::Kind::ready) std::abort();

    clock.restart();
    if (duplicateJsonKey(result.request.body)) std::abort();
    const TRVCallBody call = readCallBody(result.request.body, &TRVToolCatalog::takesRawArgument);
    t.parse = double(clock.nsecsElapsed()) / 1e6;

    clock.restart();
    const QJsonObject object = call.json.object();
    bool done = false;
    auto task = [&]() -> QCoro::Task<> {
        co_await server.runTool(object.value("tool").toString(), object.value("arguments").toObject());
        done = true;
    }();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    t.tool = double(clock.nsecsElapsed()) / 1e6;
    return t;
}

} // namespace

int main(int argc, char **argv) {
    // Declared first so it is destroyed last: the folder is removed after the server, the state
    // and the application are gone.
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    const qsizetype base = argc > 1 ? std::atoll(argv[1]) : 512000;

    const QString project = scratch.path() + "/project";
    QDir().mkpath(project);
    auto state = AppState::create();
    state->setLocalFolder(QUrl::fromLocalFile(project));
    TRVCommandServer server(&Preferences::standard());
    // The server gets a plain pointer; main keeps the state, which outlives the server because it
    // was declared earlier.
    server.setMainState(state.get());

    measure(server, base / 8); // warm up
    std::vector<Times> runs;
    for (int factor : {1, 2, 4, 8}) {
        // The best of five: the ratio is about the work, not the noise.
        Times best = measure(server, base * factor);
        for (int i = 0; i < 4; ++i) {
            const Times t = measure(server, base * factor);
            // Each stage keeps its own minimum, so the best may mix runs: (3, 5, 4) and (4, 4, 6)
            // give (3, 4, 4), with a total of 11 that neither run had.
            best = {std::min(best.read, t.read), std::min(best.parse, t.parse), std::min(best.tool, t.tool)};
        }
        runs.push_back(best);
    }
    std::printf("files.write with N \"\\n\" escapes (N = %lld): best of 5, ms\n", static_cast<long long>(base));
    std::printf("%-6s %10s %10s %10s %10s\n", "", "read", "parse", "tool", "total");
    // In the order of the factors above; a new factor needs a label here.
    const char *labels[] = {"1x", "2x", "4x", "8x"};
    for (size_t i = 0; i < runs.size(); ++i) {
        std::printf("%-6s %10.2f %10.2f %10.2f %10.2f", labels[i], runs[i].read, runs[i].parse, runs[i].tool,
                    runs[i].total());
        // The first row has no smaller size to compare with. A stage going from 10 ms to 21 ms
        // prints 2.10.
        if (i > 0)
            std::printf("   ratio %5.2f %5.2f %5.2f %5.2f", runs[i].read / runs[i - 1].read,
                        runs[i].parse / runs[i - 1].parse, runs[i].tool / runs[i - 1].tool,
                        runs[i].total() / runs[i - 1].total());
        std::printf("\n");
    }
    std::printf("target: at most 2.2 per doubling (a stage under a few ms is mostly noise)\n");
    return 0;
}
