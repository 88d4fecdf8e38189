// Editor engine benchmarks: whole-document highlighting per language (1 MB and
// 4 MB), the re-highlight after a one-character edit in a 4 MB file, the HTML
// outline of a 4 MB file and the re-indent of a 1 MB file. In the same run,
// kate-syntax-highlighter highlights the same files as the reference.
//
// Run:  bench/run-editor-bench            (installs the corpus packages and the
//                                          reference, builds, runs)
// or:   build/bench/bench_editor [--benchmark_filter=...]
//
// The corpus is built at start-up from web assets Debian packages ship, each
// language's files concatenated and repeated to 1 MB and 4 MB:
//   HTML        jquery-alternative-doc, libjs-bootstrap5-doc
//   CSS         libjs-bootstrap4 (bootstrap.css, bootstrap-grid.css, bootstrap-reboot.css)
//   JavaScript  libjs-jquery (jquery.js), libjs-bootstrap4 (bootstrap.bundle.js)
//   PHP         php-getid3
// The reference comes from libkf5syntaxhighlighting-tools. A missing corpus
// source or reference is reported and its benchmarks are skipped.
//
// Beside the corpus, adversarial inputs: 400 KB and 4 MB of "a<b " (a "<" that
// no ">" closes), and 1 MB of "if i<n and j<m:" lines in a .py file (which the
// editor colours as HTML; kate reads it as Python). Their whole-document time
// must grow linearly (4 MB no more than ~12 times 400 KB), and a keystroke's
// re-highlight must stay under 16 ms.

#include "editor/code_reindenter.h"
#include "editor/html_outline.h"
#include "editor/html_syntax_highlighter.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

namespace {

// One row drives a language through the whole run: its sources are gathered and sized, its
// benchmarks registered, and its name looked up again for the summary. The name is also the key
// into the corpus and part of each benchmark's name, so it has to be unique among the rows.
struct Language {
    const char *name;
    TRVCodeLanguage language;
    // Without the dot. It serves as the search pattern for source folders, as the ending of the
    // generated files, and as the made-up file name from which reindent picks a family.
    const char *extension;
    // Passed to the reference as its --syntax argument, so the spelling has to be one that program
    // knows. An unknown name would show up as a failed benchmark, not as a missing corpus.
    const char *kateSyntax;
    QStringList sources; // files or folders, searched for files with the extension
};

const std::vector<Language> &languages() {
    static const std::vector<Language> list{
        {"html", TRVCodeLanguage::html, "html", "HTML",
         {"/usr/share/doc/jquery-alternative-doc", "/usr/share/doc/libjs-bootstrap5"}},
        {"css", TRVCodeLanguage::css, "css", "CSS",
         {"/usr/share/javascript/bootstrap4/css/bootstrap.css", "/usr/share/javascript/bootstrap4/css/bootstrap-grid.css",
          "/usr/share/javascript/bootstrap4/css/bootstrap-reboot.css"}},
        {"javascript", TRVCodeLanguage::javascript, "js", "JavaScript",
         {"/usr/share/javascript/jquery/jquery.js", "/usr/share/javascript/bootstrap4/js/bootstrap.bundle.js"}},
        {"php", TRVCodeLanguage::php, "php", "PHP (HTML)", {"/usr/share/php/getid3"}},
    };
    return list;
}

constexpr qsizetype MB = 1024 * 1024;

struct CorpusFile {
    QString text;
    QString path; // on disk, for the reference
    // The UTF-8 size on disk, kept apart from text.size(), which counts UTF-16 units. Throughput
    // is computed from this figure, so it refers to the same bytes the reference reads.
    qint64 bytes = 0;
};

// language name → size in MB → file
std::map<std::string, std::map<int, CorpusFile>> corpus;
// Owns every generated file. It has to outlive the benchmark run, because the reference opens the
// files by path; destroying it removes the folder.
std::unique_ptr<QTemporaryDir> corpusDir;
// Empty when the program was not found, which the reference benchmarks take as the signal to skip
// themselves.
QString kateProgram;

// Joins a language's sources in the order they are listed. Paths that don't exist and files that
// can't be opened are passed over silently, so a partly installed corpus still yields text, and an
// empty result means that nothing was found.
QByteArray readSources(const Language &language) {
    QStringList files;
    for (const QString &source : language.sources) {
        const QFileInfo info(source);
        if (info.isFile()) {
            files << info.canonicalFilePath();
        } else if (info.isDir()) {
            QDirIterator it(source, {QStringLiteral("*.") + language.extension}, QDir::Files,
                            QDirIterator::Subdirectories);
            QStringList found;
            while (it.hasNext()) found << it.next();
            // The directory iterator promises no order. Sorting gives the same concatenation on
            // every run with the same files, which keeps timings comparable.
            found.sort();
            files << found;
        }
    }
    QByteArray all;
    for (const QString &file : files) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) continue;
        all += f.readAll();
        // Keeps the last line of one file from running into the first line of the next.
        if (!all.endsWith('\n')) all += '\n';
    }
    return all;
}

