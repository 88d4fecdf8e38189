// Keystroke to pixels: 30 changes of a document 30 ms apart handed to the
// preview pane, timed from the last change until the page has finished
// loading, for HTML pages of 10 KB, 500 KB and 3 MB and a 1.5 MB Markdown file.
// Each round starts from the page at rest and checks that the page shown is
// the last change. Beside it, in the same web view: the same page saved to
// disk and loaded through a file: address (for the Markdown file, its rendered
// page), timed once the view already shows that address, so no change of
// renderer process is counted. Target: at most 0.3 s (the typing delay) +
// 1.2 x the file: load. Also printed: from the last change until the engine
// starts the load (the typing delay, the scroll offset read, the page made and
// handed over), and making the page's bytes once, as a load does.
//
//   bench_preview_load [rounds [case]]
// rounds: default 10, at most 3 for the pages of megabytes; case: only the
// cases whose name contains it, e.g. "3 MB".
#include "app/windows/application_setup.h"
#include "app/workspace/content_view.h"
#include "app/preview/preview_pane_view.h"
#include "bench_environment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <optional>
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
    int rounds;
};

struct Figures {
    std::vector<double> typed;   // last change until the page has loaded
    std::vector<double> started; // last change until its load started (delay, page build, hand-over)
    std::vector<double> file;    // the saved page through file:
    double buildMs = 0;          // making the page from the text and its bytes, once
    QString failure;             // why the case stopped early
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

// The loads of one page, timed from a mark. A load that starts while another
// runs replaces it, so a wait ends only at a finish with nothing started after
// it for a while.
class LoadWatch {
public:
    explicit LoadWatch(QWebEnginePage *page) {
        QObject::connect(page, &QWebEnginePage::loadStarted, &m_context, [this] {
            m_startedAt = m_clock.nsecsElapsed();
            m_finishedAt = -1;
        });
        QObject::connect(page, &QWebEnginePage::loadFinished, &m_context, [this] { m_finishedAt = m_clock.nsecsElapsed(); });
        m_clock.start();
    }
    void mark() {
        m_mark = m_clock.nsecsElapsed();
        m_finishedAt = -1;
    }
    // Waits for the loads since the mark to settle; false after `limitMs`.
    bool settle(int limitMs) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < limitMs) {
            QTest::qWait(20);
            if (m_finishedAt >= 0 && m_clock.nsecsElapsed() - m_finishedAt > quietNs) return true;
        }
        return false;
    }
    double finishedMs() const { return double(m_finishedAt - m_mark) / 1e6; }
    double startedMs() const { return double(m_startedAt - m_mark) / 1e6; }

private:
    // Longer than the typing delay, so a load still to come is seen.
    static constexpr qint64 quietNs = 600 * 1000 * 1000;
    QObject m_context;
    QElapsedTimer m_clock;
    qint64 m_mark = 0, m_startedAt = -1, m_finishedAt = -1;
};

// Whether the page's last comment reads `comment`: the mark of its last change.
bool pageShows(QWebEnginePage *page, const QString &comment) {
    std::optional<bool> found;
    page->runJavaScript(QStringLiteral("document.evaluate('(//comment())[last()]', document, null, "
                                       "XPathResult.STRING_TYPE, null).stringValue === '%1'")
                            .arg(comment),
                        [&found](const QVariant &value) { found = value.toBool(); });
    QElapsedTimer waited;
    waited.start();
    while (!found && waited.elapsed() < 120000) QTest::qWait(20);
    return found.value_or(false);
}

