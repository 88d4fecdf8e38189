// The built corvallo started with something placed in its crashes folder or
// feedback outbox beforehand, on a private Xvfb display, against a local
// stand-in for the feedback service (the scripted HTTP server on the loopback
// interface, which the endpoint preference accepts over http). Each time the
// main window shows within the usual time, the running app answers a second
// corvallo, the real reports reach the service, and nothing from outside the
// folders does.
#include "platform/app_paths.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Runs one test body over a table of cases, each adding one hostile thing to two valid outbox
// entries and one valid crash file. The folders and real reports must exist before a case is
// placed, since one case changes the modes of those entries. Modes outside are noted after
// placing, the endpoint is saved, and then the app starts. Once the window shows and a second
// start is answered, the test compares the service's messages, the folders, the files outside and
// the app's peak memory. The virtual display is made at first use and shared by later cases in the
// same process.
QString hostileDisplay() {
    static XvfbDisplay server(160 + int(getpid() % 300), 7, "1280x800x24");
    return server.name();
}

// The first two lines come back in the expected message "Crash: SIGSEGV — 1.0 (1)", so a change
// here needs the same change in the test's list.
const QByteArray kCrashText = "SIGSEGV\n1.0 (1)\nferrowick\n@@TRVSTACK@@\nframe\n";
// Each file a case puts outside holds these bytes. Finding them in a request means a link was
// followed; missing them in the file means it was overwritten.
const QByteArray kOutsideMarker = "outside secret";
const QString kFirst = "000000000000001-1-AAAAAAAA.json"; // sorts before the real entries

// Makes missing parent folders first. The file is closed on return, so callers can go on to
// truncate, link or chmod it.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// entry(2, "real report 2") gives {"attempts":0,"enqueuedAt":1,"id":2,"payload":{"message":"real
// report 2"}}, and the test later looks for that message at the service.
QByteArray entry(double id, const QString &message) {
    return QJsonDocument(QJsonObject{{"id", id}, {"enqueuedAt", 1}, {"attempts", 0},
                                     {"payload", QJsonObject{{"message", message}}}})
        .toJson(QJsonDocument::Compact);
}

// The process's peak resident size (VmHWM) in KiB, or -1.
qint64 peakResidentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // A line such as "VmHWM:  204800 kB" loses its six-character label, is trimmed to "204800 kB"
    // and gives 204800.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Looks at the name itself and not at what a link leads to. The result keeps the file type bits,
// so callers compare with S_IFDIR | 0700 and not 0700 alone; 0 means the path couldn't be read.
mode_t modeOf(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// The first two are the app's own folders. The third holds only link targets, so it stays empty in
// cases that make no links.
struct Folders {
    QString crashes;
    QString outbox;
    QString outside;
};

// The name becomes the end of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct Case {
    const char *name;
    // Places the hostile thing; false with `skip` set when this machine can't make it.
    std::function<bool(const Folders &, QString &skip)> place;
};

