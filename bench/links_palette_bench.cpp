// The Projects palette with 1,000 linked projects and 200 saved connections:
// - one rebuild of the list on the main thread (the model's items, and the
//   list view's rows taken anew), against a target of 4 ms;
// - the reachability check of the 1,000 folders, run off the main thread,
//   beside `find <folders> -maxdepth 0 -type d` over the same folders, with
//   the longest gap between turns of the main thread's event loop meanwhile
//   (target: under 16 ms).
// Figures are p50 and p99 in milliseconds.
//
//   build/bench/bench_links_palette [runs]      (default 200)

#include "app/palettes/links_palette_view.h"
#include "bench_environment.h"
#include "palettes/links_palette_model.h"
#include "platform/bookmark.h"
#include "publishing/connection_store.h"
#include "state/app_state.h"
#include "state/links_palette_binding.h"
#include "workspace/project_bookmark_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures figuresOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.at(std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99)))};
}

Figures timeRuns(int runs, const std::function<void()> &run) {
    std::vector<double> ms;
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        run();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return figuresOf(std::move(ms));
}

void printRow(const char *what, const Figures &ours, const char *peerName, const Figures &peer) {
    std::printf("%-36s p50 %8.3f  p99 %8.3f ms   %-30s p50 %8.3f  p99 %8.3f ms   ratio(p50) %5.2f\n", what,
                ours.p50, ours.p99, peerName, peer.p50, peer.p99, peer.p50 > 0 ? ours.p50 / peer.p50 : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    QList<ProjectBookmark> bookmarks;
    QStringList folders;
    for (int i = 0; i < 1000; ++i) {
        const QString folder = scratch.filePath(QStringLiteral("sites/site %1").arg(i));
        QDir().mkpath(folder);
        folders << folder;
        bookmarks.append({QUuid::createUuid(), QStringLiteral("site %1").arg(i), folder,
                          Bookmark::create(QUrl::fromLocalFile(folder)), QDateTime::currentDateTimeUtc()});
    }
    ProjectBookmarkStore::shared().setProjects(bookmarks);
    QList<ConnectionConfig> connections;
    for (int i = 0; i < 200; ++i) {
        ConnectionConfig c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("server %1").arg(i);
        c.host = QStringLiteral("example.com");
        c.projectID = bookmarks.at(i * 5).id;
        connections.append(c);
    }
    ConnectionStore::shared().setConnections(connections);

    std::shared_ptr<AppState> state = AppState::create();
    TRVLinksPaletteView view(*state);
    view.resize(270, 600);
    view.show();
    auto *rows = qobject_cast<TRVLinksListModel *>(view.list()->model());
    if (!rows || rows->rowCount() != 1000) std::abort();
    TRVLinksPaletteModel &model = view.model();
    std::printf("1,000 linked projects, 200 connections; %d runs each.\n\n", runs);

    const Figures items = timeRuns(runs, [&] {
        if (model.items().size() != 1000) std::abort();
    });
    const Figures rebuild = timeRuns(runs, [&] { rows->reload(); });
    printRow("list rebuild: model items", items, "target", {4, 4});
    printRow("list rebuild: items and view rows", rebuild, "target", {4, 4});

    // Reachability: from the start of the check until its outcome is taken,
    // with a timer measuring the main thread's longest stall meanwhile.
    const int checkRuns = std::max(5, runs / 10);
    std::vector<double> checks;
    double longestGap = 0;
    for (int i = 0; i < checkRuns; ++i) {
        QEventLoop loop;
        QObject::connect(&model, &TRVLinksPaletteModel::reachabilityChecked, &loop, &QEventLoop::quit);
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start();
        model.refreshReachability();
        loop.exec();
        checks.push_back(double(clock.nsecsElapsed()) / 1e6);
        ticker.stop();
        if (!model.unreachable().isEmpty()) std::abort();
    }
    QStringList arguments = folders;
    arguments << QStringLiteral("-maxdepth") << QStringLiteral("0") << QStringLiteral("-type") << QStringLiteral("d");
    const Figures find = timeRuns(checkRuns, [&] {
        QProcess tool;
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.start(QStringLiteral("find"), arguments);
        if (!tool.waitForFinished(60000) || tool.exitCode() != 0) std::abort();
    });
    std::printf("\n%d runs each.\n", checkRuns);
    printRow("reachability of 1,000 folders", figuresOf(checks), "find -maxdepth 0 -type d", find);
    std::printf("%-36s %8.3f ms   target under 16 ms\n", "longest main-thread gap meanwhile", longestGap);
    return 0;
}
