// A window's put of 1,000 files of 4 KiB and its sync walk over a mirrored
// tree of 64 folders and 2,000 files, against vsftpd on 127.0.0.1, side by
// side with lftp doing the same work over one connection (mirror -R
// --parallel=1, and find of the same folders); and a PHP preview staging of
// 1,000 files of 4 KiB in 50 folders (mirror -R --parallel=1), its unchanged
// second sync, and its teardown (rm -r); and a put of 2,000 files of 2 KB
// over FTPS against vsftpd with TLS (mirror -R --parallel=1). Both sides'
// times include the login.
// Run through bench/run-publishing-bench, which starts both vsftpds.
#include "bench_environment.h"
#include "preview/php_preview_staging.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/ftp_client.h"
#include "transfer/transfer_registry.h"
#include "workspace/window_status.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

// The test server as the environment describes it. main fills the fields by position, so their
// order matters there. `home` is a folder on this machine: the bench prepares and checks the
// server's files directly on disk. A tlsPort of 0 leaves the FTPS part out.
struct Server {
    QString user;
    QString password;
    QString home;
    quint16 port = 0;
    // vsftpd with TLS required, and the CA that signed its certificate.
    quint16 tlsPort = 0;
    QString caCert;
};


// Creates missing parent folders and ends the process on a short write, since the later checks
// rely on exact file counts.
void writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "Can't write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// fillRange counts 32-bit words, so `size` must be a multiple of 4 for every byte to be filled:
// 4096 bytes are 1024 words and 2000 bytes are 500.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Files on the server's disk belong to the server's user, as uploaded ones do.
void chownTree(const QString &path, const QString &user) {
    const passwd *pw = ::getpwnam(user.toLocal8Bit().constData());
    // An unknown user leaves the tree as it is, without a message.
    if (!pw) return;
    QStringList paths{path};
    // The list is also the queue: a folder's entries are appended while the loop runs, so the tree
    // is walked level by level. It goes by index because appending can move the list's storage and
    // invalidate iterators.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (::chown(QFile::encodeName(paths[i]).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            std::fprintf(stderr, "Can't hand %s to %s\n", qPrintable(paths[i]), qPrintable(user));
            std::exit(1);
        }
        const QFileInfo info(paths[i]);
        // Links to folders aren't entered, which keeps the walk inside the tree.
        if (info.isDir() && !info.isSymLink())
            for (const QString &name : QDir(paths[i]).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                paths << paths[i] + '/' + name;
    }
}

// Copies recursively and leaves hidden entries out. QFile::copy doesn't overwrite an existing
// file, so main clears the target first.
void copyTree(const QString &from, const QString &to) {
    QDir().mkpath(to);
    for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry.isDir())
            copyTree(entry.filePath(), to + '/' + entry.fileName());
        else
            QFile::copy(entry.filePath(), to + '/' + entry.fileName());
    }
}

// Counts the files at every depth but not the folders; a folder that doesn't exist gives 0. main
// uses it to check on disk what each side really transferred.
int countFiles(const QString &folder) {
    int n = 0;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
        n += entry.isDir() ? countFiles(entry.filePath()) : 1;
    return n;
}

// Each call gets a new id, and the protocol picks which of the two ports is used. The password
// isn't part of the configuration; it goes to connect() separately.
ConnectionConfig configFor(const Server &server, const QString &remotePath,
                           TransferProtocol proto = TransferProtocol::ftp) {
    ConnectionConfig c;
    c.id = QUuid::createUuid();
    c.name = QStringLiteral("bench");
    c.host = QStringLiteral("127.0.0.1");
    c.port = proto == TransferProtocol::ftps ? server.tlsPort : server.port;
    c.username = server.user;
    c.remotePath = remotePath;
    c.proto = proto;
    return c;
}

