// Keystroke-to-idle latency of a 4 MB HTML file with ten other tabs open and
// the preview visible (split layout), in two modes in the same run: "document"
// is the app as it is (a keystroke announces the edited tab's text and, when
// it changes, its modified state); "list" adds the announcement of the whole
// tab list a keystroke used to make, so every listener of the list runs again.
// Besides p50 and p99 it counts the slotRuns the window's models run per
// keystroke: the receivers of every tab signal emitted while typing. Then
// Publish of 20 modified tabs, saving tab by tab with the selection moved to
// each (as it used to) and as it is: time, preview loads, selection changes.
// First of all, opening the 4 MB file in a tab until the editor has painted
// it (its median and longest of several opens, the tab closed between them).
//
//   bench_document_keystroke [keystrokes]     (default 300)
#include "app/windows/application_setup.h"
#include "app/workspace/content_view.h"
#include "app/windows/main_window.h"
#include "bench_environment.h"
#include "bench_window_helpers.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/preview/preview_pane_view.h"
#include "app/preview/web_preview.h"
#include "publishing/publisher.h"
#include "state/app_state.h"
#include "state/tree_opening.h"
#include "workspace/editor_layout.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

RemoteFile entryFor(const QString &path) {
    RemoteFile file;
    file.name = QFileInfo(path).fileName();
    file.path = path;
    file.size = QFileInfo(path).size();
    return file;
}

// QObject::receivers is protected: reached through a class of our own.
struct Receivers : QObject {
    static int of(const QObject &object, const char *signal) {
        int (QObject::*count)(const char *) const = &Receivers::receivers;
        return (object.*count)(signal);
    }
};

struct Figures {
    double p50 = 0;
    double p99 = 0;
    double slotRuns = 0;
};

