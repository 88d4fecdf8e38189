// Start-up time, memory and change latency of the project file watcher on a
// tree of about 20,000 folders, side by side with `inotifywait -r -m` from
// inotify-tools on the same tree in the same run.
//
//   build/bench/bench_file_watcher [folders-per-level]

#include "workspace/file_watcher.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Compares two recursive folder watchers on one generated tree: how long each takes to get ready,
// how much memory that adds, and how soon a written file is reported. The rival runs as a child
// process whose output is gathered by signal handlers, ours runs inside this process and reports
// through a callback. Both depend on the event loop, so all waiting goes through one polling
// helper that keeps it turning. Latency is measured with this many probe files per watcher,
// written one at a time.
constexpr int kTrials = 15;

// Resident size of any process by its id, in KiB: "VmRSS:    5120 kB" gives 5120. It is -1 if the
// process is gone or has no such line.
long rssKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Polls without sleeping, so a result is noticed almost as soon as it arrives. The condition is
// tested before the deadline, and false means that time ran out.
bool spin(const std::function<bool()> &done, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// For an even count this takes the upper of the two middle values, so 1, 2, 3, 4 gives 3. Empty
// input, when every probe was missed, gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int makeTree(const QString &root, int top, int mid, int leaves) {
    int folders = 1;
    for (int a = 0; a < top; ++a)
        for (int b = 0; b < mid; ++b)
            for (int c = 0; c < leaves; ++c) QDir().mkpath(QStringLiteral("%1/t%2/m%3/l%4").arg(root).arg(a).arg(b).arg(c));
    // mkpath makes the parents along the way, so the upper levels are only counted here. With 20,
    // 20 and 49 the sum is 1 + 20 + 400 + 19600 = 20021, the root included.
    folders += top + top * mid + top * mid * leaves;
    return folders;
}

void touch(const QString &path, int n) {
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // QFile buffers the write, and its destructor flushes and closes the file on return, all
    // within the caller's timed span.
    f.write(QByteArray::number(n));
}

struct Figures {
    double startMs = 0;
    long memoryKiB = 0;
    double latencyMs = 0;
};

Figures measureOurs(const QString &root, const QString &probeFolder) {
    Figures f;
    TRVFileWatcher watcher;
    QStringList last;
    watcher.onChange = [&](const QStringList &paths) { last += paths; };
    // Read after the watcher is constructed, so the difference shows what start() adds while
    // setting up its watches.
    const long before = rssKiB(QCoreApplication::applicationPid());
    QElapsedTimer clock;
    clock.start();
    watcher.start(QUrl::fromLocalFile(root));
    // A timeout is reported but doesn't stop the run; the start-up figure is then the time waited.
    if (!spin([&] { return watcher.isReady(); })) std::fprintf(stderr, "our watcher never got ready\n");
    f.startMs = clock.nsecsElapsed() / 1e6;
    f.memoryKiB = rssKiB(QCoreApplication::applicationPid()) - before;

    std::vector<double> latencies;
    for (int i = 0; i < kTrials; ++i) {
        const QString probe = QStringLiteral("%1/ours-%2.txt").arg(probeFolder).arg(i);
        last.clear();
        clock.restart();
        touch(probe, i);
        if (!spin([&] { return last.contains(probe); }, 10000)) {
            std::fprintf(stderr, "our watcher missed %s\n", qPrintable(probe));
            // A missed probe adds no sample, so the median covers only changes that were reported.
            continue;
        }
        latencies.push_back(clock.nsecsElapsed() / 1e6);
        // The condition is always false, so this runs events for the full 600 ms. Late reports of
        // this probe then don't disturb the next trial.
        spin([] { return false; }, 600); // let the rest of the batch go by
    }
    f.latencyMs = median(latencies);
    return f;
}

