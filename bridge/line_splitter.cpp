#include "line_splitter.h"

#include <cstring>

QList<QByteArray> LineSplitter::feed(const char *data, qsizetype size) {
    QList<QByteArray> lines;
    // Only the new bytes can hold a line feed: the buffer holds none.
    const char *end = data + size;
    const char *lineStart = data;
    while (const void *found = std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart))) {
        const char *lf = static_cast<const char *>(found);
        if (m_buffer.isEmpty()) {
            lines.append(QByteArray(lineStart, lf - lineStart));
        } else {
            m_buffer.append(lineStart, lf - lineStart);
            lines.append(std::move(m_buffer));
            m_buffer = QByteArray();
        }
        lineStart = lf + 1;
    }
    m_buffer.append(lineStart, end - lineStart);
    return lines;
}

QByteArray LineSplitter::takeRest() {
    QByteArray rest = std::move(m_buffer);
    m_buffer = QByteArray();
    return rest;
}
