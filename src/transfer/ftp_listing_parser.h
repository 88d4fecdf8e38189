#pragma once

#include "transfer/remote_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

// Turns the text of an FTP folder listing into entries of the listed folder:
// MLSD facts, or LIST lines in the Unix long-listing layout (month or ISO
// dates) or the DOS layout. Entries come back in the order of the text.
// Names that contain "/" or NUL, and "." and "..", are dropped: a name from the
// server must never lead outside the folder it was listed in.
class FTPListingParser {
public:
    // The present moment and the time zone in which LIST dates are read (MLSD
    // dates are GMT). Passed in so results do not depend on when tests run.
    struct Clock {
        QDateTime now;
        QTimeZone zone;
        static Clock system();
    };

    enum class Verdict { entry, skip, unrecognized };
    struct Interpretation {
        Verdict verdict = Verdict::unrecognized;
        RemoteFile file; // set for an entry
    };

    // One line of a listing as received: UTF-8 when the line is valid UTF-8,
    // else read as Latin-1 (`latin1` set), each line on its own.
    struct Line {
        QString text;
        bool latin1 = false;
    };
    using Lines = QList<Line>;
    // Cuts the bytes at every line end (CR LF, LF or CR), drops empty lines and decodes each.
    static Lines decodeLines(const QByteArray &bytes);

    // A name read from a Latin-1 line is turned back into its bytes: when they
    // are UTF-8 (the rest of the line was not), the entry gets that name;
    // otherwise it keeps the Latin-1 reading and is marked not exact.
    static RemoteFileList parseMLSD(const Lines &lines, const QString &folder);
    static RemoteFileList parseMLSD(const QString &text, const QString &folder);
    // Lines that fit no layout are counted and reported in one warning line of
    // the transfer log; the listing still succeeds.
    static RemoteFileList parseLIST(const Lines &lines, const QString &folder, const Clock &clock = Clock::system());
    static RemoteFileList parseLIST(const QString &text, const QString &folder, const Clock &clock = Clock::system());

    static Interpretation interpretUnixLine(const QString &line, const QString &folder, const Clock &clock);
    static Interpretation interpretDOSLine(const QString &line, const QString &folder, const QTimeZone &zone);

    // The folder in normal form joined with the name by one "/".
    static QString entryPath(const QString &folder, const QString &name);

    // The warning line for unrecognised LIST lines (empty when there are none).
    static QString unrecognizedLinesWarning(const QString &folder, const QStringList &lines);

    // Folders first, then by name as a file browser orders them: a numeric,
    // case-insensitive collation of the system locale (en_US under "C").
    static void sortEntries(RemoteFileList &files);
};
