// Get and put of a large file over FTP and FTPS against vsftpd on 127.0.0.1,
// side by side with curl and lftp doing the same transfers in the same run
// (each a whole process, its login included: Corvallo's streamed get and put
// run as a process of this program too), and the peak memory a get adds (for
// the file and for a 1 GB one).
// Run through bench/run-ftp-bench, which starts the test servers.
// CORVALLO_BENCH_MB sets the file size (default 100), CORVALLO_BENCH_LARGE_MB
// the large file's (default 1000; 0 leaves it out).
#include "bench_process.h"
#include "support/async_helpers.h"
#include "transfer/ftp_client.h"
#include "transfer/transfer_error.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <vector>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

struct Figures {
    double best = 0; // MB/s, best of the runs
};

// A tool's whole-process times of one direction: the large file's and a
// 2-byte file's, each the median of the runs (steadier than the best on a
// shared machine). Their difference is the transfer alone, net of the start
// and the login.
struct ProcessTimes {
    std::vector<qint64> large, tiny;
    void take(bool isLarge, qint64 ms) { (isLarge ? large : tiny).push_back(ms); }
    static double median(std::vector<qint64> times) {
        if (times.empty()) return -1;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 ? double(times[n / 2]) : (times[n / 2 - 1] + times[n / 2]) / 2.0;
    }
    double grossRate(qint64 bytes) const {
        const double ms = median(large);
        return ms > 0 ? (bytes / 1e6) / (ms / 1000.0) : 0;
    }
    double netRate(qint64 bytes) const {
        const double ms = median(large) - median(tiny);
        return median(tiny) >= 0 && ms > 0 ? (bytes / 1e6) / (ms / 1000.0) : 0;
    }
};


double mbPerSecond(qint64 bytes, qint64 ms) { return ms > 0 ? (bytes / 1e6) / (ms / 1000.0) : 0; }


bool runTool(const QString &program, const QStringList &arguments) {
    QProcess tool;
    tool.start(program, arguments);
    // A tool that hangs (lftp retrying a login, say) is stopped.
    if (!tool.waitForFinished(600 * 1000)) tool.kill();
    tool.waitForFinished(-1);
    const bool done = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!done) std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), tool.readAllStandardError().constData());
    return done;
}

bool runCurl(const QStringList &arguments) { return runTool("curl", arguments); }

