// Overhead of corvallo-mcp: tools/call round trips through the bridge to a
// fixture automation server, side by side with the same requests sent
// straight to the fixture over HTTP, at 1, 8 and 64 calls in flight; and the
// time from starting the bridge to its first initialize reply.
//
//   bench_bridge [calls]        (default 10000 calls per row)
#include "http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A minimal automation server on its own thread: every POST /mcp/call is
// answered {"ok":true,"result":"done"}.
class FixtureApp : public QObject {
public:
    // Has to run on the thread the fixture was moved to, because a listening socket and its
    // connections get their events from the thread they belong to. Port 0 lets the system pick a
    // free port, which port() reports afterwards.
    void start() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
                // The buffer goes before the socket is freed. The hash is keyed by address, so a
                // later socket at the same address would otherwise begin with stale bytes.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    m_buffers.remove(socket);
                    socket->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Runs for each arriving chunk and answers only once the head and the whole body are buffered.
    // With the head end at offset 200 and a Content-Length of 59, it waits for 200 + 4 + 59 = 263
    // bytes. Without that header the length counts as 0, so the head alone is enough.
    void onData(QTcpSocket *socket) {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        // The search runs on a lower-case copy because header names are case-insensitive; offsets
        // stay valid in the original. The 15 skipped below is the length of "content-length:".
        const qsizetype at = buffer.toLower().indexOf("content-length:");
        const qsizetype length = at < 0 ? 0 : buffer.mid(at + 15, buffer.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (buffer.size() < end + 4 + length) return;
        static const QByteArray body = R"({"ok":true,"result":"done"})";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
                      body);
        // Closes only after the queued reply has been written, in line with its Connection: close
        // header.
        socket->disconnectFromHost();
    }

