#include "automation/command_request.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

QString trimBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start).toString();
}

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
        request.headers.insert(trimBlanks(lines[i].left(colon)).toLower(), trimBlanks(lines[i].mid(colon + 1)));
    }
    return request;
}

} // namespace

std::optional<QString> TRVCommandRequest::header(const QString &lowerName) const {
    auto it = headers.constFind(lowerName);
    if (it == headers.constEnd()) return std::nullopt;
    return *it;
}

qint64 TRVCommandRequest::contentLength(const QString &value) {
    qsizetype i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) {
        negative = value[i] == u'-';
        ++i;
    }
    if (i == value.size()) return 0;
    qint64 result = 0;
    for (; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c < u'0' || c > u'9') return 0;
        const int digit = c.unicode() - u'0';
        if (result > (std::numeric_limits<qint64>::max() - digit) / 10) return 0;
        result = result * 10 + digit;
    }
    return negative ? -result : result;
}

TRVCommandRequest::ParseResult TRVCommandRequest::parse(const QByteArray &bytes) {
    TRVCommandRequestReader reader;
    return reader.append(bytes);
}

TRVCommandRequest::ParseResult TRVCommandRequestReader::append(const QByteArray &piece) {
    using Kind = TRVCommandRequest::ParseResult::Kind;
    // Grows the buffer geometrically: appending to it piece by piece must not
    // copy it again and again.
    const qsizetype needed = m_bytes.size() + piece.size();
    if (needed > m_bytes.capacity()) m_bytes.reserve(std::max(needed, 2 * m_bytes.capacity()));
    m_bytes.append(piece);
    if (m_headEnd < 0) {
        const qsizetype from = std::max<qsizetype>(0, m_scanned - 3);
        const qsizetype found = m_bytes.indexOf("\r\n\r\n", from);
        m_scanned = m_bytes.size();
        if (found < 0) return {Kind::incomplete, TRVCommandRequest{}};
        m_headEnd = found + 4;
        m_head = parseHead(QByteArrayView(m_bytes).first(found));
        if (!m_head) return {Kind::invalid, TRVCommandRequest{}};
        m_length = TRVCommandRequest::contentLength(m_head->headers.value(QStringLiteral("content-length")));
    }
    if (!m_head) return {Kind::invalid, TRVCommandRequest{}};
    const qint64 available = m_bytes.size() - m_headEnd;
    if (m_length > 0 && available < m_length) return {Kind::incomplete, TRVCommandRequest{}};
    TRVCommandRequest request = *m_head;
    if (m_length > 0) {
        // The body takes the buffer over: dropping its front and its tail copies nothing.
        m_bytes.remove(0, m_headEnd);
        m_bytes.truncate(m_length);
        request.body = std::exchange(m_bytes, {});
        m_headEnd = 0;
        m_scanned = 0;
    }
    return {Kind::ready, std::move(request)};
}
