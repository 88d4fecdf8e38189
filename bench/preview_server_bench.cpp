// The local preview server and the trvpreview scheme, for
// bench/run-preview-server-bench:
//   --serve <folder> [--port N]  serves a folder until interrupted, printing its address;
//   --scheme <folder>            times load() to loadFinished of a page with 300 assets,
//                                through trvpreview and through file://, in one engine.
#include "app/windows/application_setup.h"
#include "app/preview/local_resource_scheme_handler.h"
#include "preview/preview_server.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The folder and port are copied into the coroutine, but the server is held by reference and must
// outlive it; main keeps it on its stack until the event loop ends.
QCoro::Task<> serve(TRVPreviewServer &server, QString folder, quint16 port) {
    try {
        const quint16 bound = co_await server.start(QUrl::fromLocalFile(folder), port);
        // Prints the port that start() returned, not the one asked for: with --port 0 only the
        // returned one is of use.
        std::printf("http://127.0.0.1:%u/\n", unsigned(bound));
        // Output to a pipe is buffered and this process keeps running, so without the flush a
        // script waiting for the address wouldn't get it.
        std::fflush(stdout);
    } catch (const TRVPreviewServerError &error) {
        std::fprintf(stderr, "%s\n", error.what());
        QCoreApplication::exit(1);
    }
}

// Split evenly over three kinds of file, so it should stay a multiple of 3.
constexpr int kAssets = 300;
// An odd count gives the median a true middle sample, index 3 of 7.
constexpr int kRuns = 7;

// Writes run `run`'s page: 100 style sheets, 100 scripts and 100 images, each
// address unique to the run so nothing comes from a cache.
QString writePage(const QString &folder, int run) {
    QByteArray html = "<!doctype html><meta charset=utf-8><title>bench</title>\n";
    for (int i = 0; i < kAssets / 3; ++i) {
        // Only the address changes with the run, not the file: run 12 asks for assets/s0.css?r=12,
        // which is still s0.css on disk. That is why writeAssets needs to run only once.
        const QByteArray query = "?r=" + QByteArray::number(run);
        html += "<link rel=stylesheet href=\"assets/s" + QByteArray::number(i) + ".css" + query + "\">\n";
        html += "<script src=\"assets/j" + QByteArray::number(i) + ".js" + query + "\"></script>\n";
        html += "<img src=\"assets/i" + QByteArray::number(i) + ".svg" + query + "\">\n";
    }
    // Only the name is returned; the caller puts the trvpreview or the file address in front of
    // it.
    const QString name = QStringLiteral("bench-%1.html").arg(run);
    QFile file(folder + QLatin1Char('/') + name);
    if (file.open(QIODevice::WriteOnly)) file.write(html);
    return name;
}

// The names have to match the links in writePage: s, j or i, then a number from 0 to 99.
void writeAssets(const QString &folder) {
    QDir().mkpath(folder + "/assets");
    for (int i = 0; i < kAssets / 3; ++i) {
        const QString n = QString::number(i);
        QFile css(folder + "/assets/s" + n + ".css");
        if (css.open(QIODevice::WriteOnly)) css.write(".c" + n.toUtf8() + " { color: rgb(1, 2, 3); }\n");
        QFile js(folder + "/assets/j" + n + ".js");
        if (js.open(QIODevice::WriteOnly)) js.write("window.v" + n.toUtf8() + " = " + n.toUtf8() + ";\n");
        QFile svg(folder + "/assets/i" + n + ".svg");
        if (svg.open(QIODevice::WriteOnly))
            svg.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" "
                      "height=\"8\"/></svg>");
    }
}

// Loads the address in a fresh page and blocks in a local event loop until loadFinished. Creating
// the page isn't timed. A failed load is reported on standard error, but its time is still
// returned and counted.
double loadMs(QWebEngineProfile &profile, const QUrl &url) {
    QWebEnginePage page(&profile);
    QEventLoop loop;
    bool ok = false;
    // Connected before load(), so the signal can't be missed. The lambda refers to locals, which
    // stay alive because loop.exec() returns before they go.
    QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, [&](bool success) {
        ok = success;
        loop.quit();
    });
    QElapsedTimer timer;
    timer.start();
    page.load(url);
    loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!ok) std::fprintf(stderr, "%s did not load\n", qPrintable(url.toString()));
    return ms;
}

// Works on a copy and needs at least one value; an even count gives the upper middle one.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int schemeBench(const QString &folder) {
    writeAssets(folder);
    QWebEngineProfile profile;
    // Together with the query that changes with each run, this makes every load fetch its assets
    // again.
    profile.setHttpCacheType(QWebEngineProfile::NoCache);
    auto *handler = new TRVLocalResourceSchemeHandler(&profile);
    // The root is set before the handler is installed, so the first request already has a folder
    // to be served from.
    handler->root = TRVServedRoot(QUrl::fromLocalFile(folder));
    profile.installUrlSchemeHandler(TRVLocalResourceSchemeHandler::schemeName, handler);
    // One warm-up load each, then alternate.
    loadMs(profile, QUrl("trvpreview://local/" + writePage(folder, 0)));
    // The warm-ups use runs 0 and 1. The measured ones start at 10, so no page name or query is
    // used twice.
    loadMs(profile, QUrl::fromLocalFile(folder + "/" + writePage(folder, 1)));
    std::vector<double> scheme, file;
    for (int run = 0; run < kRuns; ++run) {
        scheme.push_back(loadMs(profile, QUrl("trvpreview://local/" + writePage(folder, 10 + 2 * run))));
        file.push_back(loadMs(profile, QUrl::fromLocalFile(folder + "/" + writePage(folder, 11 + 2 * run))));
    }
    const double s = median(scheme);
    const double f = median(file);
    // 90 ms against 60 ms prints ratio 1.50. The target is only printed; the exit code is 0
    // whatever the ratio.
    std::printf("scheme page with %d assets, median of %d loads: trvpreview %.1f ms, file:// %.1f ms, ratio %.2f "
                "(target at most 1.5)\n",
                kAssets, kRuns, s, f, s / f);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Has to be in the environment before the web engine starts; flags set by the caller are kept.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    prepareApplication();
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"serve", "Serve this folder until interrupted.", "folder"});
    parser.addOption({"port", "The port to ask for (default 8080, 0 lets the system choose).", "port", "8080"});
    parser.addOption({"scheme", "Time pages with 300 assets in this folder through trvpreview and file://.", "folder"});
    parser.addHelpOption();
    // Handles --help and unknown options by itself, ending the process there.
    parser.process(app);
    // Wins over --serve when both are given.
    if (parser.isSet("scheme")) return schemeBench(parser.value("scheme"));
    if (!parser.isSet("serve")) {
        std::fprintf(stderr, "Give --serve <folder> or --scheme <folder>.\n");
        return 2;
    }
    TRVPreviewServer server;
    // A port that isn't a number converts to 0, which lets the system choose.
    auto task = serve(server, parser.value("serve"), quint16(parser.value("port").toUInt()));
    return app.exec();
}
