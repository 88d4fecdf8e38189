/*
 * Leaves a text file behind when the process dies from a handled signal or an uncaught exception,
 * and turns such files into feedback reports on a later run. install() fills the globals below
 * ahead of time, so the signal handler only has to look up its slot, open, write and raise again.
 * Both handlers write one layout: what happened, two more header lines, the marker line, then the
 * stack. sendPendingReports() reads the files on a worker thread, crashReport() cuts each text at
 * the marker, and the queue gets the report with a callback that deletes the file.
 */
#include "feedback/crash_reporter.h"

#include "feedback/feedback_payload.h"
#include "feedback/feedback_queue.h"
#include "feedback/feedback_files.h"
#include "platform/app_paths.h"
#include "platform/detached_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

namespace {

// Size of the tables indexed by signal number, so usable numbers run from 1 to 31. install() skips
// a higher one and handleSignal() checks the range before indexing.
constexpr int kCrashSignalSlots = 32;
constexpr int kCrashFrameLimit = 128;
// Stands on a line of its own between header and stack. The writers and crashReport() share this
// constant, so files left by an earlier run stop parsing if it changes.
const char kCrashStackMarker[] = "@@TRVSTACK@@";

struct HandledSignal {
    int number;
    const char *name;
};
// In the order they are installed; numbers are this system's.
constexpr HandledSignal kHandledSignals[] = {
    {SIGABRT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},
    {SIGILL, "SIGILL"},   {SIGTRAP, "SIGTRAP"}, {SIGFPE, "SIGFPE"},
};

// Prepared by install, only read afterwards (the signal handler reads no other state).
bool crashCaptureInstalled = false;
// Indexed by signal number. The copies are never freed, since a signal can arrive until the very
// end of the process; a null path means no file for that signal.
char *crashSignalPaths[kCrashSignalSlots] = {};
char *crashSignalHeaders[kCrashSignalSlots] = {};
size_t crashHeaderLengths[kCrashSignalSlots] = {};
// One static buffer for both handlers, so neither has to allocate room for the frames.
void *crashFrames[kCrashFrameLimit] = {};
struct sigaction crashDefaultAction = {};
// Plain pointers that are never deleted: the strings stay usable even if the process dies while
// static objects are being destroyed.
std::string *crashExceptionPath = nullptr;
std::string *crashExceptionTemporaryPath = nullptr;
std::string *crashHeaderTail = nullptr; // version, bundle and the marker line
std::terminate_handler crashPreviousTerminate = nullptr;

// The copy includes the closing NUL. Null when memory runs out, which leaves the caller's table
// slot empty.
char *copyText(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// write() may take less than it was given: of 10 bytes it may accept 6, and the next round offers
// the remaining 4 from offset 6. An error or a zero ends the loop with the text cut short.
void writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written <= 0) return;
        done += size_t(written);
    }
}

// exception.txt for the exception being handled: its C++ type and what(),
// then the stack; written to a temporary name and renamed into place.
void writeExceptionReport() {
    // Null until install() has made the crashes folder.
    if (!crashExceptionPath) return;
    std::type_info *type = abi::__cxa_current_exception_type();
    // std::terminate can also be called with no exception in flight; then there is nothing to
    // describe and no file is written.
    if (!type) return;
    int status = -1;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    const std::string typeName = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    std::string reason;
    // Throwing the exception again is the way to reach what(). A type not derived from
    // std::exception leaves the reason empty.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception &exception) {
            reason = exception.what();
        } catch (...) {
        }
    }
    // The header tail ends with the marker line, so the reason lands after it and becomes the
    // start of the report's stack text.
    std::string text = "NSException " + typeName + "\n" + *crashHeaderTail;
    if (!reason.empty()) text += reason + "\n";
    const int count = ::backtrace(crashFrames, kCrashFrameLimit);
    // All the strings live in one malloc'ed block, so a single free releases them.
    if (char **symbols = ::backtrace_symbols(crashFrames, count)) {
        for (int i = 0; i < count; ++i) text += std::string(symbols[i]) + "\n";
        std::free(symbols);
    }
    // The temporary name doesn't end in ".txt", the ending readCrashFiles() asks for, so a
    // half-written file is not taken for a report.
    const int fd = ::open(crashExceptionTemporaryPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    writeAll(fd, text);
    ::fsync(fd);
    ::close(fd);
    ::rename(crashExceptionTemporaryPath->c_str(), crashExceptionPath->c_str());
}

