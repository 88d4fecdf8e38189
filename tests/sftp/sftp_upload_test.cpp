// SFTP uploads with several writes in flight, against OpenSSH: a second sshd
// started here runs the server's sftp-server through a wrapper that can end
// the channel after some bytes or limit the size of the files it writes.

#include "sftp_client_fixture.h"
#include "transfer/sftp_client.h"
#include "transfer/sftp_session.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "support/async_helpers.h"
#include "support/memory_peak.h"
#include "support/server_processes.h"
#include "support/test_environment.h"
#include "support/transfer_failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

namespace {

using Case = TransferError::Case;

QByteArray serverFileHash(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QByteArray seededBytes(quint32 seed, qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i) data[i] = static_cast<char>(generator.bounded(256));
    return data;
}

// A sequential source of `total` bytes made from a seed, handed out in reads
// of sizes drawn from the same seed (up to `largestRead`); it keeps the hash
// of what it gave.
class SeededSource final : public QIODevice {
public:
    SeededSource(quint32 seed, qint64 total, qint64 largestRead)
        : m_bytes(seed), m_sizes(seed ^ 0x5EEDu), m_left(total), m_largestRead(largestRead) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    QByteArray hash() const { return m_hash.result().toHex(); }
    int reads() const { return m_reads; }

protected:
    qint64 readData(char *data, qint64 room) override {
        const qint64 size = std::min({room, m_left, m_sizes.bounded(qint64(1), m_largestRead + 1)});
        for (qint64 i = 0; i < size; ++i) data[i] = static_cast<char>(m_bytes.bounded(256));
        m_hash.addData(QByteArrayView(data, size));
        m_left -= size;
        if (size > 0) ++m_reads;
        return size;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QRandomGenerator m_bytes;
    QRandomGenerator m_sizes;
    qint64 m_left;
    qint64 m_largestRead;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    int m_reads = 0;
};

// A second sshd beside the suite's, on its own port, with the suite's host
// key and settings; its sftp-server runs as `mode` says: "plain",
// "close-after <bytes>" (the channel ends once the server has read that many
// bytes), "file-limit <KiB>" (writes past that size are refused) or
// "reorder <seed>" (status and data answers held back and sent in a shuffled order)
// or "delay <ms>" (each request reaches the server that much later).
class WrappedSSHD {
public:
    WrappedSSHD() {
        const QString suiteConfig = qEnvironmentVariable("CORVALLO_SERVICES_DIR") + QStringLiteral("/sshd/sshd_config");
        QFile config(suiteConfig);
        if (!m_dir.isValid() || !config.open(QIODevice::ReadOnly)) return;
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                QFileDevice::ReadOther | QFileDevice::ExeOther |
                                                QFileDevice::ReadGroup | QFileDevice::ExeGroup);
        const QString wrapper = m_dir.filePath(QStringLiteral("sftp-wrapper"));
        writeFile(wrapper, QStringLiteral("#!/bin/bash\n"
                                          "umask 022\n"
                                          "mode=$(cat '%1')\n"
                                          "case \"$mode\" in\n"
                                          "close-after\\ *) perl -e '$n = shift; while ($n > 0 && ($r = sysread(STDIN, $b, $n < 65536 ? $n : 65536)) > 0) "
                                          "{ syswrite(STDOUT, $b); $n -= $r }' \"${mode#* }\" | /usr/lib/openssh/sftp-server ;;\n"
                                          "file-limit\\ *) trap '' XFSZ; ulimit -f \"${mode#* }\"; exec /usr/lib/openssh/sftp-server ;;\n"
                                          "reorder\\ *) /usr/lib/openssh/sftp-server | perl '%2' \"${mode#* }\" '%3' ;;\n"
                                          "delay\\ *) perl '%4' \"${mode#* }\" '%5' | /usr/lib/openssh/sftp-server ;;\n"
                                          "*) exec /usr/lib/openssh/sftp-server ;;\n"
                                          "esac\n")
                              .arg(modePath(), m_dir.filePath(QStringLiteral("reorder.pl")), reorderedPath(),
                                   m_dir.filePath(QStringLiteral("delay.pl")), heldPath())
                              .toUtf8());
        // Holds up to eight status or data answers and sends them in a seeded random
        // order, or after 5 ms without input; counts the answers sent out of order.
        writeFile(m_dir.filePath(QStringLiteral("reorder.pl")),
                  "use strict; use IO::Select;\n"
                  "my ($seed, $log) = @ARGV; srand($seed); binmode STDIN; binmode STDOUT;\n"
                  "my $select = IO::Select->new(\\*STDIN); my ($buffer, @held, $moved) = ('');\n"
                  "sub flush { while (@held) { my $i = int(rand(@held)); $moved++ if $i;\n"
                  "  syswrite(STDOUT, splice(@held, $i, 1)); } }\n"
                  "while (1) {\n"
                  "  if (!$select->can_read(@held ? 0.005 : undef)) { flush(); next; }\n"
                  "  last if !sysread(STDIN, $buffer, 65536, length $buffer);\n"
                  "  while (length($buffer) >= 4 && length($buffer) >= 4 + unpack('N', $buffer)) {\n"
                  "    my $packet = substr($buffer, 0, 4 + unpack('N', $buffer), '');\n"
                  "    if (ord(substr($packet, 4, 1)) == 101 || ord(substr($packet, 4, 1)) == 103) {\n"
                  "      push @held, $packet; flush() if @held >= 8; }\n"
                  "    else { flush(); syswrite(STDOUT, $packet); } } }\n"
                  "flush(); open(my $out, '>>', $log); print $out \"$moved\\n\";\n");
        // A delay line: each request goes on to the server the given number of
        // milliseconds after it came; logs the most write requests held at once.
        writeFile(m_dir.filePath(QStringLiteral("delay.pl")),
                  "use strict; use IO::Select; use Time::HiRes qw(time);\n"
                  "my ($ms, $log) = @ARGV; binmode STDIN; binmode STDOUT;\n"
                  "my $select = IO::Select->new(\\*STDIN); my ($buffer, @held, $most) = ('');\n"
                  "my $open = 1; $most = 0;\n"
                  "while ($open || @held) {\n"
                  "  my $wait = @held ? $held[0][0] - time : undef; $wait = 0 if defined $wait && $wait < 0;\n"
                  "  if ($open && $select->can_read($wait)) {\n"
                  "    if (!sysread(STDIN, $buffer, 65536, length $buffer)) { $open = 0; next; }\n"
                  "    while (length($buffer) >= 4 && length($buffer) >= 4 + unpack('N', $buffer)) {\n"
                  "      my $packet = substr($buffer, 0, 4 + unpack('N', $buffer), '');\n"
                  "      push @held, [time + $ms / 1000, $packet, ord(substr($packet, 4, 1)) == 6];\n"
                  "      my $writes = grep { $_->[2] } @held; $most = $writes if $writes > $most; } }\n"
                  "  elsif (!$open && @held) { select(undef, undef, undef, $wait); }\n"
                  "  while (@held && $held[0][0] <= time) { syswrite(STDOUT, (shift @held)->[1]); } }\n"
                  "open(my $out, '>>', $log); print $out \"$most\\n\";\n");
        for (const QString &log : {reorderedPath(), heldPath()}) {
            writeFile(log, {});
            QFile::setPermissions(log, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                           QFileDevice::WriteOther);
        }
        QFile::setPermissions(wrapper, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther);
        setMode(QStringLiteral("plain"));

        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost)) return;
        const quint16 port = probe.serverPort();
        probe.close();
        QStringList lines;
        for (const QString &line : QString::fromUtf8(config.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("Port ")) || line.startsWith(QLatin1String("PidFile ")) ||
                line.startsWith(QLatin1String("Subsystem ")))
                continue;
            lines << line;
        }
        lines << QStringLiteral("Port %1").arg(port) << QStringLiteral("PidFile %1").arg(m_dir.filePath(QStringLiteral("pid")))
              << QStringLiteral("Subsystem sftp %1").arg(wrapper);
        const QString ownConfig = m_dir.filePath(QStringLiteral("sshd_config"));
        writeFile(ownConfig, lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        QFile::setPermissions(ownConfig, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/sshd"), {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), ownConfig});
        const bool listening = waitUntil(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, port);
                return socket.waitForConnected(100);
            },
            10000);
        if (listening) m_port = port;
    }

    ~WrappedSSHD() {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

    quint16 port() const { return m_port; }
    QString output() { return QString::fromUtf8(m_process.readAll()); }
    void setMode(const QString &mode) { writeFile(modePath(), mode.toUtf8()); }
    // The answers the "reorder" sessions that have ended sent out of order.
    int reordered() const {
        QFile log(reorderedPath());
        int total = 0;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n')) total += line.toInt();
        return total;
    }

    // The most write requests each "delay" session that has ended held at once.
    QList<int> mostWritesHeld() const {
        QFile log(heldPath());
        QList<int> out;
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty()) out << line.toInt();
        return out;
    }

