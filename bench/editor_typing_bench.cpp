// Keystroke-to-idle latency of the code editor: one character typed into the
// main window's editor, then the event loop run until the model, the
// highlighting and the repaint of the text and its line numbers are done.
// Three cases: a 4 MB HTML file, a 1 MB minified JavaScript file on one line,
// and a small page typed into while 20 tabs are open (five of them images of
// 3 MB). Side by side: the same keystrokes in a bare QPlainTextEdit holding the
// same text (no highlighting, no model), Qt's own plain editor. The tab cases
// (20 and 200 tabs) also type into a bare CodeEditorView on the same text, so
// the cost of the window around the editor (tab strip, bar, panes) shows as a
// difference; the 200-tab case times selecting a tab too. The preview cases
// type into a 4 MB and a 1 MB HTML file and a 1.5 MB and a 1 MB Markdown file
// in the split layout, its preview showing the document, beside the same
// keystrokes in the code layout (no preview) in the same run. The menu bar
// case types with 20 tabs open into the window with its menu bar (every menu,
// the Window menu's item per tab included) and into the same window without it.
//
//   bench_editor_typing [keystrokes]     (default 300 per case)
#include "app/windows/application_setup.h"
#include "bench_documents.h"
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "app/preview/preview_pane_view.h"
#include "bench_environment.h"
#include "editor/code_document.h"
#include "state/app_state.h"
#include "state/tree_opening.h"
#include "workspace/editor_layout.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QMenuBar>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// A page of `bytes` or a little more made of the sample site's pages.
QByteArray bigHTML(qsizetype bytes = 4 * 1000 * 1000) {
    const QByteArray home = readResource(":/DivovOvevoSample.bundle/Home.dc.html");
    const QByteArray teas = readResource(":/DivovOvevoSample.bundle/teas.html");
    QByteArray body;
    while (body.size() < bytes) body += home + teas;
    return body;
}

// A minified script on one line: the sample site's script without comments,
// with its lines joined, repeated to 1 MB.
QByteArray minifiedJS() {
    const QList<QByteArray> lines = readResource(":/DivovOvevoSample.bundle/js/site.js").split('\n');
    QByteArray once;
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith("//")) continue;
        once += line + ' ';
    }
    QByteArray all;
    while (all.size() < 1000 * 1000) all += once;
    return all;
}

// Markdown with headings, lists, code, accents and emoji, to `bytes` in UTF-8.
QByteArray markdownText(qsizetype bytes) {
    QByteArray text;
    for (int i = 0; text.size() < bytes; ++i) {
        text += "## Section " + QByteArray::number(i) + "\n\n";
        text += QString::fromUtf8("Crème brûlée, *naïve* façade and **déjà vu** \U0001F600 with `inline code` and "
                                  "[a link](page.html).\n\n- one\n- two \U0001F680\n\n```\ncode block\n```\n\n")
                    .toUtf8();
    }
    return text;
}

RemoteFile entryFor(const QString &path) {
    RemoteFile file;
    file.name = QFileInfo(path).fileName();
    file.path = path;
    file.size = QFileInfo(path).size();
    return file;
}

