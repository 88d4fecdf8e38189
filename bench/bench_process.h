#pragma once

// What the benchmark programs share about their own process: user folders of
// their own, and their resident memory figures.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Points the XDG folders into `scratch` and picks the offscreen platform, so
// nothing of the user's own folders is touched. Call before the application.
inline void useScratchUserFolders(const QString &scratch) {
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString dir = scratch + "/" + var;
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(var, QFile::encodeName(dir));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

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
