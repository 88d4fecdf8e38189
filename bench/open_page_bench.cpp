// Opening a 4 MB page in a main window (offscreen) until the editor has
// painted it, and closing its tab, beside a bare QPlainTextEdit that reads,
// decodes and shows the same file. For each: the time to the first paint of
// the text and the longest main-thread stall (the longest gap between the
// ticks of a 5 ms timer); for the close, the longest stall in the second
// after it. Rounds interleave the two sides.
//
//   build/bench/bench_open_page [rounds]      (bench/run-open-page-bench)
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"

#include "app/windows/application_setup.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "editor/code_document.h"
#include "state/app_state.h"
#include "support/stall_monitor.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// One page of about 4 MB: 40,000 paragraphs.
QByteArray bigPage() {
    QString page = QStringLiteral("<!doctype html>\n<title>Big</title>\n");
    page.reserve(4'200'000);
    for (int i = 0; i < 40'000; ++i)
        page += QStringLiteral("<p id=\"p%1\">Paragraph %1 of the long page, with some words in it to read.</p>\n")
                    .arg(i, 5, 10, QLatin1Char('0'));
    return page.toUtf8();
}

// Counts the paint events of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Spins the event loop until `done` holds (or a minute passed).
void spinUntil(const std::function<bool()> &done) {
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

struct Figures {
    std::vector<double> ms;
    std::vector<double> stallMs;
    std::vector<double> closeStallMs;
};

void print(const char *label, const Figures &figures) {
    const Stats time = statsOf(figures.ms), stall = statsOf(figures.stallMs);
    std::printf("  %-22s until painted p50 %7.1f ms  max %7.1f ms   longest stall p50 %7.1f ms  max %7.1f ms\n", label,
                time.p50, time.max, stall.p50, stall.max);
    if (!figures.closeStallMs.empty()) {
        const Stats close = statsOf(figures.closeStallMs);
        std::printf("  %-22s closing the tab: longest stall p50 %7.1f ms  max %7.1f ms\n", "", close.p50, close.max);
    }
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    const QString site = home.path() + "/site";
    QDir().mkpath(site);
    const QByteArray page = bigPage();
    for (int round = 0; round < rounds; ++round) writeFile(QStringLiteral("%1/page-%2.html").arg(site).arg(round), page);
    writeFile(site + "/index.html", "<!doctype html>\n<title>Bench</title>\n");

    const std::shared_ptr<AppState> model = AppState::create();
    model->lifecycle().openLocalFolder(QUrl::fromLocalFile(site));
    MainWindow window(model);
    window.resize(1400, 900);
    window.show();
    AppState &state = window.state();
    for (int i = 0; i < 20; ++i) runUntilIdle();

    QPlainTextEdit plain;
    plain.resize(1000, 800);
    plain.setFont(CodeEditorView::editorFont());
    plain.show();
    PaintCounter plainPaints;
    plain.viewport()->installEventFilter(&plainPaints);

    std::printf("Opening a 4 MB page until painted, %d rounds (offscreen; the longest main-thread stall is the\n"
                "longest gap between 5 ms timer ticks)\n",
                rounds);
    Figures ours, bare;
    for (int round = 0; round < rounds; ++round) {
        const QString path = QStringLiteral("%1/page-%2.html").arg(site).arg(round);
        for (int i = 0; i < 5; ++i) runUntilIdle();

        // The window: the file opened as a tab, until the editor paints its text.
        StallMonitor stalls;
        QElapsedTimer wall;
        PaintCounter paints;
        int paintsBefore = 0;
        bool shown = false;
        stalls.start();
        wall.start();
        RemoteFile row;
        row.name = QFileInfo(path).fileName();
        row.path = path;
        QCoro::Task<> opening = state.treeOpening().openFile(row, true, true);
        double openedMs = 0;
        spinUntil([&] {
            CodeEditorView *editor = window.editor();
            CodeDocument *code = editor ? editor->textView()->codeDocument() : nullptr;
            if (!shown && code && code->exactText().size() == page.size()) {
                shown = true;
                editor->textView()->viewport()->installEventFilter(&paints);
                paintsBefore = paints.paints;
            }
            if (shown && paints.paints > paintsBefore && openedMs == 0) openedMs = double(wall.nsecsElapsed()) / 1e6;
            return openedMs > 0;
        });
        await(std::move(opening));
        ours.ms.push_back(openedMs);
        ours.stallMs.push_back(stalls.stop());
        std::fprintf(stderr, "round %d: painted after %.1f ms, longest stall %.1f ms\n", round, ours.ms.back(),
                     ours.stallMs.back());
        if (window.editor()) window.editor()->textView()->viewport()->removeEventFilter(&paints);

        // Closing the tab: the longest stall in the second after.
        const std::optional<QUuid> id = state.tabs().selectedFileID();
        stalls.start();
        if (id) state.tabs().closeFile(*id);
        QElapsedTimer second;
        second.start();
        spinUntil([&] { return second.elapsed() >= 1000; });
        ours.closeStallMs.push_back(stalls.stop());

        // The bare editor: read, decoded and shown at once, until painted.
        for (int i = 0; i < 5; ++i) runUntilIdle();
        stalls.start();
        wall.restart();
        const int before = plainPaints.paints;
        {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            plain.setPlainText(QString::fromUtf8(file.readAll()));
        }
        spinUntil([&] { return plainPaints.paints > before; });
        bare.ms.push_back(double(wall.nsecsElapsed()) / 1e6);
        bare.stallMs.push_back(stalls.stop());
        stalls.start();
        plain.setPlainText(QString());
        second.restart();
        spinUntil([&] { return second.elapsed() >= 1000; });
        bare.closeStallMs.push_back(stalls.stop());
    }
    print("Corvallo", ours);
    print("bare QPlainTextEdit", bare);
    std::printf("  ratio (p50 until painted)  %.2f\n", statsOf(ours.ms).p50 / std::max(1e-9, statsOf(bare.ms).p50));
    return 0;
}
