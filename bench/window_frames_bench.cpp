// One frame's main-thread work in a project window (1200×760), from the change
// until the events it posted have run and the window is repainted:
//
//   taskset -c 0,1 build/bench/bench_window_frames [tabs|tree] [runs]
//
// tabs: selecting the next of 20 open tabs (HTML pages of the sample site),
//       round and round. p50/p99 of 400 (default). Budget 16 ms at p99.
// tabs-preview: the same in the split layout with the preview visible, each
//       selection waited for until the preview has loaded the new page; beside
//       the frame, the longest stretch the main thread was busy without
//       returning to its event loop (the frame the page's arrival delays)
//       and the time until the page is shown. p50/p99 of 200 (default).
// tree: collapsing, then expanding, a folder in the middle of a project of
//       500 folders of 100 files, all open (50,500 rows). p50/p99 of 100 each
//       (default). Budget 16 ms at p99.
// Beside each wall time, the main thread's CPU time, which a busy machine
// stretches less. The load average is printed first.
#include "app/windows/application_setup.h"
#include "app/workspace/content_view.h"
#include "app/windows/main_window.h"
#include "app/preview/preview_pane_view.h"
#include "app/tree/sidebar_view.h"
#include "bench_environment.h"
#include "bench_process.h"
#include "bench_window_helpers.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "tree/project_trees.h"
#include "tree/tree_row_model.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListView>
#include <QTemporaryDir>
#include <QThread>
#include <QWebEnginePage>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kTabs = 20;
constexpr int kFolders = 500;
constexpr int kEntries = 100;

RemoteFile entryFor(const QString &path, bool isDirectory = false) {
    RemoteFile file;
    file.name = QFileInfo(path).fileName();
    file.path = path;
    file.isDirectory = isDirectory;
    file.size = isDirectory ? 0 : QFileInfo(path).size();
    return file;
}

struct Frames {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(MainWindow &window, const std::function<void()> &change) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        change();
        runUntilIdle();
        window.repaint();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
    void print(const char *what) const {
        const Stats w = statsOf(wall), c = statsOf(cpu);
        std::printf("%-28s p50 %7.2f ms (cpu %7.2f)   p99 %7.2f ms (cpu %7.2f)   max %7.2f   %s\n", what, w.p50,
                    c.p50, w.p99, c.p99, w.max, w.p99 < 16.0 ? "within 16 ms" : "OVER 16 ms");
    }
};

void printLoad() {
    QFile file("/proc/loadavg");
    file.open(QIODevice::ReadOnly);
    std::printf("load average: %s", file.readLine().constData());
}

