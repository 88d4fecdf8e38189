#pragma once

#include <QByteArray>
#include <QList>

// Turns a byte stream into lines ending at line feeds. Each byte is scanned
// once, so the work stays linear however the lines are cut into reads.
class LineSplitter {
public:
    // Adds the bytes of one read and returns the lines it completed, without
    // their line feeds (a carriage return before the line feed stays).
    QList<QByteArray> feed(const char *data, qsizetype size);

    // The bytes left after the last line feed (a last line without one);
    // empty when there are none. Empties the buffer.
    QByteArray takeRest();

private:
    // The pending pieces and then `last`, as one line.
    QByteArray joined(const char *last, qsizetype size);

    // The bytes after the last line feed, as they came: a long line is
    // copied into place once, when its end is known.
    QList<QByteArray> m_pieces;
    qsizetype m_pendingSize = 0;
};
