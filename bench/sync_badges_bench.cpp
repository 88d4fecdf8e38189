// The sync badge computation alone (no disk, no server), over generated trees
// of 1,000 to 50,000 files in the 64 folders a sync walk lists at most. It runs
// on the main thread, so the budget is one frame: 16 ms for 10,000 files.
//
//   build/bench/bench_sync_badges [Google Benchmark flags]
//
// Times: the whole comparison of one walk (the per-folder steps with their
// merges into the published maps, and the final maps, run back to back, though
// the window runs them between server listings) with its longest single
// main-thread step as a counter; and the server-side pass over the same tree.
#include "bench_environment.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing/sync_comparison.h"
#include "state/app_state.h"
#include "transfer/connection_config.h"
#include "tree/project_trees.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

const QString kRoot = QStringLiteral("/bench/project");
const QString kServerRoot = QStringLiteral("/www");
const QDateTime kBase = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

struct Tree {
    TRVLocalSyncWalk walk;
    QHash<QString, RemoteFileList> serverListings; // by local folder path
    RemoteListing serverChildren;                  // by server folder path
};

// The root, 7 folders and 8 subfolders in each (64 folders), with `files`
// spread over them. A quarter of the server copies differ in size and date.
Tree makeTree(int files) {
    Tree tree;
    QStringList folders{kRoot};
    for (int d = 0; d < 7; ++d) {
        const QString top = kRoot + QStringLiteral("/d%1").arg(d);
        folders << top;
        for (int s = 0; s < 8; ++s) folders << top + QStringLiteral("/s%1").arg(s);
    }
    for (const QString &folder : folders) {
        tree.walk.entries[folder];
        tree.serverListings[folder];
    }
    auto serverPath = [](const QString &local) { return kServerRoot + local.mid(kRoot.size()); };
    for (const QString &folder : folders) {
        if (folder == kRoot) continue;
        const QString parent = folder.left(folder.lastIndexOf('/'));
        const QString name = folder.mid(folder.lastIndexOf('/') + 1);
        tree.walk.entries[parent].append(RemoteFile{name, folder, true, 0, kBase});
        tree.serverListings[parent].append(RemoteFile{name, serverPath(folder), true, 0, kBase});
    }
    for (int i = 0; i < files; ++i) {
        const QString folder = folders.at(i % folders.size());
        const QString name = QStringLiteral("page-%1.html").arg(i);
        const RemoteFile local{name, folder + '/' + name, false, 4096, kBase.addSecs(i % 7 == 0 ? 600 : 0)};
        tree.walk.entries[folder].append(local);
        if (i % 11 == 0) continue; // only here
        const bool differs = i % 4 == 0;
        tree.serverListings[folder].append(
            RemoteFile{name, serverPath(local.path), false, differs ? 4000 : 4096, kBase.addSecs(differs ? -600 : 0)});
    }
    folders.sort();
    tree.walk.directories = folders;
    for (auto it = tree.serverListings.cbegin(); it != tree.serverListings.cend(); ++it)
        tree.serverChildren.insert(serverPath(it.key()), it.value());
    return tree;
}

// A connected window over the generated tree (nothing is read from disk).
void attach(AppState &window, const Tree &tree) {
    ConnectionConfig connection;
    connection.remotePath = kServerRoot;
    window.setLocalFolder(QUrl::fromLocalFile(kRoot));
    window.session().setActiveConnection(connection);
    window.session().setConnectionState(ConnectionState::connected());
    window.trees().setLocalChildren(tree.walk.entries);
    window.trees().setChildren(tree.serverChildren);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One walk's main-thread work, as the window model does it between listings:
// the placeholders, then per folder the comparison and its merge into the
// published maps, then the final maps (first walk after connecting, so every
// badge changes).
void BM_SyncBadges(benchmark::State &state) {
    const Tree tree = makeTree(int(state.range(0)));
    AppState window;
    attach(window, tree);
    std::vector<double> longestSteps;
    for (auto _ : state) {
        window.badges().setSyncStates({});
        window.badges().setFolderSyncStates({});
        double longest = 0;
        QElapsedTimer step;
        step.start();
        const SyncStateMap previous = window.badges().syncStates();
        TRVSyncComparison comparison(tree.walk, kRoot, previous);
        window.badges().setFolderSyncStates(comparison.placeholderFolders());
        window.badges().setSyncStates(comparison.placeholderFiles());
        longest = std::max(longest, step.nsecsElapsed() / 1e6);
        for (const QString &folder : tree.walk.directories) {
            step.restart();
            comparison.needsListing(folder);
            comparison.listingSucceeded();
            const auto listing = tree.serverListings.constFind(folder);
            const auto update = comparison.compareFolder(folder, &*listing);
            window.badges().mergeSyncStates(update.files);
            window.badges().mergeFolderSyncStates(update.folders);
            longest = std::max(longest, step.nsecsElapsed() / 1e6);
        }
        step.restart();
        TRVSyncComparison::Result result = comparison.finish();
        const bool changed = result.files != previous;
        benchmark::DoNotOptimize(changed);
        window.badges().setSyncStates(std::move(result.files));
        window.badges().setFolderSyncStates(std::move(result.folders));
        longest = std::max(longest, step.nsecsElapsed() / 1e6);
        longestSteps.push_back(longest);
    }
    state.counters["longest_step_ms"] = median(longestSteps);
    state.counters["files"] = double(state.range(0));
}

// The server-side pass over the same listings (after every tree listing and walk).
void BM_RemoteSyncBadges(benchmark::State &state) {
    const Tree tree = makeTree(int(state.range(0)));
    AppState window;
    attach(window, tree);
    for (auto _ : state) {
        window.badges().setRemoteSyncStates({});
        window.badges().recomputeRemoteSyncStates();
        benchmark::DoNotOptimize(window.badges().remoteFolderSyncState(kServerRoot));
    }
    state.counters["files"] = double(state.range(0));
}

BENCHMARK(BM_SyncBadges)->Arg(1000)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteSyncBadges)->Arg(1000)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(50000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
