#include "line_splitter.h"

#include "large_pages.h"

#include <algorithm>
#include <cstring>

QByteArray LineSplitter::joined(const char *last, qsizetype size) {
    QByteArray line;
    // One buffer of the line's size: no copies while it grows.
    line.reserve(m_pendingSize + size);
    adviseLargePages(line.data(), line.capacity());
    for (const QByteArray &piece : std::as_const(m_pieces)) line.append(piece);
    line.append(last, size);
    m_pieces.clear();
    m_pendingSize = 0;
    return line;
}

QList<QByteArray> LineSplitter::feed(const char *data, qsizetype size) {
    QList<QByteArray> lines;
    // Only the new bytes can hold a line feed: the pieces hold none.
    const char *end = data + size;
    const char *lineStart = data;
    while (const void *found = std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart))) {
        const char *lf = static_cast<const char *>(found);
        if (m_pieces.isEmpty()) lines.append(QByteArray(lineStart, lf - lineStart));
        else lines.append(joined(lineStart, lf - lineStart));
        lineStart = lf + 1;
    }
    if (lineStart < end) {
        // Small reads fill a piece before another is started.
        const qsizetype n = end - lineStart;
        if (m_pieces.isEmpty() || m_pieces.last().capacity() - m_pieces.last().size() < n) {
            m_pieces.append(QByteArray());
            m_pieces.last().reserve(std::max<qsizetype>(n, 64 * 1024));
        }
        m_pieces.last().append(lineStart, n);
        m_pendingSize += n;
    }
    return lines;
}

QByteArray LineSplitter::takeRest() {
    if (m_pieces.isEmpty()) return {};
    return joined(nullptr, 0);
}
