#pragma once

// What the benchmark programs share about their own process: its set-up
// (bench_environment.h) and its resident memory figures.

#include "bench_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <time.h>

// A "VmRSS:"-like field of /proc/self/status in KiB, or -1.
inline qint64 statusKiB(const char *field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Resets the peak resident size (VmHWM) to the current one.
inline void resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// The calling thread's CPU time in milliseconds.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}
