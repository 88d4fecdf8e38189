// The browser menu's list: TRVBrowser::installed over this machine's real
// applications folders plus a generated folder of 500 desktop entries (half
// of them web browsers), cold (cache dropped) and warm; beside
// `gio mime x-scheme-handler/http` over the same folders. Median of the runs.
// Budget: warm under 16 ms. Prints the machine's own browser list first.
//
//   taskset -c 0 build/bench/bench_browser_list
#include "platform/desktop_apps.h"
#include "preview/browser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kEntries = 500;
constexpr int kColdRuns = 7;
constexpr int kWarmRuns = 50;

// The optional prepare step runs before the timer starts, so its cost is left out. The result is
// the middle sample: the true median for 7 runs, the upper of the two middle ones (index 25) for
// 50.
double medianMs(int runs, const std::function<void()> &prepare, const std::function<void()> &work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (prepare) prepare();
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void generateEntries(const QString &folder) {
    QDir().mkpath(folder);
    for (int i = 0; i < kEntries; ++i) {
        QFile file(folder + QStringLiteral("/bench-app-%1.desktop").arg(i));
        if (!file.open(QIODevice::WriteOnly)) continue;
        // Odd entries claim the web schemes and even ones do not, giving 250 of each. The category
        // is the same for all, so only MimeType tells them apart.
        const QByteArray types = i % 2 ? "text/html;x-scheme-handler/http;x-scheme-handler/https;" : "text/plain;image/png;";
        file.write("[Desktop Entry]\nType=Application\nName=Bench App " + QByteArray::number(i) +
                   "\nName[de]=Testprogramm " + QByteArray::number(i) + "\nExec=/usr/bin/true %u\nIcon=web-browser\n"
                   "Categories=Network;WebBrowser;\nMimeType=" + types + "\n");
    }
}

void printList(const char *title) {
    std::printf("%s\n", title);
    const auto fallback = TRVBrowser::systemDefault();
    for (const TRVBrowser &b : TRVBrowser::installed()) {
        // The default is recognised by its url; when the system has none, no line is marked.
        const bool isDefault = fallback && fallback->url == b.url;
        std::printf("  %s%s  [%s]\n", qPrintable(b.name), isDefault ? " (Default)" : "",
                    qPrintable(b.bundleIdentifier.value_or(QStringLiteral("-"))));
    }
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Has to come before XDG_DATA_DIRS is changed, or the generated entries would show up in the
    // machine's own list.
    printList("Browsers of this machine's folders:");
    for (const QString &folder : DesktopApps::applicationFolders()) std::printf("  scanned %s\n", qPrintable(folder));

    QTemporaryDir fixture;
    if (!fixture.isValid()) return 1;
    generateEntries(fixture.path() + QStringLiteral("/share/applications"));
    QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    // An unset or empty variable stands for these two folders in the XDG specification. Setting it
    // replaces that default, so they are spelled out to keep the real applications in the scan.
    if (dirs.isEmpty()) dirs = "/usr/local/share:/usr/share";
    // The variable names the parent of the applications folder, hence /share alone. Child
    // processes inherit it, so gio looks through the same folders.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(fixture.path() + QStringLiteral("/share")) + ":" + dirs);

    qsizetype count = 0;
    // Dropping the cache before each run also discards what printList left there. The cold runs
    // must come first, as the last of them leaves the list cached for the warm ones.
    const double cold = medianMs(kColdRuns, [] { DesktopApps::clearCache(); }, [&] { count = TRVBrowser::installed().size(); });
    const double warm = medianMs(kWarmRuns, {}, [&] { count = TRVBrowser::installed().size(); });
    // Starting the process is inside the timed part, unlike the in-process calls it is compared
    // with.
    const double gio = medianMs(kColdRuns, {}, [] {
        QProcess process;
        process.start(QStringLiteral("gio"), {QStringLiteral("mime"), QStringLiteral("x-scheme-handler/http")});
        process.waitForFinished(30000);
    });
    std::printf("\nWith %d generated entries (%lld browsers listed):\n", kEntries, static_cast<long long>(count));
    std::printf("  TRVBrowser::installed cold  %8.2f ms (median of %d)\n", cold, kColdRuns);
    std::printf("  TRVBrowser::installed warm  %8.2f ms (median of %d; budget 16 ms: %s)\n", warm, kWarmRuns,
                warm < 16.0 ? "met" : "MISSED");
    std::printf("  gio mime x-scheme-handler/http %8.2f ms (median of %d, process included)\n", gio, kColdRuns);
    return 0;
}
