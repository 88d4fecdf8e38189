#pragma once

#include "support/async_helpers.h"
#include "support/test_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>

// One exchange as a client saw it: the program's exit code, the answer's
// status (0 when none came), its head and its body.
struct HttpExchange {
    int exitCode = -1;
    int status = 0;
    QByteArray head;
    QByteArray body;
    QByteArray raw;

    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString errorCode() const { return json().value("error").toObject().value("code").toString(); }
    QString errorMessage() const { return json().value("error").toObject().value("message").toString(); }
};

inline HttpExchange parseExchange(int exitCode, const QByteArray &raw) {
    HttpExchange e;
    e.exitCode = exitCode;
    e.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (raw.startsWith("HTTP/1.1 ") && end > 0) {
        e.head = raw.left(end);
        e.status = raw.mid(9, 3).toInt();
        e.body = raw.mid(end + 4);
    }
    return e;
}

// Runs a program to its end while the event loop turns (the server under
// test answers on this thread).
inline std::pair<int, QByteArray> runClient(const QString &program, const QStringList &arguments,
                                            const QByteArray &input = {}, int timeoutMs = 60000) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return {-1, {}};
    QByteArray output;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&] { output += process.readAllStandardOutput(); });
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-2, output};
    }
    output += process.readAllStandardOutput();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, output};
}

// curl with the head in its output; `input` is its standard input.
inline HttpExchange curl(const QStringList &arguments, const QByteArray &input = {}) {
    auto [code, out] = runClient(QStringLiteral("curl"),
                                 QStringList{"-s", "-i", "--max-time", "60"} + arguments, input);
    return parseExchange(code, out);
}

// The curl options that pass the automation server's checks: the handshake
// and the run's access token.
inline QStringList automationHeaders(const QByteArray &token) {
    return {"-H", "X-TRV-MCP: c", "-H", "X-TRV-MCP-Token: " + QString::fromLatin1(token)};
}

// The header lines of a raw request that pass the same checks, with the one
// Host line curl would send.
inline QByteArray automationHeaderLines(quint16 port, const QByteArray &token) {
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\nX-TRV-MCP: c\r\nX-TRV-MCP-Token: " + token + "\r\n";
}

// The access token a running app wrote for its server on `port`, found in
// its private temporary folder.
inline QByteArray readAutomationToken(const QString &privateFolder, quint16 port) {
    QFile file(QDir(privateFolder).filePath(QStringLiteral("automation-%1.token").arg(port)));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

inline QString rawClientScript() { return QDir(testSourceDir()).filePath("tests/automation/raw_client.py"); }

// Bytes curl won't send, through raw_client.py.
inline HttpExchange rawExchange(quint16 port, const QByteArray &bytes, const QStringList &options = {}) {
    auto [code, out] = runClient(QStringLiteral("python3"),
                                 QStringList{rawClientScript(), "--port", QString::number(port)} + options, bytes);
    return parseExchange(code, out);
}

// A port that was free a moment ago.
inline quint16 freeLocalPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}
