// Attaching a 48-megapixel JPEG photo (8000 × 6000, made at bench time) that
// is over 5 MiB and must be fitted: TRVFeedbackChatVM::addFiles, its time,
// the longest stall of the main thread meanwhile and the peak memory, beside
// ImageMagick's
// `convert -resize <the same scale> -quality 80` making a JPEG under 5 MiB
// from the same file, alternating, median of the runs; target: at most 2×.
//
//   bench/run-feedback-intake-bench [runs, default 3]
#include "bench_environment.h"
#include "feedback/feedback_chat_vm.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times one way of fitting a large photo against another on the same file. Each round first
// attaches the photo through the chat model inside this process, while a timer on the event loop
// watches for gaps, then runs the ImageMagick command as a child process. The order matters: the
// scale that the command uses is read from the note our attachment got in the same round. Our
// memory is the growth of this process, the command's is what the kernel reports for the ended
// child.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Picks the line by its prefix, so the field is passed with its colon. From "VmRSS:   5120 kB" the
// prefix and padding are cut and the text up to the next space gives 5120. An unreadable file and
// an absent field both give -1.
qint64 statusKiB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Writing 5 here makes Linux set VmHWM back to the current resident size. Without it the mark
// would still hold the peak from painting the photo, whose pixels alone take 8000 × 6000 × 4
// bytes, 192 MB.
bool resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// A photo-like picture: soft gradients with some grain.
QImage generatedPhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    // The fixed seed repeats the same grain in every run of the program, so results from different
    // runs are about the same picture.
    QRandomGenerator random(20261217);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = int(random.bounded(40));
            // The factors keep each channel below 256, so none wraps round. At 8000 × 6000 red
            // reaches at most 199 + 39 = 238 and blue 119 + 60 = 179.
            line[x] = qRgb((x * 200) / width + grain, (y * 200) / height + grain, ((x + y) * 120) / (width + height) + 60);
        }
    }
    return image;
}

// The real ImageMagick (some machines put a stand-in first on PATH).
QString imageMagickConvert() {
    // The first executable found by absolute path wins; the bare name, looked up on PATH, is the
    // last resort.
    for (const char *path : {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im7.q16"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable()) return QString::fromLatin1(path);
    return QStringLiteral("convert");
}

// Runs convert to its end: its wall time and peak resident size (KiB).
bool runConvert(const QString &program, const QStringList &arguments, double *ms, long *peakKiB) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) return false;
    const pid_t pid = pid_t(process.processId());
    int status = 0;
    rusage usage{};
    // Reap it ourselves to read its peak memory.
    if (::wait4(pid, &status, 0, &usage) != pid) return false;
    *ms = double(timer.nsecsElapsed()) / 1e6;
    *peakKiB = usage.ru_maxrss;
    process.waitForFinished(1000);
    // wait4 has already collected the child, so success is judged from the status it filled in and
    // not from QProcess.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir work;
    const QString photo = work.path() + "/photo.jpg", reference = work.path() + "/reference.jpg";
    std::printf("Making an 8000 × 6000 JPEG…\n");
    if (!generatedPhoto(8000, 6000).save(photo, "JPEG", 92)) return 1;
    std::printf("   %.1f MB\n", double(QFileInfo(photo).size()) / 1e6);

    Preferences prefs(work.path() + "/prefs.json");
    TRVFeedbackChatVM chat(prefs, nullptr);
    const QString convert = imageMagickConvert();
    std::vector<double> ours, theirs, stalls;
    qint64 ourPeakKiB = 0;
    long theirPeakKiB = 0;
    // Stays at 100% when the note names no scale, and convert then keeps the full dimensions.
    QString note, scale = QStringLiteral("100%");
    qint64 ourBytes = 0, theirBytes = 0;
    for (int i = 0; i < runs; ++i) {
        while (!chat.pending().isEmpty()) chat.removeAttachment(0);
        if (!resetPeak()) std::fprintf(stderr, "the peak memory can't be reset here\n");
        // Taken after the old attachment is removed and the peak is reset, so the later difference
        // is the growth of this round.
        const qint64 before = statusKiB("VmRSS:");
        QElapsedTimer timer, sinceTick;
        timer.start();
        sinceTick.start();
        double longestStall = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // The gap between two ticks counts as the stall. It includes the 5 ms interval itself,
            // so an idle event loop reads about 5 ms and not 0.
            longestStall = std::max(longestStall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        tick.start(5);
        QEventLoop loop;
        startDetached([&]() -> QCoro::Task<> {
            QList<QUrl> files{QUrl::fromLocalFile(photo)};
            co_await chat.addFiles(std::move(files));
            // Ends loop.exec() below once the attaching is done. Until then the loop keeps
            // delivering ticks, which is what makes stalls visible.
            loop.quit();
        });
        loop.exec();
        ours.push_back(double(timer.nsecsElapsed()) / 1e6);
        stalls.push_back(longestStall);
        // Keeps the largest growth of all rounds, not the median. With 300000 KiB before and a
        // mark of 700000 KiB the round counts 400000 KiB, printed as 390 MiB.
        ourPeakKiB = std::max(ourPeakKiB, statusKiB("VmHWM:") - before);
        if (chat.pending().size() != 1) {
            std::fprintf(stderr, "not attached: %s\n", qPrintable(chat.attachNotice().value_or(QString())));
            return 1;
        }
        ourBytes = chat.pending().first().data.size();
        note = chat.pending().first().note.value_or(QString());
        // A note containing "scaled to 60%" captures 60, and convert is then given -resize 60%, so
        // both sides shrink the picture alike.
        const auto match = QRegularExpression(QStringLiteral("scaled to (\\d+)%")).match(note);
        if (match.hasMatch()) scale = match.captured(1) + QLatin1Char('%');

        double ms = 0;
        long peak = 0;
        if (!runConvert(convert, {photo, "-resize", scale, "-quality", "80", reference}, &ms, &peak)) return 1;
        theirs.push_back(ms);
        theirPeakKiB = std::max(theirPeakKiB, peak);
        // The size is only reported: a reference above 5242880 bytes (5 × 1024 × 1024) is still
        // timed and gets a mark in the printout.
        theirBytes = QFileInfo(reference).size();
    }
    const double o = median(ours), r = median(theirs);
    std::printf("Attaching a 48-megapixel JPEG (fitted: %s), median of %d\n", qPrintable(note), runs);
    std::printf("   corvallo addFiles  %8.1f ms, main thread stalled at most %.1f ms, peak +%lld MiB, %.2f MB\n", o,
                *std::max_element(stalls.begin(), stalls.end()), static_cast<long long>(ourPeakKiB / 1024),
                double(ourBytes) / 1e6);
    std::printf("   %s -resize %s -quality 80  %8.1f ms, peak %ld MiB, %.2f MB%s\n", qPrintable(convert),
                qPrintable(scale), r, theirPeakKiB / 1024, double(theirBytes) / 1e6,
                theirBytes <= 5242880 ? "" : " (over 5 MiB)");
    std::printf("   corvallo/convert %.2f (target <= 2)\n", o / r);
    return 0;
}
