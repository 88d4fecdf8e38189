// Three SVG pictures (an icon; gradients with text; a dense path of 20,000
// segments) drawn at 24×24, 1200×630 and 4096×4096 as PNG, JPEG and WebP by
// the application's rasteriser (the web engine), beside rsvg-convert for PNG,
// rsvg-convert + cwebp -lossless for WebP and rsvg-convert + cjpeg -quality 85
// for JPEG (cjpeg reads a PPM made from rsvg-convert's PNG, untimed: a pipe
// would carry it), in the same run, median of the runs. The first rendering
// (the web engine's start-up) is reported apart; the longest stall of the
// main thread during the 1200×630 renderings is measured with a 1 ms timer.
// Target: at most 3× the peer after start-up; stalls under 50 ms.
//
//   bench/run-svg-raster-bench [runs, default 3] [largest side, default 4096]
#include "app/ai/svg_web_rasteriser.h"
#include "app/windows/application_setup.h"
#include "bench_environment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. An
// odd count gives the middle value, an even count the mean of the two middle ones: 10, 20, 40, 80
// gives 30. The vector must hold at least one value, since an empty one would be indexed out of
// range.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs one peer program to its end and adds the elapsed time to *ms instead of setting it, so a
// chain of two programs sums into one figure: 100 ms of rsvg-convert and 40 ms of cwebp give 140.
// The caller must start *ms at zero. The time includes launching the process.
bool runPeer(const QString &program, const QStringList &arguments, double *ms) {
    QProcess process;
    // With the channels merged, readAll() below also returns what the peer wrote to its standard
    // error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // -1 turns off the default 30 second limit, which the large sizes could exceed.
    process.waitForFinished(-1);
    *ms += double(timer.nsecsElapsed()) / 1e6;
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
    return false;
}

QString iconSVG() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"none\" stroke=\"#222\" "
           "stroke-width=\"2\" stroke-linecap=\"round\" d=\"M3 12h18M12 3v18\"/><circle cx=\"12\" cy=\"12\" r=\"9\" "
           "fill=\"#3a7\" fill-opacity=\".4\"/></svg>";
}

QString gradientsSVG() {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1200 630\"><defs>"
           "<linearGradient id=\"g\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"#0b3d91\"/>"
           "<stop offset=\"1\" stop-color=\"#fc3d21\"/></linearGradient>"
           "<radialGradient id=\"r\"><stop offset=\"0\" stop-color=\"#fff\" stop-opacity=\".8\"/>"
           "<stop offset=\"1\" stop-color=\"#fff\" stop-opacity=\"0\"/></radialGradient></defs>"
           "<rect width=\"1200\" height=\"630\" fill=\"url(#g)\"/><circle cx=\"900\" cy=\"200\" r=\"260\" fill=\"url(#r)\"/>"
           "<text x=\"80\" y=\"330\" font-family=\"DejaVu Sans, sans-serif\" font-size=\"96\" font-weight=\"bold\" "
           "fill=\"#fff\">Corvallo Sites</text><text x=\"84\" y=\"420\" font-family=\"DejaVu Serif, serif\" "
           "font-size=\"40\" fill=\"#fde\">Pages, styles and pictures</text></svg>";
}

// The fixed seed gives the same path on every run, so results can be compared between runs.
// bounded(1000) yields 0 to 999, which keeps every point inside the 1000 by 1000 viewBox.
QString densePathSVG() {
    QRandomGenerator random(20261217);
    QString d = "M 500 500";
    for (int i = 0; i < 20000; ++i)
        d += QStringLiteral(" L %1 %2").arg(random.bounded(1000)).arg(random.bounded(1000));
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\"><path fill=\"none\" "
           "stroke=\"#246\" stroke-width=\"0.5\" stroke-opacity=\".6\" d=\"" + d + "\"/></svg>";
}

