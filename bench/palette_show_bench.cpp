// Palette showing on a real X server (run by bench/run-palette-bench): the
// manager's show("Log") until the window's first paint, for the first show
// (the window is made) and later shows (hidden, shown again), beside a bare
// Qt::Tool QWidget with the same content shown the same way; then a
// 1,000-step move of the palette and the number of times the preferences file
// was written meanwhile. Prints medians and maxima in ms and the ratios.
#include "app/windows/application_setup.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/palette_roots.h"
#include "palettes/palette_manager.h"
#include "platform/preferences.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Counts paints of one widget.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget *widget) : m_widget(widget) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    bool painted() const { return m_painted; }
    void reset() { m_painted = false; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == m_widget && event->type() == QEvent::Paint) m_painted = true;
        return false;
    }

private:
    QWidget *m_widget;
    bool m_painted = false;
};

// Milliseconds from the call until the widget's first paint after it.
template <typename Show>
double untilPainted(QWidget *&widget, Show show) {
    QElapsedTimer clock;
    clock.start();
    show();
    PaintWatch watch(widget);
    while (!watch.painted() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return double(clock.nsecsElapsed()) / 1e6;
}

void settle() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double> &values) { return *std::max_element(values.begin(), values.end()); }

ino_t inodeOf(const QString &path) {
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    prepareApplication();
    QApplication app(argc, argv);
    Preferences::resetStandard();

    QMainWindow main;
    main.resize(1000, 700);
    main.show();
    main.activateWindow();
    settle();

    constexpr int runs = 20;
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    QWidget *panel = nullptr;
    std::vector<double> firstOurs, laterOurs, firstBare, laterBare;

    // The first show makes the window: each run after a reset.
    for (int run = 0; run < runs; ++run) {
        palettes.performReset();
        settle();
        QWidget *bare = nullptr;
        firstBare.push_back(untilPainted(bare, [&] {
            bare = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
            bare->setAttribute(Qt::WA_ShowWithoutActivating);
            auto *content = makePalettePlaceholder(QStringLiteral("Log"));
            content->setParent(bare);
            bare->setGeometry(1200, 40, 216, 320);
            bare->show();
            bare->raise();
        }));
        settle();
        delete bare;
        firstOurs.push_back(untilPainted(panel, [&] {
            palettes.show(QStringLiteral("Log"), main.windowHandle());
            panel = dynamic_cast<TRVPalettePanel *>(palettes.window(QStringLiteral("Log")));
        }));
        settle();
    }

    // Later shows: hidden, then shown again.
    QWidget *bare = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    bare->setAttribute(Qt::WA_ShowWithoutActivating);
    makePalettePlaceholder(QStringLiteral("Log"))->setParent(bare);
    bare->setGeometry(1200, 400, 216, 320);
    for (int run = 0; run < runs; ++run) {
        palettes.hide(QStringLiteral("Log"));
        bare->hide();
        settle();
        laterBare.push_back(untilPainted(bare, [&] {
            bare->show();
            bare->raise();
        }));
        settle();
        laterOurs.push_back(untilPainted(panel, [&] { palettes.show(QStringLiteral("Log"), main.windowHandle()); }));
        settle();
    }
    delete bare;

    // A 1,000-step move: how often the file is written.
    const QString file = Preferences::standard().filePath();
    Preferences::standard().flush();
    auto *log = palettes.window(QStringLiteral("Log"));
    const QRectF start = log->frame();
    ino_t last = inodeOf(file);
    int writes = 0;
    QElapsedTimer moveClock;
    moveClock.start();
    for (int step = 1; step <= 1000; ++step) {
        log->setFrame(start.translated(-(step % 400), step % 300));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::usleep(1000);
        if (const ino_t now = inodeOf(file); now != last) {
            ++writes;
            last = now;
        }
    }
    const double moveMs = double(moveClock.elapsed());
    settle();
    QElapsedTimer tail;
    tail.start();
    while (tail.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (inodeOf(file) != last) ++writes;

    std::printf("palette show until first paint, %d runs (ms)\n", runs);
    std::printf("  first show:  ours median %.2f max %.2f | bare Qt::Tool median %.2f max %.2f | ratio %.2f\n",
                median(firstOurs), maximum(firstOurs), median(firstBare), maximum(firstBare),
                median(firstOurs) / median(firstBare));
    std::printf("  later shows: ours median %.2f max %.2f | bare Qt::Tool median %.2f max %.2f | ratio %.2f\n",
                median(laterOurs), maximum(laterOurs), median(laterBare), maximum(laterBare),
                median(laterOurs) / median(laterBare));
    std::printf("1,000-step move over %.0f ms: the preferences file was written %d times\n", moveMs, writes);
    palettes.performReset();
    return 0;
}
