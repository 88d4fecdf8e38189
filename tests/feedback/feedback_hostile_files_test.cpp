// What anyone may have put in the crashes folder and the outbox before a
// start: each case beside real reports, read by the real queue and crash
// reader. Nothing blocks, nothing outside the folders is read or sent, what
// isn't a report goes with a line in the session log, and the real reports
// are all sent.
#include "feedback_queue_support.h"

#include "feedback/crash_reporter.h"
#include "feedback/feedback_files.h"
#include "support/async_helpers.h"
#include "support/memory_peak.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The expected message "Crash: SIGSEGV — 1.0 (1)" is made from the first two lines of this text.
// The outside crash reports put the marker on the second line, so reading one would carry it into
// a message.
const QByteArray kCrashText = "SIGSEGV\n1.0 (1)\nferrowick\n@@TRVSTACK@@\nframe\n";
// What lies outside the folders: never sent.
const QByteArray kOutsideMarker = "outside secret";

// One row of the parameterised test: how to set the hostile thing up, and what the folders and the
// log must show once the queue has run.
struct Case {
    const char *name;
    // Places the hostile thing; false with `skip` set when this machine can't make it.
    std::function<bool(const QString &crashes, const QString &outbox, const QString &outside, QString &skip)> place;
    // The session log's line about it ("" for none).
    QString logLine;
    // What must be gone afterwards (relative to the data folder), and what must still be there outside.
    QStringList gone;
    // Paths relative to the outside folder; their bytes are compared before and after the run.
    QStringList kept;
    // The real entries were in the outbox (not when it was a link to elsewhere).
    bool realEntries = true;
};

// Makes the parent folder first, so callers can name a path in a folder that doesn't exist yet. A
// short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file of `size` bytes that starts with `head`, holes after it.
bool writeSparse(const QString &path, const QByteArray &head, qint64 size) {
    if (!writeBytes(path, head)) return false;
    // Truncating to a larger size extends the file with zeros that take up no disk blocks where
    // the file system supports holes, so 600 MB costs next to nothing to make.
    return ::truncate(QFile::encodeName(path).constData(), size) == 0;
}

// The message sits in payload.message, which is where the tests look for it in the sent bodies.
QByteArray entry(double id, const QString &message) {
    return QJsonDocument(QJsonObject{{"id", id}, {"enqueuedAt", 1}, {"attempts", 0},
                                     {"payload", QJsonObject{{"message", message}}}})
        .toJson(QJsonDocument::Compact);
}

