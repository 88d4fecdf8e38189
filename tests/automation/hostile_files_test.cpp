// FIFOs, device nodes and huge files in the project, opened through the real
// app's automation server: each gets a clear answer, and afterwards the app
// still answers at once, no thread of it waits on a pipe and its memory
// hasn't grown by the file's size.

#include "running_app.h"

#include "support/test_environment.h"

#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QUuid>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Starts one real app for the whole suite and drives it from outside, with curl for the tool calls
// and /proc for its threads and memory. A row has one awkward file in the project: the test notes
// the resident size, makes one call on the file, checks the answer and then runs the shared health
// check. Both tests use the same app, so tabs, files and damage from one row are still there for
// the next. A FIFO end held by the test stays open until the health check is over.
class HostileFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        app = new RunningApp;
        ASSERT_TRUE(app->waitUntilServing()) << "corvallo did not start serving on port " << app->port();
    }
    static void TearDownTestSuite() {
        delete app;
        app = nullptr;
    }

    // A tool call; a hang shows as no answer after `seconds`.
    static HttpExchange call(const QString &tool, const QJsonObject &arguments = {}, int seconds = 20) {
        const QByteArray body = QJsonDocument(QJsonObject{{"tool", tool}, {"arguments", arguments}}).toJson(QJsonDocument::Compact);
        // curl() has already passed --max-time 60; curl takes the last value of a repeated option,
        // so the one given here counts. Values beyond 60 would gain nothing, since runClient stops
        // the program after 60000 ms. With no answer the status stays 0, and a check for 200
        // fails.
        return curl(QStringList{"--max-time", QString::number(seconds), "-H", "Content-Type: application/json"} +
                        app->passHeaders() +
                        QStringList{"--data-binary", "@-", QStringLiteral("http://127.0.0.1:%1/mcp/call").arg(app->port())},
                    body);
    }
    static QString inProject(const QString &name) { return app->projectFolder() + "/" + name; }

    // The app's threads that sleep on a pipe or a FIFO, as "<tid> <name> in
    // <kernel function>".
    static QStringList threadsOnPipesNow() {
        QStringList found;
        QDirIterator tasks(QStringLiteral("/proc/%1/task").arg(app->pid()), QDir::Dirs | QDir::NoDotAndDotDot);
        while (tasks.hasNext()) {
            const QString task = tasks.next();
            QFile wchan(task + "/wchan");
            // A thread can end between the listing and this open; it then waits on nothing and is
            // passed over.
            if (!wchan.open(QIODevice::ReadOnly)) continue;
            const QByteArray where = wchan.readAll();
            // Linux parks an open() of a FIFO without a partner in wait_for_partner; blocked reads
            // and writes sit in functions with pipe in their names.
            if (where.contains("pipe") || where.contains("fifo") || where.contains("wait_for_partner")) {
                QFile comm(task + "/comm");
                comm.open(QIODevice::ReadOnly);
                found.append(QFileInfo(task).fileName() + " " + QString::fromUtf8(comm.readAll().trimmed() + " in " + where));
            }
        }
        return found;
    }
    // The threads that stay on a pipe: one passing through is soon gone, one
    // stuck on a pipe without a writer never is.
    static QStringList threadsOnPipes() {
        QStringList found;
        // Each poll refills the list, so after a timeout it holds the last threads seen, for the
        // failure message. The first empty listing ends the wait.
        waitUntil([&] { return (found = threadsOnPipesNow()).isEmpty(); }, 10000);
        return found;
    }
    static qint64 residentKiB() {
        QFile status(QStringLiteral("/proc/%1/status").arg(app->pid()));
        if (!status.open(QIODevice::ReadOnly)) return -1;
        // A line such as "VmRSS:   51200 kB" loses its six-character label and its padding, and
        // the first word left, 51200, is the result. -1 means there was no reading.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
    }
    // After each row: windows.list answers (the main thread is not stuck), no
    // thread waits on a pipe, and the memory grew by less than 150 MB.
    static void expectStillWell(qint64 residentBefore) {
        const HttpExchange listed = call("windows.list", {}, 30);
        EXPECT_EQ(listed.status, 200) << listed.raw.left(300).toStdString();
        EXPECT_EQ(threadsOnPipes(), QStringList{});
        // The limit is 153600 KiB. A 1.5 GB file read whole would add 1572864 KiB, and 9000 × 9000
        // pixels at four bytes each about 316406 KiB, so either would show.
        EXPECT_LT(residentKiB() - residentBefore, 150 * 1024) << "resident memory grew";
    }

    static RunningApp *app;
};

