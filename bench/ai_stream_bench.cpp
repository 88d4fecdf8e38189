// The Anthropic engine reading 4,000 text deltas (64,000 characters of text)
// that a local server sends as fast as the socket takes them, beside
// @anthropic-ai/sdk reading the same stream from the same server in the same
// run. Prints, per reader, the median time from the request to the end and
// its ratio, and from the first piece to the end; then the main thread's work
// per event (line split, "data: " payload, JSON, the engine's handler):
// median and p99 over every event of every round.
#include "ai/anthropic_provider.h"
#include "ai/sse_lines.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

// Builds one event-stream body in memory, puts it into a JSON script for a local server process,
// and reads it back over HTTP through AnthropicProvider, one round after another. The Node script
// then gets the same address and round count through its environment, so both readers see the same
// bytes. Last, the body is fed straight to the line reader and the event handler, with no socket,
// to time single events. deltaCount sets the number of deltas in the body and is also the divisor
// of the CPU time per delta, so the two stay in step.
constexpr int deltaCount = 4000;

// The blank line at the end closes the event. The JSON must stay on one line, because a line break
// inside it would end the data field early.
QByteArray event(const QByteArray &type, const QByteArray &json) { return "event: " + type + "\ndata: " + json + "\n\n"; }

QByteArray streamBody() {
    QByteArray body = event("message_start", R"({"type":"message_start","message":{"id":"msg_bench","type":"message","role":"assistant","content":[],"model":"claude-opus-5","stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":25,"output_tokens":1}}})");
    body += event("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
    body += event("ping", R"({"type": "ping"})");
    for (int i = 0; i < deltaCount; ++i) {
        // Padding the number to five digits makes every piece 16 characters: 6 for "token ", 5
        // digits, 5 for " abcd". Piece 7 is "token 00007 abcd", and 4,000 pieces give 64,000
        // characters. The text holds no quote or backslash, so it can go into the JSON unescaped.
        const QByteArray text = QByteArray("token ") + QByteArray::number(i).rightJustified(5, '0') + " abcd";
        // The raw string stops just inside the opening quote of the text value; the tail closes
        // that string, the delta object and the event object.
        body += event("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + "\"}}");
    }
    body += event("content_block_stop", R"({"type":"content_block_stop","index":0})");
    body += event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn","stop_sequence":null},"usage":{"output_tokens":4000}})");
    body += event("message_stop", R"({"type":"message_stop"})");
    return body;
}

// Sorts its own copy, so the caller's order stays. With an even count it takes the upper of the
// two middle values: for 10 rounds, index 5, the sixth smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.empty()) return 0;
    // The index is cut down to a whole number: 10 rounds of 4,006 events give 40,060 values, and p
    // = 0.99 picks index 39,659. The min keeps p = 1 inside the vector.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Counts the time the calling thread spends on a CPU, so blocking in the event loop adds next to
// nothing. A single reading means little; callers subtract two.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// One pass over the stream, with times in milliseconds. drain fills everything but cpu, which
// engineRound adds at the end.
struct Round {
    double total = 0, firstToEnd = 0, cpu = 0;
    int pieces = 0;
    bool failed = false;
};

// The coroutine keeps references to round, clock and done across its suspensions, so the caller
// must hold them until done is true. The stream comes in by value, so the coroutine shares its
// ownership.
QCoro::Task<> drain(std::shared_ptr<PieceStream> stream, Round &round, QElapsedTimer &clock, bool &done) {
    double first = -1;
    try {
        while (co_await stream->next()) {
            if (first < 0) first = double(clock.nsecsElapsed()) / 1e6;
            ++round.pieces;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "The engine failed: %s\n", error.what());
        // The exception stops here and becomes a flag, so that done is still set below and the
        // caller's loop ends; main then exits with 1.
        round.failed = true;
    }
    round.total = double(clock.nsecsElapsed()) / 1e6;
    round.firstToEnd = round.total - first;
    // Set last, once the figures are stored, because engineRound stops waiting as soon as it sees
    // it.
    done = true;
}

Round engineRound(const QString &base) {
    Round round;
    QElapsedTimer clock;
    bool done = false;
    // Both clocks start before the provider is built, so setting up the request counts too.
    const double cpu = threadCpuMs();
    clock.start();
    auto stream = AnthropicProvider(base).stream({AIMessage::make(AIRole::user, "Hi")}, "", "claude-opus-5", "bench-key");
    auto task = drain(stream, round, clock, done);
    // drain has already run to its first suspension; this loop delivers the network events that
    // resume it. Waiting for events, instead of polling, keeps idle time out of the CPU figure.
    QEventLoop loop;
    while (!done) loop.processEvents(QEventLoop::WaitForMoreEvents);
    round.cpu = threadCpuMs() - cpu;
    return round;
}

