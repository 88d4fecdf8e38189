#include "automation/call_body.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <cstring>

namespace {

// An argument's string left out of the parser's copy: its content, between its quotes.
struct LeftOutString {
    QByteArrayView key;
    const char *begin;
    const char *end;
};

// Whether every byte is printable ASCII (0x20 to 0x7E), eight at a time.
bool printableAscii(const char *p, const char *end) {
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    quint64 flags = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        // A high bit where a byte is below 0x20, or above 0x7E.
        flags |= ((word - 0x20 * ones) & ~word) | (word + ones) | word;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || static_cast<unsigned char>(*p) > 0x7E) return false;
    return (flags & highs) == 0;
}

// The closing quote of the string whose content starts at `from`, or
// nullptr; `escaped` is set when the string holds an escape.
const char *closingQuoteFrom(const char *from, const char *end, bool &escaped) {
    // Each byte is looked at once: the next quote is searched for again only
    // when an escape took the one found.
    const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
    while (quote) {
        const auto *backslash = static_cast<const char *>(std::memchr(from, '\\', size_t(quote - from)));
        if (!backslash) return quote;
        escaped = true;
        from = backslash + 2; // past the escaped byte, which may be the quote
        if (from > quote)
            quote = from < end ? static_cast<const char *>(std::memchr(from, '"', size_t(end - from))) : nullptr;
    }
    return nullptr;
}

// Follows a call body's top-level object and its "arguments" object just far
// enough to find the arguments' long plain strings. It validates nothing:
// the parser does that on the copy without those strings, and as such a
// string holds nothing the parser could refuse, the copy is valid JSON
// exactly when the body is. Whatever it doesn't follow (an escaped or
// non-ASCII key, a duplicate key, odd bytes between tokens) gives up.
class CallBodyScanner {
public:
    explicit CallBodyScanner(QByteArrayView body) : m_p(body.data()), m_end(body.data() + body.size()) {}

    bool scan(QList<LeftOutString> &found) {
        skipSpace();
        bool arguments = false;
        return eachMember([&](QByteArrayView key) {
            if (key != QByteArrayView("arguments")) return skipValue();
            if (arguments) return false; // the parser keeps one of the two
            arguments = true;
            return scanArguments(found);
        });
    }

private:
    bool at(char c) const { return m_p < m_end && *m_p == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++m_p;
        return true;
    }
    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    // A string at the scanner: its content; past its closing quote.
    bool readString(const char *&begin, const char *&end, bool &escaped) {
        if (!at('"')) return false;
        begin = m_p + 1;
        end = closingQuoteFrom(begin, m_end, escaped);
        if (!end) return false;
        m_p = end + 1;
        return true;
    }

    // A member's key and its colon; only plain ASCII keys.
    bool readKey(QByteArrayView &key) {
        const char *begin = nullptr;
        const char *end = nullptr;
        bool escaped = false;
        if (!readString(begin, end, escaped) || escaped || !printableAscii(begin, end)) return false;
        key = QByteArrayView(begin, end - begin);
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        return true;
    }

    // The members of the object at the scanner, each key read and its value
    // left to `member`; false when either gives up.
    template <typename Member>
    bool eachMember(Member member) {
        if (!take('{')) return false;
        skipSpace();
        if (take('}')) return true;
        for (;;) {
            QByteArrayView key;
            if (!readKey(key) || !member(key)) return false;
            skipSpace();
            if (take('}')) return true;
            if (!take(',')) return false;
            skipSpace();
        }
    }

    bool scanArguments(QList<LeftOutString> &found) {
        if (!at('{')) return skipValue();
        QSet<QByteArrayView> keys;
        return eachMember([&](QByteArrayView key) {
            if (keys.contains(key)) return false;
            keys.insert(key);
            if (!at('"')) return skipValue();
            const char *begin = nullptr;
            const char *end = nullptr;
            bool escaped = false;
            if (!readString(begin, end, escaped)) return false;
            if (!escaped && end - begin >= kRawArgumentMinimum && printableAscii(begin, end))
                found.append({key, begin, end});
            return true;
        });
    }