// Types `count` characters; returns the keystroke-to-idle times in
// milliseconds. The idle part includes the window's repaint (text, line
// numbers, tab strip), which the event loop runs after each change.
std::vector<double> typeInto(QPlainTextEdit *view, int count, int warmup) {
    std::vector<double> samples;
    samples.reserve(size_t(count));
    QElapsedTimer timer;
    for (int i = -warmup; i < count; ++i) {
        timer.start();
        QTest::keyClick(view, Qt::Key(Qt::Key_A + (i + 26) % 26), Qt::NoModifier);
        runUntilIdle();
        if (i >= 0) samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return samples;
}

void placeCaret(QPlainTextEdit *view, double where) {
    QTextCursor cursor(view->document());
    cursor.setPosition(int(where * (view->document()->characterCount() - 1)));
    view->setTextCursor(cursor);
    view->centerCursor();
    runUntilIdle();
}

struct Result {
    const char *name;
    Stats ours;
    Stats plain;
    Stats visible; // the visible-range recolouring that follows a pause
    std::optional<Stats> bare; // the same keystrokes into a bare CodeEditorView
    std::optional<Stats> select; // selecting another tab
};

// The keystrokes into a CodeEditorView of its own, showing a document of its own.
Stats typeIntoBareEditor(const QString &text, QSize size, double where, int count) {
    const std::unique_ptr<OpenDocument> model = documentOf(text);
    CodeEditorView::Value value;
    value.document = model.get();
    CodeEditorView editor(std::move(value));
    editor.resize(size);
    editor.show();
    editor.textView()->setFocus();
    placeCaret(editor.textView(), where);
    return statsOf(typeInto(editor.textView(), count, 20));
}

// Runs the event loop until the preview pane shows a document (a Markdown one
// rendered), for at most `ms`.
bool waitForPreviewContent(MainWindow &window, int ms) {
    const QString script = QStringLiteral(
        "(function () { var md = document.getElementById('trv-md');"
        " return document.readyState === 'complete' && !!document.body && document.body.children.length > 0"
        " && (!md || md.children.length > 0); })()");
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        PreviewPaneView *pane = window.contentView() ? window.contentView()->previewPane() : nullptr;
        if (pane) {
            auto shown = std::make_shared<std::optional<bool>>();
            pane->webView()->page()->runJavaScript(script, [shown](const QVariant &v) { *shown = v.toBool(); });
            while (!shown->has_value() && clock.elapsed() < ms)
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
            if (shown->value_or(false)) return true;
        }
        QTest::qWait(100);
    }
    return false;
}

