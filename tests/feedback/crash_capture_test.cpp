// Crash capture in real processes: a small program installs it as the
// application does and crashes on purpose; the test reads what it left and
// turns it into reports as the next start would.
#include "feedback_queue_support.h"

#include "feedback/crash_reporter.h"
#include "feedback/feedback_payload.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// The child is a separate executable under the test build folder. Crashing in a process of its own
// keeps the test runner alive and gives the capture code a real signal to handle.
QString crashChildProgram() { return QDir(testBinaryDir()).filePath(QStringLiteral("tests/crash-capture-child")); }

// The signal that ended the child, or -1 when it ended otherwise.
int runCrashChild(const QString &way, const QProcessEnvironment &environment) {
    const QByteArray program = QFile::encodeName(crashChildProgram());
    const QByteArray argument = way.toUtf8();
    // The exec-style argument list must end in a null pointer, and its entries point into program
    // and argument, so both have to live until the spawn call below. The casts only satisfy the
    // signature: posix_spawn does not write to these strings.
    char *arguments[] = {const_cast<char *>(program.constData()), const_cast<char *>(argument.constData()), nullptr};
    // The list owns the bytes that the variables array points at. Pointers are taken in a second
    // loop, once the list is complete, so a later append cannot move or detach what they refer to.
    QList<QByteArray> pairs;
    for (const QString &pair : environment.toStringList()) pairs.append(pair.toLocal8Bit());
    std::vector<char *> variables;
    for (QByteArray &pair : pairs) variables.push_back(pair.data());
    variables.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns an error number rather than setting errno, so any nonzero result means
    // that no child was started. The -1 given back matches no signal, so the caller's comparison
    // then fails.
    if (posix_spawn(&pid, program.constData(), nullptr, nullptr, arguments, variables.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // WTERMSIG has a meaning only when WIFSIGNALED holds. A child that exits normally, even with
    // exit code 11, yields -1 and cannot pass for SIGSEGV.
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

// A file that cannot be opened reads as empty text. Splitting that gives a single line, so the
// caller's check for five lines catches it.
QString readCrashText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class CrashCaptureTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a child that was not built
        // shows up as its path here and not as a puzzling -1 later.
        ASSERT_TRUE(QFileInfo(crashChildProgram()).isExecutable()) << crashChildProgram().toStdString();
        // Copied after the base set-up, so the child also gets any variable that it changed. Tests
        // alter copies of this snapshot, not the environment of the test process.
        environment = QProcessEnvironment::systemEnvironment();
        // A developer may have this variable set in the shell; left in place, it would turn
        // capture off in the child. The test of the switch puts it back on purpose.
        environment.remove("CORVALLO_NO_CRASH_CAPTURE");
        crashes = CrashReporter::crashDirectory();
    }

    // Sorted by name, so a test can compare the whole list with a literal one. QDir::System also
    // lists broken links and special files, which would otherwise go unnoticed. A missing folder
    // gives an empty list.
    QStringList crashFiles() const { return QDir(crashes).entryList(QDir::Files | QDir::System, QDir::Name); }

    QProcessEnvironment environment;
    QString crashes;
};

} // namespace

