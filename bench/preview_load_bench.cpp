// Keystroke to pixels: 30 changes of a document 30 ms apart handed to the
// preview pane, timed from the last change until the page has finished
// loading, for HTML pages of 10 KB, 500 KB and 3 MB and a 1.5 MB Markdown file.
// Beside it, in the same web view: the same page saved to disk and loaded
// through a file: address (for the Markdown file, its rendered page), timed
// once the view already shows that address, so no change of renderer process
// is counted. Target: at most 0.3 s (the typing delay) + 1.2 x the file: load.
//
//   QTWEBENGINE_CHROMIUM_FLAGS=--no-sandbox bench_preview_load [rounds]     (default 10; the flag as root)
#include "app/application_setup.h"
#include "bench_environment.h"
#include "app/content_view.h"
#include "preview/preview_pane_view.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double quantile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[size_t(q * double(samples.size() - 1))];
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

QByteArray htmlOfSize(qsizetype bytes) {
    QByteArray page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=stylesheet href=\"site.css\">"
                      "<title>t</title></head><body>\n";
    for (int i = 0; page.size() < bytes; ++i) {
        page += "<section><h2>Section " + QByteArray::number(i) +
                "</h2><p>Some text with <a href=\"other.html\">a link</a>, <b>bold</b> and "
                "<em>emphasis</em>, caf\xc3\xa9 and \xf0\x9f\x98\x80.</p><ul><li>one</li><li>two</li></ul></section>\n";
    }
    return page + "<h1 id=last>last</h1></body></html>\n";
}

QByteArray markdownOfSize(qsizetype bytes) {
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "## Section " + QByteArray::number(i) +
                "\n\nCr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65, *na\xc3\xafve* and \xf0\x9f\x98\x80 with `code` and "
                "[a link](other.html).\n\n- one\n- two\n\n";
    }
    return text + "# last\n";
}

struct Case {
    const char *name;
    QString file;
    QByteArray bytes;
    bool markdown;
};

struct Figures {
    std::vector<double> typed;
    std::vector<double> file;
};

// The page the preview shows for the document's text.
TRVPreviewPage pageFor(const Case &c, const QString &text) {
    if (!c.markdown) return text;
    return TRVPreviewPage(QStringLiteral("markdown"), text, [name = c.file](const QString &source) {
        OpenFile file;
        file.name = name;
        file.text = source;
        return ContentView::previewHTML(file, ContentView::markdownResources());
    });
}

// Runs the event loop until the page finishes a load; the milliseconds from `timer`, or -1.
double untilLoaded(QSignalSpy &finished, const QElapsedTimer &timer) {
    if (!finished.wait(60000)) return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

Figures measure(const Case &c, const QString &site, int rounds) {
    Figures figures;
    const QString text = QString::fromUtf8(c.bytes);
    PreviewPaneView::Inputs inputs;
    inputs.html = pageFor(c, text);
    inputs.title = c.file + " · local";
    inputs.localContext = TRVLocalPreviewContext{QUrl::fromLocalFile(site), c.file};
    inputs.isHTMLDocument = !c.markdown;
    PreviewPaneView pane(inputs);
    pane.resize(1000, 700);
    QSignalSpy first(pane.webView()->page(), &QWebEnginePage::loadFinished);
    pane.show();
    first.wait(60000);

    // The saved page, as a browser would open it from disk.
    const QString saved = site + "/saved-" + c.file + (c.markdown ? ".html" : "");
    writeBytes(saved, pageFor(c, text).text().toUtf8());
    const QUrl savedURL = QUrl::fromLocalFile(saved);

    for (int round = 0; round < rounds; ++round) {
        // Back to the preview of the text, then 30 changes 30 ms apart.
        {
            QSignalSpy finished(pane.webView()->page(), &QWebEnginePage::loadFinished);
            PreviewPaneView::Inputs reset = inputs;
            reset.html = pageFor(c, text + QString::number(round));
            pane.setInputs(reset);
            finished.wait(60000);
        }
        QSignalSpy finished(pane.webView()->page(), &QWebEnginePage::loadFinished);
        QElapsedTimer timer;
        for (int change = 0; change < 30; ++change) {
            PreviewPaneView::Inputs typed = inputs;
            typed.html = pageFor(c, text + QStringLiteral("<!-- %1 %2 -->").arg(round).arg(change));
            if (change > 0) QTest::qWait(30);
            timer.start();
            pane.setInputs(typed);
        }
        const double typedMs = untilLoaded(finished, timer);
        if (typedMs >= 0) figures.typed.push_back(typedMs);

        // Once untimed: going from the preview's scheme to file: changes the renderer process.
        {
            QSignalSpy swapped(pane.webView()->page(), &QWebEnginePage::loadFinished);
            pane.webView()->load(savedURL);
            swapped.wait(60000);
        }
        QSignalSpy fileFinished(pane.webView()->page(), &QWebEnginePage::loadFinished);
        timer.start();
        pane.webView()->load(savedURL);
        const double fileMs = untilLoaded(fileFinished, timer);
        if (fileMs >= 0) figures.file.push_back(fileMs);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each case's line as soon as it is measured

    const QString site = QDir(home.path()).canonicalPath() + "/site";
    QDir().mkpath(site);
    writeBytes(site + "/site.css", "body { font: 15px sans-serif; } h2 { color: #345; }\n");
    writeBytes(site + "/other.html", "<!DOCTYPE html><p>other</p>\n");
    const Case cases[] = {
        {"10 KB HTML", "small.html", htmlOfSize(10 * 1000), false},
        {"500 KB HTML", "medium.html", htmlOfSize(500 * 1000), false},
        {"3 MB HTML", "large.html", htmlOfSize(3 * 1000 * 1000), false},
        {"1.5 MB Markdown", "notes.md", markdownOfSize(1500 * 1000), true},
    };
    if (!ContentView::markdownResources()) std::fprintf(stderr, "the Markdown resources are missing\n");

    std::printf("Keystroke to pixels: last of 30 changes 30 ms apart until loadFinished, %d rounds per case,\n"
                "beside loading the saved page through file: in the same web view\n\n",
                rounds);
    std::printf("%-18s %20s %20s %12s %14s\n", "case", "preview p50 / max ms", "file: p50 / max ms", "p50 ratio",
                "target p50 ms");
    for (const Case &c : cases) {
        writeBytes(site + "/" + c.file, c.bytes);
        const Figures f = measure(c, site, rounds);
        if (f.typed.empty() || f.file.empty()) {
            std::printf("%-18s no load finished\n", c.name);
            continue;
        }
        const double typed = quantile(f.typed, 0.5), file = quantile(f.file, 0.5);
        std::printf("%-18s %9.1f / %8.1f %9.1f / %8.1f %12.2f %14.1f%s\n", c.name, typed, quantile(f.typed, 1.0), file,
                    quantile(f.file, 1.0), typed / file, 300 + 1.2 * file,
                    typed <= 300 + 1.2 * file ? "" : "  over target");
    }
    return 0;
}
