// files.listLocal of a folder of 10,000 entries and files.read of a 4 MiB
// file, 50 calls each through the automation server over 127.0.0.1 (curl as
// the client), side by side in the same run with `ls -la --time-style=full-iso`
// and `cat` of the same folder and file. Prints p50/p99 per call, the main
// thread's time per call (the handler run in this process), the ratios, and
// the peak memory the reads added to this process.
//
//   build/bench/bench_automation_file_tools [calls] [entries]

#include "automation/command_server.h"
#include "bench_await.h"
#include "bench_process.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "tree/project_trees.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Runs a program to its end while the event loop turns (the server answers
// on this thread); its wall time in ms, or -1 when it failed.
double timedRun(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return -1;
    while (process.state() != QProcess::NotRunning) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? ms : -1;
}

// The main thread's time of one call of the handler, in ms.
double handlerTime(TRVCommandServer &server, const QString &tool, const QJsonObject &arguments) {
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<QJsonValue> task = server.runTool(tool, arguments);
    // The file tools finish without waiting: the task is done when it returns.
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!task.isReady()) std::fprintf(stderr, "%s did not finish at once\n", qPrintable(tool));
    return ms;
}

void row(const char *what, const std::vector<double> &ms) {
    std::printf("%-44s p50 %8.2f ms   p99 %8.2f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.99));
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 10000;

    const QString project = scratch.path() + "/project";
    const QString big = project + "/big";
    QDir().mkpath(big);
    for (int i = 0; i < entries; ++i) {
        QFile f(QStringLiteral("%1/page-%2.html").arg(big).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    const QString file = project + "/large.txt";
    {
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4 * 1024 * 1024, 'w'));
    }

    Preferences preferences(scratch.path() + "/preferences.json");
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    preferences.setInteger(TRVCommandServer::portKey, probe.serverPort());
    probe.close();
    TRVCommandServer server(&preferences);
    std::shared_ptr<AppState> window = AppState::create();
    window->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    server.setMainState(window.get());
    server.start();
    if (!server.activePort()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.lastError().value_or("not started")));
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(*server.activePort());
    const auto curlArguments = [&](const QByteArray &body) {
        return QStringList{"-s", "-f", "-o", "/dev/null", "-H", "X-TRV-MCP: c", "-H",
                           "X-TRV-MCP-Token: " + QString::fromLatin1(server.runToken()), "-H", "Content-Type: application/json",
                           "--data-binary", QString::fromUtf8(body), url};
    };
    const QByteArray listBody = R"({"tool":"files.listLocal","arguments":{"path":"big"}})";
    const QByteArray readBody = R"({"tool":"files.read","arguments":{"path":"large.txt"}})";

    std::vector<double> listCalls, lsRuns, listMain, treeListing, readCalls, catRuns, readMain, curlStart;
    for (int i = 0; i < calls; ++i) {
        listCalls.push_back(timedRun("curl", curlArguments(listBody)));
        lsRuns.push_back(timedRun("ls", {"-la", "--time-style=full-iso", big}));
        listMain.push_back(handlerTime(server, "files.listLocal", {{"path", "big"}}));
        QElapsedTimer tree;
        tree.start();
        awaitTask(window->trees().loadLocalFolder(big));
        treeListing.push_back(double(tree.nsecsElapsed()) / 1e6);
        curlStart.push_back(timedRun("curl", {"-s", "-o", "/dev/null", "file:///dev/null"}));
    }
    const long before = statusKiB("VmHWM:");
    resetPeak();
    const long base = statusKiB("VmHWM:");
    for (int i = 0; i < calls; ++i) {
        readCalls.push_back(timedRun("curl", curlArguments(readBody)));
        catRuns.push_back(timedRun("cat", {file}));
        readMain.push_back(handlerTime(server, "files.read", {{"path", "large.txt"}}));
    }
    const long after = statusKiB("VmHWM:");
    for (const auto *v : {&listCalls, &readCalls, &lsRuns, &catRuns})
        if (std::find(v->begin(), v->end(), -1.0) != v->end()) std::fprintf(stderr, "a call or command failed\n");

    std::printf("%d calls each; folder of %d entries, file of 4 MiB\n", calls, entries);
    row("files.listLocal through the server (curl)", listCalls);
    row("ls -la --time-style=full-iso", lsRuns);
    row("files.listLocal main-thread time", listMain);
    row("  of which the tree's listing and sort", treeListing);
    row("files.read through the server (curl)", readCalls);
    row("cat", catRuns);
    row("files.read main-thread time", readMain);
    row("curl start-up alone (file:///dev/null)", curlStart);
    std::printf("ratios (p50): listLocal/ls %.2f, read/cat %.2f; listLocal main-thread p99 %.2f ms (target < 50 ms)\n",
                percentile(listCalls, 0.5) / percentile(lsRuns, 0.5), percentile(readCalls, 0.5) / percentile(catRuns, 0.5),
                percentile(listMain, 0.99));
    std::printf("peak memory: %ld KB before the reads, %ld KB after reset, %ld KB during the reads: +%ld KB\n", before, base,
                after, after - base);
    return 0;
}
