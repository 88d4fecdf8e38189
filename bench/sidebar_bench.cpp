// The sidebar's main-thread latency over real temporary project folders, each
// beside a bare QListView over a QStandardItemModel with the same names,
// measured in the same run; prints both and the ratio. Beside each wall time,
// the main thread's CPU time, which other work on a shared machine adds less to.
//
//   taskset -c 0 build/bench/bench_sidebar [1|2|3]
//
// 1. A full paint of 2,000 visible rows while the transfer registry holds 500
//    transfers, 50 of them running, page by page of the scroll area's
//    viewport into one ARGB32 premultiplied image. Median of 20. Budget 16 ms.
// 2. Down Arrow in a 10,000-row tree until the repaint is done (the step
//    opens each file it lands on). p50 and p99 of 500 presses. Budget 16 ms.
// 3. Opening a folder of 1,000 files (listed on the spot) until painted.
//    Median of 10 (closed and its listing dropped between runs). Budget 16 ms.
#include "app/tree/sidebar_view.h"
#include "bench_await.h"
#include "bench_process.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"
#include "tree/tree_row_model.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

// Wall times of runs and, beside them, the main thread's CPU time of each,
// which a loaded machine stretches less.
struct Times {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(const std::function<void()> &work) {
        const double cpuStart = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        work();
        wall.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpu.push_back(threadCpuMs() - cpuStart);
    }
};

void makeFiles(const QString &folder, int count, const QString &prefix) {
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        QFile file(folder + QStringLiteral("/%1%2.html").arg(prefix).arg(i, 5, 10, QChar('0')));
        if (file.open(QIODevice::WriteOnly)) file.write("x");
    }
}

// A bare list of the same names, the same size as the sidebar's tree and, as
// it is, inside an 800-px scroll area.
struct BareList {
    QStandardItemModel model;
    QScrollArea scroll;
    QListView &view;
    BareList(const TRVTreeRowModel &rows, QSize size) : view(*new QListView) {
        for (int i = 0; i < rows.rowCount(); ++i) model.appendRow(new QStandardItem(rows.treeRow(i).file.name));
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setFixedSize(size);
        view.setFrameShape(QFrame::NoFrame);
        view.viewport()->setAutoFillBackground(false);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setWidget(&view);
        scroll.resize(280, 800);
        scroll.show();
    }
};

void settle(SidebarView &sidebar) {
    QCoreApplication::processEvents();
    sidebar.rowModel(true)->applyPendingChanges();
    QCoreApplication::processEvents();
}

void report(const char *what, const Times &ours, const Times &bare, double p) {
    const double wall = percentile(ours.wall, p), bareWall = percentile(bare.wall, p);
    std::printf("%-22s sidebar %8.2f ms (cpu %7.2f)   bare list %8.2f ms (cpu %7.2f)   ratio %6.3f×   %s\n", what,
                wall, percentile(ours.cpu, p), bareWall, percentile(bare.cpu, p), bareWall > 0 ? wall / bareWall : 0.0,
                wall < 16.0 ? "within 16 ms" : "OVER 16 ms");
}

// Paints every row of a list taller than the screen the way the screen gets
// them: page by page into one image the size of the scroll area's viewport.
// (Rendering the whole height into one tall image at once is what the screen
// never does, and the raster engine's cost there grows with the image's
// height: a bare list's 2,000 rows took seconds.)
void paintPages(QWidget &list, QSize page) {
    static QImage canvas;
    if (canvas.size() != page) canvas = QImage(page, QImage::Format_ARGB32_Premultiplied);
    for (int top = 0; top < list.height(); top += page.height()) {
        canvas.fill(Qt::white);
        list.render(&canvas, QPoint(), QRegion(0, top, page.width(), page.height()));
    }
}

void fullPaint(AppState &state, const QString &root) {
    const QString project = root + "/paint";
    for (int f = 0; f < 20; ++f) makeFiles(project + QStringLiteral("/folder%1").arg(f, 2, 10, QChar('0')), 99, "page");
    state.lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    QSet<QString> open{project};
    QStringList folders{project};
    for (int f = 0; f < 20; ++f) {
        const QString folder = project + QStringLiteral("/folder%1").arg(f, 2, 10, QChar('0'));
        open.insert(folder);
        folders.append(folder);
    }
    awaitTask(state.trees().loadLocalFolders(folders));
    state.trees().setExpanded(open);
    TRVTransferRegistry &registry = TRVTransferRegistry::shared();
    for (int i = 0; i < 500; ++i) {
        TRVTransfer transfer = TRVTransfer::started(QStringLiteral("page%1.html").arg(i),
                                                    project + QStringLiteral("/folder%1/page%2.html")
                                                                  .arg(i % 20, 2, 10, QChar('0'))
                                                                  .arg(i % 99, 5, 10, QChar('0')),
                                                    TRVTransfer::Direction::upload);
        registry.begin(transfer);
        if (i >= 50) registry.markDone(transfer.id);
    }
    SidebarView sidebar(state);
    sidebar.resize(280, 800);
    sidebar.show();
    settle(sidebar);
    QListView *tree = sidebar.treeView(true);
    const int rows = sidebar.rowModel(true)->rowCount();
    BareList bare(*sidebar.rowModel(true), tree->size());
    // Both lists are painted in pages of the sidebar's visible height.
    const QSize page(tree->width(), sidebar.scrollArea()->viewport()->height());
    Times ours, theirs;
    for (int run = 0; run < 20; ++run) {
        ours.add([&] { paintPages(*tree->viewport(), page); });
        theirs.add([&] { paintPages(*bare.view.viewport(), page); });
    }
    std::printf("1. %d rows painted in pages of %dx%d, %d transfers held (%d running)\n", rows, page.width(),
                page.height(), int(registry.transfers().size()),
                registry.runningCount());
    report("   full paint, median", ours, theirs, 0.5);
    registry.clearFinished();
}