RunningApp *HostileFilesTest::app = nullptr;

// Closes a descriptor the test holds on a FIFO when the row ends.
struct HeldEnd {
    // -1 means nothing is held. The destructor closes the number it has, so a copy of this object
    // would close it twice.
    int fd = -1;
    ~HeldEnd() {
        if (fd >= 0) ::close(fd);
    }
};

TEST_F(HostileFilesTest, tabsOpenOfFifosDevicesAndHugeFilesAnswersAndKeepsTheAppAlive) {
    // The /proc paths are built from this pid. With 0 there would be no such folder, the thread
    // list would be empty and the checks would prove nothing.
    ASSERT_GT(app->pid(), 0);
    ASSERT_EQ(threadsOnPipes(), QStringList{}) << "no thread waits on a pipe before the rows";
    // One bit per pixel keeps the picture at about 10 MB here, and a single colour packs into a
    // small PNG. Its 81 million pixels are what matters, not its size on disk.
    QImage wide(9000, 9000, QImage::Format_Mono);
    wide.fill(0);
    ASSERT_TRUE(wide.save(inProject("wide.png")));

    // What the test itself holds on the FIFO. With a reader, an open for writing no longer blocks;
    // with a stalled writer, an open for reading succeeds, finds six bytes and then waits for
    // more.
    enum class Other { none, reader, stalledWriter };
    struct Row {
        QString what;
        QString name;
        std::function<QString()> make; // why the row can't run here, if it can't
        Other other;
        QString error;                 // a part of the error message; empty: a placeholder tab opens
    };
    const auto fifo = [](const QString &name) {
        // The inner function keeps its own copy of the name, because it runs long after this call
        // has returned.
        return [name] { return ::mkfifo(QFile::encodeName(inProject(name)).constData(), 0600) == 0 ? QString() : QString("mkfifo failed"); };
    };
    const std::vector<Row> rows = {
        {"a FIFO with nothing at the other end", "fifo.html", fifo("fifo.html"), Other::none, "fifo.html isn't a regular file."},
        {"a FIFO another reader holds", "read-fifo.html", fifo("read-fifo.html"), Other::reader,
         "read-fifo.html isn't a regular file."},
        {"a FIFO whose writer wrote a little and stalls", "stalled.css", fifo("stalled.css"), Other::stalledWriter,
         "stalled.css isn't a regular file."},
        {"a FIFO named as a picture", "fifo.png", fifo("fifo.png"), Other::none, "fifo.png isn't a regular file."},
        {"a device node like /dev/zero named as a picture", "zero-node.png",
         [] {
             // Major 1, minor 5 is /dev/zero on Linux, whose reads never come to an end. Where the
             // node can't be made, the row is skipped with this reason and doesn't fail.
             if (::mknod(QFile::encodeName(inProject("zero-node.png")).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
                 return QString("mknod needs root");
             return QString();
         },
         Other::none, "zero-node.png isn't a regular file."},
        {"a device node like /dev/zero named as text", "zero-node.txt",
         [] {
             if (::mknod(QFile::encodeName(inProject("zero-node.txt")).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0)
                 return QString("mknod needs root");
             return QString();
         },
         Other::none, "zero-node.txt isn't a regular file."},
        {"a sparse 1.5 GB picture", "huge.png",
         [] {
             QFile f(inProject("huge.png"));
             // Growing an empty file with resize leaves a hole: the size reads 1610612736 bytes,
             // while hardly any disk space is used.
             return f.open(QIODevice::WriteOnly) && f.resize(1536LL * 1024 * 1024) ? QString() : QString("no room for a sparse file");
         },
         Other::none, {}},
        {"a sparse 1.5 GB text file", "huge.html",
         [] {
             QFile f(inProject("huge.html"));
             return f.open(QIODevice::WriteOnly) && f.resize(1536LL * 1024 * 1024) ? QString() : QString("no room for a sparse file");
         },
         Other::none, {}},
        {"a small file with a picture of 9000 × 9000 pixels", "wide.png", [] { return QString(); }, Other::none,
         "wide.png is 9000 × 9000 pixels, more than the 32 megapixels a picture may have to be shown."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what.toStdString());
        if (const QString cannot = row.make(); !cannot.isEmpty()) {
            std::cout << "Row skipped (" << row.what.toStdString() << "): " << cannot.toStdString() << ".\n";
            continue;
        }
        // Declared inside the loop, so it closes after the last check of the row, and also when an
        // ASSERT leaves the test early.
        HeldEnd other;
        const QByteArray path = QFile::encodeName(inProject(row.name));
        // Without O_NONBLOCK this open would itself wait for a writer, and the test would hang
        // instead of the app.
        if (row.other == Other::reader) other.fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
        if (row.other == Other::stalledWriter) {
            // Opening for both directions works on Linux with nobody at the other end; a
            // non-blocking open for writing alone would fail without a reader.
            other.fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
            ASSERT_EQ(::write(other.fd, "body {", 6), 6);
        }
        const qint64 before = residentKiB();
        const HttpExchange answer = call("tabs.open", {{"path", row.name}});
        // A refusal also comes with status 200, so this only tells an answer from a hang. The
        // error text is checked next.
        ASSERT_EQ(answer.status, 200) << "no answer: " << answer.raw.left(300).toStdString();
        if (!row.error.isEmpty()) {
            EXPECT_TRUE(answer.errorMessage().contains(row.error)) << answer.body.left(400).toStdString();
        } else {
            QJsonObject opened;
            for (const QJsonValue &tab : answer.json().value("result").toObject().value("tabs").toArray())
                if (tab.toObject().value("name").toString() == row.name) opened = tab.toObject();
            EXPECT_FALSE(opened.isEmpty()) << answer.body.left(400).toStdString();
            // The default of true makes a missing isText fail too.
            EXPECT_FALSE(opened.value("isText").toBool(true)) << "a placeholder, not the text";
        }
        expectStillWell(before);
    }

    // An ordinary file still opens after all that.
    const HttpExchange index = call("tabs.open", {{"path", "index.html"}});
    EXPECT_EQ(index.status, 200);
    EXPECT_TRUE(index.errorMessage().isEmpty()) << index.body.left(300).toStdString();
}

TEST_F(HostileFilesTest, remotePutOfAFifoAnswersAndKeepsTheAppAlive) {
    CORVALLO_REQUIRE_SERVICE(ftpPort, "CORVALLO_TEST_VSFTPD_PORT");
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    CORVALLO_REQUIRE_SERVICE(user, "CORVALLO_TEST_USER");
    CORVALLO_REQUIRE_SERVICE(password, "CORVALLO_TEST_PASSWORD");
    CORVALLO_REQUIRE_SERVICE(home, "CORVALLO_TEST_USER_HOME");
    // Twelve hex digits of a fresh UUID keep this run apart from folders left by others.
    const QString work = home + "/fifo-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    ASSERT_TRUE(QDir().mkpath(work));
    const passwd *owner = ::getpwnam(user.toLocal8Bit().constData());
    ASSERT_TRUE(owner);
    // Gives the folder to the account the connection logs in with.
    ASSERT_EQ(::chown(QFile::encodeName(work).constData(), owner->pw_uid, owner->pw_gid), 0);

    const HttpExchange created = call("connections.create", {{"name", "fifo test"},
                                                             {"username", user},
                                                             {"protocol", "ftp"},
                                                             {"host", "127.0.0.1"},
                                                             {"port", ftpPort.toInt()},
                                                             {"remotePath", work},
                                                             {"password", password}});
    const QString id = created.json().value("result").toObject().value("connection").toObject().value("id").toString();
    ASSERT_FALSE(id.isEmpty()) << created.body.toStdString();
    // remote.put below names no connection, so this one has to be up before it.
    const HttpExchange connected = call("connections.connect", {{"id", id}});
    ASSERT_TRUE(connected.json().value("result").toObject().value("connected").toBool()) << connected.body.toStdString();

    // One FIFO serves both passes; only the held end differs.
    ASSERT_EQ(::mkfifo(QFile::encodeName(inProject("put-fifo.html")).constData(), 0600), 0);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a reader holds the FIFO" : "nothing at the other end");
        HeldEnd other;
        if (held) other.fd = ::open(QFile::encodeName(inProject("put-fifo.html")).constData(), O_RDONLY | O_NONBLOCK);
        const qint64 before = residentKiB();
        const HttpExchange answer = call("remote.put", {{"path", "put-fifo.html"}});
        ASSERT_EQ(answer.status, 200) << "no answer: " << answer.raw.left(300).toStdString();
        EXPECT_TRUE(answer.body.contains("put-fifo.html isn't a regular file.")) << answer.body.left(400).toStdString();
        // The server runs on this machine and its remote path is this folder, so an upload would
        // show directly on disk.
        EXPECT_FALSE(QFileInfo::exists(work + "/put-fifo.html")) << "nothing reached the server";
        expectStillWell(before);
    }
    call("connections.disconnect");
    QDir(work).removeRecursively();
}

} // namespace
