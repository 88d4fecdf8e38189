#include "line_splitter.h"

#include "large_pages.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A line from this long up leaves in the buffer it was read into.
constexpr qsizetype kHandOverSize = 64 * 1024;
constexpr qsizetype kLongLineSize = 1024 * 1024;
// Above the largest size glibc's malloc serves from its heaps (32 MiB).
constexpr qsizetype kLongLineRoom = 64 * 1024 * 1024;

} // namespace

char *LineSplitter::space(qsizetype size) {
    const qsizetype needed = m_size + size;
    if (needed > m_pending.capacity()) {
        // Past 1 MiB a line is likely long: room for 64 MiB at once, which
        // the allocator maps on its own and later grows by remapping, never
        // by copying. Only the pages written take memory.
        qsizetype capacity = std::max({needed, 2 * m_pending.capacity(), kHandOverSize});
        if (capacity > kLongLineSize && m_pending.capacity() < kLongLineRoom) {
            // A kept buffer when there is one: its pages are in already.
            QByteArray room = takeLargeBuffer(std::max(capacity, kLongLineRoom));
            room.append(m_pending.constData(), m_size);
            m_pending = std::move(room);
        } else {
            m_pending.reserve(capacity);
            adviseLargePages(m_pending.data(), m_pending.capacity());
        }
    }
    m_pending.resize(needed);
    return m_pending.data() + m_size;
}

QList<QByteArray> LineSplitter::commit(qsizetype size) {
    QList<QByteArray> lines;
    const qsizetype end = m_size + size;
    m_pending.resize(end);
    // Only the new bytes can hold a line feed: the pending ones hold none.
    qsizetype scan = m_size;
    qsizetype lineStart = 0;
    while (const void *found = std::memchr(m_pending.constData() + scan, '\n', size_t(m_pending.size() - scan))) {
        const qsizetype lf = static_cast<const char *>(found) - m_pending.constData();
        if (lineStart == 0 && lf >= kHandOverSize) {
            // The buffer becomes the line; the bytes after it move on.
            QByteArray line = std::exchange(m_pending, QByteArray());
            m_pending.reserve(kHandOverSize);
            m_pending.append(line.constData() + lf + 1, line.size() - lf - 1);
            line.truncate(lf);
            lines.append(std::move(line));
            scan = 0;
            continue;
        }
        lines.append(QByteArray(m_pending.constData() + lineStart, lf - lineStart));
        lineStart = lf + 1;
        scan = lineStart;
    }
    if (lineStart > 0) m_pending.remove(0, lineStart);
    m_size = m_pending.size();
    return lines;
}

QList<QByteArray> LineSplitter::feed(const char *data, qsizetype size) {
    if (size > 0) std::memcpy(space(size), data, size_t(size));
    return commit(std::max<qsizetype>(size, 0));
}

QByteArray LineSplitter::takeRest() {
    m_pending.resize(m_size);
    m_size = 0;
    if (m_pending.isEmpty()) return {};
    return std::exchange(m_pending, QByteArray());
}
