// Resident memory of project windows, each on its own copy of the sample
// site, in one process:
//
//   taskset -c 0 build/bench/bench_project_windows [cycles]
//
// Prints the process's size before the first open, after opening 1, 5 and 10
// windows, after closing them, then after the first and the last of 20
// open-and-close cycles (default). Target: after the last cycle, within 10 %
// of the size after the first (models and windows really go).
#include "app/windows/application_setup.h"
#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "platform/json_coding.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/work_folders.h"

#include "bench_process.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>

namespace {

void copyFolder(const QString &from, const QString &to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + source.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(source, target);
    }
}

// Lets posted work, deferred deletes and the models' timers run for a while.
void settle(int ms = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Resident size in MiB once freed memory went back to the system.
double residentMiB() {
    settle();
    malloc_trim(0);
    return double(statusKiB("VmRSS:")) / 1024.0;
}

void closeAll() {
    TRVProjectWindowController &windows = TRVProjectWindowController::shared();
    for (const QString &key : windows.keys())
        if (MainWindow *window = windows.window(key)) window->close();
    settle();
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(2, QString::fromLocal8Bit(argv[1]).toInt()) : 20;

    const std::optional<QUrl> sample = installSampleSite();
    if (!sample) {
        std::fprintf(stderr, "The sample site could not be installed.\n");
        return 1;
    }
    QStringList keys;
    for (int i = 0; i < 10; ++i) {
        const QString folder = home.path() + QStringLiteral("/sites/site%1").arg(i);
        copyFolder(sample->toLocalFile(), folder);
        const ProjectBookmark bookmark = ProjectBookmarkStore::shared().add(QUrl::fromLocalFile(folder));
        keys << QStringLiteral("p:") + json::uuidText(bookmark.id);
    }

    // The window the project windows are opened from.
    MainWindow caller(AppState::create());
    caller.show();
    const auto open = [&](const QString &key) { caller.state().lifecycle().openSiteInNewWindow(key); };

    const double before = residentMiB();
    std::printf("project windows: resident memory (MiB)\n");
    std::printf("  before the first open      %8.1f\n", before);
    for (int i = 0; i < 10; ++i) {
        open(keys.at(i));
        if (i == 0 || i == 4 || i == 9)
            std::printf("  %2d windows open            %8.1f\n", i + 1, residentMiB());
    }
    if (TRVProjectWindowController::shared().keys().size() != 10) {
        std::fprintf(stderr, "Only %lld windows opened.\n", qlonglong(TRVProjectWindowController::shared().keys().size()));
        return 1;
    }
    closeAll();
    std::printf("  all closed                 %8.1f\n", residentMiB());

    double afterFirst = 0;
    double afterLast = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        open(keys.at(cycle % keys.size()));
        settle();
        closeAll();
        if (cycle == 0) afterFirst = residentMiB();
        if (cycle == cycles - 1) afterLast = residentMiB();
    }
    if (!TRVProjectWindowController::shared().keys().isEmpty()) {
        std::fprintf(stderr, "A window stayed open.\n");
        return 1;
    }
    const double growth = (afterLast - afterFirst) / afterFirst * 100.0;
    std::printf("  after open-and-close cycle 1   %8.1f\n", afterFirst);
    std::printf("  after open-and-close cycle %-3d %8.1f  (%+.1f %%; target within 10 %%)\n", cycles, afterLast, growth);
    return std::abs(growth) <= 10.0 ? 0 : 2;
}