    QTcpServer m_server{this}; // a child, so it moves to the server thread too
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

struct Stats {
    double p50 = 0;
    double p99 = 0;
    double perSecond = 0;
};

// Takes the samples by value because it sorts them, and needs at least one. The index is
// truncated: of 10,000 samples p50 is number 4999 and p99 number 9899, counted from 0. Samples
// become milliseconds and the wall time seconds, so 10,000 calls in 2 s give 5000 per second.
Stats summarise(std::vector<qint64> nanos, qint64 wallNanos) {
    std::sort(nanos.begin(), nanos.end());
    const auto at = [&](double q) { return nanos[static_cast<size_t>(q * static_cast<double>(nanos.size() - 1))] / 1e6; };
    return {at(0.50), at(0.99), static_cast<double>(nanos.size()) / (static_cast<double>(wallNanos) / 1e9)};
}

// Tool and arguments match those in toolCallLine, so the direct and bridged rows carry the same
// call.
const QByteArray kCallBody = R"({"tool":"tabs.save","arguments":{"path":"site/index.html"}})";

// The same request the bridge sends, straight to the fixture.
Stats runDirect(quint16 port, int calls, int inFlight) {
    HttpClient client;
    std::vector<qint64> latencies(static_cast<size_t>(calls));
    int next = 0;
    int workers = inFlight;
    QElapsedTimer wall;
    wall.start();
    // The lambda captures nothing on purpose: captures live in the closure, not in the coroutine's
    // frame. Its references point at locals of runDirect, which outlive the event loop run below.
    auto worker = [](HttpClient &c, quint16 p, int total, int &n, std::vector<qint64> &out, int &alive) -> QCoro::Task<> {
        // Each worker claims its index before it suspends, so no two workers write the same
        // latency slot.
        for (int i = n++; i < total; i = n++) {
            HttpRequest request;
            request.port = p;
            request.method = "POST";
            request.path = "/mcp/call";
            request.body = {kCallBody};
            request.headers = {{"X-TRV-MCP", "c"}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
            request.timeout = std::chrono::seconds(60);
            QElapsedTimer t;
            t.start();
            co_await c.send(std::move(request));
            out[static_cast<size_t>(i)] = t.nsecsElapsed();
        }
        // Only the last worker to run out of calls ends the event loop; with 8 workers the first
        // seven just count down.
        if (--alive == 0) QCoreApplication::quit();
    };
    std::vector<QCoro::Task<>> tasks;
    // A QCoro task starts when it is called, so each worker runs to its first suspension here,
    // before exec.
    for (int w = 0; w < inFlight; ++w) tasks.push_back(worker(client, port, calls, next, latencies, workers));
    QCoreApplication::exec();
    return summarise(latencies, wall.nsecsElapsed());
}

// The id doubles as the index into the sent and latencies vectors of runBridge. The newline ends
// the message, so it must stay the only one in the line.
QByteArray toolCallLine(int id) {
    return R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) +
           R"(,"method":"tools/call","params":{"name":"tabs.save","arguments":{"path":"site/index.html"}}})" + '\n';
}

// Through the bridge: tools/call lines on its standard input, replies read
// from its standard output, `inFlight` outstanding at any time.
Stats runBridge(const QString &binary, quint16 port, int calls, int inFlight) {
    QProcess bridge;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TRV_MCP_PORT", QString::number(port));
    // The environment is a copy of the caller's, so a debug setting from the shell would otherwise
    // reach the measured process.
    env.remove("TRV_MCP_DEBUG");
    bridge.setProcessEnvironment(env);
    bridge.start(binary, {});
    bridge.waitForStarted();

    std::vector<qint64> latencies(static_cast<size_t>(calls));
    // One timer per call, since replies may come back in a different order from the requests.
    std::vector<QElapsedTimer> sent(static_cast<size_t>(calls));
    int next = 0;
    int done = 0;
    QByteArray pending;
    QElapsedTimer wall;
    // Does nothing once every call has been sent, which lets the last replies drain without
    // starting new work.
    const auto sendNext = [&] {
        if (next >= calls) return;
        sent[static_cast<size_t>(next)].start();
        bridge.write(toolCallLine(next));
        ++next;
    };
    QObject::connect(&bridge, &QProcess::readyReadStandardOutput, [&] {
        pending += bridge.readAllStandardOutput();
        qsizetype start = 0;
        // Handles each complete line in the chunk; an unfinished one stays in pending for the next
        // signal. For {"id":42, the number starts at offset 6 and the comma is at 8, so two
        // characters are read.
        for (qsizetype lf; (lf = pending.indexOf('\n', start)) >= 0; start = lf + 1) {
            // Replies begin {"id":N, (keys are written in sorted order).
            const qsizetype idAt = pending.indexOf("\"id\":", start) + 5;
            const int id = pending.mid(idAt, pending.indexOf(',', idAt) - idAt).toInt();
            latencies[static_cast<size_t>(id)] = sent[static_cast<size_t>(id)].nsecsElapsed();
            if (++done == calls) QCoreApplication::quit();
            sendNext();
        }
        // Removes all handled lines at once, rather than shifting the buffer after each reply.
        pending.remove(0, start);
    });
    // Started after the process is up and read before it is closed, so neither start-up nor
    // shutdown lowers the calls per second.
    wall.start();
    // Fills the window; from then on each reply sends one more call. With 200 calls and 64 in
    // flight, 64 go out here and 136 from the reply handler.
    for (int i = 0; i < inFlight; ++i) sendNext();
    QCoreApplication::exec();
    const qint64 wallNanos = wall.nsecsElapsed();
    bridge.closeWriteChannel();
    bridge.waitForFinished();
    return summarise(latencies, wallNanos);
}

// Milliseconds from starting the bridge to its reply to initialize.
double startupMillis(const QString &binary) {
    // Works without an event loop: waitForReadyRead both sends the buffered request and collects
    // the reply. The clock starts before the process does, so the figure includes launching it.
    QProcess bridge;
    QElapsedTimer t;
    t.start();
    bridge.start(binary, {});
    bridge.write(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                 "\n");
    while (!bridge.canReadLine()) bridge.waitForReadyRead(5000);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    bridge.closeWriteChannel();
    bridge.waitForFinished();
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // An argument that is not a number reads as 0 and becomes 100, so summarise always has samples
    // and the window of 64 can fill.
    const int calls = argc > 1 ? std::max(100, atoi(argv[1])) : 10000;
    const QString binary = QStringLiteral(CORVALLO_MCP_BINARY);

    QThread serverThread;
    auto *fixture = new FixtureApp;
    fixture->moveToThread(&serverThread);
    QObject::connect(&serverThread, &QThread::finished, fixture, &QObject::deleteLater);
    serverThread.start();
    // Blocks until the fixture is listening, so the port read next is valid. It would deadlock if
    // the fixture still belonged to this thread.
    QMetaObject::invokeMethod(fixture, [fixture] { fixture->start(); }, Qt::BlockingQueuedConnection);
    const quint16 port = fixture->port();

    std::vector<double> starts;
    // An odd number of runs, so element 10 after sorting is the true median.
    for (int i = 0; i < 21; ++i) starts.push_back(startupMillis(binary));
    std::sort(starts.begin(), starts.end());
    std::printf("startup to the first initialize reply: p50 %.2f ms, min %.2f ms, max %.2f ms (21 runs; target < 50 ms)\n\n",
                starts[10], starts.front(), starts.back());

    std::printf("%d tools/call round trips per row (fixture answers at once)\n", calls);
    std::printf("%9s | %21s | %21s | %21s | %12s | %12s | %6s\n", "in flight", "direct p50 / p99 ms",
                "bridge p50 / p99 ms", "added p50 / p99 ms", "direct /s", "bridge /s", "ratio");
    for (const int inFlight : {1, 8, 64}) {
        runDirect(port, 200, inFlight); // warm-up
        const Stats direct = runDirect(port, calls, inFlight);
        // Warms up through a bridge process of its own, as runBridge starts a new one each time;
        // the measured bridge still starts fresh.
        runBridge(binary, port, 200, inFlight);
        const Stats bridged = runBridge(binary, port, calls, inFlight);
        // The added columns subtract one percentile from the other; they are not percentiles of
        // per-call differences.
        std::printf("%9d | %9.3f / %9.3f | %9.3f / %9.3f | %9.3f / %9.3f | %12.0f | %12.0f | %6.2f\n", inFlight,
                    direct.p50, direct.p99, bridged.p50, bridged.p99, bridged.p50 - direct.p50,
                    bridged.p99 - direct.p99, direct.perSecond, bridged.perSecond,
                    direct.perSecond / bridged.perSecond);
    }
    std::printf("\nratio = direct calls per second / bridge calls per second; target: added p50 < 1 ms\n");

    // The thread object lives on the stack and must have finished before it is destroyed. Its
    // finished signal also deletes the fixture.
    serverThread.quit();
    serverThread.wait();
    return 0;
}