// Makes the asynchronous render() look synchronous: a coroutine awaits it while a local event loop
// keeps the main thread turning, which also lets the ticker fire. *ms is overwritten here, unlike
// in runPeer. The stall is in whole milliseconds and still includes the ticker's own 1 ms
// interval.
std::optional<QByteArray> renderNow(TRVWebSvgRasteriser &rasteriser, const QString &svg, int w, int h,
                                    SvgImageFormat format, double *ms, qint64 *stall = nullptr) {
    QEventLoop loop;
    std::optional<QByteArray> result;
    bool done = false;
    // Ticks every millisecond on the main thread; the longest gap is the stall.
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.elapsed());
        sinceTick.restart();
    });
    QElapsedTimer timer;
    timer.start();
    // Started before the render call, so work that render() does before it first suspends counts
    // towards the first gap.
    sinceTick.start();
    ticker.start(1);
    // The closure holds the captured references that the coroutine uses after it resumes, so it
    // needs to be a named local that outlives the run, not a temporary.
    auto task = [&]() -> QCoro::Task<> {
        result = co_await rasteriser.render(svg, w, h, format);
        done = true;
        loop.quit();
    };
    auto running = task();
    // The coroutine starts running as soon as it is called. If it finishes without suspending, its
    // quit() comes before exec() and has no effect, so entering the loop then would wait for ever.
    if (!done) loop.exec();
    ticker.stop();
    *ms = double(timer.nsecsElapsed()) / 1e6;
    // The gap still open when the ticker stops counts too: if the last tick came 30 ms before the
    // end and the longest earlier gap was 12 ms, the stall is 30.
    if (stall) *stall = std::max(longest, sinceTick.elapsed());
    return result;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    // Line buffering shows each row as soon as it is measured, even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Text that is not a number becomes 0 and is raised to 1, so each median below has at least
    // one sample.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // rsvg-convert takes minutes for the dense path at 4096x4096; a smaller
    // largest side keeps a run short.
    const int largest = argc > 2 ? std::max(24, atoi(argv[2])) : 4096;
    const QString dir = home.path();
    TRVWebSvgRasteriser rasteriser;

    const QList<std::pair<QString, QString>> fixtures{
        {"icon", iconSVG()}, {"gradients+text", gradientsSVG()}, {"dense path", densePathSVG()}};
    for (const auto &[name, svg] : fixtures) {
        // The peers read the picture from this file, while our rasteriser takes the string. The
        // name must be built exactly as in the measuring loop: "gradients+text" becomes
        // gradients_text.svg. The file closes at the end of each pass, so its contents are written
        // out before a peer opens it.
        QFile file(dir + "/" + QString(name).replace(' ', '_').replace('+', '_') + ".svg");
        file.open(QIODevice::WriteOnly);
        file.write(svg.toUtf8());
    }

    double startup = 0;
    renderNow(rasteriser, iconSVG(), 24, 24, SvgImageFormat::png, &startup);
    std::printf("engine start-up (first rendering, 24x24 icon): %.1f ms\n\n", startup);
    std::printf("%-15s %-10s %-5s %10s %10s %7s\n", "picture", "size", "fmt", "ours ms", "peer ms", "ratio");

    const QList<QSize> sizes{{24, 24}, {1200, 630}, {4096, 4096}};
    const QList<std::pair<SvgImageFormat, QString>> formats{
        {SvgImageFormat::png, "png"}, {SvgImageFormat::jpeg, "jpeg"}, {SvgImageFormat::webp, "webp"}};
    qint64 longestStall = 0;
    std::vector<double> ratios;
    for (const auto &[name, svg] : fixtures) {
        const QString source = dir + "/" + QString(name).replace(' ', '_').replace('+', '_') + ".svg";
        for (const QSize &size : sizes) {
            // Only the width is compared: a limit of 1000 leaves just 24x24, and the stall figure
            // then stays 0. As the limit is at least 24, the smallest size is always measured and
            // ratios is never empty at the end.
            if (size.width() > largest) continue;
            for (const auto &[format, formatName] : formats) {
                std::vector<double> ours;
                std::vector<double> peer;
                // Ours and the peer alternate within each run, so a change in the machine's load
                // falls on both.
                for (int i = 0; i < runs; ++i) {
                    double ms = 0;
                    qint64 stall = 0;
                    const auto bytes = renderNow(rasteriser, svg, size.width(), size.height(), format, &ms, &stall);
                    if (!bytes) {
                        std::fprintf(stderr, "our rendering of %s gave nothing\n", qPrintable(name));
                        return 1;
                    }
                    if (size == QSize(1200, 630)) longestStall = std::max(longestStall, stall);
                    ours.push_back(ms);

                    double peerMs = 0;
                    const QString png = dir + "/peer.png";
                    if (!runPeer("rsvg-convert", {"-w", QString::number(size.width()), "-h", QString::number(size.height()),
                                                  "-f", "png", "-o", png, source},
                                 &peerMs))
                        return 1;
                    if (format == SvgImageFormat::webp &&
                        !runPeer("cwebp", {"-quiet", "-lossless", png, "-o", dir + "/peer.webp"}, &peerMs))
                        return 1;
                    // JPEG and PPM carry no transparency, so the peer's PNG is first painted over
                    // white. The inner scope ends the painter before the image is saved.
                    if (format == SvgImageFormat::jpeg) {
                        QImage flat(size, QImage::Format_RGB32);
                        flat.fill(Qt::white);
                        {
                            QPainter painter(&flat);
                            painter.drawImage(0, 0, QImage(png));
                        }
                        flat.save(dir + "/peer.ppm", "PPM");
                        if (!runPeer("cjpeg", {"-quality", "85", "-outfile", dir + "/peer.jpg", dir + "/peer.ppm"}, &peerMs))
                            return 1;
                    }
                    peer.push_back(peerMs);
                }
                const double o = median(ours);
                const double p = median(peer);
                // A ratio of the two medians, not a median of per-run ratios: 150 ms against 100
                // ms gives 1.50x, and below 1 means ours was faster.
                ratios.push_back(o / p);
                std::printf("%-15s %-10s %-5s %10.1f %10.1f %6.2fx\n", qPrintable(name),
                            qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())),
                            qPrintable(formatName), o, p, o / p);
            }
        }
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    // Each row weighs the same here, whatever its size: the full set has 3 pictures, 3 sizes and 3
    // formats, so the median is the 14th of 27 ratios.
    std::printf("\nmedian ratio %.2fx (target at most 3x), worst %.2fx\n", median(ratios),
                *std::max_element(ratios.begin(), ratios.end()));
    std::printf("longest main-thread stall at 1200x630: %lld ms (target under 50 ms)\n", (long long)longestStall);
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB: 524288 prints as 512.
    std::printf("peak RSS of this process: %ld MiB (the web engine's renderer runs in processes of its own)\n",
                usage.ru_maxrss / 1024);
    return 0;
}
