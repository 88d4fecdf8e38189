#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The crashes folder and the feedback outbox are read at every start, and
// anything may have been put in them: they are read like any file from
// outside. Only regular files are opened, never through a link and never
// waiting on a FIFO (a device node is never opened at all), and only up to a
// size far above what the app itself writes there. What isn't such a file is
// removed, with a line in the session log, and the start goes on. File work
// only: call these off the main thread.

// A crash file holds four short lines and at most 128 stack lines (a few
// KB); an exception's text may add some. Anything larger isn't one.
inline constexpr qint64 kCrashFileLimit = qint64(4) * 1024 * 1024;
// A report holds at most six attachments of 5 MiB, in Base64 (40 MiB), and
// its text.
inline constexpr qint64 kOutboxEntryLimit = qint64(64) * 1024 * 1024;

// The names in the folder that end in `suffix`, in byte order; folders are
// left out, links and special files are kept (so they can be removed). Empty
// when the folder can't be read.
QStringList feedbackFolderEntries(const QString &folder, const QString &suffix);

// One file of such a folder, read whole.
struct FeedbackFileRead {
    enum class Outcome {
        read,       // `bytes` holds it
        gone,       // nothing of that name any more
        notRegular, // a link, a FIFO, a socket, a device or a folder
        hardLinked, // a regular file with another name, perhaps outside the folder
        tooLarge,   // `size` is past the limit
        failed,     // it couldn't be opened or read: `error` says why
    };
    Outcome outcome = Outcome::failed;
    QByteArray bytes;
    qint64 size = 0;
    QString error;
};
FeedbackFileRead readFeedbackFile(const QString &folder, const QString &name, qint64 limit);

// Removes the entry (a link itself, never what it points to) and logs why:
// "✗ <what> <name> was removed: <reason>."
void removeFeedbackFile(const QString &folder, const QString &name, const QString &what, const QString &reason);
// The reason of a notRegular, hardLinked or tooLarge read, as
// removeFeedbackFile writes it.
QString feedbackFileProblem(const FeedbackFileRead &read, qint64 limit);

// Makes the folder (and the folders above it) a real folder only we can use,
// mode 0700: a link in its place is removed first (its target is left as it
// is) and logged. False when it can't be made so.
bool makeFeedbackFolder(const QString &folder, const QString &what);
// makeFeedbackFolder, then gives every regular file in it mode 0600 again;
// a file with more than one name (a hard link, whose other name may be
// outside) is left as it is. Logs when it had to change anything.
void secureFeedbackFolder(const QString &folder, const QString &what);
