#include "feedback/crash_reporter.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

namespace {
bool installed = false;
}

QString CrashReporter::crashFolder() { return appDataFolder() + QStringLiteral("/crashes"); }

void CrashReporter::install() {
    if (installed) return;
    installed = true;
    QDir().mkpath(crashFolder());
}

void CrashReporter::sendPendingReports() {
    const QDir folder(crashFolder());
    if (!folder.exists()) return;
    // Every record goes, read or not; symlinks are removed, never followed.
    for (const QFileInfo &record : folder.entryInfoList(QDir::Files | QDir::System | QDir::Hidden))
        QFile::remove(record.absoluteFilePath());
}