TEST_F(CrashCaptureTest, EachWayToDieLeavesItsFileAndTheProcessStillEndsByItsSignal) {
    // One way to crash: the argument for the child, the signal that must end it, the files it must
    // leave in name order, and a function name that must appear in each file's stack.
    struct Way {
        const char *way;
        int signal;
        QStringList files;
        const char *frame;
    };
    // The file names carry Linux signal numbers. Runaway recursion also ends in SIGSEGV, but with
    // the normal stack used up, so its handler needs another stack to run on. An uncaught
    // exception leaves two files, because std::terminate goes on to abort.
    const QList<Way> ways{
        {"null-write", SIGSEGV, {"signal-11.txt"}, "crashChildNullWrite"},
        {"abort", SIGABRT, {"signal-6.txt"}, "crashChildAbort"},
        {"sigbus", SIGBUS, {"signal-7.txt"}, "crashChildBusError"},
        {"recursion", SIGSEGV, {"signal-11.txt"}, "crashChildRecurse"},
        {"exception", SIGABRT, {"exception.txt", "signal-6.txt"}, "crashChildThrow"},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.way);
        // null-write and recursion both leave signal-11.txt, so a file from an earlier round could
        // hide a failed capture. Removing the folder itself also makes each child create it again.
        QDir(crashes).removeRecursively();
        EXPECT_EQ(runCrashChild(way.way, environment), way.signal);
        ASSERT_EQ(crashFiles(), way.files);
        for (const QString &name : way.files) {
            SCOPED_TRACE(name.toStdString());
            const QString path = crashes + QLatin1Char('/') + name;
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
            // The mask drops the file type bits of st_mode. What remains must be read and write
            // for the owner alone, as a crash text can hold private details.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            const QString text = readCrashText(path);
            const QStringList lines = text.split(QLatin1Char('\n'));
            // Three header lines, the marker and what follows it. The split counts the empty piece
            // after a final newline too, so this guards the indexes 0 to 4 below, not the presence
            // of a frame.
            ASSERT_GE(lines.size(), 5) << text.toStdString();
            const QString first = name == "exception.txt" ? QStringLiteral("NSException std::runtime_error")
                                                          : CrashReporter::signalName(way.signal);
            EXPECT_EQ(lines.at(0), first);
            EXPECT_EQ(lines.at(1), appVersionString());
            EXPECT_EQ(lines.at(2), QStringLiteral("ferrowick"));
            EXPECT_EQ(lines.at(3), QStringLiteral("@@TRVSTACK@@"));
            // An exception's file has the exception's own text directly after the marker, so it
            // becomes the first line of the stack in the report.
            if (name == "exception.txt") {
                EXPECT_EQ(lines.at(4), QStringLiteral("the child gave up on purpose"));
            }
            EXPECT_TRUE(text.contains(QLatin1String(way.frame))) << "a frame names the function:\n" << text.toStdString();
            EXPECT_TRUE(text.endsWith(QLatin1Char('\n')));
            if (QLatin1String(way.way) == QLatin1String("null-write"))
                std::cout << "The first lines of " << name.toStdString() << " after a null write:\n"
                          << QStringList(lines.mid(0, 12)).join('\n').toStdString() << "\n";
        }
    }
}

TEST_F(CrashCaptureTest, WithoutAFolderOrWhenTurnedOffNothingIsCapturedAndTheSignalStillEndsIt) {
    // A copy, so the fixture's environment keeps capture on for the second half of the test.
    QProcessEnvironment off = environment;
    off.insert("CORVALLO_NO_CRASH_CAPTURE", "1");
    EXPECT_EQ(runCrashChild("null-write", off), SIGSEGV);
    EXPECT_TRUE(crashFiles().isEmpty());

    // The data folder is a file: no crashes folder can be made.
    const QString blocked = makeFolder("blocked");
    // A plain file takes the name that the data folder needs, so creating any folder below it
    // fails. The child must still die by its signal, and the file must be left as it was.
    QFile file(blocked + "/Ferrowick");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    QProcessEnvironment noFolder = environment;
    noFolder.insert("XDG_DATA_HOME", blocked);
    EXPECT_EQ(runCrashChild("abort", noFolder), SIGABRT);
    EXPECT_TRUE(QFileInfo(blocked + "/Ferrowick").isFile());
}