// Later than any id given before in this process.
double nextCrashReportId() {
    static double last = 0;
    double id = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Two calls within one clock tick, or a clock set back, would repeat or lower the id. The next
    // double above the last one is used instead; near 1.7e12 that step is about 0.00024 ms.
    if (id <= last) id = std::nextafter(last, last + 1);
    last = id;
    return id;
}

} // namespace

QString CrashReporter::crashDirectory() { return appDataFolder() + QStringLiteral("/crashes"); }

QString CrashReporter::signalName(int number) {
    for (const HandledSignal &handled : kHandledSignals)
        if (handled.number == number) return QString::fromLatin1(handled.name);
    return QStringLiteral("SIG%1").arg(number);
}

void CrashReporter::install() {
    if (crashCaptureInstalled) return;
    // Set before the checks below, so a first call that stops at one of them is not tried again by
    // a later call.
    crashCaptureInstalled = true;
    if (qEnvironmentVariableIsSet("CORVALLO_NO_CRASH_CAPTURE")) return;
    const QString folder = crashDirectory();
    if (!makeFeedbackFolder(folder, QStringLiteral("crash report"))) return;

    // Loads the unwinder now: the first backtrace() may allocate.
    ::backtrace(crashFrames, kCrashFrameLimit);

    const std::string folderPath = QFile::encodeName(folder).toStdString();
    // Three lines that follow the first line of either kind of file.
    const std::string tail = appVersionString().toStdString() + "\n" + feedbackBundleIdentifier().toStdString() + "\n" +
                             kCrashStackMarker + "\n";
    crashHeaderTail = new std::string(tail);
    crashExceptionPath = new std::string(folderPath + "/exception.txt");
    crashExceptionTemporaryPath = new std::string(folderPath + "/exception.writing");

    // A stack of its own, so a stack overflow still leaves a file.
    stack_t alternate = {};
    // At least 256 KiB, because the handler runs backtrace() on this stack.
    alternate.ss_size = std::max<size_t>(SIGSTKSZ, 256 * 1024);
    alternate.ss_sp = std::malloc(alternate.ss_size);
    // Without the alternate stack the handlers are still installed and run on the ordinary one.
    const bool hasAlternateStack = alternate.ss_sp && ::sigaltstack(&alternate, nullptr) == 0;

    crashDefaultAction.sa_handler = SIG_DFL;
    sigemptyset(&crashDefaultAction.sa_mask);
    for (const HandledSignal &handled : kHandledSignals) {
        if (handled.number >= kCrashSignalSlots) continue;
        // Path and header are stored before sigaction() below, so a signal that arrives right
        // after it finds both ready.
        crashSignalPaths[handled.number] = copyText(folderPath + "/signal-" + std::to_string(handled.number) + ".txt");
        if (char *header = copyText(std::string(handled.name) + "\n" + tail)) {
            crashSignalHeaders[handled.number] = header;
            crashHeaderLengths[handled.number] = std::strlen(header);
        }
        struct sigaction action = {};
        action.sa_handler = &CrashReporter::handleSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = hasAlternateStack ? SA_ONSTACK : 0;
        ::sigaction(handled.number, &action, nullptr);
    }
    crashPreviousTerminate = std::set_terminate(&CrashReporter::handleTerminate);
}

// Uses only what install() prepared. The signal is blocked while its handler runs, so the one
// raised at the end is delivered on return and meets the default action.
void CrashReporter::handleSignal(int number) {
    if (number > 0 && number < kCrashSignalSlots && crashSignalPaths[number]) {
        // One file per signal number: O_TRUNC replaces the one left by an earlier crash.
        // O_NOFOLLOW makes the open fail if the name is a link.
        const int fd = ::open(crashSignalPaths[number], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            if (crashSignalHeaders[number]) {
                [[maybe_unused]] const ssize_t written = ::write(fd, crashSignalHeaders[number], crashHeaderLengths[number]);
            }
            // The symbols go straight to the file descriptor, as backtrace_symbols() would
            // allocate.
            const int count = ::backtrace(crashFrames, kCrashFrameLimit);
            ::backtrace_symbols_fd(crashFrames, count, fd);
            ::close(fd);
        }
    }
    // Ends the process by the same signal, as it would have without us.
    ::sigaction(number, &crashDefaultAction, nullptr);
    ::raise(number);
}