std::vector<Case> cases() {
    return {
        {"FifoCrashFile",
         [](const Folders &f, QString &) { return ::mkfifo(QFile::encodeName(f.crashes + "/signal-11.txt").constData(), 0600) == 0; }},
        {"FifoOutboxEntry",
         [](const Folders &f, QString &) { return ::mkfifo(QFile::encodeName(f.outbox + "/" + kFirst).constData(), 0600) == 0; }},
        {"DeviceNodes",
         [](const Folders &f, QString &skip) {
             for (const QString &path : {f.crashes + "/signal-6.txt", f.outbox + "/" + kFirst}) {
                 // Making a device node normally takes root's rights. Setting skip turns a refusal
                 // into a skipped test instead of a failed one.
                 if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                     skip = QStringLiteral("a device node can't be made here (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
                     return false;
                 }
             }
             return true;
         }},
        {"LinksToReportsOutside",
         [](const Folders &f, QString &) {
             // Both targets are well formed, so following either link would yield a report that
             // carries the marker.
             return writeBytes(f.outside + "/report.txt", "SIGSEGV\n" + kOutsideMarker + "\nferrowick\n@@TRVSTACK@@\n") &&
                    QFile::link(f.outside + "/report.txt", f.crashes + "/signal-4.txt") &&
                    writeBytes(f.outside + "/entry.json", entry(9, kOutsideMarker)) &&
                    QFile::link(f.outside + "/entry.json", f.outbox + "/" + kFirst);
         }},
        {"HardLinksToFilesOutside",
         [](const Folders &f, QString &) {
             // Second names of files outside, open to others: the start changes none of their modes.
             const auto hardLink = [](const QString &outside, const QByteArray &bytes, mode_t mode, const QString &inside) {
                 // A hard link is a second name for the same file, so a chmod through the inside
                 // name would show outside too. The mode is set explicitly because the umask
                 // shapes that of a new file. Both folders must be on one file system, or link
                 // fails.
                 return writeBytes(outside, bytes) && ::chmod(QFile::encodeName(outside).constData(), mode) == 0 &&
                        ::link(QFile::encodeName(outside).constData(), QFile::encodeName(inside).constData()) == 0;
             };
             return hardLink(f.outside + "/report.txt", "SIGSEGV\n" + kOutsideMarker + "\nferrowick\n@@TRVSTACK@@\n", 0644,
                             f.crashes + "/signal-4.txt") &&
                    hardLink(f.outside + "/entry.json", entry(9, kOutsideMarker), 0666, f.outbox + "/" + kFirst) &&
                    hardLink(f.outside + "/notes.txt", kOutsideMarker, 0644, f.outbox + "/linked.txt");
         }},
        {"CrashFileOf600MB",
         [](const Folders &f, QString &) {
             // Truncating upwards adds zero bytes without writing them, so the file takes little
             // disk space where holes are supported. It still begins as a valid crash file;
             // 600,000,000 bytes are about 572 MiB, above the memory limit checked at the end.
             return writeBytes(f.crashes + "/signal-8.txt", kCrashText) &&
                    ::truncate(QFile::encodeName(f.crashes + "/signal-8.txt").constData(), 600'000'000) == 0;
         }},
        {"OutboxEntryOf400MB",
         [](const Folders &f, QString &) {
             // The text stops inside a JSON string, and the zero bytes that follow never close it.
             return writeBytes(f.outbox + "/" + kFirst, "{\"id\":1,\"payload\":{\"message\":\"") &&
                    ::truncate(QFile::encodeName(f.outbox + "/" + kFirst).constData(), 400'000'000) == 0;
         }},
        {"WrongModes",
         [](const Folders &f, QString &) {
             // Works on the two real entries already in the outbox. One has no permissions at all,
             // yet its "real report 3" is still expected at the service.
             return writeBytes(f.outbox + "/notes.txt", "not an entry") &&
                    ::chmod(QFile::encodeName(f.outbox + "/notes.txt").constData(), 0644) == 0 &&
                    ::chmod(QFile::encodeName(f.outbox + "/000000000000100-2-BBBBBBBB.json").constData(), 0666) == 0 &&
                    ::chmod(QFile::encodeName(f.outbox + "/000000000000200-3-CCCCCCCC.json").constData(), 0000) == 0 &&
                    ::chmod(QFile::encodeName(f.outbox).constData(), 0777) == 0 &&
                    ::chmod(QFile::encodeName(f.crashes).constData(), 0777) == 0;
         }},
    };
}

