// Typing with many selections: 1,000 and 10,000 ranges (occurrences of
// "class") selected in a 1 MB HTML file shown in the code editor; one
// character typed, then undone, each timed until the event loop is idle
// (the model updated, the changed region re-highlighted, the view repainted).
// Target: well under 100 ms for each at 10,000 ranges. Beside the wall time,
// the thread's CPU time, which other work on a shared machine does not add to.
//
//   bench_editor_multi_selection [rounds]     (default 5 per case)
#include "app/editor/code_editor_view.h"
#include "bench_documents.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/editor/multi_selection.h"
#include "bench_process.h"
#include "editor/code_document.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

void runUntilIdle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QString oneMegabyteOfHTML() {
    QString text;
    for (int i = 0; text.size() < 1024 * 1024; ++i) {
        text += QStringLiteral("<div class=\"row item-%1\">\n  <span class=\"label\">Item %1</span> <a href=\"#%1\">"
                               "open</a>\n</div>\n")
                    .arg(i);
    }
    return text;
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const std::unique_ptr<OpenDocument> document = documentOf(oneMegabyteOfHTML());
    const QString &text = document->text();
    const QString original = text;
    std::vector<TRVTextRange> occurrences;
    for (qsizetype at = text.indexOf(QStringLiteral("class")); at >= 0; at = text.indexOf(QStringLiteral("class"), at + 1))
        occurrences.push_back({at, 5});

    TRVFindState find;
    CodeEditorView::Value value;
    value.document = document.get();
    value.isEditable = true;
    value.find = &find;
    CodeEditorView editor(std::move(value));
    editor.resize(1000, 800);
    editor.show();
    runUntilIdle();

    std::printf("1 MB HTML file, %zu occurrences of \"class\"; median of %d rounds\n", occurrences.size(), rounds);
    std::printf("%8s %12s %12s %12s %12s\n", "ranges", "type ms", "undo ms", "type CPU ms", "undo CPU ms");
    for (const size_t count : {size_t(1000), size_t(10000)}) {
        if (count > occurrences.size()) continue;
        // Spread over the whole file.
        std::vector<TRVTextRange> ranges;
        for (size_t i = 0; i < count; ++i) ranges.push_back(occurrences[i * occurrences.size() / count]);
        std::vector<double> typing;
        std::vector<double> undoing;
        std::vector<double> typingCpu;
        std::vector<double> undoingCpu;
        for (int round = 0; round < rounds; ++round) {
            editor.textView()->multiSelection()->setRanges(ranges);
            runUntilIdle();
            QElapsedTimer timer;
            timer.start();
            double cpu = threadCpuMs();
            QTest::keyClick(editor.textView(), 'x');
            runUntilIdle();
            typing.push_back(double(timer.nsecsElapsed()) / 1e6);
            typingCpu.push_back(threadCpuMs() - cpu);
            timer.restart();
            cpu = threadCpuMs();
            find.undo();
            runUntilIdle();
            undoing.push_back(double(timer.nsecsElapsed()) / 1e6);
            undoingCpu.push_back(threadCpuMs() - cpu);
            if (text != original) {
                std::fprintf(stderr, "Undo did not give the original text back.\n");
                return 1;
            }
        }
        std::printf("%8zu %12.1f %12.1f %12.1f %12.1f\n", count, median(typing), median(undoing), median(typingCpu),
                    median(undoingCpu));
    }
    return 0;
}