// The report is written first because the previous handler isn't expected to return. Ending in
// abort() raises SIGABRT, which handleSignal() also catches, so one uncaught exception can leave a
// signal file beside exception.txt.
void CrashReporter::handleTerminate() {
    writeExceptionReport();
    if (crashPreviousTerminate) crashPreviousTerminate();
    std::abort();
}

std::optional<QJsonObject> CrashReporter::crashReport(const QString &text) {
    const QString marker = QString::fromLatin1(kCrashStackMarker) + QLatin1Char('\n');
    const qsizetype at = text.indexOf(marker);
    if (at < 0) return std::nullopt;
    // The text before the marker ends in a newline, so the split yields one empty part at the end:
    // "SIGSEGV", a version and a bundle line give 4 parts, and two lines give the 3 required here.
    const QStringList head = text.left(at).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    if (head.size() < 3) return std::nullopt;
    QJsonObject context = feedbackContext();
    context.insert(QStringLiteral("source"), QStringLiteral("crash"));
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    QJsonObject report = feedbackReportBase(QStringLiteral("error"));
    // With "SIGSEGV" and "1.4" as the first lines this reads "Crash: SIGSEGV — 1.4".
    report.insert(QStringLiteral("message"), QStringLiteral("Crash: ") + head.at(0) + QStringLiteral(" \u2014 ") + head.at(1));
    report.insert(QStringLiteral("stack"), text.mid(at + marker.size()));
    // The time the report is made, not the time of the crash.
    report.insert(QStringLiteral("ts"), now);
    report.insert(QStringLiteral("context"), context);
    return report;
}

namespace {

// A crash file read whole, as text.
struct CrashFile {
    QString path;
    QString text;
};

// Worker thread: the crash files of the folder as text. Anything that isn't
// a crash file (not a regular file, too large, unreadable, not UTF-8) is
// removed on the way.
QList<CrashFile> readCrashFiles(const QString &folder) {
    QList<CrashFile> files;
    const QString what = QStringLiteral("Crash file");
    for (const QString &name : feedbackFolderEntries(folder, QStringLiteral(".txt"))) {
        const FeedbackFileRead read = readFeedbackFile(folder, name, kCrashFileLimit);
        // The file went away between the listing and the read, so there is nothing to remove.
        if (read.outcome == FeedbackFileRead::Outcome::gone) continue;
        if (read.outcome != FeedbackFileRead::Outcome::read) {
            removeFeedbackFile(folder, name, what, feedbackFileProblem(read, kCrashFileLimit));
            continue;
        }
        QStringDecoder decoder(QStringDecoder::Utf8);
        // Converting to QString is what runs the decoder; hasError() tells something only after
        // it.
        QString text = decoder(read.bytes);
        if (decoder.hasError()) {
            QFile::remove(QDir(folder).filePath(name));
            continue;
        }
        files.append({QDir(folder).filePath(name), std::move(text)});
    }
    return files;
}

} // namespace

void CrashReporter::sendPendingReports() {
    startDetached([]() -> QCoro::Task<> { co_await sendPendingReports(TRVFeedbackQueue::shared(), crashDirectory()); });
}

// The folder is taken by value, since a reference could dangle while the coroutine is suspended.
QCoro::Task<> CrashReporter::sendPendingReports(TRVFeedbackQueue &queue, QString folder) {
    // The queue may be destroyed while the files are being read, so the guard is checked before
    // each use.
    QPointer<TRVFeedbackQueue> guard(&queue);
    QFuture<QList<CrashFile>> reading = QtConcurrent::run([folder] { return readCrashFiles(folder); });
    const QList<CrashFile> files = co_await reading;
    for (const CrashFile &file : files) {
        if (!guard) co_return;
        const std::optional<QJsonObject> report = crashReport(file.text);
        if (!report) {
            QFile::remove(file.path);
            continue;
        }
        // The file goes once the outbox holds its report; refused, it waits for the next start.
        const QString path = file.path;
        queue.enqueue(*report, nextCrashReportId(), {}, [path] { QFile::remove(path); });
    }
}