// The sources repeated to at least `size` bytes, cut after the last line feed
// before that size.
QByteArray sizedTo(const QByteArray &sources, qsizetype size) {
    // The sources must not be empty, or the loop below would never end; buildCorpus checks this
    // before calling. With 300 KB of sources and a size of 1 MB, four copies make 1200 KB, which
    // is then cut back to 1024 KB and on to the last line feed.
    QByteArray out;
    // The loop can overshoot the size by almost one copy of the sources, so that much extra room
    // avoids a reallocation on the way.
    out.reserve(size + sources.size());
    while (out.size() < size) out += sources;
    out.truncate(size);
    // Ending on a line feed also means that a multi-byte UTF-8 character split by the first cut is
    // dropped with its unfinished line. If there is no line feed past the first byte, the plain
    // cut stands.
    const qsizetype lf = out.lastIndexOf('\n');
    if (lf > 0) out.truncate(lf + 1);
    return out;
}

// Creates the temporary folder first, so it is there for buildAdversarial even when no corpus
// package is installed. Each text is kept twice, decoded in memory for the editor's code and as a
// file for the reference, both from the same bytes.
void buildCorpus() {
    corpusDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/corvallo-bench-XXXXXX");
    for (const Language &language : languages()) {
        const QByteArray sources = readSources(language);
        if (sources.isEmpty()) {
            std::fprintf(stderr, "No %s corpus: install the packages named in bench/editor_bench.cpp.\n",
                         language.name);
            // A language left out here has no entry in the corpus, and its benchmarks later skip
            // themselves through fileFor.
            continue;
        }
        for (int size : {1, 4}) {
            const QByteArray bytes = sizedTo(sources, size * MB);
            CorpusFile file;
            file.text = QString::fromUtf8(bytes);
            file.bytes = bytes.size();
            file.path = corpusDir->filePath(QStringLiteral("%1-%2mb.%3").arg(language.name).arg(size).arg(language.extension));
            QFile out(file.path);
            if (out.open(QIODevice::WriteOnly)) out.write(bytes);
            corpus[language.name][size] = std::move(file);
        }
    }
}

// The size is in MB and must be one that buildCorpus made, 1 or 4. On a null result the benchmark
// has already been marked as skipped, so the caller only has to return. The pointer leads into the
// corpus map and stays valid because nothing changes the map once the benchmarks run.
const CorpusFile *fileFor(const char *language, int size, benchmark::State &state) {
    auto it = corpus.find(language);
    if (it == corpus.end() || !it->second.count(size)) {
        state.SkipWithError("corpus missing");
        return nullptr;
    }
    return &it->second.at(size);
}

// The language the editor is given and the syntax the reference is given are separate fields
// because they can differ for one input: the .py row pairs html with Python.
struct Adversarial {
    const char *name;
    TRVCodeLanguage language;
    const char *extension;
    const char *kateSyntax;
    const char *unit;
    qsizetype size;
};