private:
    QString modePath() const { return m_dir.filePath(QStringLiteral("mode")); }
    QString reorderedPath() const { return m_dir.filePath(QStringLiteral("reordered")); }
    QString heldPath() const { return m_dir.filePath(QStringLiteral("held")); }
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    }

    QTemporaryDir m_dir{QStringLiteral("/tmp/corvallo-sshd-XXXXXX")};
    QProcess m_process;
    quint16 m_port = 0;
};

class SFTPUploadTest : public SFTPClientTest {
protected:
    // Connects (again) to the server on `port`; the working folder is made once.
    SFTPClient &connectTo(quint16 port) {
        if (!m_client) {
            m_client = std::make_shared<SFTPClient>();
            m_hostKeys = HostKeyAnswers::on(*m_client);
        }
        runTask(m_client->connect(config(port), m_password));
        if (!QFileInfo::exists(m_folder)) runTask(m_client->makeDirectory(m_folder));
        return *m_client;
    }
};

// The suite's sshd, and its settings for the second one.
#define REQUIRE_SSHD_SETUP()                                          \
    do {                                                              \
        REQUIRE_SSHD();                                               \
        CORVALLO_REQUIRE_SERVICE(services_, "CORVALLO_SERVICES_DIR"); \
    } while (0)

// Each way the server can fail an upload part-way: the upload fails with the
// file marked touched, whatever landed is the source's beginning in order, and
// a retry on a sound server leaves exactly the source on the server's disk.
TEST_F(SFTPUploadTest, AFailurePartWayFailsTheUploadAndARetryLeavesTheSource) {
    REQUIRE_SSHD_SETUP();
    WrappedSSHD server;
    ASSERT_NE(server.port(), 0) << server.output().toStdString();

    struct Row {
        const char *name;
        QString mode;
        // The session survives a refused write, not an ended channel.
        bool sessionLives;
    };
    const QList<Row> rows{
        {"channel ends after about six pieces", QStringLiteral("close-after 400000"), false},
        {"channel ends inside the first piece", QStringLiteral("close-after 30000"), false},
        {"writes past 1 MiB refused", QStringLiteral("file-limit 1024"), true},
    };
    const QByteArray source = seededBytes(54, 4 * 1024 * 1024 + 777);
    const QByteArray sourceHash = QCryptographicHash::hash(source, QCryptographicHash::Sha256).toHex();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        server.setMode(row.mode);
        SFTPClient &client = connectTo(server.port());
        const QString path = remote(QStringLiteral("piece-failure.bin"));
        const TransferError error = expectFailure(client.upload(source, path), "The upload succeeded.");
        EXPECT_TRUE(error.serverFileTouched()) << error.userText().toStdString();
        EXPECT_EQ(error.errorCase() == Case::connectionLost, !row.sessionLives) << error.userText().toStdString();

        QFile landed(path);
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
        const QByteArray onDisk = landed.readAll();
        EXPECT_LT(onDisk.size(), source.size());
        EXPECT_TRUE(source.startsWith(onDisk)) << "bytes out of order on the server's disk";

        if (row.sessionLives) {
            // The same session goes on without a reconnect.
            runTask(client.upload(QByteArrayLiteral("small"), remote(QStringLiteral("small.txt"))));
            EXPECT_EQ(runTask(client.download(remote(QStringLiteral("small.txt")))), QByteArrayLiteral("small"));
            EXPECT_FALSE(runTask(client.list(m_folder)).isEmpty());
        } else {
            const auto next = failureOf(client.list(m_folder));
            ASSERT_TRUE(next.has_value());
            EXPECT_EQ(next->errorCase(), Case::notConnected);
        }

        server.setMode(QStringLiteral("plain"));
        connectTo(server.port());
        runTask(client.upload(source, path));
        EXPECT_EQ(serverFileHash(path), sourceHash);
    }
}

