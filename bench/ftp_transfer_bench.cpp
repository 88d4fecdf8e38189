// Get and put of a file over FTP and FTPS against vsftpd, Corvallo beside
// curl and lftp on the same files in the same round, each a whole process
// (start, login, transfer), over loopback and, when bench/run-ftp-bench
// --delay has started the relayed servers, over a 10 ms round trip; also the
// in-memory forms and the peak memory a get adds (for the file and a 1 GB one).
// Run through bench/run-ftp-bench, which starts the test servers.
// CORVALLO_BENCH_MB sets the file size (default 100), CORVALLO_BENCH_ROUNDS the
// rounds (default 5), CORVALLO_BENCH_LARGE_MB the large file's size (default
// 1000; 0 leaves it out); CORVALLO_BENCH_BASELINE another build of this program,
// timed beside ours as one more tool (an earlier commit's, to compare).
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

// Starts at 0 so that std::max can fold in each round's rate; a figure still at 0 at the end means
// no run gave a rate.
struct Figures {
    double best = 0; // MB/s, best of the runs
};

// A tool's whole-process times of one direction: the large file's and a
// 2-byte file's, each the median of the runs (steadier than the best on a
// shared machine). Their difference is the transfer alone, net of the start
// and the login.
struct ProcessTimes {
    // Milliseconds, and just those of runs whose file arrived whole, so after a failed run the two
    // lists can differ in length.
    std::vector<qint64> large, tiny;
    void take(bool isLarge, qint64 ms) { (isLarge ? large : tiny).push_back(ms); }
    // Takes its own copy because sorting would disturb the recorded order. An empty list gives -1,
    // which no real time can be, so callers can test for a missing figure.
    static double median(std::vector<qint64> times) {
        if (times.empty()) return -1;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        // An even count averages the two middle times: 10, 20, 40 and 50 ms give (20 + 40) / 2.0 =
        // 30.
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


// Decimal megabytes: 100,000,000 bytes in 500 ms are 100 / 0.5 = 200 MB/s. A time that rounds down
// to 0 ms gives 0 instead of a division by zero.
double mbPerSecond(qint64 bytes, qint64 ms) { return ms > 0 ? (bytes / 1e6) / (ms / 1000.0) : 0; }


// Blocks until the program has ended, so a caller's timer around it covers the whole process. What
// the program wrote to its error output is shown when it fails.
bool runTool(const QString &program, const QStringList &arguments) {
    QProcess tool;
    // The arguments go over as a list with no shell between, so a path with spaces stays one
    // argument.
    tool.start(program, arguments);
    // A tool that hangs (lftp retrying a login, say) is stopped.
    if (!tool.waitForFinished(600 * 1000)) tool.kill();
    // kill() returns before the process is gone; this wait lets it end, so that the exit status
    // read next is final. After a normal end it returns at once.
    tool.waitForFinished(-1);
    // A killed process reports a crash exit, so a tool stopped at the ten-minute limit counts as
    // failed.
    const bool done = tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!done) std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), tool.readAllStandardError().constData());
    return done;
}

bool runCurl(const QStringList &arguments) { return runTool("curl", arguments); }

// The system's load averages, as /proc/loadavg gives them.
QString loadAverage() {
    QFile f("/proc/loadavg");
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("unknown");
    // Keeps the first three space-separated fields: "0.52 0.58 0.59 1/467 12345" becomes "0.52
    // 0.58 0.59".
    return QString::fromLatin1(f.readAll()).section(' ', 0, 2);
}

