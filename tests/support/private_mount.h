#pragma once

#include <QString>
#include <QStringList>

// How the current test ran again inside a private mount namespace.
struct PrivateMountRun {
    // Why it could not run there (not root, a tool missing, the mount
    // failed); empty when the test program ran.
    QString skipped;
    QString output;
    int exitCode = -1;
    // Whether the one test ran and passed there.
    bool passed() const { return skipped.isEmpty() && exitCode == 0 && output.contains("[  PASSED  ] 1 test"); }
};

// Runs the current test again in a child test program, inside a private mount
// namespace where `prepare` (shell commands; "$1" is `scratch`, a folder of
// the test's own) has mounted a file system of the test's choosing; the child
// finds `variable` set to `value` (a shell word, so "$1/mnt" works). `tools`
// are the programs `prepare` needs. Mounting needs root: others are told why
// it was skipped. The mounts end with the child.
PrivateMountRun rerunInPrivateMount(const QString &scratch, const QString &prepare, const QString &variable,
                                    const QString &value, const QStringList &tools);

// The commands that mount an empty tmpfs of `kilobytes` at "$1/mnt".
QString smallFileSystemCommands(int kilobytes);
