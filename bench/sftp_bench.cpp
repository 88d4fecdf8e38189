// Throughput of SFTPClient next to OpenSSH's sftp client (batch mode), on the
// same server, file and run: a 100 MB download and upload over loopback.
//
// Needs the test user and the sshd test service: run it through
//   bench/run-sftp-bench [megabytes] [rounds]

#include "support/async_helpers.h"
#include "transfer/sftp_client.h"
#include "transfer/transfer_error.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

namespace {


double seconds(const QElapsedTimer &timer) { return static_cast<double>(timer.nsecsElapsed()) / 1e9; }

struct Settings {
    QString user;
    QString password;
    quint16 port = 0;
    QString remoteFolder;
    QString localFolder;
};

// One batch of OpenSSH's sftp client, password given through SSH_ASKPASS; its wall time in seconds.
double runOpenSSH(const Settings &settings, const QString &batch) {
    const QString batchFile = settings.localFolder + QStringLiteral("/batch.txt");
    QFile file(batchFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("Can't write the sftp batch file.");
    file.write(batch.toUtf8());
    file.close();

    QProcess sftp;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), settings.localFolder + QStringLiteral("/askpass.sh"));
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    environment.insert(QStringLiteral("CORVALLO_BENCH_PASSWORD"), settings.password);
    sftp.setProcessEnvironment(environment);
    sftp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sftp.setStandardOutputFile(QProcess::nullDevice());
    // BatchMode=no comes before -b, which would otherwise turn password prompts off.
    const QStringList arguments{
        QStringLiteral("-o"), QStringLiteral("BatchMode=no"),
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
        QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + settings.localFolder + QStringLiteral("/known_hosts"),
        QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password"),
        QStringLiteral("-P"), QString::number(settings.port),
        QStringLiteral("-b"), batchFile,
        settings.user + QStringLiteral("@127.0.0.1")};
    QElapsedTimer timer;
    timer.start();
    sftp.start(QStringLiteral("sftp"), arguments);
    if (!sftp.waitForFinished(600000) || sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0)
        qFatal("OpenSSH's sftp failed (exit code %d).", sftp.exitCode());
    return seconds(timer);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
    // The known-hosts file of this run lives in a temporary data folder.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);

    Settings settings;
    settings.user = qEnvironmentVariable("CORVALLO_TEST_USER");
    settings.password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
    settings.port = static_cast<quint16>(qEnvironmentVariableIntValue("CORVALLO_TEST_SSHD_PORT"));
    const QString userHome = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    if (settings.user.isEmpty() || settings.password.isEmpty() || settings.port == 0 || userHome.isEmpty()) {
        std::fprintf(stderr, "The sshd test service is not running: run bench/run-sftp-bench.\n");
        return 2;
    }
    const qsizetype megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const qsizetype size = megabytes * 1000 * 1000;