    bool skipValue() {
        if (m_p >= m_end) return false;
        if (*m_p == '"') {
            const char *begin = nullptr;
            const char *end = nullptr;
            bool escaped = false;
            return readString(begin, end, escaped);
        }
        if (*m_p != '{' && *m_p != '[') {
            // A number, true, false or null.
            const char *start = m_p;
            while (m_p < m_end && ((*m_p >= '0' && *m_p <= '9') || (*m_p >= 'a' && *m_p <= 'z') || *m_p == 'E' ||
                                   *m_p == '+' || *m_p == '-' || *m_p == '.'))
                ++m_p;
            return m_p > start;
        }
        int depth = 0;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                const char *begin = nullptr;
                const char *end = nullptr;
                bool escaped = false;
                if (!readString(begin, end, escaped)) return false;
                continue;
            }
            ++m_p;
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

TRVCallBody readCallBody(const QByteArray &body, TRVKeepsRawArgument keepsRaw) {
    QList<LeftOutString> found;
    if (!keepsRaw || body.size() <= kRawArgumentMinimum || !CallBodyScanner(body).scan(found) || found.isEmpty())
        return {QJsonDocument::fromJson(body), {}};

    // The parser reads a copy without those strings' contents.
    qsizetype leftOut = 0;
    for (const LeftOutString &s : found) leftOut += s.end - s.begin;
    QByteArray shorter;
    shorter.reserve(body.size() - leftOut);
    const char *copied = body.constData();
    for (const LeftOutString &s : found) {
        shorter.append(copied, s.begin - copied);
        copied = s.end;
    }
    shorter.append(copied, body.constData() + body.size() - copied);
    const QJsonDocument json = QJsonDocument::fromJson(shorter);
    if (!json.isObject()) return {json, {}};

    QJsonObject call = json.object();
    const QString tool = call.value(QStringLiteral("tool")).toString();
    QList<bool> kept;
    bool anyKept = false;
    for (const LeftOutString &s : found) {
        kept.append(keepsRaw(tool, QString::fromLatin1(s.key)));
        anyKept = anyKept || kept.last();
    }
    // A tool that takes nothing raw gets the body parsed as a whole, as ever.
    if (!anyKept) return {QJsonDocument::fromJson(body), {}};

    TRVCallBody result;
    QJsonObject arguments = call.value(QStringLiteral("arguments")).toObject();
    bool putBack = false;
    for (qsizetype i = 0; i < found.size(); ++i) {
        const LeftOutString &s = found[i];
        const QString name = QString::fromLatin1(s.key);
        if (kept[i]) {
            result.raw.append({name, QByteArrayView(s.begin, s.end - s.begin)});
        } else {
            arguments.insert(name, QString::fromLatin1(s.begin, s.end - s.begin));
            putBack = true;
        }
    }
    if (putBack) call.insert(QStringLiteral("arguments"), arguments);
    result.json = putBack ? QJsonDocument(call) : json;
    return result;
}

std::optional<QString> duplicateJsonKey(QByteArrayView json) {
    // The parser refuses deeper nesting anyway.
    constexpr qsizetype maxDepth = 1024;
    struct Level {
        bool object;
        bool expectsKey;
        QSet<QString> keys;
    };
    QList<Level> levels;
    const char *p = json.data();
    const char *end = p + json.size();
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char *begin = p + 1;
            bool escaped = false;
            const char *close = closingQuoteFrom(begin, end, escaped);
            if (!close) return std::nullopt;
            p = close + 1;
            if (levels.isEmpty() || !levels.last().object || !levels.last().expectsKey) continue;
            Level &level = levels.last();
            level.expectsKey = false;
            const QByteArray bytes(begin, close - begin);
            // An escaped key is compared as the parser reads it.
            const QString key = escaped ? QJsonDocument::fromJson("[\"" + bytes + "\"]").array().first().toString()
                                        : QString::fromUtf8(bytes);
            if (level.keys.contains(key)) return key;
            level.keys.insert(key);
            continue;
        }
        if (c == '{' || c == '[') {
            if (levels.size() >= maxDepth) return std::nullopt;
            levels.append({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (levels.isEmpty()) return std::nullopt;
            levels.removeLast();
        } else if (c == ',' && !levels.isEmpty() && levels.last().object) {
            levels.last().expectsKey = true;
        }
        ++p;
    }
    return std::nullopt;
}
