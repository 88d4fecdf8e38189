// Get and put of a large file over FTP and FTPS against vsftpd on 127.0.0.1,
// side by side with curl and lftp doing the same transfers in the same run
// (each a whole process, its login included), and the peak memory a get adds
// (for the file and for a 1 GB one).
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
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

struct Figures {
    double best = 0; // MB/s, best of the runs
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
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
    if (const passwd *pw = getpwnam(user.toUtf8().constData())) {
        if (chown(source.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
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

    std::printf("FTP transfer benchmark: %d MB file, vsftpd on 127.0.0.1, best of %d runs (connect + transfer)\n"
                "get and put stream between the network and a file (as Get, Pull and Put do); the in-memory\n"
                "forms (a server tab's open and save) are shown below them.\n\n",
                megabytes, runs);
    std::printf("ratio: Corvallo's rate over the best of the others' (above 1 is faster)\n\n");
    std::printf("%-6s %-22s %12s %12s %12s %8s\n", "proto", "direction", "Corvallo", "curl", "lftp", "ratio");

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
        ConnectionConfig config;
        config.id = QUuid::createUuid();
        config.host = "127.0.0.1";
        config.port = port.toInt();
        config.username = user;
        config.proto = mode.proto;
        config.passive = true;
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

        Figures oursGet, curlGet, lftpGet, oursPut, curlPut, lftpPut, oursDown, oursUp;
        qint64 getPeakKiB = 0, downPeakKiB = 0;
        for (int i = 0; i < runs; ++i) {
            oursGet.best = std::max(oursGet.best, streamedGet(source, size, &getPeakKiB));

            QElapsedTimer t;
            t.start();
            if (runCurl(curlBase + QStringList{"-o", temp.filePath("curl-download.bin"), url + "bench-src.bin"}))
                curlGet.best = std::max(curlGet.best, mbPerSecond(size, t.elapsed()));

            t.restart();
            if (runLftp("get bench-src.bin -o " + temp.filePath("lftp-download.bin")))
                lftpGet.best = std::max(lftpGet.best, mbPerSecond(size, t.elapsed()));
            QFile::remove(temp.filePath("lftp-download.bin"));

            {
                QFile from(source);
                if (!from.open(QIODevice::ReadOnly)) qFatal("Can't read the source file.");
                t.restart();
                runTask(client->connect(config, password));
                runTask(client->uploadFrom(&from, home + "/bench-up.bin"));
                runTask(client->disconnect());
                oursPut.best = std::max(oursPut.best, mbPerSecond(size, t.elapsed()));
            }

            t.restart();
            if (runCurl(curlBase + QStringList{"-T", source, url + "bench-up-curl.bin"}))
                curlPut.best = std::max(curlPut.best, mbPerSecond(size, t.elapsed()));

            t.restart();
            if (runLftp("put " + source + " -o bench-up-lftp.bin"))
                lftpPut.best = std::max(lftpPut.best, mbPerSecond(size, t.elapsed()));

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
        if (QFile(home + "/bench-up.bin").size() != size || QFile(home + "/bench-up-memory.bin").size() != size)
            status = 1;
        const auto row = [](const char *proto, const char *direction, const Figures &ours, const Figures &curl,
                            const Figures &lftp) {
            const double best = std::max(curl.best, lftp.best);
            std::printf("%-6s %-22s %8.0f MB/s %7.0f MB/s %7.0f MB/s %7.2fx\n", proto, direction, ours.best, curl.best,
                        lftp.best, best > 0 ? ours.best / best : 0);
        };
        row(mode.name, "get (streamed)", oursGet, curlGet, lftpGet);
        row(mode.name, "put (streamed)", oursPut, curlPut, lftpPut);
        row(mode.name, "download (in memory)", oursDown, curlGet, lftpGet);
        row(mode.name, "upload (in memory)", oursUp, curlPut, lftpPut);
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
    QFile::remove(largeSource);
    QFile::remove(home + "/bench-up-memory.bin");
    QFile::remove(source);
    QFile::remove(home + "/bench-up.bin");
    QFile::remove(home + "/bench-up-curl.bin");
    QFile::remove(home + "/bench-up-lftp.bin");
    return status;
}