    settings.localFolder = home.path();
    settings.remoteFolder = userHome + QStringLiteral("/sftp-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    {
        QFile askpass(settings.localFolder + QStringLiteral("/askpass.sh"));
        if (!askpass.open(QIODevice::WriteOnly)) qFatal("Can't write the askpass script.");
        askpass.write("#!/bin/sh\nprintf '%s\\n' \"$CORVALLO_BENCH_PASSWORD\"\n");
        askpass.close();
        askpass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    const QString localFile = settings.localFolder + QStringLiteral("/source.bin");
    const QString localCopy = settings.localFolder + QStringLiteral("/copy.bin");
    {
        QFile file(localFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != size) qFatal("Can't write the local file.");
    }
    const QString remoteOurs = settings.remoteFolder + QStringLiteral("/ours.bin");
    const QString remoteTheirs = settings.remoteFolder + QStringLiteral("/openssh.bin");

    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Benchmark");
    config.host = QStringLiteral("127.0.0.1");
    config.port = settings.port;
    config.username = settings.user;
    config.remotePath = settings.remoteFolder;
    config.proto = TransferProtocol::sftp;

    std::vector<double> oursUp, oursDown, oursUpSession, oursDownSession, theirsUp, theirsDown, theirsLogin;
    try {
        auto client = std::make_shared<SFTPClient>();
        runTask(client->connect(config, settings.password));
        runTask(client->makeDirectory(settings.remoteFolder));
        runTask(client->disconnect());
        // Warm-up: both clients log in once (host keys recorded, caches warm).
        runOpenSSH(settings, QStringLiteral("pwd\n"));

        for (int round = 0; round < rounds; ++round) {
            // Ours, timed with and without the login, as sftp's figure includes its login.
            QElapsedTimer session;
            session.start();
            runTask(client->connect(config, settings.password));
            QElapsedTimer timer;
            timer.start();
            runTask(client->upload(data, remoteOurs));
            oursUp.push_back(seconds(timer));
            runTask(client->disconnect());
            oursUpSession.push_back(seconds(session));

            session.restart();
            runTask(client->connect(config, settings.password));
            timer.restart();
            const QByteArray back = runTask(client->download(remoteOurs));
            oursDown.push_back(seconds(timer));
            runTask(client->disconnect());
            oursDownSession.push_back(seconds(session));
            if (back != data) qFatal("The downloaded bytes differ from the uploaded ones.");

            // sftp's login alone, to tell its transfer time apart.
            theirsLogin.push_back(runOpenSSH(settings, QStringLiteral("pwd\n")));
            theirsUp.push_back(runOpenSSH(settings, QStringLiteral("put %1 %2\n").arg(localFile, remoteTheirs)));
            theirsDown.push_back(runOpenSSH(settings, QStringLiteral("get %1 %2\n").arg(remoteTheirs, localCopy)));
        }
        QFile::remove(localCopy);
        runTask(client->connect(config, settings.password));
        runTask(client->deleteFile(remoteOurs));
        runTask(client->deleteFile(remoteTheirs));
        runTask(client->removeDirectory(settings.remoteFolder));
        runTask(client->disconnect());
    } catch (const TransferError &error) {
        std::fprintf(stderr, "SFTPClient failed: %s\n", error.what());
        return 1;
    }

    const double mb = static_cast<double>(size) / 1e6;
    auto rate = [&](const std::vector<double> &times) { return mb / median(times); };
    const double login = median(theirsLogin);
    auto withoutLogin = [&](const std::vector<double> &times) {
        std::vector<double> rest;
        for (double t : times) rest.push_back(t - login);
        return rest;
    };
    std::printf("SFTP over loopback, %lld MB, median of %d rounds, in MB/s (1 MB = 10^6 bytes)\n",
                static_cast<long long>(megabytes), rounds);
    std::printf("OpenSSH sftp's login alone takes %.2f s; its transfer figure is its session less that.\n", login);
    std::printf("%-9s | %9s %9s %6s | %9s %9s %6s\n", "", "transfer", "", "", "session", "", "");
    std::printf("%-9s | %9s %9s %6s | %9s %9s %6s\n", "", "ours", "OpenSSH", "ratio", "ours", "OpenSSH", "ratio");
    auto row = [&](const char *name, const std::vector<double> &ours, const std::vector<double> &oursSession,
                   const std::vector<double> &theirs) {
        const double transfer = rate(ours), session = rate(oursSession), theirSession = rate(theirs);
        const double theirTime = median(withoutLogin(theirs));
        if (theirTime > 0) {
            const double theirTransfer = mb / theirTime;
            std::printf("%-9s | %9.1f %9.1f %5.2fx | %9.1f %9.1f %5.2fx\n", name, transfer, theirTransfer,
                        transfer / theirTransfer, session, theirSession, session / theirSession);
        } else { // the login-only runs took longer: too noisy to tell the transfer apart
            std::printf("%-9s | %9.1f %9s %6s | %9.1f %9.1f %5.2fx\n", name, transfer, "-", "-", session,
                        theirSession, session / theirSession);
        }
    };
    row("download", oursDown, oursDownSession, theirsDown);
    row("upload", oursUp, oursUpSession, theirsUp);
    std::printf("Target: a ratio of at least 0.80x.\n");
    return 0;
}
