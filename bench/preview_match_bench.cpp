// One report from the preview page on the main thread: the outline scan, the
// match and the edit applied in an editor like the window's, on 50 KB, 1 MB and
// 4 MB of HTML, for an element deep in the document and for a cell of a table
// written without a body (the implicit-tbody fallback). Alongside, in the same
// run, `xmllint --html --noout` parses the same file (a whole process); the
// ratio is printed. Budget: under 16 ms at 1 MB (it runs on a click).
//
//   bench_preview_match [runs]     (default 15)
#include "app/windows/application_setup.h"
#include "bench_documents.h"
#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values: four samples give index 2. An empty vector would be read out of range;
// main keeps at least three runs.
double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

// About `size` bytes of sections and tables, a paragraph 40 levels deep in the middle.
QString page(qsizetype size) {
    const QString section = "<section class=\"s\"><h2 id=\"h\">Heading &amp; more</h2><p>Some text with "
                            "<a href=\"x.html\">a link</a> and <b>bold</b>.</p>\n<table><tr><td>1</td><td>two</td></tr>"
                            "<tr><td>3</td><td>four</td></tr></table></section>\n";
    // Whole sections go in on both sides of the deep element, so the body passes `size` by less
    // than one section. Sizes count UTF-16 units, which equal the bytes written to disk because
    // all of this text is ASCII.
    QString body;
    while (body.size() < size / 2) body += section;
    QString deep = "<p id=\"deep\">deep text</p>";
    // Each pass adds one outer div, so the paragraph ends up inside 40 of them.
    for (int i = 0; i < 40; ++i) deep = "<div>" + deep + "</div>";
    // The only table with an id; main finds it by "t" and reaches its cell from there.
    body += "<table id=\"t\"><tr><td>cell</td></tr></table>\n" + deep + "\n";
    while (body.size() < size) body += section;
    return "<!DOCTYPE html>\n<html><head><title>t</title></head><body>\n" + body + "</body></html>\n";
}

// Searches depth first and returns the child index to take at each level, down to the first node
// with this ID: the second child of the first root gives {0, 1}. A found path has at least one
// index, so an empty list can stand for "not found".
QList<qint64> pathTo(const QList<TRVDOMNode> &nodes, const QString &elementID, QList<qint64> prefix = {}) {
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        QList<qint64> here = prefix;
        here << i;
        if (nodes[i].elementID == elementID) return here;
        if (QList<qint64> found = pathTo(nodes[i].children, elementID, here); !found.isEmpty()) return found;
    }
    return {};
}

} // namespace

