// Download and upload of a large file over FTP and FTPS against vsftpd on
// 127.0.0.1, side by side with curl doing the same transfers in the same run.
// Run through bench/run-ftp-bench, which starts the test servers.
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
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

struct Figures {
    double best = 0; // MB/s, best of the runs
};

qint64 statusKiB(const char *field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one.
void resetPeak() {
    QFile f("/proc/self/clear_refs");
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

double mbPerSecond(qint64 bytes, qint64 ms) { return ms > 0 ? (bytes / 1e6) / (ms / 1000.0) : 0; }


bool runCurl(const QStringList &arguments) {
    QProcess curl;
    curl.start("curl", arguments);
    curl.waitForFinished(-1);
    if (curl.exitCode() != 0) std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    return curl.exitCode() == 0;
}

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

    std::printf("FTP transfer benchmark: %d MB file, vsftpd on 127.0.0.1, best of %d runs (connect + transfer)\n\n",
                megabytes, runs);
    std::printf("%-6s %-9s %12s %12s %8s\n", "proto", "direction", "Corvallo", "curl", "ratio");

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

        Figures oursDown, curlDown, oursUp, curlUp, oursStream;
        qint64 peakKiB = 0, streamPeakKiB = 0;
        for (int i = 0; i < runs; ++i) {
            auto client = std::make_shared<FTPClient>();
            const qint64 before = statusKiB("VmRSS:");
            resetPeak();
            QElapsedTimer t;
            t.start();
            runTask(client->connect(config, password));
            QByteArray bytes = runTask(client->download(source));
            runTask(client->disconnect());
            const qint64 ms = t.elapsed();
            peakKiB = std::max(peakKiB, statusKiB("VmHWM:") - before);
            if (bytes.size() != size) {
                std::fprintf(stderr, "download returned %lld bytes\n", static_cast<long long>(bytes.size()));
                status = 1;
            }
            oursDown.best = std::max(oursDown.best, mbPerSecond(size, ms));
            bytes = QByteArray();

            // The streaming form, into a file: memory stays flat whatever the size.
            {
                QFile streamed(temp.filePath("streamed.bin"));
                if (!streamed.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("Can't write the streamed file.");
                const qint64 streamBefore = statusKiB("VmRSS:");
                resetPeak();
                t.restart();
                runTask(client->connect(config, password));
                const qint64 got = runTask(client->downloadTo(source, &streamed));
                runTask(client->disconnect());
                streamed.close();
                oursStream.best = std::max(oursStream.best, mbPerSecond(size, t.elapsed()));
                streamPeakKiB = std::max(streamPeakKiB, statusKiB("VmHWM:") - streamBefore);
                if (got != size || streamed.size() != size) {
                    std::fprintf(stderr, "the streamed download wrote %lld bytes\n", static_cast<long long>(got));
                    status = 1;
                }
                streamed.remove();
            }

            t.restart();
            // curl keeps the whole file too (in a file), as a download of ours keeps it in memory.
            if (runCurl(curlBase + QStringList{"-o", temp.filePath("curl-download.bin"), url + "bench-src.bin"}))
                curlDown.best = std::max(curlDown.best, mbPerSecond(size, t.elapsed()));

            t.restart();
            runTask(client->connect(config, password));
            runTask(client->upload(content, home + "/bench-up.bin"));
            runTask(client->disconnect());
            oursUp.best = std::max(oursUp.best, mbPerSecond(size, t.elapsed()));

            t.restart();
            if (runCurl(curlBase + QStringList{"-T", source, url + "bench-up-curl.bin"}))
                curlUp.best = std::max(curlUp.best, mbPerSecond(size, t.elapsed()));
        }
        if (QFile(home + "/bench-up.bin").size() != size) status = 1;
        std::printf("%-6s %-9s %8.0f MB/s %7.0f MB/s %7.2fx\n", mode.name, "download", oursDown.best, curlDown.best,
                    curlDown.best > 0 ? oursDown.best / curlDown.best : 0);
        std::printf("%-6s %-9s %8.0f MB/s %7.0f MB/s %7.2fx\n", mode.name, "upload", oursUp.best, curlUp.best,
                    curlUp.best > 0 ? oursUp.best / curlUp.best : 0);
        std::printf("%-6s peak memory added by a download: %.1f MB (file %d MB)\n", mode.name, peakKiB * 1024 / 1e6,
                    megabytes);
        std::printf("%-6s %-9s %8.0f MB/s %7.0f MB/s %7.2fx  (streamed into a file)\n", mode.name, "download",
                    oursStream.best, curlDown.best, curlDown.best > 0 ? oursStream.best / curlDown.best : 0);
        std::printf("%-6s peak memory added by a streamed download: %.1f MB (file %d MB)\n", mode.name,
                    streamPeakKiB * 1024 / 1e6, megabytes);
    }
    QFile::remove(source);
    QFile::remove(home + "/bench-up.bin");
    QFile::remove(home + "/bench-up-curl.bin");
    return status;
}