TEST_F(CrashCaptureTest, TheParserNeedsTheMarkerLineAndTwoLinesBeforeIt) {
    // An empty message means that the text must be rejected with no report at all; the stack is
    // then not compared.
    struct Case {
        const char *what;
        QString text;
        std::optional<QString> message;
        QString stack;
    };
    const QString dash = QString::fromUtf8(" — ");
    // In "three lines before it", lines one and two become the message "Crash: SIGBUS — 2.3 (41)",
    // the third is left out of it, and all that follows the marker's newline is the stack,
    // "a\nb\n". A marker without that newline does not count, while an empty stack after it is
    // accepted.
    const QList<Case> cases{
        {"no marker", "SIGSEGV\n1.0\nferrowick\nframe\n", std::nullopt, {}},
        {"marker at the end without a newline", "SIGSEGV\n1.0\nferrowick\n@@TRVSTACK@@", std::nullopt, {}},
        {"one line before it", "SIGSEGV\n@@TRVSTACK@@\nframe\n", std::nullopt, {}},
        {"two lines before it", "SIGSEGV\n1.0\n@@TRVSTACK@@\nframe\n", "Crash: SIGSEGV" + dash + "1.0", "frame\n"},
        {"three lines before it", "SIGBUS\n2.3 (41)\nferrowick\n@@TRVSTACK@@\na\nb\n", "Crash: SIGBUS" + dash + "2.3 (41)", "a\nb\n"},
        {"empty stack", "SIGABRT\n1.0\nferrowick\n@@TRVSTACK@@\n", "Crash: SIGABRT" + dash + "1.0", QString()},
        {"the first marker counts", "X\nY\n@@TRVSTACK@@\n@@TRVSTACK@@\n", "Crash: X" + dash + "Y", "@@TRVSTACK@@\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<QJsonObject> report = CrashReporter::crashReport(c.text);
        ASSERT_EQ(report.has_value(), c.message.has_value());
        if (!report) continue;
        EXPECT_EQ(report->value("message").toString(), *c.message);
        EXPECT_EQ(report->value("stack").toString(), c.stack);
        EXPECT_EQ(report->value("type").toString(), "error");
        EXPECT_EQ(report->value("app").toString(), "Corvallo");
        // The version field is that of the running application. The version that crashed, such as
        // 2.3 (41), appears only in the message.
        EXPECT_EQ(report->value("version").toString(), appVersionString());
        EXPECT_EQ(report->value("context").toObject().value("source").toString(), "crash");
        EXPECT_FALSE(report->contains("images"));
        EXPECT_TRUE(report->value("ts").isDouble());
        // The time stamp must be a whole number: truncating it changes nothing.
        EXPECT_EQ(report->value("ts").toDouble(), std::trunc(report->value("ts").toDouble()));
    }
}

TEST_F(CrashCaptureTest, AtTheNextStartEachCrashFileBecomesAReportAndGoesOnceItIsStored) {
    // A real crash, then the files a folder may hold beside it.
    ASSERT_EQ(runCrashChild("exception", environment), SIGABRT);
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile file(crashes + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // Three files that cannot become reports: an empty one, one with another extension though its
    // content is valid, and one that is not valid UTF-8. The first and last are deleted in the
    // first pass; notes.md is left alone.
    write("a.txt", {});
    write("notes.md", "SIGSEGV\n1.0\nferrowick\n@@TRVSTACK@@\n");
    write("bad.txt", "SIG\xff\xfe\n1.0\nferrowick\n@@TRVSTACK@@\n");
    // The target holds a well-formed crash text outside the crashes folder. Following the link
    // would send its private line, so the link itself must go while the target stays.
    const QString secret = makeFolder("elsewhere") + "/secret.txt";
    QFile secretFile(secret);
    ASSERT_TRUE(secretFile.open(QIODevice::WriteOnly));
    secretFile.write("SIGSEGV\nsecret\nferrowick\n@@TRVSTACK@@\nprivate\n");
    secretFile.close();
    ASSERT_TRUE(QFile::link(secret, crashes + "/link.txt"));

    // The reader captures this by reference, so the assignment further down reconfigures the
    // running queue without building a new one.
    QString endpoint;
    auto sender = std::make_shared<ScriptedFeedbackSender>();
    TRVFeedbackQueue queue(root() + QStringLiteral("/outbox"));
    queue.setSender(sender);
    queue.setEndpointReader([&] { return endpoint; });
    QList<QVariantMap> updates;
    QObject::connect(&queue, &TRVFeedbackQueue::updated, [&](const QVariantMap &info) { updates.append(info); });
    queue.start();

    // Not configured: the reports are refused, so their files stay for the next start.
    runTask(CrashReporter::sendPendingReports(queue, crashes));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(crashFiles(), (QStringList{"exception.txt", "notes.md", "signal-6.txt"}));
    EXPECT_TRUE(QFile::exists(secret)) << "a link's target is never touched";

    endpoint = QStringLiteral("https://feedback.invalid");
    // Drops what the refused pass announced, so the count of two below belongs to the second pass
    // alone.
    updates.clear();
    runTask(CrashReporter::sendPendingReports(queue, crashes));
    ASSERT_TRUE(waitUntil([&] { return sender->bodies.size() == 2; }));
    // A crash file is removed only after the queue has taken its report, so the removal is waited
    // for and not assumed to be done when the bodies arrive.
    ASSERT_TRUE(waitUntil([&] { return crashFiles() == QStringList{"notes.md"}; }));
    QStringList messages;
    for (const QByteArray &body : sender->bodies) {
        const QJsonObject report = QJsonDocument::fromJson(body).object();
        messages << report.value("message").toString();
        EXPECT_EQ(report.value("type").toString(), "error");
        EXPECT_TRUE(report.value("stack").toString().contains("crashChildThrow")) << body.constData();
    }
    // The two reports may be sent in either order, so the messages are sorted before they are
    // compared.
    messages.sort();
    EXPECT_EQ(messages, (QStringList{QString::fromUtf8("Crash: NSException std::runtime_error — ") + appVersionString(),
                                     QString::fromUtf8("Crash: SIGABRT — ") + appVersionString()}));
    ASSERT_TRUE(waitUntil([&] { return updates.size() == 2; }));
    // Both reports are made in quick succession, where ids taken from a coarse clock would
    // collide, and an update could then not be matched to its report.
    EXPECT_NE(updates.at(0).value("id").toDouble(), updates.at(1).value("id").toDouble()) << "two ids in one loop";
}
