#pragma once

#include <QString>

// Crash capture for the process.
class CrashReporter {
public:
    // Acts once per process (later calls do nothing): makes the "crashes"
    // folder in the application's data folder.
    static void install();
    // Each crash record left in the crashes folder is deleted (reports are
    // queued once the feedback outbox lands).
    static void sendPendingReports();
    // The crashes folder.
    static QString crashFolder();
};