Figures typeInto(AppState &state, CodeTextView *view, int count, bool announceList) {
    Tabs &tabs = state.tabs();
    const QUuid id = *tabs.selectedFileID();
    OpenDocument *document = tabs.document(id);
    // Emissions while typing, each weighed by its receivers.
    qint64 slotRuns = 0;
    const int listReceivers = Receivers::of(tabs, SIGNAL(openFilesChanged()));
    const int editReceivers = Receivers::of(tabs, SIGNAL(tabTextEdited(QUuid)));
    const int modifiedReceivers = Receivers::of(tabs, SIGNAL(tabModifiedChanged(QUuid)));
    const int documentReceivers = Receivers::of(*document, SIGNAL(textChanged(qsizetype, qsizetype, qsizetype))) +
                                  Receivers::of(*document, SIGNAL(modifiedChanged(bool)));
    QMetaObject::Connection a = QObject::connect(&tabs, &Tabs::openFilesChanged, [&] { slotRuns += listReceivers; });
    QMetaObject::Connection b = QObject::connect(&tabs, &Tabs::tabTextEdited, [&] { slotRuns += editReceivers; });
    QMetaObject::Connection c = QObject::connect(&tabs, &Tabs::tabModifiedChanged, [&] { slotRuns += modifiedReceivers; });
    QMetaObject::Connection d = QObject::connect(document, &OpenDocument::textChanged, [&] { slotRuns += documentReceivers; });
    QMetaObject::Connection e;
    if (announceList)
        e = QObject::connect(&tabs, &Tabs::tabTextEdited, &tabs, [&tabs] { emit tabs.openFilesChanged(); });
    std::vector<double> samples;
    QElapsedTimer timer;
    for (int i = -20; i < count; ++i) {
        if (i == 0) slotRuns = 0;
        timer.start();
        QTest::keyClick(view, Qt::Key(Qt::Key_A + (i + 26) % 26), Qt::NoModifier);
        runUntilIdle();
        if (i >= 0) samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (const auto &connection : {a, b, c, d, e}) QObject::disconnect(connection);
    const Stats stats = statsOf(std::move(samples));
    return {stats.p50, stats.p99, double(slotRuns) / count};
}

// Paint events of a widget, counted.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// Opens the file in a new tab and runs until the editor has painted it; the
// tab is closed afterwards. Milliseconds from the open to the first paint.
double openUntilPainted(MainWindow &window, const QString &path) {
    AppState &state = window.state();
    PaintCounter counter;
    QElapsedTimer timer;
    timer.start();
    await(state.treeOpening().openFile(entryFor(path), true, true));
    QWidget *viewport = nullptr;
    while (true) {
        CodeEditorView *editor = window.editor();
        if (editor && !viewport) {
            viewport = editor->textView()->viewport();
            viewport->installEventFilter(&counter);
            viewport->update();
        }
        if (counter.paints > 0) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    viewport->removeEventFilter(&counter);
    state.tabs().closeFile(*state.tabs().selectedFileID());
    runUntilIdle();
    return ms;
}

struct PublishFigures {
    double ms = 0;
    int previewLoads = 0;
    int selectionChanges = 0;
};

// Publishes the modified tabs: "moving" selects each tab to save it, as
// Publish used to; otherwise Publish as it is.
PublishFigures publish(MainWindow &window, const QList<QUuid> &ids, bool moving) {
    AppState &state = window.state();
    for (const QUuid &id : ids)
        state.tabs().document(id)->write(state.tabs().document(id)->text() + QStringLiteral("<!-- edit -->"), TRVSavedText::stays);
    runUntilIdle();
    PublishFigures figures;
    PreviewPaneView *pane = window.contentView() ? window.contentView()->previewPane() : nullptr;
    QMetaObject::Connection loads;
    if (pane) loads = QObject::connect(pane->webView(), &QWebEngineView::loadStarted, [&] { ++figures.previewLoads; });
    const QMetaObject::Connection selections =
        QObject::connect(&state.tabs(), &Tabs::selectedFileIDChanged, [&] { ++figures.selectionChanges; });
    QElapsedTimer timer;
    timer.start();
    if (moving) {
        const auto remembered = state.tabs().selectedFileID();
        for (const QUuid &id : ids) {
            state.tabs().setSelectedFileID(id);
            await(state.publisher().save());
        }
        state.tabs().setSelectedFileID(remembered);
    } else {
        await(state.publisher().publishChanges());
    }
    runUntilIdle();
    QTest::qWait(500); // loads the saves set off
    figures.ms = double(timer.nsecsElapsed()) / 1e6 - 500;
    QObject::disconnect(loads);
    QObject::disconnect(selections);
    return figures;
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
    const QByteArray home_ = readResource(":/DivovOvevoSample.bundle/Home.dc.html");
    const QByteArray teas = readResource(":/DivovOvevoSample.bundle/teas.html");
    QByteArray big;
    while (big.size() < 4 * 1000 * 1000) big += home_ + teas;
    writeFile(folder + "/big.html", big);
    for (int i = 0; i < 20; ++i) writeFile(folder + QString("/page%1.html").arg(i), teas);

    const std::shared_ptr<AppState> state = AppState::create();
    state->layout().setEditorLayout(TRVEditorLayout::split);
    MainWindow window(state);
    window.resize(1200, 760);
    window.show();
    for (int i = 0; i < 10; ++i)
        await(state->treeOpening().openFile(entryFor(folder + QString("/page%1.html").arg(i)), true, true));
    runUntilIdle();
    QTest::qWait(2000); // the preview's first load
    std::vector<double> opens;
    for (int i = 0; i < 7; ++i) opens.push_back(openUntilPainted(window, folder + "/big.html"));
    const Stats open = statsOf(opens);
    std::printf("open 4 MB HTML until painted (%zu opens): p50 %.1f ms  max %.1f ms\n\n", opens.size(), open.p50,
                open.max);
    await(state->treeOpening().openFile(entryFor(folder + "/big.html"), true, true));
    runUntilIdle();
    QTest::qWait(1000);
    CodeEditorView *editor = window.editor();
    if (!editor) {
        std::fprintf(stderr, "no editor for big.html\n");
        return 1;
    }
    CodeTextView *view = editor->textView();
    view->setFocus();
    QTextCursor cursor(view->document());
    cursor.setPosition((view->document()->characterCount() - 1) / 2);
    view->setTextCursor(cursor);
    view->centerCursor();
    runUntilIdle();

    const Figures list = typeInto(*state, view, count, true);
    const Figures document = typeInto(*state, view, count, false);
    std::printf("keystroke-to-idle, 4 MB HTML, 10 other tabs, preview visible (%d keystrokes)\n", count);
    std::printf("%-10s %9s %9s %16s\n", "mode", "p50 ms", "p99 ms", "slots/keystroke");
    std::printf("%-10s %9.2f %9.2f %16.1f\n", "list", list.p50, list.p99, list.slotRuns);
    std::printf("%-10s %9.2f %9.2f %16.1f\n", "document", document.p50, document.p99, document.slotRuns);

    // Publish of 20 modified tabs, the 4 MB page staying selected.
    for (int i = 10; i < 20; ++i)
        await(state->treeOpening().openFile(entryFor(folder + QString("/page%1.html").arg(i)), true, true));
    await(state->treeOpening().openFile(entryFor(folder + "/big.html"), true, true));
    runUntilIdle();
    QTest::qWait(1000);
    QList<QUuid> pages;
    for (const OpenFile &tab : state->tabs().openFiles())
        if (tab.name.startsWith(QLatin1String("page"))) pages.append(tab.id);
    const PublishFigures moving = publish(window, pages, true);
    const PublishFigures inPlace = publish(window, pages, false);
    std::printf("\nPublish of %lld modified tabs (preview pane %s)\n", static_cast<long long>(pages.size()),
                window.contentView() && window.contentView()->previewPane() ? "shown" : "missing");
    std::printf("%-10s %9s %14s %18s\n", "mode", "ms", "preview loads", "selection changes");
    std::printf("%-10s %9.1f %14d %18d\n", "moving", moving.ms, moving.previewLoads, moving.selectionChanges);
    std::printf("%-10s %9.1f %14d %18d\n", "document", inPlace.ms, inPlace.previewLoads, inPlace.selectionChanges);
    return 0;
}
