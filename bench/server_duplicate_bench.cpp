// Duplicating a large file on vsftpd through the tree's server duplicate
// (a download and an upload of the whole file in memory), beside curl
// downloading and uploading the same file in the same run; prints the times,
// the ratio and the peak resident memory of this process during the duplicate.
// Run through bench/run-server-duplicate-bench, which starts the test servers.
// CORVALLO_BENCH_MB sets the file size (default 200).
#include "bench_process.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/item_duplicate.h"
#include "support/async_helpers.h"
#include "transfer/connection_config.h"
#include "transfer/ftp_client.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>

namespace {

// Reads through the device rather than loading the file, so hashing a large file does not need its
// size in memory. A file that can't be opened gives an empty result, which can't match a real
// hash.
QByteArray fileHash(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result();
}

bool curl(const QStringList &arguments) {
    QProcess process;
    process.start("curl", arguments);
    // -1 waits without a limit; the default of 30 seconds could cut off a large transfer.
    process.waitForFinished(-1);
    if (process.exitCode() != 0) std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Hands a path made by this process to the FTP login's account, so that account owns it. An
// unknown user changes nothing, and a failed chown is printed but does not stop the run.
void giveToUser(const QString &path, const QString &user) {
    if (const passwd *pw = getpwnam(user.toLocal8Bit().constData())) {
        if (chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
    }
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    if (!scratch.isValid()) return 1;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);

    const QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
    const QString password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
    const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    const QString port = qEnvironmentVariable("CORVALLO_TEST_VSFTPD_PORT");
    if (user.isEmpty() || home.isEmpty() || port.isEmpty()) {
        std::fprintf(stderr, "Run this through bench/run-server-duplicate-bench: vsftpd is not started.\n");
        return 2;
    }
    // Unset, zero, negative and non-numeric values all fall back to 200.
    const int megabytes = qEnvironmentVariableIntValue("CORVALLO_BENCH_MB") > 0 ? qEnvironmentVariableIntValue("CORVALLO_BENCH_MB") : 200;
    // Decimal megabytes: 200 gives 200,000,000 bytes. The cast comes before the multiplication
    // because 3000 MB would already overflow a 32-bit int.
    const qint64 size = qint64(megabytes) * 1000 * 1000;
    const int runs = 3;

    // The file on the server, written in pieces so this process never holds it before the duplicate.
    const QString folder = home + "/bench-duplicate";
    QDir().mkpath(folder);
    giveToUser(folder, user);
    const QString source = folder + "/site.bin";
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // A fixed seed gives the same file content in every run of the program.
        QRandomGenerator random(21);
        QByteArray piece(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += piece.size()) {
            random.fillRange(reinterpret_cast<quint32 *>(piece.data()), piece.size() / 4);
            // The last piece is cut to fit: 200,000,000 bytes are 190 full pieces of 1,048,576 and
            // one of 770,560.
            const qint64 n = std::min<qint64>(piece.size(), size - written);
            if (f.write(piece.constData(), n) != n) return 1;
        }
    }
    giveToUser(source, user);
    // Taken after the block above has closed the file, so all of it is on disk; every duplicate is
    // compared with this hash.
    const QByteArray sourceHash = fileHash(source);

    const QString netrc = scratch.filePath("netrc");
    {
        QFile f(netrc);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        // Permissions are narrowed before the password is written, so it is never in a file that
        // others can read.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(user, password).toUtf8());
    }
    // The netrc file keeps the password out of curl's command line, which other processes could
    // list.
    const QStringList curlBase{"-sS", "--netrc-file", netrc};
    // curl's paths start at the login folder, the user's home.
    const QString url = QStringLiteral("ftp://127.0.0.1:%1/bench-duplicate/").arg(port);
    const QString downloaded = scratch.filePath("curl-download.bin");

    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = "vsftpd";
    config.host = "127.0.0.1";
    config.port = port.toInt();
    config.username = user;
    config.remotePath = folder;
    config.proto = TransferProtocol::ftp;
    config.passive = true;

    AppState state;
    const QString project = scratch.filePath("project");
    QDir().mkpath(project);
    state.setLocalFolder(QUrl::fromLocalFile(project));
    auto client = std::make_shared<FTPClient>();
    // This login comes before any timing, while each curl process logs in within its measured
    // time.
    runTask(client->connect(config, password));
    state.session().setActiveConnection(config);
    state.session().setClient(client);
    state.session().setConnectionState(ConnectionState::connected());
    RemoteFile item;
    item.name = "site.bin";
    // A full path on the server, unlike the curl URL, which is relative to the login folder.
    item.path = source;

    double bestOurs = 0, bestDown = 0, bestUp = 0; // ms, fastest run
    qint64 peakKiB = 0, addedKiB = 0;
    int status = 0;
    // Zero stands for no run yet, so the first time is taken as it is: 900, 850 and 870 ms leave
    // 850.
    const auto fastest = [](double &best, double ms) { best = best == 0 ? ms : std::min(best, ms); };
    for (int run = 0; run < runs; ++run) {
        // The resident size is read before the duplicate, so the growth can be told apart from
        // what the process already held.
        const qint64 before = statusKiB("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        runTask(duplicateItem(state, item, false));
        fastest(bestOurs, double(t.nsecsElapsed()) / 1e6);
        // Read before the copy is hashed and curl is started, so neither adds to the duplicate's
        // peak.
        const qint64 peak = statusKiB("VmHWM:");
        peakKiB = std::max(peakKiB, peak);
        addedKiB = std::max(addedKiB, peak - before);
        // The name the duplicate is expected to get. A copy under another name would hash as empty
        // and count as a failure.
        const QString copy = folder + "/site copy.bin";
        if (state.status().errorMessage() || fileHash(copy) != sourceHash) {
            std::fprintf(stderr, "the duplicate failed: %s\n", qPrintable(state.status().errorMessage().value_or("the copy differs")));
            status = 1;
            break;
        }
        // Removed so that the next run starts with the name free again and not with a second copy
        // beside it.
        QFile::remove(copy);

        t.restart();
        if (!curl(curlBase + QStringList{"-o", downloaded, url + "site.bin"})) status = 1;
        fastest(bestDown, double(t.nsecsElapsed()) / 1e6);
        t.restart();
        // Sends back the file the download just wrote, so the download has to come first and the
        // local file is removed only afterwards.
        if (!curl(curlBase + QStringList{"-T", downloaded, url + "curl-upload.bin"})) status = 1;
        fastest(bestUp, double(t.nsecsElapsed()) / 1e6);
        QFile::remove(downloaded);
        QFile::remove(folder + "/curl-upload.bin");
    }
    // Also reached after a failed duplicate, since the break leaves only the loop; the folder
    // removal then clears the copy left behind.
    runTask(client->disconnect());
    QDir(folder).removeRecursively();

    // The two minima may come from different runs. Ours at 1200 ms against 500 + 700 prints a
    // ratio of 1.00; if the first duplicate fails, curl never ran and the ratio prints as 0.
    const double curlBoth = bestDown + bestUp;
    std::printf("Server duplicate of a %d MB file on vsftpd (127.0.0.1, plain FTP), fastest of %d runs\n", megabytes, runs);
    std::printf("Corvallo duplicate       %10.1f ms\n", bestOurs);
    std::printf("curl download            %10.1f ms\n", bestDown);
    std::printf("curl upload              %10.1f ms\n", bestUp);
    std::printf("curl download + upload   %10.1f ms\n", curlBoth);
    std::printf("ratio                    %10.2f\n", curlBoth > 0 ? bestOurs / curlBoth : 0);
    // KiB are turned into decimal megabytes to match the file size: 204,800 KiB print as 209.7 MB.
    std::printf("peak resident memory     %10.1f MB (%.1f MB above the resident size before the duplicate)\n",
                peakKiB * 1024 / 1e6, addedKiB * 1024 / 1e6);
    return status;
}