// A running inotifywait with everything it has printed so far. The handlers append to the buffers
// through this object, so it must stay in place while the process lives; the destructor kills the
// process and waits while the buffers still exist.
struct Inotifywait {
    QProcess process;
    QByteArray out, err;
    bool start(const QString &root) {
        // Connected before the process starts, so that no early output is missed. A true result
        // means only that the process runs, not that its watches are set.
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { out += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { err += process.readAllStandardError(); });
        // Line-buffered, so each event is readable as soon as it is printed.
        process.start(QStringLiteral("stdbuf"),
                      {"-oL", "inotifywait", "-r", "-m", "-e",
                       "modify,attrib,close_write,moved_to,moved_from,move,create,delete", "--format", "%w%f", root});
        if (!process.waitForStarted(5000)) return false;
        return true;
    }
    ~Inotifywait() {
        process.kill();
        process.waitForFinished(5000);
    }
};

// inotifywait says "Watches established." on its error output once every watch is set.
bool waitUntilWatching(Inotifywait &w) {
    return spin([&] { return w.err.contains("Watches established."); });
}

Figures measureInotifywait(const QString &root, const QString &probeFolder) {
    Figures f;
    QTemporaryDir empty;
    long baseline = 0;
    {
        // Measures the tool on an empty folder to learn what the program takes by itself. The
        // block ends this instance before the timed one starts; if it can't start, the baseline
        // stays 0.
        Inotifywait idle;
        if (idle.start(empty.path()) && waitUntilWatching(idle)) baseline = rssKiB(idle.process.processId());
    }
    Inotifywait w;
    QElapsedTimer clock;
    clock.start();
    if (!w.start(root) || !waitUntilWatching(w)) {
        std::fprintf(stderr, "inotifywait did not start: %s\n", w.err.constData());
        // All figures are still 0 here, which the ratios in main allow for.
        return f;
    }
    f.startMs = clock.nsecsElapsed() / 1e6;
    // stdbuf replaces itself with the command it runs, so this process id is that of inotifywait.
    f.memoryKiB = rssKiB(w.process.processId()) - baseline;

    std::vector<double> latencies;
    for (int i = 0; i < kTrials; ++i) {
        const QString probe = QStringLiteral("%1/theirs-%2.txt").arg(probeFolder).arg(i);
        w.out.clear();
        clock.restart();
        touch(probe, i);
        // The format %w%f prints the watched folder and the file name together, so the full probe
        // path can be searched for in the raw output.
        if (!spin([&] { return w.out.contains(probe.toUtf8()); }, 10000)) continue;
        latencies.push_back(clock.nsecsElapsed() / 1e6);
    }
    f.latencyMs = median(latencies);
    return f;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int leaves = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 49;
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/tree");
    const int folders = makeTree(root, 20, 20, leaves);
    // Lies in the last branch that makeTree creates, and exists only if there is at least one leaf
    // folder.
    const QString probeFolder = root + QStringLiteral("/t19/m19/l0");
    std::printf("Tree: %d folders\n", folders);

    const Figures theirs = measureInotifywait(root, probeFolder);
    const Figures ours = measureOurs(root, probeFolder);

    // A rival figure of 0 or less, as after a failed start, gives the ratio 0 instead of a
    // division by zero.
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-34s %14s %14s %8s\n", "", "TRVFileWatcher", "inotifywait", "ratio");
    std::printf("%-34s %14.1f %14.1f %8.2f\n", "start-up until watching (ms)", ours.startMs, theirs.startMs,
                ratio(ours.startMs, theirs.startMs));
    std::printf("%-34s %14ld %14ld %8.2f\n", "resident memory added (KiB)", ours.memoryKiB, theirs.memoryKiB,
                ratio(double(ours.memoryKiB), double(theirs.memoryKiB)));
    std::printf("%-34s %14.2f %14.2f %8.0f\n", "write to delivery, median (ms)", ours.latencyMs, theirs.latencyMs,
                ratio(ours.latencyMs, theirs.latencyMs));
    std::printf("Our delivery waits %d ms by design, to batch bursts of changes.\n", TRVFileWatcher::latencyMs);
    return 0;
}