// Logs in and attaches the session to a window with the project folder.
void connectWindow(AppState &window, const Server &server, const QString &project, const QString &remote,
                   TransferProtocol proto = TransferProtocol::ftp) {
    auto client = std::make_shared<FTPClient>();
    const ConnectionConfig config = configFor(server, remote, proto);
    // Logs in before the session gets the client. Callers start their timers before connectWindow,
    // so the login is part of their samples, as it is of lftp's.
    runTask(client->connect(config, server.password));
    window.setLocalFolder(QUrl::fromLocalFile(project));
    // The session is filled in by hand with the configuration, the client that is already logged
    // in and the connected state, so the publisher and the badges work over this one connection.
    window.session().setActiveConnection(config);
    window.session().setClient(client);
    window.session().setConnectionState(ConnectionState::connected());
}

// Runs lftp with a script in a private file (the password stays off the command line).
qint64 runLftp(const Server &server, const QString &commands, const QTemporaryDir &scratch, bool tls = false) {
    // Each call reuses the same path, and Truncate drops the previous script.
    const QString scriptPath = scratch.filePath(QStringLiteral("lftp-script"));
    QFile script(scriptPath);
    script.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Access is narrowed to the owner before the password is written.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // With TLS, both the login and the file data must be encrypted, and the certificate is checked
    // against the test CA. Without it, lftp is kept from trying TLS, so both sides speak plain
    // FTP.
    const QString security =
        tls ? QStringLiteral("set ftp:ssl-force true\nset ftp:ssl-protect-data true\nset ssl:ca-file %1\n")
                  .arg(server.caCert)
            : QStringLiteral("set ftp:ssl-allow no\n");
    // cmd:fail-exit makes lftp stop at the first failing command with an error code, which the
    // check below depends on. xfer:clobber allows existing files to be overwritten.
    script.write((security + QStringLiteral("set net:max-retries 1\nset cmd:fail-exit yes\n"
                                            "set ftp:passive-mode on\nset xfer:clobber on\n"
                                            "open -u %1,%2 -p %3 127.0.0.1\n%4\nquit\n")
                                 .arg(server.user, server.password)
                                 .arg(tls ? server.tlsPort : server.port)
                                 .arg(commands))
                     .toUtf8());
    // Closing flushes the script before lftp reads it.
    script.close();
    QProcess lftp;
    // Drops the listing that find prints; standard error stays readable for the failure message.
    lftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    // Covers starting the process, the login, the commands and the exit.
    timer.start();
    lftp.start(QStringLiteral("lftp"), {QStringLiteral("-f"), scriptPath});
    lftp.waitForFinished(-1);
    // Taken right after the process ends, before its result is looked at.
    const qint64 elapsed = timer.elapsed();
    if (lftp.exitCode() != 0) {
        std::fprintf(stderr, "lftp failed: %s\n", lftp.readAllStandardError().constData());
        std::exit(1);
    }
    return elapsed;
}

// Needs at least one value. With two rounds it gives the slower one, index 1 of the sorted pair.
double median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return double(values[values.size() / 2]);
}

