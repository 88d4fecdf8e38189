// The DOM palette's outline and the Inspector palette's show, in one run:
// - the background read of generated pages of 50 KB, 1 MB and 4 MB (nested
//   blocks, about 80,000 elements at 4 MB) beside `xmllint --html --noout` on
//   the same file (target: at most 1.5 times xmllint);
// - the main thread's share of one refresh of the 4 MB page: taking the
//   result, flattening, the model reset and the list's layout (budget 16 ms),
//   and what a keystroke in that page costs the main thread with the palette
//   open (budget 1 ms);
// - the Inspector palette's first show (web view made until its page has
//   loaded) and a show of the hidden palette, beside a bare
//   QWebEngineView::setHtml of the same page.
//
//   bench_dom_outline [runs]     (default 5)
#include "app/windows/application_setup.h"
#include "app/palettes/dom_outline_view.h"
#include "app/palettes/inspector_bridge.h"
#include "app/palettes/inspector_palette.h"
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "palettes/dom_outline_model.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> samples) { return statsOf(std::move(samples)).p50; }

double millisecondsSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// Nested blocks of about 50 bytes an element, of tags both parsers know.
QByteArray generatedPage(qsizetype size) {
    QByteArray page = "<!DOCTYPE html>\n<html>\n<head><title>Generated</title></head>\n<body>\n";
    int n = 0;
    while (page.size() < size - 1000) {
        const QByteArray id = QByteArray::number(n++);
        page += "<div id=\"block" + id + "\" class=\"block outer\">\n";
        page += " <h2 class=\"title\">Block number " + id + " of the generated page, with a longer heading</h2>\n";
        page += " <div class=\"inner\">\n  <p>Some text of the block with <a href=\"#block" + id +
                "\">a link to it</a> and <em>a little more</em> to read, so that a block holds about as much "
                "text as a real page's paragraph would hold between its tags.</p>\n";
        page += "  <ul class=\"list\">\n   <li>The first item of the list</li>\n   <li>The second item of the list</li>\n"
                "   <li><span>The third item of the list, a little longer</span></li>\n  </ul>\n";
        page += "  <div class=\"deep\"><div><p><b>Deeper</b> text, <i>nested</i> twice.</p></div></div>\n";
        page += " </div>\n</div>\n";
    }
    page += "</body>\n</html>\n";
    return page;
}

double timeXmllint(const QString &path) {
    QElapsedTimer timer;
    QProcess process;
    timer.start();
    process.start("xmllint", {"--html", "--noout", path});
    process.waitForFinished(-1);
    return millisecondsSince(timer);
}

