#pragma once

#include <QByteArray>
#include <QList>

// Turns a byte stream into lines ending at line feeds. Each byte is scanned
// once, so the work stays linear however the lines are cut into reads.
class LineSplitter {
public:
    // Room for a read of up to `size` bytes at the end of the pending bytes;
    // commit() then says how many came. A long line is read into place and
    // handed on in the buffer it was read into.
    char *space(qsizetype size);
    // Takes the `size` bytes read into space() and returns the lines they
    // completed, without their line feeds (a carriage return before the
    // line feed stays).
    QList<QByteArray> commit(qsizetype size);

    // The same for bytes read elsewhere.
    QList<QByteArray> feed(const char *data, qsizetype size);

    // The bytes left after the last line feed (a last line without one);
    // empty when there are none. Empties the buffer.
    QByteArray takeRest();

private:
    // The bytes after the last line feed, then room for a read.
    QByteArray m_pending;
    qsizetype m_size = 0; // of m_pending, without the room
};
