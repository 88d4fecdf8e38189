/*
 * Starts the current test again in a child process that has its own mounts, and sorts the outcome
 * into skipped, failed or passed. The child runs the same test code, so the test must look at
 * `variable` first and call rerunInPrivateMount only when it is unset; otherwise the child would
 * start yet another child.
 */
#include "support/private_mount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

PrivateMountRun rerunInPrivateMount(const QString &scratch, const QString &prepare, const QString &variable,
                                    const QString &value, const QStringList &tools) {
    PrivateMountRun run;
    if (::geteuid() != 0) {
        run.skipped = QStringLiteral("mounting a file system needs root");
        return run;
    }
    for (const QString &tool : QStringList{QStringLiteral("unshare"), QStringLiteral("mount")} + tools)
        if (QStandardPaths::findExecutable(tool).isEmpty() &&
            QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}).isEmpty()) {
            run.skipped = QStringLiteral("%1 is missing").arg(tool);
            return run;
        }
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter =
        QStringLiteral("%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    QDir().mkpath(scratch);
    // "$1" is the scratch folder, "$2" the test program and "$3" the filter. `set -e` stops at the
    // first failing command, and `exec` makes the test's exit code the child's. With the value
    // "$1/mnt" and the scratch folder /t/s, the variable becomes /t/s/mnt.
    const QString script = QStringLiteral("set -e; export PATH=\"$PATH:/usr/sbin:/sbin\"\n%1\nexport %2=%3\nexec \"$2\" "
                                          "--gtest_filter=\"$3\"\n")
                               .arg(prepare, variable, value);
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Private propagation keeps the child's mounts from showing outside its namespace. The second
    // "sh" fills $0, so that the scratch folder becomes $1.
    child.start(QStringLiteral("unshare"), {"--mount", "--propagation", "private", "sh", "-c", script, "sh", scratch,
                                            QCoreApplication::applicationFilePath(), filter});
    if (!child.waitForFinished(180000)) {
        child.kill();
        child.waitForFinished();
    }
    run.output = QString::fromLocal8Bit(child.readAll());
    // A child that crashed or was killed has no exit code of its own and counts as -1.
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    // The test program never started: the file system could not be made or mounted.
    if (run.exitCode != 0 && !run.output.contains("[==========]"))
        run.skipped = QStringLiteral("the file system could not be made or mounted: ") + run.output.trimmed();
    return run;
}

QString smallFileSystemCommands(int kilobytes) {
    return QStringLiteral("mkdir -p \"$1/mnt\"\nmount -t tmpfs -o size=%1k,mode=0755 tmpfs \"$1/mnt\"").arg(kilobytes);
}
