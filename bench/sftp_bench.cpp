// Throughput of SFTPClient next to OpenSSH's sftp client (batch mode) and scp,
// on the same server, file and run: a 100 MB get and put over loopback,
// streamed from and to files, the in-memory forms beside them, and the peak
// memory a get adds (for the file and for a 1 GB one; CORVALLO_BENCH_LARGE_MB
// sets its size, 0 leaves it out).
//
// Needs the test user and the sshd test service: run it through
//   bench/run-sftp-bench [megabytes] [rounds]
//
// "bench_sftp --one get|put <remote> <local> [port]" is one whole Corvallo
// session (log in, transfer, log out) as a process of its own, which the
// script times beside sftp, curl and lftp.

#include "bench_process.h"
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

const QElapsedTimer &processClock() {
    static const QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

struct Settings {
    QString user;
    QString password;
    quint16 port = 0;
    QString remoteFolder;
    QString localFolder;
};

// OpenSSH's sftp (a batch) or scp (a copy from one place to another), the
// password given through SSH_ASKPASS; its wall time in seconds.
double runOpenSSH(const Settings &settings, const QString &batch, const QStringList &scpCopy = {}) {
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
    QStringList arguments{
        QStringLiteral("-o"), QStringLiteral("BatchMode=no"),
        QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=accept-new"),
        QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=") + settings.localFolder + QStringLiteral("/known_hosts"),
        QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password"),
        QStringLiteral("-P"), QString::number(settings.port)};
    if (scpCopy.isEmpty())
        arguments << QStringLiteral("-b") << batchFile << settings.user + QStringLiteral("@127.0.0.1");
    else
        arguments << QStringLiteral("-q") << scpCopy;
    const QString program = scpCopy.isEmpty() ? QStringLiteral("sftp") : QStringLiteral("scp");
    QElapsedTimer timer;
    timer.start();
    sftp.start(program, arguments);
    if (!sftp.waitForFinished(600000) || sftp.exitStatus() != QProcess::NormalExit || sftp.exitCode() != 0)
        qFatal("OpenSSH's %s failed (exit code %d).", qPrintable(program), sftp.exitCode());
    return seconds(timer);
}


double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The local test server's key is trusted, as the other tools are told to
// (StrictHostKeyChecking); it is recorded in this run's temporary data folder.
void trustTheBenchServer(SFTPClient &client) {
    client.setHostKeyQuestion([](TRVHostKey) -> QCoro::Task<bool> { co_return true; });
}

// One session: log in, get or put one file streamed, log out. The exit status tells.
int runOne(const QStringList &arguments) {
    if (arguments.size() < 4 || (arguments[1] != QStringLiteral("get") && arguments[1] != QStringLiteral("put"))) {
        std::fprintf(stderr, "Usage: bench_sftp --one get|put <remote> <local> [port]\n");
        return 2;
    }
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Benchmark");
    config.host = QStringLiteral("127.0.0.1");
    config.port = static_cast<quint16>(arguments.size() > 4 ? arguments[4].toInt()
                                                           : qEnvironmentVariableIntValue("CORVALLO_TEST_SSHD_PORT"));
    config.username = qEnvironmentVariable("CORVALLO_TEST_USER");
    config.proto = TransferProtocol::sftp;
    const bool get = arguments[1] == QStringLiteral("get");
    QFile local(arguments[3]);
    if (!local.open(get ? QIODevice::WriteOnly | QIODevice::Truncate : QIODevice::ReadOnly)) {
        std::fprintf(stderr, "Can't open %s.\n", qPrintable(arguments[3]));
        return 1;
    }
    try {
        // CORVALLO_BENCH_PHASES=1 prints when each phase ended, in seconds from the start of main().
        const bool phases = qEnvironmentVariableIsSet("CORVALLO_BENCH_PHASES");
        const auto phase = [&](const char *name) {
            if (phases) std::fprintf(stderr, "%-10s %.3f\n", name, seconds(processClock()));
        };
        phase("started");
        auto client = std::make_shared<SFTPClient>();
        trustTheBenchServer(*client);
        runTask(client->connect(config, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));
        phase("connected");
        if (get)
            runTask(client->downloadTo(arguments[2], &local));
        else
            runTask(client->uploadFrom(&local, arguments[2]));
        phase("moved");
        runTask(client->disconnect());
        phase("logged out");
    } catch (const TransferError &error) {
        std::fprintf(stderr, "SFTPClient failed: %s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    processClock();
    // The known-hosts file of this run lives in a temporary data folder.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--one") return runOne(app.arguments().mid(1));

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

    // A large server file for the memory figure of a get: sparse, made at once.
    const qsizetype largeMegabytes = qEnvironmentVariableIsSet("CORVALLO_BENCH_LARGE_MB")
                                         ? qEnvironmentVariableIntValue("CORVALLO_BENCH_LARGE_MB")
                                         : 1000;
    const qint64 largeSize = qint64(largeMegabytes) * 1000 * 1000;
    const QString remoteLarge = settings.remoteFolder + QStringLiteral("/large.bin");

    // Transfer times (without the login) and session times (with it), in seconds.
    std::vector<double> oursGet, oursPut, oursGetSession, oursPutSession, oursDown, oursUp;
    std::vector<double> theirsGet, theirsPut, theirsLogin, scpGet, scpPut;
    qint64 getPeakKiB = 0, downPeakKiB = 0, largePeakKiB = 0;
    double largeOurs = 0, largeTheirs = 0;
    try {
        auto client = std::make_shared<SFTPClient>();
        trustTheBenchServer(*client);
        runTask(client->connect(config, settings.password));
        runTask(client->makeDirectory(settings.remoteFolder));
        runTask(client->disconnect());
        // Warm-up: both clients log in once (host keys recorded, caches warm).
        runOpenSSH(settings, QStringLiteral("pwd\n"));

        // A streamed get into the local copy: its time, and the peak memory it adds.
        const auto streamedGet = [&](const QString &from, qint64 expected, qint64 *peakKiB, double *session) {
            QFile target(localCopy);
            if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("Can't write the local copy.");
            const qint64 before = statusKiB("VmRSS:");
            resetPeak();
            QElapsedTimer whole;
            whole.start();
            runTask(client->connect(config, settings.password));
            QElapsedTimer timer;
            timer.start();
            const qint64 got = runTask(client->downloadTo(from, &target));
            const double transfer = seconds(timer);
            runTask(client->disconnect());
            *session = seconds(whole);
            target.close();
            *peakKiB = std::max({*peakKiB, statusKiB("VmHWM:") - before, qint64(0)});
            if (got != expected || target.size() != expected) qFatal("The streamed get wrote %lld bytes.", got);
            return transfer;
        };

        for (int round = 0; round < rounds; ++round) {
            // Ours, streamed from and to files (as Put and Get do), timed with
            // and without the login, as sftp's and scp's figures include theirs.
            {
                QFile source(localFile);
                if (!source.open(QIODevice::ReadOnly)) qFatal("Can't read the local file.");
                QElapsedTimer session;
                session.start();
                runTask(client->connect(config, settings.password));
                QElapsedTimer timer;
                timer.start();
                runTask(client->uploadFrom(&source, remoteOurs));
                oursPut.push_back(seconds(timer));
                runTask(client->disconnect());
                oursPutSession.push_back(seconds(session));
            }
            double session = 0;
            oursGet.push_back(streamedGet(remoteOurs, size, &getPeakKiB, &session));
            oursGetSession.push_back(session);
            {
                QFile copy(localCopy);
                if (!copy.open(QIODevice::ReadOnly) || copy.readAll() != data)
                    qFatal("The streamed get differs from the file put.");
            }

            // The in-memory forms (a server tab's open and save).
            runTask(client->connect(config, settings.password));
            QElapsedTimer timer;
            timer.start();
            runTask(client->upload(data, remoteOurs));
            oursUp.push_back(seconds(timer));
            const qint64 before = statusKiB("VmRSS:");
            resetPeak();
            timer.restart();
            const QByteArray back = runTask(client->download(remoteOurs));
            oursDown.push_back(seconds(timer));
            downPeakKiB = std::max({downPeakKiB, statusKiB("VmHWM:") - before, qint64(0)});
            runTask(client->disconnect());
            if (back != data) qFatal("The downloaded bytes differ from the uploaded ones.");

            // sftp's login alone, to tell its transfer time apart.
            theirsLogin.push_back(runOpenSSH(settings, QStringLiteral("pwd\n")));
            theirsPut.push_back(runOpenSSH(settings, QStringLiteral("put %1 %2\n").arg(localFile, remoteTheirs)));
            theirsGet.push_back(runOpenSSH(settings, QStringLiteral("get %1 %2\n").arg(remoteTheirs, localCopy)));
            const QString remote = settings.user + QStringLiteral("@127.0.0.1:");
            scpPut.push_back(runOpenSSH(settings, {}, {localFile, remote + remoteTheirs}));
            scpGet.push_back(runOpenSSH(settings, {}, {remote + remoteTheirs, localCopy}));
        }
        if (largeSize > 0) {
            {
                QFile large(remoteLarge);
                if (!large.open(QIODevice::WriteOnly) || !large.resize(largeSize)) qFatal("Can't make the large file.");
            }
            // Twice each, taking turns, so neither always meets the other's writes still going to disk.
            for (int turn = 0; turn < 2; ++turn) {
                double session = 0;
                const double ours = streamedGet(remoteLarge, largeSize, &largePeakKiB, &session);
                largeOurs = turn == 0 ? ours : std::min(largeOurs, ours);
                QFile::remove(localCopy);
                const double theirs =
                    runOpenSSH(settings, QStringLiteral("get %1 %2\n").arg(remoteLarge, localCopy)) - median(theirsLogin);
                largeTheirs = turn == 0 ? theirs : std::min(largeTheirs, theirs);
                QFile::remove(localCopy);
            }
            QFile::remove(remoteLarge);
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
    std::printf("Get and put stream between the network and a file (as Get, Pull and Put do).\n");
    std::printf("OpenSSH sftp's login alone takes %.2f s; its transfer figure is its session less that.\n", login);
    std::printf("%-21s | %9s %9s %6s | %9s %9s %6s | %9s %6s\n", "", "transfer", "", "", "session", "", "", "session", "");
    std::printf("%-21s | %9s %9s %6s | %9s %9s %6s | %9s %6s\n", "", "ours", "sftp", "ratio", "ours", "sftp",
                "ratio", "scp", "ratio");
    auto row = [&](const char *name, const std::vector<double> &ours, const std::vector<double> &oursSession,
                   const std::vector<double> &theirs, const std::vector<double> &scp) {
        const double transfer = rate(ours), theirSession = rate(theirs);
        const double session = oursSession.empty() ? 0 : rate(oursSession);
        const double theirTime = median(withoutLogin(theirs));
        char sessionColumns[64] = "        -         -      -";
        if (!oursSession.empty())
            std::snprintf(sessionColumns, sizeof sessionColumns, "%9.1f %9.1f %5.2fx", session, theirSession,
                          session / theirSession);
        char scpColumns[32] = "        -      -";
        if (!scp.empty() && !oursSession.empty())
            std::snprintf(scpColumns, sizeof scpColumns, "%9.1f %5.2fx", rate(scp), session / rate(scp));
        if (theirTime > 0) {
            const double theirTransfer = mb / theirTime;
            std::printf("%-21s | %9.1f %9.1f %5.2fx | %s | %s\n", name, transfer, theirTransfer, transfer / theirTransfer,
                        sessionColumns, scpColumns);
        } else { // the login-only runs took longer: too noisy to tell the transfer apart
            std::printf("%-21s | %9.1f %9s %6s | %s | %s\n", name, transfer, "-", "-", sessionColumns, scpColumns);
        }
    };
    row("get (streamed)", oursGet, oursGetSession, theirsGet, scpGet);
    row("put (streamed)", oursPut, oursPutSession, theirsPut, scpPut);
    row("download (in memory)", oursDown, {}, theirsGet, {});
    row("upload (in memory)", oursUp, {}, theirsPut, {});
    std::printf("Peak memory added: %.1f MB by a streamed get of %lld MB, %.1f MB by an in-memory one\n",
                getPeakKiB * 1024 / 1e6, static_cast<long long>(megabytes), downPeakKiB * 1024 / 1e6);
    if (largeSize > 0)
        std::printf("Streamed get of %lld MB: %.1f MB/s (sftp %.1f MB/s; best of 2), peak memory added %.1f MB\n",
                    static_cast<long long>(largeMegabytes), largeSize / 1e6 / largeOurs,
                    largeTheirs > 0 ? largeSize / 1e6 / largeTheirs : 0.0, largePeakKiB * 1024 / 1e6);
    std::printf("Target: a ratio of at least 1.0x.\n");
    return 0;
}