Figures measure(const Case &c, const QString &site, int rounds, int limitMs) {
    Figures figures;
    const QString text = QString::fromUtf8(c.bytes);
    PreviewPaneView::Inputs inputs;
    inputs.html = pageFor(c, text);
    inputs.title = c.file + " · local";
    inputs.localContext = TRVLocalPreviewContext{QUrl::fromLocalFile(site), c.file};
    inputs.isHTMLDocument = !c.markdown;
    PreviewPaneView pane(inputs);
    pane.resize(1000, 700);
    QWebEnginePage *page = pane.webView()->page();
    LoadWatch loads(page);
    pane.show();
    if (!loads.settle(limitMs)) {
        figures.failure = QStringLiteral("the first load did not finish");
        return figures;
    }

    // Each round starts from the page at rest: its first change waits for the
    // typing delay like the rest.
    for (int round = 0; round < rounds; ++round) {
        QString comment;
        for (int change = 0; change < 30; ++change) {
            PreviewPaneView::Inputs typed = inputs;
            comment = QStringLiteral(" %1 %2 ").arg(round).arg(change);
            typed.html = pageFor(c, text + QStringLiteral("<!--") + comment + QStringLiteral("-->"));
            if (change > 0) QTest::qWait(30);
            loads.mark();
            pane.setInputs(typed);
        }
        if (!loads.settle(limitMs)) {
            figures.failure = QStringLiteral("a typed load did not finish");
            return figures;
        }
        figures.typed.push_back(loads.finishedMs());
        figures.started.push_back(loads.startedMs());
        if (!pageShows(page, comment)) {
            figures.failure = QStringLiteral("the page shown is not the last change");
            return figures;
        }
    }

    QElapsedTimer build;
    build.start();
    const QByteArray pageBytes = pageFor(c, text).text().toUtf8();
    figures.buildMs = double(build.nsecsElapsed()) / 1e6;

    // The saved page, as a browser would open it from disk: once untimed, as
    // going from the preview's scheme to file: changes the renderer process.
    const QString saved = site + "/saved-" + c.file + (c.markdown ? ".html" : "");
    writeBytes(saved, pageBytes);
    const QUrl savedURL = QUrl::fromLocalFile(saved);
    loads.mark();
    pane.webView()->load(savedURL);
    if (!loads.settle(limitMs)) {
        figures.failure = QStringLiteral("the file: load did not finish");
        return figures;
    }
    for (int round = 0; round < rounds; ++round) {
        loads.mark();
        pane.webView()->load(savedURL);
        if (!loads.settle(limitMs)) {
            figures.failure = QStringLiteral("a file: load did not finish");
            return figures;
        }
        figures.file.push_back(loads.finishedMs());
    }
    return figures;
}

QString loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3) return QStringLiteral("unknown");
    return QStringLiteral("%1 %2 %3").arg(load[0], 0, 'f', 2).arg(load[1], 0, 'f', 2).arg(load[2], 0, 'f', 2);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each case's line as soon as it is measured

    const QString site = QDir(home.path()).canonicalPath() + "/site";
    QDir().mkpath(site);
    writeBytes(site + "/site.css", "body { font: 15px sans-serif; } h2 { color: #345; }\n");
    writeBytes(site + "/other.html", "<!DOCTYPE html><p>other</p>\n");
    // Pages of megabytes take the engine seconds each: fewer rounds for them.
    const Case cases[] = {
        {"10 KB HTML", "small.html", htmlOfSize(10 * 1000), false, rounds},
        {"500 KB HTML", "medium.html", htmlOfSize(500 * 1000), false, rounds},
        {"3 MB HTML", "large.html", htmlOfSize(3 * 1000 * 1000), false, std::min(rounds, 3)},
        {"1.5 MB Markdown", "notes.md", markdownOfSize(1500 * 1000), true, std::min(rounds, 3)},
    };
    if (!ContentView::markdownResources()) std::fprintf(stderr, "the Markdown resources are missing\n");

    std::printf("Keystroke to pixels: last of 30 changes 30 ms apart until the page has loaded, beside loading\n"
                "the saved page through file: in the same web view. Load average at start: %s\n\n",
                qPrintable(loadAverage()));
    std::printf("%-16s %6s %20s %13s %9s %20s %9s %13s  %s\n", "case", "rounds", "preview p50 / max ms", "to start p50",
                "build ms", "file: p50 / max ms", "p50 ratio", "target p50 ms", "load average after");
    for (const Case &c : cases) {
        if (!only.isEmpty() && !QString::fromUtf8(c.name).contains(only)) continue;
        writeBytes(site + "/" + c.file, c.bytes);
        // A load may take a minute on a busy machine; past this the case stops.
        const int limitMs = 300000;
        const Figures f = measure(c, site, c.rounds, limitMs);
        if (!f.failure.isEmpty()) {
            std::printf("%-16s %s after %zu rounds\n", c.name, qPrintable(f.failure), f.typed.size());
            continue;
        }
        const double typed = quantile(f.typed, 0.5), file = quantile(f.file, 0.5);
        const double target = PreviewLoadScheduler::typingDelayMs + 1.2 * file;
        std::printf("%-16s %6d %9.1f / %8.1f %13.1f %9.1f %9.1f / %8.1f %9.2f %13.1f  %s%s\n", c.name, c.rounds, typed,
                    quantile(f.typed, 1.0), quantile(f.started, 0.5), f.buildMs, file, quantile(f.file, 1.0), typed / file, target,
                    qPrintable(loadAverage()), typed <= target ? "" : "  over target");
    }
    return 0;
}
