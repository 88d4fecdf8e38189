// Wall time of duplicating a project folder (default 10,000 files, 1 GiB in
// all, in 100 subfolders) through the tree's duplicate, and of the tree's
// drag-copy of it into another folder, beside `cp -a` of the same folder in
// the same run; prints each with the ratio and the longest main-thread stall
// while it ran.
//
//   build/bench/bench_file_duplicate [files] [total MiB] [work folder]

#include "bench_process.h"
#include "state/app_state.h"
#include "state/item_duplicate.h"
#include "state/item_move.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const qint64 totalMiB = argc > 2 ? std::atoll(argv[2]) : 1024;
    QTemporaryDir work(argc > 3 ? QString::fromLocal8Bit(argv[3]) + "/bench-XXXXXX" : QString());
    if (!work.isValid()) return 1;
    const QString project = work.path() + "/project";
    const QString site = project + "/site";
    const qint64 fileSize = totalMiB * 1024 * 1024 / files;
    QByteArray bytes(fileSize, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (qsizetype i = 0; i + 4 <= bytes.size(); i += 4) {
        const quint32 v = random.generate();
        std::memcpy(bytes.data() + i, &v, 4);
    }
    for (int i = 0; i < files; ++i) {
        const QString folder = QStringLiteral("%1/d%2").arg(site).arg(i % 100);
        QDir().mkpath(folder);
        QFile f(QStringLiteral("%1/f%2.bin").arg(folder).arg(i));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return 1;
    }
    std::system("sync");

    QElapsedTimer cpTimer;
    cpTimer.start();
    if (QProcess::execute("cp", {"-a", site, project + "/cp-copy"}) != 0) return 1;
    const double cpMs = double(cpTimer.nsecsElapsed()) / 1e6;
    std::system("sync");

    AppState state;
    state.setLocalFolder(QUrl::fromLocalFile(project));
    RemoteFile item;
    item.name = "site";
    item.path = site;
    item.isDirectory = true;
    // Runs the task to its end; its wall time and the longest gap between
    // ticks of a 1 ms timer on the main thread meanwhile.
    struct Run {
        double ms = 0;
        double stallMs = 0;
    };
    const auto measure = [](auto task) {
        Run run;
        QElapsedTimer clock, gap;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            run.stallMs = std::max(run.stallMs, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        clock.start();
        gap.start();
        ticker.start();
        while (!task.isReady()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        run.ms = double(clock.nsecsElapsed()) / 1e6;
        return run;
    };
    const Run duplicate = measure(duplicateItem(state, item, true));
    if (!QFileInfo(project + "/site copy").isDir()) {
        std::printf("duplicate failed: %s\n", qPrintable(state.status().errorMessage().value_or("?")));
        return 1;
    }
    std::system("sync");
    QDir().mkpath(project + "/dropped");
    const Run dragCopy = measure(copyItems(state, site, project + "/dropped"));
    if (!QFileInfo(project + "/dropped/site").isDir()) {
        std::printf("drag-copy failed: %s\n", qPrintable(state.status().errorMessage().value_or("?")));
        return 1;
    }
    std::printf("files %d, %lld MiB\n", files, static_cast<long long>(totalMiB));
    std::printf("cp -a      %10.1f ms\n", cpMs);
    std::printf("duplicate  %10.1f ms  ratio %5.2f  longest main-thread stall %6.1f ms\n", duplicate.ms,
                duplicate.ms / cpMs, duplicate.stallMs);
    std::printf("drag-copy  %10.1f ms  ratio %5.2f  longest main-thread stall %6.1f ms\n", dragCopy.ms,
                dragCopy.ms / cpMs, dragCopy.stallMs);
    return 0;
}