// Names become benchmark names, and printSummary looks up lt-400KB and lt-4MB literally for its
// growth figure, so renaming either row silently drops that line.
const std::vector<Adversarial> &adversarials() {
    static const std::vector<Adversarial> list{
        {"lt-400KB", TRVCodeLanguage::html, "html", "HTML", "a<b ", 400 * 1024},
        {"lt-4MB", TRVCodeLanguage::html, "html", "HTML", "a<b ", 4 * MB},
        {"py-comparisons-1MB", TRVCodeLanguage::html, "py", "Python", "if i<n and j<m:\n", MB},
    };
    return list;
}

std::map<std::string, CorpusFile> adversarialFiles;
// Two minutes, in milliseconds, for one run of the reference on one of these inputs.
constexpr int kateLimitMs = 120000;

// Needs the folder that buildCorpus creates, so it has to run after it.
void buildAdversarial() {
    for (const Adversarial &a : adversarials()) {
        const QByteArray unit(a.unit);
        QByteArray bytes = unit.repeated(a.size / unit.size());
        CorpusFile file;
        file.text = QString::fromLatin1(bytes);
        file.bytes = bytes.size();
        file.path = corpusDir->filePath(QStringLiteral("%1.%2").arg(a.name, a.extension));
        QFile out(file.path);
        if (out.open(QIODevice::WriteOnly)) out.write(bytes);
        adversarialFiles[a.name] = std::move(file);
    }
}

void highlightAdversarial(benchmark::State &state, const Adversarial &a) {
    const CorpusFile &file = adversarialFiles.at(a.name);
    for (auto _ : state) benchmark::DoNotOptimize(HTMLSyntaxHighlighter::highlightDocument(file.text, a.language));
    state.SetBytesProcessed(state.iterations() * file.bytes);
}