void downArrow(AppState &state, const QString &root) {
    const QString project = root + "/walk";
    QSet<QString> open{project};
    for (int f = 0; f < 100; ++f) {
        const QString folder = project + QStringLiteral("/folder%1").arg(f, 3, 10, QChar('0'));
        makeFiles(folder, 99, "page");
        open.insert(folder);
    }
    state.lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    awaitTask(state.trees().loadLocalFolders(QStringList(open.begin(), open.end())));
    state.trees().setExpanded(open);
    SidebarView sidebar(state);
    sidebar.resize(280, 800);
    sidebar.show();
    settle(sidebar);
    QScrollArea *scroll = sidebar.scrollArea();
    scroll->setFocus();
    Times ours;
    for (int i = 0; i < 500; ++i) {
        ours.add([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(scroll, &press);
            QCoreApplication::sendPostedEvents();
            sidebar.treeView(true)->viewport()->repaint();
        });
        QCoreApplication::processEvents();
    }
    BareList bare(*sidebar.rowModel(true), sidebar.treeView(true)->size());
    bare.view.setFocus();
    Times theirs;
    for (int i = 0; i < 500; ++i) {
        theirs.add([&] {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QCoreApplication::sendEvent(&bare.view, &press);
            QCoreApplication::sendPostedEvents();
            bare.view.viewport()->repaint();
        });
        QCoreApplication::processEvents();
    }
    std::printf("2. Down Arrow in %d rows\n", sidebar.rowModel(true)->rowCount());
    report("   p50", ours, theirs, 0.5);
    report("   p99", ours, theirs, 0.99);
}

void expandFolder(AppState &state, const QString &root) {
    const QString project = root + "/expand";
    const QString big = project + "/big";
    makeFiles(big, 1000, "file");
    state.lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    SidebarView sidebar(state);
    sidebar.resize(280, 800);
    sidebar.show();
    settle(sidebar);
    RemoteFile folder;
    folder.name = "big";
    folder.path = big;
    folder.isDirectory = true;
    Times ours;
    for (int run = 0; run < 10; ++run) {
        ours.add([&] {
            state.trees().toggleFolderExpansion(folder);
            // The listing comes from a worker.
            while (state.trees().isLoadingLocalFolder(big))
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            sidebar.rowModel(true)->applyPendingChanges();
            QCoreApplication::sendPostedEvents();
            sidebar.repaint();
            sidebar.treeView(true)->viewport()->repaint();
        });
        state.trees().toggleFolderExpansion(folder);
        RemoteListing listings = state.trees().localChildren();
        listings.remove(big);
        state.trees().setLocalChildren(listings);
        settle(sidebar);
    }
    QStringList names;
    for (int i = 0; i < 1000; ++i) names << QStringLiteral("file%1.html").arg(i, 5, 10, QChar('0'));
    Times theirs;
    for (int run = 0; run < 10; ++run) {
        QStandardItemModel model;
        model.appendRow(new QStandardItem("big"));
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        view.resize(280, 800);
        view.show();
        QCoreApplication::processEvents();
        theirs.add([&] {
            const QStringList listed = QDir(big).entryList(QDir::Files, QDir::Name);
            for (const QString &name : listed) model.appendRow(new QStandardItem(name));
            QCoreApplication::sendPostedEvents();
            view.viewport()->repaint();
        });
    }
    std::printf("3. Opening a folder of %d files\n", 1000);
    report("   median", ours, theirs, 0.5);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QApplication app(argc, argv);
    QTemporaryDir work;
    // An argument 1, 2 or 3 runs that measurement alone.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const std::vector<std::pair<QString, void (*)(AppState &, const QString &)>> parts{
        {"1", fullPaint}, {"2", downArrow}, {"3", expandFolder}};
    for (const auto &[name, run] : parts) {
        if (!only.isEmpty() && only != name) continue;
        AppState state;
        run(state, work.path());
    }
    return 0;
}