// The main thread's work for each data line of the body, as the engine does it.
std::vector<double> perEventMicroseconds(const QByteArray &body) {
    std::vector<double> times;
    PieceStream stream;
    SseLineReader reader;
    reader.feed(body, [&](QByteArrayView line) {
        const auto start = std::chrono::steady_clock::now();
        // Lines without a payload, such as the "event:" lines and the blank ones, leave no sample.
        // One body yields 4,006 samples: 4,000 deltas and six framing events.
        if (const std::optional<QByteArray> payload = sseDataPayload(line)) {
            const QJsonDocument document = QJsonDocument::fromJson(*payload);
            if (document.isObject()) AnthropicProvider::handleEvent(document.object(), stream);
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
        return true;
    });
    return times;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and is raised to 1, so the medians have at least
    // one value.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const QByteArray body = streamBody();

    QTemporaryDir dir;
    const QString scriptPath = QDir(dir.path()).filePath("script.json");
    QFile script(scriptPath);
    if (!script.open(QIODevice::WriteOnly)) return 1;
    const QJsonObject answer{{"status", 200},
                             {"headers", QJsonObject{{"Content-Type", "text/event-stream; charset=utf-8"}}},
                             {"body", QString::fromUtf8(body)}};
    script.write(QJsonDocument(QJsonObject{{"paths", QJsonObject{{"/v1/messages", answer}}}}).toJson());
    // Closing writes out buffered data, so the server process finds the whole script.
    script.close();

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(CORVALLO_SCRIPTED_SERVER), {scriptPath});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "The scripted server did not start.\n");
        return 1;
    }
    // The server's first line of output is a JSON object with the port it listens on.
    const int port = QJsonDocument::fromJson(server.readLine()).object().value("port").toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    std::vector<double> totals, firstToEnd, cpuPerEvent;
    int pieces = 0;
    // Runs one round more than asked for, since round 0 is thrown away.
    for (int round = 0; round <= rounds; ++round) {
        const Round r = engineRound(base);
        if (r.failed) return 1;
        if (round == 0) continue; // warm-up
        totals.push_back(r.total);
        firstToEnd.push_back(r.firstToEnd);
        // Milliseconds to microseconds, shared over the deltas: 20 ms of CPU time is 5 us per
        // delta.
        cpuPerEvent.push_back(r.cpu * 1000 / deltaCount);
        pieces = r.pieces;
    }

    QProcess node;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CORVALLO_SOURCE_DIR", CORVALLO_SOURCE_DIR);
    environment.insert("CORVALLO_BENCH_BASE", base);
    environment.insert("CORVALLO_BENCH_ROUNDS", QString::number(rounds));
    node.setProcessEnvironment(environment);
    node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    node.start("node", {QStringLiteral(CORVALLO_SOURCE_DIR "/bench/ai_stream_bench.mjs")});
    // The limit of five minutes covers all of the script's rounds together; a timeout and a
    // non-zero exit code end the run alike.
    if (!node.waitForFinished(300000) || node.exitCode() != 0) {
        std::fprintf(stderr, "The SDK's run failed.\n");
        return 1;
    }
    const QJsonObject sdk = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
    std::vector<double> sdkTotals, sdkFirstToEnd;
    for (const QJsonValue &v : sdk.value("totals").toArray()) sdkTotals.push_back(v.toDouble());
    for (const QJsonValue &v : sdk.value("firstToEnd").toArray()) sdkFirstToEnd.push_back(v.toDouble());
    // The server is stopped before the per-event timing below, which needs no network.
    server.terminate();
    server.waitForFinished();

    std::vector<double> events;
    for (int round = 0; round < rounds; ++round) {
        const std::vector<double> times = perEventMicroseconds(body);
        events.insert(events.end(), times.begin(), times.end());
    }

    std::printf("AI stream: %d text deltas, %lld bytes of events, %d rounds (medians)\n", deltaCount,
                static_cast<long long>(body.size()), rounds);
    std::printf("  pieces read: engine %d, @anthropic-ai/sdk %d\n", pieces, sdk.value("pieces").toInt());
    // A ratio below 1 means the engine was faster: 30 ms against 60 ms prints 0.50.
    std::printf("  request to end:     engine %8.2f ms   @anthropic-ai/sdk %8.2f ms   ratio %.2f\n", median(totals),
                median(sdkTotals), median(totals) / median(sdkTotals));
    // The engine hands over every piece of one read together, so its first
    // piece comes late in a read and this figure is no fair match.
    std::printf("  first piece to end: engine %8.2f ms   @anthropic-ai/sdk %8.2f ms   (not comparable)\n",
                median(firstToEnd), median(sdkFirstToEnd));
    // This figure includes reading the socket and running the event loop; the per-event figures
    // that follow leave both out.
    std::printf("  main-thread CPU per delta over the whole read: %.2f us\n", median(cpuPerEvent));
    std::printf("  main-thread work per event: median %.2f us, p99 %.2f us (target p99 < 1000 us)\n", median(events),
                percentile(events, 0.99));
    return 0;
}
