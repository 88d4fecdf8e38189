#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class TRVFeedbackQueue;

// Crash capture for the process. A fatal signal leaves "signal-<number>.txt"
// and an uncaught C++ exception "exception.txt" in the crashes folder: four
// header lines (what happened, the version, the bundle, "@@TRVSTACK@@") and
// the stack. At the next start each file becomes a crash report in the
// feedback outbox. Off when CORVALLO_NO_CRASH_CAPTURE is set.
class CrashReporter {
public:
    // Acts once per process (later calls do nothing). Makes the crashes
    // folder (a real folder only we can use; a link in its place goes) and
    // prepares every path and text the handlers write, then installs the
    // signal handlers (on an alternate stack) and the terminate handler. A
    // folder that can't be made installs nothing.
    static void install();
    // Main thread, once the outbox runs: each "*.txt" file of the crashes
    // folder becomes a report; a file is deleted once its report is stored,
    // or at once when it is unreadable or holds no report. The files are
    // read on a worker thread, as files from outside (see feedback_files.h):
    // what isn't a crash file is removed and logged, and nothing blocks.
    static void sendPendingReports();
    // The same; ends once every report is handed to the queue.
    static QCoro::Task<> sendPendingReports(TRVFeedbackQueue &queue, QString folder);
    // The report a crash file's text makes; none without the marker line or
    // with fewer than two lines before it.
    static std::optional<QJsonObject> crashReport(const QString &text);
    // Ferrowick/crashes under the user's data folder.
    static QString crashDirectory();
    // "SIGSEGV" and the like; "SIG<number>" for a signal not handled here.
    static QString signalName(int number);

    // The handlers: only async-signal-safe calls in the first.
    static void handleSignal(int number);
    static void handleTerminate();
};
