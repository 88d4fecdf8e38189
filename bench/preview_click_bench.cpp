// Click to selection, end to end: with inspect on, a mouse click on an element
// of the preview of a 1 MB page with 10,000 elements, until the editor of the
// main window selects that element's text. Included: the page building its
// report (the details payload with every computed style), the channel, the
// checks, the outline scan and the match. p50 and p99; budget: p99 under 100 ms.
//
//   QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox bench_preview_click [clicks]     (default 100; the flag as root)
#include "app/windows/application_setup.h"
#include "app/workspace/content_view.h"
#include "app/editor/find_state.h"
#include "app/windows/main_window.h"
#include "app/preview/preview_pane_view.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/editor_layout.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEngineScript>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Sorts its own copy, so the caller's samples keep their order. The index is cut down, not
// interpolated: of 100 samples, 0.5 picks index 49, 0.99 index 98 (the second largest) and 1.0 the
// maximum. The samples must not be empty, or size() - 1 wraps around.
double at(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[size_t(q * double(samples.size() - 1))];
}

// The condition is tested before the clock, so one that already holds returns true without
// handling an event. The condition may itself spin the event loop, and the limit is then checked
// only after it returns.
bool runUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}

// A script's answer in the page's world (or the named one); none after 20 s.
std::optional<QVariant> answer(QWebEnginePage *page, const QString &script, quint32 world = QWebEngineScript::MainWorld) {
    // Held jointly with the callback, which may still run after the wait below has given up and
    // this function has returned.
    auto value = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, world, [value](const QVariant &v) { *value = v; });
    runUntil([&] { return value->has_value(); }, 20000);
    return *value;
}

} // namespace

int main(int argc, char **argv) {
    // Set before QApplication is made, which reads it then; a platform chosen by the caller stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.path() + "/" + name;
        QDir().mkpath(path);
        // The XDG rules want the runtime folder open to its owner alone.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, path.toUtf8());
    }
    prepareApplication();
    QApplication app(argc, argv);
    // Text that isn't a number reads as 0 and so becomes 10, which also keeps the samples from
    // being empty.
    const int clicks = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 100;

    constexpr int elements = 10'000;
    QByteArray body;
    // A paragraph with a four-digit number takes 100 bytes, so 10,000 of them make about 1 MB.
    for (int i = 0; i < elements; ++i)
        body += "<p id=\"p" + QByteArray::number(i) + "\" class=\"row\">Paragraph " + QByteArray::number(i) +
                " with some text &amp; an entity, and some padding text.</p>\n";
    const QByteArray page = "<!DOCTYPE html>\n<html><head><title>big</title></head><body>\n" + body + "</body></html>\n";
    const QString folder = home.path() + "/site";
    QDir().mkpath(folder);
    {
        // The block closes the file, which writes out its buffer before the folder is opened.
        QFile file(folder + "/index.html");
        file.open(QIODevice::WriteOnly);
        file.write(page);
    }

    const std::shared_ptr<AppState> state = AppState::create();
    state->layout().setEditorLayout(TRVEditorLayout::split);
    MainWindow window(state);
    window.resize(1400, 900);
    window.show();
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
    if (!runUntil([&] { return window.contentView()->previewPane() && state->tabs().selectedFile(); }, 30000)) {
        std::fprintf(stderr, "The project didn't open.\n");
        return 1;
    }
    PreviewPaneView *pane = window.contentView()->previewPane();
    QWebEnginePage *webPage = pane->webView()->page();
    // p9999 is the last paragraph, so finding it means the whole body has been parsed. Script
    // worlds share the DOM but not their globals, hence the named world for __trvInspect.
    if (!runUntil([&] {
            const auto ready = answer(webPage, "!!window.__trvInspect && !!document.getElementById('p9999')",
                                      QWebEngineScript::ApplicationWorld);
            return ready && ready->toBool();
        }, 60000)) {
        std::fprintf(stderr, "The preview didn't load.\n");
        return 1;
    }
    pane->toggleInspecting();
    std::printf("Page: %lld bytes, %d elements\n", qlonglong(page.size()), elements);

    // A fixed seed gives the same sequence of paragraphs in every run.
    QRandomGenerator random(7);
    std::vector<double> samples;
    // The five rounds below zero are warm-up: they click and wait like the rest but aren't
    // recorded.
    for (int i = -5; i < clicks; ++i) {
        const int k = int(random.bounded(elements));
        const QString id = "p" + QString::number(k);
        // Scrolling and measuring in one script gives viewport coordinates that hold after the
        // scroll: 3 px inside the left edge, at half height. This happens before the timer starts.
        const auto rect = answer(webPage, "(() => { const e = document.getElementById('" + id +
                                              "'); e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
                                              " return [r.x + 3, r.y + r.height / 2]; })()");
        const QVariantList point = rect ? rect->toList() : QVariantList();
        if (point.size() != 2) {
            std::fprintf(stderr, "No place to click for %s.\n", qPrintable(id));
            return 1;
        }
        QCoreApplication::processEvents();
        // The editor holds the source, so the entity is matched as written, not as "&". The words
        // after the number keep paragraph 12 from matching 123.
        const QString expected = "Paragraph " + QString::number(k) + " with some text &amp;";
        QElapsedTimer timer;
        timer.start();
        // The view's focus proxy is the widget that takes the page's input.
        QTest::mouseClick(pane->webView()->focusProxy(), Qt::LeftButton, {}, QPoint(point[0].toInt(), point[1].toInt()));
        if (!runUntil([&] { return TRVFindState::of(*state)->selectedText().value_or(QString()).startsWith(expected); }, 10000)) {
            std::fprintf(stderr, "The click on %s selected nothing.\n", qPrintable(id));
            return 1;
        }
        if (i >= 0) samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    // The budget is only printed: the exit code is 0 even when p99 is over it, and 1 only when a
    // step failed earlier.
    std::printf("click to selection over %d clicks: p50 %.1f ms, p99 %.1f ms, max %.1f ms (budget: p99 under 100 ms)\n",
                clicks, at(samples, 0.5), at(samples, 0.99), at(samples, 1.0));
    return 0;
}
