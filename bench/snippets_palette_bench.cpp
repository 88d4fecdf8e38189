// The Snippets palette with a library of 1,000 snippets (folders of 100):
// - the tree: the panel model's rows, and the whole view built;
// - one keystroke in the body field of the open palette (the library changed
//   and kept, the tree brought up to date), beside the same edit and save
//   made with no palette shown;
// - import of a library file just under 16 MB (read, checked, appended and
//   saved), beside python3 -m json.tool reading the same file.
// Figures are p50 and p99 in milliseconds.
//
//   build/bench/bench_snippets_palette [runs]      (default 200)

#include "app/palettes/snippets_panel_view.h"
#include "bench_environment.h"
#include "palettes/snippet_store.h"
#include "palettes/snippets_panel_model.h"
#include "platform/preferences.h"
#include "state/app_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

struct Figures {
    double p50 = 0;
    double p99 = 0;
};

Figures timeRuns(int runs, const std::function<void(int)> &run) {
    std::vector<double> ms;
    ms.reserve(runs);
    QElapsedTimer clock;
    for (int i = 0; i < runs; ++i) {
        clock.start();
        run(i);
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.at(std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99)))};
}

TRVSnippetLibrary makeLibrary(int count, int bodySize) {
    TRVSnippetLibrary library;
    const QString line = QStringLiteral("<div class=\"card\">\n  <p>Text of the card</p>\n</div>\n");
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0) library.folders.append({QUuid::createUuid(), QString("Folder %1").arg(i / 100), {}});
        QString body;
        while (body.size() < bodySize) body += line;
        library.folders.last().snippets.append(
            {QUuid::createUuid(), QString("Snippet %1").arg(i), QString("t%1").arg(i), body.left(bodySize)});
    }
    return library;
}

void printRow(const char *what, const Figures &ours, const char *peerName, const Figures &peer) {
    std::printf("%-40s p50 %8.3f  p99 %8.3f ms   %-26s p50 %8.3f  p99 %8.3f ms   ratio(p50) %5.2f\n", what,
                ours.p50, ours.p99, peerName, peer.p50, peer.p99, peer.p50 > 0 ? ours.p50 / peer.p50 : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    Preferences::standard().setBool(TRVSnippetStore::seededKey, true);
    TRVSnippetStore &store = TRVSnippetStore::shared();
    store.setLibrary(makeLibrary(1000, 400));
    store.save();
    std::printf("Library: 1,000 snippets in 10 folders; %d runs each.\n\n", runs);

    TRVSnippetsPanelModel model(store);
    const Figures rows = timeRuns(runs, [&](int) {
        if (model.rows().size() != 1010) std::abort();
    });
    const Figures view = timeRuns(std::max(10, runs / 10), [&](int) { delete new SnippetsPanelView(nullptr); });
    printRow("tree: model rows", rows, "target", {50, 50});
    printRow("tree: view built", view, "target", {50, 50});

    // Typing in the body of a snippet in the middle of the library.
    SnippetsPanelView palette(nullptr);
    palette.resize(360, 600);
    palette.show();
    const QUuid edited = store.library().folders.at(5).snippets.at(50).id;
    palette.model().setSelection(TRVSnippetSelection::snippet(edited));
    QPlainTextEdit *body = palette.bodyField();
    body->setFocus();
    body->moveCursor(QTextCursor::End);
    const Figures withPalette = timeRuns(runs, [&](int) { QTest::keyClick(body, Qt::Key_A); });
    // The same edit and save through the panel model alone, with no view drawn.
    model.setSelection(TRVSnippetSelection::snippet(edited));
    QString bare = store.snippet(edited)->body;
    const Figures withoutPalette = timeRuns(runs, [&](int) {
        bare += QLatin1Char('a');
        model.editBody(bare);
    });
    printRow("keystroke in the body, palette open", withPalette, "target", {16, 16});
    printRow("keystroke in the body, palette open", withPalette, "same edit without palette", withoutPalette);
    Preferences::standard().flush();

    // A file just under the import limit.
    int count = 20000;
    QByteArray json = TRVSnippetStore::encode(makeLibrary(count, 600));
    while (json.size() > TRVSnippetStore::maxImportBytes) {
        count = int(double(count) * 0.97);
        json = TRVSnippetStore::encode(makeLibrary(count, 600));
    }
    const QString file = scratch.filePath("library.json");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size()) return 1;
    }
    const int importRuns = 5;
    store.setLibrary({});
    const Figures imported = timeRuns(importRuns, [&](int) {
        model.importLibrary(file);
        if (model.status() != QStringLiteral("Snippets imported.")) std::abort();
        store.setLibrary({});
    });
    const Figures python = timeRuns(importRuns, [&](int) {
        QProcess tool;
        tool.setStandardOutputFile(QProcess::nullDevice());
        tool.start("python3", {"-m", "json.tool", file});
        if (!tool.waitForFinished(120000) || tool.exitCode() != 0) std::abort();
    });
    std::printf("\nImport file: %lld bytes, %d snippets; %d runs each.\n", qlonglong(json.size()), count, importRuns);
    printRow("import (read, check, append, save)", imported, "python3 -m json.tool", python);
    return 0;
}