// The system's load averages, as /proc/loadavg gives them.
QString loadAverage() {
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

ConnectionConfig benchConfig(TransferProtocol proto, int port) {
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.host = "127.0.0.1";
    config.port = port;
    config.username = qEnvironmentVariable("CORVALLO_TEST_USER");
    config.proto = proto;
    config.passive = true;
    return config;
}

// The child process of a timed transfer: `--transfer get|put ftp|ftps <port>
// <local file> <server path>` connects, streams the file one way and ends.
int transferAsProcess(const QStringList &arguments) {
    if (arguments.size() != 6) return 2;
    const bool put = arguments[1] == QLatin1String("put");
    const bool ftps = arguments[2] == QLatin1String("ftps");
    if (ftps) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("CORVALLO_TEST_CA_CERT")));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    const ConnectionConfig config =
        benchConfig(ftps ? TransferProtocol::ftps : TransferProtocol::ftp, arguments[3].toInt());
    QFile local(arguments[4]);
    if (!local.open(put ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    auto client = std::make_shared<FTPClient>();
    try {
        runTask(client->connect(config, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));
        if (put) runTask(client->uploadFrom(&local, arguments[5]));
        else runTask(client->downloadTo(arguments[5], &local));
        runTask(client->disconnect());
    } catch (const TransferError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.userText()));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--transfer")) return transferAsProcess(app.arguments().mid(1));
    const QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
    const QString password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
    const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    const QString caCert = qEnvironmentVariable("CORVALLO_TEST_CA_CERT");
    const int megabytes = qEnvironmentVariableIntValue("CORVALLO_BENCH_MB") > 0 ? qEnvironmentVariableIntValue("CORVALLO_BENCH_MB") : 100;
    const int runs = 5;
    if (user.isEmpty() || home.isEmpty()) {
        std::fprintf(stderr, "Run this through bench/run-ftp-bench: the FTP test servers are not started.\n");
        return 2;
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(caCert));
    QSslConfiguration::setDefaultConfiguration(tls);

    // The source file, owned by the test user.
    const qint64 size = qint64(megabytes) * 1000 * 1000;
    QByteArray content(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()), size / 4);
    const QString source = home + "/bench-src.bin";
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != size) return 1;
    }
    // A 2-byte file: its transfer times the start and the login alone.
    const QString tiny = home + "/bench-tiny.bin";
    {
        QFile f(tiny);
        if (!f.open(QIODevice::WriteOnly) || f.write("ok") != 2) return 1;
    }
    if (const passwd *pw = getpwnam(user.toUtf8().constData())) {
        for (const QString &path : {source, tiny})
            if (chown(path.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
    }

    QTemporaryDir temp;
    const QString netrc = temp.filePath("netrc");
    {
        QFile f(netrc);
        f.open(QIODevice::WriteOnly);
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(user, password).toUtf8());
    }
    const bool haveLftp = !QStandardPaths::findExecutable("lftp").isEmpty();

    // A large file for the memory figure of a get: sparse, made at once.
    const int largeMegabytes = qEnvironmentVariableIsSet("CORVALLO_BENCH_LARGE_MB")
                                   ? qEnvironmentVariableIntValue("CORVALLO_BENCH_LARGE_MB")
                                   : 1000;
    const qint64 largeSize = qint64(largeMegabytes) * 1000 * 1000;
    const QString largeSource = home + "/bench-large.bin";
    if (largeSize > 0) {
        QFile f(largeSource);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(largeSize)) return 1;
        f.close();
        if (const passwd *pw = getpwnam(user.toUtf8().constData())) {
            if (chown(largeSource.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
        }
    }

    std::printf("FTP transfer benchmark: %d MB file, vsftpd on 127.0.0.1, %d runs\n"
                "get and put stream between the network and a file (as Get, Pull and Put do), each tool a whole\n"
                "process (start, login, transfer), the median of the runs; the in-memory forms (a server tab's\n"
                "open and save, connect + transfer inside this process, the best of the runs) are shown below them.\n\n",
                megabytes, runs);
    std::printf("load (1, 5, 15 min) at the start: %s\n", qPrintable(loadAverage()));
    std::printf("ratio: Corvallo's rate over the best of the others' (above 1 is faster)\n");
    std::printf("net: the file's time less a 2-byte file's (the start and the login taken out the same way for all)\n");
    std::printf("%-6s %-26s %12s %12s %12s %8s\n", "proto", "direction", "Corvallo", "curl", "lftp", "ratio");

    struct Mode {
        const char *name;
        const char *portVariable;
        TransferProtocol proto;
    };
    int status = 0;
    for (const Mode &mode : {Mode{"FTP", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
                             Mode{"FTPS", "CORVALLO_TEST_VSFTPD_TLS_PORT", TransferProtocol::ftps}}) {
        const QString only = qEnvironmentVariable("CORVALLO_BENCH_ONLY");
        if (!only.isEmpty() && only != QLatin1String(mode.name)) continue;
        const QString port = qEnvironmentVariable(mode.portVariable);
        const ConnectionConfig config = benchConfig(mode.proto, port.toInt());
        // Corvallo's streamed transfers timed as a whole process, as curl's and lftp's are.
        const auto runOurs = [&](const char *direction, const QString &local, const QString &remote) {
            return runTool(QCoreApplication::applicationFilePath(),
                           {"--transfer", direction, mode.proto == TransferProtocol::ftps ? "ftps" : "ftp", port,
                            local, remote});
        };
        QStringList curlBase{"-sS", "--netrc-file", netrc};
        if (mode.proto == TransferProtocol::ftps) curlBase << "--ssl-reqd" << "--cacert" << caCert;
        const QString url = QStringLiteral("ftp://127.0.0.1:%1/").arg(port);
        // lftp takes its commands, the login among them, from a script only this user can read.
        const QString lftpSettings =
            QStringLiteral("set net:max-retries 1\nset net:timeout 20\n") +
            (mode.proto == TransferProtocol::ftps
                 ? QStringLiteral("set ftp:ssl-force true\nset ftp:ssl-protect-data true\nset ssl:ca-file %1\n")
                       .arg(caCert)
                 : QStringLiteral("set ftp:ssl-allow false\n")) +
            QStringLiteral("open -u %1,%2 %3\n").arg(user, password, url);
        const auto runLftp = [&](const QString &command) {
            if (!haveLftp) return false;
            const QString script = temp.filePath("lftp-script");
            QFile f(script);
            f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
            f.write((lftpSettings + command + "\nbye\n").toUtf8());
            f.close();
            return runTool("lftp", {"-f", script});
        };
        auto client = std::make_shared<FTPClient>();

        // A streamed get into a file: its rate and the peak memory it adds.
        const auto streamedGet = [&](const QString &from, qint64 expected, qint64 *peakKiB) -> double {
            QFile target(temp.filePath("streamed.bin"));
            if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("Can't write the streamed file.");
            const qint64 before = statusKiB("VmRSS:");
            resetPeak();
            QElapsedTimer t;
            t.start();
            runTask(client->connect(config, password));
            const qint64 got = runTask(client->downloadTo(from, &target));
            runTask(client->disconnect());
            const qint64 ms = t.elapsed();
            target.close();
            *peakKiB = std::max({*peakKiB, statusKiB("VmHWM:") - before, qint64(0)});
            if (got != expected || target.size() != expected) {
                std::fprintf(stderr, "the streamed get wrote %lld bytes\n", static_cast<long long>(got));
                status = 1;
            }
            target.remove();
            return mbPerSecond(expected, ms);
        };

        Figures oursDown, oursUp;
        qint64 getPeakKiB = 0, downPeakKiB = 0;
        // The streamed transfers, each tool a whole process; run() tells whether it succeeded.
        struct Tool {
            const char *file; // the name in the files it transfers
            std::function<bool(bool put, bool large)> run;
            ProcessTimes get, put;
        };
        const auto localCopy = [&](const char *tool) { return temp.filePath(QStringLiteral("%1-download.bin").arg(tool)); };
        const auto remoteName = [](bool large) { return large ? QStringLiteral("bench-src.bin") : QStringLiteral("bench-tiny.bin"); };
        const auto uploadName = [](const char *tool, bool large) {
            return QStringLiteral("bench-up-%1%2.bin").arg(tool, large ? "" : "-tiny");
        };
        std::vector<Tool> tools{
            {"ours",
             [&](bool put, bool large) {
                 return put ? runOurs("put", large ? source : tiny, home + "/" + uploadName("ours", large))
                            : runOurs("get", localCopy("ours"), home + "/" + remoteName(large));
             },
             {},
             {}},
            {"curl",
             [&](bool put, bool large) {
                 return runCurl(curlBase + (put ? QStringList{"-T", large ? source : tiny, url + uploadName("curl", large)}
                                                : QStringList{"-o", localCopy("curl"), url + remoteName(large)}));
             },
             {},
             {}},
            {"lftp",
             [&](bool put, bool large) {
                 return put ? runLftp("put " + (large ? source : tiny) + " -o " + uploadName("lftp", large))
                            : runLftp("get " + remoteName(large) + " -o " + localCopy("lftp"));
             },
             {},
             {}},
        };
        if (!haveLftp) tools.pop_back(); // its column stays empty
        for (int i = 0; i < runs; ++i) {
            // In this process for the memory figure; the rates are the whole processes'.
            streamedGet(source, size, &getPeakKiB);
            for (const bool put : {false, true}) {
                for (Tool &tool : tools) {
                    for (const bool large : {true, false}) {
                        // The disk writes of the run before are flushed first, so none slows the next.
                        ::sync();
                        QElapsedTimer t;
                        t.start();
                        const bool done = tool.run(put, large);
                        const qint64 ms = t.elapsed();
                        const qint64 expected = large ? size : 2;
                        const QString landed = put ? home + "/" + uploadName(tool.file, large) : localCopy(tool.file);
                        if (done && QFile(landed).size() == expected) (put ? tool.put : tool.get).take(large, ms);
                        else status = 1;
                        if (!put) QFile::remove(landed);
                    }
                }
            }
            QElapsedTimer t;

            // The in-memory forms.
            const qint64 before = statusKiB("VmRSS:");
            resetPeak();
            t.restart();
            runTask(client->connect(config, password));
            QByteArray bytes = runTask(client->download(source));
            runTask(client->disconnect());
            oursDown.best = std::max(oursDown.best, mbPerSecond(size, t.elapsed()));
            downPeakKiB = std::max({downPeakKiB, statusKiB("VmHWM:") - before, qint64(0)});
            if (bytes != content) {
                std::fprintf(stderr, "the in-memory download differs from the file\n");
                status = 1;
            }
            bytes = QByteArray();

            t.restart();
            runTask(client->connect(config, password));
            runTask(client->upload(content, home + "/bench-up-memory.bin"));
            runTask(client->disconnect());
            oursUp.best = std::max(oursUp.best, mbPerSecond(size, t.elapsed()));
        }
        if (QFile(home + "/bench-up-memory.bin").size() != size) status = 1;
        const auto row = [](const char *proto, const char *direction, double ours, double curl, double lftp) {
            const double best = std::max(curl, lftp);
            std::printf("%-6s %-26s %8.0f MB/s %7.0f MB/s %7.0f MB/s %7.2fx\n", proto, direction, ours, curl, lftp,
                        best > 0 ? ours / best : 0);
        };
        const auto net = [&](ProcessTimes Tool::*times, std::size_t tool) {
            return tool < tools.size() ? (tools[tool].*times).netRate(size) : 0.0;
        };
        const auto gross = [&](ProcessTimes Tool::*times, std::size_t tool) {
            return tool < tools.size() ? (tools[tool].*times).grossRate(size) : 0.0;
        };
        row(mode.name, "get (streamed, net)", net(&Tool::get, 0), net(&Tool::get, 1), net(&Tool::get, 2));
        row(mode.name, "put (streamed, net)", net(&Tool::put, 0), net(&Tool::put, 1), net(&Tool::put, 2));
        row(mode.name, "get (streamed, gross)", gross(&Tool::get, 0), gross(&Tool::get, 1), gross(&Tool::get, 2));
        row(mode.name, "put (streamed, gross)", gross(&Tool::put, 0), gross(&Tool::put, 1), gross(&Tool::put, 2));
        row(mode.name, "download (in memory)", oursDown.best, gross(&Tool::get, 1), gross(&Tool::get, 2));
        row(mode.name, "upload (in memory)", oursUp.best, gross(&Tool::put, 1), gross(&Tool::put, 2));
        std::printf("%-6s peak memory added: %.1f MB by a streamed get of %d MB, %.1f MB by an in-memory one\n",
                    mode.name, getPeakKiB * 1024 / 1e6, megabytes, downPeakKiB * 1024 / 1e6);
        if (largeSize > 0) {
            // Twice each, taking turns, so neither always meets the other's writes still going to disk.
            qint64 largePeakKiB = 0;
            double rate = 0;
            Figures curlLarge;
            for (int turn = 0; turn < 2; ++turn) {
                rate = std::max(rate, streamedGet(largeSource, largeSize, &largePeakKiB));
                QElapsedTimer t;
                t.start();
                if (runCurl(curlBase + QStringList{"-o", temp.filePath("curl-large.bin"), url + "bench-large.bin"}))
                    curlLarge.best = std::max(curlLarge.best, mbPerSecond(largeSize, t.elapsed()));
                QFile::remove(temp.filePath("curl-large.bin"));
            }
            std::printf("%-6s streamed get of %d MB: %.0f MB/s (curl %.0f MB/s; best of 2), peak memory added %.1f MB\n",
                        mode.name, largeMegabytes, rate, curlLarge.best, largePeakKiB * 1024 / 1e6);
        }
        std::printf("\n");
    }
    std::printf("load (1, 5, 15 min) at the end: %s\n", qPrintable(loadAverage()));
    QFile::remove(largeSource);
    QFile::remove(home + "/bench-up-memory.bin");
    QFile::remove(source);
    QFile::remove(tiny);
    for (const char *tool : {"ours", "curl", "lftp"}) {
        QFile::remove(home + QStringLiteral("/bench-up-%1.bin").arg(tool));
        QFile::remove(home + QStringLiteral("/bench-up-%1-tiny.bin").arg(tool));
    }
    return status;
}