// Uses lstat so that a symbolic link is reported as itself and not as its target; a dangling link
// therefore still counts as present. The result includes the file type bits, so callers compare
// with values such as S_IFREG | 0600, and 0 means that nothing is there.
mode_t modeOf(const QString &path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

const QString kFirst = "000000000000001-1-AAAAAAAA.json"; // sorts before the real entries

// Each row's function gets the crashes, outbox and outside folders, in that order, after the real
// reports have been written.
std::vector<Case> cases() {
    return {
        {"a FIFO as a crash file",
         [](const QString &crashes, const QString &, const QString &, QString &) {
             // Opening a FIFO for reading blocks until someone opens it for writing. Nobody does
             // here, so a reader that opened it the ordinary way would hang.
             return ::mkfifo(QFile::encodeName(crashes + "/signal-11.txt").constData(), 0600) == 0;
         },
         "✗ Crash file signal-11.txt was removed: it isn't a regular file.", {"crashes/signal-11.txt"}, {}},
        {"a FIFO as the first outbox entry",
         [](const QString &, const QString &outbox, const QString &, QString &) {
             // Its name sorts ahead of the real entries, so getting stuck on it would hold them up
             // too.
             return ::mkfifo(QFile::encodeName(outbox + "/" + kFirst).constData(), 0600) == 0;
         },
         "✗ Feedback outbox entry " + kFirst + " was removed: it isn't a regular file.", {"feedback-outbox/" + kFirst}, {}},
        {"a device node as a crash file and as an outbox entry",
         [](const QString &crashes, const QString &outbox, const QString &, QString &skip) {
             // /dev/zero's numbers: read, it would never end.
             for (const QString &path : {crashes + "/signal-6.txt", outbox + "/" + kFirst}) {
                 // Making a device node usually needs privileges. A refusal fills in the reason,
                 // and the test is then skipped and not failed.
                 if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
                     skip = QStringLiteral("a device node can't be made here (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
                     return false;
                 }
             }
             return true;
         },
         "✗ Feedback outbox entry " + kFirst + " was removed: it isn't a regular file.",
         {"crashes/signal-6.txt", "feedback-outbox/" + kFirst}, {}},
        {"a link to a crash report outside",
         [](const QString &crashes, const QString &, const QString &outside, QString &) {
             // QFile::link takes the target first and the new link's name second. The target is a
             // well-formed crash report, so following the link would give something that could be
             // sent.
             return writeBytes(outside + "/report.txt", "SIGSEGV\n" + kOutsideMarker + "\nferrowick\n@@TRVSTACK@@\n") &&
                    QFile::link(outside + "/report.txt", crashes + "/signal-4.txt");
         },
         "✗ Crash file signal-4.txt was removed: it isn't a regular file.", {"crashes/signal-4.txt"}, {"report.txt"}},
        {"a link to an outbox entry outside",
         [](const QString &, const QString &outbox, const QString &outside, QString &) {
             // The target is a whole, valid entry: only its being a link sets it apart from a real
             // one.
             return writeBytes(outside + "/entry.json", entry(9, kOutsideMarker)) &&
                    QFile::link(outside + "/entry.json", outbox + "/" + kFirst);
         },
         "✗ Feedback outbox entry " + kFirst + " was removed: it isn't a regular file.", {"feedback-outbox/" + kFirst},
         {"entry.json"}},
        {"the outbox a link to a folder of entries outside",
         [](const QString &, const QString &outbox, const QString &outside, QString &) {
             // The real entries go to the new folder afterwards.
             return writeBytes(outside + "/entries/" + kFirst, entry(9, kOutsideMarker)) &&
                    QDir(outbox).removeRecursively() && QFile::link(outside + "/entries", outbox);
         },
         "✗ The feedback outbox folder was a link to another place: the link was removed and a folder made in its place.",
         {}, {"entries/" + kFirst}, false},
        {"a 600 MB crash file",
         [](const QString &crashes, const QString &, const QString &, QString &) {
             // The start is a valid crash report, so the size alone is what disqualifies the file.
             // The log counts in millions of bytes: 600,000,000 reads as 600 MB.
             return writeSparse(crashes + "/signal-8.txt", kCrashText, 600'000'000);
         },
         "✗ Crash file signal-8.txt was removed: it holds 600 MB, more than the 4.2 MB it may.", {"crashes/signal-8.txt"}, {}},
        {"a 400 MB outbox entry",
         [](const QString &, const QString &outbox, const QString &, QString &) {
             // The head opens a JSON string that is never closed, and zeros follow it up to
             // 400,000,000 bytes.
             return writeSparse(outbox + "/" + kFirst, "{\"id\":1,\"payload\":{\"message\":\"", 400'000'000);
         },
         "✗ Feedback outbox entry " + kFirst + " was removed: it holds 400 MB, more than the 67.1 MB it may.",
         {"feedback-outbox/" + kFirst}, {}},
        {"an outbox open to everyone, with an unreadable entry",
         [](const QString &, const QString &outbox, const QString &, QString &) {
             // The real entries are made 0666 and 0000 after placing (see below).
             return ::chmod(QFile::encodeName(outbox).constData(), 0777) == 0;
         },
         "The feedback outbox folder and its files were open to others: only you can read them now.", {}, {}},
    };
}

class FeedbackHostileFilesTest : public IsolatedTest, public ::testing::WithParamInterface<Case> {};

// Real reports are laid down first, then the hostile thing, and only then does the queue start.
// After everything has been sent, the test compares the messages, the two folders, the outside
// files, the log and the peak memory with what the row expects.
TEST_P(FeedbackHostileFilesTest, nothingBlocksNothingOutsideIsSentAndTheRealReportsGo) {
    const Case &c = GetParam();
    const QString data = root() + "/data/Ferrowick";
    const QString crashes = data + "/crashes";
    const QString outbox = data + "/feedback-outbox";
    const QString outside = root() + "/outside";
    ASSERT_TRUE(QDir().mkpath(crashes) && QDir().mkpath(outbox) && QDir().mkpath(outside));
    // These go in before the row's function runs. The row that turns the outbox into a link
    // removes the folder first; written after that, the entries would land outside, through the
    // link.
    ASSERT_TRUE(writeBytes(outbox + "/000000000000100-2-BBBBBBBB.json", entry(2, "real report 2")));
    ASSERT_TRUE(writeBytes(outbox + "/000000000000200-3-CCCCCCCC.json", entry(3, "real report 3")));
    ASSERT_TRUE(writeBytes(crashes + "/exception.txt", kCrashText));
    QString skip;
    if (!c.place(crashes, outbox, outside, skip)) {
        // A reason means that this machine can't make the thing; false without a reason is a real
        // setup failure.
        if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
        FAIL() << "the case couldn't be placed";
    }
    // An outbox open to everyone: its entries too, one of them unreadable.
    const bool openModes = modeOf(outbox) == (S_IFDIR | 0777);
    if (openModes) {
        ASSERT_EQ(::chmod(QFile::encodeName(outbox + "/000000000000100-2-BBBBBBBB.json").constData(), 0666), 0);
        // With mode 0000 an ordinary owner can't open the file, but may still change its mode.
        // Report 3 is expected among the sent messages all the same, so its mode has to be
        // restored before it is read.
        ASSERT_EQ(::chmod(QFile::encodeName(outbox + "/000000000000200-3-CCCCCCCC.json").constData(), 0000), 0);
    }
    // Taken before the queue exists, so that any change made during the run shows up in the
    // comparison at the end.
    QMap<QString, QByteArray> outsideBefore;
    for (const QString &name : c.kept) {
        QFile file(outside + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        outsideBefore.insert(name, file.readAll());
    }
    // The log is shared by the whole process; emptying it keeps lines from before the run out of
    // the check below.
    TransferLog::shared().setLines({});
    resetMemoryPeak();
    // Taken after the setup has read and written its files. The last check allows the peak to rise
    // 100 * 1024 KiB above this, about 105 MB, far less than either the 400 MB or the 600 MB file
    // would need if read whole.
    const qint64 residentBefore = processStatusKiB("VmRSS:");

    // The test shares ownership of the sender with the queue, since it reads the bodies
    // afterwards.
    auto sender = std::make_shared<ScriptedFeedbackSender>();
    TRVFeedbackQueue queue(outbox);
    queue.setSender(sender);
    // The .invalid domain is reserved and never resolves, so a request that went round the
    // scripted sender would reach no host.
    queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
    queue.start();
    // The crash report goes through the same running queue as the stored entries, so all of them
    // end up in the one list of bodies.
    runTask(CrashReporter::sendPendingReports(queue, crashes));
    // The two real entries and the real crash report, and nothing else.
    ASSERT_TRUE(waitUntil([&] { return sender->bodies.size() >= (c.realEntries ? 3 : 1) && !queue.isFlushing(); }, 30000))
        << sender->bodies.size() << " sent";
    // The number of bodies alone doesn't show that the entries have left the disk, so the empty
    // folder is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return TRVFeedbackQueue::outboxFiles(outbox).isEmpty(); }, 30000))
        << TRVFeedbackQueue::outboxFiles(outbox).join(", ").toStdString();
    ASSERT_TRUE(runPostedWork());
    QStringList messages;
    for (const QByteArray &body : sender->bodies) {
        EXPECT_FALSE(body.contains(kOutsideMarker)) << body.constData();
        messages << QJsonDocument::fromJson(body).object().value("message").toString();
    }
    // Sorting leaves the order of sending out of the comparison. The expected list is already
    // sorted: the capital C of "Crash" comes before the small r of "real".
    messages.sort();
    QStringList expected{QString::fromUtf8("Crash: SIGSEGV — 1.0 (1)")};
    // In the row with the linked outbox, the two entries were deleted along with the folder, so
    // the crash report is the only message. Comparing whole lists also catches a report that was
    // sent twice.
    if (c.realEntries) expected << "real report 2" << "real report 3";
    EXPECT_EQ(messages, expected);

    for (const QString &name : c.gone) EXPECT_EQ(modeOf(data + "/" + name), 0u) << name.toStdString() << " is still there";
    // QDir::System is needed for FIFOs, device nodes and dangling links, which the listing would
    // otherwise leave out. The real exception.txt must be gone too.
    EXPECT_TRUE(QDir(crashes).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    for (const QString &name : c.kept) {
        QFile file(outside + "/" + name);
        // Deleting a link's target instead of the link would show up here, as a file that can't be
        // opened.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString() << " outside is gone";
        EXPECT_EQ(file.readAll(), outsideBefore.value(name));
    }
    if (!c.logLine.isEmpty()) {
        // The whole line has to match, including the name and the sizes it gives.
        EXPECT_TRUE(TransferLog::shared().lines().contains(c.logLine)) << TransferLog::shared().lines().join("\n").toStdString();
    }
    // Because the mode comes from lstat, this also shows that a linked outbox has become a real
    // folder.
    EXPECT_EQ(modeOf(outbox), S_IFDIR | 0700u);
    // Nothing large was read: the files' sizes never came into memory.
    EXPECT_LT(processStatusKiB("VmHWM:") - residentBefore, 100 * 1024);
}

// gtest doesn't allow spaces or punctuation in test names, so just letters and digits are kept: "a
// 600 MB crash file" becomes "a600MBcrashfile". Two rows whose names differ only in punctuation
// would clash.
INSTANTIATE_TEST_SUITE_P(Cases, FeedbackHostileFilesTest, ::testing::ValuesIn(cases()), [](const auto &info) {
    std::string name;
    for (const char c : std::string(info.param.name))
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
});

class FeedbackFolderModesTest : public IsolatedTest {};

// The modes come back at the start, before any entry is written or sent.
TEST_F(FeedbackFolderModesTest, theOutboxAndItsFilesAreOursAloneAgainAtStart) {
    const QString outbox = root() + "/data/Ferrowick/feedback-outbox";
    ASSERT_TRUE(writeBytes(outbox + "/000000000000100-2-BBBBBBBB.json", entry(2, "real report 2")));
    // The name isn't that of an entry, which checks that the modes are put right for other files
    // in the folder too.
    ASSERT_TRUE(writeBytes(outbox + "/notes.txt", "not an entry"));
    ASSERT_EQ(::chmod(QFile::encodeName(outbox).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(outbox + "/000000000000100-2-BBBBBBBB.json").constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(outbox + "/notes.txt").constData(), 0644), 0);
    TRVFeedbackQueue queue(outbox);
    auto monitor = std::make_unique<SwitchedNetworkMonitor>();
    // The monitor is handed over to the queue, so a plain pointer is kept to drive it. It must not
    // be used once the queue is gone.
    SwitchedNetworkMonitor *switched = monitor.get();
    queue.setNetworkMonitor(std::move(monitor));
    queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
    queue.start();
    switched->report(false); // offline: nothing is sent or removed
    // Waiting for the notes file stands in for the whole pass: the folder and the entry are
    // checked right after it without a wait, so they must have been done by then.
    ASSERT_TRUE(waitUntil([&] { return modeOf(outbox + "/notes.txt") == (S_IFREG | 0600); }));
    EXPECT_EQ(modeOf(outbox), S_IFDIR | 0700u);
    // A missing file would give 0, so this also shows that the entry is still stored.
    EXPECT_EQ(modeOf(outbox + "/000000000000100-2-BBBBBBBB.json"), S_IFREG | 0600u);
}

// Hard links in the outbox and the crashes folder to files outside, as the
// real queue meets them at a start and sends to a local feedback service: the
// outside files keep their bytes and modes, nothing of them is sent, each link
// leaves the folder with a line in the session log, and the real reports go.
class FeedbackHardLinksTest : public IsolatedTest {};

// A hard link looks like a regular file, so the type checks that catch symbolic links don't apply.
// Both names also share one set of bytes and modes: tightening the mode through the name in the
// folder would change the outside file.
TEST_F(FeedbackHardLinksTest, aHardLinkedEntryIsNeitherSentNorChangedButLeavesTheFolder) {
    const QString data = root() + "/data/Ferrowick";
    const QString crashes = data + "/crashes";
    const QString outbox = data + "/feedback-outbox";
    const QString outside = root() + "/outside";
    ASSERT_TRUE(QDir().mkpath(crashes) && QDir().mkpath(outbox) && QDir().mkpath(outside));
    ASSERT_TRUE(writeBytes(outbox + "/000000000000100-2-BBBBBBBB.json", entry(2, "real report 2")));
    ASSERT_TRUE(writeBytes(crashes + "/exception.txt", kCrashText));
    struct Outside {
        QString file;       // outside
        QString link;       // its second name in a folder
        QByteArray bytes;
        // The modes used are 0644, 0666 and 0640, all different from the 0600 given to files in
        // the outbox, so a change made through the link is noticed.
        mode_t mode;
        QString logLine;
    };
    const QList<Outside> files = {
        {outside + "/entry.json", outbox + "/" + kFirst, entry(9, kOutsideMarker), 0644,
         "✗ Feedback outbox entry " + kFirst +
             " was removed: it is a hard link to a file that may lie elsewhere, which is neither sent nor changed."},
        {outside + "/open.json", outbox + "/000000000000150-7-DDDDDDDD.json", entry(7, kOutsideMarker), 0666,
         "✗ Feedback outbox entry 000000000000150-7-DDDDDDDD.json was removed: it is a hard link to a file that may "
         "lie elsewhere, which is neither sent nor changed."},
        {outside + "/report.txt", crashes + "/signal-11.txt",
         "SIGSEGV\n" + kOutsideMarker + "\nferrowick\n@@TRVSTACK@@\n", 0640,
         "✗ Crash file signal-11.txt was removed: it is a hard link to a file that may lie elsewhere, which is neither "
         "sent nor changed."},
    };
    for (const Outside &f : files) {
        ASSERT_TRUE(writeBytes(f.file, f.bytes));
        // Set explicitly, because the mode of a newly created file depends on the umask.
        ASSERT_EQ(::chmod(QFile::encodeName(f.file).constData(), f.mode), 0);
        // Hard links can't cross file systems; both names lie under the test's root folder.
        ASSERT_EQ(::link(QFile::encodeName(f.file).constData(), QFile::encodeName(f.link).constData()), 0);
    }

    TestCertificateAuthority authority;
    ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
    ScriptedHttpServer service(authority);
    ASSERT_TRUE(service.isListening());
    service.script("/report", ScriptedHttpAnswer::text(204, {}));
    TransferLog::shared().setLines({});
    TRVFeedbackQueue queue(outbox);
    // The service's certificate comes from the test's own authority, which the queue has to be
    // told to accept.
    queue.setExtraAuthorities({authority.caCertificate()});
    queue.setEndpointReader([&] { return service.base(); });
    queue.start();
    runTask(CrashReporter::sendPendingReports(queue, crashes));
    // Two requests are due, one real entry and one crash report. Waiting for at least two lets an
    // extra one through to the message comparison, which then fails.
    ASSERT_TRUE(waitUntil([&] { return service.requests().size() >= 2 && !queue.isFlushing(); }, 30000))
        << service.requests().size() << " sent";
    ASSERT_TRUE(waitUntil([&] { return TRVFeedbackQueue::outboxFiles(outbox).isEmpty(); }, 30000))
        << TRVFeedbackQueue::outboxFiles(outbox).join(", ").toStdString();
    ASSERT_TRUE(runPostedWork());

    QStringList messages;
    for (const ScriptedHttpRequest &request : service.requests()) {
        EXPECT_FALSE(request.body.contains(kOutsideMarker)) << request.body.constData();
        messages << QJsonDocument::fromJson(request.body).object().value("message").toString();
    }
    messages.sort();
    EXPECT_EQ(messages, (QStringList{QString::fromUtf8("Crash: SIGSEGV — 1.0 (1)"), "real report 2"}));
    for (const Outside &f : files) {
        SCOPED_TRACE(f.link.toStdString());
        // Only the name in the folder must go; the checks that follow read the same file through
        // its outside name.
        EXPECT_EQ(modeOf(f.link), 0u) << "the second name is still in the folder";
        QFile file(f.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), f.bytes);
        EXPECT_EQ(modeOf(f.file), S_IFREG | f.mode);
        EXPECT_TRUE(TransferLog::shared().lines().contains(f.logLine)) << TransferLog::shared().lines().join("\n").toStdString();
    }
}

} // namespace