// The channel ended while reads are in flight, in the first batch of requests
// or after several: the download fails as a lost connection, what it handed
// over is the file's beginning in order, and after a reconnect it gives the
// whole file.
TEST_F(SFTPUploadTest, ADownloadCutOffPartWayHandsOverOnlyTheBeginningInOrder) {
    REQUIRE_SSHD_SETUP();
    WrappedSSHD server;
    ASSERT_NE(server.port(), 0) << server.output().toStdString();
    const QByteArray source = seededBytes(61, 8 * 1024 * 1024 + 321);
    const QString path = remote(QStringLiteral("cut-off.bin"));
    server.setMode(QStringLiteral("plain"));
    runTask(connectTo(server.port()).upload(source, path));

    // Bytes of requests the server reads before its channel ends (a read request is 29 bytes).
    for (const int requestBytes : {600, 2500}) {
        SCOPED_TRACE(requestBytes);
        server.setMode(QStringLiteral("close-after %1").arg(requestBytes));
        SFTPClient &client = connectTo(server.port());
        QByteArray received;
        const TransferError error = expectFailure(client.downloadInPieces(path,
                                                                          [&](const char *data, qsizetype size) {
                                                                              received.append(data, size);
                                                                              return true;
                                                                          }),
                                                  "The download outlived the channel.");
        EXPECT_EQ(error.errorCase(), Case::connectionLost) << error.userText().toStdString();
        // Cut within the first batch, the server may end before any answer leaves it.
        if (requestBytes > 2000) {
            EXPECT_GT(received.size(), 0);
        }
        EXPECT_LT(received.size(), source.size());
        EXPECT_TRUE(source.startsWith(received)) << "bytes out of order";

        server.setMode(QStringLiteral("plain"));
        EXPECT_EQ(runTask(connectTo(server.port()).download(path)), source);
    }
}

