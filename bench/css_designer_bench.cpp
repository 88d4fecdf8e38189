// The CSS Designer on a 1 MB style sheet (the installed style sheets one after
// another) open in the main window, all on the main thread, in one run:
// - keystroke-to-idle in the editor without the palette and with it open
//   beside the editor, p50 and p99 of each and the difference (targets: under
//   1 ms added at p50, p99 under 16 ms);
// - selecting a rule, which builds its rows;
// - a colour pick: the edit, the parse that follows and the rows refreshed
//   (target under 30 ms).
//
//   bench_css_designer [keystrokes]     (default 300)
#include "app/windows/application_setup.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "app/palettes/css_designer_view.h"
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "state/app_state.h"
#include "state/tree_opening.h"
#include "workspace/tabs.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <vector>

namespace {

QByteArray sheetOf(qsizetype size) {
    QStringList paths;
    QDirIterator it("/usr/share/javascript", {"*.css"}, QDir::Files,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) paths << it.next();
    // A directory walk has no fixed order; sorting gives the same sheet on every run with the same
    // files installed.
    paths.sort();
    QByteArray all;
    for (const QString &path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) all += file.readAll() + "\n";
    }
    // With no readable style sheets `all` stays empty, and the check for that in the loop keeps it
    // from running forever. The caller then gets an empty sheet.
    QByteArray out;
    while (!all.isEmpty() && out.size() < size) out += all;
    // Cuts after the last closing brace at or before `size`, so the sheet ends on a whole rule.
    // With braces at 4 and 8 and a size of 10, 9 bytes remain. Without a brace the index is -1 and
    // nothing remains.
    out.truncate(out.lastIndexOf('}', size) + 1);
    return out;
}

