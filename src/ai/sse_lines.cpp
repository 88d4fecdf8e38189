/*
 * Cuts arriving bytes into lines and picks the payload out of those that carry data. feed takes
 * each read in turn and keeps an unfinished line in m_partial; finish hands over that rest once
 * the body has ended. sseDataPayload keeps no state and works on one line at a time.
 */
#include "ai/sse_lines.h"

#include "ai/ai_vocabulary.h"

#include <utility>

SseLineReader::Result SseLineReader::feed(QByteArrayView data, const LineHandler &onLine) {
    qsizetype at = 0;
    const qsizetype size = data.size();
    const char *bytes = data.data();
    if (m_skipLineFeed && size > 0) {
        m_skipLineFeed = false;
        if (bytes[0] == '\n') at = 1;
    }
    while (at < size) {
        qsizetype end = at;
        while (end < size && bytes[end] != '\n' && bytes[end] != '\r') ++end;
        if (end == size) {
            m_partial.append(data.sliced(at));
            return m_partial.size() > maxLineBytes ? Result::lineTooLong : Result::more;
        }
        QByteArrayView line = data.sliced(at, end - at);
        if (!m_partial.isEmpty()) {
            m_partial.append(line);
            line = m_partial;
        }
        if (line.size() > maxLineBytes) return Result::lineTooLong;
        const bool goOn = onLine(line);
        // The view given to onLine may point into m_partial, so a handler must copy what it wants
        // to keep.
        m_partial.clear();
        if (bytes[end] == '\r') {
            if (end + 1 < size) {
                if (bytes[end + 1] == '\n') ++end;
            } else {
                // The CR is the last byte of this read. Without the flag, "a\r" followed by "\nb"
                // would give an empty line between "a" and "b".
                m_skipLineFeed = true;
            }
        }
        at = end + 1;
        if (!goOn) return Result::stopped;
    }
    return Result::more;
}

SseLineReader::Result SseLineReader::finish(const LineHandler &onLine) {
    if (m_partial.isEmpty()) return Result::more;
    // Empties m_partial before the callback, so a second finish hands over nothing.
    const QByteArray line = std::exchange(m_partial, {});
    return onLine(line) ? Result::more : Result::stopped;
}

std::optional<QByteArray> sseDataPayload(QByteArrayView line) {
    static constexpr QByteArrayView prefix("data: ");
    if (!line.startsWith(prefix)) return std::nullopt;
    QByteArrayView rest = line.sliced(prefix.size());
    while (!rest.isEmpty() && (rest.front() == ' ' || rest.front() == '\t')) rest = rest.sliced(1);
    while (!rest.isEmpty() && (rest.back() == ' ' || rest.back() == '\t')) rest.chop(1);
    if (rest.isEmpty()) return std::nullopt;
    if (!decodeStrictUtf8(line)) return std::nullopt;
    return rest.toByteArray();
}
