// Main-thread time of writeProjectFile into big folders: 200 files of 10 KB
// written into a folder of 10,000 entries two levels under a project folder
// of 10,000 entries (the first write lists and sorts every folder from the
// project folder down; later ones change only the entries on the way to the
// file), side by side in the same run with `install -D` (coreutils)
// writing the same files. The process start-up of `install` is measured apart.
//
//   build/bench/bench_automation_writes [files] [entries]

#include "automation/automation_file_writes.h"
#include "bench_process.h"
#include "state/app_state.h"
#include "workspace/open_file.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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

void fill(const QString &folder, int entries, const QString &prefix) {
    QDir().mkpath(folder);
    for (int i = 0; i < entries; ++i) {
        QFile f(QStringLiteral("%1/%2-%3.html").arg(folder, prefix).arg(i));
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
}

void report(const char *what, const std::vector<double> &ms) {
    std::printf("%-34s p50 %8.2f ms   p99 %8.2f ms   max %8.2f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.99),
                *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const int entries = argc > 2 ? std::atoi(argv[2]) : 10000;

    const QString project = scratch.path() + "/project";
    fill(project, entries - 1, "top");
    fill(project + "/a/b", entries, "deep");
    const QString installTarget = scratch.path() + "/install";
    fill(installTarget, entries - 1, "top");
    fill(installTarget + "/a/b", entries, "deep");
    const QString text(10 * 1024, QLatin1Char('w'));
    const QString source = scratch.path() + "/source.html";
    {
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    }

    // Where the time of one write goes: listing and sorting the big folder.
    std::vector<double> listing;
    std::vector<double> sorting;
    for (int i = 0; i < 10; ++i) {
        QElapsedTimer t;
        t.start();
        RemoteFileList entries = listLocalFolder(project + "/a/b");
        listing.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        sortFoldersFirstByName(entries);
        sorting.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    AppState state;
    state.setLocalFolder(QUrl::fromLocalFile(project));
    std::vector<double> writes;
    for (int i = 0; i < files; ++i) {
        QElapsedTimer t;
        t.start();
        writeProjectFile(state, QStringLiteral("a/b/new-%1.html").arg(i), text);
        writes.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::vector<double> installs;
    std::vector<double> startups;
    for (int i = 0; i < files; ++i) {
        QElapsedTimer t;
        t.start();
        QProcess install;
        install.start("install", {"-D", source, QStringLiteral("%1/a/b/new-%2.html").arg(installTarget).arg(i)});
        install.waitForFinished();
        installs.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        QProcess version;
        version.start("install", {"--version"});
        version.waitForFinished();
        startups.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    std::printf("%d writes of 10 KB into a folder of %d entries two levels under one of %d entries\n", files, entries,
                entries);
    report("writeProjectFile (main thread)", writes);
    report("  listing one big folder", listing);
    report("  sorting one big folder", sorting);
    report("install -D (whole process)", installs);
    report("install --version (start-up)", startups);
    return 0;
}