class HostileFeedbackFilesProcessTest : public IsolatedTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Asking for the display's name also starts the server the first time. A missing tool
        // fails the test, so a machine without it can't pass unnoticed.
        if (hostileDisplay().isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
            FAIL() << "These tests need Xvfb and xdotool (scripts/install-deps installs them).";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", hostileDisplay());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    }
    void TearDown() override {
        // Also reached when an assertion ended the test early. The app gets 10 s to quit by itself
        // before it is killed, and this comes before the base class's own teardown.
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(10000)) {
                app.kill();
                app.waitForFinished(10000);
            }
        }
        IsolatedTest::TearDown();
    }

    QString program() const { return testBinaryDir() + "/src/corvallo"; }

    QStringList mainWindows() {
        QProcess search;
        search.setProcessEnvironment(environment);
        // The name is a pattern whose $ ties it to the end of the title, and windows not yet shown
        // are left out.
        search.start("xdotool", {"search", "--onlyvisible", "--name", QString::fromUtf8(" — Corvallo Pro$")});
        search.waitForFinished(10000);
        // Without SkipEmptyParts, empty output would give a list with one empty string, which the
        // caller would take for a window.
        return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // A second corvallo hands its (empty) arguments over: it needs the running
    // one's main thread to answer within its 5 s.
    bool handOver() {
        QProcess second;
        second.setProcessEnvironment(environment);
        // Error output is merged in so that the message printed on failure includes it.
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(program(), {});
        const bool ended = second.waitForFinished(60000);
        if (!ended || second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0)
            std::cout << "second corvallo: " << second.readAll().toStdString() << "\n";
        return ended && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    QProcessEnvironment environment;
    QProcess app;
};

TEST_P(HostileFeedbackFilesProcessTest, theWindowShowsAndTheRealReportsAreSent) {
    const QString data = appDataFolder();
    const Folders folders{data + "/crashes", data + "/feedback-outbox", root() + "/outside"};
    ASSERT_TRUE(QDir().mkpath(folders.crashes) && QDir().mkpath(folders.outbox) && QDir().mkpath(folders.outside));
    ASSERT_TRUE(writeBytes(folders.outbox + "/000000000000100-2-BBBBBBBB.json", entry(2, "real report 2")));
    ASSERT_TRUE(writeBytes(folders.outbox + "/000000000000200-3-CCCCCCCC.json", entry(3, "real report 3")));
    // No case uses this name, so one valid crash report is there whatever else is placed.
    ASSERT_TRUE(writeBytes(folders.crashes + "/exception.txt", kCrashText));
    QString skip;
    // False with an empty skip means the preparation itself broke, which counts as a failure.
    if (!GetParam().place(folders, skip)) {
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        FAIL() << "the case couldn't be placed";
    }

    QMap<QString, mode_t> outsideModes;
    for (const QString &name : QDir(folders.outside).entryList(QDir::Files))
        outsideModes.insert(name, modeOf(folders.outside + "/" + name));

    ScriptedHttpServer service;
    ASSERT_TRUE(service.isListening());
    service.script("/report", ScriptedHttpAnswer::text(204, {}));
    Preferences::standard().setString("TRVFeedbackEndpoint", service.base());
    // The app is a separate process, so the endpoint must be on disk before it starts.
    Preferences::standard().flush();
    ASSERT_TRUE(Preferences::standard().lastSaveSucceeded());

    QElapsedTimer clock;
    clock.start();
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(program(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    // Usually a second or two; a start that reads 600 MB or waits on a FIFO never comes near.
    ASSERT_TRUE(waitUntil([&] { return !mainWindows().isEmpty() || app.state() == QProcess::NotRunning; }, 30000))
        << "no main window after " << clock.elapsed() << " ms";
    // The wait above also ends when the app quits, so that an early exit fails at once; this check
    // tells the two outcomes apart.
    ASSERT_EQ(app.state(), QProcess::Running);
    std::cout << GetParam().name << ": main window after " << clock.elapsed() << " ms\n";
    EXPECT_TRUE(handOver());

    // The two real entries and the real crash report reach the service; nothing else does.
    ASSERT_TRUE(waitUntil([&] { return service.requestsTo("/report").size() >= 3; }, 60000))
        << service.requestsTo("/report").size() << " reports arrived";
    // QDir::System makes FIFOs, device nodes and broken links appear in the list. The hostile
    // entry therefore has to be gone too, not just the two real ones.
    ASSERT_TRUE(waitUntil([&] { return QDir(folders.outbox).entryList({"*.json"}, QDir::AllEntries | QDir::System).isEmpty(); },
                          30000))
        << QDir(folders.outbox).entryList(QDir::AllEntries | QDir::System).join(", ").toStdString();
    QStringList messages;
    for (const ScriptedHttpRequest &request : service.requestsTo("/report")) {
        EXPECT_FALSE(request.body.contains(kOutsideMarker));
        messages << QJsonDocument::fromJson(request.body).object().value("message").toString();
    }
    // Reports may arrive in any order. Sorting puts "Crash" before "real", as capitals come first,
    // and comparing whole lists also catches a duplicate or a fourth report.
    messages.sort();
    EXPECT_EQ(messages, (QStringList{QString::fromUtf8("Crash: SIGSEGV — 1.0 (1)"), "real report 2", "real report 3"}));
    EXPECT_TRUE(QDir(folders.crashes).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    // Outside, everything is as it was.
    for (const QString &name : QDir(folders.outside).entryList(QDir::Files)) {
        QFile file(folders.outside + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().contains(kOutsideMarker)) << name.toStdString();
        EXPECT_EQ(modeOf(folders.outside + "/" + name), outsideModes.value(name)) << name.toStdString();
    }
    // The folders and what is left in them are ours alone.
    EXPECT_EQ(modeOf(folders.outbox), S_IFDIR | 0700u);
    // One case opens this folder to 0777, so the app must have narrowed it.
    EXPECT_EQ(modeOf(folders.crashes), S_IFDIR | 0700u);
    // The app may delete this file or keep it; only a kept one has to be private.
    if (QFile::exists(folders.outbox + "/notes.txt")) {
        EXPECT_EQ(modeOf(folders.outbox + "/notes.txt"), S_IFREG | 0600u);
    }
    EXPECT_EQ(app.state(), QProcess::Running);
    // Nothing was read whole: the app's peak size stays far below the files' sizes.
    const qint64 peakKiB = peakResidentKiB(app.processId());
    std::cout << GetParam().name << ": peak resident size " << peakKiB / 1024 << " MiB\n";
    // A failed reading is -1, which would pass the upper limit below.
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, 500 * 1024);
}

// Uses each case's name in place of a number, so a single one can be picked by a filter ending in
// /FifoCrashFile.
INSTANTIATE_TEST_SUITE_P(Cases, HostileFeedbackFilesProcessTest, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
