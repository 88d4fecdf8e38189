// The project tree's rows over a tree generated at bench time: 500 folders of
// 100 entries (50,000 files; names mixing case and digits, 20 extensions,
// random sizes and dates), and a 24-megapixel JPEG.
//
//   taskset -c 0 build/bench/bench_tree_rows [ROOT]
//
// 1. Cold listing to rows: every folder listed (loadLocalFolder), all opened,
//    the rows built and a row model filled; beside `find ROOT -printf ...` and
//    `fdfind -u . ROOT` on the same warm tree. Median of 5; target: at most 2×
//    find. The listing alone is printed too.
// 2. Main-thread work after one change (rows rebuilt and the model updated):
//    a filter change, each sort key, opening and closing one 100-entry folder,
//    with 10,000 and 50,000 entries visible. Budget 16 ms for every change at
//    10,000, and for opening or closing at 50,000; the full rebuild at 50,000.
//    The change itself is timed apart: a new filter or sort is stored in the
//    preferences, which saves their file at once.
// 3. A 128 px thumbnail of the JPEG beside `vipsthumbnail -s 128`; target: at
//    most 2× vipsthumbnail.
#include "bench_await.h"
#include "bench_environment.h"
#include "tree/image.h"
#include "tree/image_thumbnail.h"
#include "tree/project_trees.h"
#include "tree/tree_row_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFolders = 500;
constexpr int kEntries = 100;
// An odd count, so the median is a true middle value.
constexpr int kRuns = 5;

// The array length has to match the bound of the random index in generateTree.
const char *const kExtensions[20] = {"html", "htm", "css", "scss", "js", "mjs", "ts", "json", "php", "png",
                                     "jpg", "gif", "svg", "webp", "txt", "md", "xml", "pdf", "woff2", "zip"};

