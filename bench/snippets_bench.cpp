// The snippet library at the sizes users reach:
// - decode and encode of a library of 1,000 snippets (about 1 MB of JSON),
//   beside python3's json.loads and json.dumps on the same bytes;
// - setBody followed by save (the preferences file written) and by saveSoon
//   (kept at once, written later), on that library;
// - Tab expansion with 10,000 snippets, for a trigger that names the last one
//   and one that names none.
// Figures are the median and the 99th percentile in milliseconds.
//
//   build/bench/bench_snippets [runs]      (default 200)

#include "bench_environment.h"
#include "palettes/snippet_expansion.h"
#include "palettes/snippet_starter.h"
#include "palettes/snippet_store.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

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

// A library of `count` snippets in folders of 100, bodies taken from the
// starter library and lengthened to about `bodySize` characters.
TRVSnippetLibrary makeLibrary(int count, int bodySize) {
    QStringList bodies;
    for (const TRVSnippetFolder &folder : starterSnippetFolders())
        for (const TRVSnippet &snippet : folder.snippets) bodies << snippet.body;
    TRVSnippetLibrary library;
    for (int i = 0; i < count; ++i) {
        if (i % 100 == 0) library.folders.append({QUuid::createUuid(), QString("Folder %1").arg(i / 100), {}});
        QString body;
        for (int j = i; body.size() < bodySize; ++j) body += bodies.at(j % bodies.size()) + "\n";
        library.folders.last().snippets.append(
            {QUuid::createUuid(), QString("Snippet %1").arg(i), QString("t%1").arg(i), body.left(bodySize)});
    }
    return library;
}

// Python's median time in milliseconds for json.loads (or json.dumps of the
// loaded value) of the file; -1 when python3 can't run.
double pythonMedian(const QString &file, const char *what, int runs) {
    const QString script = QString(R"(
import json, sys, time
data = open(sys.argv[1], 'rb').read()
value = json.loads(data)
times = []
for _ in range(%1):
    start = time.perf_counter()
    if sys.argv[2] == 'loads':
        json.loads(data)
    else:
        json.dumps(value, ensure_ascii=False, separators=(',', ':')).encode()
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print(times[len(times) // 2])
)").arg(runs);
    QProcess python;
    python.start("python3", {"-c", script, file, what});
    if (!python.waitForFinished(120000) || python.exitCode() != 0) return -1;
    return python.readAllStandardOutput().trimmed().toDouble();
}

void printRow(const char *what, double ours, double peer, const char *peerName) {
    std::printf("%-44s %9.3f ms   %-22s %9.3f ms   ratio %5.2f\n", what, ours, peerName, peer,
                peer > 0 ? ours / peer : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;

    const TRVSnippetLibrary library = makeLibrary(1000, 1000);
    const QByteArray json = TRVSnippetStore::encode(library);
    const QString file = scratch.filePath("library.json");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(json) != json.size()) return 1;
    }
    std::printf("Library: 1,000 snippets, %lld bytes of JSON; %d runs each.\n\n", qlonglong(json.size()), runs);

    const Figures decode = timeRuns(runs, [&](int) {
        if (!TRVSnippetStore::decode(json)) std::abort();
    });
    const Figures encode = timeRuns(runs, [&](int) {
        if (TRVSnippetStore::encode(library).size() != json.size()) std::abort();
    });
    printRow("decode (median)", decode.p50, pythonMedian(file, "loads", runs), "python3 json.loads");
    printRow("encode (median)", encode.p50, pythonMedian(file, "dumps", runs), "python3 json.dumps");

    Preferences::standard().setBool(TRVSnippetStore::seededKey, true);
    TRVSnippetStore store(Preferences::standard());
    store.setLibrary(library);
    store.save();
    const QUuid edited = library.folders.at(5).snippets.at(50).id;
    const QString body = library.folders.at(5).snippets.at(50).body;
    const Figures save = timeRuns(runs, [&](int i) {
        store.setBody(edited, body + QString::number(i));
    });
    // setBody saves at once; the soon form is what the palette's typing uses.
    const Figures soon = timeRuns(runs, [&](int i) {
        TRVSnippetLibrary next = store.library();
        next.folders[5].snippets[50].body = body + QString::number(-i);
        store.setLibrary(std::move(next));
        store.saveSoon();
    });
    Preferences::standard().flush();
    printRow("setBody + save, file written (p99)", save.p99, 2.0, "target");
    printRow("setBody + save, file written (median)", save.p50, 2.0, "target");
    printRow("edit + saveSoon (p99)", soon.p99, 2.0, "target");
    printRow("edit + saveSoon (median)", soon.p50, 2.0, "target");

    TRVSnippetStore big(Preferences::standard());
    big.setLibrary(makeLibrary(10000, 40));
    const QString text = QString(200000, 'x') + "\n//t9999";
    const QString missing = QString(200000, 'x') + "\n//nothing";
    const Figures hit = timeRuns(runs, [&](int) {
        if (!snippetExpansion(text, text.size(), TRVCodeLanguage::html, big)) std::abort();
    });
    const Figures miss = timeRuns(runs, [&](int) {
        if (snippetExpansion(missing, missing.size(), TRVCodeLanguage::html, big)) std::abort();
    });
    printRow("Tab, 10,000 snippets, last one (p99)", hit.p99, 2.0, "target");
    printRow("Tab, 10,000 snippets, none (p99)", miss.p99, 2.0, "target");
    return 0;
}