// A ratio under 1 means lftp took longer: 300 ms against 400 ms prints 0.75. A median of 0 ms for
// lftp prints 0.00 instead of dividing by zero.
void report(const char *what, const std::vector<qint64> &ours, const std::vector<qint64> &theirs) {
    const double a = median(ours);
    const double b = median(theirs);
    std::printf("%-52s corvallo %7.0f ms   lftp %7.0f ms   ratio %.2f\n", what, a, b, b > 0 ? a / b : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    QTemporaryDir scratch;
    prepareBenchEnvironment(scratch.path());
    QApplication app(argc, argv);
    // At least one round, also when the argument isn't a number; the medians need a sample.
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;

    // The values follow the order of Server's fields. A missing or unreadable port becomes 0.
    Server server{qEnvironmentVariable("CORVALLO_TEST_USER"), qEnvironmentVariable("CORVALLO_TEST_PASSWORD"),
                  qEnvironmentVariable("CORVALLO_TEST_USER_HOME"),
                  quint16(qEnvironmentVariable("CORVALLO_TEST_VSFTPD_PORT").toUInt()),
                  quint16(qEnvironmentVariable("CORVALLO_TEST_VSFTPD_TLS_PORT").toUInt()),
                  qEnvironmentVariable("CORVALLO_TEST_CA_CERT")};
    // Only the user and the plain port are checked here; without a TLS port the other measurements
    // still run.
    if (server.user.isEmpty() || server.port == 0) {
        std::fprintf(stderr, "Run through bench/run-publishing-bench: no test server.\n");
        return 1;
    }
    // 1,000 files of 4 KiB in ten folders.
    const QString putSite = scratch.filePath(QStringLiteral("put-site"));
    // The remainder picks the folder, 100 files in each: page-237 goes to f7.
    for (int i = 0; i < 1000; ++i)
        writeBytes(QStringLiteral("%1/f%2/page-%3.html").arg(putSite).arg(i % 10).arg(i), randomBytes(4096));

    // 64 folders (the root, 7 folders, 8 subfolders in each) and 2,000 files, mirrored on the server.
    const QString walkSite = scratch.filePath(QStringLiteral("walk-site"));
    // The list ends up with 1 + 7 + 7 * 8 = 64 folders.
    QStringList folders{walkSite};
    for (int d = 0; d < 7; ++d) {
        folders << QStringLiteral("%1/d%2").arg(walkSite).arg(d);
        for (int s = 0; s < 8; ++s) folders << QStringLiteral("%1/d%2/s%3").arg(walkSite).arg(d).arg(s);
    }
    // Files are dealt out in turn. 2000 is 31 * 64 + 16, so the first 16 folders get 32 files and
    // the others 31, and no folder is empty.
    for (int i = 0; i < 2000; ++i)
        writeBytes(QStringLiteral("%1/file-%2.css").arg(folders[i % folders.size()]).arg(i), randomBytes(4096));
    const QString walkMirror = server.home + QStringLiteral("/walk-mirror");
    // Clears what an interrupted run may have left; stale files would be kept by copyTree and
    // would add to the walk.
    QDir(walkMirror).removeRecursively();
    copyTree(walkSite, walkMirror);
    chownTree(walkMirror, server.user);

    // 1,000 files of 4 KiB in 50 folders, and the page.
    const QString phpSite = scratch.filePath(QStringLiteral("php-site"));
    // 20 files in each folder; with index.php the site has 1,001 files, the number checked after
    // staging.
    for (int i = 0; i < 1000; ++i)
        writeBytes(QStringLiteral("%1/f%2/part-%3.php").arg(phpSite).arg(i % 50).arg(i), randomBytes(4096));
    writeBytes(phpSite + QStringLiteral("/index.php"), "<?php echo 1;");

    // 2,000 files of 2 KB in 20 folders, put over FTPS; the test CA is trusted in this process only.
    const QString tlsSite = scratch.filePath(QStringLiteral("tls-site"));
    if (server.tlsPort != 0) {
        for (int i = 0; i < 2000; ++i)
            writeBytes(QStringLiteral("%1/f%2/page-%3.html").arg(tlsSite).arg(i % 20).arg(i), randomBytes(2000));
        // Sockets take the default configuration when they are created, so the CA is added before
        // the first FTPS login.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(server.caCert));
        QSslConfiguration::setDefaultConfiguration(tls);
    }

    std::vector<qint64> putOurs, putLftp, walkOurs, walkLftp, stageOurs, stageLftp, restageOurs, tearOurs, tearLftp,
        tlsOurs, tlsLftp;
    for (int round = 0; round < rounds; ++round) {
        const QString oursRemote = server.home + QStringLiteral("/put-ours-%1").arg(round);
        const QString lftpRemote = server.home + QStringLiteral("/put-lftp-%1").arg(round);
        // Both sides start every round with an empty folder of their own. This process creates the
        // folders, so they are handed to the server's user, who has to write in them.
        for (const QString &remote : {oursRemote, lftpRemote}) {
            QDir(remote).removeRecursively();
            QDir().mkpath(remote);
            chownTree(remote, server.user);
        }
        {
            // Each measurement gets its own window, so no session or status carries over from the
            // one before.
            AppState window;
            QElapsedTimer timer;
            timer.start();
            connectWindow(window, server, putSite, oursRemote);
            runTask(window.publisher().putProject());
            putOurs.push_back(timer.elapsed());
            // The put counts only if the window reports it and the files are on disk. The message
            // is compared word for word, so a change to the publisher's wording has to be made
            // here too.
            if (window.status().statusMessage() != QStringLiteral("Put put-site (1000 files) to the server") ||
                countFiles(oursRemote) != 1000) {
                std::fprintf(stderr, "The put failed: %s\n", qPrintable(window.status().errorMessage().value_or("")));
                return 1;
            }
            // Logging out comes after the sample and isn't counted.
            runTask(window.session().client()->disconnect());
        }
        // Goes to lftp's own folder, so it uploads every file instead of finding those of the put
        // above.
        putLftp.push_back(runLftp(server, QStringLiteral("mirror -R --parallel=1 %1 %2").arg(putSite, lftpRemote), scratch));
        if (countFiles(lftpRemote) != 1000) {
            std::fprintf(stderr, "lftp's mirror left %d files\n", countFiles(lftpRemote));
            return 1;
        }

        {
            AppState window;
            QElapsedTimer timer;
            timer.start();
            connectWindow(window, server, walkSite, walkMirror);
            runTask(window.badges().computeSyncStates(true));
            walkOurs.push_back(timer.elapsed());
            const SyncStateMap states = window.badges().syncStates();
            const bool allInSync = std::all_of(states.cbegin(), states.cend(),
                                               [](TRVSyncState s) { return s == TRVSyncState::inSync; });
            // The mirror is a copy of the site, so each of the 2,000 files should have a badge
            // that says in sync. The count is needed as well: all_of is also true for an empty
            // map.
            if (states.size() != 2000 || !allInSync) {
                std::fprintf(stderr, "The walk gave %lld badges\n", static_cast<long long>(states.size()));
                return 1;
            }
            runTask(window.session().client()->disconnect());
        }
        // Only lists the folders, so the one mirror serves all rounds.
        walkLftp.push_back(runLftp(server, QStringLiteral("find %1").arg(walkMirror), scratch));

        {
            AppState window;
            TRVPHPPreviewStaging &staging = window.phpStaging();
            TRVPHPStagingInputs inputs;
            inputs.projectRoot = QUrl::fromLocalFile(phpSite);
            inputs.documentPath = QStringLiteral("index.php");
            // Differs from the index.php on disk, which has echo 1, as the text of an unsaved edit
            // would.
            inputs.editedFileText = QStringLiteral("<?php echo 2;");
            inputs.docRoot = oursRemote;
            inputs.baseURL = QUrl(QStringLiteral("http://127.0.0.1/"));
            QElapsedTimer timer;
            timer.start();
            connectWindow(window, server, phpSite, oursRemote);
            runTask(staging.sync(inputs, window.session().client()));
            stageOurs.push_back(timer.elapsed());
            // 1,000 parts and index.php. Only the staging folder is counted, because oursRemote
            // still holds the files of the put.
            if (!staging.stagingFolderPath() || countFiles(*staging.stagingFolderPath()) != 1001) {
                std::fprintf(stderr, "The staging failed: %s\n", qPrintable(staging.statusMessage().value_or("")));
                return 1;
            }
            // The second sync has the same inputs and reuses the open connection, so its time
            // holds no login. That is why it gets no lftp figure beside it.
            timer.restart();
            runTask(staging.sync(inputs, window.session().client()));
            restageOurs.push_back(timer.elapsed());
            // Copied before the teardown, so the check afterwards doesn't depend on what the
            // staging still remembers.
            const QString folder = *staging.stagingFolderPath();
            runTask(window.session().client()->disconnect());

            // A new client logs in within the timed part because lftp's rm -r below also pays for
            // a login. The logout of the old connection is already over.
            timer.restart();
            auto client = std::make_shared<FTPClient>();
            runTask(client->connect(configFor(server, oursRemote), server.password));
            runTask(staging.teardown(client));
            tearOurs.push_back(timer.elapsed());
            // Looks at the server's disk rather than trusting the teardown's own result.
            if (QFileInfo::exists(folder)) {
                std::fprintf(stderr, "The teardown left %s\n", qPrintable(folder));
                return 1;
            }
            runTask(client->disconnect());
        }
        // A subfolder of its own keeps the staged files apart from those of the put, and lets rm
        // -r remove just them.
        const QString lftpStage = lftpRemote + QStringLiteral("/php");
        stageLftp.push_back(runLftp(server, QStringLiteral("mirror -R --parallel=1 %1 %2").arg(phpSite, lftpStage), scratch));
        // Has to follow the mirror above, which creates the folder it removes.
        tearLftp.push_back(runLftp(server, QStringLiteral("rm -r %1").arg(lftpStage), scratch));
        if (QFileInfo::exists(lftpStage)) {
            std::fprintf(stderr, "lftp's rm -r left %s\n", qPrintable(lftpStage));
            return 1;
        }

        if (server.tlsPort != 0) {
            // Neither tls folder is made beforehand, so creating it is part of the work on both
            // sides.
            const QString oursTls = oursRemote + QStringLiteral("/tls");
            const QString lftpTls = lftpRemote + QStringLiteral("/tls");
            AppState window;
            QElapsedTimer timer;
            timer.start();
            // Passing ftps makes configFor choose the TLS port.
            connectWindow(window, server, tlsSite, oursTls, TransferProtocol::ftps);
            runTask(window.publisher().putProject());
            tlsOurs.push_back(timer.elapsed());
            if (window.status().statusMessage() != QStringLiteral("Put tls-site (2000 files) to the server") ||
                countFiles(oursTls) != 2000) {
                std::fprintf(stderr, "The FTPS put failed: %s\n",
                             qPrintable(window.status().errorMessage().value_or("")));
                return 1;
            }
            runTask(window.session().client()->disconnect());
            tlsLftp.push_back(
                runLftp(server, QStringLiteral("mirror -R --parallel=1 %1 %2").arg(tlsSite, lftpTls), scratch, true));
            if (countFiles(lftpTls) != 2000) {
                std::fprintf(stderr, "lftp's FTPS mirror left %d files\n", countFiles(lftpTls));
                return 1;
            }
        }
        // The registry is shared by the whole process and outlives the windows, so finished
        // transfers would otherwise pile up from round to round.
        TRVTransferRegistry::shared().clearFinished();
        // Frees the disk between rounds. The early returns above skip this, so a failed round
        // leaves its files behind to be looked at.
        for (const QString &remote : {oursRemote, lftpRemote}) QDir(remote).removeRecursively();
    }
    QDir(walkMirror).removeRecursively();

    std::printf("vsftpd on 127.0.0.1, one connection each, login included, median of %d rounds\n", rounds);
    report("put of 1,000 files of 4 KiB (mirror -R)", putOurs, putLftp);
    report("sync walk, 64 folders, 2,000 files (find)", walkOurs, walkLftp);
    report("PHP staging, 1,000 files in 50 folders (mirror -R)", stageOurs, stageLftp);
    std::printf("%-52s corvallo %7.0f ms   (about the project walk)\n", "PHP staging, unchanged second sync (no login)",
                median(restageOurs));
    report("PHP staging teardown (rm -r)", tearOurs, tearLftp);
    // Without a TLS port the FTPS vectors are empty and median would read out of range, so the
    // same condition guards the report.
    if (server.tlsPort != 0) report("FTPS put of 2,000 files of 2 KB (mirror -R)", tlsOurs, tlsLftp);
    else std::printf("FTPS put of 2,000 files of 2 KB: left out, no vsftpd with TLS.\n");
    return 0;
}