// Each iteration starts a new process, so the time includes the program's start-up and its reading
// of the file. The highlighted output goes to /dev/null, which keeps disk writes out of the
// figure, while error messages are passed through to this program's own.
void kateAdversarial(benchmark::State &state, const Adversarial &a) {
    if (kateProgram.isEmpty()) {
        state.SkipWithError("kate-syntax-highlighter is not installed (libkf5syntaxhighlighting-tools)");
        return;
    }
    const CorpusFile &file = adversarialFiles.at(a.name);
    for (auto _ : state) {
        QProcess process;
        process.setProgram(kateProgram);
        process.setArguments({"--syntax", a.kateSyntax, "--output-format", "ansi", "--output", "/dev/null", file.path});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        // kate itself slows down badly on these inputs: it gets a limit.
        if (!process.waitForFinished(kateLimitMs)) {
            process.kill();
            // Waits for the killed process to end before the QProcess object is destroyed.
            process.waitForFinished();
            state.SkipWithError("kate-syntax-highlighter took longer than the limit");
            return;
        }
        if (process.exitCode() != 0) {
            state.SkipWithError("kate-syntax-highlighter failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * file.bytes);
}

// Keystrokes: a character typed at a random place, then the edited range
// re-highlighted; p50 and p99 over the iterations.
void keystrokeAdversarial(benchmark::State &state, const Adversarial &a) {
    // A copy of the shared text. The first insert detaches it, so the typed characters stay out of
    // the input the other benchmarks use.
    QString text = adversarialFiles.at(a.name).text;
    std::vector<double> samples;
    quint32 seed = 1;
    for (auto _ : state) {
        // A linear congruential generator that wraps at 32 bits. The fixed seed makes every run
        // type at the same places: the first step gives 1,015,568,748, which in the
        // 409,600-character text is offset 170,348.
        seed = seed * 1664525u + 1013904223u;
        const qsizetype at = qsizetype(seed % quint32(text.size()));
        text.insert(at, u'x');
        // Started after the insert, so the percentiles cover the re-highlight alone. The
        // benchmark's own time per iteration includes the insert as well.
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(HTMLSyntaxHighlighter::highlightEditedRange(text, at, 1, a.language));
        samples.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        // The index is rounded down: with 200 samples, 199 * 0.99 gives 197, the third-largest
        // sample. The counter's name is what RecordingReporter looks for.
        state.counters["p99_ms"] = samples[size_t(double(samples.size() - 1) * 0.99)];
    }
}

void highlightDocument(benchmark::State &state, const Language &language, int size) {
    const CorpusFile *file = fileFor(language.name, size, state);
    if (!file) return;
    size_t runs = 0;
    for (auto _ : state) {
        // The result is destroyed inside the loop, so the measured time includes freeing it.
        const auto highlight = HTMLSyntaxHighlighter::highlightDocument(file->text, language.language);
        runs = highlight.runs.size();
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(state.iterations() * file->bytes);
    state.counters["runs"] = double(runs);
}

// A size of 0 asks for the start-up cost alone, measured on an empty file. printSummary subtracts
// that figure from the times for the real files.
void kateHighlight(benchmark::State &state, const Language &language, int size) {
    if (kateProgram.isEmpty()) {
        state.SkipWithError("kate-syntax-highlighter is not installed (libkf5syntaxhighlighting-tools)");
        return;
    }
    QString path;
    qint64 bytes = 0;
    if (size > 0) {
        const CorpusFile *file = fileFor(language.name, size, state);
        if (!file) return;
        path = file->path;
        bytes = file->bytes;
    } else { // start-up cost: an empty file
        path = corpusDir->filePath(QStringLiteral("empty.") + language.extension);
        // Opening for writing creates the file or empties it, and the temporary object closes it
        // at the end of the statement.
        QFile(path).open(QIODevice::WriteOnly);
    }
    for (auto _ : state) {
        QProcess process;
        process.setProgram(kateProgram);
        process.setArguments({"--syntax", language.kateSyntax, "--output-format", "ansi", "--output", "/dev/null", path});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            state.SkipWithError("kate-syntax-highlighter failed");
            return;
        }
    }
    // The start-up case has no bytes, so it reports no throughput.
    if (bytes) state.SetBytesProcessed(state.iterations() * bytes);
}

// A one-character edit in the middle of the 4 MB file, at `percent` of it:
// the character is typed, then the edited range re-highlighted.
void highlightEditedRange(benchmark::State &state, const Language &language) {
    const CorpusFile *file = fileFor(language.name, 4, state);
    if (!file) return;
    QString text = file->text;
    // The benchmark's argument is the percentage: in a text of 4,000,000 characters, 90 puts the
    // edit at offset 3,600,000.
    const qsizetype at = text.size() * state.range(0) / 100;
    // Typed once, before the loop, so each iteration repeats the same re-highlight on the same
    // text and the insert is not timed.
    text.insert(at, u'x');
    qsizetype widened = 0;
    for (auto _ : state) {
        const auto highlight = HTMLSyntaxHighlighter::highlightEditedRange(text, at, 1, language.language);
        widened = highlight.range.length;
        benchmark::DoNotOptimize(widened);
    }
    // The length of the range the highlighter returned for the one typed character. It helps to
    // explain a slow result: a large value means that the edit made it cover far more than the
    // character itself.
    state.counters["widened"] = double(widened);
}

// The number picks the call: 0 for the tree, 1 for the spans, 2 for the breadcrumb at the middle
// of the text. The numbers are matched to names only in registerBenchmarks, so the two places have
// to change together.
void outline(benchmark::State &state, int which) {
    const CorpusFile *file = fileFor("html", 4, state);
    if (!file) return;
    for (auto _ : state) {
        switch (which) {
        case 0: benchmark::DoNotOptimize(TRVHTMLOutline::domTree(file->text)); break;
        case 1: benchmark::DoNotOptimize(TRVHTMLOutline::spans(file->text)); break;
        case 2: benchmark::DoNotOptimize(TRVHTMLOutline::breadcrumb(file->text.size() / 2, file->text)); break;
        }
    }
    state.SetBytesProcessed(state.iterations() * file->bytes);
}

void reindent(benchmark::State &state, const Language &language) {
    const CorpusFile *file = fileFor(language.name, 1, state);
    if (!file) return;
    // Only the extension matters here. The name picks the family, and for anything but markup it
    // is also handed to reindentCode.
    const QString path = QStringLiteral("file.") + language.extension;
    const bool markup = TRVCodeReindenter::family(path) == TRVCodeReindenter::Family::markup;
    for (auto _ : state) {
        if (markup) benchmark::DoNotOptimize(TRVCodeReindenter::reindentMarkup(file->text, "  "));
        else benchmark::DoNotOptimize(TRVCodeReindenter::reindentCode(file->text, path, "  "));
    }
    state.SetBytesProcessed(state.iterations() * file->bytes);
}

// The names built here are the keys by which printSummary finds its figures. A change to a name
// has to be made there too, or the table shows the result as missing.
void registerBenchmarks() {
    for (const Language &language : languages()) {
        for (int size : {1, 4}) {
            const std::string suffix = std::string(language.name) + "/" + std::to_string(size) + "MB";
            benchmark::RegisterBenchmark(("highlightDocument/" + suffix).c_str(), highlightDocument, language, size)
                ->Unit(benchmark::kMillisecond);
            // The reference works in a child process, whose CPU time is not this program's own, so
            // these benchmarks are measured by wall clock. The fixed iteration count limits how
            // many processes are started.
            benchmark::RegisterBenchmark(("kate/" + suffix).c_str(), kateHighlight, language, size)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(3);
        }
        benchmark::RegisterBenchmark((std::string("kate/") + language.name + "/empty").c_str(), kateHighlight,
                                     language, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("highlightEditedRange/") + language.name + "/4MB").c_str(),
                                     highlightEditedRange, language)
            ->Arg(10)
            ->Arg(50)
            ->Arg(90)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("reindent/") + language.name + "/1MB").c_str(), reindent, language)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Adversarial &a : adversarials()) {
        benchmark::RegisterBenchmark((std::string("adversarial/ours/") + a.name).c_str(), highlightAdversarial, a)
            ->Unit(benchmark::kMillisecond);
        // With a single iteration, the time limit applies to the benchmark as a whole.
        benchmark::RegisterBenchmark((std::string("adversarial/kate/") + a.name).c_str(), kateAdversarial, a)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(1);
        // The fixed count also sets the number of samples behind the percentiles.
        benchmark::RegisterBenchmark((std::string("adversarial/keystroke/") + a.name).c_str(), keystrokeAdversarial, a)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(200);
    }
    benchmark::RegisterBenchmark("outline/domTree/html/4MB", outline, 0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("outline/spans/html/4MB", outline, 1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("outline/breadcrumb/html/4MB", outline, 2)->Unit(benchmark::kMillisecond);
}

// Keeps every result's real time (ms per iteration) for the summary.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the full benchmark name, including whatever the library appends to the registered
    // one. A name that is reported again overwrites its earlier value.
    std::map<std::string, double> milliseconds;
    std::map<std::string, double> p99;

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            // Skipped or failed runs leave no entry, which the summary reads as a missing result.
            // Aggregates such as a mean or median over repetitions are left out too.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            // The adjusted time is per iteration and in the benchmark's own unit, so dividing by
            // the unit's multiplier gives seconds. A run of 250 microseconds becomes 0.00025 s and
            // is stored as 0.25 ms, which lets benchmarks with different units share one table.
            const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            milliseconds[run.benchmark_name()] = seconds * 1000.0;
            if (const auto it = run.counters.find("p99_ms"); it != run.counters.end())
                p99[run.benchmark_name()] = it->second.value;
        }
        // The base class prints the usual console lines; without this call the run would record
        // its results but show none of them.
        ConsoleReporter::ReportRuns(runs);
    }
};