void tabSwitch(const QString &root, int runs, bool withPreview) {
    const QString folder = root + "/tabs";
    QDir().mkpath(folder);
    const QByteArray teas = readResource(":/DivovOvevoSample.bundle/teas.html");
    const QByteArray home = readResource(":/DivovOvevoSample.bundle/Home.dc.html");
    for (int i = 0; i < kTabs; ++i) writeFile(folder + QStringLiteral("/page%1.html").arg(i), i % 2 ? teas : home);
    const std::shared_ptr<AppState> state = AppState::create();
    if (withPreview) state->layout().setEditorLayout(TRVEditorLayout::split);
    MainWindow window(state);
    window.resize(1200, 760);
    window.show();
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
    for (int i = 0; i < kTabs; ++i)
        await(state->treeOpening().openFile(entryFor(folder + QStringLiteral("/page%1.html").arg(i)), true, true));
    runUntilIdle();
    QList<QUuid> ids;
    for (const OpenFile &tab : state->tabs().openFiles()) ids.append(tab.id);
    if (ids.size() != kTabs) {
        std::fprintf(stderr, "%lld tabs open, not %d\n", qlonglong(ids.size()), kTabs);
        return;
    }
    // One round first: each tab's editor is made on its first selection.
    for (const QUuid &id : ids) {
        state->tabs().setSelectedFileID(id);
        runUntilIdle();
    }
    if (!withPreview) {
        Frames frames;
        for (int i = 0; i < runs; ++i)
            frames.add(window, [&] { state->tabs().setSelectedFileID(ids[i % kTabs]); });
        frames.print("select a tab among 20");
        return;
    }
    PreviewPaneView *pane = window.contentView() ? window.contentView()->previewPane() : nullptr;
    if (!pane || !pane->isVisible()) {
        std::fprintf(stderr, "no preview on screen\n");
        return;
    }
    int loads = 0;
    QObject::connect(pane->webView()->page(), &QWebEnginePage::loadFinished, pane, [&loads](bool) { ++loads; });
    // Runs the event loop until the page has loaded; each pass that finds work
    // is one stretch the main thread is busy (the glib dispatcher doesn't say
    // when it goes to sleep); the longest of them.
    const auto waitForLoad = [&](int before) {
        double longest = 0;
        QElapsedTimer clock, pass;
        clock.start();
        while (loads == before && clock.elapsed() < 20000) {
            pass.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            const double ms = double(pass.nsecsElapsed()) / 1e6;
            longest = std::max(longest, ms);
            if (ms < 0.05) QThread::usleep(200);
        }
        return loads > before ? longest : -1.0;
    };
    // The first tab's page shown first.
    state->tabs().setSelectedFileID(ids[0]);
    waitForLoad(loads);
    Frames frames;
    std::vector<double> longest, shown;
    int missed = 0;
    for (int i = 1; i <= runs; ++i) {
        const int before = loads;
        QElapsedTimer clock;
        clock.start();
        frames.add(window, [&] { state->tabs().setSelectedFileID(ids[i % kTabs]); });
        double stretch = waitForLoad(before);
        if (stretch < 0) ++missed;
        shown.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Whatever the page's arrival still posts.
        for (int k = 0; k < 20; ++k) {
            QElapsedTimer pass;
            pass.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            stretch = std::max(stretch, double(pass.nsecsElapsed()) / 1e6);
            QThread::usleep(200);
        }
        longest.push_back(stretch);
    }
    frames.print("select a tab, preview shown");
    const Stats l = statsOf(longest), p = statsOf(shown);
    std::printf("%-28s p50 %7.2f ms                 p99 %7.2f ms                 max %7.2f   %s\n",
                "longest main-thread stretch", l.p50, l.p99, l.max, l.p99 < 16.0 ? "within 16 ms" : "OVER 16 ms");
    std::printf("%-28s p50 %7.2f ms                 p99 %7.2f ms                 max %7.2f\n", "until the page is shown",
                p.p50, p.p99, p.max);
    if (missed) std::printf("%d of %d selections: the preview did not load within 20 s\n", missed, runs);
}

void treeToggle(const QString &root, int runs) {
    const QString project = root + "/tree";
    QSet<QString> open{project};
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = project + QStringLiteral("/folder%1").arg(f, 3, 10, QChar('0'));
        QDir().mkpath(folder);
        for (int e = 0; e < kEntries; ++e) writeFile(folder + QStringLiteral("/page%1.html").arg(e, 3, 10, QChar('0')), "x");
        open.insert(folder);
    }
    const std::shared_ptr<AppState> state = AppState::create();
    MainWindow window(state);
    window.resize(1200, 760);
    window.show();
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    await(state->trees().loadLocalFolders(QStringList(open.begin(), open.end())));
    state->trees().setExpanded(open);
    runUntilIdle();
    SidebarView *sidebar = window.contentView() ? window.contentView()->sidebarView() : nullptr;
    if (!sidebar) {
        std::fprintf(stderr, "no sidebar\n");
        return;
    }
    sidebar->rowModel(true)->applyPendingChanges();
    runUntilIdle();
    const RemoteFile middle =
        entryFor(project + QStringLiteral("/folder%1").arg(kFolders / 2, 3, 10, QChar('0')), true);
    Frames collapse, expand;
    for (int i = 0; i < runs; ++i) {
        collapse.add(window, [&] { state->trees().toggleFolderExpansion(middle); });
        expand.add(window, [&] { state->trees().toggleFolderExpansion(middle); });
    }
    std::printf("tree of %d rows (when all open)\n", int(sidebar->rowModel(true)->rowCount()));
    collapse.print("collapse one folder");
    expand.print("expand one folder");
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int runs = argc > 2 ? std::max(10, QString::fromLocal8Bit(argv[2]).toInt()) : 0;
    printLoad();
    if (only.isEmpty() || only == "tabs") tabSwitch(home.path(), runs ? runs : 400, false);
    if (only.isEmpty() || only == "tabs-preview") tabSwitch(home.path(), runs ? runs : 200, true);
    if (only.isEmpty() || only == "tree") treeToggle(home.path(), runs ? runs : 100);
    return 0;
}
