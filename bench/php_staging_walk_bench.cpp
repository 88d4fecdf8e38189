// Wall time of the PHP preview's project walk over a project of 50,000 files
// in 5,000 folders, with a node_modules folder of 100,000 files and a hidden
// folder, beside `find` pruning the same entries on the same warm tree;
// prints both (best of the rounds) and the ratio.
//
//   build/bench/bench_php_staging_walk [rounds, default 5] [work folder] [a project made earlier]

#include "preview/php_preview_staging.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

bool makeFiles(const QString &root, int folders, int filesPerFolder) {
    for (int d = 0; d < folders; ++d) {
        const QString folder = QStringLiteral("%1/d%2/e%3").arg(root).arg(d % 50).arg(d);
        if (!QDir().mkpath(folder)) return false;
        for (int f = 0; f < filesPerFolder; ++f) {
            QFile file(QStringLiteral("%1/f%2.php").arg(folder).arg(f));
            if (!file.open(QIODevice::WriteOnly) || file.write("<?php echo 1;") != 13) return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + "/bench-XXXXXX" : QString());
    if (!work.isValid()) return 1;
    const QString project = argc > 3 ? QString::fromLocal8Bit(argv[3]) : work.path() + "/project";
    if (argc <= 3 && (!makeFiles(project, 5000, 10) || !makeFiles(project + "/node_modules", 10000, 10) ||
                      !makeFiles(project + "/.cache", 100, 10)))
        return 1;

    qint64 walked = 0;
    double walkMs = 1e18;
    double findMs = 1e18;
    qint64 found = 0;
    const QStringList findArguments = {project, "(", "-name", "node_modules", "-o", "-name", ".*", ")", "-prune",
                                       "-o", "-type", "f", "-size", "-25601k", "-print"};
    for (int round = 0; round < rounds + 1; ++round) {
        QElapsedTimer timer;
        timer.start();
        QProcess find;
        find.start("find", findArguments);
        find.waitForFinished(-1);
        const QByteArray out = find.readAllStandardOutput();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        found = out.count('\n');

        timer.restart();
        const auto files = TRVPHPPreviewStaging::collectProjectFiles(QUrl::fromLocalFile(project));
        const double ours = double(timer.nsecsElapsed()) / 1e6;
        walked = files.size();
        if (round == 0) continue; // warms the tree's caches
        findMs = std::min(findMs, ms);
        walkMs = std::min(walkMs, ours);
    }
    if (walked != found) {
        std::fprintf(stderr, "The walk found %lld files, find %lld.\n", static_cast<long long>(walked), static_cast<long long>(found));
        return 1;
    }
    std::printf("project walk of %lld files: %.1f ms; find: %.1f ms; ratio %.2f (target at most 1.5)\n",
                static_cast<long long>(walked), walkMs, findMs, walkMs / findMs);
    return walkMs / findMs <= 1.5 ? 0 : 2;
}