// The server's session process killed while a large streamed upload is under
// way: the upload fails as a lost connection, marked touched, and the retry
// after a reconnect leaves the source.
TEST_F(SFTPUploadTest, ASessionKilledMidUploadFailsItAndARetryLeavesTheSource) {
    REQUIRE_SSHD_SETUP();
    WrappedSSHD server;
    ASSERT_NE(server.port(), 0) << server.output().toStdString();
    SFTPClient &client = connectTo(server.port());
    const QString path = remote(QStringLiteral("killed.bin"));
    const qint64 total = 256ll * 1024 * 1024;

    int killed = 0;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (killed == 0 && QFileInfo(path).size() > 4 * 1024 * 1024) {
            killed = killHoldersOf(serverSideOfConnections(server.port()));
            watch.stop();
        }
    });
    watch.start();
    SeededSource first(7, total, SFTPSession::writeChunkSize);
    const TransferError error = expectFailure(client.uploadFrom(&first, path), "The upload outran the kill.");
    watch.stop();
    ASSERT_GT(killed, 0);
    EXPECT_EQ(error.errorCase(), Case::connectionLost) << error.userText().toStdString();
    EXPECT_TRUE(error.serverFileTouched());
    EXPECT_LT(QFileInfo(path).size(), total);

    const auto next = failureOf(client.list(m_folder));
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->errorCase(), Case::notConnected);

    connectTo(server.port());
    SeededSource retry(7, 24 * 1024 * 1024, SFTPSession::writeChunkSize);
    runTask(client.uploadFrom(&retry, path));
    EXPECT_EQ(serverFileHash(path), retry.hash());
}