Stats typeInto(CodeTextView *view, int count) {
    std::vector<double> samples;
    QElapsedTimer timer;
    // The 20 rounds below zero are typed but not sampled, so first-time costs stay out of the
    // percentiles. The text still grows by `count` + 20 letters per call.
    for (int i = -20; i < count; ++i) {
        timer.start();
        // Adding 26 keeps the remainder from going negative: -20 gives 6, the letter G, and 0
        // gives A.
        QTest::keyClick(view, Qt::Key(Qt::Key_A + (i + 26) % 26), Qt::NoModifier);
        runUntilIdle();
        if (i >= 0) samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    return statsOf(std::move(samples));
}

// Returns only when no parse is pending, waking at least every 20 ms to look again. The idle run
// afterwards lets the view take in the new rules.
void waitForParse(CSSDesignerView &designer) {
    while (designer.model().isParsePending())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    runUntilIdle();
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home;
    prepareBenchEnvironment(home.path());
    prepareApplication();
    QApplication app(argc, argv);
    // An argument below 10, or one that is not a number and so reads as 0, becomes 10.
    const int count = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 300;

    const QString folder = home.path() + "/site";
    QDir().mkpath(folder);
    const QByteArray sheet = sheetOf(1000 * 1000);
    if (sheet.isEmpty()) {
        std::fprintf(stderr, "no style sheets under /usr/share/javascript: apt-get install libjs-bootstrap5\n");
        return 1;
    }
    writeFile(folder + "/sheet.css", sheet);

    const std::shared_ptr<AppState> state = AppState::create();
    MainWindow window(state);
    window.resize(1100, 760);
    window.show();
    RemoteFile file;
    file.name = "sheet.css";
    file.path = folder + "/sheet.css";
    file.size = QFileInfo(file.path).size();
    await(state->treeOpening().openFile(file, true, true));
    runUntilIdle();
    CodeEditorView *editor = window.editor();
    if (!editor) {
        std::fprintf(stderr, "no editor for sheet.css\n");
        return 1;
    }
    CodeTextView *view = editor->textView();
    view->setFocus();
    QTextCursor cursor(view->document());
    // `characterCount` includes the closing paragraph separator, hence the minus 1. Typing happens
    // in the middle of the sheet, with text on both sides of the cursor.
    cursor.setPosition((view->document()->characterCount() - 1) / 2);
    view->setTextCursor(cursor);
    view->centerCursor();
    runUntilIdle();

    // Measured before the palette is created, so nothing of it can react to these keystrokes.
    const Stats without = typeInto(view, count);

    auto *designer = qobject_cast<CSSDesignerView *>(makeCSSDesignerRoot(state.get()));
    designer->resize(360, 640);
    designer->move(1120, 40);
    designer->show();
    // The palette's first parse must be over before typing is timed, and the rules are counted
    // from its result.
    waitForParse(*designer);
    const size_t ruleCount = designer->model().rules().size();
    // Showing the palette can move the focus, so it is given back to the editor before the second
    // measurement.
    view->setFocus();
    const Stats with = typeInto(view, count);
    // Typing can leave a parse pending; the rules picked below must match the text as it now
    // stands.
    waitForParse(*designer);

    std::printf("CSS Designer on a %lld-byte sheet, %zu rules, main thread\n", static_cast<long long>(sheet.size()),
                ruleCount);
    std::printf("keystroke-to-idle (%d keystrokes)\n", count);
    std::printf("%-16s %9s %9s\n", "", "p50 ms", "p99 ms");
    std::printf("%-16s %9.3f %9.3f\n", "without palette", without.p50, without.p99);
    std::printf("%-16s %9.3f %9.3f\n", "with palette", with.p50, with.p99);
    std::printf("%-16s %9.3f %9.3f   (targets: under 1 ms added at p50; p99 under 16 ms)\n", "difference",
                with.p50 - without.p50, with.p99 - without.p99);

    // Rules spread over the sheet, with declarations, in each of the four tabs.
    std::vector<QString> keys;
    const auto &rules = designer->model().rules();
    // The step spreads at most 40 picks over the sheet: 5,000 rules give a step of 126. Rules
    // without declarations are passed over, so there may be fewer.
    for (size_t i = 0; i < rules.size() && keys.size() < 40; i += rules.size() / 40 + 1)
        if (!rules[i].declarations.empty()) keys.push_back(rules[i].key());
    std::vector<double> selections, builds;
    QElapsedTimer timer;
    for (CSSDesignerModel::Tab tab : {CSSDesignerModel::Tab::text, CSSDesignerModel::Tab::decoration,
                                      CSSDesignerModel::Tab::layout, CSSDesignerModel::Tab::all}) {
        designer->model().setTab(tab);
        for (const QString &key : keys) {
            timer.start();
            designer->model().selectRule(key);
            // Both readings come from the same timer start, so the build time is part of the
            // selection time taken after the idle run.
            builds.push_back(double(timer.nsecsElapsed()) / 1e6);
            runUntilIdle();
            selections.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    const Stats selection = statsOf(selections);

    designer->model().setTab(CSSDesignerModel::Tab::text);
    std::vector<double> picks, edits, parses;
    for (size_t i = 0; i < keys.size(); ++i) {
        designer->model().selectRule(keys[i]);
        runUntilIdle();
        timer.start();
        // Odd and even picks use different colours, and `edits` covers this call alone, while
        // `picks` runs on until the rows are refreshed.
        designer->model().pickColor("color", CSSColor{i % 2 ? 1.0 : 0.0, 0.5, i % 2 ? 0.0 : 1.0, 1});
        edits.push_back(double(timer.nsecsElapsed()) / 1e6);
        runUntilIdle();
        picks.push_back(double(timer.nsecsElapsed()) / 1e6);
        // Waits outside the timing, so the next rule is selected from rules that match the edited
        // text.
        waitForParse(*designer);
    }
    const Stats pick = statsOf(picks);
    // Taken after the picks, so the plain parse is timed on the sheet as they left it.
    const QString text = state->tabs().selectedFile()->text;
    for (int i = 0; i < 10; ++i) {
        timer.start();
        const auto parsed = parseCSSRules(text, "sheet.css");
        parses.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("\n%-28s %9s %9s %9s %11s\n", "", "p50 ms", "p99 ms", "target", "p50/target");
    std::printf("%-28s %9.2f %9.2f %9s %9s\n", "select a rule (build rows)", selection.p50, selection.p99, "-", "-");
    std::printf("%-28s %9.2f %9.2f %9.1f %8.2fx\n", "colour pick (edit to rows)", pick.p50, pick.p99, 30.0,
                pick.p50 / 30.0);
    std::printf("  of which: rows built %.2f ms (p50); the pick's edit and parses %.2f ms (p50); one full parse of the "
                "sheet %.2f ms (p50)\n",
                statsOf(builds).p50, statsOf(edits).p50, statsOf(parses).p50);
    // The designer was built on `state` and has no owner here, so it is deleted by hand before the
    // window and the state go.
    delete designer;
    return 0;
}
