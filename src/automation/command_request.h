#pragma once

#include "automation/call_body.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QString>

#include <optional>
#include <span>

// One parsed automation request: the method in upper case, the target's path
// (up to the first "?" or "#"), the headers by lower-case name and the body.
struct TRVCommandRequest {
    QString method;
    QString path;
    QHash<QString, QString> headers;
    // How many Host, access-token and Content-Length lines the head carried
    // (`headers` keeps the last).
    int hostLines = 0;
    int tokenLines = 0;
    int lengthLines = 0;
    QByteArray body;
    // The body read as JSON, when the reader's thread has done so already
    // (so a large body is not decoded on the main thread).
    std::optional<QJsonDocument> json;
    // Arguments the tool takes straight from the body: their values in
    // `json` are empty strings.
    QList<TRVRawArgument> rawArguments;
    // From the request's first byte received to its last.
    qint64 readNanoseconds = 0;

    std::optional<QString> header(const QString &lowerName) const;

    // ready with the request, incomplete (more bytes are needed) or invalid.
    struct ParseResult;

    // Parses the bytes received so far, from the start.
    static ParseResult parse(const QByteArray &bytes);
    // The value of a Content-Length header: digits making up the whole
    // value; none for anything else (a sign, blanks, nothing) or an overflow.
    static std::optional<qint64> contentLength(const QString &value);
};

struct TRVCommandRequest::ParseResult {
    // headTooLarge: the head runs past maxHeadBytes or maxHeadLines.
    // badLength: more than one Content-Length, or one that isn't plain digits.
    enum class Kind { ready, incomplete, invalid, headTooLarge, badLength };
    Kind kind = Kind::incomplete;
    TRVCommandRequest request;
};

// Reads one request as its bytes arrive. The head's end is looked for only in
// the new bytes and the three before them, so a long stream without one costs
// linear time; once the head is parsed only the body's length is awaited, in
// a buffer sized once for the declared body (up to `reserveLimit` bytes in
// all). A head (request line, header lines and the empty line) of more than
// maxHeadBytes bytes or maxHeadLines lines is refused as soon as it shows. A
// reader is done once it has answered ready.
class TRVCommandRequestReader {
public:
    static constexpr qint64 defaultReserveLimit = 64 * 1024 * 1024;
    // A client's head is a dozen short lines.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxHeadLines = 100;
    explicit TRVCommandRequestReader(qint64 reserveLimit = defaultReserveLimit) : m_reserveLimit(reserveLimit) {}

    TRVCommandRequest::ParseResult append(const QByteArray &piece);
    // Room at the end of the buffer for the next read: `most` bytes, fewer
    // when the declared body needs fewer. Fill some of it, then pass the
    // count to received(); the bytes are read straight into the buffer.
    std::span<char> space(qsizetype most);
    TRVCommandRequest::ParseResult received(qsizetype count);

    qint64 bytesReceived() const { return m_size; }
    // Whether the whole head has arrived.
    bool hasHead() const { return m_headEnd >= 0; }
    // The bytes the buffer can hold without growing.
    qint64 bytesReserved() const { return m_bytes.capacity(); }

private:
    QByteArray m_bytes;       // m_size bytes received, then the room handed out
    qsizetype m_size = 0;
    qsizetype m_scanned = 0;  // bytes already searched for the head's end
    qsizetype m_headEnd = -1; // offset of the first byte after CR LF CR LF
    qsizetype m_headLines = 0; // line feeds among the bytes scanned for the head's end
    std::optional<TRVCommandRequest> m_head;
    qint64 m_length = 0;
    qint64 m_reserveLimit;
};
