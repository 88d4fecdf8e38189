// The CSS parser on Debian's bootstrap.css (about 240 KB) and on 1 MB and
// 10 MB concatenations of the installed style sheets, beside postcss.parse
// under node in the same run (median of several parses of text already read;
// targets: linear in size, 10 MB under 150 ms and no slower than postcss);
// then the CSS Designer's edit round trip on the 1 MB sheet on the main
// thread: parse, replace a value through the editor, parse again (target:
// under 30 ms).
//
//   bench_css <folder with node_modules/postcss>     (bench/run-css-bench)
#include "app/windows/application_setup.h"
#include "bench_documents.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/find_state.h"
#include "css/css_edits.h"
#include "css/css_rules.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

double msSince(const QElapsedTimer &timer) { return double(timer.nsecsElapsed()) / 1e6; }

QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
}

// The installed style sheets (bootstrap, jQuery UI and its themes) one after
// another, repeated until `size` bytes.
QByteArray concatenation(qsizetype size) {
    QStringList paths;
    QDirIterator it("/usr/share/javascript", {"*.css"}, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) paths << it.next();
    paths.sort();
    QByteArray all;
    for (const QString &path : paths) all += readFile(path) + "\n";
    QByteArray out;
    while (out.size() < size) out += all;
    out.truncate(size);
    // End on a whole rule.
    out.truncate(out.lastIndexOf('}') + 1);
    return out;
}

struct Sheet {
    QString title;
    QString path;
    QString text;
};

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    prepareApplication();
    QApplication app(argc, argv);
    const QString nodeFolder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString bootstrap = "/usr/share/javascript/bootstrap5/css/bootstrap.css";
    if (!QFile::exists(bootstrap)) {
        std::fprintf(stderr, "%s is missing: apt-get install libjs-bootstrap5\n", qPrintable(bootstrap));
        return 1;
    }

    QTemporaryDir folder;
    writeFile(folder.filePath("1mb.css"), concatenation(1000 * 1000));
    writeFile(folder.filePath("10mb.css"), concatenation(10 * 1000 * 1000));
    std::vector<Sheet> sheets{{"bootstrap.css", bootstrap, {}},
                              {"1 MB", folder.filePath("1mb.css"), {}},
                              {"10 MB", folder.filePath("10mb.css"), {}}};
    for (Sheet &sheet : sheets) sheet.text = QStringDecoder(QStringDecoder::Utf8).decode(readFile(sheet.path));
    const int rounds = 9;

    // postcss first, so the two don't share the machine.
    QJsonObject peer;
    {
        QProcess node;
        node.setWorkingDirectory(nodeFolder);
        QStringList arguments{"postcss_parse.mjs", QString::number(rounds)};
        for (const Sheet &sheet : sheets) arguments << sheet.path;
        node.start("node", arguments);
        node.waitForFinished(600000);
        peer = QJsonDocument::fromJson(node.readAllStandardOutput()).object();
        if (peer.isEmpty())
            std::fprintf(stderr, "postcss did not run (%s): run bench/run-css-bench, which installs it.\n",
                         node.readAllStandardError().constData());
    }

    std::printf("CSS parse, median of %d (ms)\n", rounds);
    std::printf("%-14s %10s %8s %8s %10s %10s %7s\n", "sheet", "bytes", "rules", "peer", "ours", "postcss", "ratio");
    for (const Sheet &sheet : sheets) {
        std::vector<double> samples;
        size_t rules = 0;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer timer;
            timer.start();
            const std::vector<TRVCSSRule> parsed = parseCSSRules(sheet.text, "sheet.css");
            samples.push_back(msSince(timer));
            rules = parsed.size();
        }
        const double ours = median(samples);
        const QJsonObject theirs = peer.value(sheet.path).toObject();
        const double postcss = theirs.value("ms").toDouble(-1);
        std::printf("%-14s %10lld %8zu %8d %10.2f %10.2f %6.2fx\n", qPrintable(sheet.title),
                    qlonglong(QFileInfo(sheet.path).size()), rules, theirs.value("rules").toInt(), ours, postcss,
                    postcss > 0 ? ours / postcss : 0.0);
    }

    // The round trip on the 1 MB sheet, shown in an editor as a tab is.
    const std::unique_ptr<OpenDocument> owned = documentOf(sheets[1].text, QStringLiteral("sheet.css"));
    const QString &text = owned->text();
    TRVFindState find;
    CodeEditorView::Value value;
    value.document = owned.get();
    value.find = &find;
    CodeEditorView editor(std::move(value));
    editor.resize(900, 700);
    editor.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();

    const std::vector<TRVCSSRule> rules = parseCSSRules(text, "sheet.css");
    std::vector<QString> keys;
    for (size_t i = 0; i < rules.size() && keys.size() < 60; i += rules.size() / 60 + 1)
        if (!rules[i].declarations.empty()) keys.push_back(rules[i].key());
    std::vector<double> trips, plans, replaces, reparses;
    for (size_t i = 0; i < keys.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        const TRVCSSEditPlan plan = cssSetDeclarationValue(text, "sheet.css", keys[i], 0, i % 2 ? "red" : "blue");
        const double planned = msSince(timer);
        if (plan.edit) find.replaceText(plan.edit->range, plan.edit->replacement);
        const double replaced = msSince(timer);
        const std::vector<TRVCSSRule> again = parseCSSRules(text, "sheet.css");
        trips.push_back(msSince(timer));
        plans.push_back(planned);
        replaces.push_back(replaced - planned);
        reparses.push_back(trips.back() - replaced);
        QCoreApplication::processEvents();
    }
    std::printf("\nEdit round trip on the 1 MB sheet (parse, replace through the editor, parse): "
                "median %.2f ms, worst %.2f ms over %zu edits (target under 30 ms)\n"
                "  medians: parse and plan %.2f ms, replace %.2f ms, parse again %.2f ms\n",
                median(trips), *std::max_element(trips.begin(), trips.end()), trips.size(), median(plans),
                median(replaces), median(reparses));
    return 0;
}