// `layout` sets the window's layout (none: as BENCH_LAYOUT says, split unless "code").
Result runCase(const char *name, const QString &folder, const QStringList &files, const QString &typedFile,
               double where, int count, bool withBare = false, std::optional<TRVEditorLayout> layout = std::nullopt,
               bool withoutMenuBar = false) {
    Result result{name, {}, {}, {}, std::nullopt, std::nullopt};
    {
        const std::shared_ptr<AppState> state = AppState::create();
        // BENCH_LAYOUT=code leaves the preview pane out of the window.
        if (layout) state->layout().setEditorLayout(*layout);
        else if (qEnvironmentVariable("BENCH_LAYOUT") == QLatin1String("code"))
            state->layout().setEditorLayout(TRVEditorLayout::code);
        MainWindow window(state);
        // The same window without its menu bar and the bar's enabled rules.
        if (withoutMenuBar) delete window.menuBar();
        window.resize(1200, 760);
        window.show();
        for (const QString &file : files)
            await(state->treeOpening().openFile(entryFor(folder + "/" + file), true, true));
        await(state->treeOpening().openFile(entryFor(folder + "/" + typedFile), true, false));
        runUntilIdle();
        // The preview shows the document before the typing starts.
        if (layout == TRVEditorLayout::split && !waitForPreviewContent(window, 120000))
            std::fprintf(stderr, "%s: the preview didn't load %s\n", name, qPrintable(typedFile));
        CodeEditorView *editor = window.editor();
        if (!editor) {
            std::fprintf(stderr, "%s: no editor for %s\n", name, qPrintable(typedFile));
            return result;
        }
        if (withBare) {
            // Selecting tabs: each one another of the open tabs, then back to the typed one.
            std::vector<double> selecting;
            QElapsedTimer timer;
            const OpenFileList tabs = state->tabs().openFiles();
            const QUuid typed = *state->tabs().selectedFileID();
            for (int i = 0; i < 60; ++i) {
                timer.start();
                state->tabs().selectTab(tabs.at((i * 7) % tabs.size()).id);
                runUntilIdle();
                selecting.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            result.select = statsOf(selecting);
            state->tabs().selectTab(typed);
            runUntilIdle();
            editor = window.editor();
        }
        CodeTextView *view = editor->textView();
        view->setFocus();
        placeCaret(view, where);
        result.ours = statsOf(typeInto(view, count, 20));
        const QSize editorSize = editor->size();
        std::vector<double> visible;
        QElapsedTimer timer;
        for (int i = 0; i < 50; ++i) {
            QTest::keyClick(view, Qt::Key_B);
            runUntilIdle();
            timer.start();
            editor->highlightVisibleRange();
            runUntilIdle();
            visible.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        result.visible = statsOf(visible);
        if (withBare) {
            QFile file(folder + "/" + typedFile);
            file.open(QIODevice::ReadOnly);
            result.bare = typeIntoBareEditor(QString::fromUtf8(file.readAll()), editorSize, where, count);
        }
    }
    if (!layout && qEnvironmentVariableIsEmpty("BENCH_SKIP_PLAIN")) {
        QFile file(folder + "/" + typedFile);
        file.open(QIODevice::ReadOnly);
        QPlainTextEdit plain;
        plain.resize(1200, 760);
        plain.setPlainText(QString::fromUtf8(file.readAll()));
        plain.show();
        plain.setFocus();
        placeCaret(&plain, where);
        result.plain = statsOf(typeInto(&plain, 20, 3));
    }
    return result;
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 300;

    const QString folder = home.path() + "/site";
    QDir().mkpath(folder);
    writeFile(folder + "/big.html", bigHTML());
    writeFile(folder + "/min.js", minifiedJS());
    writeFile(folder + "/page.html", readResource(":/DivovOvevoSample.bundle/Home.dc.html"));
    QStringList twenty;
    QRandomGenerator random(1);
    for (int i = 0; i < 5; ++i) {
        QByteArray picture(3 * 1000 * 1000, Qt::Uninitialized);
        for (char &c : picture) c = char(random.bounded(256));
        writeFile(folder + QString("/photo%1.png").arg(i), picture);
        twenty << QString("photo%1.png").arg(i);
    }
    for (int i = 0; i < 12; ++i) {
        writeFile(folder + QString("/page%1.html").arg(i), readResource(":/DivovOvevoSample.bundle/teas.html"));
        twenty << QString("page%1.html").arg(i);
    }
    twenty << "big.html" << "min.js";
    QStringList twoHundred;
    for (int i = 0; i < 199; ++i) {
        writeFile(folder + QString("/tab%1.html").arg(i), readResource(":/DivovOvevoSample.bundle/teas.html"));
        twoHundred << QString("tab%1.html").arg(i);
    }

    writeFile(folder + "/mid.html", bigHTML(1000 * 1000));
    writeFile(folder + "/big.md", markdownText(1500 * 1000));
    writeFile(folder + "/mid.md", markdownText(1000 * 1000));

    // BENCH_CASE=<n> runs only case n (0 to 5; 4 is the preview pairs, 5 the
    // window with and without its menu bar), for profiling.
    const int only = qEnvironmentVariableIsEmpty("BENCH_CASE") ? -1 : qEnvironmentVariableIntValue("BENCH_CASE");
    std::vector<Result> results;
    if (only < 0 || only == 0) results.push_back(runCase("4 MB HTML", folder, {}, "big.html", 0.5, count));
    if (only < 0 || only == 1) results.push_back(runCase("1 MB one-line JavaScript", folder, {}, "min.js", 0.5, count));
    if (only < 0 || only == 2) results.push_back(runCase("20 tabs open", folder, twenty, "page.html", 0.5, count, true));
    if (only < 0 || only == 3)
        results.push_back(runCase("200 tabs open", folder, twoHundred, "page.html", 0.5, count, true));
    std::optional<Result> withBar;
    std::optional<Result> withoutBar;
    if (only < 0 || only == 5) {
        withBar = runCase("20 tabs, menu bar", folder, twenty, "page.html", 0.5, count, false);
        withoutBar = runCase("20 tabs, no menu bar", folder, twenty, "page.html", 0.5, count, false, std::nullopt, true);
    }

    struct PreviewPair {
        const char *name;
        Result split;
        Result code;
    };
    std::vector<PreviewPair> pairs;
    if (only < 0 || only == 4) {
        const std::pair<const char *, const char *> documents[] = {
            {"4 MB HTML", "big.html"}, {"1 MB HTML", "mid.html"}, {"1.5 MB Markdown", "big.md"}, {"1 MB Markdown", "mid.md"}};
        for (const auto &[name, file] : documents) {
            pairs.push_back({name, runCase(name, folder, {}, file, 0.5, count, false, TRVEditorLayout::split),
                             runCase(name, folder, {}, file, 0.5, count, false, TRVEditorLayout::code)});
        }
    }

    std::printf("Keystroke-to-idle latency, %d keystrokes per case (bare QPlainTextEdit: 20)\n\n", count);
    std::printf("%-26s %22s %22s %10s %22s\n", "case", "Corvallo p50 / p99 ms", "QPlainTextEdit p50/p99", "p99 ratio",
                "visible recolour p50/p99");
    for (const Result &r : results) {
        std::printf("%-26s %10.2f / %8.2f %10.2f / %8.2f %10.2f %10.2f / %8.2f\n", r.name, r.ours.p50, r.ours.p99,
                    r.plain.p50, r.plain.p99, r.plain.p99 > 0 ? r.ours.p99 / r.plain.p99 : 0.0, r.visible.p50,
                    r.visible.p99);
    }
    std::printf("\nThe window around the editor (tab strip, bar, panes): the same keystrokes into a bare "
                "CodeEditorView\n\n");
    std::printf("%-26s %22s %22s %22s %22s\n", "case", "window p50 / p99 ms", "bare p50 / p99 ms",
                "difference p50 / p99", "select tab p50 / p99");
    for (const Result &r : results) {
        if (!r.bare) continue;
        const Stats select = r.select.value_or(Stats{});
        std::printf("%-26s %10.2f / %8.2f %10.2f / %8.2f %10.2f / %8.2f %10.2f / %8.2f\n", r.name, r.ours.p50,
                    r.ours.p99, r.bare->p50, r.bare->p99, r.ours.p50 - r.bare->p50, r.ours.p99 - r.bare->p99,
                    select.p50, select.p99);
    }
    if (withBar && withoutBar) {
        std::printf("\nThe menu bar: the same window with and without it, 20 tabs open\n\n");
        std::printf("%-26s %22s %22s %22s\n", "case", "with bar p50 / p99 ms", "no bar p50 / p99 ms",
                    "difference p50 / p99");
        std::printf("%-26s %10.2f / %8.2f %10.2f / %8.2f %10.2f / %8.2f\n", "20 tabs open", withBar->ours.p50,
                    withBar->ours.p99, withoutBar->ours.p50, withoutBar->ours.p99,
                    withBar->ours.p50 - withoutBar->ours.p50, withBar->ours.p99 - withoutBar->ours.p99);
    }
    if (!pairs.empty()) {
        std::printf("\nTyping with the live preview showing (split layout) beside the code layout, in the same "
                    "run\n\n");
        std::printf("%-26s %22s %22s %10s %10s\n", "case", "split p50 / p99 ms", "code p50 / p99 ms", "p50 ratio",
                    "p99 ratio");
        for (const PreviewPair &p : pairs) {
            std::printf("%-26s %10.2f / %8.2f %10.2f / %8.2f %10.2f %10.2f\n", p.name, p.split.ours.p50,
                        p.split.ours.p99, p.code.ours.p50, p.code.ours.p99,
                        p.code.ours.p50 > 0 ? p.split.ours.p50 / p.code.ours.p50 : 0.0,
                        p.code.ours.p99 > 0 ? p.split.ours.p99 / p.code.ours.p99 : 0.0);
        }
    }
    return 0;
}