// The fixed seed gives the same names, sizes and dates on every run, so results from different
// runs compare the same tree.
void generateTree(const QString &root) {
    QRandomGenerator random(20261216);
    const QDateTime base(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
    for (int f = 0; f < kFolders; ++f) {
        const QString folder = root + QStringLiteral("/%1Folder%2").arg(f % 3 ? "site" : "Site").arg(f);
        QDir().mkpath(folder);
        for (int e = 0; e < kEntries; ++e) {
            // The entry number after _v keeps names unique within a folder even when the random
            // number and extension repeat.
            const QString name = QStringLiteral("%1Page%2_v%3.%4")
                                     .arg(e % 2 ? "page" : "PAGE")
                                     .arg(random.bounded(1000))
                                     .arg(e)
                                     .arg(kExtensions[random.bounded(20)]);
            const QByteArray path = QFile::encodeName(folder + '/' + name);
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // A file that can't be created is left out, and the tree is that much smaller.
            if (fd < 0) continue;
            // Sets a size from 1 to 199,999 bytes without writing any data, which keeps generation
            // quick.
            if (::ftruncate(fd, random.bounded(1, 200000)) != 0) std::perror("ftruncate");
            // Up to five years of 365 days after the base date; that is 157,680,000 seconds, which
            // still fits an int.
            const qint64 when = base.toSecsSinceEpoch() + random.bounded(5 * 365 * 86400);
            // Access and modification time get the same value. They are set after the resize,
            // which would otherwise move the modification time to now.
            const timespec times[2] = {{when, 0}, {when, 0}};
            ::futimens(fd, times);
            ::close(fd);
        }
    }
}

// Works on a copy and needs at least one value.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall-clock time, so waiting for a child process or the disk counts as well as computing.
double timeMs(const std::function<void()> &work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

// The time covers starting the program and waiting for its exit, without a limit. Output goes to
// the null device, so no pipe slows the program down. A nonzero exit is reported, but the time is
// still returned.
double runCommand(const QString &program, const QStringList &arguments) {
    return timeMs([&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(-1);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            std::fprintf(stderr, "%s failed\n", qPrintable(program));
    });
}

// Lists everything, opens everything, builds the rows and fills a model;
// `listing` gets the time of the listing alone.
qsizetype listEverything(ProjectTrees &trees, const QString &root, double *listing = nullptr) {
    QElapsedTimer timer;
    timer.start();
    trees.setLocalRoot(root);
    // The root has to be listed first, because its children supply the folder paths for the second
    // load.
    awaitTask(trees.loadLocalFolder(root));
    QSet<QString> open{root};
    QStringList folders;
    // Takes every entry directly under the root as a folder, as it is in the generated tree.
    for (const RemoteFile &folder : trees.localChildren().value(root)) {
        folders.append(folder.path);
        open.insert(folder.path);
    }
    awaitTask(trees.loadLocalFolders(folders));
    // Read before anything is opened or any row is built, so the caller can tell listing from row
    // work.
    if (listing) *listing = timer.nsecsElapsed() / 1e6;
    trees.setExpanded(open);
    TRVTreeRowModel model(trees, true);
    return model.rowCount();
}

void coldListing(const QString &root) {
    std::printf("\n1. Cold listing to rows (%d folders of %d entries), median of %d\n", kFolders, kEntries, kRuns);
    std::vector<double> ours, listed, find, fd;
    qsizetype rows = 0;
    // Warm the tree once.
    runCommand("find", {root, "-printf", "%y %s %T@ %p\\n"});
    for (int run = 0; run < kRuns; ++run) {
        TreeSelection selection;
        // New trees for each run, so no listing is carried over from the one before. The selection
        // is declared first because the trees refer to it and must go before it.
        ProjectTrees trees(selection);
        double listing = 0;
        // The model is local to listEverything, so its destruction is part of this time too.
        ours.push_back(timeMs([&] { rows = listEverything(trees, root, &listing); }));
        listed.push_back(listing);
        // The format makes find read type, size and modification time, not just names. The doubled
        // backslash passes \n on as two characters, which find itself turns into a line break.
        find.push_back(runCommand("find", {root, "-printf", "%y %s %T@ %p\\n"}));
        // Prints paths only, so it is the comparison without the details of each file.
        fd.push_back(runCommand("fdfind", {"-u", ".", root}));
    }
    const double o = median(ours), f = median(find), d = median(fd);
    std::printf("   rows: %lld (listing alone: %.1f ms)\n", static_cast<long long>(rows), median(listed));
    std::printf("   corvallo  %8.1f ms\n   find      %8.1f ms   corvallo/find   %.2f (target <= 2)\n"
                "   fdfind    %8.1f ms   corvallo/fdfind %.2f\n",
                o, f, o / f, d, o / d);
}

void changes(const QString &root) {
    std::printf("\n2. Main-thread work after one change (rows rebuilt + model updated), median of %d\n", kRuns);
    TreeSelection selection;
    ProjectTrees trees(selection);
    listEverything(trees, root);
    const RemoteFileList folders = trees.localChildren().value(root);
    // 100 open folders show 10,000 files and 500 show 50,000, besides the folder rows themselves.
    for (int visibleFolders : {kFolders / 5, kFolders}) {
        QSet<QString> open{root};
        // Indexes the root's children directly, so a tree given on the command line needs at least
        // 500 entries at its top level.
        for (int i = 0; i < visibleFolders; ++i) open.insert(folders[i].path);
        // Filter, sort and open folders are set before the model is made, so each pass starts from
        // the same state with nothing pending.
        trees.setLocalFilter(TRVLocalFileFilter::all);
        trees.setLocalSort(TRVLocalFileSort::name);
        trees.setExpanded(open);
        TRVTreeRowModel model(trees, true);
        std::printf("   %lld rows visible\n", static_cast<long long>(model.rowCount()));
        // The change itself (for filter and sort: storing the preference,
        // a synchronous file save) is timed apart from the rebuild.
        const auto measure = [&](const char *what, const std::function<void()> &change,
                                 const std::function<void()> &undo) {
            std::vector<double> rebuild, set;
            for (int run = 0; run < kRuns; ++run) {
                set.push_back(timeMs(change));
                // The change has only been set so far; this call brings the model up to date and
                // is the row work being measured.
                rebuild.push_back(timeMs([&] { model.applyPendingChanges(); }));
                // Undoing and applying it, both untimed, puts the model back where the run began.
                // So undo must exactly reverse change, and nothing may be pending when a
                // measurement starts.
                undo();
                model.applyPendingChanges();
            }
            std::printf("     %-28s %7.2f ms   (the change itself: %.2f ms)\n", what, median(rebuild), median(set));
        };
        // Index 50 of 100 or 250 of 500, so that other open folders lie on both sides of it in the
        // listing.
        const QString middle = folders[visibleFolders / 2].path;
        measure("filter all -> html", [&] { trees.setLocalFilter(TRVLocalFileFilter::html); },
                [&] { trees.setLocalFilter(TRVLocalFileFilter::all); });
        // Makes html the starting state, outside the timing, so that the way back to all can be
        // measured.
        trees.setLocalFilter(TRVLocalFileFilter::html);
        model.applyPendingChanges();
        measure("filter html -> all", [&] { trees.setLocalFilter(TRVLocalFileFilter::all); },
                [&] { trees.setLocalFilter(TRVLocalFileFilter::html); });
        trees.setLocalFilter(TRVLocalFileFilter::all);
        model.applyPendingChanges();
        for (auto sort : {TRVLocalFileSort::dateModified, TRVLocalFileSort::size, TRVLocalFileSort::kind}) {
            // The temporary string behind qPrintable lives until this whole call returns, so the
            // label stays valid while measure uses it.
            measure(qPrintable("sort name -> " + rawValue(sort)), [&] { trees.setLocalSort(sort); },
                    [&] { trees.setLocalSort(TRVLocalFileSort::name); });
        }
        // Toggling is its own reverse, so change and undo are the same call. The folder is open
        // here, which makes the first toggle a collapse.
        measure("collapse one folder", [&] { trees.toggleFolderExpansion({"", middle, true, 0, {}}); },
                [&] { trees.toggleFolderExpansion({"", middle, true, 0, {}}); });
        // Leaves the folder closed so that the next measurement starts with an expansion.
        trees.toggleFolderExpansion({"", middle, true, 0, {}});
        model.applyPendingChanges();
        measure("expand one folder", [&] { trees.toggleFolderExpansion({"", middle, true, 0, {}}); },
                [&] { trees.toggleFolderExpansion({"", middle, true, 0, {}}); });
        // Opens it again, so that the full rebuild below copies a state with all 500 folders open.
        trees.toggleFolderExpansion({"", middle, true, 0, {}});
        model.applyPendingChanges();
        if (visibleFolders == kFolders) {
            std::vector<double> times;
            for (int run = 0; run < kRuns; ++run) {
                TreeSelection freshSelection;
                ProjectTrees fresh(freshSelection);
                // The listings are handed over before the clock starts; the timed part sets the
                // root, builds a complete model and destroys it.
                fresh.setLocalChildren(trees.localChildren());
                fresh.setExpanded(trees.expanded());
                times.push_back(timeMs([&] {
                    fresh.setLocalRoot(root);
                    TRVTreeRowModel full(fresh, true);
                }));
            }
            std::printf("     %-28s %7.2f ms\n", "full rebuild (new listings)", median(times));
        }
    }
}

void thumbnail(const QString &folder) {
    std::printf("\n3. 128 px thumbnail of a 24-megapixel JPEG, median of %d\n", kRuns);
    const QString path = folder + "/photo.jpg";
    QImage image(6000, 4000, QImage::Format_RGB32);
    QRandomGenerator random(7);
    // Gradients in red and green with noise in blue keep the JPEG from compressing to almost
    // nothing. Blue stays in range: at most 63 + 127 = 190.
    for (int y = 0; y < image.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 255) / 6000, (y * 255) / 4000, int(random.bounded(64)) + ((x ^ y) & 127));
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    if (!writer.write(image)) std::printf("   can't write the JPEG: %s\n", qPrintable(writer.errorString()));
    // Only printed, as background for the ratio: a reader that scales while decoding needn't
    // produce all 24 million pixels first.
    QImageReader probe(path);
    std::printf("   JPEG reader scales while decoding: %s\n",
                probe.supportsOption(QImageIOHandler::ScaledSize) ? "yes" : "no");
    std::vector<double> ours, vips;
    QSize size;
    for (int run = 0; run < kRuns; ++run) {
        ours.push_back(timeMs([&] {
            const auto made = makeImageThumbnail(path, 128);
            // The final scaling belongs to the timed work. If no thumbnail was ever made, size
            // keeps its default and prints as -1x-1.
            if (made) size = TRVImage::downscaled(*made, 128).size();
        }));
        // vipsthumbnail replaces %s with the input's base name, giving vips-photo.jpg. Its time
        // includes starting the process and writing that file.
        vips.push_back(runCommand("vipsthumbnail", {"-s", "128", "-o", folder + "/vips-%s.jpg", path}));
    }
    const double o = median(ours), v = median(vips);
    std::printf("   thumbnail %dx%d\n   corvallo       %8.1f ms\n   vipsthumbnail  %8.1f ms   corvallo/vips %.2f (target <= 2)\n",
                size.width(), size.height(), o, v, o / v);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QGuiApplication app(argc, argv);
    QTemporaryDir work;
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : work.path() + "/tree";
    // A tree that already has content is used as it stands, so a path given as argument is
    // generated once and reused by later runs. The default lies in a temporary folder and goes at
    // exit.
    if (!QDir(root).exists() || QDir(root).isEmpty()) {
        std::printf("Generating %d folders of %d entries in %s…\n", kFolders, kEntries, qPrintable(root));
        generateTree(root);
    }
    coldListing(root);
    changes(root);
    // The JPEG goes to the temporary folder, never into a tree given as argument, which would
    // otherwise gain a file at its top level.
    thumbnail(work.path());
    return 0;
}
