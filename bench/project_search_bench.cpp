// Project search and Replace All over a folder, one command per run, so that
// hyperfine can time it beside rg and sed (bench/run-search-bench).
//
//   bench_project_search count <folder> <query> [-i] [-w] [-e]
//       The headless search of the window's project (the search behind
//       find.inProject): prints "<path>\t<count>" for every file with
//       matches (counts stop at 500) and, on standard error, the peak RSS in
//       MB, the longest main-thread stall while it ran and the search's own
//       time once the window has settled on the project.
//   bench_project_search repeat <folder> <query> [-i] [-w] [-e]
//       The headless search twenty times in one settled window, for a
//       profiler (perf record, perf stat).
//   bench_project_search bar <folder> <query> [-i] [-w] [-e]
//       The find bar's search: prints the longest main-thread stall in ms while
//       it runs (its walk runs on a worker thread) and its total time.
//   bench_project_search replace <folder> <query> <replacement>
//       Replace All as the window runs it (literal, case-sensitive); prints
//       its summary, the longest main-thread stall and its own time on
//       standard error.
#include "bench_environment.h"
#include "search/project_search.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/project_search_window.h"
#include "support/stall_monitor.h"
#include "workspace/file_watcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdio>

#include <sys/resource.h>

namespace {

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

long peakRssMB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

struct Flags {
    bool caseInsensitive = false;
    bool wholeWord = false;
    bool regex = false;
};

Flags readFlags(const QStringList &arguments, qsizetype from) {
    Flags flags;
    for (qsizetype i = from; i < arguments.size(); ++i) {
        if (arguments[i] == "-i") flags.caseInsensitive = true;
        if (arguments[i] == "-w") flags.wholeWord = true;
        if (arguments[i] == "-e") flags.regex = true;
    }
    return flags;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: bench_project_search count|repeat|bar|replace <folder> <query> [...]\n");
        return 2;
    }
    const QString mode = arguments[1];
    const QString folder = QDir(arguments[2]).canonicalPath();
    const QString query = arguments[3];
    std::shared_ptr<AppState> window = AppState::create();
    window->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
    // The work timed inside is timed as in a window that has settled on its
    // project: its folder watched, nothing else running.
    const auto settle = [&] {
        QElapsedTimer settling;
        settling.start();
        while (!window->fileWatcher().isReady() && settling.elapsed() < 10000)
            app.processEvents(QEventLoop::WaitForMoreEvents, 10);
        app.processEvents();
    };

    if (mode == "repeat") {
        const Flags flags = readFlags(arguments, 4);
        settle();
        for (int i = 0; i < 20; ++i)
            QCoro::waitFor(TRVProjectSearch::runHeadless(window->searchWindow(), query, TRVSearchScope::currentProject,
                                                         flags.regex, flags.wholeWord, !flags.caseInsensitive));
        return 0;
    }
    if (mode == "count") {
        const Flags flags = readFlags(arguments, 4);
        settle();
        StallMonitor stalls;
        QElapsedTimer timer;
        timer.start();
        stalls.start();
        const std::optional<TRVHeadlessResult> result =
            QCoro::waitFor(TRVProjectSearch::runHeadless(window->searchWindow(), query, TRVSearchScope::currentProject,
                                                         flags.regex, flags.wholeWord, !flags.caseInsensitive));
        const double stall = stalls.stop();
        const double searching = msSince(timer);
        if (!result) return 1;
        QByteArray out;
        for (const TRVProjectFileHits &hits : result->files)
            out += hits.displayPath.toUtf8() + '\t' + QByteArray::number(hits.matches.size()) + '\n';
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fprintf(stderr, "files read %lld, peak RSS %ld MB, main-thread stall %.0f ms, search %.0f ms\n",
                     static_cast<long long>(result->scanned), peakRssMB(), stall, searching);
        return 0;
    }
    if (mode == "bar") {
        const Flags flags = readFlags(arguments, 4);
        TRVProjectSearch &search = window->projectSearch();
        search.showBar(window->searchWindow());
        search.setQuery(query);
        search.setIsCaseSensitive(!flags.caseInsensitive);
        search.setIsWholeWord(flags.wholeWord);
        search.setIsRegex(flags.regex);
        settle();
        // A 1 ms tick on the main thread: the longest gap between ticks is the longest stall.
        QElapsedTimer sinceTick, total;
        double longest = 0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, msSince(sinceTick));
            sinceTick.restart();
        });
        total.start();
        sinceTick.start();
        tick.start();
        search.search();
        while (search.isSearching()) app.processEvents(QEventLoop::WaitForMoreEvents);
        const double all = msSince(total);
        longest = std::max(longest, msSince(sinceTick));
        std::printf("%s\t%.0f\t%.0f\t%ld\n", qPrintable(search.status()), longest, all, peakRssMB());
        return 0;
    }
    if (mode == "replace" && arguments.size() >= 5) {
        TRVProjectSearch &search = window->projectSearch();
        search.showBar(window->searchWindow());
        search.setQuery(query);
        search.setReplacement(arguments[4]);
        search.setIsCaseSensitive(true);
        settle();
        StallMonitor stalls;
        QElapsedTimer timer;
        timer.start();
        stalls.start();
        search.replaceAll();
        while (search.isReplacing()) app.processEvents(QEventLoop::WaitForMoreEvents);
        const double stall = stalls.stop();
        const double replacing = msSince(timer);
        const QString summary = search.replaceReport();
        search.stop();
        std::fprintf(stderr, "%s, main-thread stall %.0f ms, replace %.0f ms\n", qPrintable(summary), stall, replacing);
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", qPrintable(mode));
    return 2;
}
