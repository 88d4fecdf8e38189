// A 128 px thumbnail of a 12-megapixel HEIC (4000 × 3000, made at bench time
// with heif-enc from a generated picture), beside `heif-thumbnailer -s 128`
// on the same file, alternating, median of the runs; target: at most 1.5×
// heif-thumbnailer.
//
//   bench/run-heic-thumbnail-bench [runs, default 7]
#include "bench_environment.h"
#include "tree/image_thumbnail.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs the program to its end; false, with its output, when it fails.
bool run(const QString &program, const QStringList &arguments, double *ms = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    process.waitForFinished(-1);
    if (ms) *ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) return true;
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
    return false;
}

// A photo-like picture: soft gradients with some grain.
QImage generatedPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(20261217);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(24));
            line[x] = qRgb((x * 200) / width + grain, (y * 200) / height + grain, ((x + y) * 120) / (width + height) + 60);
        }
    }
    return image;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    QTemporaryDir work;
    const QString png = work.path() + "/photo.png", heic = work.path() + "/photo.heic";
    std::printf("Making a 4000 × 3000 HEIC with heif-enc…\n");
    if (!generatedPicture(4000, 3000).save(png) || !run("heif-enc", {"-q", "80", "-o", heic, png})) return 1;

    std::vector<double> ours, reference;
    QSize size;
    // One unmeasured run of each warms the page cache and the libraries.
    makeImageThumbnail(heic, 128);
    run("heif-thumbnailer", {"-s", "128", heic, work.path() + "/reference.png"});
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const auto made = makeImageThumbnail(heic, 128);
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!made) {
            std::fprintf(stderr, "no thumbnail was made\n");
            return 1;
        }
        size = made->size();
        double ms = 0;
        if (!run("heif-thumbnailer", {"-s", "128", heic, work.path() + "/reference.png"}, &ms)) return 1;
        reference.push_back(ms);
    }
    const QSize referenceSize = QImage(work.path() + "/reference.png").size();
    const double o = median(ours), r = median(reference);
    std::printf("128 px thumbnail of a 12-megapixel HEIC, median of %d\n", runs);
    std::printf("   corvallo          %8.1f ms   (%dx%d)\n", o, size.width(), size.height());
    std::printf("   heif-thumbnailer  %8.1f ms   (%dx%d)\n", r, referenceSize.width(), referenceSize.height());
    std::printf("   corvallo/heif-thumbnailer %.2f (target <= 1.5)\n", o / r);
    return 0;
}
