// The automation server, for bench/run-automation-server-bench:
//   --serve --stop-file <path>   serves automation on a free port over temporary
//                                preferences, printing its address, its access token
//                                ("token <hex>") and, for each body
//                                of 1 MiB or more, the time from its first byte to
//                                ready ("read <n> bytes in <t> ms"); when <path>.report
//                                appears, prints the main thread's longest stall since
//                                the last report (the largest gap of a 5 ms heartbeat);
//                                when <path> appears, does so and exits;
//   --peer-lookup <port>         times the peer-user lookup of one connection while
//                                10,000 idle loopback connections to <port> are open;
//   --reader                     times the request reader on a 48 MiB body and on
//                                24 and 48 MiB streams without a head end.
#include "app/windows/application_setup.h"
#include "automation/command_request.h"
#include "automation/command_server.h"
#include "platform/peer_credentials.h"
#include "platform/preferences.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

int serve(const QString &stopFile) {
    QTemporaryDir dir;
    Preferences preferences(QDir(dir.path()).filePath("preferences.json"));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    preferences.setInteger(TRVCommandServer::portKey, probe.serverPort());
    probe.close();
    TRVCommandServer server(&preferences);
    server.start();
    if (!server.activePort()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.lastError().value_or("not started")));
        return 1;
    }
    std::printf("http://127.0.0.1:%u/\n", unsigned(*server.activePort()));
    std::printf("token %s\n", server.runToken().constData());
    std::fflush(stdout);
    // Large bodies: the time from their first byte to the request being complete.
    QObject::connect(&server, &TRVCommandServer::requestRead, [](const QString &, qint64 bytes, qint64 ns) {
        if (bytes < 1024 * 1024) return;
        std::printf("read %lld bytes in %.1f ms\n", (long long)bytes, double(ns) / 1e6);
        std::fflush(stdout);
    });

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last) longest = std::max(longest, now - last);
        last = now;
    });
    heartbeat.start(5);
    // "<stop file>.report" prints the longest stall since the last report; the stop file ends the run.
    QTimer watch;
    const QString reportFile = stopFile + ".report";
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const bool stop = QFile::exists(stopFile);
        if (!stop && !QFile::exists(reportFile)) return;
        QFile::remove(reportFile);
        std::printf("stall %.2f ms\n", double(longest) / 1e6);
        std::fflush(stdout);
        longest = 0;
        if (stop) QCoreApplication::quit();
    });
    watch.start(100);
    return QCoreApplication::exec();
}

int connectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) return -1;
    return fd;
}

int peerLookup(quint16 port) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> idle;
    for (int i = 0; i < 10'000; ++i) {
        const int fd = connectTo(port);
        if (fd < 0) break;
        idle.push_back(fd);
    }
    const int fd = connectTo(port);
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &length);
    const QHostAddress loopback(QHostAddress::LocalHost);
    const int runs = 200;
    QElapsedTimer timer;
    timer.start();
    int found = 0;
    for (int i = 0; i < runs; ++i)
        if (loopbackPeerUid(loopback, ntohs(mine.sin_port), loopback, port) == getuid()) ++found;
    const double ms = double(timer.nsecsElapsed()) / 1e6 / runs;
    std::printf("peer lookup with %zu idle connections: %.3f ms per connection (found %d of %d; target < 1 ms)\n",
                idle.size(), ms, found, runs);
    for (int f : idle) ::close(f);
    ::close(fd);
    return 0;
}

double readMs(const QByteArray &head, qint64 bodyBytes, TRVCommandRequest::ParseResult::Kind *kind) {
    const QByteArray piece(65'536, 'b');
    TRVCommandRequestReader reader;
    QElapsedTimer timer;
    timer.start();
    auto result = reader.append(head);
    for (qint64 sent = 0; sent < bodyBytes; sent += piece.size())
        result = reader.append(bodyBytes - sent >= piece.size() ? piece : piece.left(bodyBytes - sent));
    *kind = result.kind;
    return double(timer.nsecsElapsed()) / 1e6;
}

int reader() {
    using Kind = TRVCommandRequest::ParseResult::Kind;
    const qint64 body = 48 * 1024 * 1024 - 1024;
    Kind kind;
    const double full = readMs("POST /mcp/call HTTP/1.1\r\nContent-Length: " + QByteArray::number(body) + "\r\n\r\n",
                               body, &kind);
    std::printf("reader: a %lld-byte body from first byte to ready: %.1f ms (%s)\n", (long long)body, full,
                kind == Kind::ready ? "ready" : "NOT READY");
    const double half = readMs("GET / HTTP/1.1\r\nX: ", 24 * 1024 * 1024, &kind);
    const double whole = readMs("GET / HTTP/1.1\r\nX: ", 48 * 1024 * 1024, &kind);
    std::printf("reader: a stream without a head end: 24 MiB %.1f ms, 48 MiB %.1f ms (ratio %.2f; linear is 2)\n", half,
                whole, whole / half);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    prepareApplication();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--serve" && args[2] == "--stop-file") return serve(args[3]);
    if (args.size() >= 3 && args[1] == "--peer-lookup") return peerLookup(quint16(args[2].toUInt()));
    if (args.size() >= 2 && args[1] == "--reader") return reader();
    std::fprintf(stderr, "usage: bench_automation_server --serve --stop-file <path> | --peer-lookup <port> | --reader\n");
    return 2;
}
