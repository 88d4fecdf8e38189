// scripted-http-server <script.json>: the scripted HTTP peer of the tests in a
// process of its own. It listens on 127.0.0.1 at a free port, prints
// {"port": N} on a line of its standard output, then one line per request it
// reads: {"method", "target", "headers": [[name, value], ...], "bodyBase64"}.
// It runs until it is terminated.
//
// The script:
//   {
//     "tls": {"certificate": "server.pem", "key": "server.key"},   optional
//     "paths": {
//       "/v1/messages": [answer, ...]     the queue of a target (an answer alone is a queue of one)
//     },
//     "fallback": answer                  optional; for targets without a script (else 404)
//     "logBodies": false                  optional; logs "bodyBytes" (the length) instead of the body
//   }
// An answer: {"status": 200, "headers": {"Name": "value"}, "body": "text" or
// ["piece", "piece"], "bodyBase64": "...", "redirect": "/other" (a Location
// header), "delayMs": before the head, "pauseMs": between pieces,
// "closeAfterPieces": n (close short of the declared length), "hang": true
// (read the request, never answer)}.

#include "support/scripted_http_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    const QStringList arguments = app.arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: scripted-http-server <script.json>\n", stderr);
        return 2;
    }
    QFile file(arguments.at(1));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "The script %s could not be read.\n", qPrintable(arguments.at(1)));
        return 2;
    }
    QJsonParseError parseError;
    const QJsonDocument script = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!script.isObject()) {
        std::fprintf(stderr, "The script is not a JSON object: %s.\n", qPrintable(parseError.errorString()));
        return 2;
    }
    QString error;
    std::unique_ptr<ScriptedHttpServer> server = ScriptedHttpServer::fromScript(script.object(), &error);
    if (!error.isEmpty() || !server->isListening()) {
        std::fprintf(stderr, "%s\n", qPrintable(error.isEmpty() ? server->errorString() : error));
        return 1;
    }
    auto print = [](const QJsonObject &line) {
        std::fputs(QJsonDocument(line).toJson(QJsonDocument::Compact).constData(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    const bool logBodies = script.object().value("logBodies").toBool(true);
    QObject::connect(server.get(), &ScriptedHttpServer::requestReceived, [&print, logBodies](const ScriptedHttpRequest &r) {
        QJsonArray headers;
        for (const auto &[name, value] : r.headers)
            headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
        QJsonObject line{{"method", QString::fromLatin1(r.method)}, {"target", QString::fromLatin1(r.target)}, {"headers", headers}};
        if (logBodies) line.insert("bodyBase64", QString::fromLatin1(r.body.toBase64()));
        else line.insert("bodyBytes", double(r.body.size()));
        print(line);
    });
    print(QJsonObject{{"port", int(server->serverPort())}});
    return app.exec();
}
