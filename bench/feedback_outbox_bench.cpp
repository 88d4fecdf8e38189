// One feedback report with six 5 MiB attachments (random bytes, like photos
// that don't compress) built with feedbackPayload and written to the outbox
// with enqueue, beside `zip -q` packing and `base64` encoding the same six
// files, each under /usr/bin/time -v, alternating, median of the runs.
// Targets: at most 2× the time; peak memory below 4× the report's size; the
// main thread's stall in enqueue under 16 ms.
//
//   bench/run-feedback-outbox-bench [runs, default 5]
#include "bench_environment.h"
#include "feedback/feedback_payload.h"
#include "feedback/feedback_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Measures building and storing a report against a shell pipeline, both as child processes under
// the same timing tool. For our side the program starts itself again with --store, so the peak
// memory belongs to that work and not to making the test files. The child prints its report size
// and stall on one line, which the parent splits and collects with the tool's figures. The parent
// writes the input files once and clears the outputs before each round.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// What one timed command gave. out holds the command's standard output only, because the timing
// tool writes its own report to standard error.
struct Measured {
    double ms = 0;
    double peakMiB = 0;
    QByteArray out;
};

// Runs the command under /usr/bin/time -v: wall time and peak resident memory.
std::optional<Measured> timed(const QStringList &command) {
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("/usr/bin/time"), QStringList{QStringLiteral("-v")} + command);
    process.waitForFinished(-1);
    Measured m;
    // Starting the timing tool and the command is part of the figure, equally for both sides.
    m.ms = double(timer.nsecsElapsed()) / 1e6;
    m.out = process.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // The timing tool passes on the exit status of the command it ran, so this also catches a
    // failure of the command itself.
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(command.join(' ')), qPrintable(err));
        return std::nullopt;
    }
    // The tool reports kibibytes, so 204800 becomes 200 MiB. If the line is absent the capture is
    // empty and the peak reads 0.
    const auto match = QRegularExpression(QStringLiteral("Maximum resident set size \\(kbytes\\): (\\d+)")).match(err);
    m.peakMiB = match.captured(1).toDouble() / 1024;
    return m;
}

// The measured side, in a process of its own: prints the report's size and
// the main thread's stall in enqueue (ms).
int buildAndStore(const QStringList &files, const QString &outbox) {
    QList<TRVFeedbackAttachment> attachments;
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return 1;
        TRVFeedbackAttachment attachment;
        attachment.name = QFileInfo(path).fileName();
        // Just a label: the contents are random bytes and no real JPEG.
        attachment.mime = QStringLiteral("image/jpeg");
        attachment.data = file.readAll();
        attachments << attachment;
    }
    std::optional<QJsonObject> payload = feedbackPayload(QStringLiteral("Six pictures of the problem."), attachments);
    // Lets go of the list, with its 30 MiB of file contents, before the report is queued, so that
    // it doesn't add to the peak during storing.
    attachments.clear();
    if (!payload) return 1;
    TRVFeedbackQueue queue(outbox);
    // The .invalid domain is reserved and doesn't resolve, so no report can reach a server from
    // here.
    queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
    QElapsedTimer stall;
    stall.start();
    queue.enqueue(*payload, 1);
    // Read before the wait below, so it covers only the time enqueue itself keeps the main thread,
    // not the storing that the loop waits for.
    const double stallMs = double(stall.nsecsElapsed()) / 1e6;
    payload.reset();
    while (queue.pendingCount() == 0 && queue.heldCount() == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QStringList entries = TRVFeedbackQueue::outboxFiles(outbox);
    // Exactly one entry is expected, which holds only if the parent emptied the outbox first. The
    // exit code 1 makes the parent stop.
    if (entries.size() != 1) return 1;
    std::printf("%lld %.3f\n", QFileInfo(outbox + QLatin1Char('/') + entries[0]).size(), stallMs);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // The child's side of the program: the file paths arrive as one argument joined by newlines,
    // then the outbox folder. It is handled before any test files are made, so their cost stays
    // out of the measurement.
    if (argc == 4 && QByteArray(argv[1]) == "--store") {
        QCoreApplication app(argc, argv);
        const QStringList files = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('\n'));
        return buildAndStore(files, QString::fromLocal8Bit(argv[3]));
    }
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir work;
    QStringList files;
    QRandomGenerator random(20261217);
    for (int i = 1; i <= 6; ++i) {
        QByteArray bytes(5 * 1024 * 1024, Qt::Uninitialized);
        // 5 MiB is 1310720 whole 32-bit numbers, so the fill leaves no uninitialized bytes at the
        // end.
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        const QString path = work.path() + QStringLiteral("/photo-%1.jpg").arg(i);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return 1;
        files << path;
    }
    const QString self = QCoreApplication::applicationFilePath();
    // With sh -c the first argument after the script becomes $0, here the work folder, and the six
    // files become "$@", which a for without a list goes through. The && makes a failed zip fail
    // the whole command.
    const QString peerScript = QStringLiteral("zip -q \"$0/peer.zip\" \"$@\" && for f; do base64 \"$f\"; done > \"$0/peer.b64\"");
    std::vector<double> ours, peer, oursMem, peerMem, stalls;
    qint64 reportSize = 0;
    // One round more than asked for, since the first is thrown away: 5 runs take 6 rounds.
    for (int i = 0; i < runs + 1; ++i) {
        QDir(work.path() + QStringLiteral("/outbox")).removeRecursively();
        // zip would update an archive that already exists instead of making a new one. The base64
        // output needs no removal, as the redirection empties it.
        QFile::remove(work.path() + QStringLiteral("/peer.zip"));
        const auto a = timed({self, QStringLiteral("--store"), files.join(QLatin1Char('\n')), work.path() + QStringLiteral("/outbox")});
        const auto b = timed(QStringList{QStringLiteral("sh"), QStringLiteral("-c"), peerScript, work.path()} + files);
        if (!a || !b) return 1;
        if (i == 0) continue; // warms the page cache
        // A line such as "41943040 3.125" gives the size in bytes and the stall in milliseconds;
        // value() yields an empty field, read as 0, if one is absent.
        const QList<QByteArray> fields = a->out.trimmed().split(' ');
        reportSize = fields.value(0).toLongLong();
        stalls.push_back(fields.value(1).toDouble());
        ours.push_back(a->ms);
        peer.push_back(b->ms);
        oursMem.push_back(a->peakMiB);
        peerMem.push_back(b->peakMiB);
    }
    const double reportMiB = double(reportSize) / (1024 * 1024);
    std::printf("Report of six 5 MiB attachments: %.1f MiB on disk\n", reportMiB);
    std::printf("time:   ours %.0f ms, zip -q + base64 %.0f ms, ratio %.2f (target <= 2)\n", median(ours), median(peer),
                median(ours) / median(peer));
    // The last figure sets the median peak against the stored size, so 120 MiB for a 40 MiB report
    // prints 3.00.
    std::printf("memory: ours %.0f MiB peak, zip -q + base64 %.0f MiB peak, ours / report %.2f (target < 4)\n",
                median(oursMem), median(peerMem), median(oursMem) / reportMiB);
    std::printf("enqueue's main-thread stall: %.2f ms median, %.2f ms worst (target < 16)\n", median(stalls),
                *std::max_element(stalls.begin(), stalls.end()));
    return 0;
}
