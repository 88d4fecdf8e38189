#pragma once

#include "ai/piece_stream.h"

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

// Splits a server-sent event body into lines as its bytes arrive. A line ends
// at LF, CR or CR LF, also when the CR and the LF come in different reads;
// the break is not part of the line.
class SseLineReader {
public:
    // One event's line; no line of a real answer comes near the answer's limit.
    static constexpr qsizetype maxLineBytes = PieceStream::characterLimit;
    enum class Result { more, stopped, lineTooLong };
    // Takes `false` from the callback to stop reading.
    using LineHandler = std::function<bool(QByteArrayView line)>;

    Result feed(QByteArrayView data, const LineHandler &onLine);
    // The body ended: its last line, if it had no line break.
    Result finish(const LineHandler &onLine);

private:
    QByteArray m_partial;
    bool m_skipLineFeed = false;
};

// The payload of a "data: " line, trimmed of spaces and tabs; none for any
// other line, a blank payload or a line that is not UTF-8.
std::optional<QByteArray> sseDataPayload(QByteArrayView line);
