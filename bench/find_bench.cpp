// In-editor find in a 4 MB HTML file (the sample site's pages repeated).
//
// 1. Find-all for a literal, a whole word and a regular expression, side by
//    side with ripgrep counting the same matches in the same file in the same
//    run (`rg --count-matches`, a whole process: start, read, search). Ours is
//    given twice: matching the text the editor already holds, and reading and
//    decoding the file first as rg must.
// 2. Keystroke-to-idle latency while a find query matches about 100,000 times
//    (target: under 16 ms), next to the same typing with no query; and how long
//    the refreshed matches take to arrive (they are searched off the main thread).
//
//   bench_find [keystrokes]     (default 100)
#include "app/windows/application_setup.h"
#include "bench_documents.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "editor/code_document.h"
#include "platform/regex.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double percentile(std::vector<double> samples, double q) {
    std::sort(samples.begin(), samples.end());
    return samples[size_t(q * double(samples.size() - 1))];
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

QByteArray readFile(const QString &path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray bigHTML() {
    const QByteArray home = readFile(":/DivovOvevoSample.bundle/Home.dc.html");
    const QByteArray teas = readFile(":/DivovOvevoSample.bundle/teas.html");
    QByteArray body;
    while (body.size() < 4 * 1000 * 1000) body += home + teas;
    return body;
}

void runUntilIdle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct FindCase {
    const char *name;
    QString query;
    bool wholeWord;
    bool regex;
    bool caseSensitive;
    QStringList rgArguments;
};

// The expression the find state builds for these switches.
Regex expressionFor(const FindCase &c) {
    QString pattern = c.regex ? c.query : Regex::escapedPattern(c.query);
    if (c.wholeWord) pattern = "\\b(?:" + pattern + ")\\b";
    return *Regex::make(pattern, c.caseSensitive ? Regex::Option::none : Regex::Option::caseInsensitive);
}

struct Typing {
    std::vector<double> keystroke;
    std::vector<double> delivery;
    std::vector<double> longestPause;
};

// Types `count` characters in the middle of the document; after each, the
// event loop runs until idle (timed), then until the find state's search has
// delivered (timed separately, with its longest single pass of the loop).
Typing typeInto(CodeEditorView &editor, TRVFindState &find, int count) {
    CodeTextView *view = editor.textView();
    const qsizetype middle = editor.activeDocument()->exactText().size() / 2;
    view->selectExactRange({middle, 0});
    view->centerCursor();
    runUntilIdle();
    Typing typing;
    QElapsedTimer timer;
    QElapsedTimer pass;
    for (int i = -5; i < count; ++i) {
        timer.start();
        QTest::keyClick(view, Qt::Key_X);
        runUntilIdle();
        const double keystroke = msSince(timer);
        double longest = 0;
        while (find.isRefreshPending()) {
            pass.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            longest = std::max(longest, msSince(pass));
        }
        if (i < 0) continue;
        typing.keystroke.push_back(keystroke);
        typing.delivery.push_back(msSince(timer));
        typing.longestPause.push_back(longest);
    }
    return typing;
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareApplication();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 100;
    const QString rg = QStandardPaths::findExecutable("rg");
    if (rg.isEmpty()) {
        std::fprintf(stderr, "ripgrep (rg) is not installed: apt-get install ripgrep\n");
        return 1;
    }

    QTemporaryDir folder;
    const QString path = folder.path() + "/big.html";
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bigHTML());
    }
    const QString text = QStringDecoder(QStringDecoder::Utf8).decode(readFile(path));
    std::printf("File: %lld bytes, %lld UTF-16 units\n\n", qlonglong(QFileInfo(path).size()), qlonglong(text.size()));

    const std::vector<FindCase> cases{
        {"literal \"class\"", "class", false, false, false, {"--ignore-case", "--fixed-strings", "class"}},
        {"whole word \"div\"", "div", true, false, false, {"--ignore-case", "--word-regexp", "--fixed-strings", "div"}},
        {"regex <a\\s+href=\"[^\"]*\"", "<a\\s+href=\"[^\"]*\"", false, true, true, {"-e", "<a\\s+href=\"[^\"]*\""}},
    };
    constexpr int runs = 7;
    std::vector<double> spawn;
    for (int r = 0; r < runs; ++r) {
        QProcess process;
        QElapsedTimer timer;
        timer.start();
        process.start(rg, {"--version"});
        process.waitForFinished(-1);
        spawn.push_back(msSince(timer));
    }
    const double spawnMs = median(spawn);
    std::printf("Find all (median of %d runs)\n", runs);
    std::printf("(starting a process, \"rg --version\", takes %.2f ms here; \"rg net\" leaves it out)\n", spawnMs);
    std::printf("%-28s %9s %9s %9s %13s %8s %11s %14s %14s\n", "case", "matches", "rg", "ours ms", "ours+read ms",
                "rg ms", "rg net ms", "ours/rg", "ours+read/net");
    for (const FindCase &c : cases) {
        Regex regex = expressionFor(c);
        std::vector<double> ours, oursRead, rgTimes;
        size_t found = 0;
        QByteArray rgCount;
        QElapsedTimer timer;
        for (int r = 0; r < runs; ++r) {
            timer.start();
            found = regex.matchRanges(text).size();
            ours.push_back(msSince(timer));
            timer.start();
            const QString decoded = QStringDecoder(QStringDecoder::Utf8).decode(readFile(path));
            regex.matchRanges(decoded);
            oursRead.push_back(msSince(timer));
            QProcess process;
            timer.start();
            process.start(rg, QStringList{"--count-matches", "--no-config"} + c.rgArguments + QStringList{path});
            process.waitForFinished(-1);
            rgTimes.push_back(msSince(timer));
            rgCount = process.readAllStandardOutput().trimmed();
        }
        const double net = std::max(0.01, median(rgTimes) - spawnMs);
        std::printf("%-28s %9zu %9s %9.2f %13.2f %8.2f %11.2f %14.2f %14.2f\n", c.name, found, rgCount.constData(),
                    median(ours), median(oursRead), median(rgTimes), net, median(ours) / median(rgTimes),
                    median(oursRead) / net);
    }

    // Typing with an active query, in an editor like the window's.
    const std::unique_ptr<OpenDocument> owned = documentOf(text);
    const QString &document = owned->text();
    TRVFindState find;
    CodeEditorView::Value value;
    value.document = owned.get();
    value.find = &find;
    CodeEditorView editor(std::move(value));
    editor.resize(1000, 700);
    editor.show();
    editor.textView()->setFocus();
    runUntilIdle();

    const Typing plain = typeInto(editor, find, count);
    find.setIsCaseSensitive(true);
    find.setQuery("r");
    QElapsedTimer timer;
    std::vector<double> refresh;
    for (int r = 0; r < 5; ++r) {
        timer.start();
        find.refreshMatches(false);
        refresh.push_back(msSince(timer));
    }
    const size_t matches = find.results().size();
    const Typing active = typeInto(editor, find, count);
    // The main thread's share of the refresh after an edit: moving the matches
    // and starting the search, then taking its result in.
    std::vector<double> start, apply;
    for (int r = 0; r < 20; ++r) {
        timer.start();
        find.refreshAfterEdit(document.size() / 2, 0, 0);
        start.push_back(msSince(timer));
        while (find.isRefreshPending()) {
            QElapsedTimer pass;
            pass.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
            if (!find.isRefreshPending()) apply.push_back(msSince(pass));
        }
    }

    std::printf("\nTyping one character in the middle of the file, %d keystrokes\n", count);
    std::printf("query \"r\" (match case): %zu matches; a whole refresh on the main thread takes %.2f ms\n", matches,
                median(refresh));
    std::printf("%-24s %16s %16s %22s %18s\n", "", "keystroke p50", "keystroke p99", "matches refreshed p50",
                "longest pause p99");
    std::printf("%-24s %13.2f ms %13.2f ms %22s %18s\n", "no query", median(plain.keystroke),
                percentile(plain.keystroke, 0.99), "-", "-");
    std::printf("%-24s %13.2f ms %13.2f ms %19.2f ms %15.2f ms\n", "active query", median(active.keystroke),
                percentile(active.keystroke, 0.99), median(active.delivery), percentile(active.longestPause, 0.99));
    std::printf("main thread per edit: %.2f ms to move the matches and start the search, %.2f ms to take its result in\n",
                median(start), median(apply));
    std::printf("target: keystroke under 16 ms\n");
    return 0;
}