// A streamed upload holds one piece, whatever the file's size: the writes in
// flight are on the wire, not kept.
TEST_F(SFTPUploadTest, AStreamedUploadAddsLittleMemory) {
    REQUIRE_SSHD_SETUP();
    SFTPClient &client = connected();
    const qint64 before = processStatusKiB("VmRSS:");
    ASSERT_TRUE(resetMemoryPeak()) << "the peak can't be reset";
    const QString path = remote(QStringLiteral("large.bin"));
    SeededSource source(11, 96 * 1024 * 1024, SFTPSession::writeChunkSize);
    runTask(client.uploadFrom(&source, path));
    EXPECT_LT(processStatusKiB("VmHWM:") - before, 8 * 1024) << "peak memory added by the upload, in KiB";
    EXPECT_EQ(serverFileHash(path), source.hash());
}

// A distant server (its requests late by the delay) gets more writes in
// flight than the fewest, never more than the most, and the file whole.
TEST_F(SFTPUploadTest, WritesInFlightGrowWithTheServersDistance) {
    REQUIRE_SSHD_SETUP();
    WrappedSSHD server;
    ASSERT_NE(server.port(), 0) << server.output().toStdString();
    const QByteArray data = seededBytes(21, 8 * 1024 * 1024);
    server.setMode(QStringLiteral("delay 8"));
    SFTPClient &client = connectTo(server.port());
    const QString path = remote(QStringLiteral("far.bin"));
    runTask(client.upload(data, path));
    runTask(client.disconnect());
    EXPECT_EQ(serverFileHash(path), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    QList<int> most;
    ASSERT_TRUE(waitUntil([&] { return !(most = server.mostWritesHeld()).isEmpty(); }, 5000));
    EXPECT_GT(most[0], SFTPSession::writesInFlightLeast);
    EXPECT_LE(most[0], SFTPSession::writesInFlight);
}

// Fixed seeds: sources of random length read in pieces of random size, and
// in-memory uploads of random length, with the server's answers in a seeded
// random order; the server's file is the source each time, and a download of
// it, its answers shuffled too, gives it back in order.
TEST_F(SFTPUploadTest, PiecesOfRandomSizesLandInOrder) {
    REQUIRE_SSHD_SETUP();
    WrappedSSHD server;
    ASSERT_NE(server.port(), 0) << server.output().toStdString();
    for (const quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE(seed);
        server.setMode(QStringLiteral("reorder %1").arg(seed));
        SFTPClient &client = connectTo(server.port());
        QRandomGenerator draw(seed);
        const qint64 total = draw.bounded(qint64(0), qint64(3 * 1024 * 1024));
        const qint64 largestRead = draw.bounded(qint64(1), qint64(2 * SFTPSession::writeChunkSize));
        const QString path = remote(QStringLiteral("fuzz-%1.bin").arg(seed));
        SeededSource source(seed, total, largestRead);
        runTask(client.uploadFrom(&source, path));
        EXPECT_EQ(QFileInfo(path).size(), total);
        EXPECT_EQ(serverFileHash(path), source.hash());
        // Reads smaller than a request were sent as pieces of their own.
        if (total > 0) {
            EXPECT_GE(source.reads(), int(total / std::min(largestRead, SFTPSession::writeChunkSize)));
        }

        const QByteArray data = seededBytes(seed + 100, draw.bounded(qsizetype(0), qsizetype(2 * 1024 * 1024)));
        runTask(client.upload(data, path));
        EXPECT_EQ(serverFileHash(path), QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(runTask(client.download(path)), data);
        runTask(client.disconnect());
    }
    EXPECT_TRUE(waitUntil([&] { return server.reordered() > 0; }, 5000)) << "no answer came out of order";
}

} // namespace
