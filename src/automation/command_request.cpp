#include "automation/command_request.h"
#include "platform/memory_advice.h"
#include "platform/plain_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// The request line and headers of a head (the bytes before CR LF CR LF), or
// none when the request line has fewer than two pieces.
std::optional<TRVCommandRequest> parseHead(QByteArrayView head) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(head);
    const QList<QStringView> lines = QStringView(text).split(u"\r\n");
    const QList<QStringView> pieces = lines.first().split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() < 2) return std::nullopt;
    TRVCommandRequest request;
    request.method = pieces[0].toString().toUpper();
    QStringView target = pieces[1];
    qsizetype cut = -1;
    for (qsizetype i = 0; i < target.size() && cut < 0; ++i)
        if (target[i] == u'?' || target[i] == u'#') cut = i;
    request.path = (cut < 0 ? target : target.left(cut)).toString();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(u':');
        if (colon < 0) continue;
        const QString name = trimSpacesAndTabs(lines[i].left(colon)).toLower();
        if (name == u"host") ++request.hostLines;
        if (name == u"x-trv-mcp-token") ++request.tokenLines;
        if (name == u"content-length") ++request.lengthLines;
        request.headers.insert(name, trimSpacesAndTabs(lines[i].mid(colon + 1)));
    }
    return request;
}

} // namespace

std::optional<QString> TRVCommandRequest::header(const QString &lowerName) const {
    auto it = headers.constFind(lowerName);
    if (it == headers.constEnd()) return std::nullopt;
    return *it;
}

std::optional<qint64> TRVCommandRequest::contentLength(const QString &value) {
    if (value.isEmpty()) return std::nullopt;
    qint64 result = 0;
    for (const QChar c : value) {
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

TRVCommandRequest::ParseResult TRVCommandRequest::parse(const QByteArray &bytes) {
    TRVCommandRequestReader reader;
    return reader.append(bytes);
}

TRVCommandRequest::ParseResult TRVCommandRequestReader::append(const QByteArray &piece) {
    TRVCommandRequest::ParseResult result;
    qsizetype taken = 0;
    // space() may offer less than the piece once the body's end is in sight:
    // bytes beyond the body are ignored anyway.
    while (taken < piece.size()) {
        const std::span<char> room = space(piece.size() - taken);
        std::memcpy(room.data(), piece.constData() + taken, room.size());
        taken += qsizetype(room.size());
        result = received(qsizetype(room.size()));
        if (result.kind != TRVCommandRequest::ParseResult::Kind::incomplete) return result;
    }
    return taken ? result : received(0);
}

std::span<char> TRVCommandRequestReader::space(qsizetype most) {
    qsizetype room = most;
    if (m_head && m_length > 0) room = std::clamp<qint64>(m_headEnd + m_length - m_size, 1, most);
    const qsizetype needed = m_size + room;
    // Grows geometrically until the head tells the body's size: appending
    // piece by piece must not copy the buffer again and again.
    if (needed > m_bytes.capacity()) m_bytes.reserve(std::max(needed, 2 * m_bytes.capacity()));
    m_bytes.resize(needed); // within the capacity: no copy, no fill
    return {m_bytes.data() + m_size, size_t(room)};
}

TRVCommandRequest::ParseResult TRVCommandRequestReader::received(qsizetype count) {
    using Kind = TRVCommandRequest::ParseResult::Kind;
    m_size += std::clamp<qsizetype>(count, 0, m_bytes.size() - m_size);
    m_bytes.resize(m_size);
    if (m_headEnd < 0) {
        const qsizetype from = std::max<qsizetype>(0, m_scanned - 3);
        const qsizetype found = m_bytes.indexOf("\r\n\r\n", from);
        // Lines are counted by their line feeds, up to the head's end.
        const qsizetype scanEnd = found < 0 ? m_size : found + 4;
        m_headLines += std::count(m_bytes.constData() + m_scanned, m_bytes.constData() + scanEnd, '\n');
        m_scanned = m_size;
        if (scanEnd > maxHeadBytes || m_headLines > maxHeadLines) return {Kind::headTooLarge, TRVCommandRequest{}};
        if (found < 0) return {Kind::incomplete, TRVCommandRequest{}};
        m_headEnd = found + 4;
        m_head = parseHead(QByteArrayView(m_bytes).first(found));
        if (!m_head) return {Kind::invalid, TRVCommandRequest{}};
        // The body's end must be beyond doubt: one length, of digits only.
        std::optional<qint64> length = 0;
        if (m_head->lengthLines > 0)
            length = TRVCommandRequest::contentLength(m_head->headers.value(QStringLiteral("content-length")));
        if (m_head->lengthLines > 1 || !length) {
            m_head.reset();
            return {Kind::badLength, TRVCommandRequest{}};
        }
        m_length = *length;
        // The buffer is sized once for the declared body, within the limit:
        // a declared size alone never makes it larger.
        const qint64 wanted = std::min<qint64>(m_headEnd + std::max<qint64>(m_length, 0), m_reserveLimit);
        if (wanted > m_bytes.capacity()) {
            m_bytes.reserve(qsizetype(wanted));
            adviseLargePages(m_bytes.data(), m_bytes.capacity());
        }
    }
    if (!m_head) return {Kind::invalid, TRVCommandRequest{}};
    const qint64 available = m_size - m_headEnd;
    if (m_length > 0 && available < m_length) return {Kind::incomplete, TRVCommandRequest{}};
    TRVCommandRequest request = *m_head;
    if (m_length > 0) {
        // The body takes the buffer over: dropping its front and its tail copies nothing.
        m_bytes.remove(0, m_headEnd);
        m_bytes.truncate(m_length);
        request.body = std::exchange(m_bytes, {});
        m_size = 0;
        m_headEnd = 0;
        m_scanned = 0;
    }
    return {Kind::ready, std::move(request)};
}