void printSummary(const RecordingReporter &reporter) {
    // Matches by prefix because the library adds suffixes such as "/iterations:3/real_time" to
    // registered names. The first match in key order wins, so a name passed in must not be the
    // beginning of another benchmark's name. It returns -1 when nothing was recorded, for instance
    // because a filter left the benchmark out.
    const auto find = [&](const std::string &name) -> double {
        for (const auto &[key, value] : reporter.milliseconds) {
            if (key.rfind(name, 0) == 0) return value;
        }
        return -1;
    };
    std::printf("\nWhole-document highlighting, ours vs kate-syntax-highlighter (same files):\n");
    std::printf("%-12s %5s %10s %10s %14s %8s %10s\n", "language", "size", "ours ms", "kate ms", "kate-startup", "ratio",
                "ratio-net");
    for (const Language &language : languages()) {
        const double startup = find(std::string("kate/") + language.name + "/empty");
        for (int size : {1, 4}) {
            const std::string suffix = std::string(language.name) + "/" + std::to_string(size) + "MB";
            const double ours = find("highlightDocument/" + suffix);
            const double kate = find("kate/" + suffix);
            if (ours <= 0 || kate <= 0) {
                std::printf("%-12s %4dM %10s\n", language.name, size, "n/a");
                continue;
            }
            // The reference's time less its start-up, or the full time when the empty-file run is
            // missing. With 20 ms for ours, 400 ms for the reference and 50 ms of start-up, the
            // net is 350 ms and the two ratios are 20.0x and 17.5x.
            const double net = startup > 0 ? kate - startup : kate;
            std::printf("%-12s %4dM %10.2f %10.1f %14.1f %7.1fx %9.1fx\n", language.name, size, ours, kate, net,
                        kate / ours, net / ours);
        }
    }
    std::printf("\nEdited-range re-highlight after a one-character edit in a 4 MB file (target < 1 ms):\n");
    for (const Language &language : languages()) {
        for (int percent : {10, 50, 90}) {
            const double ms = find(std::string("highlightEditedRange/") + language.name + "/4MB/" +
                                   std::to_string(percent));
            if (ms >= 0) std::printf("  %-12s at %2d%%: %8.3f ms\n", language.name, percent, ms);
        }
    }
    std::printf("\nAdversarial inputs, ours vs kate-syntax-highlighter (targets: linear growth, >= 5x kate, "
                "keystroke p99 < 16 ms):\n");
    std::printf("%-20s %10s %10s %8s %14s\n", "input", "ours ms", "kate ms", "ratio", "keystroke p99");
    for (const Adversarial &a : adversarials()) {
        const double ours = find(std::string("adversarial/ours/") + a.name);
        const double kate = find(std::string("adversarial/kate/") + a.name);
        // Stays at -1, and is printed that way, when no keystroke percentile was recorded for this
        // input.
        double keystroke = -1;
        for (const auto &[key, value] : reporter.p99)
            if (key.rfind(std::string("adversarial/keystroke/") + a.name, 0) == 0) keystroke = value;
        if (kate > 0)
            std::printf("%-20s %10.2f %10.1f %7.1fx %11.3f ms\n", a.name, ours, kate, kate / ours, keystroke);
        else
            std::printf("%-20s %10.2f %10s %8s %11.3f ms\n", a.name, ours, "> limit", "n/a", keystroke);
    }
    // Needs both sizes from the same run. The sizes themselves differ by a factor of 4096 / 400,
    // or 10.24, which is why linear growth comes out at about 10.
    const double small = find("adversarial/ours/lt-400KB");
    const double large = find("adversarial/ours/lt-4MB");
    if (small > 0 && large > 0)
        std::printf("Growth from 400 KB to 4 MB of \"a<b \": %.1fx (linear is ~10x, the bound ~12x)\n", large / small);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Takes the library's own options, such as the filter, out of the arguments before anything is
    // registered or run.
    benchmark::Initialize(&argc, argv);
    kateProgram = QStandardPaths::findExecutable(QStringLiteral("kate-syntax-highlighter"));
    if (kateProgram.isEmpty())
        std::fprintf(stderr, "kate-syntax-highlighter is not installed: the reference is skipped.\n");
    // The corpus comes before the adversarial inputs, which are written into its folder, and both
    // have to be complete before the benchmarks run, since these look up their files only then.
    buildCorpus();
    buildAdversarial();
    registerBenchmarks();
    RecordingReporter reporter;
    // Passing the reporter replaces the default console output, so the same object prints the
    // results as they arrive and holds them for the summary.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printSummary(reporter);
    return 0;
}