// Runs the event loop until the predicate holds.
template <typename Predicate>
void spinUntil(Predicate done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

// Waits for the page to answer a script, i.e. until it is ready to draw.
void waitForAnswer(QWebEnginePage *page) {
    bool answered = false;
    page->runJavaScript("1", [&answered](const QVariant &) { answered = true; });
    spinUntil([&] { return answered; });
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    if (QStandardPaths::findExecutable("xmllint").isEmpty()) {
        std::fprintf(stderr, "xmllint is missing: apt-get install libxml2-utils\n");
        return 1;
    }

    // ---- The background read beside xmllint ----
    const QString folder = home.path() + "/site";
    QDir().mkpath(folder);
    std::printf("DOM outline: background read (TRVHTMLOutline::domTree and the count) beside xmllint --html --noout,\n"
                "median of %d runs, ms (xmllint's figure includes starting the process and reading the file)\n",
                runs);
    writeFile(folder + "/empty.html", "<!DOCTYPE html>\n<html><body></body></html>\n");
    std::vector<double> starts;
    for (int i = 0; i < runs; ++i) starts.push_back(timeXmllint(folder + "/empty.html"));
    const double start = median(starts);
    std::printf("xmllint on an empty page (its start-up): %.2f ms; the last column compares with xmllint less that\n",
                start);
    std::printf("%-10s %10s %12s %12s %8s %8s\n", "page", "elements", "ours", "xmllint", "ratio", "ratio-");
    for (const qsizetype size : {qsizetype(50 * 1000), qsizetype(1000 * 1000), qsizetype(4000 * 1000)}) {
        const QByteArray bytes = generatedPage(size);
        const QString path = folder + QStringLiteral("/page-%1.html").arg(size);
        writeFile(path, bytes);
        const QString text = QString::fromUtf8(bytes);
        std::vector<double> ours, peer;
        qsizetype count = 0;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer timer;
            timer.start();
            DOMOutlineModel::Parse parse = DOMOutlineModel::parse(text);
            ours.push_back(millisecondsSince(timer));
            count = parse.count;
            peer.push_back(timeXmllint(path));
        }
        const double a = median(ours), b = median(peer);
        // Less its start-up, xmllint's figure is only worth comparing when well above the noise.
        const QString less = b - start > 20 ? QString::asprintf("%7.2fx", a / (b - start)) : QStringLiteral("    n/a");
        std::printf("%-10s %10lld %12.2f %12.2f %7.2fx %s   (target <= 1.5x)\n",
                    qPrintable(QStringLiteral("%1 KB").arg(bytes.size() / 1000)), static_cast<long long>(count), a, b,
                    a / b, qPrintable(less));
    }

    // ---- The main thread's share at 4 MB ----
    const std::shared_ptr<AppState> state = AppState::create();
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
    RemoteFile file;
    file.name = "page-4000000.html";
    file.path = folder + "/" + file.name;
    file.size = QFileInfo(file.path).size();
    await(state->treeOpening().openFile(file, true, true));
    Tabs &tabs = state->tabs();
    const QUuid id = *tabs.selectedFileID();
    const qsizetype middle = tabs.selectedFile()->text.size() / 2;

    // The model's own answer to a keystroke lies between two marks: the
    // first connected before the model, the second after it.
    QElapsedTimer keyTimer;
    std::vector<double> modelShare;
    bool timing = false;
    QObject::connect(&tabs, &Tabs::tabTextEdited, [&] { keyTimer.start(); });
    DOMOutlineModel model(tabs);
    QObject::connect(&tabs, &Tabs::tabTextEdited, [&] {
        if (timing) modelShare.push_back(millisecondsSince(keyTimer));
    });
    DOMOutlineListView list(model);
    list.resize(340, 380);
    list.show();
    spinUntil([&] { return !model.isParsePending(); });
    runUntilIdle();
    std::vector<double> keystrokes;
    for (int i = -20; i < 300; ++i) {
        timing = i >= 0;
        QElapsedTimer timer;
        timer.start();
        tabs.document(id)->edit(middle, 0, QStringLiteral("a"), TRVSavedText::stays);
        if (timing) keystrokes.push_back(millisecondsSince(timer));
    }
    const Stats keystroke = statsOf(keystrokes), share = statsOf(modelShare);
    spinUntil([&] { return !model.isParsePending(); });
    runUntilIdle();

    const QString text = tabs.selectedFile()->text;
    std::vector<double> applies, layouts;
    for (int i = 0; i < runs; ++i) {
        DOMOutlineModel::Parse parse = DOMOutlineModel::parse(text);
        QElapsedTimer timer;
        timer.start();
        model.applyParse(std::move(parse));
        applies.push_back(millisecondsSince(timer));
        runUntilIdle();
        layouts.push_back(millisecondsSince(timer));
    }
    std::printf("\nDOM outline at 4 MB (%lld elements, %zu rows), main thread, ms\n",
                static_cast<long long>(model.elementCount()), model.rows().size());
    std::printf("%-44s %9.3f   (budget 16 ms)\n", "take the result, flatten, reset the model", median(applies));
    std::printf("%-44s %9.3f   (budget 16 ms)\n", "the same and the list's layout, until idle", median(layouts));
    std::printf("%-44s %9.3f p50 %9.3f p99\n", "keystroke into the tab, palette open", keystroke.p50, keystroke.p99);
    std::printf("%-44s %9.4f p50 %9.4f p99   (budget 1 ms)\n", "the palette's share of that keystroke", share.p50,
                share.p99);

    // ---- The Inspector palette's show ----
    {
        // The engine's own start-up is paid once, before anything is timed.
        QWebEngineView warm;
        bool loaded = false;
        QObject::connect(&warm, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
        warm.setHtml("<p>warm</p>");
        warm.show();
        spinUntil([&] { return loaded; });
    }
    const QString page = TRVInspectorPanelWebView::pageSource();
    TRVInspectorBridge &bridge = TRVInspectorBridge::shared();
    bridge.push(QStringLiteral("{\"selector\":\"h1 #title\",\"crumbs\":[{\"label\":\"html\",\"path\":[0]}],"
                               "\"box\":{\"w\":\"100px\",\"h\":\"20px\"},\"computed\":[[\"color\",\"red\"]]}"));
    std::vector<double> firstShows, hiddenShows, bareLoads;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        auto palette = std::make_unique<TRVInspectorPaletteRoot>();
        palette->resize(320, 460);
        palette->show();
        spinUntil([&] { return bridge.palette_web_view == palette->panel()->webView(); });
        waitForAnswer(palette->panel()->webView()->page());
        firstShows.push_back(millisecondsSince(timer));

        palette->hide();
        runUntilIdle();
        timer.start();
        palette->show();
        waitForAnswer(palette->panel()->webView()->page());
        hiddenShows.push_back(millisecondsSince(timer));
        palette.reset();
        runUntilIdle();

        timer.start();
        auto view = std::make_unique<QWebEngineView>();
        bool loaded = false;
        QObject::connect(view.get(), &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
        view->resize(320, 460);
        view->setHtml(page, QUrl());
        view->show();
        spinUntil([&] { return loaded; });
        waitForAnswer(view->page());
        bareLoads.push_back(millisecondsSince(timer));
        view.reset();
        runUntilIdle();
    }
    const double first = median(firstShows), hidden = median(hiddenShows), plain = median(bareLoads);
    std::printf("\nInspector palette show, median of %d, ms (until its page has loaded and answers)\n", runs);
    std::printf("%-44s %9s %9s %8s\n", "", "ours", "bare", "ratio");
    std::printf("%-44s %9.2f %9.2f %7.2fx\n", "first show (web view made, page loaded)", first, plain, first / plain);
    std::printf("%-44s %9.2f %9.2f %7.2fx\n", "show of the hidden palette", hidden, plain, hidden / plain);
    return 0;
}
