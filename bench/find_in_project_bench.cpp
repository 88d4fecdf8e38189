// The Find in Project window's result list against the find-in-project bar's
// list, over the same results in the same run: a project of 300 files with 500
// matches each (150,000 matches), searched once; the main thread's time
//
// 1. to show the list once the search has ended: the panel built (or the bar
//    shown) until its list has painted, median of 5;
// 2. to scroll through it: 300 frames jumping evenly from top to bottom (a
//    dragged scroll bar) and 200 pages down from the top, each a scroll and a
//    synchronous repaint of the list. p50, p99 and max; budget 16 ms a frame;
// 3. the longest main-thread stall while a search fills the open window's list.
//
//   bench_find_in_project
//
// Run it on two cores or more: the search's worker thread shares the machine
// with the main thread, and on one core the third figure measures their sharing.
#include "app/windows/application_setup.h"
#include "app/workspace/content_view.h"
#include "app/windows/main_window.h"
#include "app/search/find_in_project.h"
#include "app/search/project_find_bar.h"
#include "bench_process.h"
#include "search/project_search.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/project_search_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kFiles = 300;
constexpr int kMatchesPerFile = 500;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

double timed(const std::function<void()> &work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

void runUntilIdle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct Frames {
    std::vector<double> jump;
    std::vector<double> page;
};

// Scrolls the list as a dragged scroll bar and as Page Down, repainting each frame.
Frames scrollThrough(QAbstractItemView *list) {
    Frames frames;
    QScrollBar *bar = list->verticalScrollBar();
    const int maximum = bar->maximum();
    for (int i = 0; i <= 300; ++i) {
        const int value = int(qint64(maximum) * i / 300);
        frames.jump.push_back(timed([&] {
            bar->setValue(value);
            list->viewport()->repaint();
        }));
    }
    bar->setValue(0);
    runUntilIdle();
    for (int i = 0; i < 200; ++i)
        frames.page.push_back(timed([&] {
            bar->setValue(bar->value() + bar->pageStep());
            list->viewport()->repaint();
        }));
    return frames;
}

void printRow(const char *what, double ours, double peer) {
    std::printf("  %-28s %10.2f ms %10.2f ms %8.2fx\n", what, ours, peer, ours > 0 ? peer / ours : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);

    QTemporaryDir work;
    const QByteArray body = QByteArray("<p>a cup of tea, then more</p>\n").repeated(kMatchesPerFile);
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = work.path() + QStringLiteral("/pages/section%1").arg(i / 30);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/page%1.html").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(body);
    }
    std::shared_ptr<AppState> state = AppState::create();
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(work.path()));
    MainWindow window(state);
    window.resize(1200, 800);
    window.show();
    runUntilIdle();

    TRVProjectSearch &search = state->projectSearch();
    search.setApp(state->searchWindow());
    search.setQuery(QStringLiteral("tea"));
    search.search();
    while (search.isSearching()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    runUntilIdle();
    if (search.totalMatches() != qint64(kFiles) * kMatchesPerFile) {
        std::fprintf(stderr, "The search found %lld matches, not %d.\n", qlonglong(search.totalMatches()),
                     kFiles * kMatchesPerFile);
        return 1;
    }

    // 1. Showing the list of finished results.
    TRVFindInProjectController &controller = TRVFindInProjectController::shared();
    std::vector<double> windowShow;
    for (int i = 0; i < 5; ++i) {
        windowShow.push_back(timed([&] {
            controller.show(*state);
            runUntilIdle();
            controller.panel()->view()->results()->viewport()->repaint();
        }));
        controller.panel()->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::vector<double> barShow;
    TRVProjectFindBar *bar = nullptr;
    for (int i = 0; i < 5; ++i) {
        barShow.push_back(timed([&] {
            search.showBar(state->searchWindow());
            runUntilIdle();
            bar = window.contentView()->findChild<TRVProjectFindBar *>();
            if (bar) bar->results()->viewport()->repaint();
        }));
        if (i < 4) {
            search.hideBar();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    if (!bar) {
        std::fprintf(stderr, "The find-in-project bar did not show.\n");
        return 1;
    }
    const int barRows = bar->results()->topLevelItemCount();
    controller.show(*state);
    runUntilIdle();
    QTreeView *windowList = controller.panel()->view()->results();
    const int windowRows = windowList->model()->rowCount();

    // 2. Scrolling through them.
    const Frames windowFrames = scrollThrough(windowList);
    const Frames barFrames = scrollThrough(bar->results());

    std::printf("Result lists of %d files x %d matches (%d rows in the window, %d in the bar)\n", kFiles,
                kMatchesPerFile, windowRows, barRows);
    std::printf("  %-28s %13s %13s %9s\n", "", "window", "bar (peer)", "ratio");
    printRow("show after the search, p50", percentile(windowShow, 0.5), percentile(barShow, 0.5));
    printRow("scroll by dragging, p50", percentile(windowFrames.jump, 0.5), percentile(barFrames.jump, 0.5));
    printRow("scroll by dragging, p99", percentile(windowFrames.jump, 0.99), percentile(barFrames.jump, 0.99));
    printRow("scroll by dragging, max", percentile(windowFrames.jump, 1.0), percentile(barFrames.jump, 1.0));
    printRow("page down, p50", percentile(windowFrames.page, 0.5), percentile(barFrames.page, 0.5));
    printRow("page down, p99", percentile(windowFrames.page, 0.99), percentile(barFrames.page, 0.99));
    printRow("page down, max", percentile(windowFrames.page, 1.0), percentile(barFrames.page, 1.0));
    const double worst = std::max(percentile(windowFrames.jump, 1.0), percentile(windowFrames.page, 1.0));
    std::printf("Window's slowest scroll frame %.2f ms: %s the 16 ms budget.\n", worst, worst < 16 ? "within" : "over");
    std::printf("(ratio: the bar's time over the window's)\n");

    // 3. The window open while a search hands its files over: the longest the
    //    main thread was away from its event loop (the bar, which rebuilds its
    //    whole list on every file, is left out: it takes minutes here).
    search.hideBar();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runUntilIdle();
    double longest = 0;
    QElapsedTimer gap;
    QTimer beat;
    beat.setInterval(1);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longest = std::max(longest, double(gap.nsecsElapsed()) / 1e6);
        gap.restart();
    });
    QElapsedTimer whole;
    whole.start();
    search.search();
    gap.start();
    beat.start();
    while (search.isSearching()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    runUntilIdle();
    beat.stop();
    std::printf("Search with the window open: %.0f ms in all, longest main-thread stall %.2f ms (%d rows shown).\n",
                double(whole.nsecsElapsed()) / 1e6, longest, windowList->model()->rowCount());
    if (controller.panel()) controller.panel()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