int main(int argc, char **argv) {
    // The platform plugin is chosen when QApplication is constructed, so this has to come first. A
    // value already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareApplication();
    QApplication app(argc, argv);
    // Text that isn't a number converts to 0 and is raised to 3, like any smaller count.
    const int runs = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 15;
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (xmllint.isEmpty()) {
        std::fprintf(stderr, "xmllint is not installed: apt-get install libxml2-utils\n");
        return 1;
    }
    QTemporaryDir folder;
    std::printf("%-8s %-14s %10s %10s %10s %10s %12s %8s\n", "size", "element", "scan", "outline", "report", "+apply", "xmllint",
                "ratio");
    for (const qsizetype size : {qsizetype(50'000), qsizetype(1'000'000), qsizetype(4'000'000)}) {
        const QString text = page(size);
        const QString path = folder.path() + QString("/page%1.html").arg(size);
        {
            // The block closes the file, and so flushes it, before xmllint opens it by path.
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(text.toUtf8());
        }
        std::vector<double> lint;
        QElapsedTimer timer;
        for (int r = 0; r < runs; ++r) {
            // Started before the process exists, so each sample includes starting xmllint and
            // reading the file.
            timer.start();
            QProcess lintProcess;
            lintProcess.setStandardOutputFile(QProcess::nullDevice());
            lintProcess.setStandardErrorFile(QProcess::nullDevice());
            lintProcess.start(xmllint, {"--html", "--noout", path});
            // -1 waits without a limit; the default timeout could cut a slow parse short and
            // record a wrong time.
            lintProcess.waitForFinished(-1);
            lint.push_back(msSince(timer));
        }
        std::vector<double> scan;
        for (int r = 0; r < runs; ++r) {
            timer.start();
            const TRVHTMLOutlineIndex index(text);
            scan.push_back(msSince(timer));
            // Checked after the sample is taken. An index without elements means there is nothing
            // to match, so the run stops.
            if (index.size() == 0) return 1;
        }
        std::vector<double> outline;
        for (int r = 0; r < runs; ++r) {
            timer.start();
            const QList<TRVDOMNode> nodes = TRVHTMLOutline::domTree(text);
            // Taken while the tree still exists, so freeing the nodes isn't counted.
            outline.push_back(msSince(timer));
        }
        const QList<TRVDOMNode> nodes = TRVHTMLOutline::domTree(text);
        // The cell has no id for pathTo to search for, so its path is the table's, extended by
        // hand.
        QList<qint64> cell = pathTo(nodes, "t");
        cell << 0 << 0 << 0; // the implicit body, its row, its cell
        const struct {
            const char *name;
            QString tag;
            QList<qint64> path;
            QString before;
        } elements[] = {{"deep element", "p", pathTo(nodes, "deep"), "deep text"}, {"tbody fallback", "td", cell, "cell"}};

        // An editor like the window's, holding the page.
        const std::unique_ptr<OpenDocument> owned = documentOf(text);
        const QString &document = owned->text();
        TRVFindState find;
        CodeEditorView::Value value;
        // The value gets the addresses of the document and the find state. Both are declared
        // before the editor, so they are destroyed after it.
        value.document = owned.get();
        value.find = &find;
        CodeEditorView editor(std::move(value));
        editor.resize(1000, 700);
        editor.show();
        // Lets the events from showing the editor run now rather than inside the first sample.
        QCoreApplication::processEvents();

        for (const auto &element : elements) {
            std::vector<double> report;
            std::vector<double> applied;
            for (int r = 0; r < runs; ++r) {
                // The edit appends one character, "cell" to "cell!", and names the old text as
                // well. It is built before the timer starts.
                const TRVEditCommit commit{element.tag, element.path, element.before + "!", false, element.before};
                timer.start();
                const auto hit = ContentView::inspectSelection(document, TRVInspectHit{element.tag, element.path, {}, {}, {}});
                report.push_back(msSince(timer));
                // The timer starts again, so this sample holds the outcome and the replacement but
                // not the inspectSelection call above.
                timer.start();
                const ContentView::EditOutcome outcome = ContentView::previewEditOutcome(document, commit);
                if (!hit || !outcome.replacement) {
                    std::fprintf(stderr, "%s didn't match\n", element.name);
                    return 1;
                }
                find.replaceText(outcome.replacement->range, outcome.replacement->text);
                applied.push_back(msSince(timer));
                // Puts the old text back, untimed, so the next run finds `before` in the document
                // again. Without it the second run would look for "cell" where "cell!" stands.
                find.undo();
                QCoreApplication::processEvents();
            }
            const double ours = median(report);
            // Scan, outline and xmllint were measured once per size, so both rows of a size repeat
            // them; report, +apply and the ratio belong to the element. A report of 3 ms against
            // 12 ms for xmllint prints 0.25x.
            std::printf("%-8s %-14s %8.2fms %8.2fms %8.2fms %8.2fms %10.2fms %7.2fx\n",
                        qPrintable(QString::number(double(size) / 1e6, 'f', 2) + "MB"), element.name, median(scan), median(outline), ours,
                        median(applied), median(lint), ours / median(lint));
        }
    }
    std::printf("\nscan: the flat outline a report looks elements up in; outline: the whole tree of nodes.\n"
                "report: scan and match of an inspect report; +apply: scan, match and the edit applied in the editor.\n"
                "ratio: report / xmllint (a whole process, reading the file itself).\n");
    return 0;
}