// Used by the child process and by the in-process transfers alike, so both log in the same way.
// The password is not part of it: callers hand that to connect() themselves.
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
    // The flag itself is arguments[0], since main() cuts off just the program name; five more must
    // follow. 2 stands for a wrong call, 1 for a transfer that failed.
    if (arguments.size() != 6) return 2;
    // Any word but "put" means a get, and below any word but "ftps" means plain FTP; a misspelt
    // word is not reported.
    const bool put = arguments[1] == QLatin1String("put");
    const bool ftps = arguments[2] == QLatin1String("ftps");
    if (ftps) {
        // The child is a process of its own and doesn't share the default TLS configuration its
        // parent set, so it adds the test CA again. This has to happen before the client connects.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("CORVALLO_TEST_CA_CERT")));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    const ConnectionConfig config =
        benchConfig(ftps ? TransferProtocol::ftps : TransferProtocol::ftp, arguments[3].toInt());
    QFile local(arguments[4]);
    // A get truncates the target, so a shorter file can't keep the tail of an earlier one.
    if (!local.open(put ? QIODevice::ReadOnly : QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
    auto client = std::make_shared<FTPClient>();
    try {
        // runTask() waits for each step, which keeps the order connect, transfer, disconnect and
        // lets the client use the address of the local file on this stack. A TransferError from
        // any of them ends the process with 1, which runTool() in the parent sees as failure.
        runTask(client->connect(config, qEnvironmentVariable("CORVALLO_TEST_PASSWORD")));
        if (put) runTask(client->uploadFrom(&local, arguments[5]));
        else runTask(client->downloadTo(arguments[5], &local));
        runTask(client->disconnect());
    } catch (const TransferError &error) {
        std::fprintf(stderr, "%s\n", qPrintable(error.userText()));
        return 1;
    }
    // The local file closes as the function returns, so its buffered bytes are written before the
    // parent sees the process end and compares the copy.
    return 0;
}

} // namespace

// The program plays two parts. Called plainly it is the benchmark: it makes the source files, runs
// every tool as a child process, checks what arrived and prints a table. Called with --transfer it
// is one of those children, doing a single transfer.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Comes before all the setup: a child must neither rewrite the source files nor have the setup
    // counted in its time.
    if (app.arguments().value(1) == QLatin1String("--transfer")) return transferAsProcess(app.arguments().mid(1));
    const QString user = qEnvironmentVariable("CORVALLO_TEST_USER");
    const QString password = qEnvironmentVariable("CORVALLO_TEST_PASSWORD");
    const QString home = qEnvironmentVariable("CORVALLO_TEST_USER_HOME");
    const QString caCert = qEnvironmentVariable("CORVALLO_TEST_CA_CERT");
    // The integer reader gives 0 for an unset or non-numeric variable, so these, zero and negative
    // values all fall back to 100; the rounds below fall back to 5 in the same way.
    const int megabytes = qEnvironmentVariableIntValue("CORVALLO_BENCH_MB") > 0 ? qEnvironmentVariableIntValue("CORVALLO_BENCH_MB") : 100;
    const int runs = qEnvironmentVariableIntValue("CORVALLO_BENCH_ROUNDS") > 0 ? qEnvironmentVariableIntValue("CORVALLO_BENCH_ROUNDS") : 5;
    if (user.isEmpty() || home.isEmpty()) {
        std::fprintf(stderr, "Run this through bench/run-ftp-bench: the FTP test servers are not started.\n");
        return 2;
    }

    // For the FTPS transfers made inside this process. It is set before the first client connects;
    // the children load the certificate themselves.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(caCert));
    QSslConfiguration::setDefaultConfiguration(tls);

    // The source file, owned by the test user.
    const qint64 size = qint64(megabytes) * 1000 * 1000;
    // Left uninitialized because the next line fills it all. It stays in memory for the whole run,
    // as the reference for each comparison and as the data of the in-memory upload.
    QByteArray content(size, Qt::Uninitialized);
    // Fills 32-bit words. The size is a multiple of 1,000,000 and so of 4: 100 MB are exactly
    // 25,000,000 words with no bytes left over. Random data also makes a dropped or swapped block
    // show in the comparison.
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()), size / 4);
    const QString source = home + "/bench-src.bin";
    {
        // The inner scope closes the file, and so flushes it, before any server reads it.
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != size) return 1;
    }
    // A 2-byte file: its transfer times the start and the login alone.
    const QString tiny = home + "/bench-tiny.bin";
    {
        QFile f(tiny);
        if (!f.open(QIODevice::WriteOnly) || f.write("ok") != 2) return 1;
    }
    // An unknown user name gives null and leaves the owner as it is. A failed chown is reported
    // but doesn't stop the run.
    if (const passwd *pw = getpwnam(user.toUtf8().constData())) {
        for (const QString &path : {source, tiny})
            if (chown(path.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
    }

    // Holds the login files and the downloaded copies; the folder is deleted when main() returns.
    QTemporaryDir temp;
    const QString netrc = temp.filePath("netrc");
    {
        QFile f(netrc);
        f.open(QIODevice::WriteOnly);
        // The permissions are narrowed before the password is written, so the file is still empty
        // while others might open it. curl reads the login from here, which keeps the password out
        // of its arguments.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        // The machine name has to match the host in curl's URL, or curl finds no login for it.
        f.write(QStringLiteral("machine 127.0.0.1 login %1 password %2\n").arg(user, password).toUtf8());
    }
    const bool haveLftp = !QStandardPaths::findExecutable("lftp").isEmpty();

    // A large file for the memory figure of a get: sparse, made at once.
    const int largeMegabytes = qEnvironmentVariableIsSet("CORVALLO_BENCH_LARGE_MB")
                                   ? qEnvironmentVariableIntValue("CORVALLO_BENCH_LARGE_MB")
                                   : 1000;
    // An unset variable means 1000, but a set one counts even when it is 0, which is why it is
    // tested for being set. At 0 or less the large file is neither made nor fetched.
    const qint64 largeSize = qint64(largeMegabytes) * 1000 * 1000;
    const QString largeSource = home + "/bench-large.bin";
    if (largeSize > 0) {
        QFile f(largeSource);
        // resize() sets the length without writing data; the file reads back as zeros.
        if (!f.open(QIODevice::WriteOnly) || !f.resize(largeSize)) return 1;
        f.close();
        if (const passwd *pw = getpwnam(user.toUtf8().constData())) {
            if (chown(largeSource.toUtf8().constData(), pw->pw_uid, pw->pw_gid) != 0) std::perror("chown");
        }
    }

    // Holds the names of the port variables, not the ports; the port is looked up when a link's
    // turn comes.
    struct Link {
        const char *name;
        const char *plainPortVariable, *tlsPortVariable;
    };
    // Loopback must stay the first entry: the loop below recognises it by its place.
    std::vector<Link> links{{"loopback", "CORVALLO_TEST_VSFTPD_PORT", "CORVALLO_TEST_VSFTPD_TLS_PORT"}};
    // Just the plain port decides whether the delayed link is added; its TLS port is taken to be
    // set along with it.
    if (qEnvironmentVariableIsSet("CORVALLO_BENCH_DELAYED_FTP_PORT"))
        links.push_back({"10 ms round trip", "CORVALLO_BENCH_DELAYED_FTP_PORT", "CORVALLO_BENCH_DELAYED_FTPS_PORT"});

    std::printf("FTP transfer benchmark: %d MB file, vsftpd, %d rounds\n"
                "get and put stream between the network and a file (as Get, Pull and Put do). Corvallo, curl and\n"
                "lftp each run as a whole process (start, login, transfer) on the same files in the same round, the\n"
                "order turning each round; every result is checked byte for byte; each figure is the median.\n"
                "net: the file's time less a 2-byte file's (the start and the login taken out the same way for all).\n"
                "ratio: Corvallo's time over the best reference's (target <= 1.0).\n",
                megabytes, runs);
    if (links.size() > 1) std::printf("10 ms round trip: through bench/delay_relay.py, 5 ms each way, data connections too.\n");
    std::printf("\nload (1, 5, 15 min) at the start: %s\n", qPrintable(loadAverage()));

    // The local copies and the server's uploads are checked against the source.
    const auto sameAsSource = [&](const QString &path, bool large) {
        // The length is compared first, so a cut-off large file is turned down without being read
        // into memory.
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return false;
        return large ? f.size() == size && f.readAll() == content : f.readAll() == "ok";
    };

    struct Mode {
        const char *name;
        TransferProtocol proto;
    };
    // Turns to 1 at the first transfer that goes wrong and stays so. The remaining runs still go
    // on, and main() returns it at the end.
    int status = 0;
    // The rows are collected and printed together at the end, apart from the progress lines and
    // error messages.
    std::vector<QString> table;
    for (const Mode &mode : {Mode{"FTP", TransferProtocol::ftp}, Mode{"FTPS", TransferProtocol::ftps}}) {
        const QString only = qEnvironmentVariable("CORVALLO_BENCH_ONLY");
        // The value must be exactly FTP or FTPS, in capitals; any other non-empty value skips
        // both.
        if (!only.isEmpty() && only != QLatin1String(mode.name)) continue;
        for (const Link &link : links) {
            // Compares addresses, which works because the loop variable refers to the element
            // itself; with a copy this would be false for every link.
            const bool loopback = &link == &links.front();
            const QString port =
                qEnvironmentVariable(mode.proto == TransferProtocol::ftps ? link.tlsPortVariable : link.plainPortVariable);
            const ConnectionConfig config = benchConfig(mode.proto, port.toInt());
            // Corvallo's streamed transfers timed as a whole process, as curl's and lftp's are.
            const auto runOurs = [&](const char *direction, const QString &local, const QString &remote) {
                // Starts this same program again. The order of the arguments must match what
                // transferAsProcess() reads, and the child finds the login in the environment it
                // inherits.
                return runTool(QCoreApplication::applicationFilePath(),
                               {"--transfer", direction, mode.proto == TransferProtocol::ftps ? "ftps" : "ftp", port,
                                local, remote});
            };
            // -sS drops the progress meter but keeps error messages, which runTool() passes on.
            QStringList curlBase{"-sS", "--netrc-file", netrc};
            // With --ssl-reqd curl fails if the server won't use TLS, so an FTPS row can't hold
            // the time of an unencrypted transfer.
            if (mode.proto == TransferProtocol::ftps) curlBase << "--ssl-reqd" << "--cacert" << caCert;
            // curl and lftp add bare file names to this, relative to the login directory, while
            // Corvallo is given full server paths under the home directory.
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
                // Narrowed before the login is written, as with the netrc file.
                f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                f.write((lftpSettings + command + "\nbye\n").toUtf8());
                // Closed first, so that lftp finds the whole script on disk.
                f.close();
                return runTool("lftp", {"-f", script});
            };
            auto client = std::make_shared<FTPClient>();

            // A streamed get into a file: its rate and the peak memory it adds.
            const auto streamedGet = [&](const QString &from, qint64 expected, qint64 *peakKiB) -> double {
                QFile target(temp.filePath("streamed.bin"));
                if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("Can't write the streamed file.");
                // The resident size now is the baseline; the peak is then reset, so the later
                // high-water mark belongs to this get. From 150,000 KiB with a peak of 158,000
                // KiB, the get added 8,000. Connecting comes after the baseline, so its buffers
                // count too.
                const qint64 before = statusKiB("VmRSS:");
                resetPeak();
                QElapsedTimer t;
                t.start();
                runTask(client->connect(config, password));
                const qint64 got = runTask(client->downloadTo(from, &target));
                runTask(client->disconnect());
                const qint64 ms = t.elapsed();
                // Closing flushes the file, so the size checked next is what really landed. The
                // time was read before this.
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
                // Also the label in the table, and what isReference() compares, so renaming curl
                // or lftp here would take it out of the ratios.
                const char *file; // the name in the files it transfers
                // The functions capture the surrounding variables by reference, so the tools must
                // not outlive this pass of the loop.
                std::function<bool(bool put, bool large)> run;
                ProcessTimes get, put;
            };
            // A tool's large and 2-byte downloads share this one name, so each has to be removed
            // before the next run.
            const auto localCopy = [&](const char *tool) { return temp.filePath(QStringLiteral("%1-download.bin").arg(tool)); };
            const auto remoteName = [](bool large) { return large ? QStringLiteral("bench-src.bin") : QStringLiteral("bench-tiny.bin"); };
            const auto uploadName = [](const char *tool, bool large) {
                // For curl this gives bench-up-curl.bin and bench-up-curl-tiny.bin. The cleanup at
                // the end of main() spells out the same pattern.
                return QStringLiteral("bench-up-%1%2.bin").arg(tool, large ? "" : "-tiny");
            };
            // The order matters: Corvallo is at index 0, which the search for the best reference
            // skips, and lftp is last, so that pop_back() can take it out.
            std::vector<Tool> tools{
                {"Corvallo",
                 [&](bool put, bool large) {
                     return put ? runOurs("put", large ? source : tiny, home + "/" + uploadName("Corvallo", large))
                                : runOurs("get", localCopy("Corvallo"), home + "/" + remoteName(large));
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
            // Has to run before the baseline is added, or it would remove that instead of lftp.
            if (!haveLftp) tools.pop_back(); // its rows stay out
        // Another build of this program (an earlier commit's, say), timed as one more tool.
        const QString baseline = qEnvironmentVariable("CORVALLO_BENCH_BASELINE");
        if (!baseline.isEmpty()) {
            // The other build is called with the same --transfer arguments, so it must understand
            // them in this order.
            tools.push_back({"baseline",
                             [&](bool put, bool large) {
                                 const QStringList common{"--transfer", put ? "put" : "get",
                                                          mode.proto == TransferProtocol::ftps ? "ftps" : "ftp", port};
                                 return runTool(baseline, common + (put ? QStringList{large ? source : tiny,
                                                                                      home + "/" + uploadName("baseline", large)}
                                                                        : QStringList{localCopy("baseline"),
                                                                                      home + "/" + remoteName(large)}));
                             },
                             {},
                             {}});
        }
        // The references: curl and lftp.
        const auto isReference = [](const Tool &tool) {
            // qstrcmp compares the text, not the pointers. Corvallo and the baseline are measured
            // against the references and so don't count as one.
            return qstrcmp(tool.file, "curl") == 0 || qstrcmp(tool.file, "lftp") == 0;
        };
            for (int i = 0; i < runs; ++i) {
                // In this process for the memory figure; the rates are the whole processes'.
                if (loopback) streamedGet(source, size, &getPeakKiB);
                for (const bool put : {false, true}) {
                    // With three tools, round 0 runs them as 0, 1, 2 and round 1 as 1, 2, 0, by
                    // the remainder of k + i.
                    for (std::size_t k = 0; k < tools.size(); ++k) {
                        // Each round starts with another tool, so none always runs first.
                        Tool &tool = tools[(k + i) % tools.size()];
                        // A tool's large and 2-byte runs follow each other directly, so the two
                        // times that are later subtracted were taken under much the same load.
                        for (const bool large : {true, false}) {
                            // The disk writes of the run before are flushed first, so none slows the next.
                            ::sync();
                            // Started after the flush, so waiting for the disk isn't charged to
                            // the tool.
                            QElapsedTimer t;
                            t.start();
                            const bool done = tool.run(put, large);
                            // Read before the comparison below, which takes time of its own.
                            const qint64 ms = t.elapsed();
                            // An upload is checked straight on the disk, not fetched back: the
                            // servers run on this machine and write into the test user's home.
                            const QString landed = put ? home + "/" + uploadName(tool.file, large) : localCopy(tool.file);
                            if (done && sameAsSource(landed, large)) {
                                (put ? tool.put : tool.get).take(large, ms);
                            } else {
                                std::fprintf(stderr, "%s: %s's %s of the %s file did not arrive whole.\n", link.name,
                                             tool.file, put ? "put" : "get", large ? "large" : "2-byte");
                                status = 1;
                            }
                            // Without this, the file of an earlier round could pass the check for
                            // a run that wrote nothing.
                            QFile::remove(landed);
                        }
                    }
                }
                // The memory and in-memory figures are taken over loopback alone; a delayed link
                // ends its round here.
                if (!loopback) continue;
                QElapsedTimer t;

                // The in-memory forms.
                const qint64 before = statusKiB("VmRSS:");
                resetPeak();
                t.restart();
                runTask(client->connect(config, password));
                QByteArray bytes = runTask(client->download(source));
                runTask(client->disconnect());
                oursDown.best = std::max(oursDown.best, mbPerSecond(size, t.elapsed()));
                // Taken before the comparison with the source, so the peak is that of the download
                // itself.
                downPeakKiB = std::max({downPeakKiB, statusKiB("VmHWM:") - before, qint64(0)});
                if (bytes != content) {
                    std::fprintf(stderr, "the in-memory download differs from the file\n");
                    status = 1;
                }
                // Frees the downloaded copy before the upload is timed, so the process doesn't
                // hold the file twice meanwhile.
                bytes = QByteArray();

                t.restart();
                runTask(client->connect(config, password));
                // Each round overwrites the same server file; its size is checked once, after the
                // last round.
                runTask(client->upload(content, home + "/bench-up-memory.bin"));
                runTask(client->disconnect());
                oursUp.best = std::max(oursUp.best, mbPerSecond(size, t.elapsed()));
            }
            std::printf("%s %s: done, load %s\n", mode.name, link.name, qPrintable(loadAverage()));
            for (const bool put : {false, true}) {
                const auto times = [put](const Tool &tool) -> const ProcessTimes & { return put ? tool.put : tool.get; };
                // The best net and gross times are sought separately and may come from different
                // tools. With curl at 400 net and 450 gross, and lftp at 380 and 600, they are 380
                // and 450. 0 means none found yet.
                double bestNet = 0, bestGross = 0;
                for (std::size_t k = 1; k < tools.size(); ++k) {
                    if (!isReference(tools[k])) continue; // not the baseline
                    const ProcessTimes &p = times(tools[k]);
                    const double net = ProcessTimes::median(p.large) - ProcessTimes::median(p.tiny);
                    const double gross = ProcessTimes::median(p.large);
                    if (net > 0 && (bestNet <= 0 || net < bestNet)) bestNet = net;
                    if (gross > 0 && (bestGross <= 0 || gross < bestGross)) bestGross = gross;
                }
                for (const Tool &tool : tools) {
                    const ProcessTimes &p = times(tool);
                    const double tinyMs = ProcessTimes::median(p.tiny), fullMs = ProcessTimes::median(p.large);
                    // On a small file noise can make the difference zero or negative; the floor of
                    // 1 ms keeps the divisions below meaningful.
                    const double netMs = std::max(fullMs - tinyMs, 1.0);
                    QString ratios;
                    // Left blank for the references themselves and when no reference has a usable
                    // time. A net time of 420 ms against a best of 400 gives 1.05x, so above 1 is
                    // slower.
                    if (!isReference(tool) && bestNet > 0 && bestGross > 0)
                        ratios = QStringLiteral("%1x %2x").arg(netMs / bestNet, 0, 'f', 2).arg(fullMs / bestGross, 0, 'f', 2);
                    // The times are shown in seconds, and the rate comes from the net time: 100 MB
                    // in 500 ms net is 200 MB/s.
                    table.push_back(QString::asprintf("%-17s %-5s %-4s %-9s %7.3f %8.3f %7.3f %7.0f  %s", link.name,
                                                      mode.name, put ? "put" : "get", tool.file, tinyMs / 1000,
                                                      fullMs / 1000, netMs / 1000, size / 1e6 / (netMs / 1000),
                                                      qPrintable(ratios)));
                }
            }
            if (!loopback) continue;
            table.push_back(QString::asprintf("%-17s %-5s in-memory download %.0f MB/s, upload %.0f MB/s (connect + transfer in "
                                              "this process, best of the rounds)",
                                              link.name, mode.name, oursDown.best, oursUp.best));
            // The peaks are in KiB and shown as decimal megabytes: 8,000 KiB * 1024 / 1e6 prints
            // as 8.2 MB.
            table.push_back(QString::asprintf("%-17s %-5s peak memory added: %.1f MB by a streamed get of %d MB, %.1f MB by an "
                                              "in-memory one",
                                              link.name, mode.name, getPeakKiB * 1024 / 1e6, megabytes,
                                              downPeakKiB * 1024 / 1e6));
            // A file that isn't there has size 0, so an upload that left nothing behind fails here
            // as well.
            if (QFile(home + "/bench-up-memory.bin").size() != size) status = 1;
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
                    // Removed in each turn, so the temporary folder doesn't hold this large copy
                    // during the next streamed get.
                    QFile::remove(temp.filePath("curl-large.bin"));
                }
                table.push_back(QString::asprintf(
                    "%-17s %-5s streamed get of %d MB: %.0f MB/s (curl %.0f MB/s; best of 2), peak memory added %.1f MB",
                    link.name, mode.name, largeMegabytes, rate, curlLarge.best, largePeakKiB * 1024 / 1e6));
            }
        }
    }
    // The column widths repeat those of the tool rows above; change both together.
    std::printf("\n%-17s %-5s %-4s %-9s %7s %8s %7s %7s  %s\n", "link", "proto", "work", "tool", "2 B s", "full s",
                "net s", "MB/s", "ratio net, gross");
    for (const QString &line : table) std::printf("%s\n", qPrintable(line));
    std::printf("load (1, 5, 15 min) at the end: %s\n", qPrintable(loadAverage()));
    QFile::remove(largeSource);
    QFile::remove(home + "/bench-up-memory.bin");
    QFile::remove(source);
    QFile::remove(tiny);
    // Removing a file that doesn't exist merely returns false, so tools that didn't run do no harm
    // here. A new tool's name has to be added to this list.
    for (const char *tool : {"Corvallo", "curl", "lftp", "baseline"}) {
        QFile::remove(home + QStringLiteral("/bench-up-%1.bin").arg(tool));
        QFile::remove(home + QStringLiteral("/bench-up-%1-tiny.bin").arg(tool));
    }
    // The table is printed even when a transfer failed; the exit code is what tells a calling
    // script.
    return status;
}
